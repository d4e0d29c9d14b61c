/* The font back-end "KvFont" (KvFont.h). The server's font layer keeps the
 * font records, name lists and caches; this file answers its questions from
 * the real server, one synchronous round trip each. */
#include <dix-config.h>

#include "Rec/proxy/KvFont.h"

#include <stdlib.h>
#include <string.h>

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/fonts/fontstruct.h>
#include <X11/fonts/libxfont2.h>
#include "dixfont.h"
#include "dixfontstr.h"
#include "dixstruct.h"
#include "misc.h"
#include "globals.h"
#include "scrnintstr.h"

#include "Rec/proxy/Atoms.h"
#include "Rec/proxy/Display.h"
#include "Rec/proxy/Font.h"
#include "Rec/proxy/Report.h"

#define KVFONT_NAME "KvFont"

/* Whatever a client asks for outside a font's range, when the default
 * character does not exist either. */
static CharInfoRec gNonexistentGlyph;

/* Properties whose values are atoms: their names are translated, every
 * other value is a number and stays. */
static const char* const kStringProperties[] = {
    "FONT_NAME", "FOUNDRY", "FAMILY_NAME", "WEIGHT_NAME", "SLANT", "SETWIDTH_NAME",
    "ADD_STYLE_NAME", "SPACING", "CHARSET_REGISTRY", "CHARSET_ENCODING", "FONT", "FACE_NAME",
    "COPYRIGHT", "FULL_NAME", "NOTICE", "FONT_TYPE", "FONT_VERSION", "RASTERIZER_NAME",
    "RASTERIZER_VERSION", "_ADOBE_POSTSCRIPT_FONTNAME", "PCL_FONT_NAME", "CHARSET_COLLECTIONS",
    "CLASSIFICATION", "DEVICE_FONT_NAME", "FONTNAME_REGISTRY", "MONOSPACED", "QUALITY",
    "RELATIVE_SET", "STYLE"};

static int IsStringProperty(Atom name) {
  const char* text = NameForAtom(name);
  size_t i;
  if (!text) return 0;
  for (i = 0; i < sizeof kStringProperties / sizeof kStringProperties[0]; i++)
    if (!strcmp(text, kStringProperties[i])) return 1;
  return 0;
}

static void ConvertCharStruct(xCharInfo* out, const XCharStruct* in) {
  out->leftSideBearing = in->lbearing;
  out->rightSideBearing = in->rbearing;
  out->characterWidth = in->width;
  out->ascent = in->ascent;
  out->descent = in->descent;
  out->attributes = in->attributes;
}

/* The server's font information from the real server's font structure; the
 * property arrays are the caller's to free (with the font, or by the font
 * layer after a listing). */
static int KvFontConvertFontInfo(FontInfoPtr info, const XFontStruct* fs) {
  uint64_t* natives;
  uint32_t* atoms;
  int n = fs->n_properties, i;
  memset(info, 0, sizeof *info);
  info->firstCol = fs->min_char_or_byte2;
  info->lastCol = fs->max_char_or_byte2;
  info->firstRow = fs->min_byte1;
  info->lastRow = fs->max_byte1;
  info->defaultCh = fs->default_char;
  info->allExist = fs->all_chars_exist ? 1 : 0;
  info->drawDirection = fs->direction;
  ConvertCharStruct(&info->maxbounds, &fs->max_bounds);
  ConvertCharStruct(&info->minbounds, &fs->min_bounds);
  info->ink_maxbounds = info->maxbounds;
  info->ink_minbounds = info->minbounds;
  info->fontAscent = fs->ascent;
  info->fontDescent = fs->descent;
  if (n <= 0) return Successful;
  info->props = calloc(n, sizeof *info->props);
  info->isStringProp = calloc(n, 1);
  /* Names and values in one array, so that one round trip names them all. */
  natives = calloc(2 * n, sizeof *natives);
  atoms = calloc(2 * n, sizeof *atoms);
  if (!info->props || !info->isStringProp || !natives || !atoms) {
    free(info->props);
    free(info->isStringProp);
    free(natives);
    free(atoms);
    info->props = NULL;
    info->isStringProp = NULL;
    return AllocError;
  }
  for (i = 0; i < n; i++) natives[i] = fs->properties[i].name;
  KSAtom_GetClientAtomIDsFromXlibAtomIDs(n, natives, atoms);
  int strings = 0;
  for (i = 0; i < n; i++) {
    info->props[i].name = atoms[i];
    info->props[i].value = (INT32)fs->properties[i].card32;
    if (IsStringProperty(atoms[i])) {
      info->isStringProp[i] = 1;
      natives[n + strings++] = fs->properties[i].card32;
    }
  }
  KSAtom_GetClientAtomIDsFromXlibAtomIDs(strings, natives + n, atoms + n);
  for (i = 0, strings = 0; i < n; i++)
    if (info->isStringProp[i]) info->props[i].value = atoms[n + strings++];
  info->nprops = n;
  free(natives);
  free(atoms);
  return Successful;
}

