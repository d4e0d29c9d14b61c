// Keys the recording gives a symbol only in a later keyboard layout, and the event
// list's text as the Motif view hands it to its widget in the locale's encoding.
// The keyboards are a real Xvfb's, written by `xkbcomp -xkm` before and after a
// spare keycode is bound to ω, and after the layout became de.
#include <gtest/gtest.h>
// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <locale.h>

#include <memory>
#include <string>
#include <vector>

#include "EventListTestSupport.h"
#include "InputVisTestSupport.h"
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"
#include "Play/inputvis/KSXKB.h"
#include "Rec/proxy/XTestClient.h"

using namespace kestrel;
using namespace kestrel::play_eventlist;
using krel_test::At;

namespace {

class LateKeyboard : public krel_test::EventListFixture {
 protected:
  static void SetUpTestSuite() {
    sDir = std::make_unique<krel_test::TempDir>();
    krel_test::Xvfb xvfb;
    ASSERT_TRUE(krel_test::XkmFromDisplay(xvfb.display(), *sDir / "unbound.xkm"));
    krel_test::XConn c(xvfb.display());
    ASSERT_TRUE(c.dpy);
    sSpare = krel_test::SpareKeycode(c.dpy);
    ASSERT_NE(sSpare, 0u);
    KeySym omega = XK_Greek_omega;
    XChangeKeyboardMapping(c.dpy, int(sSpare), 1, &omega, 1);
    XSync(c.dpy, False);
    ASSERT_TRUE(krel_test::XkmFromDisplay(xvfb.display(), *sDir / "bound.xkm"));
    std::string err;
    ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", xvfb.display(), "-layout", "de"}, nullptr, &err), 0) << err;
    ASSERT_TRUE(krel_test::XkmFromDisplay(xvfb.display(), *sDir / "de.xkm"));
  }
  static void TearDownTestSuite() { sDir.reset(); }

  static Ptr<KSXKB> Keyboard(const char* name) { return KSXKB::LoadFromXkmFile(*sDir / name); }

  // The text of each key press entry of the history, in order.
  std::vector<std::string> PressTexts() const {
    std::vector<std::string> texts;
    for (const auto& e : fList->GetHistory())
      if (auto* k = dynamic_cast<KeyEventWithKeycode*>(e.Get()); k && k->GetPressOrRelease() == kPress)
        texts.push_back(k->GetText().empty() ? "<keycode" + std::to_string(k->GetKeycode()) + ">" : k->GetText());
    return texts;
  }

