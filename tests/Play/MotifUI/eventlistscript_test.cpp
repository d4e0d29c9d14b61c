// The event list in the dialog shows typed text in the locale the GUI runs in: a
// recording through krel-proxy of text typed in two layouts and scripts
// (Play/inputvis/replay/TypedTextRecording.h) plays in the GUI, which runs in this
// test program on an Xvfb of its own, once per locale (each in a child of the test:
// the GUI takes its locale once). Read back: the text widget's contents, in the
// locale's encoding, and where the widget places the characters of a line, which
// tells how many glyphs it draws for them.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>
#include <Xm/Text.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"
#include "Play/inputvis/replay/TypedTextRecording.h"
#include "Play/xobjects/KvPlayEngine.h"

// Motif's text widget disowns its selections as it is destroyed, and libXt makes a
// record for each selection it has not seen on that display before, which it never
// frees: the library's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:XtDisownSelection\n"; }

using namespace kestrel;

namespace {

using gui_test::Dialog0;
using gui_test::Message;

constexpr const char* kChildLocale = "KREL_TEST_EVENTLIST_LOCALE";

Widget EventListTextWidget() {
  auto* view = dynamic_cast<KSPlay_EventListViewModel_Motif_ScrolledText*>(
      KvPlayInternalState.fButtonKeyState->GetEventList()->GetViewmodel().Get());
  return view ? view->GetTextWidget() : nullptr;
}

std::string EventListText() {
  Widget w = EventListTextWidget();
  if (!w) return "<no view>";
  char* s = XmTextGetString(w);
  std::string text = s ? s : "";
  XtFree(s);
  return text;
}

// Where the widget puts each character of text, found in its contents from `from` on
// (absolute byte offsets into the locale's text are character positions only in a
// one-byte locale: the positions are counted in characters).
struct Placed {
  bool found = false;
  std::vector<Position> x;  // one more than characters: the end too
};

Placed Place(const std::string& contents, const std::string& text) {
  Placed p;
  const size_t at = contents.rfind(text);
  if (at == std::string::npos) return p;
  // Characters before the text, and in it, as the locale counts them.
  auto chars = [](const std::string& s) {
    size_t n = 0;
    mbstate_t st{};
    for (size_t i = 0; i < s.size();) {
      size_t k = mbrlen(s.data() + i, s.size() - i, &st);
      if (k == 0 || k > s.size() - i) k = 1;
      i += k;
      ++n;
    }
    return n;
  };
  const XmTextPosition start = XmTextPosition(chars(contents.substr(0, at)));
  const size_t n = chars(text);
  Widget w = EventListTextWidget();
  XmTextShowPosition(w, start);
  for (size_t i = 0; i <= n; ++i) {
    Position x = 0, y = 0;
    if (!XmTextPosToXY(w, start + XmTextPosition(i), &x, &y)) return p;
    p.x.push_back(x);
  }
  p.found = true;
  return p;
}

// The child's part: the GUI in the locale of the environment.
TEST(DISABLED_EventListInLocale, ShowsTheTypedText) {
  ASSERT_NE(getenv(kChildLocale), nullptr) << "runs as a child of EventListScript only";
  krel_test::TempDir dir;
  const std::string rec = dir / "rec";
  inputvis_test::RecordTypedText(rec);
  ASSERT_FALSE(HasFatalFailure());

  // Never deleted (and still reachable at the end): it ends with this process, after
  // the GUI's connection to it.
  static krel_test::Xvfb* server = new krel_test::Xvfb("1280x1024x24");
  setenv("DISPLAY", server->display().c_str(), 1);
  gui_test::StartGuiWithDialog({"krel.showKeyboardImage: True", "krel.showEventlist: True", "krel.play.popupAtEndOfPlayback: True"});
  const bool utf8 = MB_CUR_MAX > 1;

  BrantControl_LoadFile(rec.c_str());
  ASSERT_TRUE(gui_test::PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  BrantControl_PlayButtonPressed(Dialog0());
  // The keys typed in the de group, in the locale's encoding; then ß is 0xdf.
  const std::string last = utf8 ? "zß" : "z\xdf";
  // The states the GUI went through, for the message of a playback that never shows it.
  std::string states;
  int was = -1;
  ASSERT_TRUE(gui_test::PumpUntil([&] {
    if (BrantControl_GetState() != was) states += " " + std::to_string(was = BrantControl_GetState());
    return EventListText().find("Keys-Text    : " + last) != std::string::npos;
  }, 30000))
      << Message() << " (states" << states << ")\n" << EventListText();
  // Held there: at its end the recording starts over.
  BrantControl_PauseButtonPressed(Dialog0());
  gui_test::PumpFor(100);
  const std::string text = EventListText();

  // The spare key's Greek letter: itself where the locale has it, a stand-in that
  // names it otherwise.
  const std::string omega = utf8 ? "ω" : "<U+03C9>";
  EXPECT_NE(text.find(omega + "\n"), std::string::npos) << text;
  // Each character one glyph: in a fixed font, the same distance from one to the next.
  for (const std::string& shown : {last, omega}) {
    SCOPED_TRACE(shown);
    Placed p = Place(text, shown);
    ASSERT_TRUE(p.found) << text;
    const int width = p.x[1] - p.x[0];
    EXPECT_GT(width, 0);
    for (size_t i = 1; i + 1 < p.x.size(); ++i) EXPECT_EQ(p.x[i + 1] - p.x[i], width) << "after character " << i;
  }
  BrantControl_BreakButtonPressed(Dialog0());
}

class EventListScript : public ::testing::TestWithParam<const char*> {};

TEST_P(EventListScript, TheTypedTextInTheLocalesEncodingOneGlyphACharacter) {
  const std::string locale = GetParam();
  if (!locale.empty() && !newlocale(LC_ALL_MASK, locale.c_str(), nullptr))
    GTEST_SKIP() << "locale " << locale << " is not installed";
  krel_test::TempDir dir;
  const std::string out = dir / "out";
  pid_t pid = fork();
  if (pid == 0) {
    unsetenv("LC_ALL");
    unsetenv("LC_CTYPE");
    unsetenv("LANGUAGE");
    if (locale.empty())
      unsetenv("LANG");
    else
      setenv("LANG", locale.c_str(), 1);
    setenv(kChildLocale, locale.c_str(), 1);
    freopen(out.c_str(), "w", stdout);
    dup2(1, 2);
    execl("/proc/self/exe", "eventlistscript", "--gtest_also_run_disabled_tests",
          "--gtest_filter=DISABLED_EventListInLocale.*", nullptr);
    _exit(127);
  }
  int status = 0;
  const bool ended = krel_test::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 120000);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << krel_test::ReadFile(out);
}

INSTANTIATE_TEST_SUITE_P(Locales, EventListScript, ::testing::Values("", "C.UTF-8", "de_DE.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = *info.param ? info.param : "unset";
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
