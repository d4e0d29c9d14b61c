/* The status popup on the real display. Plain Xlib on the proxy core's main connection:
 * the popup is the proxy's own window, outside the proxied screens, and never recorded. */
#include <stdlib.h>
#include <string.h>

#include "Rec/control/KSErrorPopup.h"
#include "Rec/control/KSProxyGuiDraw.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KrelXtConfig.h"

/* States are numbered 1 to 8 and index the arrays directly; 0 stands for no state, so slot 0 stays
   unused. */
enum { kStates = 9, kModes = 3 };
enum { kStandby = 0, kHover = 1, kPressed = 2 };
enum { kBorder = 0, kBackground = 1, kText = 2 };

/* One state's settings with the text and image Start built from them. Redraw skips whichever
   pointer is NULL. */
typedef struct {
  KSXtConfig_ErrorPopupBehavior behavior;
  KSProxyGuiText* text;
  KSProxyGuiImage* image;
} Display_t;

/* The settings, filled by Init and changed by the setters. It owns its strings, heap copies that
   are freed when replaced. Start builds the X objects from it, but Redraw and the drag go on
   reading the sizes and the screen here, so these must keep matching the windows. */
static struct {
  KSXtConfig_ErrorPopupBehavior behaviors[kStates];
  int screen;
  double relX, relY;
  unsigned width, height, border;
  XColor window_colors[3];
  KSXtConfig_ErrorPopupButtonAppearance buttons[kModes];
  unsigned button_width, button_height, button_border, button_distance;
  char* button_text;
  char* button_font;
} gCfg;

static struct {
  int started;
  int state;
  int reason;
  int behavior; /* the state whose behaviour is current; 0 for none */
  int shown_type;
  int visible;
  int button_mode;
  Window popup, button;
  GC gc;
  KSProxyGuiColorSet* colors;
  KSProxyGuiColor* window_colors[3];
  KSProxyGuiColor* button_colors[kModes][3];
  Display_t states[kStates];
  KSProxyGuiText* reason_text;
  KSProxyGuiText* button_label;
  int drag_x, drag_y;
} gPopup;

static char* Copy(const char* s) { return s ? strdup(s) : NULL; }

static void SetBehavior(int state, int type, const char* text, const char* image) {
  KSXtConfig_ErrorPopupBehavior* b = &gCfg.behaviors[state];
  free(b->text);
  free(b->font);
  free(b->image);
  b->type = type;
  b->text = Copy(text);
  b->font = Copy("fixed");
  b->image = Copy(image);
  b->image_DistanceToWindowTop = 10;
}

static XColor Rgb(unsigned short r, unsigned short g, unsigned short b) {
  XColor c;
  memset(&c, 0, sizeof c);
  c.red = r;
  c.green = g;
  c.blue = b;
  c.flags = DoRed | DoGreen | DoBlue;
  return c;
}

