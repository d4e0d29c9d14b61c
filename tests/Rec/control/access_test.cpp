// What a control client may make krel-proxy do on its behalf: run only the configured
// compressor, and create or switch recording directories only where the client's own
// user may write, also when the proxy runs as root. The hostile requests go raw over
// the wire; a second, Xlib control client watches the notifications.
#include <gtest/gtest.h>

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RawClient.h"
#include "RecordingFixture.h"
#include "Rec/control/client/ScribCtrlProto.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/proxy/XTestClient.h"

using krel_test::ControlClient;
using krel_test::AsNobody;
using krel_test::ListDir;
using krel_test::RawClient;
using krel_test::RecordingProxy;
using krel_test::TempDir;
using krel_test::WithPrefix;

namespace {

constexpr uint8_t kBadValue = 2, kBadAccess = 10;

// The raw side of a hostile client: one ScribCtrl request at a time, each followed by
// a round trip so that its error (or none, 0) is known before the next one goes.
class Hostile {
 public:
  explicit Hostile(const std::string& display) : fC(display, 'l') {
    fMajor = fC.QueryExtension("ScribCtrl");
  }
  bool ok() const { return fMajor != 0; }

  uint32_t NewSession() {
    std::vector<uint8_t> r = fC.Request(fMajor, X_ScribCtrl_CreateRecordingSession, 2);
    std::vector<uint8_t> rep = fC.Call(r);
    return rep[0] == 1 ? fC.Get32(rep, 8) : 0;
  }
  uint8_t EnableCompression(uint32_t session, const std::string& method, const std::string& program) {
    size_t padded = (method.size() + 3) / 4 * 4;
    std::vector<uint8_t> r = fC.Request(
        fMajor, X_ScribCtrl_EnableCompression,
        static_cast<uint16_t>(3 + padded / 4 + (program.size() + 3) / 4));
    fC.Put32(r, 4, session);
    fC.Put16(r, 8, static_cast<uint16_t>(method.size()));
    fC.Put16(r, 10, static_cast<uint16_t>(program.size()));
    memcpy(r.data() + 12, method.data(), method.size());
    memcpy(r.data() + 12 + padded, program.data(), program.size());
    return ErrorOf(r);
  }
  // Both create the directory or take it as it is; with finish_others the start first
  // ends the recording that runs and waits until it has finished.
  uint8_t StartRecording(uint32_t session, const std::string& dir, bool finish_others = false) {
    return DirRequest(X_ScribCtrl_StartRecording, session,
                      static_cast<uint16_t>(0x08 | 0x10 | (finish_others ? 0x20 : 0)), dir, 16);
  }
  uint8_t SwitchRecordingDir(uint32_t session, const std::string& dir) {
    return DirRequest(X_ScribCtrl_SwitchRecordingDir, session, 0x01 | 0x02, dir, 12);
  }

 private:
  // session, flags and the directory's length, then the directory at byte `at`.
  uint8_t DirRequest(uint8_t minor, uint32_t session, uint16_t flags, const std::string& dir, size_t at) {
    std::vector<uint8_t> r = fC.Request(fMajor, minor, static_cast<uint16_t>((at + dir.size() + 3) / 4));
    fC.Put32(r, 4, session);
    fC.Put16(r, 8, flags);
    fC.Put16(r, 10, static_cast<uint16_t>(dir.size()));
    memcpy(r.data() + at, dir.data(), dir.size());
    return ErrorOf(r);
  }
  uint8_t ErrorOf(const std::vector<uint8_t>& request) {
    fC.SendOnly(request);
    std::vector<uint8_t> p = fC.Call(fC.Request(43 /* GetInputFocus */, 0, 1));
    if (p[0] != 0) return 0;
    fC.NextResponse();  // the round trip's own reply
    return p[1];
  }
  RawClient fC;
  uint8_t fMajor = 0;
};

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(ClientAccess, OnlyTheConfiguredCompressorsAreTaken) {
  TempDir tmp;
  RecordingProxy rec(tmp, "krel*compressMethod: gzip\nkrel*compressCommand.gzip: /bin/gzip -1\n", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  XScribCtrl_SelectInput(watch.dpy(), ScribCtrl_NotifyMask);
  Hostile h(rec.display());
  ASSERT_TRUE(h.ok());
  uint32_t s = h.NewSession();
  ASSERT_NE(s, 0u);
  std::string planted = tmp / "planted";

  struct Case {
    const char* method;
    std::string program;
    uint8_t error;
  } cases[] = {
      {"gzip", "/usr/bin/touch " + planted, kBadValue},
      {"gzip", "/bin/gzip", kBadValue},          // not the configured command line
      {"bzip2", "/bin/gzip -1", kBadValue},      // the command under another method
      {"none", "", kBadValue},
      {"gzip", "/bin/gzip -1", 0},               // as configured
      {"zstd", "/usr/bin/zstd -1", 0},           // the built-in commands
      {"zstd", "/usr/bin/zstd -19", kBadValue},
      {"gzip", "/usr/bin/gzip", 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(h.EnableCompression(s, k.method, k.program), k.error) << k.method << " " << k.program;

  // The refused program was never taken: the last request asked for a harmless one.
  EXPECT_EQ(h.EnableCompression(s, "gzip", "/usr/bin/touch " + planted), kBadValue);

  ASSERT_EQ(h.StartRecording(s, tmp / "R"), 0);
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingStarted));
  XScribCtrl_FinishRecording(watch.dpy(), s);
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingFinished));
  EXPECT_FALSE(Exists(planted));
  std::vector<std::string> names = ListDir(tmp / "R");
  ASSERT_EQ(WithPrefix(names, "mot.").size(), 1u) << ::testing::PrintToString(names);
  int rc = -1;
  std::string dump = krel_test::Dump(tmp / ("R/" + WithPrefix(names, "mot.")[0]), &rc);
  EXPECT_EQ(rc, 0) << "a whole gzip-compressed file: " << dump;
}

