// The compression of a recording through krel-proxy: a configuration under which the
// recording could not be compressed refuses to record and names the resource to set,
// and a compressor that fails while the recording runs is named with its exit status,
// its file's data kept uncompressed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "RecordingFixture.h"

#include <X11/Xutil.h>  // after gtest: X.h's None would clash

using krel_test::ListDir;
using krel_test::RecordingProxy;
using krel_test::TempDir;
using krel_test::WithPrefix;
using krel_test::XConn;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Script(const TempDir& tmp, const std::string& name, const std::string& body) {
  const std::string path = tmp / name;
  krel_test::WriteFile(path, "#!/bin/sh\n" + body);
  chmod(path.c_str(), 0755);
  return path;
}

// A method without a command (unknown, or its command under a misspelt resource), a
// command that cannot start, and one that is no compressor of its method: the proxy
// ends before it serves a client, names the resource to set, and has recorded nothing,
// never uncompressed.
TEST(CompressionRefused, AConfigurationThatCannotCompressRecordsNothingAndNamesTheResource) {
  KREL_SKIP_WITHOUT_PROXY();
  TempDir scripts;
  const std::string garbage = Script(scripts, "garbage", "printf 'no zstd here'\nexec cat >/dev/null\n");
  const std::string early = Script(scripts, "early", "head -c 1000 >/dev/null\nexit 0\n");
  struct Case {
    const char* name;
    std::string resources;
    std::vector<std::string> said;
  } cases[] = {
      {"an unknown method", "krel*compressMethod: zsdt\n", {"\"zsdt\" has no compress command", "krel*compressCommand.zsdt"}},
      {"a misspelt command resource",
       "krel*compressMethod: bzip2\nkrel*compresCommand.bzip2: /usr/bin/bzip2 -c\n",
       {"krel*compressCommand.bzip2"}},
      {"a program that does not exist",
       "krel*compressCommand.zstd: /nonexistent/zstd -1\n",
       {"/nonexistent/zstd", "krel*compressCommand.zstd"}},
      {"cat", "krel*compressCommand.zstd: /bin/cat\n", {"/bin/cat", "not its method's data", "krel*compressCommand.zstd"}},
      {"garbage", "krel*compressCommand.zstd: " + garbage + "\n", {garbage, "not its method's data"}},
      {"gzip for zstd", "krel*compressCommand.zstd: /usr/bin/gzip -c\n", {"not its method's data (it begins with 1f 8b"}},
      {"an early end", "krel*compressCommand.zstd: " + early + "\n",
       {early, "exit status 0 before its input ended", "krel*compressCommand.zstd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string dir = tmp / "rec";
    RecordingProxy rec(tmp, c.resources, {"-autostart", dir});
    EXPECT_TRUE(rec.display().empty()) << "it serves clients";
    const int status = rec.proxy().Wait(20000);
    ASSERT_NE(status, -1) << "still runs 20 s on: " << rec.proxy().errors();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string errors = rec.proxy().errors();
    for (const std::string& s : c.said) EXPECT_TRUE(Contains(errors, s)) << s << " in:\n" << errors;
    EXPECT_TRUE(Contains(errors, "not recording uncompressed")) << errors;
    for (const std::string& name : ListDir(dir))
      EXPECT_FALSE(Contains(name, "mot.") || Contains(name, "key.")) << "recorded: " << name;
  }
}

// Draws `puts` window-sized images that do not repeat; true once the client is served.
bool Flood(const std::string& display, int puts) {
  const int width = 800, height = 600;
  pid_t flood = fork();
  if (flood == 0) {
    XConn c(display);
    if (!c.dpy) _exit(2);
    Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, width, height, 0, 0, 0);
    XMapWindow(c.dpy, w);
    GC gc = XCreateGC(c.dpy, w, 0, nullptr);
    XImage* image = XCreateImage(c.dpy, DefaultVisual(c.dpy, DefaultScreen(c.dpy)), 24, ZPixmap, 0,
                                 static_cast<char*>(malloc(width * height * 4)), width, height, 32, 0);
    unsigned seed = 1;
    for (int i = 0; i < puts; ++i) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) XPutPixel(image, x, y, (seed = seed * 1103515245u + 12345u) >> 8);
      XPutImage(c.dpy, w, gc, image, 0, 0, 0, 0, width, height);
    }
    XSync(c.dpy, False);
    _exit(0);
  }
  if (flood < 0) return false;
  int status = -1;
  bool served = krel_test::WaitFor([&] { return waitpid(flood, &status, WNOHANG) == flood; }, 60000);
  if (!served) {
    kill(flood, SIGKILL);
    waitpid(flood, &status, 0);
  }
  return served && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A compressor that works on a small sample but ends (with 0) before the mot file's
