/* The proxy's own drawing on the real display (the status popup): colour sets whose
 * pixels follow the colormaps of the proxy's screens, prepared texts with aligned
 * drawing, and XPM images whose colours come from a colour set.
 *
 * Plain Xlib: the files behind this header include no X server headers. What they
 * need of the proxy core comes through the KSProxyGuiCore_ functions of the
 * control's host (ScribCtrlHost.h), which the core implements and tests replace. Everything runs on
 * the server's dispatch thread. */
#ifndef KREL_REC_CONTROL_KSPROXYGUIDRAW_H
#define KREL_REC_CONTROL_KSPROXYGUIDRAW_H

#include <X11/Xlib.h>
#include <X11/xpm.h>

#include "Rec/control/KSProxyGui.h"
#include "Rec/control/ScribCtrlHost.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KSProxyGuiColorSet_struct KSProxyGuiColorSet;
typedef struct KSProxyGuiColor_struct KSProxyGuiColor;
typedef void (*KSProxyGuiColorSetCallback)(KSProxyGuiColorSet* set, void* data);
typedef void (*KSProxyGuiColorCallback)(KSProxyGuiColor* color, void* data);

struct KSProxyGuiColor_struct {
  KSProxyGuiColorSet* set;
  XColor requested;
  XColor current; /* the pixel in use and the colour obtained */
  int valid;
  KSProxyGuiColorCallback callback;
  void* data;
  KSProxyGuiColor* next;
  KSProxyGuiColor** link;
};

struct KSProxyGuiColorSet_struct {
  int screen;
  KSProxyGuiColor* colors; /* newest first */
  KSProxyGuiColorSetCallback callback;
  void* data;
  KSProxyGuiColorSet* next;
  KSProxyGuiColorSet** link;
};

KSProxyGuiColorSet* KSProxyGuiColors_NewColorSet(int screen, KSProxyGuiColorSetCallback cb, void* data);
/* Unlinks and frees the set; its colours must have been deleted. */
void KSProxyGuiColors_DeleteColorSet(KSProxyGuiColorSet* set);
KSProxyGuiColor* KSProxyGuiColors_NewColor(KSProxyGuiColorSet* set, const XColor* requested,
                                           KSProxyGuiColorCallback cb, void* data);
void KSProxyGuiColors_DeleteColor(KSProxyGuiColor* color);
void KSProxyGuiColors_ComputePixvals(KSProxyGuiColorSet* set);
unsigned long KSProxyGuiColors_GetCurrentPixvalOfColor(const KSProxyGuiColor* color);
int KSProxyGuiColors_HasValidPixval(const KSProxyGuiColor* color);
int KSProxyGuiColors_GetScreenNumOfColorSet(const KSProxyGuiColorSet* set);

/* A text in a font of the real display, with its metrics. */
typedef struct KSProxyGuiText_struct {
  char* text;
  char* font_name;
  Font font;
  XFontStruct* font_struct;
  XCharStruct overall; /* XTextExtents of the text */
  int lbearing, rbearing, width, ascent, descent; /* bounds used for alignment */
  int font_ascent, font_descent;
} KSProxyGuiText;

typedef struct KSProxyGuiTextExtents_struct {
  XCharStruct overall;
  int lbearing, rbearing, width, ascent, descent;
  int font_ascent, font_descent;
} KSProxyGuiTextExtents;

enum { KSProxyGuiAlign_Begin = 0, KSProxyGuiAlign_End = 1, KSProxyGuiAlign_Center = 2 };

/* Null when the real display has no such font. */
KSProxyGuiText* KSProxyGuiTexts_CreateGuiText(const char* text, const char* font);
void KSProxyGuiTexts_FreeGuiText(KSProxyGuiText* text);
void KSProxyGuiTexts_GetExtents(const KSProxyGuiText* text, KSProxyGuiTextExtents* out);
void KSProxyGuiTexts_Draw(const KSProxyGuiText* text, int screen, Drawable d, GC gc, int x, int y);
/* Horizontal and vertical: 0 begin (left, top), 1 end (right, bottom), 2 centred;
 * x_out and y_out (may be null) get the position used. */
void KSProxyGuiTexts_DrawAligned(const KSProxyGuiText* text, int screen, Drawable d, GC gc, int x0,
                                 int y0, int x1, int y1, int horizontal, int vertical, int* x_out,
                                 int* y_out);
/* Where DrawAligned draws, without drawing. */
void KSProxyGuiTexts_AlignedPosition(const KSProxyGuiText* text, int x0, int y0, int x1, int y1,
                                     int horizontal, int vertical, int* x_out, int* y_out);

typedef struct KSProxyGuiImageColor_struct {
  char* name; /* the colour string as the file writes it */
  KSProxyGuiColor* color;
} KSProxyGuiImageColor;

typedef struct KSProxyGuiImage_struct {
  KSProxyGuiColorSet* set;
  XpmImage xpm;
  XpmInfo info;
  XImage* image;
  XImage* mask;
  KSProxyGuiImageColor* colors;
  int color_count;
} KSProxyGuiImage;

/* file: below KREL_DIR/share/pixmaps unless it is an absolute path; null when it
 * cannot be read. */
KSProxyGuiImage* KSProxyGuiImages_CreateGuiImageFromFile(const char* file, KSProxyGuiColorSet* set);
unsigned KSProxyGuiImages_GetWidth(const KSProxyGuiImage* image);
unsigned KSProxyGuiImages_GetHeight(const KSProxyGuiImage* image);
void KSProxyGuiImages_FreeGuiImage(KSProxyGuiImage* image);
void KSProxyGuiImages_Draw(KSProxyGuiImage* image, int screen, Drawable d, int x, int y);

#ifdef __cplusplus
}
#endif

#endif