void KSErrorPopup_Init(KvError* err) {
  (void)err;
  SetBehavior(1, KSErrorPopupBehaviorType_invisible, "Starting up with Autostart", NULL);
  SetBehavior(2, KSErrorPopupBehaviorType_forced_visible, "Not recording", "film-crossed-out.xpm");
  SetBehavior(3, KSErrorPopupBehaviorType_forced_visible, "Start of Recording failed", "film-broken.xpm");
  SetBehavior(4, KSErrorPopupBehaviorType_forced_visible, "Recording aborted due to error",
              "film-broken.xpm");
  SetBehavior(5, KSErrorPopupBehaviorType_forced_visible, "Recording stopped by user request",
              "film-end.xpm");
  SetBehavior(6, KSErrorPopupBehaviorType_visible_if_visible_before, "Recording Started",
              "film-intact.xpm");
  SetBehavior(7, KSErrorPopupBehaviorType_invisible, "Recording Started", "film-intact.xpm");
  SetBehavior(8, KSErrorPopupBehaviorType_visible, "Recording Restarted", "film-intact.xpm");
  gCfg.screen = 0;
  gCfg.relX = gCfg.relY = 0.5;
  gCfg.width = 250;
  gCfg.height = 215;
  gCfg.border = 5;
  gCfg.window_colors[kBorder] = Rgb(0xffff, 0, 0);
  gCfg.window_colors[kBackground] = Rgb(0xffff, 0xffff, 0xffff);
  gCfg.window_colors[kText] = Rgb(0, 0, 0);
  gCfg.buttons[kStandby].borderColor = Rgb(0, 0, 0xffff);
  gCfg.buttons[kStandby].backgroundColor = Rgb(0x7fff, 0x7fff, 0x7fff);
  gCfg.buttons[kStandby].textColor = Rgb(0, 0, 0);
  gCfg.buttons[kHover].borderColor = Rgb(0, 0xffff, 0);
  gCfg.buttons[kHover].backgroundColor = Rgb(0xafff, 0xafff, 0xafff);
  gCfg.buttons[kHover].textColor = Rgb(0, 0, 0);
  gCfg.buttons[kPressed].borderColor = Rgb(0, 0x7fff, 0);
  gCfg.buttons[kPressed].backgroundColor = Rgb(0, 0, 0);
  gCfg.buttons[kPressed].textColor = Rgb(0xffff, 0xffff, 0xffff);
  gCfg.button_width = 50;
  gCfg.button_height = 40;
  gCfg.button_border = 3;
  gCfg.button_distance = 10;
  free(gCfg.button_text);
  free(gCfg.button_font);
  gCfg.button_text = Copy("OK");
  gCfg.button_font = Copy("fixed");
}

/* The values are stored unchecked; Start does nothing when the screen number is out of range. relX
   and relY place the popup's centre as shares of the screen, so 0.5 and 0.5 centre it. */
void KSErrorPopup_SetInitialPosition(int screen, double relX, double relY, KvError* err) {
  (void)err;
  gCfg.screen = screen;
  gCfg.relX = relX;
  gCfg.relY = relY;
}
void KSErrorPopup_SetWindowSize(unsigned width, unsigned height) {
  gCfg.width = width;
  gCfg.height = height;
}
void KSErrorPopup_SetWindowBorderWidth(unsigned width, KvError* err) {
  (void)err;
  gCfg.border = width;
}
void KSErrorPopup_SetWindowColors(const void* border, const void* background, const void* text) {
  if (border) gCfg.window_colors[kBorder] = *(const XColor*)border;
  if (background) gCfg.window_colors[kBackground] = *(const XColor*)background;
  if (text) gCfg.window_colors[kText] = *(const XColor*)text;
}
/* Ignores a NULL record and a state outside 1 to 8. The strings are copied, so the caller keeps
   its own record. */
void KSErrorPopup_SetBehaviorForStateType(int state, const KSXtConfig_ErrorPopupBehavior* record,
                                          KvError* err) {
  (void)err;
  if (state < 1 || state >= kStates || !record) return;
  SetBehavior(state, record->type, record->text, record->image);
  free(gCfg.behaviors[state].font);
  gCfg.behaviors[state].font = Copy(record->font ? record->font : "fixed");
  gCfg.behaviors[state].image_DistanceToWindowTop = record->image_DistanceToWindowTop;
}
void KSErrorPopup_SetButtonAppearanceForMode(int mode,
                                             const KSXtConfig_ErrorPopupButtonAppearance* record,
                                             KvError* err) {
  (void)err;
  if (mode < 0 || mode >= kModes || !record) return;
  gCfg.buttons[mode] = *record;
}
void KSErrorPopup_SetButtonSize(unsigned width, unsigned height) {
  gCfg.button_width = width;
  gCfg.button_height = height;
}
void KSErrorPopup_SetButtonBorderWidth(unsigned width, KvError* err) {
  (void)err;
  gCfg.button_border = width;
}
void KSErrorPopup_SetButtonPos(unsigned distance, KvError* err) {
  (void)err;
  gCfg.button_distance = distance;
}
/* With a NULL font, or a NULL text in the next setter, Start makes no label and the button stays
   blank. */
