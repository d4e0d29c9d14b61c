/*
 * Keeps a linked chain of drawing steps and runs them over each captured image, collecting the
 * rectangles they report. Start-up links in the two standard steps; each overlay argument is then
 * parsed, its files are loaded, and it is placed relative to the cursor step through a shared
 * handle. A frame walks the chain from its head, so a later step draws over an earlier one. The
 * standard steps must be registered before the overlays, or the handle is still null and an
 * overlay ends up behind the cursor in the chain and draws over it.
 */
#include "Play/KSExporter/KSExporter_FrameModifier.h"

#include <ctype.h>
#include <stdio.h>

#include <string>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/KSExporter/KSExporter_XImage.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayCursor.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "Play/xobjects/KvPlayPixmapFont.h"

namespace kestrel {

KSExporter_FrameModifier_Handle gCursorPluginHandle = nullptr;

namespace {

// Both are null for an empty chain; otherwise gTail is the node whose next is null.
KSExporter_FrameModifier_Handle gHead = nullptr;
KSExporter_FrameModifier_Handle gTail = nullptr;

// Puts node in front of whatever *field points to, where field is gHead or some node's next. With
// A -> C and field = &A->next, B takes C as its next, C's backLink moves to &B->next, and A's next
// becomes B. *field is overwritten last because the old successor is read from it first.
void LinkAt(KSExporter_FrameModifier_Handle node, KSExporter_FrameModifier_Handle* field) {
  node->next = *field;
  node->backLink = field;
  if (node->next)
    node->next->backLink = &node->next;
  else
    gTail = node;
  *field = node;
}

// Reads an overlay description, skipping white space everywhere.
class OverlayReader {
 public:
  explicit OverlayReader(const char* text) : fText(text) {}
  // The next character, or -1 at the end.
  int Get() {
    while (fText[fPos] && isspace(static_cast<unsigned char>(fText[fPos]))) fPos++;
    if (!fText[fPos]) {
      fFailed = true;
      return -1;
    }
    // Without the cast, a byte above 127 could come out negative and be taken for the end marker.
    return static_cast<unsigned char>(fText[fPos++]);
  }
  // Restores the failure flag as well as the position, so looking ahead at the end of the text
  // does not count as a failed read.
  int Peek() {
    size_t save = fPos;
    bool failed = fFailed;
    int c = Get();
    fPos = save;
    fFailed = failed;
    return c;
  }
  bool AtEnd() { return Peek() < 0; }
  // Counts from 0 and lies just past the last character taken; -1 once Get has run into the end.
  long Position() const { return fFailed ? -1 : static_cast<long>(fPos); }

