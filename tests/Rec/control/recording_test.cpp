// Recording end to end: krel-proxy records its clients from the start (-autostart), and
// the files it leaves are complete recordings that the dump tool reads to their end.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RecordingFixture.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KvBuildInfo.h"

#include <X11/Xutil.h>  // after gtest: X.h's None would clash

using krel_test::Dump;
using krel_test::FileId;
using krel_test::FrameLines;
using krel_test::ListDir;
using krel_test::RecordingProxy;
using krel_test::TempDir;
using krel_test::WithPrefix;
using krel_test::XConn;

namespace {

// True when a top-level window of the display has this name.
bool HasWindowNamed(const std::string& display, const std::string& name) {
  XConn c(display);
  for (Window w : krel_test::Children(c.dpy, DefaultRootWindow(c.dpy))) {
    char* n = nullptr;
    bool match = XFetchName(c.dpy, w, &n) && n && name == n;
    if (n) XFree(n);
    if (match) return true;
    for (Window inner : krel_test::Children(c.dpy, w)) {
      n = nullptr;
      match = XFetchName(c.dpy, inner, &n) && n && name == n;
      if (n) XFree(n);
      if (match) return true;
    }
  }
  return false;
}

// Runs shell code in an xterm on the proxy; it retitles itself to "done" a second after
// the code, when everything before has been drawn.
std::vector<std::string> XtermRunning(const std::string& code) {
  return {"xterm", "-e", "sh", "-c", code + "; sleep 1; printf '\\033]2;done\\007'; sleep 60"};
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(Recording, AutostartRecordsAnXtermAndSigtermEndsTheRecording) {
  TempDir tmp;
  std::string dir = tmp / "rec";
  RecordingProxy rec(tmp, "", {"-autostart", dir});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  {
    krel_test::BackgroundProgram xterm(XtermRunning("seq 1 500"), rec.display());
    ASSERT_TRUE(krel_test::WaitFor([&] { return HasWindowNamed(rec.display(), "done"); }, 30000));
    {
      XConn c(rec.display());
      XScribCtrl_DeepSync(c.dpy);
    }
    // A sanitized proxy on a busy machine takes some seconds to finish its recording.
    int status = rec.Terminate(30000);
    ASSERT_NE(status, -1) << "krel-proxy still runs 30 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec.proxy().errors();
  }

  std::vector<std::string> names = ListDir(dir);
  ASSERT_EQ(WithPrefix(names, "key.").size(), 1u) << ::testing::PrintToString(names);
  ASSERT_EQ(WithPrefix(names, "mot.").size(), 1u) << ::testing::PrintToString(names);
  ASSERT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_FALSE(WithPrefix(names, "gly.").empty()) << "the glyphs of xterm's font";
  EXPECT_TRUE(WithPrefix(names, "_").empty()) << ::testing::PrintToString(names);
  std::string id = FileId(WithPrefix(names, "key.")[0]);
  EXPECT_EQ(FileId(WithPrefix(names, "mot.")[0]), id);
  EXPECT_GE(FileId(WithPrefix(names, "end.")[0]), id);
  EXPECT_EQ(krel_test::ReadFile(dir + "/" + WithPrefix(names, "end.")[0]), "");

  // The keyboard-layout files are XKM files, read with libxkbfile, not recording files.
  EXPECT_FALSE(WithPrefix(names, "xkm.").empty()) << ::testing::PrintToString(names);
  for (const auto& n : names) {
    // The end marker is empty; keyboard layouts are files of their own kind.
    if (n.compare(0, 4, "end.") == 0 || n.compare(0, 4, "xkm.") == 0) continue;
    int rc = -1;
    std::string dump = Dump(dir + "/" + n, &rc);
    EXPECT_EQ(rc, 0) << n << ":\n" << dump.substr(dump.size() > 2000 ? dump.size() - 2000 : 0);
    EXPECT_EQ(FrameLines(dump).back(), "EndOfFile:") << n;
  }

  std::vector<std::string> mot = FrameLines(Dump(dir + "/mot." + id + ".scrib"));
  ASSERT_GE(mot.size(), 12u);
  const std::vector<std::string> head = {"MagicCookie: \"ScreenChronicle\"", "FormatVersion: \"1.0\""};
  EXPECT_EQ(std::vector<std::string>(mot.begin(), mot.begin() + 2), head);
  // ByteOrder, TimeStamp, ProductNameAndVersion, SwitchedFromFile and EndOfHeader come
  // next, then the compressed data.
  size_t p = std::find(mot.begin(), mot.end(), "StartOfCompressedData: method=\"zstd\"") - mot.begin();
  ASSERT_LT(p + 2, mot.size());
  EXPECT_EQ(p, 6u);
  EXPECT_EQ(mot[p - 3], "ProductNameAndVersion: productName = \"ScreenChronicle\", productVersion = \"" +
                            std::string(KvReleaseVersion) + "\"");
  EXPECT_EQ(mot[p - 1], "EndOfHeader:") << "EndOfHeader";
  EXPECT_EQ(mot[p + 1], "StartGraphic:");
  EXPECT_EQ(mot[p + 2].compare(0, 13, "InitTimeSync:"), 0) << mot[p + 2];
  std::string dump = Dump(dir + "/mot." + id + ".scrib");
  EXPECT_NE(dump.find("string=\"500\""), std::string::npos) << "the last line xterm drew";
  EXPECT_EQ(mot[mot.size() - 3].compare(0, 9, "TimeSync:"), 0) << mot[mot.size() - 3];
  EXPECT_EQ(mot[mot.size() - 2], "DeleteAllObjects:") << "DeleteAllObjects";
  // SwitchedFromFile of the mot file and WillSwitchToFile of the key file name the id.
  std::string secs = id.substr(0, 10), usecs = id.substr(11);
  std::string key = Dump(dir + "/key." + id + ".scrib");
  size_t will = key.rfind("WillSwitchToFile:");
  ASSERT_NE(will, std::string::npos);
  EXPECT_NE(key.find(std::to_string(std::stoul(secs)) + "." + usecs, will), std::string::npos);
  EXPECT_EQ(FrameLines(key).back(), "EndOfFile:");
}

}  // namespace

namespace {

// Every file below dir, as paths relative to it.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

// Whether the proxy process serves a client that connects to display now. Only a
// connection to a socket the proxy itself listens on counts: once the proxy is gone,
// another test's server (another proxy, with the same extensions) may take its display
// number at once. A proxy that ends before it serves anyone closes the connection
// unanswered; one that serves it answers the connection setup with 1 (Success) first.
bool ProxyServesAClient(const std::string& display, pid_t proxy, int ms) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%s", display.c_str() + 1);
  ucred peer{};
  socklen_t len = sizeof peer;
  bool served = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.pid == proxy) {
    // A little-endian client of protocol 11.0 without authorization.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char first = 0;
    pollfd p = {fd, POLLIN, 0};
    served = send(fd, setup, sizeof setup, MSG_NOSIGNAL) == (ssize_t)sizeof setup && poll(&p, 1, ms) == 1 &&
             read(fd, &first, 1) == 1 && first == 1;
  }
  close(fd);
  return served;
}