void KSErrorPopup_SetButtonTextFont(const char* font, KvError* err) {
  (void)err;
  free(gCfg.button_font);
  gCfg.button_font = Copy(font);
}
void KSErrorPopup_SetButtonText(const char* text, KvError* err) {
  (void)err;
  free(gCfg.button_text);
  gCfg.button_text = Copy(text);
}

int KSErrorPopup_GetState(void) { return gPopup.state; }
int KSErrorPopup_IsVisible(void) { return gPopup.visible; }

static unsigned long PixelOf(KSProxyGuiColor* c) { return KSProxyGuiColors_GetCurrentPixvalOfColor(c); }

/* Where the button's top edge lies inside the popup. */
static int ButtonTop(void) {
  /* Computed in signed numbers, so a popup too low for its button gives a negative top, not a huge
     unsigned one. With the defaults: 215 - 40 - 6 - 10 = 159. */
  return (int)gCfg.height - (int)gCfg.button_height - 2 * (int)gCfg.button_border -
         (int)gCfg.button_distance;
}

/* Paints popup and button completely, so it serves a new state, a changed button look, an Expose
   and changed colours alike. Until EnterState has chosen a behaviour it does nothing. */
static void Redraw(void) {
  Display* dpy = KSProxyGuiCore_Display();
  Display_t* s;
  KSProxyGuiColor** b;
  int bottom, gap = 0;
  if (!dpy || !gPopup.behavior) return;
  s = &gPopup.states[gPopup.behavior];
  b = gPopup.button_colors[gPopup.button_mode];
  /* Pixel values are fetched anew because they can change with the colour set. Setting a
     background does not repaint a window; the XClearWindow calls below do, and wipe the old text. */
  XSetWindowBackground(dpy, gPopup.popup, PixelOf(gPopup.window_colors[kBackground]));
  XSetWindowBorder(dpy, gPopup.popup, PixelOf(gPopup.window_colors[kBorder]));
  XSetWindowBackground(dpy, gPopup.button, PixelOf(b[kBackground]));
  XSetWindowBorder(dpy, gPopup.button, PixelOf(b[kBorder]));
  XClearWindow(dpy, gPopup.popup);
  XClearWindow(dpy, gPopup.button);
  if (s->image)
    KSProxyGuiImages_Draw(s->image, gCfg.screen, gPopup.popup,
                          ((int)gCfg.width - (int)KSProxyGuiImages_GetWidth(s->image)) / 2, 10);
  XSetForeground(dpy, gPopup.gc, PixelOf(gPopup.window_colors[kText]));
  XSetBackground(dpy, gPopup.gc, PixelOf(gPopup.window_colors[kBackground]));
  bottom = ButtonTop() - (int)gCfg.button_border - 10;
  if (gPopup.reason_text) {
    KSProxyGuiTextExtents e;
    KSProxyGuiTexts_GetExtents(gPopup.reason_text, &e);
    /* Room for the reason line under the state's text: the ascent, the descent but at least 5, and
       5 more. Ascent 11 and descent 2 give 21, so with the default sizes the state's text ends at
       125 instead of 146. */
    gap = e.font_descent > 5 ? e.font_ascent + e.font_descent + 5 : e.font_ascent + 10;
  }
  if (s->text)
    KSProxyGuiTexts_DrawAligned(s->text, gCfg.screen, gPopup.popup, gPopup.gc, 10, 10,
                                (int)gCfg.width - 10, bottom - gap, KSProxyGuiAlign_Center,
                                KSProxyGuiAlign_End, NULL, NULL);
  if (gPopup.reason_text)
    KSProxyGuiTexts_DrawAligned(gPopup.reason_text, gCfg.screen, gPopup.popup, gPopup.gc, 10, 10,
                                (int)gCfg.width - 10, bottom, KSProxyGuiAlign_Center,
                                KSProxyGuiAlign_End, NULL, NULL);
  XSetForeground(dpy, gPopup.gc, PixelOf(b[kText]));
  XSetBackground(dpy, gPopup.gc, PixelOf(b[kBackground]));
  if (gPopup.button_label)
    KSProxyGuiTexts_DrawAligned(gPopup.button_label, gCfg.screen, gPopup.button, gPopup.gc, 5, 5,
                                (int)gCfg.button_width - 5, (int)gCfg.button_height - 5,
                                KSProxyGuiAlign_Center, KSProxyGuiAlign_Center, NULL, NULL);
  XFlush(dpy);
}