 private:
  // Borrowed, so the text must outlive the reader.
  const char* fText;
  size_t fPos = 0;
  bool fFailed = false;
};

struct ParseError {
  std::string message;
};

std::string Quoted(int c) { return c < 0 ? std::string() : std::string(1, static_cast<char>(c)); }

// Takes the character even when it is the wrong one, so the position reported afterwards lies
// behind it.
void Expect(OverlayReader& r, char wanted) {
  int c = r.Get();
  if (c != wanted)
    throw ParseError{std::string("expected '") + wanted + "' but got '" + Quoted(c) + "'."};
}

// The first ')' ends the text and is consumed. Since Get drops white space, "a b.ppm)" yields
// "ab.ppm".
std::string ReadUpToParen(OverlayReader& r) {
  std::string s;
  for (;;) {
    int c = r.Get();
    if (c < 0) throw ParseError{"unexpected end of string"};
    if (c == ')') return s;
    s += static_cast<char>(c);
  }
}

// Stops at the first non-digit and leaves it unread. No digits give 0, so "pos(a,5)" fails only at
// the following Expect, which finds 'a' instead of the comma.
int ReadNumber(OverlayReader& r) {
  bool negative = false;
  if (r.Peek() == '-') {
    r.Get();
    negative = true;
  }
  int v = 0;
  while (r.Peek() >= '0' && r.Peek() <= '9') v = v * 10 + (r.Get() - '0');
  return negative ? -v : v;
}

}  // namespace

void KSExporter_FrameModifier_Init(KvError* err) {}
void KSExporter_FrameModifier_Shutdown(KvError* err) {}

KSExporter_FrameModifier_Handle KSExporter_FrameModifier_RegisterPlugin(
    KSExporter_FrameModifier_Plugin* plugin,
    KSExporter_FrameModifier_Plugin::ERegisterPosition position,
    KSExporter_FrameModifier_Handle handle, KvError* err) {
  auto* node = new KSExporter_FrameModifier_Plugin_Handle_InternalData{plugin, nullptr, nullptr};
  // The first node ignores position and handle; the cases below that use gTail->next need a
  // non-null tail.
  if (!gHead) {
    LinkAt(node, &gHead);
    return node;
  }
  switch (position) {
    case KSExporter_FrameModifier_Plugin::kFront:
      LinkAt(node, &gHead);
      break;
    case KSExporter_FrameModifier_Plugin::kAfter:
      LinkAt(node, handle ? &handle->next : &gTail->next);
      break;
    case KSExporter_FrameModifier_Plugin::kBefore:
      // handle->backLink is the field now pointing at handle, so no search is needed. Repeated
      // inserts before the same handle keep their order: O1, then O2, before C gives O1, O2, C.
      LinkAt(node, handle ? handle->backLink : &gHead);
      break;
    default:
      LinkAt(node, &gTail->next);
      break;
  }
  return node;
}

// Frees the nodes but not the plugins they point to. The cursor handle is cleared too, as it would
// otherwise point to a freed node.
void KSExporter_FrameModifier_ResetRegistry(void) {
  while (gHead) {
    KSExporter_FrameModifier_Handle next = gHead->next;
    delete gHead;
    gHead = next;
  }
  gTail = nullptr;
  gCursorPluginHandle = nullptr;
}

namespace {
std::vector<KSExporter_Rect> gDrawn;
}  // namespace

// Coordinates are stored unclipped and may be negative; empty rectangles are dropped.
void KSExporter_FrameModifier_NoteDrawn(int x, int y, int w, int h) {
  if (w > 0 && h > 0) gDrawn.push_back({x, y, w, h});
}

// The reference is to the live list, which the next ModifyFrame call clears.
const std::vector<KSExporter_Rect>& KSExporter_FrameModifier_DrawnRects(void) { return gDrawn; }

void KSExporter_FrameModifier_ModifyFrame(unsigned long long frameNumber,
                                          unsigned long long soundSampleNumber, Time recTime,
                                          int screen, KSExporter_CaptureArea_struct* area,
                                          KSExporter_PpmImage* image, KvError* err) {
  gDrawn.clear();
  for (KSExporter_FrameModifier_Handle n = gHead; n; n = n->next) {
    const Time* start = n->plugin->GetStartRecTime();
    const Time* end = n->plugin->GetEndRecTime();
    // Both limits are inclusive: with a range of 10 to 20, a frame at 10 or at 20 is still
    // modified.
    if ((start && *start > recTime) || (end && *end < recTime)) continue;
    n->plugin->ModifyFrame(frameNumber, soundSampleNumber, recTime, screen, area, image, err);
  }
}

void KSExporter_FrameModifier_RegisterStandardPlugins(KvError* err) {
  KSExporter_FrameModifier_Handle windows = KSExporter_FrameModifier_RegisterPlugin(
      new KSExporter_FrameModifier_OverlayWindows(), KSExporter_FrameModifier_Plugin::kFront,
      nullptr, err);
  gCursorPluginHandle = KSExporter_FrameModifier_RegisterPlugin(
      new KSExporter_FrameModifier_Cursor(), KSExporter_FrameModifier_Plugin::kAfter, windows, err);
}

void KSExporter_FrameModifiers_Startup(KvError* err) {
  KSExporter_FrameModifier_Init(err);
  KSExporter_FrameModifier_RegisterStandardPlugins(err);
}

void KSExporter_FrameModifier_AddOverlay(const char* commandlineArg, KvError* err) {
  auto* overlay = new KSExporter_FrameModifier_Overlay();
  overlay->GetParametersFromCommandlineArg(commandlineArg, err);
  overlay->Register(err);
  // A disabled overlay is never registered; it is kept like the others, until exit.
}

void KSExporter_FrameModifiers_Shutdown(KvError* err) { KSExporter_FrameModifier_Shutdown(err); }

// Null is treated as an empty text, which is a parse error, as is a trailing comma: both leave no
// identifier to read.
void KSExporter_FrameModifier_Overlay::GetParametersFromCommandlineArg(const char* value,
                                                                       KvError* err) {
  OverlayReader r(value ? value : "");
  try {
    for (;;) {
      int c = r.Get();
      if (c < 0 || !isalpha(c))
        throw ParseError{"identifier expected, but got '" + Quoted(c) + "' instead"};
      std::string id(1, static_cast<char>(c));
      while (isalnum(r.Peek())) id += static_cast<char>(r.Get());
      Expect(r, '(');
      if (id == "image") {
        imagePath = ReadUpToParen(r);
      } else if (id == "alpha") {
        alphaPath = ReadUpToParen(r);
      } else if (id == "pos") {
        x = ReadNumber(r);
        Expect(r, ',');
        y = ReadNumber(r);
        Expect(r, ')');
      }
      if (r.AtEnd()) break;
      Expect(r, ',');
    }
  } catch (const ParseError& e) {
    fprintf(stderr, "Parse error in overlay config string near position %ld : %s\n", r.Position(),
            e.message.c_str());
    enabled = false;
    return;
  }
  enabled = true;
  KSExporter_ReadImageFromFile(imagePath.c_str(), &image, err);
  if (KvError_IsSet(err)) {
    fprintf(stderr, "ksexporter: overlay image \"%s\" could not be read; overlay disabled.\n",
            imagePath.c_str());
    enabled = false;
    return;
  }
  // The alpha file is optional, so its failure goes into a local error and only clears hasAlpha;
  // an unreadable main image disables the overlay instead.
  KvError alphaErr = nullptr;
  KSExporter_ReadGrayScaleImageFromFile(alphaPath.c_str(), &image.alpha, &alphaErr);
  image.hasAlpha = !KvError_IsSet(&alphaErr);
  if (!alphaPath.empty() && !image.hasAlpha)
    fprintf(stderr, "ksexporter: overlay alpha \"%s\" could not be read; overlay drawn opaque.\n",
            alphaPath.c_str());
  KvError_Release(&alphaErr);
}

void KSExporter_FrameModifier_Overlay::Register(KvError* err) {
  if (!enabled) return;
  KSExporter_FrameModifier_RegisterPlugin(this, kBefore, gCursorPluginHandle, err);
}

void KSExporter_FrameModifier_Overlay::ModifyFrame(unsigned long long, unsigned long long, Time,
                                                   int, KSExporter_CaptureArea_struct*,
                                                   KSExporter_PpmImage* frame, KvError* err) {
  if (!enabled) return;
  KSExporter_DrawPpmImageIntoPpmImage(frame, &image, x, y, err);
  // Notes the full image size at (x, y), whatever the alpha or the frame's edges leave visible.
  KSExporter_FrameModifier_NoteDrawn(x, y, image.cols, image.rows);
}

void KSExporter_FrameModifier_Cursor::ModifyFrame(unsigned long long, unsigned long long, Time,
                                                  int screen, KSExporter_CaptureArea_struct* area,
                                                  KSExporter_PpmImage* image, KvError* err) {
  if (!cfg_showCursor || screen != KvPlayCtrl_GetCursorScreenNum()) return;
  Ptr<KvPlayXID_Cursor> cursor = KvPlayCtrl_GetCursor(err);
  // Gives null for a null cursor as well as for one of another kind; either way nothing is drawn.
  auto* external = dynamic_cast<KvPlayXID_ExternalCursor*>(cursor.Get());
  if (!external || !external->GetXFixesCursorVisible(err)) return;
  int px = 0, py = 0;
  KvPlayCtrl_GetCursorPos(&px, &py);
  if (external->GetShapeType(err) == 1) {
    unsigned w = 0, h = 0, hx = 0, hy = 0;
    const unsigned* pixels = nullptr;
    external->GetARGBShape(&w, &h, &hx, &hy, &pixels);
    if (!pixels) return;
    // Moves from screen to image coordinates: pointer 500, hot spot 4 and area origin 100 give
    // 396. A pointer at 101 gives -3, so the hot spot is cast to int first to keep the subtraction
    // signed.
    const int x = px - static_cast<int>(hx) - area->x, y = py - static_cast<int>(hy) - area->y;
    KSExporter_DrawARGBImageIntoPpmImage(image, pixels, static_cast<int>(w), static_cast<int>(h),
                                         0xff000000, 0xff0000, 0xff00, 0xff, x, y);
    KSExporter_FrameModifier_NoteDrawn(x, y, static_cast<int>(w), static_cast<int>(h));
    return;
  }
  Ptr<KvPlayXID_Pixmap> source, mask;
  int sw = 0, sh = 0, mw = 0, mh = 0;
  XColor fg = {}, bg = {};
  unsigned hx = 0, hy = 0;
  external->GetPixmapShape(&source, &sw, &sh, &mask, &mw, &mh, &fg, &bg, &hx, &hy, err);
  if (!source || !mask) return;
  const int x = px - static_cast<int>(hx) - area->x, y = py - static_cast<int>(hy) - area->y;
  KSExporter_DrawMaskedBitmapIntoPpmImage(image, source->GetXlibPixmap(), sw, sh,
                                          mask->GetXlibPixmap(), mw, mh, fg, bg, x, y);
  // The noted size is the mask's, not the source's.
  KSExporter_FrameModifier_NoteDrawn(x, y, mw, mh);
}

}  // namespace kestrel
