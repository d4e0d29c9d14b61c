#include "Play/KSExporter/KSExporter_InternalCapture.h"

#include <X11/Xutil.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "Play/KSExporter/KSExporter_CaptureAreas.h"
#include "Play/KSExporter/KSExporter_FrameModifier.h"
#include "Play/KSExporter/KSExporter_XImage.h"
#include "Play/KSExporter/KSExporter_XImageGrab.h"
#include "Play/engine/KvPlayControl.h"
#include "Play/xobjects/KvPlayScreens.h"

namespace kestrel {

KSExporter_PpmImage* ppmImages = nullptr;
int ppmNextImageIdx = 0, ppmCurrentImageIdx = 0, ppmPrevImageIdx = 0;
KSExporter_PpmImage* tmpPpmImage = nullptr;

namespace {

bool NeedsScaling(const KSExporter_CaptureArea_struct& a) {
  return (cfg_output_resolution_x != -1 && cfg_output_resolution_x != a.width) ||
         (cfg_output_resolution_y != -1 && cfg_output_resolution_y != a.height);
}

void ScaledSize(const KSExporter_PpmImage* image, unsigned* w, unsigned* h) {
  *w = cfg_output_resolution_x != -1 ? static_cast<unsigned>(cfg_output_resolution_x)
                                     : static_cast<unsigned>(image->cols);
  *h = cfg_output_resolution_y != -1 ? static_cast<unsigned>(cfg_output_resolution_y)
                                     : static_cast<unsigned>(image->rows);
  KSExporter_AdjustOutputSize(w, h);
}

// What an image of the capture holds, so that the next frame taken into it grabs only
// what may have changed since. Kept per image: "ppmtomem" takes frames into a ring, so
// an image is often two frames behind the screen.
struct ImageState {
  bool valid = false;  // holds a grab of screen/area plus the modifiers' drawing
  int screen = -1;
  KSExporter_Rect area = {0, 0, 0, 0};
  std::vector<KSExporter_Rect> stale;    // root coordinates: drawn on the server since
  std::vector<KSExporter_Rect> drawn;    // image coordinates: the modifiers' last drawing
  bool wholeChanged = true;              // the last frame in it was grabbed whole
  std::vector<KSExporter_Rect> changed;  // image coordinates: taken anew in the last frame
};
std::map<const KSExporter_PpmImage*, ImageState> gImageStates;
unsigned long long gFramesTaken = 0;

// Many small parts cost a round trip each; past this many, or when they cover most of
// their bounding box anyway, one grab of the box is cheaper.
constexpr size_t kMaxSeparateGrabs = 32;

std::vector<KSExporter_Rect> GrabsFor(const std::vector<KSExporter_Rect>& parts) {
  if (parts.size() <= 1) return parts;
  int left = parts[0].x, top = parts[0].y, right = left + parts[0].width,
      bottom = top + parts[0].height;
  long long sum = 0;
  for (const KSExporter_Rect& r : parts) {
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
    sum += static_cast<long long>(r.width) * r.height;
  }
  const long long box = static_cast<long long>(right - left) * (bottom - top);
  if (parts.size() > kMaxSeparateGrabs || 2 * sum >= box)
    return {{left, top, right - left, bottom - top}};
  return parts;
}

// Damage of every screen since the last frame goes to the images that show it; a screen
// whose server cannot tell makes its images be grabbed whole.
void CollectDamage() {
  if (KSExporter_PlainXGetImageCapture()) return;
  for (int s = 0; s < screenCount; s++) {
    bool any = false;
    for (auto& entry : gImageStates) any = any || (entry.second.valid && entry.second.screen == s);
    if (!any) continue;
    std::vector<KSExporter_Rect> damage;
    const bool known = KSExporter_ScreenGrabber::Of(s)->TakeDamage(&damage);
    for (auto& entry : gImageStates) {
      ImageState& st = entry.second;
      if (!st.valid || st.screen != s) continue;
      if (!known) st.valid = false;
      for (const KSExporter_Rect& r : damage)
        if (KSExporter_RectsOverlap(r, st.area)) st.stale.push_back(r);
    }
  }
}

void ReportFailedGrab(const KSExporter_CaptureArea_struct* a) {
  fprintf(stderr, "\nimage==NULL: x=%d, y=%d, width=%d, height=%d\n", a->x, a->y, a->width,
          a->height);
  fflush(stderr);
}

// The plain path: a new XGetImage of the whole area for every frame.
void GrabWholeWithXGetImage(int s, KSExporter_CaptureArea_struct* a, unsigned w, unsigned h,
                            KSExporter_PpmImage* image, KvError* err) {
  XImage* x = XGetImage(display, RootWindow(display, s), a->x, a->y,
                        static_cast<unsigned>(a->width), static_cast<unsigned>(a->height),
                        AllPlanes, ZPixmap);
  if (!x) {
    ReportFailedGrab(a);
    return;
  }
  XColor black = {};
  KSExporter_InternalFrameCapture_XImageToPpmImage(
      x, KvPlayXID_GetScreenWindowOfScreenNum(s, err), w, h, black, image, err);
  XDestroyImage(x);
}

// Brings image up to the screen: the whole area when it holds nothing usable, otherwise
// only what the server drew and the modifiers drew over since it was last taken.
void GrabChanged(int s, KSExporter_CaptureArea_struct* a, unsigned w, unsigned h,
                 KSExporter_PpmImage* image, KvError* err) {
  KSExporter_ScreenGrabber* grabber = KSExporter_ScreenGrabber::Of(s);
  const unsigned screenWindow = KvPlayXID_GetScreenWindowOfScreenNum(s, err);
  const int visualClass = KSExporter_VisualClassOfScreenWindow(screenWindow, err);
  const KSExporter_Rect area = {a->x, a->y, a->width, a->height};
  ImageState& st = gImageStates[image];
  // A PseudoColor picture changes with its colormap, which draws nothing: such screens
  // are grabbed whole.
  const bool whole = !st.valid || st.screen != s || !(st.area == area) ||
                     image->cols != static_cast<int>(w) || image->rows != static_cast<int>(h) ||
                     visualClass != TrueColor;
  st.changed.clear();
  if (whole) {
    st = ImageState();
    XImage* x = grabber->Grab(a->x, a->y, static_cast<unsigned>(a->width),
                              static_cast<unsigned>(a->height));
    if (!x) {
      ReportFailedGrab(a);
      return;
    }
    XColor black = {};
    KSExporter_InternalFrameCapture_XImageToPpmImage(x, screenWindow, w, h, black, image, err);
    st.valid = image->pixels != nullptr;
    st.screen = s;
    st.area = area;
    st.wholeChanged = true;
    return;
  }
  std::vector<KSExporter_Rect> parts = st.stale;  // root coordinates
  bool refill = false;
  for (const KSExporter_Rect& r : st.drawn) {
    parts.push_back({r.x + a->x, r.y + a->y, r.width, r.height});
    refill = refill || r.x + r.width > a->width || r.y + r.height > a->height;
  }
  st.stale.clear();
  st.wholeChanged = false;
  for (const KSExporter_Rect& part : GrabsFor(parts)) {
    const KSExporter_Rect g = KSExporter_IntersectRects(part, area);
    if (g.width <= 0 || g.height <= 0) continue;
    XImage* x = grabber->Grab(g.x, g.y, static_cast<unsigned>(g.width), static_cast<unsigned>(g.height));
    if (!x) {
      ReportFailedGrab(a);
      st.valid = false;
      return;
    }
    KSExporter_XImageIntoPpmImageAt(x, visualClass, nullptr, nullptr, image, g.x - a->x, g.y - a->y);
    st.changed.push_back({g.x - a->x, g.y - a->y, g.width, g.height});
  }
  if (refill) {
    // The modifiers drew into the black margin that evens the picture's size.
    for (int r = 0; r < image->rows; r++) {
      const int from = r < a->height ? std::max(a->width, 0) : 0;
      for (int c = from; c < image->cols; c++) image->pixels[r][c] = pixel{0, 0, 0};
    }
    st.changed.push_back({0, 0, image->cols, image->rows});
  }
}

// Takes one area of screen s into image and lets the modifiers draw.
void GrabArea(unsigned long long frameNumber, unsigned long long soundSampleNumber, Time recTime,
              int s, KSExporter_CaptureArea_struct* a, bool scaling, KSExporter_PpmImage* image,
              KvError* err) {
  unsigned w = static_cast<unsigned>(a->width), h = static_cast<unsigned>(a->height);
  if (!scaling) KSExporter_AdjustOutputSize(&w, &h);
  if (KSExporter_PlainXGetImageCapture())
    GrabWholeWithXGetImage(s, a, w, h, image, err);
  else
    GrabChanged(s, a, w, h, image, err);
  KSExporter_FrameModifier_ModifyFrame(frameNumber, soundSampleNumber, recTime, s, a, image, err);
  auto found = gImageStates.find(image);
  if (found == gImageStates.end()) return;
  ImageState& st = found->second;
  st.drawn = KSExporter_FrameModifier_DrawnRects();
  st.changed.insert(st.changed.end(), st.drawn.begin(), st.drawn.end());
}

void PrintStatistics() {
  if (!getenv("KREL_EXPORTER_CAPTURE_STATS")) return;
  fprintf(stderr,
          "capture statistics: %llu frames, %llu grabs (%llu through MIT-SHM), %llu pixels "
          "grabbed, %llu damage queries\n",
          gFramesTaken, KSExporter_ScreenGrabber::GrabCount(),
          KSExporter_ScreenGrabber::ShmGrabCount(), KSExporter_ScreenGrabber::GrabbedPixels(),
          KSExporter_ScreenGrabber::DamageQueries());
  fflush(stderr);
}

// Calls perArea(screen, area) for every area to capture, screen 0 first, and
// afterScreen(screen) after each screen that had areas. A false perArea stops: false.
template <class PerArea, class AfterScreen>
bool ForEachCaptureArea(Time recTime, KvError* err, PerArea perArea, AfterScreen afterScreen) {
  for (int s = 0; s < screenCount; s++) {
    KSExporter_CaptureAreas_struct areas = KSExporter_GetCaptureAreas(
        s, 0, 0, screenInfo[s].width, screenInfo[s].height, recTime, err);
    for (int i = 0; i < areas.count; i++) {
      if (areas.areas[i].skip) continue;
      if (!perArea(s, &areas.areas[i])) {
        KSExporter_FreeCaptureAreas(areas, err);
        return false;
      }
    }
    if (areas.count > 0) afterScreen(s);
    KSExporter_FreeCaptureAreas(areas, err);
  }
  return true;
}

// Scales image into target; false (with the reason on standard error) when the frame
// could not be scaled whole.
bool ScaleInto(const KSExporter_PpmImage* image, unsigned width, unsigned height,
               KSExporter_PpmImage* target, KvError* err) {
  KSDynString* bytes = KSDynString_New(err);
  if (!bytes) return false;
  bool ok = KSExporter_ScaleImage(image, width, height, bytes, err);
  if (ok) {
    char* data = nullptr;
    uint64_t size = 0;
    KSDynString_GetData(bytes, &data, &size);
    KSExporter_ReadPpmImageFromMemory(data, static_cast<size_t>(size), target, err);
    ok = !KvError_IsSet(err);
    if (!ok) fprintf(stderr, "ksexporter: the scaler's output is no image of %ux%u\n", width, height);
  }
  KSDynString_Delete(bytes);
  return ok;
}

}  // namespace

void KSExporter_CreatePpmImageRing(KvError* err) {
  ppmImages = new KSExporter_PpmImage[static_cast<size_t>(cfg_maxPpmImageIdx) + 1];
  // The ring is written into at every frame and never handed to a child.
  for (int i = 0; i <= cfg_maxPpmImageIdx; i++) ppmImages[i].keepFromChildren = true;
  ppmNextImageIdx = ppmCurrentImageIdx = ppmPrevImageIdx = 0;
}

void KSExporter_InternalCapture_NoteEvent(const XEvent& event) {
  KSExporter_ScreenGrabber::NoteEvent(event);
}

void KSExporter_InternalCapture_Init(KvError* err) {
  if (!tmpPpmImage) tmpPpmImage = KSExporter_CreateEmptyPpmImage(err);
}

KSExporter_Capture_Plugin* KSExporter_CreateInternalCapture(const char* method, KvError* err) {
  if (strcmp(method, "ppmtopipe") == 0) return new KSExporter_Capture_PpmToPipe();
  if (strcmp(method, "ppmtostream") == 0) return new KSExporter_Capture_PpmToStream();
  if (strcmp(method, "ppmtomem") != 0) return nullptr;
  KSExporter_CreatePpmImageRing(err);
  if (!tmpPpmImage) tmpPpmImage = KSExporter_CreateEmptyPpmImage(err);
  return new KSExporter_Capture_PpmToMem();
}

bool KSExporter_Capture_PpmToMem::CaptureFrame(unsigned long long frameNumber,
                                               unsigned long long soundSampleNumber,
                                               Time recTime, KvError* err) {
  gFramesTaken++;
  CollectDamage();
  return ForEachCaptureArea(
      recTime, err,
      [&](int s, KSExporter_CaptureArea_struct* a) {
        ppmPrevImageIdx = ppmCurrentImageIdx;
        ppmCurrentImageIdx = ppmNextImageIdx;
        if (++ppmNextImageIdx > cfg_maxPpmImageIdx) ppmNextImageIdx = 0;
        KSExporter_PpmImage* target = &ppmImages[ppmCurrentImageIdx];
        if (!NeedsScaling(*a)) {
          GrabArea(frameNumber, soundSampleNumber, recTime, s, a, false, target, err);
          return true;
        }
        GrabArea(frameNumber, soundSampleNumber, recTime, s, a, true, tmpPpmImage, err);
        unsigned w, h;
        ScaledSize(tmpPpmImage, &w, &h);
        // The scaler rewrites all of the target: nothing of it is known any more.
        gImageStates.erase(target);
        return ScaleInto(tmpPpmImage, w, h, target, err);
      },
      [&](int s) {
        if (cfg_NewPpmMemNotification)
          cfg_NewPpmMemNotification(frameNumber, soundSampleNumber, recTime, err);
      });
}

KSExporter_Capture_PpmToPipe::~KSExporter_Capture_PpmToPipe() { fWriters.clear(); }

bool KSExporter_Capture_PpmToPipe::CaptureFrame(unsigned long long frameNumber,
                                                unsigned long long soundSampleNumber,
                                                Time recTime, KvError* err) {
  gFramesTaken++;
  CollectDamage();
  return ForEachCaptureArea(
      recTime, err,
      [&](int s, KSExporter_CaptureArea_struct* a) {
        const bool scaling = NeedsScaling(*a);
        GrabArea(frameNumber, soundSampleNumber, recTime, s, a, scaling, tmpPpmImage, err);
        if (static_cast<int>(fWriters.size()) > cfg_numberOfCores) {
          Ptr<ImageWriter> oldest = fWriters.front();
          fWriters.pop_front();
          oldest->WaitForFinish();
          if (!oldest->Succeeded()) return false;
        }
        Ptr<ImageWriter> previous = fWriters.empty() ? Ptr<ImageWriter>() : fWriters.back();
        Ptr<ImageWriter> next;
        if (scaling) {
          unsigned w, h;
          ScaledSize(tmpPpmImage, &w, &h);
          next = Ptr<ImageWriter>(
              new ScaledImageWriter(videoPipeWriteFd, tmpPpmImage, previous, w, h));
        } else {
          next = Ptr<ImageWriter>(new OrigSizeImageWriter(videoPipeWriteFd, tmpPpmImage, previous));
        }
        if (previous) previous->SetNextWriter(next);
        next->Start(err);
        fWriters.push_back(next);
        return true;
      },
      [](int) {});
}

void KSExporter_Capture_PpmToMem::FinishAfterLastFrame(KvError* err) {
  PrintStatistics();
  KSExporter_ScreenGrabber::DeleteAll();
}

void KSExporter_Capture_PpmToPipe::FinishAfterLastFrame(KvError* err) {
  PrintStatistics();
  KSExporter_ScreenGrabber::DeleteAll();
  // Every writer is waited for; one that failed left its frame out of the video, which
  // must not pass for a complete export.
  bool allWritten = true;
  while (!fWriters.empty()) {
    Ptr<ImageWriter> oldest = fWriters.front();
    fWriters.pop_front();
    oldest->WaitForFinish();
    allWritten = allWritten && oldest->Succeeded();
  }
  if (!allWritten)
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, EIO, "video pipe", nullptr, -1, err);
}