// input does: the proxy says so with the command and its exit status, the mot file goes
// on uncompressed in its rescue file, which reads to its end, and the recording goes on.
TEST(CompressionFails, ACompressorEndingBeforeItsInputIsNamedAndTheMotDataKept) {
  KREL_SKIP_WITHOUT_PROXY();
  TempDir tmp;
  const std::string dir = tmp / "rec";
  // It notes when it ended (seconds since the epoch), for the time until it is found.
  const std::string endedFile = tmp / "ended";
  const std::string early =
      Script(tmp, "early", "head -c 3000000 | /usr/bin/zstd -1 -c -q\ndate +%s.%N >>" + endedFile + "\n");
  RecordingProxy rec(tmp,
                     "krel*compressCommand.zstd: " + early + "\n"
                     "krel*rec.enableMaxMotfileTimespan: False\n"
                     "krel*rec.motionKeyRatio: 1000000\n",
                     {"-autostart", dir});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ASSERT_TRUE(Flood(rec.display(), 12)) << "the flooding client was not served\n" << rec.proxy().errors();
  const std::string said = "\"" + early + "\" ended with exit status 0 before its input ended";
  double foundAt = 0;
  EXPECT_TRUE(krel_test::WaitFor([&] {
    if (!Contains(rec.proxy().errors(), said)) return false;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    foundAt = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
    return true;
  }, 15000, 10)) << rec.proxy().errors();
  // The run found is the last one that ended before it: the recording's start tries the
  // command on a small sample first (that run ends well, long before the mot file's),
  // and the key file's run ends only with the recording.
  double endedAt = 0;
  std::istringstream ends(krel_test::ReadFile(endedFile));
  for (double at; ends >> at;)
    if (at <= foundAt) endedAt = std::max(endedAt, at);
  ASSERT_GT(endedAt, 0) << krel_test::ReadFile(endedFile);
  EXPECT_LT(foundAt - endedAt, 1.0) << "found within a second of its end";
  EXPECT_TRUE(krel_test::WaitFor([&] { return Contains(rec.proxy().errors(), "is kept uncompressed in"); }, 15000))
      << rec.proxy().errors();
  {
    XConn other(rec.display());
    ASSERT_NE(other.dpy, nullptr) << "the proxy goes on serving";
    XSync(other.dpy, False);
  }
  const int ended = rec.Terminate(60000);
  ASSERT_NE(ended, -1) << "krel-proxy still runs 60 s after SIGTERM";
  std::vector<std::string> raw = WithPrefix(ListDir(dir), "raw_mot.");
  ASSERT_EQ(raw.size(), 1u) << ::testing::PrintToString(ListDir(dir)) << rec.proxy().errors();
  int rc = -1;
  const std::string dump = krel_test::Dump(dir + "/" + raw[0], &rc);
  EXPECT_EQ(rc, 0) << dump.substr(dump.size() > 2000 ? dump.size() - 2000 : 0);
  const std::vector<std::string> frames = krel_test::FrameLines(dump);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), "EndOfFile:");
  EXPECT_TRUE(Contains(dump, "StartGraphic:")) << "the mot data from its start";
  EXPECT_FALSE(Contains(dump, "StartOfCompressedData:")) << "uncompressed";
}

}  // namespace
