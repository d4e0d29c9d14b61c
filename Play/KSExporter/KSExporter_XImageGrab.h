// Grabbing a replayed screen from the exporter's own X server for the whole export, and
// the server's record of what has been drawn on it since the last look.
//
// Pixels come through MIT-SHM into one shared segment per screen that lives until the
// export ends, when the server is on this machine and offers the extension; otherwise
// (or with KREL_EXPORTER_CAPTURE=xgetimage) through XGetImage. What was drawn comes from
// the server's DAMAGE extension on the root window, which sees every request of the
// replay (drawing, window maps, backgrounds, exposures) whatever path it took; a server
// without it reports "unknown", and everything counts as drawn.
//
// Main thread only; `display` must be open.
#pragma once

#include <X11/Xlib.h>

#include <vector>

namespace kestrel {

struct KSExporter_Rect {
  int x, y, width, height;
  bool operator==(const KSExporter_Rect&) const = default;
};

// Whether two rectangles overlap (empty ones overlap nothing).
bool KSExporter_RectsOverlap(const KSExporter_Rect& a, const KSExporter_Rect& b);
// a cut to b; width or height 0 when they do not overlap.
KSExporter_Rect KSExporter_IntersectRects(const KSExporter_Rect& a, const KSExporter_Rect& b);

// How the grabs are made: "xgetimage" (KREL_EXPORTER_CAPTURE=xgetimage) is the plain
// path, one XGetImage of the whole area per frame and no damage tracking, with each FLV
// packet made on the main thread before the next frame is replayed, kept for
// comparison; the default grabs through MIT-SHM where it can and only what was drawn,
// and packs beside the replay (KSExporter_TilePacker.h).
bool KSExporter_PlainXGetImageCapture(void);

class KSExporter_ScreenGrabber {
 public:
  // The grabber of screen `screen` of `display`, made at first use.
  static KSExporter_ScreenGrabber* Of(int screen);
  // Releases every grabber (before the display closes).
  static void DeleteAll(void);

  // The w x h area at (x, y) of the root window, or null (the server refused). The image
  // belongs to the grabber and stays valid until its next Grab.
  XImage* Grab(int x, int y, unsigned w, unsigned h);
  // Moves what was drawn since the last call (root coordinates) into rects and returns
  // true; false when the server cannot tell (everything must count as drawn). Asks the
  // server only when a damage event came since the last call (NoteEvent).
  bool TakeDamage(std::vector<KSExporter_Rect>* rects);
  // Every event read from the connection: the server sends one damage event when a
  // screen is first drawn on after TakeDamage, so a frame without one needs no question.
  static void NoteEvent(const XEvent& event);
  bool UsesShm() const { return fShmImage != nullptr; }

  // Grabs made and pixels grabbed, by all grabbers, for the statistics line.
  static unsigned long long GrabCount(void);
  static unsigned long long ShmGrabCount(void);
  static unsigned long long GrabbedPixels(void);
  static unsigned long long DamageQueries(void);

  ~KSExporter_ScreenGrabber();

 private:
  explicit KSExporter_ScreenGrabber(int screen);
  void SetUpShm();
  void SetUpDamage();

  int fScreen;
  XImage* fShmImage = nullptr;  // the whole screen's size; grabs of parts reuse its segment
  void* fShmInfo = nullptr;     // XShmSegmentInfo, kept out of this header
  XImage* fPlainImage = nullptr;
  unsigned long fDamage = 0;  // Damage, 0: none
  unsigned long fRegion = 0;  // XserverRegion the damage is moved into
  bool fDamageEventSeen = true;  // since the last TakeDamage (at first: ask anyway)
};

}  // namespace kestrel
