/* Cursor, pointer, key and glyph frames: cursors and their images, pointer motion and
 * buttons, keyboard activity at the detail the key-recording mode allows, keyboard
 * indicators, layout and group, and the fonts and glyphs that glyph files carry.
 *
 * A screen window is the recording ID of the window that stands for a recorded screen;
 * a state is the X button-and-modifier mask of an event. Readers hand uint32 fields out
 * as int32. */
#ifndef KREL_RECFILE_KVL3FRAMESCURSORKEY_H
#define KREL_RECFILE_KVL3FRAMESCURSORKEY_H

#include <stdint.h>

#include <X11/Xlib.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;
struct KvL3InFile_struct;

enum {
  KvL3FrameType_CreatePixmapCursor = 0x14001,
  KvL3FrameType_RecolorCursor = 0x14002,
  KvL3FrameType_DefineCursor = 0x14003,
  KvL3FrameType_FreeCursor = 0x14004,
  KvL3FrameType_MovePointer = 0x14005,
  KvL3FrameType_CreateARGBCursor = 0x14006,
  KvL3FrameType_SetARGBCursorPosAndImage = 0x14007,
  KvL3FrameType_XFixesHideCursor = 0x14008,
  KvL3FrameType_XFixesShowCursor = 0x14009,
  KvL3FrameType_ButtonPressed = 0x1400a,
  KvL3FrameType_ButtonReleased = 0x1400b,
  KvL3FrameType_GlyphFileIds = 0x14101,
  KvL3FrameType_GeneralFontData = 0x14102,
  KvL3FrameType_Glyph = 0x14103,
  KvL3FrameType_KeyPress = 0x14201,
  KvL3FrameType_KeyRelease = 0x14202,
  KvL3FrameType_KeyPressWithoutKeycode = 0x14203,
  KvL3FrameType_KeyReleaseWithoutKeycode = 0x14204,
  KvL3FrameType_KeyboardIndicatorOn = 0x14205,
  KvL3FrameType_KeyboardIndicatorOff = 0x14206,
  KvL3FrameType_KeyRecMode_Disabled = 0x14211,
  KvL3FrameType_KeyRecMode_Enabled = 0x14212,
  KvL3FrameType_KeyRecMode_EnabledWithoutKeycode = 0x14213,
  KvL3FrameType_KeyboardLayout = 0x14221,
  KvL3FrameType_KeysymGroup = 0x14222
};

/* Atom names for font properties. get_name returns a new name (freed with free_name) or
 * null; intern returns the atom of a name, or 0 — readers always ask with
 * only_if_exists set, so a recording never creates atoms on a player's server. */
typedef struct KvL3_AtomNameFunctions_struct {
  char* (*get_name)(void* user_data, unsigned long atom);
  unsigned long (*intern)(void* user_data, const char* name, int only_if_exists);
  void (*free_name)(void* user_data, char* name);
  void* user_data;
} KvL3_AtomNameFunctions;

/* The texts of one font property as stored: the name of its name atom, its value, and
 * the value read as an atom and given by its name (texts may be null). */
typedef struct KvL3_FontPropertyTexts_struct {
  char* name;
  unsigned long value;
  char* value_text;
} KvL3_FontPropertyTexts;

void KvL3WriteCreatePixmapCursor(struct KvL3OutFile_struct* file, uint32_t cursor, uint32_t source,
                                 uint32_t mask, const XColor* foreground, const XColor* background,
                                 int32_t x_hot, int32_t y_hot, KvError* err);
void KvL3WriteRecolorCursor(struct KvL3OutFile_struct* file, uint32_t cursor, const XColor* foreground,
                            const XColor* background, KvError* err);
void KvL3WriteDefineCursor(struct KvL3OutFile_struct* file, uint32_t window, uint32_t cursor, KvError* err);
void KvL3WriteFreeCursor(struct KvL3OutFile_struct* file, uint32_t cursor, KvError* err);
void KvL3WriteMovePointer(struct KvL3OutFile_struct* file, uint32_t screen_window, int32_t x, int32_t y,
                          KvError* err);
