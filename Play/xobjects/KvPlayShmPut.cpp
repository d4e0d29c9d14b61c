// The shared-memory ring of large image puts (KvPlayShmPut.h).
#include "Play/xobjects/KvPlayShmPut.h"

// The close-display hook is declared beside Xlib's internals, which define min and max.
#include <X11/Xlibint.h>
#undef min
#undef max
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <deque>
#include <mutex>

namespace kestrel {
namespace {

// Big enough for several whole-screen pictures in flight, so that the ring seldom waits;
// the pages are touched only as pictures arrive.
constexpr size_t kRingBytes = size_t{32} << 20;
// Smaller puts cost little on the socket; the ring is for pictures.
constexpr size_t kLeastBytes = size_t{64} << 10;
// Starts of puts in the ring are kept apart by whole cache lines.
constexpr size_t kAlign = 64;

// Bytes of the ring that a request not yet known to be processed still reads.
struct Pending {
  size_t begin, end;
  unsigned long serial;
};

struct Ring {
  Display* display = nullptr;  // the display the segment is attached to; null: none
  bool refused = false;        // the display has no usable extension (or it failed once)
  XShmSegmentInfo info = {};
  size_t head = 0;
  std::deque<Pending> pending;
  // The server's ZPixmap layout by depth: bits per pixel and scanline pad, 0 where the
  // server has no format of that depth.
  int bpp[33] = {};
  int pad[33] = {};
};

std::mutex gMutex;
Ring gRing;
bool gEnabled = true;
unsigned long gSharedPuts = 0, gRingWaits = 0;

// The failed attach of a display on another machine (BadAccess, BadValue): noted, not
// reported. Errors of other requests go on to the handler in force before.
std::mutex gAttachMutex;
XErrorHandler gPreviousHandler = nullptr;
unsigned long gAttachSerial = 0;
bool gAttachFailed = false;
int TrapAttachError(Display* display, XErrorEvent* e) {
  if (e->serial == gAttachSerial) {
    gAttachFailed = true;
    return 0;
  }
  return gPreviousHandler ? gPreviousHandler(display, e) : 0;
}

void Detach(Ring& r, bool tellServer) {
  if (r.display && !r.refused && tellServer) {
    XSync(r.display, False);
    XShmDetach(r.display, &r.info);
    XSync(r.display, False);
  }
  if (r.info.shmaddr) shmdt(r.info.shmaddr);
  r = Ring();
}

// Xlib is closing the display: the server lets go of the segment with the connection,
// and a display opened later at the same address is asked anew.
int ForgetOnClose(Display* display, XExtCodes*) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gRing.display == display) Detach(gRing, false);
  return 0;
}

// Whether the server reads this segment's bytes: a server on another machine that found
// a segment of the same id there would draw that one's. A few pixels are put through
// the segment and read back.
bool ServerSeesSegment(Ring& r, Display* display) {
  const int screen = DefaultScreen(display);
  const int depth = DefaultDepth(display, screen);
  if (r.bpp[depth] == 0 || r.bpp[depth] % 8 != 0) return false;
  constexpr int kProbe = 16;
  XImage* probe = XCreateImage(display, DefaultVisual(display, screen), unsigned(depth), ZPixmap, 0,
                               r.info.shmaddr, kProbe, 1, 32, 0);
  if (!probe) return false;
  const unsigned long mask = depth >= 32 ? 0xfffffffful : (1ul << depth) - 1;
  for (int x = 0; x < kProbe; ++x) XPutPixel(probe, x, 0, (0x9e3779b9ul * unsigned(x + 1)) & mask);
  probe->obdata = reinterpret_cast<char*>(&r.info);
  const Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), kProbe, 1, unsigned(depth));
  const GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XShmPutImage(display, pixmap, gc, probe, 0, 0, 0, 0, kProbe, 1, False);
  XImage* back = XGetImage(display, pixmap, 0, 0, kProbe, 1, AllPlanes, ZPixmap);
  bool same = back != nullptr;
  for (int x = 0; same && x < kProbe; ++x) same = (XGetPixel(back, x, 0) & mask) == (XGetPixel(probe, x, 0) & mask);
  if (back) XDestroyImage(back);
  XFreeGC(display, gc);
  XFreePixmap(display, pixmap);
  // The bytes are the segment's and the segment record the ring's.
  probe->data = nullptr;
  probe->obdata = nullptr;
  XDestroyImage(probe);
  return same;
}

// Maps a new segment and has the server attach it; false when the display has no
// extension or cannot reach this machine's memory.
bool MapAndAttach(Ring& r, Display* display) {
  if (!XShmQueryExtension(display)) return false;
  const int id = shmget(IPC_PRIVATE, kRingBytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  r.info.shmid = id;
  r.info.shmaddr = static_cast<char*>(at);
  r.info.readOnly = True;
  if (!KvPlayShmPut_AttachSegment(display, &r.info)) {
    shmdt(at);
    r.info = XShmSegmentInfo();
    return false;
  }
  int count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth >= 1 && formats[i].depth <= 32) {
        r.bpp[formats[i].depth] = formats[i].bits_per_pixel;
        r.pad[formats[i].depth] = formats[i].scanline_pad;
      }
    XFree(formats);
  }
  if (!ServerSeesSegment(r, display)) {
    XShmDetach(display, &r.info);
    XSync(display, False);
    shmdt(at);
    r.info = XShmSegmentInfo();
    return false;
  }
  return true;
}

