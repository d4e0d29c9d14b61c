#include "recfile/KvL3FramesCursorKey.h"

#include <X11/Xutil.h>

#include <cstdio>

#include "recfile/KvL3FramesIO.h"

using kvl3frames::ReadInts;
using kvl3frames::Reader;
using kvl3frames::WriteIds;
using kvl3frames::Writer;

static_assert(sizeof(XColor) == sizeof(KvL3_XColor), "XColor layout");
static_assert(sizeof(XCharStruct) == sizeof(KvL3_XCharStruct), "XCharStruct layout");

namespace {

void WriteColor(Writer& w, const XColor* c) {
  XColor zero{};
  KvL3_WriteXColor(w.l2(), reinterpret_cast<const KvL3_XColor*>(c ? c : &zero), w.err());
}

bool ReadColor(Reader& r, XColor* c) {
  KvL3_XColor k;
  if (!KvL3_ReadXColor(r.file(), &k, r.err())) return false;
  std::memcpy(c, &k, sizeof k);
  return true;
}

uint64_t GlyphRowBytes(uint32_t width) { return (static_cast<uint64_t>(width) + 7) / 8; }

void WriteFontPropertyText(Writer& w, const KvL3_AtomNameFunctions* atoms, unsigned long atom) {
  if (atoms) {
    char* name = atoms->get_name ? atoms->get_name(atoms->user_data, atom) : nullptr;
    w.Counted(name);
    if (name && atoms->free_name) atoms->free_name(atoms->user_data, name);
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "atom#%lu", atom);
    w.Counted(text);
  }
}

// The atom of a stored property name. Only atoms that already exist are looked up: a
// recording must not fill a player's server with atoms of arbitrary names.
unsigned long LookUpAtom(const KvL3_AtomNameFunctions* atoms, const char* text) {
  if (!text || !atoms || !atoms->intern) return 0;
  return atoms->intern(atoms->user_data, text, 1);
}

}  // namespace