void KSExporter_PpmImageBytes(const KSExporter_PpmImage* image, std::vector<unsigned char>* out) {
  char header[64];
  const int n = snprintf(header, sizeof header, "P6\n%d %d\n%u\n", image->cols, image->rows, image->maxval);
  out->insert(out->end(), header, header + n);
  const bool wide = image->maxval > 255;
  const size_t start = out->size();
  out->resize(start + size_t(image->rows) * size_t(image->cols) * 3 * (wide ? 2 : 1));
  unsigned char* at = out->data() + start;
  for (int r = 0; r < image->rows; r++) {
    const pixel* row = image->pixels[r];
    for (int c = 0; c < image->cols; c++) {
      const pixval samples[3] = {PPM_GETR(row[c]), PPM_GETG(row[c]), PPM_GETB(row[c])};
      for (pixval v : samples) {
        if (wide) *at++ = static_cast<unsigned char>(v >> 8);
        *at++ = static_cast<unsigned char>(v);
      }
    }
  }
}

KSExporter_Capture_PpmToStream::KSExporter_Capture_PpmToStream() {
  // Never handed to a child: the replay's forks need not copy its pages.
  fImage.keepFromChildren = true;
  // The encoder may go away; its end is then a failed write, told by the run.
  signal(SIGPIPE, SIG_IGN);
}

