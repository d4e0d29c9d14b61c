// The event list end to end: xdotool types "ab", Return and clicks button 1 on a real
// display in front of which krel-proxy records with key recording (keycodes included);
// the engine replays the recording, and the lines the event list writes for it come in
// the order they were made.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Play/engine/EngineTestSupport.h"
#include "Play/inputvis/EventListTestSupport.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

namespace {

using engine_test::EngineTest;

class EventListReplay : public EngineTest {
 protected:
  // Records the input into dir: a window on the proxy under the pointer gets the
  // keyboard focus; the recording ends with the proxy (SIGTERM). One key is typed on the
  // real server before the proxy starts: the first XTEST key switches the server's
  // keyboard device, which the proxy would record as a second keyboard layout.
  void Record(const std::string& dir) {
    krel_test::ProxyOnConfiguredServer rec(
        "krel*rec.doSoundRecording: False\n"
        // The recording stays uncompressed: the replay reads plain frames only.
        "krel*compressMethod: none\n",
        {"-autostart", dir, "-enable-keyrec"},
        [](const std::string& real) { Xdotool(real, {"key", "shift"}); });
    ASSERT_FALSE(rec.P().empty()) << rec.proxy->errors();
    const std::string real = rec.R();
    {
      krel_test::XConn c(rec.P());
      Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, 300, 200, 0, 0, 0);
      XSelectInput(c.dpy, w, KeyPressMask | ButtonPressMask | ButtonReleaseMask | ExposureMask);
      XMapWindow(c.dpy, w);
      XEvent ev;
      XWindowEvent(c.dpy, w, ExposureMask, &ev);
      ASSERT_EQ(Xdotool(real, {"mousemove", "60", "70"}), 0);
      ASSERT_EQ(Xdotool(real, {"key", "a", "b", "Return"}), 0);
      ASSERT_EQ(Xdotool(real, {"click", "1"}), 0);
      // The proxy records what it passes on: once the window has it all, so has the
      // recording.
      int keys = 0, buttons = 0;
      ASSERT_TRUE(krel_test::WaitFor([&] {
        while (XPending(c.dpy)) {
          XNextEvent(c.dpy, &ev);
          keys += ev.type == KeyPress;
          buttons += ev.type == ButtonPress || ev.type == ButtonRelease;
        }
        return keys >= 3 && buttons >= 2;
      }, 10000)) << keys << " keys, " << buttons << " button events";
    }
    kill(rec.proxy->pid(), SIGTERM);
    int status = rec.proxy->Wait(10000);
    ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << rec.proxy->errors();
  }

  // What the replay of the proxy's drawing meets on the playback display is the
  // engine's business, not the event list's: its X errors are not counted here.
  void TearDown() override {
    KvPlayCtrl_Abort(&fErr);
    XSync(sDisplay, False);
    engine_test::gHost.x_errors.clear();
    EngineTest::TearDown();
  }

  static int Xdotool(const std::string& display, std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return krel_test::Run(args, nullptr, nullptr, {"DISPLAY=" + display});
  }

  krel_test::TempDir fTmp;
};

TEST_F(EventListReplay, TypedKeysAndAClickBecomeLinesInOrder) {
  const std::string dir = fTmp / "rec";
  ASSERT_NO_FATAL_FAILURE(Record(dir));

  Load(dir);
  kestrel::Ptr<kestrel::KSPlayEventList> list = KvPlayInternalState.fButtonKeyState->GetEventList();
  ASSERT_TRUE(list);
  std::ostringstream out;
  list->SetViewmodel(new kestrel::play_eventlist::OStreamViewmodel(&out));
  KvPlayCtrl_FastForward(&fErr);
  KvPlayCtrl_Resume(&fErr);
  ASSERT_TRUE(RunUntil(nullptr, 20));
  list->EnableVisualUpdates();

  if (getenv("KREL_TEST_SHOW_EVENTLIST")) printf("%s\n", out.str().c_str());
  const std::vector<std::string> lines = krel_test::LinesWithoutStamps(out.str());
  const std::regex expected[] = {
      std::regex(R"( : Keyboard Cfg : keycodes: ".+)"),
      std::regex(R"(\+: Keys-Text    : ab)"),
      std::regex(R"( : KeyPress     : <Return>)"),
      std::regex(R"( : ButtonPress  : Left at \(\d+,\d+,screen0\))"),
      std::regex(R"( : ButtonRelease: Left at \(\d+,\d+,screen0\))"),
  };
  size_t next = 0;
  for (const std::string& line : lines)
    if (next < std::size(expected) && std::regex_match(line, expected[next])) ++next;
  EXPECT_EQ(next, std::size(expected)) << out.str();
}

}  // namespace