/* Leaves state as it is, so after the user dismisses the popup the next recording event is still
   judged by the state it showed. */
static void Hide(void) {
  Display* dpy = KSProxyGuiCore_Display();
  if (dpy) XUnmapWindow(dpy, gPopup.popup);
  gPopup.visible = 0;
}

/* Maps first and draws afterwards, because the server need not keep what is drawn into an unmapped
   window. */
static void Show(int withButton) {
  Display* dpy = KSProxyGuiCore_Display();
  if (!dpy) return;
  if (withButton)
    XMapWindow(dpy, gPopup.button);
  else
    XUnmapWindow(dpy, gPopup.button);
  XMapRaised(dpy, gPopup.popup);
  gPopup.visible = 1;
  Redraw();
}

/* Makes state the current one and shows or hides the popup as its type asks. The number is
   recorded even when the rest is skipped, before Start or outside 1 to 8. A reason of -1 means
   none, while 0 gets a text like the others. */
static void EnterState(int state, int reason) {
  Display_t* s;
  int type;
  gPopup.state = state;
  if (state < 1 || state >= kStates || !gPopup.started) return;
  s = &gPopup.states[state];
  gPopup.behavior = state;
  type = s->behavior.type;
  /* Has to be resolved before Show or Hide runs, while visible still tells about the previous
     state. By default this concerns state 6: a popup that is up stays up, now with its button, and
     a hidden one stays hidden. */
  if (type == KSErrorPopupBehaviorType_visible_if_visible_before)
    type = gPopup.visible ? KSErrorPopupBehaviorType_visible : KSErrorPopupBehaviorType_invisible;
  gPopup.shown_type = type;
  KSProxyGuiTexts_FreeGuiText(gPopup.reason_text);
  gPopup.reason_text = NULL;
  gPopup.reason = reason;
  if (reason != -1)
    gPopup.reason_text = KSProxyGuiTexts_CreateGuiText(XScribCtrl_ReasonToString(reason),
                                                       s->behavior.font ? s->behavior.font : "fixed");
  /* The button comes only with the plain visible type. A forced_visible popup has none, so the
     user can move it but not dismiss it. */
  if (type == KSErrorPopupBehaviorType_invisible)
    Hide();
  else
    Show(type == KSErrorPopupBehaviorType_visible);
}

/* The state left behind picks the new one and so whether the user is told: by default 7 is hidden,
   6 keeps a popup that is already up and 8 shows one. In states 0, 6, 7 and 8 nothing happens. */
void KSErrorPopup_IndicateRecordingStarted(void) {
  switch (gPopup.state) {
    case 1: EnterState(7, -1); break;
    case 2: EnterState(6, -1); break;
    case 3: case 4: case 5: EnterState(8, -1); break;
    default: break;
  }
}

/* Ignored in state 0 and also in state 3, so of several failures in a row the first keeps its
   reason on show. */
void KSErrorPopup_IndicateRecordingNotStarted(int reason) {
  int s = gPopup.state;
  if (s == 0 || s == 3) return;
  /* A second start while one records changes nothing the user must see. */
  if ((s == 6 || s == 7 || s == 8) && reason == 1) return;
  EnterState(3, reason);
}

/* Reason 0 leads to state 5, by default the stop at the user's request, and its text is shown as
   well; other values lead to state 4. */
void KSErrorPopup_IndicateRecordingFinished(int reason) {
  if (reason != 0)
    EnterState(4, reason);
  else
    EnterState(5, 0);
}

