/* Colour sets of the proxy's own drawing: their pixels are resolved again whenever the
 * colormap of their screen changes, since clients may store other colours into the
 * cells the proxy used. Plain Xlib. */
#include <stdlib.h>
#include <string.h>

#include "Rec/control/KSProxyGuiDraw.h"

static KSProxyGuiColorSet* gSets = NULL; /* newest first */
/* Set while colours are resolved: the proxy's own allocations report colormap changes
 * that must not start another resolution. */
static int gComputing = 0;

void KSProxyGuiColors_Init(KvError* err) { (void)err; }

KSProxyGuiColorSet* KSProxyGuiColors_NewColorSet(int screen, KSProxyGuiColorSetCallback cb, void* data) {
  KSProxyGuiColorSet* s = calloc(1, sizeof *s);
  if (!s) return NULL;
  s->screen = screen;
  s->callback = cb;
  s->data = data;
  s->next = gSets;
  if (s->next) s->next->link = &s->next;
  s->link = &gSets;
  gSets = s;
  return s;
}

void KSProxyGuiColors_DeleteColorSet(KSProxyGuiColorSet* set) {
  if (!set) return;
  *set->link = set->next;
  if (set->next) set->next->link = set->link;
  free(set);
}

KSProxyGuiColor* KSProxyGuiColors_NewColor(KSProxyGuiColorSet* set, const XColor* requested,
                                           KSProxyGuiColorCallback cb, void* data) {
  KSProxyGuiColor* c;
  if (!set) return NULL;
  c = calloc(1, sizeof *c);
  if (!c) return NULL;
  c->set = set;
  c->requested = *requested;
  c->callback = cb;
  c->data = data;
  c->next = set->colors;
  if (c->next) c->next->link = &c->next;
  c->link = &set->colors;
  set->colors = c;
  return c;
}

void KSProxyGuiColors_DeleteColor(KSProxyGuiColor* color) {
  if (!color) return;
  *color->link = color->next;
  if (color->next) color->next->link = color->link;
  free(color);
}

unsigned long KSProxyGuiColors_GetCurrentPixvalOfColor(const KSProxyGuiColor* color) {
  return color ? color->current.pixel : 0;
}
int KSProxyGuiColors_HasValidPixval(const KSProxyGuiColor* color) { return color ? color->valid : 0; }
int KSProxyGuiColors_GetScreenNumOfColorSet(const KSProxyGuiColorSet* set) {
  return set ? set->screen : -1;
}

static void Resolve(KSProxyGuiColorSet* set) {
  Display* dpy = KSProxyGuiCore_Display();
  Colormap real = None;
  int visual_class = 0;
  KSProxyGuiColor* c;
  if (!KSProxyGuiCore_ScreenColormap(set->screen, &real, &visual_class)) return;
  gComputing = 1;
  for (c = set->colors; c; c = c->next) {
    int was_valid = c->valid;
    unsigned long old_pixel = c->current.pixel;
    XColor got = c->requested;
    got.flags = DoRed | DoGreen | DoBlue;
    switch (visual_class) {
      case StaticGray:
      case StaticColor:
      case TrueColor:
        c->valid = dpy && XAllocColor(dpy, real, &got);
        break;
      case PseudoColor:
        c->valid = KSProxyGuiCore_FakeAllocColor(set->screen, &got);
        break;
      default:
        /* GrayScale and DirectColor: no colour the proxy could rely on. */
        memset(&c->current, 0, sizeof c->current);
        c->valid = 0;
        continue;
    }
    if (c->valid) c->current = got;
    if (c->valid && was_valid && c->current.pixel == old_pixel) continue;
    if (c->callback) c->callback(c, c->data);
  }
  if (set->callback) set->callback(set, set->data);
  gComputing = 0;
}

/* On PseudoColor the cells were taken for the server's own use only to learn their
 * pixels: none stays reserved. */
static void ReleaseFakeCells(KSProxyGuiColorSet* set) {
  Colormap real;
  int visual_class = 0;
  KSProxyGuiColor* c;
  if (!KSProxyGuiCore_ScreenColormap(set->screen, &real, &visual_class) || visual_class != PseudoColor)
    return;
  for (c = set->colors; c; c = c->next)
    if (c->valid) KSProxyGuiCore_FakeFreeColor(set->screen, c->current.pixel);
}

void KSProxyGuiColors_ComputePixvals(KSProxyGuiColorSet* set) {
  if (!set) return;
  Resolve(set);
  ReleaseFakeCells(set);
}

static void ResolveScreen(int screen) {
  KSProxyGuiColorSet* s;
  for (s = gSets; s; s = s->next)
    if (s->screen == screen) KSProxyGuiColors_ComputePixvals(s);
}

void KSProxyGuiColors_IndicateChangeOfColormap(int screen, void* colormap, KvError* err) {
  (void)colormap, (void)err;
  if (gComputing) return;
  ResolveScreen(screen);
}

void KSProxyGuiColors_IndicateChangeColorsOfColormap(void* colormap, int count, const void* items,
                                                     KvError* err) {
  int screen;
  (void)count, (void)items, (void)err;
  if (gComputing) return;
  for (screen = 0; screen < KSProxyGuiCore_NumScreens(); screen++)
    if (KSProxyGuiCore_ScreenShowsColormap(screen, colormap)) ResolveScreen(screen);
}