// A temporary directory that user nobody may enter, with root's root-only and
// nobody's own nobodys in it.
struct NobodyTree {
  NobodyTree() {
    chmod(tmp.path().c_str(), 0755);
    mkdir(root_only.c_str(), 0755);
    mkdir(nobodys.c_str(), 0755);
    owned = chown(nobodys.c_str(), 65534, 65534) == 0;
  }
  TempDir tmp;
  std::string root_only = tmp / "root-only", nobodys = tmp / "nobodys";
  bool owned = false;
};

// watch hears every session's notifications from now on.
void WatchAll(ControlClient& watch) {
  XScribCtrl_SelectInput(watch.dpy(), ScribCtrl_NotifyMask);
  XSync(watch.dpy(), False);
}

// watch hears a recording start and switch; then it finishes the recording.
void ExpectStartedSwitchedAndFinished(ControlClient& watch) {
  XScribCtrl_NotifyEvent started;
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingStarted, &started));
  EXPECT_TRUE(watch.Notify(ScribCtrl_SwitchedDir));
  XScribCtrl_FinishRecording(watch.dpy(), started.id);
  EXPECT_TRUE(watch.Notify(ScribCtrl_RecordingFinished));
}

TEST(ClientAccess, ANonRootClientRecordsOnlyWhereItsUserMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  TempDir& tmp = t.tmp;
  const std::string &root_only = t.root_only, &nobodys = t.nobodys;
  // Writable for root's group, which the client is not in.
  std::string root_group = tmp / "root-group";
  mkdir(root_group.c_str(), 0775);
  chmod(root_group.c_str(), 0775);
  std::string top = "/krel-access-test-" + std::to_string(getpid());

  // The proxy runs in root's group as well, as a login's root often does.
  gid_t root_group_id = 0;
  ASSERT_EQ(setgroups(1, &root_group_id), 0);
  RecordingProxy rec(tmp, "", {});
  setgroups(0, nullptr);
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  WatchAll(watch);

  // Each step's number is the exit status when it goes otherwise than expected.
  int rc = AsNobody([&] {
    Hostile h(rec.display());
    uint32_t s = h.NewSession();
    if (!s) return 1;
    if (h.StartRecording(s, top) != kBadAccess) return 2;
    if (h.StartRecording(s, root_only + "/R") != kBadAccess) return 3;
    if (h.StartRecording(s, root_only) != kBadAccess) return 4;
    if (h.StartRecording(s, root_group + "/R") != kBadAccess) return 10;
    if (h.StartRecording(s, nobodys + "/R") != 0) return 5;
    if (!krel_test::WaitFor([&] { return Exists(nobodys + "/R"); }, 15000)) return 6;
    if (h.SwitchRecordingDir(s, "../../root-only/S") != kBadAccess) return 7;
    if (h.SwitchRecordingDir(s, "/") != kBadAccess) return 8;
    if (h.SwitchRecordingDir(s, "../T") != 0) return 9;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  ExpectStartedSwitchedAndFinished(watch);

  EXPECT_FALSE(Exists(top));
  if (Exists(top)) std::filesystem::remove_all(top);  // left by a proxy that let it through
  EXPECT_EQ(ListDir(root_only), std::vector<std::string>{});
  EXPECT_EQ(ListDir(root_group), std::vector<std::string>{});
  EXPECT_EQ(WithPrefix(ListDir(nobodys + "/R"), "key.").size(), 1u);
  EXPECT_EQ(WithPrefix(ListDir(nobodys + "/T"), "end.").size(), 1u);
  EXPECT_EQ(ListDir(tmp / "S"), std::vector<std::string>{});
}

// A start that waits for the running recording to finish records where the client was
// judged, whatever the client does to the name meanwhile: it may neither swap its own
// directory for a link, nor make a `..` path that it could not create at once lead
// somewhere, nor re-point a dangling link. The running recording's key-file writer is
// held at a wait marker, so the finish (and the waiting start) lasts until the client
// has done its move.
TEST(ClientAccess, AStartWaitingForAFinishRecordsWhereTheClientWasJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  TempDir& tmp = t.tmp;
  const std::string &root_only = t.root_only, &nobodys = t.nobodys;
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  WatchAll(watch);

  struct Case {
    const char* what;
    std::string dir;                  // as the client names it
    std::function<bool()> before;     // as the client, before its request
    std::function<bool()> meanwhile;  // as the client, while the other recording finishes
    std::string recorded_in;          // where the files must go; empty: nowhere
  } cases[] = {
      {"its own directory swapped for a link", nobodys + "/R",
       [&] { return mkdir((nobodys + "/R").c_str(), 0755) == 0; },
       [&] {
         return rename((nobodys + "/R").c_str(), (nobodys + "/R.old").c_str()) == 0 &&
                symlink(root_only.c_str(), (nobodys + "/R").c_str()) == 0;
       },
       nobodys + "/R.old"},
      {"a .. behind a directory made later", nobodys + "/x/../../root-only", [] { return true; },
       [&] { return mkdir((nobodys + "/x").c_str(), 0755) == 0; }, ""},
      {"a dangling link re-pointed", nobodys + "/dangling/sub",
       [&] { return symlink((root_only + "/gone").c_str(), (nobodys + "/dangling").c_str()) == 0; },
       [&] {
         return unlink((nobodys + "/dangling").c_str()) == 0 &&
                symlink(root_only.c_str(), (nobodys + "/dangling").c_str()) == 0;
       },
       ""},
  };
  int round = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The running recording is the client's user's own: only such a one may its start
    // finish.
    std::string first = nobodys + "/A" + std::to_string(round++);
    krel_test::WaitMarker hold(rec, "krel-wait-at-start-of-keyfile-writer");
    ASSERT_EQ(AsNobody([&] {
                Hostile h(rec.display());
                uint32_t s = h.NewSession();
                return s && h.StartRecording(s, first) == 0 ? 0 : 1;
              }),
              0);
    XScribCtrl_NotifyEvent started;
    ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingStarted, &started));
    const uint32_t running = started.id;

    // Each step's number is the exit status when it goes otherwise than expected.
    int rc = AsNobody([&] {
      Hostile h(rec.display());
      uint32_t s = h.NewSession();
      if (!s) return 1;
      if (!k.before()) return 2;
      uint8_t error = h.StartRecording(s, k.dir, true);
      if (error != 0 && error != kBadAccess) return 3;
      if (!k.meanwhile()) return 4;
      return 0;
    });
    ASSERT_EQ(rc, 0);
    hold.Release();

    // The client's start either began or was refused; either way nothing records on.
    XScribCtrl_NotifyEvent outcome{};
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          return watch.HasNotify(ScribCtrl_RecordingStarted) || watch.HasNotify(ScribCtrl_RecordingNotStarted);
        },
        20000));
    uint32_t last = running;
    if (watch.Notify(ScribCtrl_RecordingStarted, &outcome, 0)) {
      EXPECT_NE(outcome.id, running);
      last = outcome.id;
    }
    XScribCtrl_FinishRecording(watch.dpy(), last);
    XScribCtrl_NotifyEvent finished{};
    while (finished.id != last) ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingFinished, &finished));
    EXPECT_EQ(ListDir(root_only), std::vector<std::string>{});
    if (!k.recorded_in.empty()) {
      std::vector<std::string> names = ListDir(k.recorded_in);
      EXPECT_EQ(WithPrefix(names, "key.").size(), 1u) << ::testing::PrintToString(names);
      EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
    }
    std::filesystem::remove_all(root_only);
    mkdir(root_only.c_str(), 0755);
  }
}