/* The lower bound comes last and wins when max is negative: a popup 260 wide on a screen of 200
   has max -60 and ends at 0. */
static void Clamp(int* v, int max) {
  if (*v > max) *v = max;
  if (*v < 0) *v = 0;
}

/* Handles the events of the popup and its button, returning 0 for an event it took and 1 for one
   it did not. */
static int HandleEvent(Display* dpy, void* client, XEvent* ev, void* data) {
  Window w = ev->xany.window;
  (void)client, (void)data;
  if (w != gPopup.popup && w != gPopup.button) return 1;
  switch (ev->type) {
    case ButtonPress:
      if (w == gPopup.popup) {
        /* The popup's position is its border's corner. */
        gPopup.drag_x = ev->xbutton.x + (int)gCfg.border;
        gPopup.drag_y = ev->xbutton.y + (int)gCfg.border;
      } else if (ev->xbutton.button == Button1) {
        gPopup.button_mode = kPressed;
        Redraw();
      }
      return 0;
    case ButtonRelease:
      /* X grabs the pointer for the button window during a press, so the release arrives, and
         dismisses the popup, even when the pointer has left the button. */
      if (w == gPopup.button && ev->xbutton.button == Button1) {
        Hide();
        /* No Redraw is needed, as the popup is hidden and Show paints it again. */
        gPopup.button_mode = kStandby;
      }
      return 0;
    case MotionNotify:
      if (w == gPopup.popup && (ev->xmotion.state & Button1Mask)) {
        int sw = DisplayWidth(dpy, gCfg.screen), sh = DisplayHeight(dpy, gCfg.screen);
        int x = ev->xmotion.x_root - gPopup.drag_x, y = ev->xmotion.y_root - gPopup.drag_y;
        Clamp(&x, sw - (int)gCfg.width - 2 * (int)gCfg.border);
        Clamp(&y, sh - (int)gCfg.height - 2 * (int)gCfg.border);
        XMoveWindow(dpy, gPopup.popup, x, y);
        /* Taking the offset anew after clamping lets the popup follow at once when the pointer
           turns back. At 1800 with offset 100 and a limit of 1660, x is 1660 and the offset
           becomes 140; at 1790 x is then 1650. */
        gPopup.drag_x = ev->xmotion.x_root - x;
        gPopup.drag_y = ev->xmotion.y_root - y;
      }
      return 0;
    case EnterNotify:
    case LeaveNotify:
      /* A pressed button keeps its look when the pointer leaves or enters, until the release. */
      if (w == gPopup.button && gPopup.button_mode != kPressed) {
        gPopup.button_mode = ev->type == EnterNotify ? kHover : kStandby;
        Redraw();
      }
      return 0;
    case Expose:
      if (w == gPopup.popup) Redraw();
      return 0;
    default:
      return 1;
  }
}

static void ColorsChanged(KSProxyGuiColorSet* set, void* data) {
  (void)set, (void)data;
  /* A hidden popup needs no painting, since Show fetches the new pixel values itself. A call
     during Start also draws nothing, with visible still 0. */
  if (gPopup.visible) Redraw();
}

/* Builds the colours, texts, images and windows once from gCfg and leaves mapping them to Show.
   Without a display, or when already started, it returns silently. */
