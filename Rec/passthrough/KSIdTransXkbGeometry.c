/* XkbGetGeometry, which XCB's description of XKB leaves out (with its
 * sections and doodads): request, reply, sections and doodads walked by hand,
 * the structures the description has (counted strings, shapes, rows,
 * overlays) by the generated translators. Layout as in XKBproto.h. */
#include "Rec/passthrough/KSIdTransPrim.h"

size_t KSIdT_Request_GetGeometry(KSIdTransCtx* c);
size_t KSIdT_Reply_GetGeometry(KSIdTransCtx* c);
size_t KSIdT_N2C_CountedString16(KSIdTransCtx* c, uint8_t** pp);
size_t KSIdT_N2C_Shape(KSIdTransCtx* c, uint8_t** pp);
size_t KSIdT_N2C_Row(KSIdTransCtx* c, uint8_t** pp);
size_t KSIdT_N2C_Overlay(KSIdTransCtx* c, uint8_t** pp);

#define STEP(call)                 \
  do {                             \
    size_t n_ = (call);            \
    if (!n_) return 0;             \
    p += n_;                       \
  } while (0)

/* major, minor, length, deviceSpec, pad, name. */
size_t KSIdT_Request_GetGeometry(KSIdTransCtx* c) {
  uint8_t* p = c->start;
  KSIDT_NEED(c, p, 12);
  KSIdT_C2N(c, p + 2, 2, "length");
  p += 4;
  STEP(KSDDX_idtrans_xkb_DeviceSpec_ClientToNative(c->cd, p, c->end, c->swapped, c->err));
  p += 2;
  STEP(KSDDX_idtrans_ATOM_ClientToNative(c->cd, p, c->end, c->swapped, c->err));
  return (size_t)(p - c->start);
}

static size_t Each(KSIdTransCtx* c, uint8_t** pp, uint64_t count,
                   size_t (*one)(KSIdTransCtx*, uint8_t**)) {
  uint64_t i;
  for (i = 0; i < count; i++)
    if (!one(c, pp)) return 0;
  return 1;
}

#define XKB_OUTLINE_DOODAD 1
#define XKB_SOLID_DOODAD 2
#define XKB_TEXT_DOODAD 3
#define XKB_INDICATOR_DOODAD 4
#define XKB_LOGO_DOODAD 5

/* 20 bytes: name, type, priority, top, left, angle, then by type; text and
 * logo doodads are followed by counted strings. */
static size_t Doodad(KSIdTransCtx* c, uint8_t** pp) {
  uint8_t* p = *pp;
  uint8_t type;
  KSIDT_NEED(c, p, 20);
  if (!KSDDX_idtrans_ATOM_NativeToClient(c->cd, p, c->end, c->swapped, c->err)) return 0;
  type = p[4];
  KSIdT_N2C(c, p + 6, 2, "top");
  KSIdT_N2C(c, p + 8, 2, "left");
  KSIdT_N2C(c, p + 10, 2, "angle");
  if (type == XKB_TEXT_DOODAD) {
    KSIdT_N2C(c, p + 12, 2, "width");
    KSIdT_N2C(c, p + 14, 2, "height");
  }
  p += 20;
  if (type == XKB_TEXT_DOODAD) {
    if (!KSIdT_N2C_CountedString16(c, &p) || !KSIdT_N2C_CountedString16(c, &p)) return 0;
  } else if (type == XKB_LOGO_DOODAD) {
    if (!KSIdT_N2C_CountedString16(c, &p)) return 0;
  }
  *pp = p;
  return 1;
}

/* 20 bytes: name, top, left, width, height, angle, priority, the three
 * counts, pad; then rows, doodads, overlays. */
static size_t Section(KSIdTransCtx* c, uint8_t** pp) {
  uint8_t* p = *pp;
  uint64_t rows, doodads, overlays, i;
  KSIDT_NEED(c, p, 20);
  if (!KSDDX_idtrans_ATOM_NativeToClient(c->cd, p, c->end, c->swapped, c->err)) return 0;
  for (i = 0; i < 5; i++) KSIdT_N2C(c, p + 4 + 2 * i, 2, "geometry");
  rows = p[15], doodads = p[16], overlays = p[17];
  p += 20;
  for (i = 0; i < rows; i++)
    if (!KSIdT_N2C_Row(c, &p)) return 0;
  for (i = 0; i < doodads; i++)
    if (!Doodad(c, &p)) return 0;
  for (i = 0; i < overlays; i++)
    if (!KSIdT_N2C_Overlay(c, &p)) return 0;
  *pp = p;
  return 1;
}

size_t KSIdT_Reply_GetGeometry(KSIdTransCtx* c) {
  uint8_t* p = c->start;
  uint64_t nProperties, nColors, nShapes, nSections, nDoodads, nKeyAliases;
  KSIDT_NEED(c, p, 32);
  KSIdT_N2C(c, p + 2, 2, "sequence");
  KSIdT_N2C(c, p + 4, 4, "length");
  if (!KSDDX_idtrans_ATOM_NativeToClient(c->cd, p + 8, c->end, c->swapped, c->err)) return 0;
  KSIdT_N2C(c, p + 14, 2, "widthMM");
  KSIdT_N2C(c, p + 16, 2, "heightMM");
  nProperties = KSIdT_N2C(c, p + 18, 2, "nProperties");
  nColors = KSIdT_N2C(c, p + 20, 2, "nColors");
  nShapes = KSIdT_N2C(c, p + 22, 2, "nShapes");
  nSections = KSIdT_N2C(c, p + 24, 2, "nSections");
  nDoodads = KSIdT_N2C(c, p + 26, 2, "nDoodads");
  nKeyAliases = KSIdT_N2C(c, p + 28, 2, "nKeyAliases");
  p += 32;
  if (!KSIdT_N2C_CountedString16(c, &p)) return 0; /* label font */
  if (!Each(c, &p, 2 * nProperties, KSIdT_N2C_CountedString16)) return 0;
  if (!Each(c, &p, nColors, KSIdT_N2C_CountedString16)) return 0;
  if (!Each(c, &p, nShapes, KSIdT_N2C_Shape)) return 0;
  if (!Each(c, &p, nSections, Section)) return 0;
  if (!Each(c, &p, nDoodads, Doodad)) return 0;
  KSIDT_NEED(c, p, 8 * nKeyAliases);
  p += 8 * nKeyAliases;
  return (size_t)(p - c->start);
}
