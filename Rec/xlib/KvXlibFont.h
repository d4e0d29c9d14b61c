/* Font-structure objects. Only what the registry and the wrappers need to name a font
 * in frames lives here yet; pooled fonts and glyph files hook in at the marked places.
 */
#ifndef KREL_REC_XLIB_KVXLIBFONT_H
#define KREL_REC_XLIB_KVXLIBFONT_H

#include <stdint.h>
#include <X11/Xlib.h>

#include "Rec/xlib/KvXlibXID.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvXlibXFontStruct_struct {
  XFontStruct* native;
  char* name;
  KvXlibXID font; /* the font object (type 5), not counted: it owns this structure */
  uint32_t l3id;
  uint32_t pooled_l3id;
  int32_t written;
  struct KvXlibXFontStruct_struct *previous, *next;
} KvXlibXFontStruct_rec;
typedef KvXlibXFontStruct_rec* KvXlibXFontStruct;

void KvXlibXFontStruct_Init(KvError* err);
KvXlibXFontStruct KvXlibXFontStruct_NewXFontStruct(Display* display, const char* name,
                                                   XFontStruct* native, KvError* err);
void KvXlibXFontStruct_DeleteXFontStruct(KvXlibXFontStruct fs, KvError* err);
uint32_t KvXlibXFontStruct_GetL3ID(KvXlibXFontStruct fs, KvError* err);
uint32_t KvXlibXFontStruct_GetPooledL3ID(KvXlibXFontStruct fs, KvError* err);
XFontStruct* KvXlibXFontStruct_GetXlibFontStruct(KvXlibXFontStruct fs);
void KvXlibXFontStruct_IndicateUseCharactersOfString8(KvXlibXFontStruct fs, const char* s, int n,
                                                      KvError* err);
void KvXlibXFontStruct_IndicateUseCharactersOfString16(KvXlibXFontStruct fs, const XChar2b* s,
                                                       int n, KvError* err);
void KvXlibXFontStruct_FlushGlyphs(KvXlibXFontStruct fs, const char* dirname, KvError* err);
void KvXlibXFontStruct_MarkAllAsUnwritten(KvError* err);
void KvXlibXFontStruct_MarkAllAsWritten(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