/* ---- the glyph records of an opened font ---- */

static int GlyphIndex(FontPtr pFont, int row, int col) {
  const FontInfoRec* info = &pFont->info;
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  int cols = info->lastCol - info->firstCol + 1;
  if (row < info->firstRow || row > info->lastRow || col < info->firstCol || col > info->lastCol)
    return -1;
  int index = (row - info->firstRow) * cols + (col - info->firstCol);
  return priv && index < priv->nglyphs ? index : -1;
}

/* The glyph index of one character of the given encoding; -1 outside the
 * font. 8-bit and linear 16-bit characters count from the first column. */
static int CharIndex(FontPtr pFont, const unsigned char* c, FontEncoding encoding) {
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  int index;
  switch (encoding) {
    case Linear8Bit:
    case TwoD8Bit:
      index = c[0] - pFont->info.firstCol;
      break;
    case Linear16Bit:
      index = (c[0] << 8 | c[1]) - pFont->info.firstCol;
      break;
    default: /* TwoD16Bit */
      return GlyphIndex(pFont, c[0], c[1]);
  }
  return index >= 0 && priv && index < priv->nglyphs ? index : -1;
}

static int DefaultIndex(FontPtr pFont, FontEncoding encoding) {
  unsigned defaultCh = pFont->info.defaultCh;
  unsigned char c[2];
  if (encoding == Linear8Bit || encoding == TwoD8Bit) {
    c[0] = defaultCh & 0xff;
    return defaultCh > 0xff ? -1 : CharIndex(pFont, c, encoding);
  }
  c[0] = defaultCh >> 8;
  c[1] = defaultCh & 0xff;
  return CharIndex(pFont, c, encoding);
}

/* The glyph's bitmap in the server's glyph format (rows padded to 32 bits),
 * cut from the real server's rendering of the font on first use. */
static void MakeBitmap(FontPtr pFont, int index) {
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  CharInfoPtr g = &priv->glyphs[index];
  int width = g->metrics.rightSideBearing - g->metrics.leftSideBearing;
  int height = g->metrics.ascent + g->metrics.descent;
  int bytesPerRow = width > 0 ? ((width + 7) / 8 + 3) & ~3 : 0;
  size_t size = height > 0 ? (size_t)bytesPerRow * height : 0;
  int cols = pFont->info.lastCol - pFont->info.firstCol + 1;
  int row = pFont->info.firstRow + index / cols, col = pFont->info.firstCol + index % cols;
  KvError err = NULL;
  g->bits = calloc(size ? size : 1, 1);
  if (!g->bits || !size || !priv->font_struct) return;
  /* The glyph layer takes a character as it lies in an XChar2b: the row in
   * the low byte, the column in the high byte. */
  KvXlibXFontStruct_GetGlyphBitsOfCharacter16(
      xnestDisplay, KvXlibXFontStruct_GetPooled(priv->font_struct), (uint16_t)(row | col << 8),
      width, height, bytesPerRow, (unsigned char*)g->bits, &err);
  KSDDX_ReportAndReleaseError("KvFont: the bitmap of a glyph", &err);
}

/* One glyph per character: outside the font the default character, and
 * where that is outside too (or the caller wants no default, as metrics
 * queries do on every X server) the nonexistent glyph. */
static int LookUpGlyphs(FontPtr pFont, unsigned long count, unsigned char* chars,
                        FontEncoding encoding, int withDefault, unsigned long* countOut,
                        CharInfoPtr* glyphs) {
  xnestFontPrivate* priv = xnestFontPriv(pFont);
  int step = encoding == Linear8Bit || encoding == TwoD8Bit ? 1 : 2;
  int defaultIndex;
  unsigned long i;
  if (encoding != Linear8Bit && encoding != TwoD8Bit && encoding != Linear16Bit &&
      encoding != TwoD16Bit)
    return AllocError;
  defaultIndex = withDefault ? DefaultIndex(pFont, encoding) : -1;
  for (i = 0; i < count; i++) {
    int index = CharIndex(pFont, chars + i * step, encoding);
    if (index < 0) index = defaultIndex;
    if (index < 0) {
      glyphs[i] = &gNonexistentGlyph;
      continue;
    }
    if (!priv->glyphs[index].bits) MakeBitmap(pFont, index);
    glyphs[i] = &priv->glyphs[index];
  }
  *countOut = count;
  return Successful;
}

