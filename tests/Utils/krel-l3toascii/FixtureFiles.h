// Recording files for the dump tests, written with the recording format's own writers:
// the header, one or more frames of every type the dump tool knows (with edge values:
// extreme IDs and coordinates, empty and cut strings, words that collide with the
// framing's escape and frame-end words), the types it shows as unknown, and EndOfFile.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <climits>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>

#include "base/KvChildManager.h"
#include "base/KvError.h"
#include "base/KvStream.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesControl.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3FramesWindow.h"
#include "recfile/KvL3Header.h"
#include "recfile/KvL3Segments.h"

namespace l3toascii_test {

// Compression of a fixture: a method name for StartOfCompressedData and its compressor.
struct Compression {
  const char* method;   // null: a plain file
  // Handed to KvL3TurnOnCompression together with the method; not used when method is null.
  const char* command;
};

// Reports through ADD_FAILURE, which is not fatal: the test is marked failed but the caller
// carries on, so this also works inside the constructor and destructor below. The error is
// released here, so callers must not release it again.
inline void Check(KvError* err) {
  if (*err) {
    ADD_FAILURE() << "recording writer failed";
    KvError_Release(err);
  }
}

// A layer-3 output on path; compression, when given, starts right after the header.
class Fixture {
 public:
  // Opens the stream first and then the layer-3 output on top of it. Each step is checked but none
  // stops the constructor, so one broken step can show up as several failures. Compression is only
  // remembered here; Header turns it on.
  Fixture(const std::string& path, Compression c = {nullptr, nullptr}) {
    KvChildManager_Init(&err_);
    Check(&err_);
    KvUtils_WriteStream* s = KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err_);
    Check(&err_);
    out_ = KvL3OpenOutput(s, 0, path.c_str(), &err_);
    Check(&err_);
    if (c.method) compression_ = c;
  }
  // Covers tests that do not call Close themselves, and then writes the EndOfFile frame too. After
  // an explicit Close, even Close(false), this does nothing.
  ~Fixture() { Close(); }

  KvL3OutFile* out() { return out_; }
  // The one error slot shared by the constructor, Header, Close and the frame writers that are
  // given this pointer. The fixture keeps ownership.
  KvError* err() { return &err_; }

  // Call once, before writing frames.
  void Header() {
    KvL3WriteMagicCookie(out_, KvL3_MagicCookie, &err_);
    KvL3WriteFormatVersion(out_, KvL3_FormatVersion, &err_);
    KvL3WriteByteOrder(out_, &err_);
    // A fixed time rather than the current one, so that each run writes the same header and the
    // dump can be compared with a stored text.
    struct timeval stamp = {1700000000, 123456};
    KvL3WriteTimeStamp(out_, &stamp, &err_);
    KvL3WriteProductNameAndVersion(out_, KvL3_ProductName, "4.2.0-test", &err_);
    KvL3WriteEndOfHeader(out_, &err_);
    if (compression_.method)
      KvL3TurnOnCompression(out_, 0, compression_.method, compression_.command, &err_);
    Check(&err_);
  }

  // Passing false leaves out the final EndOfFile frame, which gives a file that simply stops after
  // its last frame. Calling it again is harmless.
  void Close(bool endOfFile = true) {
    if (!out_) return;
    if (endOfFile) KvL3WriteEndOfFile(out_, &err_);
    KvL3CloseOutput(out_, KvL3_CloseFlag_WaitForChildren, &err_);
    Check(&err_);
    // Marks the output as closed: a later Close, or the destructor, returns at its first line
    // instead of writing to a closed file.
    out_ = nullptr;
  }

 private:
  KvL3OutFile* out_ = nullptr;
  // Null means no error, which is what Check tests for.
  KvError err_ = nullptr;
  Compression compression_ = {nullptr, nullptr};
};

