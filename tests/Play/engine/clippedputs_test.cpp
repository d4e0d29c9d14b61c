// Clipped image puts end to end: a client of a recording krel-proxy puts an image,
// from a shared segment or plainly, through a GC whose clip lets only part of it
// through (a browser presents every frame as a whole-window put under the clip of a
// scrollbar). The recording holds no more of the image than the clip lets through,
// and its replay shows exactly the pixels the real server shows.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/control/RecordingFixture.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

// Where every put lands: a window of a browser's kind at (kAt, kAt) of the proxy's screen.
constexpr int kAt = 20;
constexpr unsigned kWindowWidth = 640, kWindowHeight = 400;

// Through MIT-SHM or a core PutImage, into the window or into a pixmap of the
// image's depth that is then copied to the window.
enum class Via { kShm, kCore, kShmIntoPixmap, kCoreIntoPixmap };
bool Shared(Via v) { return v == Via::kShm || v == Via::kShmIntoPixmap; }
bool IntoPixmap(Via v) { return v == Via::kShmIntoPixmap || v == Via::kCoreIntoPixmap; }

struct ClippedPut {
  const char* name;
  Via via;
  int format, depth;
  unsigned totalWidth, totalHeight;  // the client's image
  int srcX, srcY;
  unsigned width, height;  // the part put
  int x, y;                // where it lands in the window
  bool clipped;            // false: no clip at all
  int clipX, clipY;        // the clip origin
  std::vector<XRectangle> clip;
  int function;
  int byteOrder;           // of the client's image (the core puts)
  unsigned long recordedPixels;  // the image pixels the recording holds
  bool clipOfABitmap = false;  // the clip rectangles drawn into a bitmap, the clip mask
};

std::ostream& operator<<(std::ostream& out, const ClippedPut& p) { return out << p.name; }