// A client of display that draws text in font "fixed" and leaves font and GC in use
// (the caller frees or keeps them); null when it cannot.
Display* DrawFixedText(const std::string& display, const char* text, XFontStruct** font_out, GC* gc_out) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return nullptr;
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (!font) {
    XCloseDisplay(d);
    return nullptr;
  }
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 50, 0, 0, 1);
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetFont(d, gc, font->fid);
  XDrawString(d, w, gc, 5, 20, text, static_cast<int>(strlen(text)));
  XSync(d, False);
  if (font_out) *font_out = font;
  if (gc_out) *gc_out = gc;
  return d;
}

// As the client: makes dir, records there and waits for the mot file; 0, or the step
// that failed.
int RecordInANewDirectory(Hostile& h, const std::string& dir) {
  if (mkdir(dir.c_str(), 0755) != 0) return 1;
  uint32_t s = h.NewSession();
  if (!s || h.StartRecording(s, dir) != 0) return 2;
  bool appeared = krel_test::WaitFor([&] { return !WithPrefix(ListDir(dir), "mot.").empty() ||
                                                  !WithPrefix(ListDir(dir), "_mot.").empty(); }, 15000);
  return appeared ? 0 : 3;
}

// A client that records into a directory of its own may plant links there under the
// names the proxy's writers will create (glyph files are named by font number, layout
// files by a count): a root proxy must not write through them.
TEST(ClientAccess, LinksPlantedInTheRecordingDirectoryAreNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  const std::string &root_only = t.root_only, target = root_only + "/precious", dir = t.nobodys + "/P";
  krel_test::WriteFile(target, "precious");
  RecordingProxy rec(t.tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  WatchAll(watch);

  int rc = AsNobody([&] {
    Hostile h(rec.display());
    if (int step = RecordInANewDirectory(h, dir)) return step;
    char name[64];
    for (unsigned id = 0; id < 64; id++) {
      snprintf(name, sizeof name, "/_gly.%010u.000000.scrib", id);
      if (symlink(target.c_str(), (dir + name).c_str()) != 0) return 4;
    }
    // (The start's own layout file may be under way already.)
    for (unsigned n = 1; n < 8; n++)
      if (symlink(target.c_str(), (dir + "/_xkm." + std::to_string(n) + ".0.scrib").c_str()) != 0 &&
          errno != EEXIST)
        return 5;
    // Text, so that the finish writes glyph files.
    Display* d = DrawFixedText(rec.display(), "planted", nullptr, nullptr);
    if (!d) return 6;
    XCloseDisplay(d);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  XScribCtrl_NotifyEvent started;
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingStarted, &started));
  XScribCtrl_FinishRecording(watch.dpy(), started.id);
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingFinished));
  EXPECT_TRUE(krel_test::ReadFile(target) == "precious") << "written through a planted link";
  EXPECT_EQ(ListDir(root_only), std::vector<std::string>{"precious"});
}