static int KvFontGetGlyphs(FontPtr pFont, unsigned long count, unsigned char* chars,
                           FontEncoding encoding, unsigned long* countOut, CharInfoPtr* glyphs) {
  return LookUpGlyphs(pFont, count, chars, encoding, 1, countOut, glyphs);
}

/* Metrics of characters outside the font are zero, as the real server
 * answers QueryFont and QueryTextExtents: the default character stands in
 * only where glyphs are drawn. */
static int KvFontGetMetrics(FontPtr pFont, unsigned long count, unsigned char* chars,
                            FontEncoding encoding, unsigned long* countOut, xCharInfo** metrics) {
  CharInfoPtr* glyphs = (CharInfoPtr*)metrics;
  unsigned long i;
  int status = LookUpGlyphs(pFont, count, chars, encoding, 0, countOut, glyphs);
  /* The metrics are the first member of each record. */
  for (i = 0; status == Successful && i < *countOut; i++) metrics[i] = &glyphs[i]->metrics;
  return status;
}

static void KvFontUnloadFont(FontPtr pFont) { (void)pFont; }
static void KvFontUnloadGlyphs(FontPtr pFont) { (void)pFont; }

static int BuildGlyphRecords(FontPtr pFont, xnestFontPrivate* priv, const XFontStruct* fs) {
  int cols = pFont->info.lastCol - pFont->info.firstCol + 1;
  int rows = pFont->info.lastRow - pFont->info.firstRow + 1;
  int n = rows * cols, i;
  priv->glyphs = calloc(n > 0 ? n : 1, sizeof *priv->glyphs);
  if (!priv->glyphs) return AllocError;
  for (i = 0; i < n; i++)
    ConvertCharStruct(&priv->glyphs[i].metrics, fs->per_char ? &fs->per_char[i] : &fs->max_bounds);
  priv->nglyphs = n;
  return Successful;
}

/* ---- the back-end functions ---- */

static Bool KvFontNameCheck(const char* name) { return !strcmp(name, KVFONT_NAME); }
static int KvFontInitFPE(FontPathElementPtr fpe) { return Successful; }
static int KvFontFreeFPE(FontPathElementPtr fpe) { return Successful; }
static int KvFontResetFPE(FontPathElementPtr fpe) { return Successful; }
static int KvFontWakeupFPE(FontPathElementPtr fpe) { return Successful; }
static void KvFontClientDied(void* client, FontPathElementPtr fpe) {}
static int KvFontLoadGlyphs(void* client, FontPtr pFont, Bool range, unsigned nchars,
                            int itemSize, unsigned char* data) {
  return Successful;
}

/* The font layer allocates no font records for a back-end: the record and
 * its private array are this file's. */
static void DestroyFontRecord(FontPtr pFont) {
  free(pFont->devPrivates);
  free(pFont);
}

static int KvFontOpenFont(void* client, FontPathElementPtr fpe, Mask flags, const char* name,
                          int namelen, fsBitmapFormat format, fsBitmapFormatMask fmask, XID id,
                          FontPtr* ppFont, char** alias, FontPtr nonCachable) {
  FontPtr pFont = calloc(1, sizeof *pFont);
  xnestFontPrivate* priv;
  XFontStruct* fs;
  char* copy;
  int status;
  if (!pFont) return AllocError;
  pFont->maxPrivate = -1;
  pFont->fpe = fpe;
  priv = calloc(1, sizeof *priv);
  if (!priv || !xfont2_font_set_private(pFont, xnestFontPrivateIndex, priv)) {
    free(priv);
    DestroyFontRecord(pFont);
    return AllocError;
  }
  copy = strndup(name, namelen);
  priv->font_struct = copy ? KvXlib_XLoadQueryFont(xnestDisplay, copy) : NULL;
  free(copy);
  fs = KvXlibXFontStruct_GetXlibFontStruct(priv->font_struct);
  if (!fs) {
    if (priv->font_struct) KvXlib_XFreeFont(xnestDisplay, priv->font_struct);
    free(priv);
    DestroyFontRecord(pFont);
    return BadFontName;
  }
  priv->realized = 1;
  status = KvFontConvertFontInfo(&pFont->info, fs);
  pFont->info.cachable = 1;
  pFont->bit = screenInfo.bitmapBitOrder;
  pFont->byte = screenInfo.imageByteOrder;
  pFont->glyph = 4; /* glyph rows are padded to 32 bits */
  pFont->scan = 1;
  if (BuildGlyphRecords(pFont, priv, fs) != Successful) {
    xnestFreeFontPrivate(pFont);
    free(pFont->info.props);
    free(pFont->info.isStringProp);
    DestroyFontRecord(pFont);
    return AllocError;
  }
  pFont->get_glyphs = KvFontGetGlyphs;
  pFont->get_metrics = KvFontGetMetrics;
  pFont->unload_font = KvFontUnloadFont;
  pFont->unload_glyphs = KvFontUnloadGlyphs;
  *ppFont = pFont;
  return status;
}