const ClippedPut kPuts[] = {
    {"ShmWholeWindowUnderAScrollbarClip", Via::kShm, ZPixmap, 24, 640, 400, 0, 0, 640, 400, 0, 0, true, 0, 0,
     {{630, 100, 3, 44}}, GXcopy, LSBFirst, 3 * 44},
    {"CoreWholeWindowUnderAScrollbarClip", Via::kCore, ZPixmap, 24, 640, 400, 0, 0, 640, 400, 0, 0, true, 0, 0,
     {{630, 100, 3, 44}}, GXcopy, LSBFirst, 3 * 44},
    {"CoreMostSignificantByteFirst", Via::kCore, ZPixmap, 24, 640, 400, 0, 0, 640, 400, 0, 0, true, 0, 0,
     {{100, 100, 30, 20}}, GXcopy, MSBFirst, 30 * 20},
    {"ClipOverTheImagesCorners", Via::kShm, ZPixmap, 24, 300, 200, 0, 0, 300, 200, 40, 30, true, 0, 0,
     {{20, 10, 30, 30}, {330, 220, 50, 50}}, GXcopy, LSBFirst, 10 * 10 + 10 * 10},
    {"ClipTouchingTheImagesEdges", Via::kCore, ZPixmap, 24, 300, 200, 0, 0, 300, 200, 40, 30, true, 0, 0,
     {{40, 30, 300, 1}, {339, 31, 1, 199}}, GXcopy, LSBFirst, 300 + 199},
    {"SeveralRectanglesFarApartWithXor", Via::kShm, ZPixmap, 24, 640, 400, 0, 0, 640, 400, 0, 0, true, 0, 0,
     {{10, 10, 5, 5}, {600, 380, 8, 8}, {300, 200, 4, 4}}, GXxor, LSBFirst, 25 + 64 + 16},
    {"OverlappingRectanglesWithXor", Via::kShm, ZPixmap, 24, 640, 400, 0, 0, 640, 400, 0, 0, true, 0, 0,
     {{100, 100, 50, 50}, {120, 120, 50, 50}}, GXxor, LSBFirst, 70 * 70},
    {"ClipBesideTheImage", Via::kShm, ZPixmap, 24, 64, 48, 0, 0, 64, 48, 300, 200, true, 0, 0, {{0, 0, 20, 20}},
     GXcopy, LSBFirst, 0},
    {"NoClip", Via::kShm, ZPixmap, 24, 64, 48, 0, 0, 64, 48, 300, 200, false, 0, 0, {}, GXcopy, LSBFirst, 64 * 48},
    {"ShmSourceOffsetsAndAClipOrigin", Via::kShm, ZPixmap, 24, 300, 200, 13, 7, 200, 150, 50, 40, true, 7, -3,
     {{53, 53, 31, 21}}, GXcopy, LSBFirst, 31 * 21},
    {"ShmBitmapAtOddBits", Via::kShm, XYBitmap, 1, 200, 100, 37, 3, 150, 80, 10, 10, true, 3, 5,
     {{42, 15, 33, 17}}, GXcopy, LSBFirst, 33 * 17},
    {"ShmPlanesOfARectangle", Via::kShm, XYPixmap, 24, 100, 80, 5, 6, 90, 70, 200, 10, true, 0, 0,
     {{217, 19, 21, 30}}, GXcopy, LSBFirst, 21 * 30},
    {"CoreBitmapWithASourceOffset", Via::kCore, XYBitmap, 1, 200, 100, 5, 3, 190, 90, 10, 150, true, 0, 0,
     {{77, 160, 13, 40}}, GXcopy, MSBFirst, 13 * 40},
    {"CorePixelsOfOneBitIntoABitmap", Via::kCoreIntoPixmap, ZPixmap, 1, 200, 100, 0, 0, 200, 100, 0, 0, true, 0, 0,
     {{61, 20, 9, 30}}, GXcopy, LSBFirst, 200 * 30},
    {"ShmRectanglesFarApartIntoAPixmap", Via::kShmIntoPixmap, ZPixmap, 24, 300, 200, 0, 0, 300, 200, 0, 0, true,
     0, 0, {{5, 5, 10, 10}, {280, 180, 10, 10}}, GXcopy, LSBFirst, 200},
    // The real server reads a clip bitmap's pixels when it draws, the replay too.
    {"ClipOfABitmapPutsTheWholeImage", Via::kShm, ZPixmap, 24, 200, 100, 0, 0, 200, 100, 30, 30, true, 5, 5,
     {{40, 40, 20, 20}}, GXcopy, LSBFirst, 200 * 100, true},
};

// The pixels of every image: no two neighbours alike, every channel used.
unsigned long Pattern(const ClippedPut& p, int x, int y) {
  if (p.depth == 1) return (x * 3 + y) % 5 < 2;
  return ((unsigned long)((x * 37) ^ (y * 11)) & 0xff) << 16 | ((x * 5 + y * 3) & 0xff) << 8 | ((x * y + 17) & 0xff);
}

void Fill(const ClippedPut& p, XImage* image) {
  for (unsigned y = 0; y < p.totalHeight; ++y)
    for (unsigned x = 0; x < p.totalWidth; ++x) XPutPixel(image, x, y, Pattern(p, x, y));
}

size_t ImageBytes(const ClippedPut& p, const XImage* image) {
  return size_t(image->bytes_per_line) * image->height * (p.format == XYPixmap ? p.depth : 1);
}

// The image pixels (width times height) of every image put the motion files hold.
unsigned long RecordedPixels(const std::string& rec) {
  unsigned long pixels = 0;
  for (const std::string& name : krel_test::WithPrefix(krel_test::ListDir(rec), "mot.")) {
    std::istringstream dump(krel_test::Dump(rec + "/" + name));
    std::string line;
    bool inImage = false;
    while (std::getline(dump, line)) {
      if (line.compare(0, 18, "CreateAndPutImage:") == 0) inImage = true;
      unsigned long w, h;
      if (inImage && sscanf(line.c_str(), "\twidth=%lu, height=%lu", &w, &h) == 2) {
        pixels += w * h;
        inImage = false;
      }
    }
  }
  return pixels;
}

