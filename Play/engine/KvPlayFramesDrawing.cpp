// The frames of what the recorded clients drew, included pixmap files, the precomputed
// segment lists, the recorded input (handed to the key and button state in every play
// mode) and the frames that carry only sound or debugging bookkeeping.
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>

#include <bitset>
#include <string>
#include <vector>

#include "Play/engine/KSPlayPlaybackSession.h"
#include "Play/engine/KSPlay_ButtonKeyState.h"
#include "Play/engine/KSPlay_ImgDecompressManager.h"
#include "Play/engine/KvPlayFrames.h"
#include "Play/xobjects/KSPlayCursorManager.h"
#include "Play/xobjects/KvPlayDraw.h"
#include "Play/xobjects/KvPlayTables.h"
#include "Play/xobjects/KvPlayWindow.h"
#include "Play/xobjects/KvPlayXID.h"
#include "base/KvStream.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesDrawing.h"
#include "recfile/KvL3FramesResources.h"
#include "recfile/KvL3FramesSound.h"
#include "recfile/KvL3Segments.h"
#include "xshared/KSImgCompress.h"

namespace kestrel {
namespace {

using F = KvPlayFrame;

// The button and key state that receives the input frames below. It is dereferenced as it stands,
// so KvPlayInternalState.fButtonKeyState must be set before the first input frame is dispatched.
KSPlay_ButtonKeyState& Keys() { return *KvPlayInternalState.fButtonKeyState; }

// ---- Drawing ----

// The checks of every drawing request: the drawable, then the GC.
bool DrawableAndGC(uint32_t drawable, uint32_t gc, KvError* err) {
  // The && stops at a refused drawable, so the GC is not looked up for a request that is dropped
  // anyway. A failed check costs only this one request: the frame's result stays 1 and the replay
  // goes on.
  return KvPlayXID_VerifyIsDrawable(drawable, err) && KvPlayGC_VerifyIsGC(gc, err);
}

// The frames whose body is a drawable, a GC and an array: read, check, draw, free.
template <class T, auto Read, auto Draw>
void ArrayRequest(F& f, KvError* err) {
  // Read and Draw are template arguments, not parameters, so that each instance has the plain
  // KvPlayFrameFunction signature and fits into the dispatch table.
  uint32_t drawable, gc;
  // Null until the reader allocates, so that freeing is harmless when the read fails before that.
  T* items = nullptr;
  int32_t count = 0;
  int ok = Read(f.input, &drawable, &gc, &items, &count, err);
  // Must stand after the read: it copies the pointer, and made earlier it would hold null and leak
  // the array. It covers the failed read, the refused id and the drawn request alike.
  KvPlayFreeOnExit hold{items};
  if (ok && DrawableAndGC(drawable, gc, err)) Draw(drawable, gc, items, count, err);
}

// As ArrayRequest, with the coordinate mode in addition. With CoordModeOrigin each point is
// absolute; with CoordModePrevious each is relative to the one before, so (10,10), (5,0) ends at
// (15,10). The mode therefore has to travel with the points unchanged.
template <auto Read, auto Draw>
void PointsRequest(F& f, KvError* err) {
  uint32_t drawable, gc;
  XPoint* points = nullptr;
  int32_t count = 0, mode = 0;
  int ok = Read(f.input, &drawable, &gc, &points, &count, &mode, err);
  // Frees the points on each way out, including a read that failed after allocating.
  KvPlayFreeOnExit hold{points};
  if (ok && DrawableAndGC(drawable, gc, err)) Draw(drawable, gc, points, count, mode, err);
}

// Has its own function because the body carries a shape besides the mode. Both are int32_t, so
// exchanging them would compile and draw wrongly; the order here, shape then mode, is that of
// XFillPolygon.
void FillPolygon(F& f, KvError* err) {
  uint32_t drawable, gc;
  XPoint* points = nullptr;
  int32_t count = 0, shape = 0, mode = 0;
  int ok = KvL3ReadFillPolygon(f.input, &drawable, &gc, &points, &count, &shape, &mode, err);
  KvPlayFreeOnExit hold{points};
  if (ok && DrawableAndGC(drawable, gc, err)) KvPlayXID_XFillPolygon(drawable, gc, points, count, shape, mode, err);
}

// C is the character type: char for the 8-bit strings, XChar2b for the 16-bit ones. In X the y
// coordinate is the text's baseline, not its top. The plain and the image strings share this path
// and differ only in the Draw function, which for image strings also fills the background.
template <class C, auto Read, auto Draw>
void TextRequest(F& f, KvError* err) {
  uint32_t drawable, gc;
  int32_t x, y, length = 0;
  C* text = nullptr;
  int ok = Read(f.input, &drawable, &gc, &x, &y, &text, &length, err);
  // The text belongs to this function; Draw only gets to use it until the function returns.
  KvPlayFreeOnExit hold{text};
  if (ok && DrawableAndGC(drawable, gc, err)) Draw(drawable, gc, x, y, text, length, err);
}

// Two drawables are involved: the source is checked alone, the destination together with the GC.
// The recorded ids go to the layer only when all three passed.
void CopyArea(F& f, KvError* err) {
  uint32_t src, dst, gc, width, height;
  int32_t sx, sy, dx, dy;
  if (!KvL3ReadCopyArea(f.input, &src, &dst, &gc, &sx, &sy, &width, &height, &dx, &dy, err)) return;
  if (!KvPlayXID_VerifyIsDrawable(src, err) || !DrawableAndGC(dst, gc, err)) return;
  KvPlayXID_XCopyArea(src, dst, gc, sx, sy, width, height, dx, dy, err);
}

// Differs from CopyArea in the plane, a mask with one bit set: where that bit of the source is 1
// the GC's foreground is drawn, elsewhere its background.
void CopyPlane(F& f, KvError* err) {
  uint32_t src, dst, gc, width, height;
  int32_t sx, sy, dx, dy;
  unsigned long plane;
  if (!KvL3ReadCopyPlane(f.input, &src, &dst, &gc, &sx, &sy, &width, &height, &dx, &dy, &plane, err)) return;
  if (!KvPlayXID_VerifyIsDrawable(src, err) || !DrawableAndGC(dst, gc, err)) return;
  KvPlayXID_XCopyPlane(src, dst, gc, sx, sy, width, height, dx, dy, plane, err);
}

// ---- Images ----

// The checks of the image frames and the playback visual of the recorded one; null when
// a check failed.
Visual* ImageVisual(uint32_t visual, uint32_t drawable, uint32_t gc, bool* ok, KvError* err) {
  *ok = KvPlayVisual_VerifyIsVisual(visual, err) && DrawableAndGC(drawable, gc, err);
  // Callers have to test ok, not the returned pointer, to learn whether the ids were accepted.
  if (!*ok) return nullptr;
  // A visual belongs to one screen, so the playback visual is chosen for the real screen on which
  // the drawable lies. This lookup needs a drawable that has already been verified.
  return KvPlayVisual_GetVisual(visual, KvPlayXID_GetRealScreenNumOfDrawable(drawable, err), err);
}

// Replays three frame codes, which f.type lets the reader tell apart. The pixel bytes belong to
// this function until XCreateImage succeeds; from then on they belong to the image, and freeing
// them here as well would be a double free.
void CreateAndPutImage(F& f, KvError* err) {
  uint32_t visual, drawable, gc, width, height;
  int32_t depth, format, offset, pad, bpl, has_orders = 0, byte_order = 0, bit_order = 0, dx, dy;
  char* data = nullptr;
  if (!KvL3ReadCreateAndPutImage(f.input, f.type, &visual, &drawable, &gc, &depth, &format, &offset, &data, &width,
                                 &height, &pad, &bpl, &has_orders, &byte_order, &bit_order, &dx, &dy, err)) {
    // The reader may have allocated the bytes before it failed; with data still null this does
    // nothing.
    free(data);
    return;
  }
  bool ok;
  Visual* v = ImageVisual(visual, drawable, gc, &ok, err);
  // The image is made only after the checks passed. XCreateImage does not copy the data, it keeps
  // the pointer.
  XImage* image = ok ? XCreateImage(KvPlayDisplay, v, depth, format, offset, data, width, height, pad, bpl) : nullptr;
  if (!image) {
    // Reached for a refused id as well as for a failed XCreateImage; in both cases no image has
    // taken the bytes.
    free(data);
    return;
  }
  // XCreateImage fills in the byte and bit order of the playback display. A frame that carries the
  // recorded orders overrides them before the image is put, or a recording from a machine of the
  // other byte order would show swapped pixels. Without recorded orders the display's own stay.
  if (has_orders) {
    image->byte_order = byte_order;
    image->bitmap_bit_order = bit_order;
  }
  // The layer takes the image with its bytes.
  KvPlayXID_XPutImage(drawable, gc, image, 0, 0, dx, dy, width, height, err);
}

// The frame holds only a number; the pixels lie in a separate file of the recording's directory.
// They come from the decompression manager when there is one, else the file is decompressed here
// and now. Both ways end in an XImage that is handed to the drawing layer.
void CreateAndPutImage_KsImgCompress(F& f, KvError* err) {
  uint32_t visual, drawable, gc, number, width, height, depth;
  int32_t dx, dy;
  if (!KvL3ReadCreateAndPutImage_KsImgCompress(f.input, &visual, &drawable, &gc, &number, &width, &height, &depth,
                                               &dx, &dy, err))
    return;
  bool ok;
  Visual* v = ImageVisual(visual, drawable, gc, &ok, err);
  // Tested before the image is fetched, so that a refused request costs no decompression.
  if (!ok) return;
  const char* dir = KvPlayInternalState.dirname ? KvPlayInternalState.dirname : "";
  XImage* image = nullptr;
  if (Ptr<KSPlay_ImgDecompressManager> manager = KvPlayInternalState.fImgDecompressManager) {
    Ptr<KSPlay_ImgDecompressResult> result = manager->DecompressImageToXImage(KvPlayDisplay, v, dir, number);
    // No result or a failed one drops this image only; the replay continues with the next frame.
    if (!result) return;
    if (!result->GetResultIsOK()) {
      // A result that will not be used is given up explicitly, so that the manager knows that
      // nobody waits for it.
      result->Indicate_ResultNotNeededAnymore();
      return;
    }
    // The pointer is taken first, then the result is told to let go of the image. Without the
    // second step both the result and the drawing layer would count as its owner.
    image = result->GetResultImage();
    result->GiveAwayOwnershipOfResultImage();
  } else {
    // Image number 7 in directory /rec is read from /rec/img.7.0.scrib.
    std::string path = std::string(dir) + "/img." + std::to_string(number) + ".0.scrib";
    image = KSImgCompress_DecompressFromFile(KvPlayDisplay, v, path.c_str(), err);
  }
  // Null when the decompression gave no image; there is then nothing to draw or free.
  if (image) KvPlayXID_XPutImage(drawable, gc, image, 0, 0, dx, dy, width, height, err);
}

// Clearing paints the window's background and uses no GC, so only the window is checked. A pixmap
// has no background, which is why a drawable is not enough here.
void ClearArea(F& f, KvError* err) {
  uint32_t w, width, height, exposures;
  int32_t x, y;
  if (!KvL3ReadClearArea(f.input, &w, &x, &y, &width, &height, &exposures, err)) return;
  if (!KvPlayXID_VerifyIsWindow(w, err)) return;
  // With doExpose the window's expose pixmap gets the same clearing, so that it keeps matching the
  // window. The 0 stands where the window's own call has the exposures flag.
  if (KvPlayConfig.doExpose) KvPlayXID_ExposePixmap_ClearArea(w, x, y, width, height, 0, err);
  // This is a direct Xlib call, so the recorded id is first turned into the real one. A width or
  // height of 0 means up to the window's right or bottom edge.
  XClearArea(KvPlayDisplay, KvPlayXID_GetXID(w, err), x, y, width, height, exposures);
  // The drawing is reported by hand because XClearArea was called directly and not through a
  // drawing function of the layer.
  KvPlayXID_IndicateDrawing(w, err);
}

// The bell belongs to the display, not to a window, so there is no id to check. The percentage is
// relative to the keyboard's base volume.
void Bell(F& f, KvError* err) {
  int32_t percent;
  if (KvL3ReadBell(f.input, &percent, err)) XBell(KvPlayDisplay, percent);
}

// ---- Included pixmap files (older recordings) ----

void IncludePixmapFile(F& f, KvError* err) {
  // The frames of the named file are replayed in the place of this frame: the file is pushed as
  // the current input, and KvPlay_ProcessNextFrame closes it at its end and goes on with the
  // suspended one.
  uint32_t pixmap;
  unsigned long generation, pid;
  if (!KvL3ReadIncludePixmapFile(f.input, &pixmap, &generation, &pid, err)) return;
  char name[1024];
  // The numbers are padded to at least five digits and longer ones are kept whole: pixmap 42,
  // generation 3 and pid 1234 give pxm.00042.00003.01234.scrib.
  snprintf(name, sizeof name, "%s/pxm.%05u.%05lu.%05lu.scrib",
           KvPlayInternalState.dirname ? KvPlayInternalState.dirname : "", pixmap, generation, pid);
  // Opening has an error of its own, released below, so a pixmap file that is missing or
  // unreadable is passed over and does not show up as an error of the replay.
  KvError own = nullptr;
  KvUtils_ReadStream* stream = KvUtils_OpenReadStream(name, &own);
  KvL3InFile_struct* input = stream ? KvL3OpenInput(stream, name, &own) : nullptr;
  KvError_Release(&own);
  if (!input) return;
  // An input that the stack did not accept still belongs to this function and is closed here.
  // After a successful push it must not be touched.
  if (!KvPlayCtrl_File || !KvPlayCtrl_PushFile(input)) KvL3CloseInput(input, err);
}

// Read and dropped: the ids change nothing in the replay.
void PixmapFileIds(F& f, KvError* err) {
  uint32_t pixmap;
  unsigned long generation, pid;
  KvL3ReadPixmapFileIds(f.input, &pixmap, &generation, &pid, err);
}

// ---- Segment lists ----

KSPlayPCDrawSegmentsState* Segments() {
  // The segment lists live in the main video channel; without one this returns null and the
  // segment frames are read and dropped. The result is a bare pointer, so it is fetched anew for
  // each frame and must not be stored beyond the channel's life.
  Ptr<KSPlayPlaybackVideoChannel> channel = KSPlayMainVideoChannel;
  if (!channel) return nullptr;
  // The channel keeps its state alive as long as the channel lives.
  return &channel->GetPrecompressionState()->fDrawSegments;
}

// Keeps a list of segments under an id for later DrawSegmentsFromList frames; nothing is drawn
// yet. The array is freed on return, so the state must not rely on it afterwards.
void CreateSegmentsList_Absolute(F& f, KvError* err) {
  uint32_t id;
  XSegment* segments = nullptr;
  int32_t count = 0;
  int ok = KvL3ReadCreateSegmentsList_Absolute(f.input, &id, &segments, &count, err);
  KvPlayFreeOnExit hold{segments};
  if (ok && Segments()) Segments()->ProcessL3_CreateSegmentsList_Absolute(id, segments, count, err);
}

// Same path as the absolute form, but the items are KvL3_DiffizedXSegment and go to a function of
// their own, which has to turn them into segments.
void CreateSegmentsList_Diffized(F& f, KvError* err) {
  uint32_t id;
  KvL3_DiffizedXSegment* segments = nullptr;
  int32_t count = 0;
  int ok = KvL3ReadCreateSegmentsList_Diffized(f.input, &id, &segments, &count, err);
  KvPlayFreeOnExit hold{segments};
  if (ok && Segments()) Segments()->ProcessL3_CreateSegmentsList_Diffized(id, segments, count, err);
}

// Drops all the lists at once, where FreeSegmentsList names a single one.
void FreeAllSegmentsLists(F& f, KvError* err) {
  if (KvL3ReadFreeAllSegmentsLists(f.input, err) && Segments()) Segments()->ProcessL3_FreeAllSegmentsLists(err);
}

// The list has to be created by an earlier frame. Drawable, GC and list id are handed on as
// recorded; this function does no lookup of its own.
void DrawSegmentsFromList(F& f, KvError* err) {
  uint32_t drawable, gc, id;
  if (KvL3ReadDrawSegmentsFromList(f.input, &drawable, &gc, &id, err) && Segments())
    Segments()->ProcessL3_DrawSegmentsFromList(drawable, gc, id, err);
}

void FreeSegmentsList(F& f, KvError* err) {
  uint32_t id;
  if (KvL3ReadFreeSegmentsList(f.input, &id, err) && Segments()) Segments()->ProcessL3_FreeSegmentsList(id, err);
}

// ---- Input ----

// The recorded screen of a screen window (0 when unknown), moving the cursor there first.
uint32_t ScreenAndMoveCursor(int32_t window, int32_t x, int32_t y, KvError* err) {
  // A refused window gives screen 0 and leaves the cursor where it is. The callers still pass the
  // event on, so a press or release is not lost from the key and button state.
  if (!KvPlayXID_VerifyIsWindow(window, err)) return 0;
  Ptr<KvPlayXID_Object> o = KvPlayXID_GetXIDObject(window, err);
  if (!o) return 0;
  Ptr<KvPlayXID_Window> w = o->AsWindowData();
  // The cursor is moved only when it is to be shown and a manager exists; the screen is determined
  // either way.
  if (KvPlayConfig.showCursor)
    if (Ptr<KSPlayCursorManager> manager = KvPlayInternalState.fCursorManager) manager->Move(w, x, y, err);
  // A negative screen counts as unknown. Returned as it is, -1 would become 4294967295 in the
  // unsigned result.
  return w->fLogicalScreen < 0 ? 0 : w->fLogicalScreen;
}

// The frame has no time of its own, so it is stamped with KvPlay_EventTime. Input frames between
// two time syncs therefore share one time, and only their order tells them apart.
void MovePointer(F& f, KvError* err) {
  int32_t window, x, y;
  if (!KvL3ReadMovePointer(f.input, &window, &x, &y, err)) return;
  uint32_t screen = ScreenAndMoveCursor(window, x, y, err);
  Keys().IndicateMovePointer(KvPlay_EventTime(), screen, x, y, err);
}

// The press carries its own position, so the cursor is brought there before the press is told. No
// preceding MovePointer is needed.
void ButtonPressed(F& f, KvError* err) {
  int32_t window, x, y, state, button;
  if (!KvL3ReadButtonPressed(f.input, &window, &x, &y, &state, &button, err)) return;
  uint32_t screen = ScreenAndMoveCursor(window, x, y, err);
  Keys().IndicateButtonPressed(KvPlay_EventTime(), screen, x, y, state, button, err);
}

// The counterpart of ButtonPressed, with the same order: cursor first, then the state.
void ButtonReleased(F& f, KvError* err) {
  int32_t window, x, y, state, button;
  if (!KvL3ReadButtonReleased(f.input, &window, &x, &y, &state, &button, err)) return;
  uint32_t screen = ScreenAndMoveCursor(window, x, y, err);
  Keys().IndicateButtonReleased(KvPlay_EventTime(), screen, x, y, state, button, err);
}

// Named with the suffix because X.h defines KeyPress as a macro, which would replace a function
// name of that spelling. The same holds for KeyReleaseFrame. Key frames name no window, so no
// screen is looked up and the cursor stays.
void KeyPressFrame(F& f, KvError* err) {
  int32_t state, keycode;
  if (KvL3ReadKeyPress(f.input, &state, &keycode, err)) Keys().IndicateKeyPress(KvPlay_EventTime(), state, keycode, err);
}

void KeyReleaseFrame(F& f, KvError* err) {
  int32_t state, keycode;
  if (KvL3ReadKeyRelease(f.input, &state, &keycode, err))
    Keys().IndicateKeyRelease(KvPlay_EventTime(), state, keycode, err);
}

// This form carries a count in place of the state and keycode, so the key state learns that keys
// were pressed but not which.
void KeyPressWithoutKeycode(F& f, KvError* err) {
  int32_t count;
  if (KvL3ReadKeyPressWithoutKeycode(f.input, &count, err))
    Keys().IndicateKeyPressWithoutKeycode(KvPlay_EventTime(), count, err);
}

void KeyReleaseWithoutKeycode(F& f, KvError* err) {
  int32_t count;
  if (KvL3ReadKeyReleaseWithoutKeycode(f.input, &count, err))
    Keys().IndicateKeyReleaseWithoutKeycode(KvPlay_EventTime(), count, err);
}

void KeyboardIndicatorOn(F& f, KvError* err) {
  // The reader stores the byte only when it came: -1 stays for a frame cut before it.
  int32_t indicator = -1;
  KvL3ReadKeyboardIndicatorOn(f.input, &indicator, err);
  if (indicator >= 0) Keys().IndicateIndicatorOn(KvPlay_EventTime(), indicator, err);
}

// As for KeyboardIndicatorOn, the -1 tells whether the byte was read. Indicator 0 is a valid
// number and passes the test.
void KeyboardIndicatorOff(F& f, KvError* err) {
  int32_t indicator = -1;
  KvL3ReadKeyboardIndicatorOff(f.input, &indicator, err);
  if (indicator >= 0) Keys().IndicateIndicatorOff(KvPlay_EventTime(), indicator, err);
}

void KeyRecMode_Disabled(F& f, KvError* err) {
  if (KvL3ReadKeyRecMode_Disabled(f.input, err)) Keys().IndicateKeyRecMode_Disabled(KvPlay_EventTime(), err);
}

// Besides the modifier state the frame carries the keys as a vector of 256 bits, one for each
// keycode.
void KeyRecMode_Enabled(F& f, KvError* err) {
  int32_t state;
  uint8_t vector[32];
  if (!KvL3ReadKeyRecMode_Enabled(f.input, &state, vector, err)) return;
  std::bitset<256> keys;
  // Eight keycodes share a byte, the lowest in the lowest bit, as in the X key vector. Keycode 38
  // is bit 6 of byte 4, since 38 / 8 is 4 and 38 % 8 is 6.
  for (int k = 0; k < 256; ++k) keys[k] = (vector[k / 8] >> (k % 8)) & 1;
  Keys().IndicateKeyRecMode_Enabled(KvPlay_EventTime(), state, keys, err);
}

// The form of KeyRecMode_Enabled that gives only a count, not the key vector.
void KeyRecMode_EnabledWithoutKeycode(F& f, KvError* err) {
  int32_t count;
  if (KvL3ReadKeyRecMode_EnabledWithoutKeycode(f.input, &count, err))
    Keys().IndicateKeyRecMode_EnabledWithoutKeycode(KvPlay_EventTime(), count, err);
}

// The recording's directory goes along with the layout's two numbers; a null directory is passed
// as an empty string, since the callee gets a string in any case.
void KeyboardLayout(F& f, KvError* err) {
  int32_t major, minor;
  if (!KvL3ReadKeyboardLayout(f.input, &major, &minor, err)) return;
  const char* dir = KvPlayInternalState.dirname;
  Keys().IndicateKeyboardLayout(KvPlay_EventTime(), dir ? dir : "", major, minor, err);
  // Called after the state has the new layout, so that a user interface asking for the keyboard's
  // geometry gets the new one. The hook is optional and null when no interface set it.
  if (KvPlayUIFunctions.KeyboardImageGeometryChanged) KvPlayUIFunctions.KeyboardImageGeometryChanged(err);
}

void KeysymGroup(F& f, KvError* err) {
  int32_t group;
  if (KvL3ReadKeysymGroup(f.input, &group, err)) Keys().IndicateKeysymGroup(KvPlay_EventTime(), group, err);
}

void GenericErrorEvent(F& f, KvError* err) {
  char* text = nullptr;
  int ok = KvL3ReadGenericErrorEvent(f.input, &text, err);
  KvPlayFreeOnExit hold{text};
  // A successful read may still leave no text, and such an event is not passed on. The text is
  // freed on return in both cases.
  if (ok && text) Keys().IndicateGenericErrorEvent(KvPlay_EventTime(), text, err);
}

void DebugMessage(F& f, KvError* err) {
  char* text = nullptr;
  int ok = KvL3ReadDebugMessage(f.input, &text, err);
  KvPlayFreeOnExit hold{text};
  if (ok && text) Keys().IndicateDebugMessage(KvPlay_EventTime(), text, err);
}

// ---- Read and dropped: sound plays from the sound files ----

void Sound_Header(F& f, KvError* err) {
  // Serves both header codes, with and without the data's first sample; f.type tells the reader
  // which one it has. The values are dropped and only the name has to be freed, also after a
  // failed read.
  char* name = nullptr;
  timeval id, start, control;
  uint64_t a, b;
  KvL3ReadSound_Header(f.input, f.type, &name, &id, &start, &control, &a, &b, err);
  free(name);
}

void Sound_StartOfDataRelatedControlInfo(F& f, KvError* err) {
  KvL3ReadSound_StartOfDataRelatedControlInfo(f.input, err);
}

void Sound_Sync(F& f, KvError* err) {
  uint64_t sample;
  timeval t;
  KvL3ReadSound_Sync(f.input, &sample, &t, err);
}

void Sound_AfterLastSampleNum(F& f, KvError* err) {
  uint64_t sample;
  KvL3ReadSound_AfterLastSampleNum(f.input, &sample, err);
}

// The frame only names the next data file; no file is switched here, and the name is freed unused.
void Sound_SwitchDataFile(F& f, KvError* err) {
  uint64_t after, first;
  char* name = nullptr;
  timeval id, start;
  KvL3ReadSound_SwitchDataFile_AtDecompressedSide(f.input, &after, &name, &id, &start, &first, err);
  free(name);
}

void Sound_RawDataConfig(F& f, KvError* err) {
  int32_t rate, channels, bits, padded, scale;
  KvL3SoundDataSignedness signedness;
  KvL3SoundDataEndian endian;
  KvL3ReadSound_RawDataConfig(f.input, &rate, &channels, &bits, &padded, &signedness, &endian, &scale, err);
}

void Sound_CompressionMethod(F& f, KvError* err) {
  char* name = nullptr;
  KvL3ReadSound_CompressionMethod(f.input, &name, err);
  free(name);
}

void Sound_OggVorbisConfig(F& f, KvError* err) { KvL3ReadSound_OggVorbisConfig(f.input, err); }

// The bytes are allocated by the reader and released at once; the pointer starts as null for a
// read that fails early.
void DataToClient(F& f, KvError* err) {
  int32_t client, swapped, length;
  void* bytes = nullptr;
  KvL3ReadDataToClient(f.input, &client, &swapped, &length, &bytes, err);
  free(bytes);
}

void XRecordInterceptDataFrame(F& f, KvError* err) {
  // Zeroed so that data.data is null if the reader stops before allocating. The structure itself
  // is on the stack, so only its bytes are freed, with free and not with XRecordFreeData.
  XRecordInterceptData data = {};
  uint32_t stored = 0;
  timeval t;
  KvL3ReadXRecordInterceptData(f.input, &data, &stored, &t, err);
  free(data.data);
}

// The order of the entries has no meaning, as Dispatch puts them into a map by code. A code must
// appear in one family only: a later entry replaces an earlier one silently. A frame type missing
// here and in the other tables is reported as unknown unless IsRecordedWithoutReplay lists it.
const KvPlayFrameEntry kDrawingFrames[] = {
    {KvL3FrameType_DrawPoints, "DrawPoints", PointsRequest<KvL3ReadDrawPoints, KvPlayXID_XDrawPoints>},
    {KvL3FrameType_DrawLines, "DrawLines", PointsRequest<KvL3ReadDrawLines, KvPlayXID_XDrawLines>},
    {KvL3FrameType_DrawSegments, "DrawSegments", ArrayRequest<XSegment, KvL3ReadDrawSegments, KvPlayXID_XDrawSegments>},
    {KvL3FrameType_DrawRectangles, "DrawRectangles",
     ArrayRequest<XRectangle, KvL3ReadDrawRectangles, KvPlayXID_XDrawRectangles>},
    {KvL3FrameType_DrawArcs, "DrawArcs", ArrayRequest<XArc, KvL3ReadDrawArcs, KvPlayXID_XDrawArcs>},
    {KvL3FrameType_FillPolygon, "FillPolygon", FillPolygon},
    {KvL3FrameType_FillRectangles, "FillRectangles",
     ArrayRequest<XRectangle, KvL3ReadFillRectangles, KvPlayXID_XFillRectangles>},
    {KvL3FrameType_FillArcs, "FillArcs", ArrayRequest<XArc, KvL3ReadFillArcs, KvPlayXID_XFillArcs>},
    {KvL3FrameType_DrawString, "DrawString", TextRequest<char, KvL3ReadDrawString, KvPlayXID_XDrawString>},
    {KvL3FrameType_DrawString16, "DrawString16", TextRequest<XChar2b, KvL3ReadDrawString16, KvPlayXID_XDrawString16>},
    {KvL3FrameType_DrawImageString, "DrawImageString",
     TextRequest<char, KvL3ReadDrawImageString, KvPlayXID_XDrawImageString>},
    {KvL3FrameType_DrawImageString16, "DrawImageString16",
     TextRequest<XChar2b, KvL3ReadDrawImageString16, KvPlayXID_XDrawImageString16>},
    {KvL3FrameType_CopyPlane, "CopyPlane", CopyPlane},
    {KvL3FrameType_CopyArea, "CopyArea", CopyArea},
    {KvL3FrameType_CreateAndPutImage_OffsetIsByteOffset, "CreateAndPutImage", CreateAndPutImage},
    {KvL3FrameType_CreateAndPutImage_WithoutOrders, "CreateAndPutImage", CreateAndPutImage},
    {KvL3FrameType_CreateAndPutImage, "CreateAndPutImage", CreateAndPutImage},
    {KvL3FrameType_CreateAndPutImage_KsImgCompress, "CreateAndPutImage_KsImgCompress",
     CreateAndPutImage_KsImgCompress},
    {KvL3FrameType_DrawSegmentsFromList, "DrawSegmentsFromList", DrawSegmentsFromList},
    {KvL3FrameType_ClearArea, "ClearArea", ClearArea},
    {KvL3FrameType_Bell, "Bell", Bell},
    {KvL3FrameType_IncludePixmapFile, "IncludePixmapFile", IncludePixmapFile},
    {KvL3FrameType_PixmapFileIds, "PixmapFileIds", PixmapFileIds},
    {KvL3FrameType_CreateSegmentsList_Absolute, "CreateSegmentsList_Absolute", CreateSegmentsList_Absolute},
    {KvL3FrameType_CreateSegmentsList_Diffized, "CreateSegmentsList_Diffized", CreateSegmentsList_Diffized},
    {KvL3FrameType_FreeAllSegmentsLists, "FreeAllSegmentsLists", FreeAllSegmentsLists},
    {KvL3FrameType_FreeSegmentsList, "FreeSegmentsList", FreeSegmentsList},
    {KvL3FrameType_MovePointer, "MovePointer", MovePointer},
    {KvL3FrameType_ButtonPressed, "ButtonPressed", ButtonPressed},
    {KvL3FrameType_ButtonReleased, "ButtonReleased", ButtonReleased},
    {KvL3FrameType_KeyPress, "KeyPress", KeyPressFrame},
    {KvL3FrameType_KeyRelease, "KeyRelease", KeyReleaseFrame},
    {KvL3FrameType_KeyPressWithoutKeycode, "KeyPressWithoutKeycode", KeyPressWithoutKeycode},
    {KvL3FrameType_KeyReleaseWithoutKeycode, "KeyReleaseWithoutKeycode", KeyReleaseWithoutKeycode},
    {KvL3FrameType_KeyboardIndicatorOn, "KeyboardIndicatorOn", KeyboardIndicatorOn},
    {KvL3FrameType_KeyboardIndicatorOff, "KeyboardIndicatorOff", KeyboardIndicatorOff},
    {KvL3FrameType_KeyRecMode_Disabled, "KeyRecMode_Disabled", KeyRecMode_Disabled},
    {KvL3FrameType_KeyRecMode_Enabled, "KeyRecMode_Enabled", KeyRecMode_Enabled},
    {KvL3FrameType_KeyRecMode_EnabledWithoutKeycode, "KeyRecMode_EnabledWithoutKeycode",
     KeyRecMode_EnabledWithoutKeycode},
    {KvL3FrameType_KeyboardLayout, "KeyboardLayout", KeyboardLayout},
    {KvL3FrameType_KeysymGroup, "KeysymGroup", KeysymGroup},
    {KvL3FrameType_GenericErrorEvent, "GenericErrorEvent", GenericErrorEvent},
    {KvL3FrameType_DebugMessage, "DebugMessage", DebugMessage},
    {KvL3FrameType_Sound_HeaderWithoutDataFirstSample, "Sound_Header", Sound_Header},
    {KvL3FrameType_Sound_Header, "Sound_Header", Sound_Header},
    {KvL3FrameType_Sound_StartOfDataRelatedControlInfo, "Sound_StartOfDataRelatedControlInfo",
     Sound_StartOfDataRelatedControlInfo},
    {KvL3FrameType_Sound_Sync, "Sound_Sync", Sound_Sync},
    {KvL3FrameType_Sound_AfterLastSampleNum, "Sound_AfterLastSampleNum", Sound_AfterLastSampleNum},
    {KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide, "Sound_SwitchDataFile_AtDecompressedSide",
     Sound_SwitchDataFile},
    {KvL3FrameType_Sound_RawDataConfig, "Sound_RawDataConfig", Sound_RawDataConfig},
    {KvL3FrameType_Sound_CompressionMethod, "Sound_CompressionMethod", Sound_CompressionMethod},
    {KvL3FrameType_Sound_OggVorbisConfig, "Sound_OggVorbisConfig", Sound_OggVorbisConfig},
    {KvL3FrameType_DataToClient, "DataToClient", DataToClient},
    {KvL3FrameType_XRecordInterceptData, "XRecordInterceptData", XRecordInterceptDataFrame},
};

}  // namespace

// Dispatch keeps pointers to these entries for the whole run, so the span has to refer to the
// static array and not to a temporary copy.
std::span<const KvPlayFrameEntry> KvPlayFrames_DrawingTable() { return kDrawingFrames; }

}  // namespace kestrel