// Makes the free ring this display's: a segment attached, or the display's refusal
// noted so that it is asked once only.
void Attach(Ring& r, Display* display) {
  r.refused = !MapAndAttach(r, display);
  r.display = display;
  if (XExtCodes* codes = XAddExtension(display)) XESetCloseDisplay(display, codes->extension, ForgetOnClose);
}

// Room for `bytes` in the ring, waiting for the server where the ring is still read.
size_t Reserve(Ring& r, size_t bytes) {
  size_t at = r.head;
  if (at + bytes > kRingBytes) at = 0;
  const unsigned long done = LastKnownRequestProcessed(r.display);
  while (!r.pending.empty() && r.pending.front().serial <= done) r.pending.pop_front();
  for (const Pending& p : r.pending)
    if (p.begin < at + bytes && at < p.end) {
      XSync(r.display, False);
      r.pending.clear();
      ++gRingWaits;
      break;
    }
  r.head = (at + bytes + kAlign - 1) / kAlign * kAlign;
  return at;
}

// The put through the ring; false when this image goes by socket.
bool SharedPut(Display* display, Drawable drawable, GC gc, XImage* image, int src_x, int src_y, int dst_x,
               int dst_y, unsigned width, unsigned height) {
  if (image->format != ZPixmap || image->xoffset != 0 || image->depth < 1 || image->depth > 32) return false;
  const int bpp = image->bits_per_pixel;
  if (bpp % 8 != 0 || src_x < 0 || src_y < 0 || width == 0 || height == 0 ||
      long(src_x) + long(width) > image->width || long(src_y) + long(height) > image->height)
    return false;
  const size_t row = size_t(width) * size_t(bpp / 8);
  if (row * height < kLeastBytes) return false;
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gEnabled) return false;
  Ring& r = gRing;
  // The ring serves one display until that display closes: another connection (a
  // feeder thread's) puts over its socket rather than take the ring from the player.
  if (!r.display) Attach(r, display);
  if (r.display != display || r.refused) return false;
  if (r.bpp[image->depth] != bpp || (bpp > 8 && image->byte_order != ImageByteOrder(display))) return false;
  const size_t padBits = size_t(r.pad[image->depth]);
  const size_t stride = (size_t(width) * size_t(bpp) + padBits - 1) / padBits * padBits / 8;
  const size_t bytes = stride * height;
  if (bytes > kRingBytes / 2) return false;
  const size_t at = Reserve(r, bytes);
  char* to = r.info.shmaddr + at;
  const char* from = image->data + size_t(src_y) * size_t(image->bytes_per_line) + size_t(src_x) * size_t(bpp / 8);
  for (unsigned j = 0; j < height; ++j) memcpy(to + j * stride, from + j * size_t(image->bytes_per_line), row);
  XImage shared = {};
  shared.width = int(width);
  shared.height = int(height);
  shared.format = ZPixmap;
  shared.depth = image->depth;
  shared.data = to;
  shared.obdata = reinterpret_cast<char*>(&r.info);
  const unsigned long serial = NextRequest(display);
  XShmPutImage(display, drawable, gc, &shared, 0, 0, dst_x, dst_y, width, height, False);
  r.pending.push_back({at, at + bytes, serial});
  ++gSharedPuts;
  return true;
}

}  // namespace

bool KvPlayShmPut_AttachSegment(Display* display, XShmSegmentInfo* info) {
  std::lock_guard<std::mutex> lock(gAttachMutex);
  XSync(display, False);
  gAttachFailed = false;
  gAttachSerial = NextRequest(display);
  gPreviousHandler = XSetErrorHandler(TrapAttachError);
  const Status sent = XShmAttach(display, info);
  XSync(display, False);
  XSetErrorHandler(gPreviousHandler);
  gPreviousHandler = nullptr;
  // Removed once both sides hold it: the segment goes when both have detached, and no
  // crash leaves it behind.
  shmctl(info->shmid, IPC_RMID, nullptr);
  return sent && !gAttachFailed;
}

void KvPlayShmPut_PutImage(Display* display, Drawable drawable, GC gc, XImage* image, int src_x, int src_y,
                           int dst_x, int dst_y, unsigned width, unsigned height) {
  if (!SharedPut(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, width, height))
    XPutImage(display, drawable, gc, image, src_x, src_y, dst_x, dst_y, width, height);
}

void KvPlayShmPut_SetEnabled(bool on) {
  std::lock_guard<std::mutex> lock(gMutex);
  gEnabled = on;
  if (!on && gRing.display) Detach(gRing, true);
}

unsigned long KvPlayShmPut_SharedPuts() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gSharedPuts;
}

unsigned long KvPlayShmPut_RingWaits() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gRingWaits;
}

}  // namespace kestrel
