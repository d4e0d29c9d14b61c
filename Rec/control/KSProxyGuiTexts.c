/* Prepared texts of the proxy's own drawing: a font of the real display, the text's
 * metrics and aligned drawing. Plain Xlib. */
#include <stdlib.h>
#include <string.h>

#include "Rec/control/KSProxyGuiDraw.h"

/* The private GC that draws texts with a copy of the caller's GC and the text's font;
 * made on the first drawable given. */
static GC gTextGC = NULL;

void KSProxyGuiTexts_Init(KvError* err) {
  (void)err;
  gTextGC = NULL;
}

KSProxyGuiText* KSProxyGuiTexts_CreateGuiText(const char* text, const char* font) {
  Display* dpy = KSProxyGuiCore_Display();
  KSProxyGuiText* t;
  int direction, ascent, descent;
  if (!dpy || !text || !font) return NULL;
  t = calloc(1, sizeof *t);
  if (!t) return NULL;
  t->text = strdup(text);
  t->font_name = strdup(font);
  t->font_struct = t->text && t->font_name ? XLoadQueryFont(dpy, font) : NULL;
  if (!t->font_struct) {
    KSProxyGuiTexts_FreeGuiText(t);
    return NULL;
  }
  t->font = t->font_struct->fid;
  XTextExtents(t->font_struct, t->text, (int)strlen(t->text), &direction, &ascent, &descent,
               &t->overall);
  t->lbearing = t->overall.lbearing;
  t->rbearing = t->overall.rbearing;
  t->width = t->overall.width;
  t->ascent = t->font_struct->ascent;
  t->descent = t->font_struct->descent;
  t->font_ascent = t->font_struct->ascent;
  t->font_descent = t->font_struct->descent;
  return t;
}

void KSProxyGuiTexts_FreeGuiText(KSProxyGuiText* t) {
  if (!t) return;
  if (t->font_struct) XFreeFont(KSProxyGuiCore_Display(), t->font_struct);
  free(t->text);
  free(t->font_name);
  free(t);
}

void KSProxyGuiTexts_GetExtents(const KSProxyGuiText* t, KSProxyGuiTextExtents* out) {
  memset(out, 0, sizeof *out);
  if (!t) return;
  out->overall = t->overall;
  out->lbearing = t->lbearing;
  out->rbearing = t->rbearing;
  out->width = t->width;
  out->ascent = t->ascent;
  out->descent = t->descent;
  out->font_ascent = t->font_ascent;
  out->font_descent = t->font_descent;
}

void KSProxyGuiTexts_Draw(const KSProxyGuiText* t, int screen, Drawable d, GC gc, int x, int y) {
  Display* dpy = KSProxyGuiCore_Display();
  (void)screen;
  if (!t || !dpy) return;
  if (!gTextGC) gTextGC = XCreateGC(dpy, d, 0, NULL);
  if (!gTextGC) return;
  XCopyGC(dpy, gc, ~0UL, gTextGC);
  XSetFont(dpy, gTextGC, t->font);
  XDrawString(dpy, d, gTextGC, x, y, t->text, (int)strlen(t->text));
}

void KSProxyGuiTexts_AlignedPosition(const KSProxyGuiText* t, int x0, int y0, int x1, int y1,
                                     int horizontal, int vertical, int* x_out, int* y_out) {
  int x = 0, y = 0;
  if (t) {
    switch (horizontal) {
      case KSProxyGuiAlign_Begin: x = x0 - t->lbearing; break;
      case KSProxyGuiAlign_End: x = x1 - t->rbearing; break;
      case KSProxyGuiAlign_Center: x = x0 + (x1 + t->lbearing - t->rbearing - x0) / 2 - t->lbearing; break;
      default: break;
    }
    switch (vertical) {
      case KSProxyGuiAlign_Begin: y = y0 + t->ascent; break;
      case KSProxyGuiAlign_End: y = y1 - t->descent; break;
      case KSProxyGuiAlign_Center: y = y0 + t->ascent + (y1 - t->descent - t->ascent - y0) / 2; break;
      default: break;
    }
  }
  if (x_out) *x_out = x;
  if (y_out) *y_out = y;
}

void KSProxyGuiTexts_DrawAligned(const KSProxyGuiText* t, int screen, Drawable d, GC gc, int x0,
                                 int y0, int x1, int y1, int horizontal, int vertical, int* x_out,
                                 int* y_out) {
  int x, y;
  KSProxyGuiTexts_AlignedPosition(t, x0, y0, x1, y1, horizontal, vertical, &x, &y);
  KSProxyGuiTexts_Draw(t, screen, d, gc, x, y);
  if (x_out) *x_out = x;
  if (y_out) *y_out = y;
}
