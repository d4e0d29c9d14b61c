/* Font-structure objects, pooled fonts and glyph files.
 *
 * Every load of a font gets a font structure; all loads of one font name share a pooled
 * font, which tracks the characters used in the current recording (a glyph generation).
 * A character's row is rendered on the real server when one of its characters is first
 * used; the used glyphs go into glyph files in the recording directory, one file per
 * pooled font and flush: "gly.<pooled id>.<flush number>.scrib". Files are written by
 * the proxy itself or by a forked writer (background mode), which reports each written
 * glyph back through the host's report slots.
 *
 * 16-bit characters carry byte1 (the row) in their low byte and byte2 (the column) in
 * their high byte, as an XChar2b lies in memory. Characters outside the font fall back
 * to its default char; when that is outside too they are ignored.
 */
#ifndef KREL_REC_XLIB_KVXLIBFONT_H
#define KREL_REC_XLIB_KVXLIBFONT_H

#include <stdint.h>
#include <X11/Xlib.h>

#include "Rec/xlib/KvXlibXID.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ScribShmImage_struct;

typedef struct KvXlibGlyphChar_struct {
  XCharStruct metrics;
  int32_t x, y; /* the origin (on the baseline) in the row image */
  uint8_t used, written;
} KvXlibGlyphChar;

typedef struct KvXlibGlyphRow_struct {
  struct ScribShmImage_struct* image;
  KvXlibGlyphChar* chars; /* one per column */
  int32_t used_count, written_count;
} KvXlibGlyphRow;

typedef struct KvXlibPooledFont_struct {
  struct KvXlibPooledFont_struct *previous, *next;
  uint32_t l3id; /* also the index in the table of pooled fonts */
  int32_t written;
  char* name;
  XFontStruct header; /* properties and per-char metrics are own copies */
  int32_t columns;
  int32_t min_byte1, max_byte1, min_byte2, max_byte2;
  uint16_t default_char;
  KvXlibGlyphRow** rows; /* one per byte1 value, null until first used */
  int32_t used_count, written_count;
  int32_t flush_number;
} KvXlibPooledFont;

typedef struct KvXlibXFontStruct_struct {
  XFontStruct* native;
  char* name;
  KvXlibXID font; /* the font object (type 5), not counted: it owns this structure */
  uint32_t l3id;
  int32_t written;
  KvXlibPooledFont* pooled;
  struct KvXlibXFontStruct_struct *previous, *next;
} KvXlibXFontStruct_rec;
typedef KvXlibXFontStruct_rec* KvXlibXFontStruct;

extern uint32_t KvXlibXFontStruct_generation;

void KvXlibXFontStruct_Init(KvError* err);
KvXlibXFontStruct KvXlibXFontStruct_NewXFontStruct(Display* display, const char* name,
                                                   XFontStruct* native, KvError* err);
/* Null deletes nothing (the default structure stays); the pooled font stays. */
void KvXlibXFontStruct_DeleteXFontStruct(KvXlibXFontStruct fs, KvError* err);
XFontStruct* KvXlibXFontStruct_GetXlibOfKv(KvXlibXFontStruct fs);
XFontStruct* KvXlibXFontStruct_GetXlibFontStruct(KvXlibXFontStruct fs);
/* The structure's pooled font; null gives the default structure's. */
KvXlibPooledFont* KvXlibXFontStruct_GetPooled(KvXlibXFontStruct fs);
const char* KvXlibXFontStruct_GetFontName(KvXlibXFontStruct fs);
uint32_t KvXlibXFontStruct_GetL3ID(KvXlibXFontStruct fs, KvError* err);
/* The pooled id of the structure's pooled font (0 for the default structure). */
uint32_t KvXlibXFontStruct_GetPooledL3ID(KvXlibXFontStruct fs, KvError* err);
KvXlibPooledFont* KvXlibXFontStruct_GetPooledFontOfL3ID(uint32_t pooled_id);
void KvXlibXFontStruct_MarkAllAsUnwritten(KvError* err);
void KvXlibXFontStruct_MarkAllAsWritten(KvError* err);

/* Marks characters used; a row is rendered on the display when first touched. */
void KvXlibXFontStruct_IndicateUseCharacter8(Display* display, KvXlibPooledFont* pooled,
                                             unsigned char character);
void KvXlibXFontStruct_IndicateUseCharacter16(Display* display, KvXlibPooledFont* pooled,
                                              uint16_t character);
void KvXlibXFontStruct_IndicateUseCharactersOfString8(Display* display, KvXlibPooledFont* pooled,
                                                      int count, const char* bytes);
void KvXlibXFontStruct_IndicateUseCharactersOfString16(Display* display,
                                                       KvXlibPooledFont* pooled, int count,
                                                       const XChar2b* characters);
/* One glyph as a bitmap: rows bytes_per_row apart, pixel 8m + k of a row in bit k of its
 * byte m. Bits come only from inside the glyph (the caller's size may differ), zero
 * elsewhere, and all zero for a character the font cannot show. Marks it used. */
void KvXlibXFontStruct_GetGlyphBitsOfCharacter16(Display* display, KvXlibPooledFont* pooled,
                                                 uint16_t character, int width, int height,
                                                 int bytes_per_row, unsigned char* buffer,
                                                 KvError* err);

/* Writes one glyph file of the font when it has used glyphs not yet written; a file
 * that cannot be opened is skipped (its glyphs wait for a later flush). */
void KvXlibXFontStruct_FlushGlyphs(Display* display, const char* directory,
                                   KvXlibPooledFont* pooled, KvError* err);
void KvXlibXFontStruct_FlushAllGlyphs(Display* display, const char* directory, KvError* err);
void KvXlibXFontStruct_IndicateFinishRecording(Display* display, const char* directory,
                                               KvError* err);
void KvXlibXFontStruct_IndicateStartOfRecording(Display* display, const char* directory,
                                                KvError* err);
void KvXlibXFontStruct_IndicateAbortRecording(Display* display, const char* directory,
                                              KvError* err);
/* In a forked writer: reports go to the main process display with this file id. */
void KvXlibXFontStruct_SetBackgroundProcessMode(Display* main_display, uint32_t file_id_sec,
                                                uint32_t file_id_usec);
/* In the proxy right after a writer forked: its next file of each font with unwritten
 * glyphs takes the next flush number. */
void KvXlibXFontStruct_IndicateJustForkedBackgroundGlyphFlushing(KvError* err);
/* A writer's report: ignored unless of the current generation and of a rendered row. */
void KvXlibXFontStruct_IndicateWrittenGlyphOfCharacter16(uint32_t generation, uint32_t pooled_id,
                                                         uint16_t character);
void KvXlibXFontStruct_EnableCompression(const char* name, const char* program, KvError* err);
void KvXlibXFontStruct_DisableCompression(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