// The bytes a recorded image of the put holds: the client's rows of the part that
// landed at (destX, destY), packed to bytesPerLine, the room after each row zero. Only
// for images of 32-bit pixels in the least significant byte first.
std::string ExpectedImageBytes(const ClippedPut& p, int destX, int destY, unsigned width, unsigned height,
                               unsigned bytesPerLine) {
  std::string bytes(size_t(bytesPerLine) * height, '\0');
  const int sx = destX - p.x + p.srcX, sy = destY - p.y + p.srcY;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      unsigned long v = Pattern(p, sx + int(x), sy + int(y));
      for (int k = 0; k < 4; ++k) bytes[y * bytesPerLine + x * 4 + k] = char(v >> (8 * k) & 0xff);
    }
  return bytes;
}

// Every image of 32-bit Z pixels the motion files hold, against the client's bytes:
// "" when all match, else what differs first. *images counts them.
std::string CompareRecordedImages(const ClippedPut& p, const std::string& rec, int* images) {
  *images = 0;
  for (const std::string& name : krel_test::WithPrefix(krel_test::ListDir(rec), "mot.")) {
    std::istringstream dump(krel_test::Dump(rec + "/" + name));
    std::string line, data;
    int depth = 0, format = 0, offset = 0, destX = 0, destY = 0, pad = 0, bpl = 0;
    unsigned width = 0, height = 0;
    bool inImage = false;
    auto finish = [&]() -> std::string {
      inImage = false;
      if (depth != 24 || format != ZPixmap) return "";
      ++*images;
      const std::string want = ExpectedImageBytes(p, destX, destY, width, height, unsigned(bpl));
      if (offset != 0 || data.size() != want.size())
        return "the image at (" + std::to_string(destX) + ", " + std::to_string(destY) + ") holds " +
               std::to_string(data.size()) + " bytes at offset " + std::to_string(offset) + ", not " +
               std::to_string(want.size());
      auto at = std::mismatch(data.begin(), data.end(), want.begin()).first - data.begin();
      if (at != std::ptrdiff_t(data.size()))
        return "the image at (" + std::to_string(destX) + ", " + std::to_string(destY) + ") differs at byte " +
               std::to_string(at) + " of " + std::to_string(data.size()) + " (row bytes " + std::to_string(bpl) + ")";
      return "";
    };
    while (std::getline(dump, line)) {
      if (inImage && (line.empty() || line[0] != '\t')) {
        std::string wrong = finish();
        if (!wrong.empty()) return name + ": " + wrong;
      }
      if (line.compare(0, 18, "CreateAndPutImage:") == 0) {
        inImage = true;
        data.clear();
        depth = format = offset = destX = destY = pad = bpl = 0;
        width = height = 0;
        continue;
      }
      if (!inImage) continue;
      if (sscanf(line.c_str(), "\tdepth=%d, format=%d, offset=%d", &depth, &format, &offset) == 3) continue;
      if (sscanf(line.c_str(), "\twidth=%u, height=%u, bitmap_pad=%d, bytes_per_line=%d", &width, &height, &pad,
                 &bpl) == 4)
        continue;
      if (sscanf(line.c_str(), "\tdest_x=%d, dest_y=%d", &destX, &destY) == 2) continue;
      if (line.compare(0, 2, "\t\t") == 0) {
        std::istringstream hex(line);
        unsigned b;
        while (hex >> std::hex >> b) data.push_back(char(b));
      }
    }
    if (inImage) {
      std::string wrong = finish();
      if (!wrong.empty()) return name + ": " + wrong;
    }
  }
  return "";
}

