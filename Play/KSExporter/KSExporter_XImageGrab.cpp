/*
 * Grabs parts of a screen's root window and keeps track of where the screen was drawn on. One
 * grabber per screen is made at first use; it tries to set up a shared memory image and damage
 * tracking, and works without either one when the server does not offer it. Grab then uses
 * XGetImage, and TakeDamage answers that it cannot tell. NoteEvent must have been given the damage
 * events read so far before TakeDamage is called, because the flag it sets decides whether the
 * server is asked at all.
 */
#include "Play/KSExporter/KSExporter_XImageGrab.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <map>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "Play/xobjects/KvPlayShmPut.h"

namespace kestrel {

namespace {

// Owns the grabbers, by screen number, until DeleteAll.
std::map<int, KSExporter_ScreenGrabber*> gGrabbers;
unsigned long long gGrabCount = 0, gShmGrabCount = 0, gGrabbedPixels = 0, gDamageQueries = 0;
int gDamageEventBase = -1;  // -1: no damage extension in use

}  // namespace

bool KSExporter_RectsOverlap(const KSExporter_Rect& a, const KSExporter_Rect& b) {
  // The right and bottom edges are exclusive: a rectangle at x 0 of width 10 and one at x 10 only
  // touch and do not overlap. An empty rectangle overlaps nothing.
  return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.x < b.x + b.width &&
         b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

KSExporter_Rect KSExporter_IntersectRects(const KSExporter_Rect& a, const KSExporter_Rect& b) {
  const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  // Without a common area the size is set to 0 x 0 rather than negative, so the result counts as
  // empty in KSExporter_RectsOverlap.
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

bool KSExporter_PlainXGetImageCapture(void) {
  // The environment is read at the first call only; a later change of the variable has no effect.
  static const bool plain = [] {
    const char* v = getenv("KREL_EXPORTER_CAPTURE");
    return v && strcmp(v, "xgetimage") == 0;
  }();
  return plain;
}

KSExporter_ScreenGrabber* KSExporter_ScreenGrabber::Of(int screen) {
  // A reference to the map's slot, so the new grabber is stored by the assignment below.
  KSExporter_ScreenGrabber*& g = gGrabbers[screen];
  if (!g) g = new KSExporter_ScreenGrabber(screen);
  return g;
}

// Must run while the display is still open, since the destructors send X requests. After it, Of
// makes new grabbers, so pointers got earlier must not be used.
void KSExporter_ScreenGrabber::DeleteAll(void) {
  for (auto& entry : gGrabbers) delete entry.second;
  gGrabbers.clear();
}

unsigned long long KSExporter_ScreenGrabber::GrabCount(void) { return gGrabCount; }
unsigned long long KSExporter_ScreenGrabber::ShmGrabCount(void) { return gShmGrabCount; }
unsigned long long KSExporter_ScreenGrabber::GrabbedPixels(void) { return gGrabbedPixels; }
unsigned long long KSExporter_ScreenGrabber::DamageQueries(void) { return gDamageQueries; }

void KSExporter_ScreenGrabber::NoteEvent(const XEvent& event) {
  // The server assigns the extension's event numbers at run time, so the type is compared with the
  // base found in SetUpDamage.
  if (gDamageEventBase < 0 || event.type != gDamageEventBase + XDamageNotify) return;
  const Damage damage = reinterpret_cast<const XDamageNotifyEvent&>(event).damage;
  for (auto& entry : gGrabbers)
    if (entry.second->fDamage == damage) entry.second->fDamageEventSeen = true;
}

KSExporter_ScreenGrabber::KSExporter_ScreenGrabber(int screen) : fScreen(screen) {
  // In plain mode neither extension is set up, so Grab goes through XGetImage and TakeDamage
  // returns false.
  if (KSExporter_PlainXGetImageCapture()) return;
  SetUpShm();
  SetUpDamage();
}

void KSExporter_ScreenGrabber::SetUpShm() {
  if (!XShmQueryExtension(display)) return;
  auto* info = new XShmSegmentInfo();
  // Made for the full screen, so that the segment sized from it has room for whatever part of the
  // screen is grabbed later.
  XImage* image = XShmCreateImage(display, DefaultVisual(display, fScreen),
                                  static_cast<unsigned>(DefaultDepth(display, fScreen)), ZPixmap,
                                  nullptr, info, static_cast<unsigned>(DisplayWidth(display, fScreen)),
                                  static_cast<unsigned>(DisplayHeight(display, fScreen)));
  if (!image) {
    delete info;
    return;
  }
  info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height,
                       IPC_CREAT | 0600);
  // A failed shmget gets the same value that shmat returns on failure, so the one test below
  // covers both.
  info->shmaddr = info->shmid < 0 ? reinterpret_cast<char*>(-1)
                                  : static_cast<char*>(shmat(info->shmid, nullptr, 0));
  if (info->shmaddr == reinterpret_cast<char*>(-1)) {
    // A System V segment outlives its process unless it is removed, so it must not be left behind
    // here.
    if (info->shmid >= 0) shmctl(info->shmid, IPC_RMID, nullptr);
    XDestroyImage(image);
    delete info;
    return;
  }
  image->data = info->shmaddr;
  info->readOnly = False;
  // A server on another machine, or in another IPC namespace, refuses the attach: the
  // grabber falls back to plain XGetImage then.
  if (!KvPlayShmPut_AttachSegment(display, info)) {
    shmdt(info->shmaddr);
    // The segment is already detached, so the image must not keep pointing into it.
    image->data = nullptr;
    XDestroyImage(image);
    delete info;
    return;
  }
  fShmImage = image;
  fShmInfo = info;
}

void KSExporter_ScreenGrabber::SetUpDamage() {
  int damageEvent = 0, fixesEvent = 0, error = 0, major = 0, minor = 0;
  // The damage is fetched through an XFixes region, and regions exist from version 2 of that
  // extension on.
  if (!XDamageQueryExtension(display, &damageEvent, &error) ||
      !XFixesQueryExtension(display, &fixesEvent, &error) ||
      !XFixesQueryVersion(display, &major, &minor) || major < 2)
    return;
  // NonEmpty: a single event when damage appears, which the run's queue drain hands to
  // NoteEvent; the rectangles themselves are fetched when a frame is taken.
  fDamage = XDamageCreate(display, RootWindow(display, fScreen), XDamageReportNonEmpty);
  gDamageEventBase = damageEvent;
  // Starts empty and is used again as the target of each TakeDamage.
  fRegion = XFixesCreateRegion(display, nullptr, 0);
}

KSExporter_ScreenGrabber::~KSExporter_ScreenGrabber() {
  if (fDamage) XDamageDestroy(display, fDamage);
  if (fRegion) XFixesDestroyRegion(display, fRegion);
  if (fShmImage) {
    auto* info = static_cast<XShmSegmentInfo*>(fShmInfo);
    XShmDetach(display, info);
    // Makes sure the server has handled the detach before the memory is unmapped here.
    XSync(display, False);
    shmdt(info->shmaddr);
    fShmImage->data = nullptr;
    XDestroyImage(fShmImage);
    delete info;
  }
  if (fPlainImage) XDestroyImage(fPlainImage);
}

// The returned image stays the grabber's own: callers must not destroy it, and the next Grab on
// the same screen overwrites or frees it. Null means that the grab failed.
XImage* KSExporter_ScreenGrabber::Grab(int x, int y, unsigned w, unsigned h) {
  gGrabCount++;
  gGrabbedPixels += static_cast<unsigned long long>(w) * h;
  if (fShmImage) {
    gShmGrabCount++;
    // A part is grabbed into the start of the same segment: the image takes the part's
    // size and the server's line length for it (lines padded to the bitmap unit).
    const int pad = fShmImage->bitmap_pad;
    fShmImage->width = static_cast<int>(w);
    fShmImage->height = static_cast<int>(h);
    // Rounds the line up to whole padding units, then turns them into bytes. For 101 pixels of 24
    // bits with a pad of 32, (2424 + 31) / 32 = 76 units of 4 bytes, which is 304.
    fShmImage->bytes_per_line =
        static_cast<int>((static_cast<unsigned long>(w) * fShmImage->bits_per_pixel + pad - 1) / pad *
                         (pad / 8));
    if (XShmGetImage(display, RootWindow(display, fScreen), fShmImage, x, y, AllPlanes))
      return fShmImage;
    return nullptr;
  }
  if (fPlainImage) XDestroyImage(fPlainImage);
  fPlainImage = XGetImage(display, RootWindow(display, fScreen), x, y, w, h, AllPlanes, ZPixmap);
  return fPlainImage;
}

// False means that damage is not tracked; true with nothing added means that nothing was drawn.
// New rectangles are appended, and what rects already held stays.
bool KSExporter_ScreenGrabber::TakeDamage(std::vector<KSExporter_Rect>* rects) {
  if (!fDamage) return false;
  // Nothing drawn since the damage was last emptied (no event, and every event of the
  // replay up to this frame has been read): nothing to ask.
  if (!fDamageEventSeen) return true;
  fDamageEventSeen = false;
  gDamageQueries++;
  // Moves the entire damage into fRegion and leaves it empty. That is what lets the next drawing
  // raise a new event, as only the change from empty to non-empty is reported.
  XDamageSubtract(display, fDamage, None, fRegion);
  int n = 0;
  XRectangle* parts = XFixesFetchRegion(display, fRegion, &n);
  for (int i = 0; i < n; i++)
    rects->push_back({parts[i].x, parts[i].y, parts[i].width, parts[i].height});
  if (parts) XFree(parts);
  return true;
}

}  // namespace kestrel
