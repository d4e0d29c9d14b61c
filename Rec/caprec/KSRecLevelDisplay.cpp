#include "Rec/caprec/KSRecLevelDisplay.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kestrel {

namespace {

// Digits of 3 × 5 pixels and a colon of 1 × 5, the top row first, the leftmost pixel in
// the highest bit: the meter is 9 pixels across, and no font of the server is needed.
struct Glyph {
  int width;
  unsigned char rows[5];
};
const Glyph kDigits[10] = {
    {3, {7, 5, 5, 5, 7}}, {3, {2, 6, 2, 2, 7}}, {3, {7, 1, 7, 4, 7}}, {3, {7, 1, 7, 1, 7}}, {3, {5, 5, 7, 1, 1}},
    {3, {7, 4, 7, 1, 7}}, {3, {7, 4, 7, 5, 7}}, {3, {7, 1, 1, 2, 2}}, {3, {7, 5, 7, 5, 7}}, {3, {7, 5, 7, 1, 7}},
};
const Glyph kColon = {1, {0, 1, 0, 1, 0}};
constexpr int kGlyphHeight = 5;

const Glyph& GlyphOf(char c) { return c >= '0' && c <= '9' ? kDigits[c - '0'] : kColon; }

}  // namespace

void KSRecLevelDisplay::SetRecordingTime(long seconds) {
  char text[32] = "";
  if (seconds >= 0) snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  if (fTimeText == text) return;
  fTimeText = text;
  RefreshAll();
}

void KSRecLevelDisplay::SetPos(int x, int y) {
  fX = x;
  fY = y;
  fCommitted = false;
}

void KSRecLevelDisplay::SetSize(unsigned width, unsigned height) {
  fPendingWidth = width;
  fPendingHeight = height;
  fCommitted = false;
}

void KSRecLevelDisplay::SetOrientation(EOrientation orientation) {
  fPendingOrientation = orientation;
  fCommitted = false;
}

void KSRecLevelDisplay::SetRecLevelColors(unsigned long background, unsigned long level, unsigned long overdrive,
                                          unsigned long inactive) {
  fBackground = background;
  fLevelColor = level;
  fOverdriveColor = overdrive;
  fInactive = inactive;
}

void KSRecLevelDisplay::UpdateReclevel(float level, float overdriveShare) {
  fLevel = level;
  fOverdrive = overdriveShare;
  RefreshAll();
}

void KSRecLevelDisplay::Activate() {
  fActive = true;
  RefreshAll();
}

void KSRecLevelDisplay::Deactivate() {
  fActive = false;
  RefreshAll();
}

void KSRecLevelDisplay::RefreshAll() { Refresh(fWindow, fSecondWindow); }

void KSRecLevelDisplay::CreateInternal() {
  CommitPosition();
  Display* display = GetXlibDisplay();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = fBackground;
  attributes.event_mask = ExposureMask;
  const unsigned long mask = CWBackPixel | CWEventMask;
  fWindow = XCreateWindow(display, fParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent, InputOutput,
                          CopyFromParent, mask, &attributes);
  if (fSecondParentWindow)
    fSecondWindow = XCreateWindow(display, fSecondParentWindow, fX, fY, fWidth, fHeight, 0, CopyFromParent,
                                  InputOutput, CopyFromParent, mask, &attributes);
  XGCValues values{};
  values.foreground = fLevelColor;
  fGC = XCreateGC(display, fWindow, GCForeground, &values);
}

void KSRecLevelDisplay::Show() {
  for (Window w : {fWindow, fSecondWindow}) {
    if (!w) continue;
    XMapWindow(GetXlibDisplay(), w);
    Refresh(w);
  }
}

void KSRecLevelDisplay::Hide() {
  for (Window w : {fWindow, fSecondWindow})
    if (w) XUnmapWindow(GetXlibDisplay(), w);
}

void KSRecLevelDisplay::ProcessEvent(XEvent* event) {
  if (event->type != Expose) return;
  const Window w = event->xexpose.window;
  if (w && (w == fWindow || w == fSecondWindow)) Refresh(w);
}

void KSRecLevelDisplay::CommitPosition() {
  if (fCommitted) return;
  for (Window w : {fWindow, fSecondWindow})
    if (w) XMoveResizeWindow(GetXlibDisplay(), w, fX, fY, fPendingWidth, fPendingHeight);
  fWidth = fPendingWidth;
  fHeight = fPendingHeight;
  const bool turned = fOrientation != fPendingOrientation;
  fOrientation = fPendingOrientation;
  fCommitted = true;
  if (turned) RefreshAll();
}