TEST(Recording, AutostartToStorageRecordsBelowTheStoreByDateAndHost) {
  TempDir tmp;
  std::string store = tmp / "store";
  RecordingProxy rec(tmp, "krel*storage.enabled: True\nkrel*storage.store0: " + store + "\n",
                     {"-autostart-to-storage"});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  EXPECT_TRUE(ProxyServesAClient(rec.display(), rec.proxy().pid(), 30000)) << rec.proxy().errors();
  ASSERT_TRUE(krel_test::WaitFor([&] { return !FilesBelow(store).empty(); }, 10000));
  int status = rec.Terminate(30000);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  time_t now = time(nullptr);
  char ymd[32];
  strftime(ymd, sizeof ymd, "%Y/%m/", localtime(&now));
  std::vector<std::string> files = FilesBelow(store);
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].compare(0, strlen(ymd) + strlen(host) + 1, std::string(ymd) + host + "/"), 0)
      << files[0];
  std::string dir = store + "/" + std::filesystem::path(files[0]).parent_path().string();
  std::vector<std::string> names = ListDir(dir);
  EXPECT_EQ(WithPrefix(names, "key.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_EQ(WithPrefix(names, "mot.").size(), 1u) << ::testing::PrintToString(names);
  EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
}

// A user who asked for a recording from the start and gets none must hear so at once:
// the proxy ends with the reason and a failing status before it serves any client,
// and what the directory held stays as it was.
TEST(Recording, AnAutostartThatCannotStartEndsTheProxyBeforeAnyClientIsServed) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "DIR" stands for the case's directory
    std::vector<std::string> held;  // files the directory holds beforehand
    std::vector<std::string> said;  // "DIR" stands for the case's directory
  };
  const std::vector<Case> cases = {
      {"a directory whose parent is missing",
       {"-autostart", "DIR/rec"},
       {},
       {"FailedToCreateRecDir", "\"DIR\": No such file or directory"}},
      {"a directory holding a recording",
       {"-autostart", "DIR"},
       {"key.1700000000.000001.scrib", "mot.1700000000.000001.scrib", "gly.0.1.scrib",
        "end.1700000009.000001.scrib"},
       {"already holds"}},
      {"a directory holding a recording of the capture recorder",
       {"-autostart", "DIR"},
       {"key.1700000000.000001.scrib", "mot.1700000000.000001.scrib"},
       {"already holds"}},
      {"the storage, which is off", {"-autostart-to-storage"}, {}, {"MissingDirectory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string dir = tmp / "used";
    if (!c.held.empty()) {
      mkdir(dir.c_str(), 0777);
      for (const auto& name : c.held) krel_test::WriteFile(dir + "/" + name, "old " + name);
    } else {
      dir = tmp / "missing";
    }
    auto withDir = [&](const std::string& a) {
      size_t at = a.find("DIR");
      return at == std::string::npos ? a : a.substr(0, at) + dir + a.substr(at + 3);
    };
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(withDir(a));
    RecordingProxy rec(tmp, "", args);
    if (!rec.display().empty()) {
      EXPECT_FALSE(ProxyServesAClient(rec.display(), rec.proxy().pid(), 30000)) << "a client was served";
    }
    int status = rec.proxy().Wait(30000);
    ASSERT_NE(status, -1) << "krel-proxy still runs: " << rec.proxy().errors();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
    std::string errors = rec.proxy().errors();
    EXPECT_NE(errors.find("auto-start recording"), std::string::npos) << errors;
    for (const auto& said : c.said) EXPECT_NE(errors.find(withDir(said)), std::string::npos) << errors;
    if (c.args[0] == "-autostart") {
      EXPECT_NE(errors.find(args[1]), std::string::npos) << errors;
    }
    if (!c.held.empty()) {
      std::vector<std::string> held = c.held;
      std::sort(held.begin(), held.end());
      EXPECT_EQ(ListDir(dir), held) << "nothing was added";
      for (const auto& name : c.held) EXPECT_EQ(krel_test::ReadFile(dir + "/" + name), "old " + name);
    }
  }
}

}  // namespace