// Makes the window on d, waits for its first Expose and puts the image into it
// (or into a pixmap copied to it); the window, 0 on failure.
Window DrawPut(Display* d, const ClippedPut& p) {
  int scr = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, scr), kAt, kAt, kWindowWidth, kWindowHeight, 0, 0,
                                 WhitePixel(d, scr));
  XSelectInput(d, w, ExposureMask);
  XMapWindow(d, w);
  XEvent ev;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    XSync(d, False);
    return XCheckWindowEvent(d, w, ExposureMask, &ev) == True;
  })) << "the window is exposed";

  Drawable target = w;
  if (IntoPixmap(p.via)) target = XCreatePixmap(d, w, p.totalWidth, p.totalHeight, p.depth);
  const bool bitmap = IntoPixmap(p.via) && p.depth == 1;
  GC gc = XCreateGC(d, target, 0, nullptr);
  if (target != w) {
    // A pixmap starts with unknown pixels.
    XSetForeground(d, gc, bitmap ? 0 : 0xffffff);
    XFillRectangle(d, target, gc, 0, 0, p.totalWidth, p.totalHeight);
  }
  XSetForeground(d, gc, bitmap ? 1 : 0x00204080);
  XSetBackground(d, gc, bitmap ? 0 : 0x00f0e000);
  XSetFunction(d, gc, p.function);
  if (p.clipOfABitmap) {
    Pixmap mask = XCreatePixmap(d, w, kWindowWidth, kWindowHeight, 1);
    GC maskGC = XCreateGC(d, mask, 0, nullptr);
    XFillRectangle(d, mask, maskGC, 0, 0, kWindowWidth, kWindowHeight);
    XSetForeground(d, maskGC, 1);
    XFillRectangles(d, mask, maskGC, const_cast<XRectangle*>(p.clip.data()), int(p.clip.size()));
    XFreeGC(d, maskGC);
    XSetClipMask(d, gc, mask);
    XSetClipOrigin(d, gc, p.clipX, p.clipY);
    XFreePixmap(d, mask);
  } else if (p.clipped) {
    XSetClipRectangles(d, gc, p.clipX, p.clipY, const_cast<XRectangle*>(p.clip.data()), int(p.clip.size()),
                       Unsorted);
  }
  Visual* visual = DefaultVisual(d, scr);
  if (Shared(p.via)) {
    XShmSegmentInfo info = {};
    XImage* image = XShmCreateImage(d, visual, p.depth, p.format, nullptr, &info, p.totalWidth, p.totalHeight);
    EXPECT_TRUE(image);
    if (!image) return 0;
    info.shmid = shmget(IPC_PRIVATE, ImageBytes(p, image), IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    EXPECT_TRUE(XShmAttach(d, &info));
    XSync(d, False);
    shmctl(info.shmid, IPC_RMID, nullptr);
    Fill(p, image);
    XShmPutImage(d, target, gc, image, p.srcX, p.srcY, p.x, p.y, p.width, p.height, True);
    // The segment is the server's to read until the put completes.
    int completion = XShmGetEventBase(d) + ShmCompletion;
    EXPECT_TRUE(krel_test::WaitFor([&] {
      XSync(d, False);
      return XCheckTypedEvent(d, completion, &ev) == True;
    })) << "the put completes";
    XShmDetach(d, &info);
    XSync(d, False);
    shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  } else {
    XImage* image = XCreateImage(d, visual, p.depth, p.format, 0, nullptr, p.totalWidth, p.totalHeight, 32, 0);
    image->byte_order = p.byteOrder;
    image->bitmap_bit_order = p.byteOrder;
    image->data = static_cast<char*>(calloc(ImageBytes(p, image), 1));
    Fill(p, image);
    XPutImage(d, target, gc, image, p.srcX, p.srcY, p.x, p.y, p.width, p.height);
    XDestroyImage(image);
  }
  if (target != w) {
    GC copy = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, copy, 0x00204080);
    XSetBackground(d, copy, 0x00f0e000);
    if (bitmap)
      XCopyPlane(d, target, w, copy, 0, 0, p.totalWidth, p.totalHeight, 0, 0, 1);
    else
      XCopyArea(d, target, w, copy, 0, 0, p.totalWidth, p.totalHeight, 0, 0);
    XFreeGC(d, copy);
    XFreePixmap(d, target);
  }
  XFreeGC(d, gc);
  return w;
}