// The client may also plant FIFOs under the glyph files' in-progress names: a proxy that
// opened one would wait for a reader for ever, inside the dispatch of the CloseFont
// that flushes the font's glyphs, and serve nobody any more.
TEST(ClientAccess, FIFOsPlantedUnderTheGlyphFilesNamesDoNotStopTheProxy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  const std::string dir = t.nobodys + "/F";
  // No connection of the test's own: a stopped proxy would hold it (and the test) too.
  RecordingProxy rec(t.tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();

  int rc = AsNobody([&] {
    Hostile h(rec.display());
    if (int step = RecordInANewDirectory(h, dir)) return step;
    char name[64];
    for (unsigned id = 0; id < 64; id++)
      for (unsigned flush = 0; flush < 3; flush++) {
        snprintf(name, sizeof name, "/_gly.%010u.%06u.scrib", id, flush);
        if (mkfifo((dir + name).c_str(), 0666) != 0) return 4;
      }
    XFontStruct* font = nullptr;
    GC gc = nullptr;
    Display* d = DrawFixedText(rec.display(), "fifo", &font, &gc);
    if (!d) return 5;
    XFreeGC(d, gc);
    XFreeFont(d, font);
    // No round trip of its own: a stopped proxy would hold this child too.
    XFlush(d);
    return 0;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(krel_test::AnswersWithin(rec.display(), 10000)) << "the proxy serves its clients on";
  int status = rec.Terminate(20000);
  EXPECT_TRUE(status != -1 && WIFEXITED(status)) << "SIGTERM ends the proxy: " << status;
  std::vector<std::string> names = ListDir(dir);
  EXPECT_FALSE(WithPrefix(names, "gly.").empty()) << ::testing::PrintToString(names);
}

// Switching into a directory that exists but takes no file leaves the recording where
// it was, recording on.
TEST(ClientAccess, ASwitchToAnUnwritableDirectoryIsRefusedAndRecordingGoesOn) {
  TempDir tmp;
  std::string ro = tmp / "ro";
  mkdir(ro.c_str(), 0777);
  if (mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
    GTEST_SKIP() << "no read-only tmpfs can be mounted here";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{ro};
  RecordingProxy rec(tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  XScribCtrl_SelectInput(watch.dpy(), ScribCtrl_NotifyMask);
  uint32_t s = XScribCtrl_CreateRecordingSession(watch.dpy(), 0);
  XScribCtrl_StartRecording(watch.dpy(), s, (tmp / "A").c_str(), 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingStarted));

  XScribCtrl_SwitchRecordingDir(watch.dpy(), s, ro.c_str(), 2 /* must exist */);
  XScribCtrl_NotifyEvent refused;
  ASSERT_TRUE(watch.Notify(ScribCtrl_NotSwitchedDir, &refused));
  EXPECT_EQ(refused.reason, XScribCtrl_BadDirectory);
  EXPECT_FALSE(watch.HasNotify(ScribCtrl_RecordingFinished)) << "the recording went on";
  EXPECT_EQ(XScribCtrl_Active(watch.dpy(), s), 1);

  XScribCtrl_FinishRecording(watch.dpy(), s);
  XScribCtrl_NotifyEvent finished;
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingFinished, &finished));
  EXPECT_EQ(finished.reason, 0);
  std::vector<std::string> names = ListDir(tmp / "A");
  EXPECT_EQ(WithPrefix(names, "end.").size(), 1u) << ::testing::PrintToString(names);
}

// A session belongs to the user whose client made it (a proxy's own sessions, as the
// -autostart one, to the proxy's user). Another user's client neither sees it in the
// list nor reaches it by its id: switching, finishing, asking about it, deleting it
// and a start that would finish it first are all answered as for an id that does not
// exist, and root's recording goes on where it was. Two clients of one user share
// their sessions, and root reaches every session. (The -autostart session records
// endlessly, where no directory switch is taken anyway: the refusal of another's
// switch shows as BadValue, where its own client hears NotSwitchedDir.)
TEST(ClientAccess, AClientReachesOnlyTheSessionsOfItsOwnUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  const std::string roots = t.tmp / "roots";
  RecordingProxy rec(t.tmp, "", {"-autostart", roots});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  WatchAll(watch);
  int count = 0;
  uint32_t* ids = nullptr;
  ASSERT_TRUE(krel_test::WaitFor(
      [&] {
        free(ids);
        ids = XScribCtrl_ListRecordingSessions(watch.dpy(), 1, &count);
        return count == 1;
      },
      20000))
      << "the -autostart session records\n" << rec.proxy().errors();
  const uint32_t autostart = ids[0];
  free(ids);
  // The id of its mot file, which a writer's report would name.
  std::vector<std::string> mot;
  ASSERT_TRUE(krel_test::WaitFor([&] { return !(mot = WithPrefix(ListDir(roots), "_mot.")).empty(); }, 20000));
  uint32_t mot_sec = 0, mot_usec = 0;
  ASSERT_EQ(sscanf(mot[0].c_str(), "_mot.%10u.%6u", &mot_sec, &mot_usec), 2) << mot[0];

  const std::string taken = t.nobodys + "/taken", own_dir = t.nobodys + "/own";
  // While the client listens, root's session tells of a refused switch: the client must
  // not hear of it.
  int ready[2], told[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(told), 0);
  std::thread root([&] {
    char c = 0;
    if (read(ready[0], &c, 1) == 1) {
      XScribCtrl_SwitchRecordingDir(watch.dpy(), autostart, (t.tmp / "elsewhere").c_str(), 1);
      watch.Notify(ScribCtrl_NotSwitchedDir);
    }
    if (write(told[1], "d", 1) != 1) ADD_FAILURE() << "the client was not told";
  });
  // Each step's number is the exit status when it goes otherwise than expected.
  int rc = AsNobody([&]() -> int {
    Display* dpy = XOpenDisplay(rec.display().c_str());
    Display* second = XOpenDisplay(rec.display().c_str());
    int events = 0, errors = 0;
    if (!dpy || !second || !XScribCtrl_QueryExtension(dpy, &events, &errors)) return 1;
    XSetErrorHandler(krel_test::KeepLastXError);
    // The error an action on a session caused (Success when none).
    auto errorOf = [&](Display* d, const std::function<void()>& action) {
      XSync(d, False);
      krel_test::gLastXError = Success;
      action();
      XSync(d, False);
      return krel_test::gLastXError;
    };
    int n = -1;
    uint32_t* listed = XScribCtrl_ListRecordingSessions(dpy, 0, &n);
    if (!listed || n != 0) return 2;
    free(listed);
    if (errorOf(dpy, [&] { XScribCtrl_SwitchRecordingDir(dpy, autostart, taken.c_str(), 1); }) != BadValue)
      return 3;
    if (errorOf(dpy, [&] { XScribCtrl_Active(dpy, autostart); }) != BadValue) return 4;
    if (errorOf(dpy, [&] {
          int valid = 0;
          char* name = nullptr;
          XScribCtrl_GetCurrentFileInfo(dpy, autostart, &valid, &name);
          free(name);
        }) != BadValue)
      return 5;
    if (errorOf(dpy, [&] { XScribCtrl_SetMotionKeyRatio(dpy, autostart, 0.001f); }) != BadValue) return 6;
    if (errorOf(dpy, [&] { XScribCtrl_FinishRecording(dpy, autostart); }) != BadValue) return 7;
    if (errorOf(dpy, [&] { XScribCtrl_DeleteRecordingSession(dpy, autostart); }) != BadValue) return 8;
    // Nor does it pass for one of the proxy's writers: their reports (a mot file lost, a
    // key file gone) would end the recording.
    const std::function<void()> reports[] = {
        [&] { XScribCtrl_IndicateFinalMotFileSize(dpy, 0, mot_sec, mot_usec, "x", UINT64_MAX); },
        [&] { XScribCtrl_IndicateMotFileClosed(dpy, 0, mot_sec, mot_usec); },
        [&] { XScribCtrl_StartedKeyFile(dpy, 0, mot_sec, mot_usec, 1, "x"); },
        [&] { XScribCtrl_FinishedKeyFile(dpy, 0, mot_sec, mot_usec, 1, "x", 0xffffffffu); },
        [&] { XScribCtrl_IndicateFinishedWritingGlyphs(dpy, 0, mot_sec, mot_usec, 1); },
        [&] { XScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(dpy, 0, mot_sec, mot_usec, 1, 1, 'a'); },
        [&] { XScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(dpy, 0, 1, 1, 0, 0, 4); },
    };
    for (const auto& report : reports)
      if (errorOf(dpy, report) != BadAccess) return 20 + static_cast<int>(&report - reports);
    // Its own session: seen and reached from another connection of the same user.
    uint32_t own = XScribCtrl_CreateRecordingSession(dpy, 0);
    if (!own) return 9;
    listed = XScribCtrl_ListRecordingSessions(second, 0, &n);
    bool seen = listed && n == 1 && listed[0] == own;
    free(listed);
    if (!seen) return 10;
    if (errorOf(second, [&] { XScribCtrl_SetMotionKeyRatio(second, own, 2.0f); }) != Success) return 11;
    if (errorOf(second, [&] { XScribCtrl_Active(second, own); }) != Success) return 12;
    // A start that finishes other recordings first does not finish root's.
    XScribCtrl_SelectInput(dpy, ScribCtrl_NotifyMask);
    XScribCtrl_StartRecording(dpy, own, own_dir.c_str(), 1, 0, 0, 0, 0, 1);
    XScribCtrl_NotifyEvent answer{};
    if (!krel_test::WaitFor(
            [&] {
              while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                XScribCtrl_NotifyEvent e;
                memcpy(&e, &ev, sizeof e);
                if (ev.type == events + ScribCtrl_NotifyEvent && e.id == own) {
                  answer = e;
                  return true;
                }
              }
              return false;
            },
            15000))
      return 13;
    if (answer.subtype != ScribCtrl_RecordingNotStarted || answer.reason != XScribCtrl_AlreadyRecording)
      return 14;
    if (write(ready[1], "r", 1) != 1) return 15;
    pollfd done = {told[0], POLLIN, 0};
    char c;
    if (poll(&done, 1, 20000) != 1 || read(told[0], &c, 1) != 1) return 16;
    XSync(dpy, False);
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      XScribCtrl_NotifyEvent e;
      memcpy(&e, &ev, sizeof e);
      if (ev.type == events + ScribCtrl_NotifyEvent && e.id == autostart) return 17;
    }
    XCloseDisplay(second);
    XCloseDisplay(dpy);
    return 0;
  });
  if (rc != 0 && write(ready[1], "x", 1) != 1) ADD_FAILURE();  // the thread must not wait
  root.join();
  for (int fd : {ready[0], ready[1], told[0], told[1]}) close(fd);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(watch.HasNotify(ScribCtrl_RecordingFinished)) << "root's recording goes on";
  EXPECT_FALSE(watch.HasNotify(ScribCtrl_SwitchedDir));
  EXPECT_EQ(XScribCtrl_Active(watch.dpy(), autostart), 1);
  EXPECT_FALSE(Exists(taken));
  EXPECT_EQ(ListDir(own_dir), std::vector<std::string>{});
  EXPECT_TRUE(WithPrefix(ListDir(roots), "end.").empty());

  // Root, the session's own user, sees nobody's session too and still finishes its own.
  count = 0;
  ids = XScribCtrl_ListRecordingSessions(watch.dpy(), 0, &count);
  EXPECT_EQ(count, 2);
  free(ids);
  XScribCtrl_FinishRecording(watch.dpy(), autostart);
  EXPECT_TRUE(watch.Notify(ScribCtrl_RecordingFinished));
  EXPECT_EQ(WithPrefix(ListDir(roots), "end.").size(), 1u) << ::testing::PrintToString(ListDir(roots));
}

}  // namespace