bool KSExporter_Capture_PpmToStream::CaptureFrame(unsigned long long frameNumber,
                                                  unsigned long long soundSampleNumber,
                                                  Time recTime, KvError* err) {
  gFramesTaken++;
  CollectDamage();
  return ForEachCaptureArea(
      recTime, err,
      [&](int s, KSExporter_CaptureArea_struct* a) {
        GrabArea(frameNumber, soundSampleNumber, recTime, s, a, false, &fImage, err);
        if (!fImage.pixels) return false;
        fBytes.clear();
        KSExporter_PpmImageBytes(&fImage, &fBytes);
        size_t done = 0;
        while (done < fBytes.size()) {
          const ssize_t n = write(videoPipeWriteFd, fBytes.data() + done, fBytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            gKSExporter_VideoReaderGone = n < 0 && errno == EPIPE;
            return false;
          }
          done += static_cast<size_t>(n);
        }
        return true;
      },
      [](int) {});
}

void KSExporter_Capture_PpmToStream::FinishAfterLastFrame(KvError* err) {
  PrintStatistics();
  KSExporter_ScreenGrabber::DeleteAll();
}

bool KSExporter_InternalCapture_ChangedParts(const KSExporter_PpmImage* current,
                                             const KSExporter_PpmImage* previous,
                                             std::vector<KSExporter_Rect>* parts) {
  auto c = gImageStates.find(current), p = gImageStates.find(previous);
  if (current == previous || c == gImageStates.end() || p == gImageStates.end()) return false;
  const ImageState &cs = c->second, &ps = p->second;
  if (!cs.valid || !ps.valid || cs.wholeChanged || cs.screen != ps.screen || !(cs.area == ps.area))
    return false;
  *parts = cs.changed;
  parts->insert(parts->end(), ps.drawn.begin(), ps.drawn.end());
  return true;
}

}  // namespace kestrel