void KvL3WriteCreateARGBCursor(struct KvL3OutFile_struct* file, uint32_t cursor, KvError* err);
/* pixels: width x height ARGB values, row by row. */
void KvL3WriteSetARGBCursorPosAndImage(struct KvL3OutFile_struct* file, uint32_t cursor,
                                       uint32_t screen_window, int32_t x, int32_t y, uint32_t width,
                                       uint32_t height, int32_t x_hot, int32_t y_hot,
                                       const uint32_t* pixels, KvError* err);
void KvL3WriteXFixesHideCursor(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteXFixesShowCursor(struct KvL3OutFile_struct* file, uint32_t window, KvError* err);
void KvL3WriteButtonPressed(struct KvL3OutFile_struct* file, uint32_t screen_window, int32_t x,
                            int32_t y, uint32_t state, uint32_t button, KvError* err);
void KvL3WriteButtonReleased(struct KvL3OutFile_struct* file, uint32_t screen_window, int32_t x,
                             int32_t y, uint32_t state, uint32_t button, KvError* err);
void KvL3WriteGlyphFileIds(struct KvL3OutFile_struct* file, uint32_t font_number,
                           uint32_t glyph_file_number, KvError* err);
/* atoms may be null: property texts are then "atom#<number>". */
void KvL3WriteGeneralFontData(struct KvL3OutFile_struct* file, const KvL3_AtomNameFunctions* atoms,
                              uint32_t font_number, const char* font_name, const XFontStruct* font,
                              KvError* err);
/* image is read through its get-pixel function; a pixel is set when its value is not 0. */
void KvL3WriteGlyph(struct KvL3OutFile_struct* file, uint32_t font_number, uint32_t byte1, uint32_t byte2,
                    const XCharStruct* metrics, XImage* image, KvError* err);
void KvL3WriteKeyPress(struct KvL3OutFile_struct* file, uint32_t state, uint32_t keycode, KvError* err);
void KvL3WriteKeyRelease(struct KvL3OutFile_struct* file, uint32_t state, uint32_t keycode, KvError* err);
void KvL3WriteKeyPressWithoutKeycode(struct KvL3OutFile_struct* file, int32_t count, KvError* err);
void KvL3WriteKeyReleaseWithoutKeycode(struct KvL3OutFile_struct* file, int32_t count, KvError* err);
void KvL3WriteKeyboardIndicatorOn(struct KvL3OutFile_struct* file, int32_t indicator, KvError* err);
void KvL3WriteKeyboardIndicatorOff(struct KvL3OutFile_struct* file, int32_t indicator, KvError* err);
void KvL3WriteKeyRecMode_Disabled(struct KvL3OutFile_struct* file, KvError* err);
/* keys: 32 bytes, keycode k as bit (k mod 8) of byte (k div 8). */
void KvL3WriteKeyRecMode_Enabled(struct KvL3OutFile_struct* file, uint32_t state, const uint8_t keys[32],
                                 KvError* err);
void KvL3WriteKeyRecMode_EnabledWithoutKeycode(struct KvL3OutFile_struct* file, int32_t count,
                                               KvError* err);
void KvL3WriteKeyboardLayout(struct KvL3OutFile_struct* file, uint32_t number, uint32_t second_number,
                             KvError* err);
void KvL3WriteKeysymGroup(struct KvL3OutFile_struct* file, int32_t group, KvError* err);

/* Colour failures do not count; a short id or hot-spot field gives 0. */
int KvL3ReadCreatePixmapCursor(struct KvL3InFile_struct* file, int32_t* cursor, int32_t* source,
                               int32_t* mask, XColor* foreground, XColor* background, int32_t* x_hot,
                               int32_t* y_hot, KvError* err);
/* 0 only when the cursor field is short. */
int KvL3ReadRecolorCursor(struct KvL3InFile_struct* file, int32_t* cursor, XColor* foreground,
                          XColor* background, KvError* err);
int KvL3ReadDefineCursor(struct KvL3InFile_struct* file, int32_t* window, int32_t* cursor, KvError* err);
int KvL3ReadFreeCursor(struct KvL3InFile_struct* file, int32_t* cursor, KvError* err);
int KvL3ReadMovePointer(struct KvL3InFile_struct* file, int32_t* screen_window, int32_t* x, int32_t* y,
                        KvError* err);
int KvL3ReadCreateARGBCursor(struct KvL3InFile_struct* file, int32_t* cursor, KvError* err);
/* *pixels: a new array of width x height values (caller frees). */
int KvL3ReadSetARGBCursorPosAndImage(struct KvL3InFile_struct* file, int32_t* cursor,
                                     int32_t* screen_window, int32_t* x, int32_t* y, int32_t* width,
                                     int32_t* height, int32_t* x_hot, int32_t* y_hot, uint32_t** pixels,
                                     KvError* err);
int KvL3ReadXFixesHideCursor(struct KvL3InFile_struct* file, int32_t* window, KvError* err);
int KvL3ReadXFixesShowCursor(struct KvL3InFile_struct* file, int32_t* window, KvError* err);
int KvL3ReadButtonPressed(struct KvL3InFile_struct* file, int32_t* screen_window, int32_t* x, int32_t* y,
                          int32_t* state, int32_t* button, KvError* err);
int KvL3ReadButtonReleased(struct KvL3InFile_struct* file, int32_t* screen_window, int32_t* x, int32_t* y,
                           int32_t* state, int32_t* button, KvError* err);
int KvL3ReadGlyphFileIds(struct KvL3InFile_struct* file, int32_t* font_number, int32_t* glyph_file_number,
                         KvError* err);
/* font gets its fields and a new properties array (caller frees, as *font_name and the
 * texts with their strings). count and texts may be null. */
int KvL3ReadGeneralFontData(struct KvL3InFile_struct* file, const KvL3_AtomNameFunctions* atoms,
                            int32_t* font_number, char** font_name, XFontStruct* font,
                            int32_t* property_count, KvL3_FontPropertyTexts** texts, KvError* err);
/* *image: a new depth-1 XYBitmap (XDestroyImage frees it) or null when the frame holds
 * no complete bitmap. */
int KvL3ReadGlyph(struct KvL3InFile_struct* file, int32_t* font_number, int32_t* byte1, int32_t* byte2,
                  XCharStruct* metrics, XImage** image, KvError* err);
int KvL3ReadKeyPress(struct KvL3InFile_struct* file, int32_t* state, int32_t* keycode, KvError* err);
int KvL3ReadKeyRelease(struct KvL3InFile_struct* file, int32_t* state, int32_t* keycode, KvError* err);
int KvL3ReadKeyPressWithoutKeycode(struct KvL3InFile_struct* file, int32_t* count, KvError* err);
int KvL3ReadKeyReleaseWithoutKeycode(struct KvL3InFile_struct* file, int32_t* count, KvError* err);
/* The byte is stored only when it came. */
void KvL3ReadKeyboardIndicatorOn(struct KvL3InFile_struct* file, int32_t* indicator, KvError* err);
void KvL3ReadKeyboardIndicatorOff(struct KvL3InFile_struct* file, int32_t* indicator, KvError* err);
int KvL3ReadKeyRecMode_Disabled(struct KvL3InFile_struct* file, KvError* err);
/* keys: the caller's 32-byte buffer; 1 only when all 32 bytes came. */
int KvL3ReadKeyRecMode_Enabled(struct KvL3InFile_struct* file, int32_t* state, uint8_t keys[32],
                               KvError* err);
int KvL3ReadKeyRecMode_EnabledWithoutKeycode(struct KvL3InFile_struct* file, int32_t* count, KvError* err);
int KvL3ReadKeyboardLayout(struct KvL3InFile_struct* file, int32_t* number, int32_t* second_number,
                           KvError* err);
int KvL3ReadKeysymGroup(struct KvL3InFile_struct* file, int32_t* group, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