namespace {

// Bytes the slow compressor's runs have read, from the counts they leave in dir.
uint64_t ReadByCompressor(const std::string& dir) {
  uint64_t sum = 0;
  for (const std::string& name : ListDir(dir))
    if (name.rfind("read.", 0) == 0) {
      std::string text = krel_test::ReadFile(dir + "/" + name);
      if (!text.empty()) sum += std::stoull(text);
    }
  return sum;
}

// A client that floods the proxy with window-sized images while the mot file's
// compressor takes its input at a crawl is served as without recording: its images,
// and a round trip of another client behind them, are answered while the compressor
// has read only a small part of them. Nothing is lost: once the compressor goes at its
// pace, the mot file is complete and holds every image.
TEST(Recording, ASlowCompressorHoldsUpNoClient) {
  TempDir tmp;
  const std::string slow = tmp / "slow", dir = tmp / "rec";
  mkdir(slow.c_str(), 0700);
  const std::string hold = slow + "/hold";
  krel_test::WriteFile(hold, "");
  // Each run counts what it read; while "hold" exists it reads 64 KiB every 50 ms.
  krel_test::WriteFile(slow + "/gzip",
                       "#!/usr/bin/python3\n"
                       "import os, subprocess, sys, time\n"
                       "d = os.path.dirname(sys.argv[0])\n"
                       "p = subprocess.Popen(['/usr/bin/gzip'], stdin=subprocess.PIPE)\n"
                       "n = 0\n"
                       "while True:\n"
                       "    b = os.read(0, 65536)\n"
                       "    if not b: break\n"
                       "    p.stdin.write(b)\n"
                       "    n += len(b)\n"
                       "    with open(d + '/read.%d' % os.getpid(), 'w') as f: f.write(str(n))\n"
                       "    if os.path.exists(d + '/hold'): time.sleep(0.05)\n"
                       "p.stdin.close()\n"
                       "sys.exit(p.wait())\n");
  chmod((slow + "/gzip").c_str(), 0755);
  RecordingProxy rec(tmp,
                     "krel*compressMethod: gzip\n"
                     "krel*compressCommand.gzip: " + slow + "/gzip -c\n"
                     "krel*rec.enableMaxMotfileTimespan: False\n"
                     "krel*rec.motionKeyRatio: 1000000\n",
                     {"-autostart", dir});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();

  const int width = 800, height = 600, puts = 80;
  const uint64_t flooded = static_cast<uint64_t>(puts) * width * height * 4;
  pid_t flood = fork();
  if (flood == 0) {
    XConn c(rec.display());
    if (!c.dpy) _exit(2);
    Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, width, height, 0, 0, 0);
    XMapWindow(c.dpy, w);
    GC gc = XCreateGC(c.dpy, w, 0, nullptr);
    XImage* image = XCreateImage(c.dpy, DefaultVisual(c.dpy, DefaultScreen(c.dpy)), 24, ZPixmap, 0,
                                 static_cast<char*>(malloc(width * height * 4)), width, height, 32, 0);
    for (int i = 0; i < puts; ++i) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) XPutPixel(image, x, y, ((x + i) & 0xff) << 8 | (y & 0xff));
      XPutImage(c.dpy, w, gc, image, 0, 0, 0, 0, width, height);
    }
    XSync(c.dpy, False);
    _exit(0);
  }
  ASSERT_GT(flood, 0);
  int status = -1;
  bool served = krel_test::WaitFor([&] { return waitpid(flood, &status, WNOHANG) == flood; }, 60000);
  if (!served) {
    kill(flood, SIGKILL);
    waitpid(flood, &status, 0);
  }
  ASSERT_TRUE(served) << "the flooding client was not served";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  {
    XConn other(rec.display());
    ASSERT_NE(other.dpy, nullptr);
    XSync(other.dpy, False);
  }
  EXPECT_LT(ReadByCompressor(slow), flooded / 2) << "served while the compressor was far behind";

  unlink(hold.c_str());
  int ended = rec.Terminate(120000);
  ASSERT_NE(ended, -1) << "krel-proxy still runs 120 s after SIGTERM";
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << rec.proxy().errors();
  std::vector<std::string> mot = WithPrefix(ListDir(dir), "mot.");
  ASSERT_EQ(mot.size(), 1u) << ::testing::PrintToString(ListDir(dir));
  EXPECT_GE(ReadByCompressor(slow), flooded);
  // The gzip stream after the plain header holds every image (a dump of this many
  // images would take the test's time).
  const std::string path = dir + "/" + mot[0];
  size_t gz = krel_test::ReadFile(path).find("\x1f\x8b\x08");
  ASSERT_NE(gz, std::string::npos);
  std::string size;
  ASSERT_EQ(krel_test::Run({"sh", "-c", "tail -c +" + std::to_string(gz + 1) + " \"$0\" | gzip -dc | wc -c", path},
                           &size),
            0);
  EXPECT_GT(std::stoull(size), flooded);
}

}  // namespace