void KSErrorPopup_Start(KvError* err) {
  Display* dpy = KSProxyGuiCore_Display();
  XSetWindowAttributes a;
  int i, m, x, y;
  Window root;
  (void)err;
  if (!dpy || gPopup.started || gCfg.screen < 0 || gCfg.screen >= ScreenCount(dpy)) return;
  gPopup.state = KSProxyGuiCore_AutoStartRequested() ? KSErrorPopup_StartupWithAutostart
                                                     : KSErrorPopup_StartupWithoutAutostart;
  gPopup.reason = -1;
  /* The last 0.5 rounds. With the defaults on a screen 1920 wide: 960 - 130 + 0.5 = 830.5, so x is
     830. */
  x = (int)(DisplayWidth(dpy, gCfg.screen) * gCfg.relX - (gCfg.width + 2.0 * gCfg.border) * 0.5 + 0.5);
  y = (int)(DisplayHeight(dpy, gCfg.screen) * gCfg.relY - (gCfg.height + 2.0 * gCfg.border) * 0.5 + 0.5);
  gPopup.colors = KSProxyGuiColors_NewColorSet(gCfg.screen, ColorsChanged, NULL);
  for (i = 0; i < 3; i++)
    gPopup.window_colors[i] = KSProxyGuiColors_NewColor(gPopup.colors, &gCfg.window_colors[i], NULL, NULL);
  for (m = 0; m < kModes; m++) {
    gPopup.button_colors[m][kBorder] =
        KSProxyGuiColors_NewColor(gPopup.colors, &gCfg.buttons[m].borderColor, NULL, NULL);
    gPopup.button_colors[m][kBackground] =
        KSProxyGuiColors_NewColor(gPopup.colors, &gCfg.buttons[m].backgroundColor, NULL, NULL);
    gPopup.button_colors[m][kText] =
        KSProxyGuiColors_NewColor(gPopup.colors, &gCfg.buttons[m].textColor, NULL, NULL);
  }
  /* A text whose font, or an image whose file, is missing is left out. */
  for (i = 1; i < kStates; i++) {
    Display_t* s = &gPopup.states[i];
    /* A shallow copy: the strings stay owned by gCfg, and EnterState reads the font through it
       later. Behaviours therefore have to be settled before Start. */
    s->behavior = gCfg.behaviors[i];
    s->text = s->behavior.text
                  ? KSProxyGuiTexts_CreateGuiText(s->behavior.text,
                                                  s->behavior.font ? s->behavior.font : "fixed")
                  : NULL;
    s->image = s->behavior.image ? KSProxyGuiImages_CreateGuiImageFromFile(s->behavior.image, gPopup.colors)
                                 : NULL;
  }
  /* Comes after the images, which were given the same colour set, and before the first use of
     PixelOf. */
  KSProxyGuiColors_ComputePixvals(gPopup.colors);

  root = RootWindow(dpy, gCfg.screen);
  memset(&a, 0, sizeof a);
  a.override_redirect = True;
  a.save_under = True;
  a.background_pixel = PixelOf(gPopup.window_colors[kBackground]);
  a.border_pixel = PixelOf(gPopup.window_colors[kBorder]);
  a.event_mask = ExposureMask | ButtonPressMask | ButtonMotionMask;
  gPopup.popup = XCreateWindow(dpy, root, x, y, gCfg.width, gCfg.height, gCfg.border,
                               DefaultDepth(dpy, gCfg.screen), InputOutput,
                               DefaultVisual(dpy, gCfg.screen),
                               CWOverrideRedirect | CWSaveUnder | CWBackPixel | CWBorderPixel | CWEventMask,
                               &a);
  a.background_pixel = PixelOf(gPopup.button_colors[kStandby][kBackground]);
  a.border_pixel = PixelOf(gPopup.button_colors[kStandby][kBorder]);
  a.event_mask = ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
  gPopup.button = XCreateWindow(
      dpy, gPopup.popup,
      (int)((gCfg.width - gCfg.button_width - 2 * gCfg.button_border) / 2), ButtonTop(),
      gCfg.button_width, gCfg.button_height, gCfg.button_border, CopyFromParent, InputOutput,
      CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &a);
  gPopup.button_label = gCfg.button_text && gCfg.button_font
                            ? KSProxyGuiTexts_CreateGuiText(gCfg.button_text, gCfg.button_font)
                            : NULL;
  /* One GC serves both windows, as the button takes its depth from the popup. */
  gPopup.gc = XCreateGC(dpy, gPopup.popup, 0, NULL);
  KSProxyGuiCore_AddEventHandler(HandleEvent, NULL);
  /* EnterState shows nothing while started is 0, so this is set before recording sessions are
     followed. */
  gPopup.started = 1;
  KSProxyGuiCore_FollowRecordingSessions();
  XFlush(dpy);
}