// A one-bit glyph image that Xlib's own pixel functions can read, without a display.
struct GlyphImage {
  // Each row takes two bytes, the second being padding. The lowest bit is the leftmost pixel, so
  // 0x05 sets pixels 0 and 2, 0x02 sets pixel 1 and 0x07 sets all three.
  unsigned char bits[3 * 2] = {0x05, 0x00, 0x02, 0x00, 0x07, 0x00};  // rows of 3 pixels
  // Its data pointer refers to bits in this same object, so use the struct where it was
  // constructed; a copy would still point at the bits of the original.
  XImage image;
  GlyphImage() {
    memset(&image, 0, sizeof image);
    image.width = 3;
    image.height = 3;
    image.format = XYBitmap;
    image.data = reinterpret_cast<char*>(bits);
    image.byte_order = LSBFirst;
    image.bitmap_unit = 8;
    image.bitmap_bit_order = LSBFirst;
    image.bitmap_pad = 8;
    image.depth = 1;
    // One byte would hold three pixels; the extra one makes the stride differ from the packed
    // width, so a reader has to step rows by bytes_per_line.
    image.bytes_per_line = 2;
    image.bits_per_pixel = 1;
    // Installs Xlib's pixel access functions, chosen from the format, depth and bit order, so it
    // has to come after those fields are set.
    XInitImage(&image);
  }
};