  static inline std::unique_ptr<krel_test::TempDir> sDir;
  static inline unsigned sSpare = 0;
};

TEST_F(LateKeyboard, AKeyWithoutSymbolTakesTheOneOfAKeyboardThatFollowsSoon) {
  struct Case {
    const char* what;
    std::vector<double> presses;  // seconds, all on the spare keycode
    double layout;                // when the keyboard that binds it comes
    std::vector<std::string> shown;
  } cases[] = {
      {"within the time", {1.0}, 1.05, {"ω"}},
      {"at the end of the time", {1.0}, 1.5, {"ω"}},
      {"too late", {1.0}, 1.6, {"<keycode>"}},
      // The older press may have had another binding: it stays unknown.
      {"a later press of the keycode", {1.0, 1.1}, 1.15, {"<keycode>", "ω"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fList->IndicateKeyboard(At(0), Keyboard("unbound.xkm"));
    for (double t : c.presses) {
      fList->IndicateKeyPress(At(t), 0, sSpare, nullptr);
      fList->IndicateKeyRelease(At(t + 0.02), 0, sSpare, nullptr);
    }
    std::vector<std::string> before(c.presses.size(), "<keycode" + std::to_string(sSpare) + ">");
    EXPECT_EQ(PressTexts(), before);
    fList->IndicateKeyboard(At(c.layout), Keyboard("bound.xkm"));
    std::vector<std::string> shown = c.shown;
    for (std::string& s : shown)
      if (s == "<keycode>") s = "<keycode" + std::to_string(sSpare) + ">";
    EXPECT_EQ(PressTexts(), shown);
    // The list written anew: the resolved key in the text line. The keyboard that
    // only binds a key anew repeats the names of the one before and writes nothing.
    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.shown.back() == "ω" ? "+: Keys-Text    : ω" : " : KeyPress     : " + shown.back())
        << fOut.str();
  }
}

TEST_F(LateKeyboard, WritingTheListAnewKeepsUpdatesHeldBack) {
  fList->IndicateKeyboard(At(0), Keyboard("unbound.xkm"));
  fList->DisableVisualUpdates();
  Restart();
  fList->IndicateKeyPress(At(1), 0, sSpare, nullptr);
  fList->IndicateKeyboard(At(1.1), Keyboard("bound.xkm"));
  EXPECT_EQ(PressTexts(), std::vector<std::string>{"ω"});
  // A stream shows nothing while updates are held back.
  EXPECT_EQ(fOut.str(), "");
  fList->EnableVisualUpdates();
  EXPECT_NE(fOut.str().find("Keys-Text    : ω"), std::string::npos) << fOut.str();
}

TEST_F(LateKeyboard, AKeyboardRepeatingTheNamesBeforeKeepsTheTextLineOpen) {
  fList->IndicateKeyboard(At(0), Keyboard("unbound.xkm"));
  fList->IndicateKeyPress(At(1), 0, 38, nullptr);
  fList->IndicateKeyboard(At(1.1), Keyboard("bound.xkm"));
  fList->IndicateKeyPress(At(1.2), 0, sSpare, nullptr);
  fList->IndicateKeyboard(At(1.3), Keyboard("unbound.xkm"));
  fList->IndicateKeyPress(At(1.4), 0, 38, nullptr);
  fList->IndicateKeyboard(At(1.5), Keyboard("de.xkm"));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << fOut.str();
  EXPECT_EQ(lines[0].rfind(" : Keyboard Cfg : keycodes: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "+: Keys-Text    : aωa");
  EXPECT_NE(lines[2].find("+de+"), std::string::npos) << lines[2];
  // Every keyboard is an entry of the history, shown or not.
  EXPECT_EQ(fList->GetHistory().size(), 7u);
  // After Clear the next keyboard begins the list with its line, though it repeats.
  fList->Clear();
  Restart();
  fList->IndicateKeyboard(At(2), Keyboard("de.xkm"));
  EXPECT_EQ(Lines().size(), 1u) << fOut.str();
}

TEST_F(LateKeyboard, AKeyWithASymbolKeepsIt) {
  fList->IndicateKeyboard(At(0), Keyboard("unbound.xkm"));
  fList->IndicateKeyPress(At(1), 0, 38, nullptr);
  fList->IndicateKeyboard(At(1.05), Keyboard("bound.xkm"));
  EXPECT_EQ(PressTexts(), std::vector<std::string>{"a"});
  EXPECT_EQ(fList->GetUnresolvedKeyCount(), 0u);
}

// The list's UTF-8 text in the encoding of the locale, with stand-ins for what the
// locale lacks, for control characters and for bytes that are no UTF-8.
TEST(EventListTextInTheLocale, EncodedOrStoodInForByCodePoint) {
  struct Case {
    const char* locale;
    std::string in, out;
  } cases[] = {
      {"C.UTF-8", "aüb€ß ω\n", "aüb€ß ω\n"},
      {"C.UTF-8", "a\x01\x7f", "a<U+0001><U+007F>"},
      {"C.UTF-8", "\xff\xc3(\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd"},
      {"C.UTF-8", "\xc0\xaf\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"C", "aüb€ß ω\n", "a\xfc" "b<U+20AC>\xdf <U+03C9>\n"},
      {"C", "\xc2\x85", "<U+0085>"},
      {"C", "\xff", "<U+FFFD>"},
  };
  const std::string saved = setlocale(LC_CTYPE, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + ": " + c.in);
    ASSERT_TRUE(setlocale(LC_CTYPE, c.locale));
    EXPECT_EQ(KSPlay_EventListViewModel_Motif_ScrolledText::InLocaleEncoding(c.in), c.out);
  }
  setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