KSRecLevelDisplay::BarGeometry KSRecLevelDisplay::Geometry() const {
  BarGeometry g;
  g.horizontal = fOrientation == kHorizontal;
  g.length = int(g.horizontal ? fWidth : fHeight);
  g.across = int(g.horizontal ? fHeight : fWidth);
  // The bar keeps 5 % of the long side free at each end and 20 % of the short side. The
  // factors just below 0.95 and 0.8 make the ends fall on whole pixels the same way for
  // every size (100 long: columns 5 to 94; 10 wide: rows 2 to 7).
  g.start = int(float(g.length) * 0.05f);
  g.end = int(double(g.length) * 0.9499999992549419);
  g.top = int(float(g.across) * 0.2f);
  g.thick = int(double(g.across) * 0.7999999970197678) + 1 - g.top;
  g.pos = g.start;
  if (fActive) {
    const float ratio = (fLevel - fMinimum) / (fMaximum - fMinimum);
    const int n = g.end + 1 - g.start;
    g.pos = std::min(std::max(int(float(g.start) + float(n) * ratio), g.start), g.end);
  }
  return g;
}

void KSRecLevelDisplay::Refresh(Window window, Window mirror) {
  if (!window && !mirror) return;
  CommitPosition();
  Display* display = GetXlibDisplay();
  const BarGeometry g = Geometry();
  const int L = g.length, start = g.start, pos = g.pos;

  struct Fill {
    unsigned long color;
    int along, length;  // along the long side
    bool fromBottom;     // of a vertical meter: counted from its lower end
  };
  Fill fills[3];
  int count = 0;
  if (fActive) {
    const int split = int(float(pos) - float(pos - start) * fOverdrive);
    fills[count++] = {fOverdriveColor, split, pos - split, true};
    fills[count++] = {fLevelColor, start, split - start, true};
    fills[count++] = {fBackground, pos, L - pos, true};
  } else {
    fills[count++] = {fInactive, start, g.end + 1 - start, false};
  }
  PlaceTime(g);
  for (Window w : {window, mirror}) {
    if (!w) continue;
    for (int i = 0; i < count; ++i) {
      const Fill& f = fills[i];
      // An overdrive share outside 0..1 would give a negative length: nothing to draw.
      if (f.length <= 0 || g.thick <= 0) continue;
      XGCValues values{};
      values.foreground = f.color;
      XChangeGC(display, fGC, GCForeground, &values);
      if (g.horizontal)
        XFillRectangle(display, w, fGC, f.along, g.top, f.length, g.thick);
      else
        XFillRectangle(display, w, fGC, g.top, f.fromBottom ? L - f.along - f.length : f.along, g.thick, f.length);
    }
    for (auto [points, color] : {std::pair{&fTimeOver, fBackground}, std::pair{&fTimeBeside, fLevelColor}}) {
      if (points->empty()) continue;
      XGCValues values{};
      values.foreground = color;
      XChangeGC(display, fGC, GCForeground, &values);
      XDrawPoints(display, w, fGC, points->data(), int(points->size()), CoordModeOrigin);
    }
  }
  XFlush(display);
}

void KSRecLevelDisplay::PlaceTime(const BarGeometry& g) {
  fTimeOver.clear();
  fTimeBeside.clear();
  if (fTimeText.empty()) return;
  const bool horizontal = g.horizontal;
  const int L = g.length, S = g.across;
  int width = -1;
  for (char c : fTimeText) width += GlyphOf(c).width + 1;
  // Too small a meter shows no time rather than a part of it.
  if (width > L || kGlyphHeight > S) return;
  // Horizontal: left to right in the middle. Vertical: turned a quarter to the left,
  // read from the bottom up, as the bar grows.
  const int first = (L - width) / 2, across0 = (S - kGlyphHeight) / 2;
  int along = first;
  for (char c : fTimeText) {
    const Glyph& glyph = GlyphOf(c);
    for (int row = 0; row < kGlyphHeight; ++row)
      for (int col = 0; col < glyph.width; ++col) {
        if (!(glyph.rows[row] >> (glyph.width - 1 - col) & 1)) continue;
        const int a = along + col, across = across0 + row;
        // What the bar drew there: an active bar from `start` up to `pos` (counted from
        // the bottom when vertical), an inactive one from `start` to `end` (from the top).
        const int b = !horizontal && !fActive ? L - 1 - a : a;
        const bool onBar = across >= g.top && across < g.top + g.thick && b >= g.start &&
                           (fActive ? b < g.pos : b <= g.end);
        XPoint p;
        p.x = short(horizontal ? a : across);
        p.y = short(horizontal ? across : L - 1 - a);
        (onBar ? fTimeOver : fTimeBeside).push_back(p);
      }
    along += glyph.width + 1;
  }
}

}  // namespace kestrel
