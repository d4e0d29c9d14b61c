// The replay of a real recording, frame by frame: a client of a recording krel-proxy
// animates a window as a browser does (whole-window pictures from a shared segment and
// plainly, under a scrollbar's clip, with text and fills between them); replay_bench
// replays the recording twice on fresh servers, once with its large images through the
// player's shared-memory ring and once with every image over the connection, and every
// captured frame of the two replays is the same picture, byte for byte. The pointer
// rests on the window, whose cursor each picture hides: a frame shows the cursor
// however long the replay waits before drawing a hidden cursor again, so a third replay
// that waits a minute captures the same frames.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>

#include "Play/engine/EngineTestSupport.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

constexpr unsigned kWidth = 640, kHeight = 400;
constexpr int kFrames = 24;

std::string Bench() {
  const char* build = getenv("KREL_BUILD");
  return std::string(build ? build : ".") + "/bench/replay_bench";
}

void Paint(XImage* image, int frame) {
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth; ++x)
      XPutPixel(image, int(x), int(y),
                ((x + unsigned(frame) * 23) & 0xff) << 16 | ((y * 3 + unsigned(frame) * 7) & 0xff) << 8 |
                    ((x ^ y) + unsigned(frame) * 40) % 256);
}

// The animation through the proxy: each frame one whole-window picture (even frames from
// a shared segment, odd ones plainly; every third under a clip that leaves out a
// scrollbar), a moving bar and a line of text, paced as a page repaints.
void Animate(Display* d, const std::string& real) {
  const int scr = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, scr), 10, 10, kWidth, kHeight, 0, 0, WhitePixel(d, scr));
  XSelectInput(d, w, ExposureMask);
  XMapWindow(d, w);
  XEvent ev;
  ASSERT_TRUE(krel_test::WaitFor([&] {
    XSync(d, False);
    return XCheckWindowEvent(d, w, ExposureMask, &ev) == True;
  })) << "the window is exposed";
  Cursor cursor = XCreateFontCursor(d, 68);  // XC_left_ptr
  XDefineCursor(d, w, cursor);
  GC gc = XCreateGC(d, w, 0, nullptr);
  Visual* visual = DefaultVisual(d, scr);
  // On the real server, as from a mouse: the pointer rests inside the window.
  ASSERT_EQ(krel_test::Xdotool(real, {"mousemove", "300", "200"}), 0);
  XShmSegmentInfo info = {};
  XImage* shared = XShmCreateImage(d, visual, 24, ZPixmap, nullptr, &info, kWidth, kHeight);
  ASSERT_TRUE(shared);
  info.shmid = shmget(IPC_PRIVATE, size_t(shared->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  info.shmaddr = shared->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  ASSERT_TRUE(XShmAttach(d, &info));
  XSync(d, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  XImage* plain = XCreateImage(d, visual, 24, ZPixmap, 0, nullptr, kWidth, kHeight, 32, 0);
  plain->data = static_cast<char*>(calloc(size_t(plain->bytes_per_line) * kHeight, 1));
  for (int f = 0; f < kFrames; ++f) {
    if (f % 3 == 0) {
      XRectangle page = {0, 0, kWidth - 16, kHeight};
      XSetClipRectangles(d, gc, 0, 0, &page, 1, Unsorted);
    } else {
      XSetClipMask(d, gc, None);
    }
    if (f % 2 == 0) {
      Paint(shared, f);
      XShmPutImage(d, w, gc, shared, 0, 0, 0, 0, kWidth, kHeight, False);
    } else {
      Paint(plain, f);
      XPutImage(d, w, gc, plain, 0, 0, 0, 0, kWidth, kHeight);
    }
    XSetClipMask(d, gc, None);
    XSetForeground(d, gc, 0x203040u + unsigned(f) * 0x050301u);
    XFillRectangle(d, w, gc, f * 20, 300, 60, 30);
    const std::string text = "frame " + std::to_string(f);
    XSetForeground(d, gc, 0xffffff);
    XDrawString(d, w, gc, 20, 380, text.c_str(), int(text.size()));
    // The segment is read before it is painted again, and the frames spread over time.
    XSync(d, False);
    usleep(60 * 1000);
  }
  XShmDetach(d, &info);
  XSync(d, False);
  shmdt(info.shmaddr);
  shared->data = nullptr;
  XDestroyImage(shared);
  XDestroyImage(plain);
  XFreeGC(d, gc);
  // The window outlives the client, so the recording ends with it shown.
  XSetCloseDownMode(d, RetainPermanent);
}

// replay_bench with the arguments on a fresh server of the recording's size; its output.
std::string Replay(const std::vector<std::string>& args) {
  krel_test::Xvfb server("800x600x24");
  std::vector<std::string> argv = {Bench()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  const int status = krel_test::Run(argv, &out, &err, {"DISPLAY=" + server.display()});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << out << err;
  EXPECT_EQ(err.find("X error"), std::string::npos) << err;
  return out;
}

unsigned long SharedPuts(const std::string& out) {
  const size_t at = out.find("shared-memory puts ");
  return at == std::string::npos ? ~0ul : std::stoul(out.substr(at + 19));
}

TEST(ReplayFrames, TheRingAndTheConnectionReplayEveryFrameAlike) {
  KREL_SKIP_WITHOUT_PROXY();
  if (access(Bench().c_str(), X_OK) != 0) GTEST_SKIP() << "the bench programs are not built";
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", ring = tmp / "ring", socket = tmp / "socket", late = tmp / "late";
  for (const std::string& dir : {ring, socket, late}) mkdir(dir.c_str(), 0777);
  {
    krel_test::Xvfb real("800x600x24");
    krel_test::WriteFile(tmp / "resources", "krel*rec.doSoundRecording: False\n");
    ASSERT_EQ(krel_test::Run({"xrdb", "-display", real.display(), "-merge", tmp / "resources"}), 0);
    krel_test::Proxy proxy({"-display", real.display(), "-autostart", rec}, tmp / "proxy-err");
    ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
    krel_test::XConn client(proxy.display());
    ASSERT_TRUE(client.dpy);
    Animate(client.dpy, real.display());
    if (HasFatalFailure()) return;
    client.Close();
    kill(proxy.pid(), SIGTERM);
    const int status = proxy.Wait(10000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << proxy.errors();
  }
  // 25 frames a second: several captures for each recorded frame and some between.
  const std::string viaRing = Replay({"--fps", "25", "--frames-dir", ring, rec});
  const std::string viaSocket = Replay({"--no-shm", "--fps", "25", "--frames-dir", socket, rec});
  Replay({"--cursor-redraw-delay", "60000", "--fps", "25", "--frames-dir", late, rec});
  EXPECT_GE(SharedPuts(viaRing), unsigned(kFrames)) << viaRing;
  EXPECT_EQ(SharedPuts(viaSocket), 0u) << viaSocket;

  const std::vector<std::string> frames = krel_test::ListDir(ring);
  EXPECT_EQ(frames, krel_test::ListDir(socket));
  EXPECT_EQ(frames, krel_test::ListDir(late));
  EXPECT_GE(frames.size(), size_t(kFrames));
  std::set<std::string> distinct;
  for (const std::string& name : frames) {
    SCOPED_TRACE(name);
    const std::string a = krel_test::ReadFile(ring + "/" + name), b = krel_test::ReadFile(socket + "/" + name);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b) << "the ring's and the socket's replays differ";
    EXPECT_TRUE(a == krel_test::ReadFile(late + "/" + name)) << "the replay that draws the cursor late differs";
    distinct.insert(a);
  }
  // The frames show the animation, not one picture over and over.
  EXPECT_GE(distinct.size(), size_t(kFrames) / 2);
}

}  // namespace
}  // namespace engine_test
