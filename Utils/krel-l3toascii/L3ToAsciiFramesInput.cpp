// Sound, cursor, pointer, key, glyph, client-data, debug and interception frames.
#include <stdlib.h>
#include <string.h>

#include <X11/Xutil.h>

#include "Utils/krel-l3toascii/L3ToAscii.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesSound.h"

namespace {

unsigned U(long v) { return static_cast<unsigned>(v); }

void PrintCharMetrics(FILE* out, const XCharStruct& m) {
  const char* p = "\t\t";
  fprintf(out, "%slbearing=%d\n", p, m.lbearing);
  fprintf(out, "%srbearing=%d\n", p, m.rbearing);
  fprintf(out, "%swidth=%d\n", p, m.width);
  fprintf(out, "%sascent=%d\n", p, m.ascent);
  fprintf(out, "%sdescent=%d\n", p, m.descent);
  fprintf(out, "%sattributes=%d\n", p, m.attributes);
}

int PrintGeneralFontData(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  int32_t pooled = 0, count = 0;
  char* name = nullptr;
  XFontStruct font;
  memset(&font, 0, sizeof font);
  KvL3_FontPropertyTexts* texts = nullptr;
  int ok = KvL3ReadGeneralFontData(ctx->in, nullptr, &pooled, &name, &font, &count, &texts, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "GeneralFontData: fontstruct_Pooled_ID = %04d\n\tfontname=\"%s\"\n\txlib_fontstruct={\n",
          pooled, L3ToAscii_Str(name));
  fprintf(out, "\tdirection=%d\n", static_cast<int>(font.direction));
  fprintf(out, "\tmin_char_or_byte2=%d\n", static_cast<int>(font.min_char_or_byte2));
  fprintf(out, "\tmax_char_or_byte2=%d\n", static_cast<int>(font.max_char_or_byte2));
  fprintf(out, "\tmin_byte1=%d\n", static_cast<int>(font.min_byte1));
  fprintf(out, "\tmax_byte1=%d\n", static_cast<int>(font.max_byte1));
  fprintf(out, "\tall_chars_exist=%d\n", font.all_chars_exist);
  fprintf(out, "\tdefault_char=%d\n", static_cast<int>(font.default_char));
  fprintf(out, "\tn_properties=%d\n", font.n_properties);
  L3ToAscii_Line(out, "\tproperties={");
  for (int32_t i = 0; texts && i < count; ++i) {
    fprintf(out, "\t\tname=\"%s\", value=%lu", L3ToAscii_Str(texts[i].name), texts[i].value);
    if (texts[i].value_text) fprintf(out, ", valueString=\"%s\"", texts[i].value_text);
    putc('\n', out);
  }
  L3ToAscii_Line(out, "\t}");
  L3ToAscii_Line(out, "\tmin_bounds={");
  PrintCharMetrics(out, font.min_bounds);
  L3ToAscii_Line(out, "\t}");
  L3ToAscii_Line(out, "\tmax_bounds={");
  PrintCharMetrics(out, font.max_bounds);
  L3ToAscii_Line(out, "\t}");
  fprintf(out, "\tascent=%d\n", font.ascent);
  fprintf(out, "\tdescent=%d\n", font.descent);
  L3ToAscii_Line(out, "\t}");
  for (int32_t i = 0; texts && i < count; ++i) {
    free(texts[i].name);
    free(texts[i].value_text);
  }
  free(texts);
  free(font.properties);
  free(name);
  return ok;
}

int PrintGlyph(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  int32_t pooled = 0, byte1 = 0, byte2 = 0;
  XCharStruct metrics;
  memset(&metrics, 0, sizeof metrics);
  XImage* image = nullptr;
  int ok = KvL3ReadGlyph(ctx->in, &pooled, &byte1, &byte2, &metrics, &image, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "ReadGlyph: fontstruct_Pooled_ID = %04d, rowNum=%03d, colNum=%03d, charInfo={\n", pooled,
          static_cast<unsigned char>(byte1), static_cast<unsigned char>(byte2));
  PrintCharMetrics(out, metrics);
  L3ToAscii_Line(out, "\t}, glyphImage={");
  fprintf(out, "\t\twidth=%d, height=%d\n", image ? image->width : 0, image ? image->height : 0);
  L3ToAscii_Line(out, "\t\tglyph={");
  // An image without columns stores no bytes whatever its height: it has no rows to
  // show either, so a damaged height costs neither output nor memory.
  for (int y = 0; image && image->width > 0 && y < image->height; ++y) {
    fputs("\t\t\t", out);
    for (int x = 0; x < image->width; ++x) putc(XGetPixel(image, x, y) ? 'O' : '.', out);
    putc('\n', out);
  }
  L3ToAscii_Line(out, "\t\t}");
  L3ToAscii_Line(out, "\t}");
  if (image) XDestroyImage(image);
  return ok;
}

int PrintInterceptData(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  XRecordInterceptData d;
  memset(&d, 0, sizeof d);
  uint32_t stored = 0;
  struct timeval tv = {0, 0};
  int ok = KvL3ReadXRecordInterceptData(ctx->in, &d, &stored, &tv, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_Line(out, "XRecordInterceptData + receiveTime: {");
  fprintf(out, "\tid_base = %lu\n", static_cast<unsigned long>(d.id_base));
  fprintf(out, "\tserver_time = %lu\n", static_cast<unsigned long>(d.server_time));
  fprintf(out, "\tclient_seq = %lu\n", d.client_seq);
  fprintf(out, "\tcategory = %d\n", d.category);
  fprintf(out, "\tclient_swapped = %s\n", d.client_swapped ? "True" : "False");
  fprintf(out, "\tdata_len = %lu (in 4-byte units)\n", d.data_len);
  fprintf(out, "\treceiveTime = %u.%06u\n", U(tv.tv_sec), U(tv.tv_usec));
  if (stored == d.data_len)
    L3ToAscii_Line(out, "\tdata  = {");
  else
    fprintf(out, "\tdata ( truncated to %lu units of 4 byte ) = {\n", static_cast<unsigned long>(stored));
  fputs("\t\t", out);
  if (d.data && ok) {
    uint64_t n = 4ull * stored;
    for (uint64_t i = 0; i < n; ++i) {
      fprintf(out, "%02x", d.data[i]);
      fputs((i + 1) % 16 == 0 ? "\n\t\t" : " ", out);
    }
  }
  L3ToAscii_Line(out, "}");
  free(d.data);
  return ok;
}

void PrintCursorColors(FILE* out, const XColor& fg, const XColor& bg) {
  L3ToAscii_Line(out, "\tforeground_color:");
  L3ToAscii_PrintXColor(out, fg);
  L3ToAscii_Line(out, "\tbackground_color:");
  L3ToAscii_PrintXColor(out, bg);
}

const char* Pick(int v, const char* zero, const char* one) {
  return v == 0 ? zero : (v == 1 && one) ? one : "illegal value";
}

}  // namespace

namespace {

int PrintBell(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t percent = 0;
  int ok = KvL3ReadBell(in, &percent, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "Bell: percent=%d\n", percent);
  return ok;
}

int PrintSound_Header(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  char* name = nullptr;
  struct timeval id = {0, 0}, start = {0, 0}, control = {0, 0};
  uint64_t controlFirst = 0, dataFirst = 0;
  int ok = KvL3ReadSound_Header(in, type, &name, &id, &start, &control, &controlFirst, &dataFirst, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out,
          "Sound_Header:\n\tdataFileName=\"%s\", \n\tdataFileId=(%u.%06u), \n\tstartTime=(%u.%06u), "
          "\n\tcontrolFileId=(%u.%06u), \n\tstartSampleOfControlFile=%llu,\n\tstartSampleOfDataFile=%llu\n",
          L3ToAscii_Str(name), U(id.tv_sec), U(id.tv_usec), U(start.tv_sec), U(start.tv_usec),
          U(control.tv_sec), U(control.tv_usec), static_cast<unsigned long long>(controlFirst),
          static_cast<unsigned long long>(dataFirst));
  free(name);
  return ok;
}

int PrintSound_StartOfDataRelatedControlInfo(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = KvL3ReadSound_StartOfDataRelatedControlInfo(in, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_Line(out, "Sound_StartOfDataRelatedControlInfo: .");
  return ok;
}

int PrintSound_Sync(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint64_t sample = 0;
  struct timeval tv = {0, 0};
  int ok = KvL3ReadSound_Sync(in, &sample, &tv, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "Sound_Sync: sampleNum=%llu, timestamp=(%u.%06u)\n",
          static_cast<unsigned long long>(sample), U(tv.tv_sec), U(tv.tv_usec));
  return ok;
}

int PrintSound_AfterLastSampleNum(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint64_t sample = 0;
  int ok = KvL3ReadSound_AfterLastSampleNum(in, &sample, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "Sound_Sync: afterLastSampleNum=%llu\n", static_cast<unsigned long long>(sample));
  return ok;
}

int PrintSound_SwitchDataFile_AtDecompressedSide(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  uint64_t after = 0, first = 0;
  char* name = nullptr;
  struct timeval id = {0, 0}, start = {0, 0};
  int ok = KvL3ReadSound_SwitchDataFile_AtDecompressedSide(in, &after, &name, &id, &start, &first, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out,
          "SwitchDataFile_AtDecompressedSide:\n\n\tafterLastSampleOfOldFile=%llu\n\n\tdataFileName=\"%s\", "
          "\n\tdataFileId=(%u.%06u), \n\tstartTime=(%u.%06u), \n\tstartSample=%llu\n",
          static_cast<unsigned long long>(after), L3ToAscii_Str(name), U(id.tv_sec), U(id.tv_usec),
          U(start.tv_sec), U(start.tv_usec), static_cast<unsigned long long>(first));
  free(name);
  return ok;
}

int PrintSound_RawDataConfig(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t rate = 0, channels = 0, bits = 0, padded = 0;
  KvL3SoundDataSignedness sign = KvL3SoundDataUnsigned;
  KvL3SoundDataEndian endian = KvL3SoundDataEndian_Little;
  int32_t scale = KvL3SoundDataScale_Linear;
  int ok = KvL3ReadSound_RawDataConfig(in, &rate, &channels, &bits, &padded, &sign, &endian, &scale, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out,
          "Sound_RawDataConfig:\n\tsampleRate=%d Hz, channels=%d, bitsPerSample=%d, "
          "bitsPerSampleWithPadding=%d",
          rate, channels, bits, padded);
  fprintf(out, "\n\tsignedness=%s", Pick(static_cast<int>(sign), "unsigned", "signed"));
  fprintf(out, "\n\tendianString=%s", Pick(static_cast<int>(endian), "little", "big"));
  fprintf(out, ", scale=%s\n", Pick(scale, "linear", nullptr));
  return ok;
}

int PrintSound_CompressionMethod(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  char* name = nullptr;
  int ok = KvL3ReadSound_CompressionMethod(in, &name, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "Sound_CompressionMethod: compressionMethodname=\"%s\"\n", L3ToAscii_Str(name));
  free(name);
  return ok;
}

int PrintSound_OggVorbisConfig(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = KvL3ReadSound_OggVorbisConfig(in, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_Line(out, "Sound_OggVorbisConfig: .");
  return ok;
}

// Cursors and pointer.
int PrintCreatePixmapCursor(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t cursor = 0, source = 0, mask = 0, x = 0, y = 0;
  XColor fg, bg;
  memset(&fg, 0, sizeof fg);
  memset(&bg, 0, sizeof bg);
  int ok = KvL3ReadCreatePixmapCursor(in, &cursor, &source, &mask, &fg, &bg, &x, &y, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "CreatePixmapCursor: cursor=%d\n", cursor);
  fprintf(out, "\tshape_pixmap = %04d, mask_pixmap = %04d\n", source, mask);
  PrintCursorColors(out, fg, bg);
  fprintf(out, "\tx = %d, y = %d\n", x, y);
  return ok;
}

int PrintRecolorCursor(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t cursor = 0;
  XColor fg, bg;
  memset(&fg, 0, sizeof fg);
  memset(&bg, 0, sizeof bg);
  int ok = KvL3ReadRecolorCursor(in, &cursor, &fg, &bg, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "RecolorCursor: cursor=%d\n", cursor);
  PrintCursorColors(out, fg, bg);
  return ok;
}

int PrintDefineCursor(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t window = 0, cursor = 0;
  int ok = KvL3ReadDefineCursor(in, &window, &cursor, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "DefineCursor: window = %04d, cursor = %04d\n", window, cursor);
  return ok;
}

int PrintFreeCursor(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t cursor = 0;
  int ok = KvL3ReadFreeCursor(in, &cursor, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "FreeCursor: cursor = %04d\n", cursor);
  return ok;
}

int PrintMovePointer(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t window = 0, x = 0, y = 0;
  int ok = KvL3ReadMovePointer(in, &window, &x, &y, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "MovePointer: screenwindow = %04d, x = %d, y = %d\n", window, x, y);
  return ok;
}

int PrintCreateARGBCursor(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t cursor = 0;
  int ok = KvL3ReadCreateARGBCursor(in, &cursor, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "CreateARGBCursor: cursor=%d\n", cursor);
  return ok;
}

int PrintSetARGBCursorPosAndImage(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t cursor = 0, window = 0, x = 0, y = 0, width = 0, height = 0, xhot = 0, yhot = 0;
  uint32_t* pixels = nullptr;
  int ok = KvL3ReadSetARGBCursorPosAndImage(in, &cursor, &window, &x, &y, &width, &height, &xhot, &yhot,
                                            &pixels, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "SetARGBCursorPosAndImage: cursor=%04d\n", cursor);
  fprintf(out, "\tl3_screenwindow=%04d,  x = %d, y = %d\n", window, x, y);
  fprintf(out, "\twidth = %d, height = %d\n", width, height);
  fprintf(out, "\txhot = %d, yhot = %d\n", xhot, yhot);
  L3ToAscii_Line(out, "\tpixels = ");
  // Rows only when there are pixels: a width of 0 stores none for any height.
  if (pixels && ok && width > 0) {
    for (int32_t r = 0; r < height; ++r) {
      fputs("\t\t", out);
      for (int32_t c = 0; c < width; ++c)
        fprintf(out, " %08x", pixels[static_cast<int64_t>(r) * width + c]);
      putc('\n', out);
    }
  }
  free(pixels);
  return ok;
}

int PrintXFixesCursor(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t window = 0;
  bool hide = type == KvL3FrameType_XFixesHideCursor;
  int ok = hide ? KvL3ReadXFixesHideCursor(in, &window, err) : KvL3ReadXFixesShowCursor(in, &window, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "%s: window=%04d\n", hide ? "XFixesHideCursor" : "XFixesShowCursor", window);
  return ok;
}

int PrintButton(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t window = 0, x = 0, y = 0, state = 0, button = 0;
  bool pressed = type == KvL3FrameType_ButtonPressed;
  int ok = pressed ? KvL3ReadButtonPressed(in, &window, &x, &y, &state, &button, err)
                   : KvL3ReadButtonReleased(in, &window, &x, &y, &state, &button, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "%s: screenwindow = %04d, x = %d, y = %d, buttonKeyMask = %08x, button %u\n",
          pressed ? "ButtonPressed" : "ButtonReleased", window, x, y, U(state), U(button));
  return ok;
}

// Glyph files.
int PrintGlyphFileIds(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t pooled = 0, fileNum = 0;
  int ok = KvL3ReadGlyphFileIds(in, &pooled, &fileNum, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "GlyphFileIds: fontstruct_Pooled_ID = %04d, fileNum = %04d\n", pooled, fileNum);
  return ok;
}



// Keys and keyboard.
int PrintKey(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  int32_t state = 0, keycode = 0;
  if (type == KvL3FrameType_KeyPress) {
    ok = KvL3ReadKeyPress(in, &state, &keycode, err);
    L3ToAscii_PrintFrameNum(ctx);
    fprintf(out, "KeyPress: buttonKeyMask=%04x, keycode=%04u\n", U(state), U(keycode));
  } else {
    ok = KvL3ReadKeyRelease(in, &state, &keycode, err);
    L3ToAscii_PrintFrameNum(ctx);
    fprintf(out, "KeyRelease: buttonKeyMask=%04u, keycode=%04x\n", U(state), U(keycode));
  }
  return ok;
}

int PrintKeyWithoutKeycode(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t count = 0;
  bool press = type == KvL3FrameType_KeyPressWithoutKeycode;
  int ok = press ? KvL3ReadKeyPressWithoutKeycode(in, &count, err)
                 : KvL3ReadKeyReleaseWithoutKeycode(in, &count, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "%s: keysPressedCount=%u.\n",
          press ? "KeyPressWithoutKeycode" : "KeyReleaseWithoutKeycode", U(count));
  return ok;
}

int PrintKeyboardIndicator(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t indicator = 0;
  bool on = type == KvL3FrameType_KeyboardIndicatorOn;
  if (on)
    KvL3ReadKeyboardIndicatorOn(in, &indicator, err);
  else
    KvL3ReadKeyboardIndicatorOff(in, &indicator, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "%s: indicatorNumber=%u\n", on ? "KeyboardIndicatorOn" : "KeyboardIndicatorOff",
          U(indicator));
  return 1;
}

int PrintKeyRecMode_Disabled(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = KvL3ReadKeyRecMode_Disabled(in, err);
  L3ToAscii_PrintFrameNum(ctx);
  L3ToAscii_Line(out, "KeyRecMode_Disabled.");
  return ok;
}

int PrintKeyRecMode_Enabled(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t state = 0;
  uint8_t keys[32];
  memset(keys, 0, sizeof keys);
  int ok = KvL3ReadKeyRecMode_Enabled(in, &state, keys, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "KeyRecMode_Enabled: buttonKeyMask = 0x%x, Pressed Keys{\n", U(state));
  for (int k = 0; k < 256; ++k)
    if (keys[k / 8] & (1u << (k % 8))) fprintf(out, "\t%d\n", k);
  L3ToAscii_Line(out, "}");
  return ok;
}

int PrintKeyRecMode_EnabledWithoutKeycode(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t count = 0;
  int ok = KvL3ReadKeyRecMode_EnabledWithoutKeycode(in, &count, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "KeyRecMode_EnabledWithoutKeycode: keysPressedCount=%d\n", count);
  return ok;
}

int PrintKeyboardLayout(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t major = 0, minor = 0;
  int ok = KvL3ReadKeyboardLayout(in, &major, &minor, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "KeyboardLayout: xkmFileNumber_major=%u, xkmFileNumber_minor=%u\n", U(major), U(minor));
  return ok;
}

int PrintKeysymGroup(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int32_t group = 0;
  int ok = KvL3ReadKeysymGroup(in, &group, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "KeysymGroup: keysymGroup=%d\n", group);
  return ok;
}

// Messages, client data and interception.
int PrintMessage(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  char* text = nullptr;
  bool error = type == KvL3FrameType_GenericErrorEvent;
  int ok = error ? KvL3ReadGenericErrorEvent(in, &text, err) : KvL3ReadDebugMessage(in, &text, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "%s: message=\"%s\"\n", error ? "GenericErrorEvent" : "DebugMessage",
          L3ToAscii_Str(text));
  free(text);
  return ok;
}

int PrintDataToClient(L3ToAscii_Context* ctx, uint32_t type, KvError* err) {
  FILE* out = ctx->out;
  KvL3InFile* in = ctx->in;
  int ok = 1;
  int32_t client = 0, swapped = 0, length = 0;
  void* bytes = nullptr;
  KvL3ReadDataToClient(in, &client, &swapped, &length, &bytes, err);
  L3ToAscii_PrintFrameNum(ctx);
  fprintf(out, "DataToClient: client=%d, swapped=%d, byteCount=%u\n", client, swapped, U(length));
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  if (!b && length > 0) ok = 0;
  for (int32_t i = 0; b && i < length; ++i) {
    if (i % 4 == 0) fputs(i ? "\n\t" : "\t", out);
    fprintf(out, "%02x ", b[i]);
  }
  if (b && length > 0) putc('\n', out);
  free(bytes);
  return ok;
}

const L3ToAscii_FramePrinter kPrinters[] = {
    {KvL3FrameType_Bell, PrintBell},
    {KvL3FrameType_Sound_HeaderWithoutDataFirstSample, PrintSound_Header},
    {KvL3FrameType_Sound_Header, PrintSound_Header},
    {KvL3FrameType_Sound_StartOfDataRelatedControlInfo, PrintSound_StartOfDataRelatedControlInfo},
    {KvL3FrameType_Sound_Sync, PrintSound_Sync},
    {KvL3FrameType_Sound_AfterLastSampleNum, PrintSound_AfterLastSampleNum},
    {KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide, PrintSound_SwitchDataFile_AtDecompressedSide},
    {KvL3FrameType_Sound_RawDataConfig, PrintSound_RawDataConfig},
    {KvL3FrameType_Sound_CompressionMethod, PrintSound_CompressionMethod},
    {KvL3FrameType_Sound_OggVorbisConfig, PrintSound_OggVorbisConfig},
    {KvL3FrameType_CreatePixmapCursor, PrintCreatePixmapCursor},
    {KvL3FrameType_RecolorCursor, PrintRecolorCursor},
    {KvL3FrameType_DefineCursor, PrintDefineCursor},
    {KvL3FrameType_FreeCursor, PrintFreeCursor},
    {KvL3FrameType_MovePointer, PrintMovePointer},
    {KvL3FrameType_CreateARGBCursor, PrintCreateARGBCursor},
    {KvL3FrameType_SetARGBCursorPosAndImage, PrintSetARGBCursorPosAndImage},
    {KvL3FrameType_XFixesHideCursor, PrintXFixesCursor},
    {KvL3FrameType_XFixesShowCursor, PrintXFixesCursor},
    {KvL3FrameType_ButtonPressed, PrintButton},
    {KvL3FrameType_ButtonReleased, PrintButton},
    {KvL3FrameType_GlyphFileIds, PrintGlyphFileIds},
    {KvL3FrameType_GeneralFontData, PrintGeneralFontData},
    {KvL3FrameType_Glyph, PrintGlyph},
    {KvL3FrameType_KeyPress, PrintKey},
    {KvL3FrameType_KeyRelease, PrintKey},
    {KvL3FrameType_KeyPressWithoutKeycode, PrintKeyWithoutKeycode},
    {KvL3FrameType_KeyReleaseWithoutKeycode, PrintKeyWithoutKeycode},
    {KvL3FrameType_KeyboardIndicatorOn, PrintKeyboardIndicator},
    {KvL3FrameType_KeyboardIndicatorOff, PrintKeyboardIndicator},
    {KvL3FrameType_KeyRecMode_Disabled, PrintKeyRecMode_Disabled},
    {KvL3FrameType_KeyRecMode_Enabled, PrintKeyRecMode_Enabled},
    {KvL3FrameType_KeyRecMode_EnabledWithoutKeycode, PrintKeyRecMode_EnabledWithoutKeycode},
    {KvL3FrameType_KeyboardLayout, PrintKeyboardLayout},
    {KvL3FrameType_KeysymGroup, PrintKeysymGroup},
    {KvL3FrameType_GenericErrorEvent, PrintMessage},
    {KvL3FrameType_DebugMessage, PrintMessage},
    {KvL3FrameType_DataToClient, PrintDataToClient},
    {KvL3FrameType_XRecordInterceptData, PrintInterceptData},
};

}  // namespace

constinit const std::span<const L3ToAscii_FramePrinter> L3ToAscii_InputPrinters(kPrinters);