// Every frame the dump prints, in the order of the golden file.
inline void WriteEveryFrame(Fixture& f) {
  // Expects f.Header() to have run. The frames share one error slot that is checked after each
  // group, so a failure points to a group and not to a single frame. Adding, removing or
  // reordering a call changes the expected dump.
  KvL3OutFile* o = f.out();
  KvError* e = f.err();
  const struct timeval t0 = {1700000001, 0};
  const struct timeval t1 = {1700000002, 999999};
  // 4294967295 seconds, the largest value an unsigned 32-bit field can hold. The syncs below then
  // fall back to zero, so recorded time is not monotonic in this file.
  const struct timeval tMax = {static_cast<time_t>(UINT32_MAX), 1};
  const struct timeval tZero = {0, 0};

  // Timing and control.
  KvL3WriteStartGraphic(o, e);
  KvL3WriteInitTimeSync(o, &t0, e);
  KvL3WriteTimeSync(o, &t1, e);
  KvL3WriteTimeSync(o, &tMax, e);
  KvL3WriteTimeSync(o, &tZero, e);
  KvL3WriteSync(o, e);
  KvL3WriteFlush(o, e);
  KvL3WriteSynchronize(o, -1, e);
  KvL3WriteWillSwitchToFile(o, &t1, e);
  KvL3WriteSwitchedFromFile(o, &t0, e);
  KvL3WriteDeleteAllObjects(o, e);
  const int32_t dims[2][2] = {{1024, 768}, {INT32_MAX, 0x7c7c7c7c}};
  KvL3WriteScreenDimensions(o, dims, 2, e);
  // The same array with a count of 0 gives a list frame without entries; several list frames below
  // get the same treatment.
  KvL3WriteScreenDimensions(o, dims, 0, e);
  KvL3WriteTimewarp(o, &t0, &t1, e);
  const int32_t screens[3] = {0, 2, -1};
  KvL3WriteSelectScreens(o, screens, 3, e);
  const int32_t size[2] = {640, 480};
  KvL3WriteChangeScreenDimension(o, 1, size, e);
  KvL3WriteContDir(o, &t0, e);   // its continuation file exists in the tests
  KvL3WriteContDir(o, &t1, e);   // this one does not
  Check(e);

  // GC frames.
  KvL3_XGCValues gv;
  memset(&gv, 0, sizeof gv);
  gv.function = 3;
  gv.plane_mask = 0xffffffffUL;
  // This word and the background are each four equal bytes, "eeee" and "||||" in ASCII, so they
  // look the same in either byte order. Both values return in later frames as IDs, pixels and
  // text.
  gv.foreground = 0x65656565UL;
  gv.background = 0x7c7c7c7cUL;
  gv.line_width = -1;
  gv.line_style = 1;
  gv.cap_style = 2;
  gv.join_style = 3;
  gv.fill_style = 1;
  gv.fill_rule = 1;
  gv.arc_mode = 0;
  gv.tile = 7;
  gv.stipple = 123456;
  gv.ts_x_origin = INT32_MIN;
  gv.ts_y_origin = INT32_MAX;
  gv.font = 12;
  gv.subwindow_mode = 1;
  gv.graphics_exposures = 0;
  gv.clip_x_origin = -5;
  gv.clip_y_origin = 5;
  gv.clip_mask = 0;
  gv.dash_offset = 2;
  gv.dashes = 4;
  // The mask has its 23 low bits set, one for each GC component of the X protocol, so every value
  // filled in above is selected. The next call passes the same values with an empty mask.
  KvL3WriteCreateGC(o, 5, 1, 0x7fffff, &gv, e);
  KvL3WriteCreateGC(o, 6, 2, 0, &gv, e);
  // In X's GC mask bits this selects foreground (0x4), fill rule (0x200) and arc mode (0x400000),
  // a sparse choice from both ends of the mask.
  KvL3WriteChangeGC(o, 5, 0x400004 | 0x200, &gv, e);
  KvL3WriteFreeGC(o, UINT32_MAX, e);
  KvL3WriteCopyGC(o, 5, 0, 6, e);
  KvL3WriteCopyGC(o, 5, 0x7fffff, 6, e);
  const char dashes[2] = {4, 2};
  KvL3WriteSetDashes(o, 5, 0, dashes, 2, e);
  // Stored as the byte 0xfd, which reads as -3 or 253 depending on whether char is signed.
  const char oneDash[1] = {static_cast<char>(-3)};
  KvL3WriteSetDashes(o, 5, -1, oneDash, 1, e);
  KvL3WriteSetDashes(o, 5, 0, nullptr, 0, e);
  KvL3WriteSetClipMask(o, 5, 0, e);
  // The first rectangle takes the limits of its field types: signed 16-bit for the position,
  // unsigned 16-bit for the size. Its width is 0. Later shape, rectangle and fill frames reuse
  // this array.
  const XRectangle rects[2] = {{-32768, 32767, 0, 65535}, {1, 2, 3, 4}};
  KvL3WriteSetClipRectangles(o, 5, -1, 1, rects, 2, 3, e);
  Check(e);

  // Window frames.
  KvL3_XSetWindowAttributes wa;
  memset(&wa, 0, sizeof wa);
  wa.background_pixmap = 1;
  wa.background_pixel = 0xffffffUL;
  wa.border_pixmap = 0;
  wa.border_pixel = 3;
  wa.bit_gravity = 1;
  wa.win_gravity = 10;
  wa.backing_store = 2;
  wa.backing_planes = 0xffffffffUL;
  wa.backing_pixel = 0x65656565UL;
  wa.save_under = 1;
  // All 25 event mask bits that X defines, 0 to 24.
  wa.event_mask = 0x1ffffff;
  wa.do_not_propagate_mask = 0x3f;
  wa.override_redirect = 1;
  wa.colormap = 33;
  wa.cursor = 44;
  // The 15 low bits select all 15 attributes set above. The window frames that follow reuse wa
  // with mask 0 or a few bits, so unselected fields still hold nonzero values that the mask has to
  // exclude.
  KvL3WriteCreateWindow(o, 10, KvL3WindowType_Normal, 0, 1, -10, 20, 300, 200, 0, 24, 1, 40, 0x7fff,
                        &wa, e);
  KvL3WriteCreateWindow(o, 11, KvL3WindowType_Screen, 1, 0, 0, 0, 1024, 768, 0, 24, 1, 40, 0, &wa, e);
  KvL3WriteCreateWindow(o, 12, KvL3WindowType_Screensaver, 0, 1, INT32_MIN, INT32_MAX, 65535, 1, 65535,
                        0, 2, 0, 0x2 | 0x200, &wa, e);
  KvL3WriteCreateWindow(o, 13, KvL3WindowType_Aux, 2, 1, 1, 1, 1, 1, 1, 8, 0, 41, 0, &wa, e);
  KvL3WriteCreateWindow(o, 14, 7, 3, 1, 1, 1, 1, 1, 1, 8, 0, 41, 0, &wa, e);
  KvL3WriteDestroyWindow(o, 10, e);
  KvL3WriteDefaultRootWindow(o, 1, e);
  KvL3WriteMapWindow(o, 10, e);
  KvL3WriteUnmapWindow(o, 10, e);
  // Selects the cursor (0x4000, value 44) and the background pixmap (0x1, value 1), the last and
  // first attribute bits.
  KvL3WriteChangeWindowAttributes(o, 10, 0x4000 | 0x1, &wa, e);
  KvL3_XWindowChanges wc = {-1, 2, 300, 400, 5, 99, 1};
  // Seven mask bits for the seven values in wc; the next call repeats them with none selected.
  KvL3WriteConfigureWindow(o, 10, 0x7f, &wc, e);
  KvL3WriteConfigureWindow(o, 10, 0, &wc, e);
  KvL3WriteMapRaised(o, 10, e);
  KvL3WriteReparentWindow(o, 10, 11, -100, 100, e);
  KvL3WriteResizeWindow(o, 10, 1, 65535, e);
  KvL3WriteSetWindowColormap(o, 10, 33, e);
  const uint32_t cmapWindows[2] = {10, 0x7c7c7c7c};
  KvL3WriteSetWMColormapWindows(o, 10, cmapWindows, 2, e);
  const uint32_t stack[3] = {10, 11, 12};
  KvL3WriteRestackWindows(o, stack, 3, e);
  KvL3WriteRestackWindows(o, stack, 0, e);
  KvL3WriteRootWindow(o, 1, 0, e);
  KVL3WriteShapeCombineRegion(o, 10, 2, -3, 4, rects, 2, 0, e);
  KVL3WriteShapeCombineMask(o, 10, 0, 1, -1, 0, 2, e);
  Check(e);

  // Pixmap, colormap, font and visual frames.
  KvL3WriteCreatePixmap(o, 20, 10, 65535, 1, 32, e);
  KvL3WriteFreePixmap(o, 20, e);
  const char bitmap[2] = {0x55, 0x2a};
  KvL3WriteCreateBitmapFromData(o, 21, 10, bitmap, 8, 2, e);
  KvL3WriteCreatePixmapFromBitmapData(o, 22, 10, bitmap, 8, 2, 0xffffffffUL, 0, 24, e);
  KvL3WriteIncludePixmapFile(o, 23, 4, 12345, e);
  KvL3WritePixmapFileIds(o, 23, 4, 12345, e);
  KvL3WriteCreateColormap(o, 30, 10, 40, 1, e);
  KvL3WriteFreeColormap(o, 30, e);
  XColor colors[3];
  memset(colors, 0, sizeof colors);
  colors[0].pixel = 1;
  colors[0].red = 0xffff;
  colors[0].green = 0x8000;
  colors[0].blue = 0;
  colors[0].flags = DoRed | DoGreen | DoBlue;
  colors[1].pixel = 0xffffffffUL;
  colors[1].red = 0x1234;
  colors[1].green = 0x5678;
  colors[1].blue = 0x9abc;
  // Green holds 0x5678 but is not flagged, so this entry separates the stored value from the flag
  // that says whether it applies.
  colors[1].flags = DoRed | DoBlue;
  colors[2].pixel = 0;
  colors[2].flags = 0;
  KvL3WriteStoreColors(o, 30, colors, 3, e);
  KvL3WriteDefaultColormap(o, 30, 0, e);
  KvL3WriteLoadQueryFont(o, 50, 51, "-misc-fixed-medium-r-normal--13-*", 52, e);
  KvL3WriteLoadQueryFont(o, 53, 54, "fixed", 0, e);
  KvL3WriteFreeFont(o, 50, 51, e);
  KvL3_XVisualInfo vi = {0, 24, 4, 0xff0000UL, 0xff00UL, 0xffUL, 256, 8};
  // 0x1ff is Xlib's mask for all visual fields. The GetVisual frame below selects only screen
  // (0x2) and colormap size (0x80).
  KvL3WriteGetVisualInfoItem(o, 40, &vi, 0x1ff, 2, e);
  KvL3WriteDeleteVisual(o, 40, e);
  KvL3WriteDefaultVisual(o, 40, 0, e);
  KvL3WriteGetVisual(o, 41, &vi, 0x2 | 0x80, e);
  Check(e);

  // Drawing frames.
  const XPoint points[3] = {{0, 0}, {-32768, 32767}, {0x6565, 0x7c7c}};
  KvL3WriteDrawPoints(o, 10, 5, points, 3, 0, e);
  KvL3WriteDrawLines(o, 10, 5, points, 2, 1, e);
  KvL3WriteDrawLines(o, 10, 5, points, 0, 0, e);
  const XSegment segments[2] = {{1, 2, 3, 4}, {-1, -2, 32767, -32768}};
  KvL3WriteDrawSegments(o, 10, 5, segments, 2, e);
  KvL3WriteDrawRectangles(o, 10, 5, rects, 2, e);
  // X counts arc angles in 64ths of a degree: 23040 is 360 * 64, a full circle, while -90 and 360
  // in the second arc are only about -1.4 and 5.6 degrees.
  const XArc arcs[2] = {{1, 2, 3, 4, 0, 23040}, {-5, -6, 65535, 0, -90, 360}};
  KvL3WriteDrawArcs(o, 10, 5, arcs, 2, e);
  KvL3WriteFillPolygon(o, 10, 5, points, 3, 2, 0, e);
  KvL3WriteFillRectangles(o, 10, 5, rects, 1, e);
  KvL3WriteFillArcs(o, 10, 5, arcs, 1, e);
  KvL3WriteDrawString(o, 10, 5, 3, -4, "Hello", 5, e);
  KvL3WriteDrawString(o, 10, 5, 0, 0, "ab\0cd", 5, e);  // printed up to the zero byte
  KvL3WriteDrawString(o, 10, 5, 0, 0, "", 0, e);
  const XChar2b wide[2] = {{1, 2}, {3, 4}};
  KvL3WriteDrawString16(o, 10, 5, 7, 8, wide, 2, e);
  // Eight characters that fill exactly two 32-bit words, 0x65656565 and 0x7c7c7c7c, the same
  // values as the GC colours above.
  KvL3WriteDrawImageString(o, 10, 5, 1, 2, "eeee||||", 8, e);
  KvL3WriteDrawImageString16(o, 10, 5, 1, 2, wide, 1, e);
  KvL3WriteCopyPlane(o, 20, 10, 5, -1, -2, 30, 40, 5, 6, 0x80000000UL, e);
  KvL3WriteCopyArea(o, 20, 10, 5, 0, 0, 65535, 1, -7, 8, e);
  KvL3WriteClearArea(o, 10, 1, 2, 0, 0, 1, e);
  // A 20x1 ZPixmap of depth 8 (20 bytes: one full line of 16 and one of 4) and an
  // image of no bytes.
  char pixels[32];
  // From index 10 on (130) the values exceed 127 and are negative where char is signed, so the
  // dump must treat pixels as unsigned bytes. The image uses the first 20, ending at 19 * 13 =
  // 247.
  for (int i = 0; i < 32; ++i) pixels[i] = static_cast<char>(i * 13);
  KvL3WriteCreateAndPutImage(o, 40, 10, 5, 8, ZPixmap, 0, pixels, 20, 1, 8, 20, LSBFirst, LSBFirst, 3, 4,
                             e);
  KvL3WriteCreateAndPutImage(o, 40, 10, 5, 24, ZPixmap, 0, pixels, 0, 0, 32, 0, LSBFirst, LSBFirst, 0, 0, e);
  KvL3WriteCreateAndPutImage_KsImgCompress(o, 40, 10, 5, 77, 640, 480, 24, -1, -2, e);
  Check(e);

  // Sound frames.
  KvL3WriteBell(o, -100, e);
  KvL3WriteSound_Header(o, "snd.0000000001.000000.raw", 1700000001, 5, 1700000002, 6, 1700000003, 7,
                        UINT64_MAX, 0, e);
  KvL3WriteSound_StartOfDataRelatedControlInfo(o, e);
  KvL3WriteSound_Sync(o, 44100, 1700000004, 999999, e);
  // Both 32-bit halves are 0x7c7c7c7c, so the word occurs twice whichever half is stored first.
  KvL3WriteSound_AfterLastSampleNum(o, 0x7c7c7c7c7c7c7c7cull, e);
  KvL3WriteSound_SwitchDataFile_AtDecompressedSide(o, 100, "snd.next.raw", 1700000005, 1, 200, 1700000006,
                                                   2, e);
  KvL3WriteSound_RawDataConfig(o, 44100, 2, 16, 16, KvL3SoundDataSigned, KvL3SoundDataEndian_Little,
                               KvL3SoundDataScale_Linear, e);
  KvL3WriteSound_RawDataConfig(o, 8000, 1, 8, 8, KvL3SoundDataUnsigned, KvL3SoundDataEndian_Big,
                               KvL3SoundDataScale_Linear, e);
  KvL3WriteSound_CompressionMethod(o, "oggvorbis", e);
  KvL3WriteSound_OggVorbisConfig(o, e);
  Check(e);

  // Cursor and pointer frames.
  XColor fg, bg;
  memset(&fg, 0, sizeof fg);
  memset(&bg, 0, sizeof bg);
  fg.pixel = 0;
  fg.red = fg.green = fg.blue = 0;
  fg.flags = DoRed | DoGreen | DoBlue;
  bg.pixel = 0xffffff;
  bg.red = 0xffff;
  bg.green = 0xffff;
  bg.blue = 0xffff;
  bg.flags = DoGreen;
  KvL3WriteCreatePixmapCursor(o, 60, 21, 0, &fg, &bg, 1, -1, e);
  // The colours are swapped against the previous call, so the one with only DoGreen set now comes
  // first.
  KvL3WriteRecolorCursor(o, 60, &bg, &fg, e);
  KvL3WriteDefineCursor(o, 10, 60, e);
  KvL3WriteFreeCursor(o, 60, e);
  KvL3WriteMovePointer(o, 11, -1, 767, e);
  KvL3WriteCreateARGBCursor(o, 61, e);
  // Six pixels for the 3x2 cursor in the next call; the third and fourth are the colliding words.
  // The call after that has no pixels and passes null.
  const uint32_t argb[6] = {0xff000000u, 0x00ffffffu, 0x65656565u, 0x7c7c7c7cu, 0, 0xffffffffu};
  KvL3WriteSetARGBCursorPosAndImage(o, 61, 11, 100, 200, 3, 2, 1, 0, argb, e);
  KvL3WriteSetARGBCursorPosAndImage(o, 61, 11, 0, 0, 0, 0, 0, 0, nullptr, e);
  KvL3WriteXFixesHideCursor(o, 11, e);
  KvL3WriteXFixesShowCursor(o, 11, e);
  KvL3WriteButtonPressed(o, 11, 5, 6, 0x100, 1, e);
  KvL3WriteButtonReleased(o, 11, 5, 6, 0xffffffffu, 5, e);
  Check(e);

  // Glyph-file frames.
  KvL3WriteGlyphFileIds(o, 52, 3, e);
  XFontStruct font;
  memset(&font, 0, sizeof font);
  font.direction = FontLeftToRight;
  font.min_char_or_byte2 = 32;
  font.max_char_or_byte2 = 255;
  font.min_byte1 = 0;
  font.max_byte1 = 0;
  font.all_chars_exist = True;
  font.default_char = 32;
  XFontProp props[2] = {{18, 13}, {67, 0x7c7c7c7c}};
  font.n_properties = 2;
  // Points at the local array, which must live until the font frame is written; n_properties has
  // to match its length.
  font.properties = props;
  font.min_bounds = {0, 1, 6, -2, 0, 0};
  font.max_bounds = {-1, 6, 6, 11, 2, 0xffff};
  font.ascent = 11;
  font.descent = 2;
  KvL3WriteGeneralFontData(o, nullptr, 52, "-misc-fixed-medium-r-normal--13-*", &font, e);
  GlyphImage glyph;
  // Agrees with the 3x3 glyph image: right minus left bearing is 3 - 0, and ascent plus descent is
  // 3 + 0. Keep both in step when changing either.
  XCharStruct metrics = {0, 3, 4, 3, 0, 0};
  KvL3WriteGlyph(o, 52, 0, 255, &metrics, &glyph.image, e);
  Check(e);

  // Key frames.
  KvL3WriteKeyPress(o, 0x1, 38, e);
  KvL3WriteKeyRelease(o, 0x1, 38, e);
  KvL3WriteKeyPressWithoutKeycode(o, 1, e);
  KvL3WriteKeyReleaseWithoutKeycode(o, 0, e);
  KvL3WriteKeyboardIndicatorOn(o, 1, e);
  KvL3WriteKeyboardIndicatorOff(o, 31, e);
  KvL3WriteKeyRecMode_Disabled(o, e);
  // A key map of 256 bits, one for each keycode: keycode k is bit k % 8 of byte k / 8. For 38 that
  // is byte 4, bit 6, hence 0x40.
  uint8_t keys[32];
  memset(keys, 0, sizeof keys);
  keys[0] = 0x01;    // keycode 0
  keys[4] = 0x40;    // keycode 38
  keys[31] = 0x80;   // keycode 255
  KvL3WriteKeyRecMode_Enabled(o, 0x5, keys, e);
  memset(keys, 0, sizeof keys);
  KvL3WriteKeyRecMode_Enabled(o, 0, keys, e);
  KvL3WriteKeyRecMode_EnabledWithoutKeycode(o, 3, e);
  KvL3WriteKeyboardLayout(o, 1, 2, e);
  KvL3WriteKeysymGroup(o, 1, e);
  Check(e);

  // Messages, client data and interception.
  KvL3WriteGenericErrorEvent(o, "BadWindow (invalid Window parameter)", e);
  KvL3WriteDebugMessage(o, "", e);
  // Five bytes, so the data does not end on a 4-byte boundary, with a zero as the last byte that
  // must still count as data.
  const unsigned char clientBytes[5] = {0x01, 0x65, 0x7c, 0xff, 0x00};
  KvL3WriteDataToClient(o, 3, 1, 5, clientBytes, e);
  KvL3WriteDataToClient(o, 4, 0, 0, nullptr, e);
  unsigned char recorded[24];
  for (int i = 0; i < 24; ++i) recorded[i] = static_cast<unsigned char>(i);
  XRecordInterceptData rd;
  memset(&rd, 0, sizeof rd);
  rd.id_base = 0x400000;
  rd.server_time = 123456789;
  rd.client_seq = 42;
  rd.category = XRecordFromClient;
  rd.client_swapped = True;
  rd.data = recorded;
  // XRecord counts data_len in 4-byte units: 5 means 20 bytes of recorded, and the 6 used below
  // means all 24. A larger value would read past the array.
  rd.data_len = 5;
  KvL3WriteXRecordInterceptData(o, &rd, 100, 1700000007, 8, e);
  rd.client_swapped = False;
  rd.data_len = 6;
  KvL3WriteXRecordInterceptData(o, &rd, 2, 1700000007, 9, e);
  Check(e);

  // Segment lists.
  KvL3WriteCreateSegmentsList_Absolute(o, 1, segments, 2, e);
  KvL3_DiffizedXSegment diffized[2];
  // Converts the same segments as in list 1, so lists 1 and 2 describe the same lines in two
  // encodings.
  KvL3_DiffizeSegments(segments, 2, diffized);
  KvL3WriteCreateSegmentsList_Diffized(o, 2, diffized, 2, e);
  KvL3WriteDrawSegmentsFromList(o, 10, 5, 2, e);
  // Frees list 1 by its ID; list 2 is still there for the free-all frame that follows.
  KvL3WriteFreeSegmentsList(o, 1, e);
  KvL3WriteFreeAllSegmentsLists(o, e);
  Check(e);
}

// The whole fixture file.
inline void WriteAllFramesFile(const std::string& path, Compression c = {nullptr, nullptr}) {
  Fixture f(path, c);
  f.Header();
  WriteEveryFrame(f);
  // Closing here, before the destructor would, writes EndOfFile and reports any write error at a
  // visible point.
  f.Close();
}

}  // namespace l3toascii_test