static void KvFontCloseFont(FontPathElementPtr fpe, FontPtr pFont) {
  if (pFont->refcnt > 0) return;
  xnestFreeFontPrivate(pFont);
  free(pFont->info.props);
  free(pFont->info.isStringProp);
  DestroyFontRecord(pFont);
}

static int KvFontListFonts(void* client, FontPathElementPtr fpe, const char* pattern, int len,
                           int max, FontNamesPtr names) {
  char* copy = strndup(pattern, len);
  char** found;
  int count = 0, i, status = Successful;
  if (!copy) return AllocError;
  found = XListFonts(xnestDisplay, copy, max, &count);
  free(copy);
  for (i = 0; found && i < count && status == Successful; i++)
    status = xfont2_add_font_names_name(names, found[i], strlen(found[i]));
  if (found) XFreeFontNames(found);
  return status;
}

typedef struct {
  char** names;
  XFontStruct* info;
  int count, next;
} KvFontListWithInfo;

static int KvFontStartListFontsWithInfo(void* client, FontPathElementPtr fpe, const char* pattern,
                                        int len, int max, void** privatep) {
  KvFontListWithInfo* list = calloc(1, sizeof *list);
  char* copy = strndup(pattern, len);
  if (!list || !copy) {
    free(list);
    free(copy);
    return AllocError;
  }
  list->names = XListFontsWithInfo(xnestDisplay, copy, max, &list->count, &list->info);
  free(copy);
  *privatep = list;
  return Successful;
}

static int KvFontListNextFontWithInfo(void* client, FontPathElementPtr fpe, char** name,
                                      int* namelen, FontInfoPtr* info, int* remaining,
                                      void* private) {
  KvFontListWithInfo* list = private;
  int i = list->next;
  if (i >= list->count) {
    if (list->names) XFreeFontInfo(list->names, list->info, list->count);
    free(list);
    *remaining = 0;
    return BadFontName;
  }
  list->next++;
  *name = list->names[i];
  *namelen = strlen(list->names[i]);
  *remaining = list->count - list->next;
  return info ? KvFontConvertFontInfo(*info, &list->info[i]) : Successful;
}

static const xfont2_fpe_funcs_rec kKvFontFunctions = {
    .version = XFONT2_FPE_FUNCS_VERSION,
    .name_check = KvFontNameCheck,
    .init_fpe = KvFontInitFPE,
    .free_fpe = KvFontFreeFPE,
    .reset_fpe = KvFontResetFPE,
    .open_font = KvFontOpenFont,
    .close_font = KvFontCloseFont,
    .list_fonts = KvFontListFonts,
    .start_list_fonts_with_info = KvFontStartListFontsWithInfo,
    .list_next_font_with_info = KvFontListNextFontWithInfo,
    .wakeup_fpe = KvFontWakeupFPE,
    .client_died = KvFontClientDied,
    .load_glyphs = KvFontLoadGlyphs,
};

static int gKvFontType = -1;

void KvFontRegisterFpeFunctions(void) {
  defaultFontPath = KVFONT_NAME;
  gKvFontType = register_fpe_funcs(&kKvFontFunctions);
  if (gKvFontType < 0) ErrorF("krel-proxy: the font path element %s cannot be registered\n", KVFONT_NAME);
}

void KvFontSetProxyFontPath(void) {
  static unsigned char path[] = {sizeof KVFONT_NAME - 1, 'K', 'v', 'F', 'o', 'n', 't'};
  if (SetFontPath(serverClient, 1, path) != Success)
    ErrorF("krel-proxy: the font path %s cannot be set\n", KVFONT_NAME);
}