extern "C" {

void KvL3WriteCreatePixmapCursor(KvL3OutFile_struct* file, uint32_t cursor, uint32_t source, uint32_t mask,
                                 const XColor* foreground, const XColor* background, int32_t x_hot,
                                 int32_t y_hot, KvError* err) {
  Writer w(file, KvL3FrameType_CreatePixmapCursor, err);
  w.U32(cursor);
  w.U32(source);
  w.U32(mask);
  WriteColor(w, foreground);
  WriteColor(w, background);
  w.I32(x_hot);
  w.I32(y_hot);
}
void KvL3WriteRecolorCursor(KvL3OutFile_struct* file, uint32_t cursor, const XColor* foreground,
                            const XColor* background, KvError* err) {
  Writer w(file, KvL3FrameType_RecolorCursor, err);
  w.U32(cursor);
  WriteColor(w, foreground);
  WriteColor(w, background);
}
void KvL3WriteDefineCursor(KvL3OutFile_struct* file, uint32_t window, uint32_t cursor, KvError* err) {
  WriteIds(file, KvL3FrameType_DefineCursor, {window, cursor}, err);
}
void KvL3WriteFreeCursor(KvL3OutFile_struct* file, uint32_t cursor, KvError* err) {
  WriteIds(file, KvL3FrameType_FreeCursor, {cursor}, err);
}
void KvL3WriteMovePointer(KvL3OutFile_struct* file, uint32_t screen_window, int32_t x, int32_t y,
                          KvError* err) {
  WriteIds(file, KvL3FrameType_MovePointer,
           {screen_window, static_cast<uint32_t>(x), static_cast<uint32_t>(y)}, err);
}
void KvL3WriteCreateARGBCursor(KvL3OutFile_struct* file, uint32_t cursor, KvError* err) {
  WriteIds(file, KvL3FrameType_CreateARGBCursor, {cursor}, err);
}
void KvL3WriteSetARGBCursorPosAndImage(KvL3OutFile_struct* file, uint32_t cursor, uint32_t screen_window,
                                       int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t x_hot,
                                       int32_t y_hot, const uint32_t* pixels, KvError* err) {
  Writer w(file, KvL3FrameType_SetARGBCursorPosAndImage, err);
  w.U32(cursor);
  w.U32(screen_window);
  w.I32(x);
  w.I32(y);
  w.U32(width);
  w.U32(height);
  w.I32(x_hot);
  w.I32(y_hot);
  uint64_t n = static_cast<uint64_t>(width) * height;
  if (n > 0 && pixels) w.Bytes(pixels, n * 4);
}
void KvL3WriteXFixesHideCursor(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_XFixesHideCursor, {window}, err);
}
void KvL3WriteXFixesShowCursor(KvL3OutFile_struct* file, uint32_t window, KvError* err) {
  WriteIds(file, KvL3FrameType_XFixesShowCursor, {window}, err);
}
void KvL3WriteButtonPressed(KvL3OutFile_struct* file, uint32_t screen_window, int32_t x, int32_t y,
                            uint32_t state, uint32_t button, KvError* err) {
  WriteIds(file, KvL3FrameType_ButtonPressed,
           {screen_window, static_cast<uint32_t>(x), static_cast<uint32_t>(y), state, button}, err);
}
void KvL3WriteButtonReleased(KvL3OutFile_struct* file, uint32_t screen_window, int32_t x, int32_t y,
                             uint32_t state, uint32_t button, KvError* err) {
  WriteIds(file, KvL3FrameType_ButtonReleased,
           {screen_window, static_cast<uint32_t>(x), static_cast<uint32_t>(y), state, button}, err);
}
void KvL3WriteGlyphFileIds(KvL3OutFile_struct* file, uint32_t font_number, uint32_t glyph_file_number,
                           KvError* err) {
  WriteIds(file, KvL3FrameType_GlyphFileIds, {font_number, glyph_file_number}, err);
}
void KvL3WriteGeneralFontData(KvL3OutFile_struct* file, const KvL3_AtomNameFunctions* atoms,
                              uint32_t font_number, const char* font_name, const XFontStruct* font,
                              KvError* err) {
  Writer w(file, KvL3FrameType_GeneralFontData, err);
  w.U32(font_number);
  w.Counted(font_name);
  w.U32(static_cast<uint32_t>(font->direction));
  w.U32(font->min_char_or_byte2);
  w.U32(font->max_char_or_byte2);
  w.U32(font->min_byte1);
  w.U32(font->max_byte1);
  w.U32(static_cast<uint32_t>(font->all_chars_exist));
  w.U32(font->default_char);
  KvL3_WriteXCharStruct(w.l2(), reinterpret_cast<const KvL3_XCharStruct*>(&font->min_bounds), err);
  KvL3_WriteXCharStruct(w.l2(), reinterpret_cast<const KvL3_XCharStruct*>(&font->max_bounds), err);
  w.I32(font->ascent);
  w.I32(font->descent);
  int32_t n = font->properties ? font->n_properties : 0;
  w.I32(n);
  for (int32_t i = 0; i < n; ++i) {
    const XFontProp& p = font->properties[i];
    WriteFontPropertyText(w, atoms, p.name);
    w.U32(static_cast<uint32_t>(p.card32));
    WriteFontPropertyText(w, atoms, p.card32);
  }
}
void KvL3WriteGlyph(KvL3OutFile_struct* file, uint32_t font_number, uint32_t byte1, uint32_t byte2,
                    const XCharStruct* metrics, XImage* image, KvError* err) {
  uint32_t width = image ? static_cast<uint32_t>(image->width) : 0;
  uint32_t height = image ? static_cast<uint32_t>(image->height) : 0;
  uint64_t row = GlyphRowBytes(width);
  Writer w(file, KvL3FrameType_Glyph, err);
  w.U32(font_number);
  w.U8(static_cast<uint8_t>(byte1));
  w.U8(static_cast<uint8_t>(byte2));
  XCharStruct zero{};
  KvL3_WriteXCharStruct(w.l2(), reinterpret_cast<const KvL3_XCharStruct*>(metrics ? metrics : &zero), err);
  w.U32(width);
  w.U32(height);
  if (row == 0 || height == 0) return;
  uint8_t* bits = static_cast<uint8_t*>(Kvmem_alloc(row * height, err));
  if (!bits) return;
  std::memset(bits, 0, row * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (XGetPixel(image, static_cast<int>(x), static_cast<int>(y)) != 0)
        bits[y * row + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
  w.Bytes(bits, row * height);
  std::free(bits);
}
void KvL3WriteKeyPress(KvL3OutFile_struct* file, uint32_t state, uint32_t keycode, KvError* err) {
  WriteIds(file, KvL3FrameType_KeyPress, {state, keycode}, err);
}
void KvL3WriteKeyRelease(KvL3OutFile_struct* file, uint32_t state, uint32_t keycode, KvError* err) {
  WriteIds(file, KvL3FrameType_KeyRelease, {state, keycode}, err);
}
void KvL3WriteKeyPressWithoutKeycode(KvL3OutFile_struct* file, int32_t count, KvError* err) {
  WriteIds(file, KvL3FrameType_KeyPressWithoutKeycode, {static_cast<uint32_t>(count)}, err);
}
void KvL3WriteKeyReleaseWithoutKeycode(KvL3OutFile_struct* file, int32_t count, KvError* err) {
  WriteIds(file, KvL3FrameType_KeyReleaseWithoutKeycode, {static_cast<uint32_t>(count)}, err);
}
void KvL3WriteKeyboardIndicatorOn(KvL3OutFile_struct* file, int32_t indicator, KvError* err) {
  Writer w(file, KvL3FrameType_KeyboardIndicatorOn, err);
  w.U8(static_cast<uint8_t>(indicator));
}
void KvL3WriteKeyboardIndicatorOff(KvL3OutFile_struct* file, int32_t indicator, KvError* err) {
  Writer w(file, KvL3FrameType_KeyboardIndicatorOff, err);
  w.U8(static_cast<uint8_t>(indicator));
}
void KvL3WriteKeyRecMode_Disabled(KvL3OutFile_struct* file, KvError* err) {
  Writer w(file, KvL3FrameType_KeyRecMode_Disabled, err);
}
void KvL3WriteKeyRecMode_Enabled(KvL3OutFile_struct* file, uint32_t state, const uint8_t keys[32],
                                 KvError* err) {
  Writer w(file, KvL3FrameType_KeyRecMode_Enabled, err);
  w.U32(state);
  w.Bytes(keys, 32);
}
void KvL3WriteKeyRecMode_EnabledWithoutKeycode(KvL3OutFile_struct* file, int32_t count, KvError* err) {
  WriteIds(file, KvL3FrameType_KeyRecMode_EnabledWithoutKeycode, {static_cast<uint32_t>(count)}, err);
}
void KvL3WriteKeyboardLayout(KvL3OutFile_struct* file, uint32_t number, uint32_t second_number,
                             KvError* err) {
  WriteIds(file, KvL3FrameType_KeyboardLayout, {number, second_number}, err);
}
void KvL3WriteKeysymGroup(KvL3OutFile_struct* file, int32_t group, KvError* err) {
  WriteIds(file, KvL3FrameType_KeysymGroup, {static_cast<uint32_t>(group)}, err);
}

int KvL3ReadCreatePixmapCursor(KvL3InFile_struct* file, int32_t* cursor, int32_t* source, int32_t* mask,
                               XColor* foreground, XColor* background, int32_t* x_hot, int32_t* y_hot,
                               KvError* err) {
  Reader r(file, err);
  if (!r.I32(cursor) || !r.I32(source) || !r.I32(mask)) return 0;
  ReadColor(r, foreground);
  ReadColor(r, background);
  return r.I32(x_hot) && r.I32(y_hot) ? 1 : 0;
}
int KvL3ReadRecolorCursor(KvL3InFile_struct* file, int32_t* cursor, XColor* foreground, XColor* background,
                          KvError* err) {
  Reader r(file, err);
  if (!r.I32(cursor)) return 0;
  ReadColor(r, foreground);
  ReadColor(r, background);
  return 1;
}
int KvL3ReadDefineCursor(KvL3InFile_struct* file, int32_t* window, int32_t* cursor, KvError* err) {
  return ReadInts(file, {window, cursor}, err);
}
int KvL3ReadFreeCursor(KvL3InFile_struct* file, int32_t* cursor, KvError* err) {
  return ReadInts(file, {cursor}, err);
}
int KvL3ReadMovePointer(KvL3InFile_struct* file, int32_t* screen_window, int32_t* x, int32_t* y,
                        KvError* err) {
  return ReadInts(file, {screen_window, x, y}, err);
}
int KvL3ReadCreateARGBCursor(KvL3InFile_struct* file, int32_t* cursor, KvError* err) {
  return ReadInts(file, {cursor}, err);
}
int KvL3ReadSetARGBCursorPosAndImage(KvL3InFile_struct* file, int32_t* cursor, int32_t* screen_window,
                                     int32_t* x, int32_t* y, int32_t* width, int32_t* height, int32_t* x_hot,
                                     int32_t* y_hot, uint32_t** pixels, KvError* err) {
  *pixels = nullptr;
  if (!ReadInts(file, {cursor, screen_window, x, y, width, height, x_hot, y_hot}, err)) return 0;
  Reader r(file, err);
  uint64_t n = static_cast<uint64_t>(static_cast<uint32_t>(*width)) * static_cast<uint32_t>(*height);
  // Checked before the multiplication, which could otherwise wrap to a small size.
  if (n > kvl3frames::kMaxBufferBytes / 4) return 0;
  char* buf = r.Block(n * 4);
  if (!buf) return 0;
  uint32_t* px = reinterpret_cast<uint32_t*>(buf);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t v;
    std::memcpy(&v, &px[i], 4);
    v = KvL3_TranslateUINT32(file, v);
    std::memcpy(&px[i], &v, 4);
  }
  *pixels = px;
  return 1;
}
int KvL3ReadXFixesHideCursor(KvL3InFile_struct* file, int32_t* window, KvError* err) {
  return ReadInts(file, {window}, err);
}
int KvL3ReadXFixesShowCursor(KvL3InFile_struct* file, int32_t* window, KvError* err) {
  return ReadInts(file, {window}, err);
}
int KvL3ReadButtonPressed(KvL3InFile_struct* file, int32_t* screen_window, int32_t* x, int32_t* y,
                          int32_t* state, int32_t* button, KvError* err) {
  return ReadInts(file, {screen_window, x, y, state, button}, err);
}
int KvL3ReadButtonReleased(KvL3InFile_struct* file, int32_t* screen_window, int32_t* x, int32_t* y,
                           int32_t* state, int32_t* button, KvError* err) {
  return ReadInts(file, {screen_window, x, y, state, button}, err);
}
int KvL3ReadGlyphFileIds(KvL3InFile_struct* file, int32_t* font_number, int32_t* glyph_file_number,
                         KvError* err) {
  return ReadInts(file, {font_number, glyph_file_number}, err);
}
int KvL3ReadGeneralFontData(KvL3InFile_struct* file, const KvL3_AtomNameFunctions* atoms,
                            int32_t* font_number, char** font_name, XFontStruct* font, int32_t* property_count,
                            KvL3_FontPropertyTexts** texts, KvError* err) {
  Reader r(file, err);
  *font_name = nullptr;
  if (texts) *texts = nullptr;
  if (!r.I32(font_number)) return 0;
  if (!r.Counted(font_name)) *font_name = nullptr;
  uint32_t v;
  if (!r.U32(&v)) return 1;
  font->direction = v;
  if (!r.U32(&v)) return 1;
  font->min_char_or_byte2 = v;
  if (!r.U32(&v)) return 1;
  font->max_char_or_byte2 = v;
  if (!r.U32(&v)) return 1;
  font->min_byte1 = v;
  if (!r.U32(&v)) return 1;
  font->max_byte1 = v;
  if (!r.U32(&v)) return 1;
  font->all_chars_exist = static_cast<Bool>(v);
  if (!r.U32(&v)) return 1;
  font->default_char = v;
  KvL3_XCharStruct cs;
  if (!KvL3_ReadXCharStruct(file, &cs, err)) return 1;
  std::memcpy(&font->min_bounds, &cs, sizeof cs);
  if (!KvL3_ReadXCharStruct(file, &cs, err)) return 1;
  std::memcpy(&font->max_bounds, &cs, sizeof cs);
  if (!r.Int(&font->ascent)) return 1;
  if (!r.Int(&font->descent)) return 1;
  int32_t n;
  if (!r.I32(&n)) return 1;
  font->properties = nullptr;
  font->n_properties = 0;
  if (property_count) *property_count = 0;
  if (n <= 0) return 1;
  // Properties come one by one into arrays that grow with them, so a damaged count
  // costs no more than the properties really stored.
  struct Prop {
    XFontProp prop;
    KvL3_FontPropertyTexts text;
  };
  Prop* props = nullptr;
  int32_t got = n;
  bool ok = r.Elements<Prop>(&got, &props, [&](Prop* p) {
    std::memset(p, 0, sizeof *p);
    char* name = nullptr;
    if (!r.Counted(&name)) name = nullptr;
    uint32_t value;
    if (!r.U32(&value)) {
      std::free(name);
      return false;
    }
    p->prop.name = LookUpAtom(atoms, name);
    p->text.name = name;
    p->prop.card32 = value;
    p->text.value = value;
    char* vtext = nullptr;
    if (!r.Counted(&vtext)) vtext = nullptr;
    p->text.value_text = vtext;
    return true;
  });
  if (!ok) return 1;
  // A property cut short still counts when its name came (its value stays 0), as the
  // zeroed tail of the array does; the rest is dropped.
  int32_t count = got;
  XFontProp* out = static_cast<XFontProp*>(Kvmem_alloc(sizeof(XFontProp) * (count > 0 ? count : 1), err));
  KvL3_FontPropertyTexts* tx = nullptr;
  if (out && texts)
    tx = static_cast<KvL3_FontPropertyTexts*>(
        Kvmem_alloc(sizeof(KvL3_FontPropertyTexts) * (count > 0 ? count : 1), err));
  if (!out || (texts && !tx)) {
    for (int32_t i = 0; i < count; ++i) {
      std::free(props[i].text.name);
      std::free(props[i].text.value_text);
    }
    std::free(props);
    std::free(out);
    std::free(tx);
    return 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    out[i] = props[i].prop;
    if (tx) {
      tx[i] = props[i].text;
    } else {
      std::free(props[i].text.name);
      std::free(props[i].text.value_text);
    }
  }
  std::free(props);
  font->properties = out;
  font->n_properties = count;
  if (property_count) *property_count = count;
  if (texts) *texts = tx;
  return 1;
}
int KvL3ReadGlyph(KvL3InFile_struct* file, int32_t* font_number, int32_t* byte1, int32_t* byte2,
                  XCharStruct* metrics, XImage** image, KvError* err) {
  Reader r(file, err);
  *image = nullptr;
  uint8_t b;
  if (!r.I32(font_number)) return 0;
  if (!r.U8(&b)) return 0;
  *byte1 = b;
  if (!r.U8(&b)) return 0;
  *byte2 = b;
  KvL3_XCharStruct cs;
  if (KvL3_ReadXCharStruct(file, &cs, err)) std::memcpy(metrics, &cs, sizeof cs);
  uint32_t width, height;
  if (!r.U32(&width) || !r.U32(&height)) return 1;
  // Xlib keeps image sizes in ints.
  if (width > 0x7fffffffu || height > 0x7fffffffu) return 1;
  uint64_t row = GlyphRowBytes(width);
  uint64_t bytes = row * height;
  char* data = r.Block(bytes, (bytes + 3) & ~uint64_t{3});
  if (!data) return 1;
  XImage* img = static_cast<XImage*>(Kvmem_alloc(sizeof(XImage), err));
  if (!img) {
    std::free(data);
    return 1;
  }
  std::memset(img, 0, sizeof *img);
  img->width = static_cast<int>(width);
  img->height = static_cast<int>(height);
  img->xoffset = 0;
  img->format = XYBitmap;
  img->data = data;
  img->byte_order = LSBFirst;
  img->bitmap_unit = 8;
  img->bitmap_bit_order = MSBFirst;
  img->bitmap_pad = 8;
  img->depth = 1;
  img->bytes_per_line = static_cast<int>(row);
  img->bits_per_pixel = 1;
  // Xlib's own image functions, so the player can use XGetPixel and XDestroyImage.
  if (!XInitImage(img)) {
    std::free(data);
    std::free(img);
    return 1;
  }
  *image = img;
  return 1;
}
int KvL3ReadKeyPress(KvL3InFile_struct* file, int32_t* state, int32_t* keycode, KvError* err) {
  return ReadInts(file, {state, keycode}, err);
}
int KvL3ReadKeyRelease(KvL3InFile_struct* file, int32_t* state, int32_t* keycode, KvError* err) {
  return ReadInts(file, {state, keycode}, err);
}
int KvL3ReadKeyPressWithoutKeycode(KvL3InFile_struct* file, int32_t* count, KvError* err) {
  return ReadInts(file, {count}, err);
}
int KvL3ReadKeyReleaseWithoutKeycode(KvL3InFile_struct* file, int32_t* count, KvError* err) {
  return ReadInts(file, {count}, err);
}
void KvL3ReadKeyboardIndicatorOn(KvL3InFile_struct* file, int32_t* indicator, KvError* err) {
  Reader r(file, err);
  uint8_t b;
  if (r.U8(&b)) *indicator = b;
}
void KvL3ReadKeyboardIndicatorOff(KvL3InFile_struct* file, int32_t* indicator, KvError* err) {
  Reader r(file, err);
  uint8_t b;
  if (r.U8(&b)) *indicator = b;
}
int KvL3ReadKeyRecMode_Disabled(KvL3InFile_struct*, KvError*) { return 1; }
int KvL3ReadKeyRecMode_Enabled(KvL3InFile_struct* file, int32_t* state, uint8_t keys[32], KvError* err) {
  Reader r(file, err);
  if (!r.I32(state)) return 0;
  return r.Bytes(keys, 32) ? 1 : 0;
}
int KvL3ReadKeyRecMode_EnabledWithoutKeycode(KvL3InFile_struct* file, int32_t* count, KvError* err) {
  return ReadInts(file, {count}, err);
}
int KvL3ReadKeyboardLayout(KvL3InFile_struct* file, int32_t* number, int32_t* second_number, KvError* err) {
  return ReadInts(file, {number, second_number}, err);
}
int KvL3ReadKeysymGroup(KvL3InFile_struct* file, int32_t* group, KvError* err) {
  return ReadInts(file, {group}, err);
}

}  // extern "C"
