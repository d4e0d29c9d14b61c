/* XPM images of the proxy's own drawing, their colours taken from a colour set so
 * that they follow the colormap of their screen. Plain Xlib and libXpm. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "Rec/control/KSProxyGuiDraw.h"
#include "base/KvPaths.h"

static GC gImageGC = NULL;
static GC gMaskGC = NULL;

void KSProxyGuiImages_Init(KvError* err) {
  (void)err;
  gImageGC = NULL;
  gMaskGC = NULL;
}

static char* PathOf(const char* file) {
  const char* dir = KSUtils_GetKrelDir();
  char* path = NULL;
  if (dir && *dir && file[0] != '/') {
    size_t n = strlen(dir) + strlen(file) + sizeof "/share/pixmaps/";
    path = malloc(n);
    if (path) snprintf(path, n, "%s/share/pixmaps/%s", dir, file);
  } else {
    path = strdup(file);
  }
  return path;
}

KSProxyGuiImage* KSProxyGuiImages_CreateGuiImageFromFile(const char* file, KSProxyGuiColorSet* set) {
  Display* dpy = KSProxyGuiCore_Display();
  KSProxyGuiImage* im;
  char* path;
  Colormap real = None;
  int visual_class = 0;
  unsigned i;
  if (!file || !dpy) return NULL;
  path = PathOf(file);
  im = calloc(1, sizeof *im);
  if (!path || !im) {
    free(path);
    free(im);
    return NULL;
  }
  im->set = set;
  if (XpmReadFileToXpmImage(path, &im->xpm, &im->info) != XpmSuccess) {
    free(path);
    free(im);
    return NULL;
  }
  free(path);
  im->colors = calloc(im->xpm.ncolors ? im->xpm.ncolors : 1, sizeof *im->colors);
  if (!KSProxyGuiCore_ScreenColormap(KSProxyGuiColors_GetScreenNumOfColorSet(set), &real, &visual_class))
    real = DefaultColormap(dpy, DefaultScreen(dpy));
  for (i = 0; im->colors && i < im->xpm.ncolors; i++) {
    const char* name = im->xpm.colorTable[i].c_color;
    XColor parsed;
    if (!name || !strcasecmp(name, "None") || !XParseColor(dpy, real, name, &parsed)) continue;
    parsed.flags = DoRed | DoGreen | DoBlue;
    im->colors[im->color_count].color = KSProxyGuiColors_NewColor(set, &parsed, NULL, NULL);
    if (!im->colors[im->color_count].color) continue;
    im->colors[im->color_count].name = strdup(name);
    im->color_count++;
  }
  return im;
}

unsigned KSProxyGuiImages_GetWidth(const KSProxyGuiImage* im) { return im ? im->xpm.width : 0; }
unsigned KSProxyGuiImages_GetHeight(const KSProxyGuiImage* im) { return im ? im->xpm.height : 0; }

static void DiscardCreated(KSProxyGuiImage* im) {
  if (im->image) XDestroyImage(im->image);
  if (im->mask) XDestroyImage(im->mask);
  im->image = im->mask = NULL;
}

void KSProxyGuiImages_FreeGuiImage(KSProxyGuiImage* im) {
  int i;
  if (!im) return;
  DiscardCreated(im);
  for (i = 0; i < im->color_count; i++) {
    free(im->colors[i].name);
    KSProxyGuiColors_DeleteColor(im->colors[i].color);
  }
  free(im->colors);
  XpmFreeXpmImage(&im->xpm);
  XpmFreeXpmInfo(&im->info);
  free(im);
}

/* The allocation procedure of libXpm: a colour of the image's list with a valid pixel;
 * anything else is refused, so the image never shows a colour the set did not give. */
static int AllocFromSet(Display* dpy, Colormap cmap, char* name, XColor* color, void* closure) {
  KSProxyGuiImage* im = closure;
  int i;
  (void)dpy, (void)cmap;
  if (!name) return -1;
  for (i = 0; i < im->color_count; i++)
    if (!strcasecmp(im->colors[i].name, name)) {
      if (!KSProxyGuiColors_HasValidPixval(im->colors[i].color)) return 0;
      color->pixel = KSProxyGuiColors_GetCurrentPixvalOfColor(im->colors[i].color);
      return 1;
    }
  return 0;
}

static int FreeNothing(Display* dpy, Colormap cmap, Pixel* pixels, int n, void* closure) {
  (void)dpy, (void)cmap, (void)pixels, (void)n, (void)closure;
  return 0;
}

void KSProxyGuiImages_Draw(KSProxyGuiImage* im, int screen, Drawable d, int x, int y) {
  Display* dpy = KSProxyGuiCore_Display();
  XpmAttributes a;
  Colormap real = None;
  int visual_class = 0;
  if (!im || !dpy || screen < 0 || screen >= ScreenCount(dpy)) return;
  DiscardCreated(im);
  if (!KSProxyGuiCore_ScreenColormap(screen, &real, &visual_class)) real = DefaultColormap(dpy, screen);
  memset(&a, 0, sizeof a);
  a.visual = DefaultVisual(dpy, screen);
  a.depth = (unsigned)DefaultDepth(dpy, screen);
  a.colormap = real;
  a.alloc_color = AllocFromSet;
  a.free_colors = FreeNothing;
  a.color_closure = im;
  a.valuemask = XpmVisual | XpmDepth | XpmColormap | XpmAllocColor | XpmFreeColors | XpmColorClosure;
  if (XpmCreateImageFromXpmImage(dpy, &im->xpm, &im->image, &im->mask, &a) < 0 || !im->image) {
    DiscardCreated(im);
    return;
  }
  if (!gImageGC) gImageGC = XCreateGC(dpy, d, 0, NULL);
  if (!gImageGC) return;
  if (im->mask) {
    Pixmap clip = XCreatePixmap(dpy, d, im->mask->width, im->mask->height, 1);
    if (!gMaskGC) gMaskGC = XCreateGC(dpy, clip, 0, NULL);
    XPutImage(dpy, clip, gMaskGC, im->mask, 0, 0, 0, 0, im->mask->width, im->mask->height);
    XSetClipMask(dpy, gImageGC, clip);
    XSetClipOrigin(dpy, gImageGC, x, y);
    XPutImage(dpy, d, gImageGC, im->image, 0, 0, x, y, im->image->width, im->image->height);
    XSetClipMask(dpy, gImageGC, None);
    XSetClipOrigin(dpy, gImageGC, 0, 0);
    XFreePixmap(dpy, clip);
  } else {
    XPutImage(dpy, d, gImageGC, im->image, 0, 0, x, y, im->image->width, im->image->height);
  }
}