class ClippedPuts : public EngineTest, public ::testing::WithParamInterface<ClippedPut> {
 protected:
  // The window's pixels with the put drawn on a plain server.
  std::string Plain() {
    krel_test::Xvfb plain("800x600x24");
    krel_test::XConn c(plain.display());
    EXPECT_TRUE(c.dpy);
    Window w = c.dpy ? DrawPut(c.dpy, GetParam()) : 0;
    return w ? Pixels(c.dpy, w, 0, 0, kWindowWidth, kWindowHeight) : "";
  }

  // Draws the put through a recording proxy; the real server's pixels of the window.
  std::string RecordPut(const std::string& rec) {
    krel_test::Xvfb real("800x600x24");
    krel_test::WriteFile(fTmp / "resources", "krel*rec.doSoundRecording: False\n");
    EXPECT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", fTmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, fTmp / "proxy-err");
    EXPECT_FALSE(proxy.display().empty()) << proxy.errors();
    krel_test::XConn client(proxy.display()), realConn(real.display());
    Display* d = client.dpy;
    EXPECT_TRUE(d && realConn.dpy);
    if (!d || !realConn.dpy) return "";
    Window w = DrawPut(d, GetParam());
    if (!w) return "";
    // A GetImage through the proxy reaches the real server after every request before
    // it: the real server has drawn everything once it answers.
    EXPECT_FALSE(Pixels(d, w, 0, 0, 1, 1).empty());
    krel_test::RealArea area = krel_test::ProxyScreenOnRealServer(realConn.dpy);
    std::string shown =
        Pixels(realConn.dpy, DefaultRootWindow(realConn.dpy), area.x + kAt, area.y + kAt, kWindowWidth, kWindowHeight);
    // The window outlives the client, so the recording ends with it shown.
    XSetCloseDownMode(d, RetainPermanent);
    client.Close();
    kill(proxy.pid(), SIGTERM);
    // A sanitizer's report ends the proxy with another status.
    int status = proxy.Wait(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << proxy.errors();
    EXPECT_EQ(proxy.errors().find("X error"), std::string::npos) << proxy.errors();
    return shown;
  }
};

// How many pixels of two pictures of the window differ, and where the first is.
std::string Differences(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return "pictures of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes";
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    if (a.compare(i, 4, b, i, 4) != 0 && differing++ == 0) first = i / 4;
  if (!differing) return "";
  return std::to_string(differing) + " pixels, the first at (" + std::to_string(first % kWindowWidth) + ", " +
         std::to_string(first / kWindowWidth) + ")";
}

TEST_P(ClippedPuts, RecordOnlyWhatTheClipLetsThroughAndReplayAsShown) {
  KREL_SKIP_WITHOUT_PROXY();
  std::string plain = Plain();
  ASSERT_FALSE(plain.empty());
  std::string rec = fTmp / "rec";
  std::string shown = RecordPut(rec);
  ASSERT_FALSE(shown.empty());
  if (HasFatalFailure()) return;
  EXPECT_EQ(Differences(shown, plain), "") << "the real server behind the proxy against a plain server";

  EXPECT_EQ(RecordedPixels(rec), GetParam().recordedPixels);
  // Byte for byte the client's pixels, the room after each row zero: a cut that reads
  // its rows from the wrong place, or leaves what its memory held before, shows here
  // even where the replay cannot see it.
  const ClippedPut& p = GetParam();
  if (p.format == ZPixmap && p.depth == 24 && p.byteOrder == LSBFirst) {
    int images = 0;
    EXPECT_EQ(CompareRecordedImages(p, rec, &images), "");
    EXPECT_EQ(images > 0, p.recordedPixels > 0);
  }
  std::string replayed = ReplayedEndOf(rec, kAt, kAt, kWindowWidth, kWindowHeight);
  EXPECT_EQ(Differences(replayed, shown), "") << "the replay against the real server";
}

INSTANTIATE_TEST_SUITE_P(Table, ClippedPuts, ::testing::ValuesIn(kPuts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine_test