namespace {

size_t OpenDescriptors(pid_t pid) { return ListDir("/proc/" + std::to_string(pid) + "/fd").size(); }

// A refused switch into a directory of the client's own keeps nothing of it: after a
// hundred refusals a good switch is taken, and the proxy holds no more descriptors than
// before them.
TEST(ClientAccess, RefusedSwitchesKeepNoDirectoryOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  const std::string &nobodys = t.nobodys, refused = nobodys + "/G";
  RecordingProxy rec(t.tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  WatchAll(watch);
  constexpr int kRefusals = 100;

  size_t before = 0, after = 0;
  // The client's side runs as nobody in a child; the proxy's descriptors are counted
  // by root here between the steps, which the pipes order.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t client = fork();
  if (client == 0) {
    close(ready[0]);
    close(go[1]);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(99);
    char byte = 0;
    Hostile h(rec.display());
    uint32_t s = h.NewSession();
    if (!s || h.StartRecording(s, nobodys + "/R") != 0) _exit(1);
    // Glyph files of another recording make a directory that a switch refuses.
    if (mkdir(refused.c_str(), 0755) != 0) _exit(2);
    krel_test::WriteFile(refused + "/gly.0000000001.000000.scrib", "");
    if (h.SwitchRecordingDir(s, refused) != 0) _exit(3);
    if (write(ready[1], "1", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(4);
    for (int i = 0; i < kRefusals; i++)
      if (h.SwitchRecordingDir(s, refused) != 0) _exit(5);
    if (write(ready[1], "2", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(6);
    if (h.SwitchRecordingDir(s, nobodys + "/T") != 0) _exit(7);
    _exit(0);
  }
  ASSERT_GT(client, 0);
  // A client that fails early ends its pipe: the reads below return then.
  close(ready[1]);
  close(go[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  XScribCtrl_NotifyEvent started, refusal;
  ASSERT_TRUE(watch.Notify(ScribCtrl_RecordingStarted, &started));
  ASSERT_TRUE(watch.Notify(ScribCtrl_NotSwitchedDir, &refusal));
  EXPECT_EQ(refusal.reason, XScribCtrl_BadDirectory);
  before = OpenDescriptors(rec.proxy().pid());
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  int refusals = 0;
  while (refusals < kRefusals && watch.Notify(ScribCtrl_NotSwitchedDir, &refusal)) {
    EXPECT_EQ(refusal.reason, XScribCtrl_BadDirectory);
    refusals++;
  }
  EXPECT_EQ(refusals, kRefusals);
  after = OpenDescriptors(rec.proxy().pid());
  EXPECT_LE(after, before + 2) << "descriptors kept by the refused switches";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(client, &status, 0), client);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(watch.Notify(ScribCtrl_SwitchedDir)) << "the good switch after the refusals";
  XScribCtrl_FinishRecording(watch.dpy(), started.id);
  EXPECT_TRUE(watch.Notify(ScribCtrl_RecordingFinished));
  EXPECT_EQ(WithPrefix(ListDir(nobodys + "/T"), "end.").size(), 1u);
  EXPECT_EQ(WithPrefix(ListDir(refused), "key.").size(), 0u);
  // The refusals name the directory as the client did, not as the proxy reaches it.
  std::string errors = rec.proxy().errors();
  EXPECT_NE(errors.find(refused + " already holds a recording"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("@held-dir:"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("/proc/"), std::string::npos) << errors;
  close(ready[0]);
  close(go[1]);
}

}  // namespace

namespace {

// The files of a held directory are reached through its descriptor, in the proxy and
// in every writer it forks: no file call names a descriptor by a /proc path (which spells
// a pid that, in another PID namespace, belongs to someone else).
TEST(ClientAccess, NoFileOfAHeldDirectoryIsNamedThroughProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  NobodyTree t;
  ASSERT_TRUE(t.owned);
  RecordingProxy rec(t.tmp, "", {});
  ASSERT_FALSE(rec.display().empty()) << rec.proxy().errors();
  ControlClient watch(rec.display());
  ASSERT_TRUE(watch.ok());
  WatchAll(watch);
  std::string log = t.tmp / "strace.log";
  pid_t tracer = fork();
  if (tracer == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("strace", "strace", "-f", "-qq", "-e", "trace=%file", "-o", log.c_str(), "-p",
           std::to_string(rec.proxy().pid()).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(tracer, 0);
  std::string status = "/proc/" + std::to_string(rec.proxy().pid()) + "/status";
  ASSERT_TRUE(krel_test::WaitFor([&] {
    std::string s = krel_test::ReadFile(status);
    size_t at = s.find("TracerPid:");
    return at != std::string::npos && atoi(s.c_str() + at + 10) != 0;
  }, 15000)) << "strace did not attach";

  int rc = AsNobody([&] {
    Hostile h(rec.display());
    uint32_t s = h.NewSession();
    if (!s || h.StartRecording(s, t.nobodys + "/R") != 0) return 1;
    if (!krel_test::WaitFor([&] { return !WithPrefix(ListDir(t.nobodys + "/R"), "key.").empty(); }, 15000))
      return 2;
    if (h.SwitchRecordingDir(s, "../T") != 0) return 3;
    return 0;
  });
  ASSERT_EQ(rc, 0);
  ExpectStartedSwitchedAndFinished(watch);
  kill(tracer, SIGINT);
  int st = 0;
  waitpid(tracer, &st, 0);
  EXPECT_EQ(WithPrefix(ListDir(t.nobodys + "/T"), "end.").size(), 1u);

  std::string trace = krel_test::ReadFile(log);
  EXPECT_NE(trace.find("_mot."), std::string::npos) << "the trace shows the recording's files";
  size_t at = trace.find("/proc/");
  std::vector<std::string> named;
  for (; at != std::string::npos; at = trace.find("/proc/", at + 1)) {
    size_t p = at + 6;
    while (p < trace.size() && isdigit(static_cast<unsigned char>(trace[p]))) ++p;
    if (p > at + 6 && trace.compare(p, 4, "/fd/") == 0) {
      size_t end = trace.find('\n', at);
      named.push_back(trace.substr(at, end == std::string::npos ? 80 : end - at));
    }
  }
  EXPECT_TRUE(named.empty()) << ::testing::PrintToString(named);
}

// The tests above that hold a client's directory, once more in a PID namespace of their
// own whose /proc is still the parent's: a name spelt with the proxy's own pid there
// reaches another process's descriptors, or none.
TEST(ClientAccess, HeldDirectoriesServeInAPidNamespaceWhoseProcIsTheParents) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  std::string out;
  if (krel_test::Run({"unshare", "--pid", "--fork", "true"}, &out, &out) != 0)
    GTEST_SKIP() << "no PID namespace can be made here: " << out;
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  const char* filter =
      "ClientAccess.ANonRootClientRecordsOnlyWhereItsUserMayWrite:"
      "ClientAccess.AStartWaitingForAFinishRecordsWhereTheClientWasJudged:"
      "ClientAccess.LinksPlantedInTheRecordingDirectoryAreNotWrittenThrough:"
      "ClientAccess.FIFOsPlantedUnderTheGlyphFilesNamesDoNotStopTheProxy:"
      "ClientAccess.RefusedSwitchesKeepNoDirectoryOpen";
  std::string err;
  int rc = krel_test::Run({"timeout", "-s", "KILL", "240", "unshare", "--pid", "--fork", self,
                           std::string("--gtest_filter=") + filter},
                          &out, &err);
  EXPECT_EQ(rc, 0) << out << err;
  EXPECT_NE(out.find("[  PASSED  ] 5 tests"), std::string::npos) << out;
}

}  // namespace

namespace {

// A proxy run by root and a tree where user nobody records, in directories R0, R1, ...
class NobodySwitches : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
    ASSERT_TRUE(t.owned);
    rec = std::make_unique<RecordingProxy>(t.tmp, "", std::vector<std::string>{});
    ASSERT_FALSE(rec->display().empty()) << rec->proxy().errors();
  }
  std::string Dir(int i) const { return t.nobodys + "/R" + std::to_string(i); }
  // Switches c's recording s to Dir(i) and waits for the answer: 1 taken, 0 refused
  // (*reason), -1 none.
  int SwitchTo(ControlClient& c, uint32_t s, int i, int* reason) {
    XScribCtrl_SwitchRecordingDir(c.dpy(), s, Dir(i).c_str(), 0);
    if (!krel_test::WaitFor([&] { return c.HasNotify(ScribCtrl_SwitchedDir) || c.HasNotify(ScribCtrl_NotSwitchedDir); }))
      return -1;
    XScribCtrl_NotifyEvent ev;
    if (c.Notify(ScribCtrl_NotSwitchedDir, &ev, 0)) {
      *reason = ev.reason;
      return 0;
    }
    return c.Notify(ScribCtrl_SwitchedDir, nullptr, 0) ? 1 : -1;
  }
  // Each directory up to Dir(last) has its key file.
  void ExpectKeyFilesUpTo(int last) {
    for (int i = 0; i <= last; i++) EXPECT_EQ(WithPrefix(ListDir(Dir(i)), "key.").size(), 1u) << Dir(i);
  }

  NobodyTree t;
  std::unique_ptr<RecordingProxy> rec;
};

// A client that is not root switches its recording into a new directory of its own a
// hundred times, each switch waited for: every one is taken and records there (each
// held directory once held until the recording ended, and the 64th switch failed).
TEST_F(NobodySwitches, AHundredSwitchesAreTaken) {
  constexpr int kSwitches = 100;
  // The exit status: 0, or 1 + the number of the switch that was not taken.
  int rc = AsNobody([&] {
    ControlClient c(rec->display());
    if (!c.ok()) return 255;
    uint32_t s = c.StartRecording(Dir(0));
    if (!s) return 1;
    for (int i = 1; i <= kSwitches; i++) {
      int reason = 0;
      if (SwitchTo(c, s, i, &reason) != 1) return 1 + i;
    }
    XScribCtrl_FinishRecording(c.dpy(), s);
    return c.Notify(ScribCtrl_RecordingFinished) ? 0 : 254;
  });
  EXPECT_EQ(rc, 0) << rec->proxy().errors();
  ExpectKeyFilesUpTo(kSwitches);
}

// With every key-file writer held at its wait point, no directory the recording left
// is done with, and all stay held: the switch beyond the room is refused, says so in
// its reason and the proxy's error output, and makes no directory; the recording goes
// on, and once the writers have ended the same switch is taken.
TEST_F(NobodySwitches, ASwitchBeyondTheHeldDirectoriesIsRefusedAndSaysWhy) {
  constexpr int kRoom = 64, kSwitchToNextFileFailed = 28;
  {
    krel_test::WaitMarker hold(*rec, "krel-wait-at-start-of-keyfile-writer");
    // The exit status: the number of the refused switch (0: none refused), or above
    // 200 for what went otherwise.
    int rc = AsNobody([&] {
      ControlClient c(rec->display());
      if (!c.ok()) return 255;
      uint32_t s = c.StartRecording(Dir(0));
      if (!s) return 254;
      for (int i = 1; i <= kRoom + 2; i++) {
        int reason = 0, got = SwitchTo(c, s, i, &reason);
        if (got < 0) return 253;
        if (got == 0) return reason != kSwitchToNextFileFailed ? 252 : Exists(Dir(i)) ? 251 : i;
      }
      return 0;
    });
    EXPECT_EQ(rc, kRoom) << rec->proxy().errors();
    EXPECT_NE(rec->proxy().errors().find("directory switch refused"), std::string::npos) << rec->proxy().errors();
  }
  int rc = AsNobody([&] {
    ControlClient c(rec->display());
    int count = 0;
    uint32_t* ids = XScribCtrl_ListRecordingSessions(c.dpy(), 0, &count);
    uint32_t s = count == 1 ? ids[0] : 0;
    free(ids);
    if (!s) return 255;
    XScribCtrl_SelectInput(c.dpy(), ScribCtrl_NotifyMask);
    // The writers go on within a second of the marker's going; until they have ended
    // the switch may be refused once more.
    int got = 0, reason = 0;
    if (!krel_test::WaitFor([&] { return (got = SwitchTo(c, s, kRoom, &reason)) != 0; }, 30000) || got != 1)
      return 254;
    XScribCtrl_FinishRecording(c.dpy(), s);
    return c.Notify(ScribCtrl_RecordingFinished) ? 0 : 253;
  });
  EXPECT_EQ(rc, 0) << rec->proxy().errors();
  ExpectKeyFilesUpTo(kRoom);
  EXPECT_FALSE(Exists(Dir(kRoom + 1)));
}

}  // namespace
