// The event list without a keyboard description: line shapes, the compression of key
// and pointer lines, the history's time limit and the options' re-rendering. Key events
// that need a keyboard to be translated are built here as entries directly; the
// translation itself is tested in keytranslation_test.cpp on a real keymap.
#include <gtest/gtest.h>

#include "EventListTestSupport.h"

using namespace kestrel;
using namespace kestrel::play_eventlist;
using krel_test::At;

namespace {

// Feeds the event list with events at chosen times and compares what it renders. This fixture
// writes into a string stream: Key() adds finished key entries, while the Indicate calls take the
// list's own way with no keyboard given. A second fixture further down uses a recording view model
// instead, to see clears, scrolling and the handles of dropped entries. Events are given in time
// order, because pauses, the span of a line and the age of the history are all measured between
// them. Option setters can render by themselves, so a test calls Restart() before
// RefillViewmodel() to look at a single rendering.
class EventList : public krel_test::EventListFixture {
 protected:
  // A key event as the translation would make it.
  void Key(double t, const std::string& text, const std::string& mods = "",
           const std::string& keysym = "", EPressOrRelease pr = kPress, bool modKey = false,
           unsigned keycode = 38) {
    // Without a keysym the text serves as its name too, so Key(0, "a") is a press of the key named
    // a.
    fList->AddToList(Ptr<EvList_Object>(
        new KeyEventWithKeycode(fList, At(t), pr, keycode, keysym.empty() ? text : keysym, text,
                                mods, modKey)));
  }
};

// One key press of a case: its time in seconds and the text it types.
struct TypedKey {
  double t;
  const char* text;
};

// One row of the compression table: the presses in time order and the lines they must give. The
// value 40 for maxChars stands for the list's default, which is then left unset.
struct CompressionCase {
  const char* what;
  unsigned maxChars;
  std::vector<TypedKey> keys;
  std::vector<std::string> lines;
};

// A press joins the open line only if three limits hold together: the pause since the previous
// press, the time since the line's first press and the number of bytes. In the timespan case d
// comes 1.5 s after c, which the pause allows, but 5.5 s after a, which is beyond 5 s, so it opens
// a new line.
TEST_F(EventList, KeyPressesWithTextJoinOneLineWithinPauseTimespanAndLength) {
  const std::string kText = "+: Keys-Text    : ";
  const CompressionCase cases[] = {
      {"two keys a second apart", 40, {{0, "a"}, {1, "b"}}, {kText + "ab"}},
      {"pause of 2 s + 1 us", 40, {{0, "a"}, {1, "b"}, {3.000001, "c"}}, {kText + "ab", kText + "c"}},
      {"pause of exactly 2 s", 40, {{0, "a"}, {1, "b"}, {3, "c"}}, {kText + "abc"}},
      {"three characters at most", 3, {{0, "a"}, {0.1, "b"}, {0.2, "c"}, {0.3, "d"}},
       {kText + "abc", kText + "d"}},
      {"timespan of 5 s", 40, {{0, "a"}, {2, "b"}, {4, "c"}, {5.5, "d"}}, {kText + "abc", kText + "d"}},
      {"a multi-byte text counts its bytes", 3, {{0, "\xc3\xa4"}, {0.1, "b"}, {0.2, "c"}},
       {kText + "\xc3\xa4" "b", kText + "c"}},
  };
  for (const CompressionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes a new list for the case, so that no open line or changed limit carries over from the
    // case before.
    SetUp();
    if (c.maxChars != 40) fList->SetMaxCharsInCompressedKeyEventsLine(c.maxChars);
    // The stream belongs to the fixture and outlives the list, so it still holds the lines of
    // earlier cases.
    Restart();
    for (const TypedKey& k : c.keys) Key(k.t, k.text);
    EXPECT_EQ(Lines(), c.lines);
  }
}

TEST_F(EventList, FirstLineHasNoLineFeedEveryLaterLineExactlyOne) {
  Key(0, "a");
  Key(1, "", "", "Return");
  fList->IndicateKeysymGroup(At(2), 1);
  EXPECT_EQ(fOut.str(),
            "00:16:40.000+: Keys-Text    : a\n"
            "00:16:41.000 : KeyPress     : <Return>\n"
            "00:16:42.000 : Keysym-Group : Keysym-Group #1");
}

// Text typed without modifiers stands bare; anything else goes in angle brackets, with the
// modifiers in front and the keysym name where there is no text. The suffixes _L and _R become
// Left and Right only when a name remains before them, so the keysym _L stays as it is. A modifier
// key is shown without the modifiers held at that moment.
TEST_F(EventList, FullKeyLines) {
  struct Case {
    const char* what;
    std::string text, mods, keysym;
    EPressOrRelease pr;
    bool modKey, showModKeys, symNames, codes;
    std::string line;
  };
  const Case cases[] = {
      {"key without text", "", "", "Return", kPress, false, false, false, false,
       " : KeyPress     : <Return>"},
      {"modifiers and text", "a", "Alt", "a", kPress, false, false, false, false,
       " : KeyPress     : <Alt-a>"},
      {"modifiers without text", "", "Ctrl-Alt", "a", kPress, false, false, false, false,
       " : KeyPress     : <Ctrl-Alt-a>"},
      {"right modifier key", "", "", "Control_R", kPress, true, true, false, false,
       " : KeyPress     : <RightControl>"},
      {"left modifier key, own modifiers not shown", "", "Ctrl", "Shift_L", kPress, true, true,
       false, false, " : KeyPress     : <LeftShift>"},
      {"a two-byte _L stays", "", "", "_L", kPress, false, false, false, false,
       " : KeyPress     : <_L>"},
      {"keysym name and keycode", "", "", "Return", kPress, false, false, true, true,
       " : KeyPress     : <Return>, keysym=\"Return\", keycode=38"},
      {"held at key-recording start", "a", "", "a", kHeldAtKeyRecStart, false, false, false, false,
       " :     Key      : a"},
      {"illegal press-or-release value", "", "", "x", EPressOrRelease(7), false, false, false,
       false, " : <Internal Error: KeyEventWithKeycode: illegal value for fPressOrRelease>: <x>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    fList->SetShowModifierKeys(c.showModKeys);
    fList->SetShowKeySymNames(c.symNames);
    fList->SetShowKeyCodes(c.codes);
    Restart();
    // Both the text and the keysym can matter here: an empty text makes the line fall back to the
    // keysym name.
    Key(0, c.text, c.mods, c.keysym, c.pr, c.modKey);
    EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
  }
}

// Hidden events must not close the open line: b comes after a release and a modifier press and
// still joins a. Both hidden events stay in the history, so a later change of options can bring
// them out.
TEST_F(EventList, KeyFiltersWriteNothingAndKeepTheCompressedLineOpen) {
  Key(0, "a");
  Key(0.1, "a", "", "a", kRelease);             // compressed release: nothing
  Key(0.2, "", "", "Shift_L", kPress, true);    // modifier key, not shown
  Key(0.3, "b");
  EXPECT_EQ(Lines(), std::vector<std::string>{"+: Keys-Text    : ab"});

  // With compression off the release is a line of its own.
  fList->SetShowKeyReleases(true);
  // This setter renders too; the Restart() after it drops that output, and the refill then gives
  // the lines once. The modifier press stays hidden, as its own option is still off.
  fList->SetCompressKeyEvents(false);
  Restart();
  fList->RefillViewmodel();
  EXPECT_EQ(Lines(), (std::vector<std::string>{" : KeyPress     : a", " : KeyRelease   : a",
                                              " : KeyPress     : b"}));
}

// With no keyboard the keycode stands in for the key name, even a value like 300 that lies beyond
// the 255 of the core protocol. Modifier bits are written with their core names, and the bit of a
// held mouse button leaves no trace.
TEST_F(EventList, KeysWithoutKeyboardShowTheirKeycodeAndCoreModifiers) {
  fList->IndicateKeyPress(At(0), ShiftMask, 38, nullptr);
  fList->IndicateKeyPress(At(1), ShiftMask | Mod2Mask | Button1Mask, 300, nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{" : KeyPress     : <Shift-keycode38>",
                                              " : KeyPress     : <Shift-Mod2-keycode300>"}));
}

// The number passed along is the count of keys still down after the event. In the compressed line
// it is not shown: a press adds one star and a release adds nothing, so press, release, press
// gives two stars.
TEST_F(EventList, KeysWithoutKeycode) {
  fList->IndicateKeyPressWithoutKeycode(At(0), 1, nullptr);
  fList->IndicateKeyReleaseWithoutKeycode(At(0.1), 0, nullptr);
  fList->IndicateKeyPressWithoutKeycode(At(0.2), 1, nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>{"+: UnknownKeys  : **"});
  fList->SetCompressKeyEvents(false);
  Restart();
  fList->RefillViewmodel();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         " : KeyPress     : Unknown Key, 1 Keys are pressed after KeyPress.",
                         " : KeyRelease   : Unknown Key, 0 Keys are pressed after KeyRelease.",
                         " : KeyPress     : Unknown Key, 1 Keys are pressed after KeyPress."}));
}

// Without a keyboard indicators are named by number, and a button with no name of its own, such as
// 11, is shown by number too. A null keyboard still gives its line, with nothing after the colon.
TEST_F(EventList, ButtonsIndicatorsGroupsErrorsAndKeyRecModes) {
  fList->IndicateButtonPressed(At(0), 0, 5, 6, ShiftMask | Button1Mask, 1, nullptr);
  fList->IndicateButtonReleased(At(1), 1, 7, 8, 0, 11, nullptr);
  fList->IndicateIndicatorOn(At(2), 0, nullptr);
  fList->IndicateIndicatorOff(At(3), 40, nullptr);
  fList->IndicateKeysymGroup(At(4), 4);
  fList->IndicateMissingKeyboardFile(At(5), "/rec/xkm.2.0.scrib");
  fList->IndicateGenericErrorEvent(At(6), "lost frames");
  fList->IndicateDebugMessage(At(7), "not shown");
  fList->IndicateKeyRecMode_EnabledWithoutKeycode(At(8), 3, nullptr);
  fList->IndicateKeyRecMode_Disabled(At(9), nullptr);
  fList->IndicateKeyRecMode_Enabled(At(10), 0, std::bitset<256>(), nullptr);
  fList->IndicateKeyboard(At(11), nullptr);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{
                " : ButtonPress  : Shift-Left at (5,6,screen0)",
                " : ButtonRelease: Button #11 at (7,8,screen1)",
                " : KB-LED on    : LED #0",
                " : KB-LED off   : LED #40",
                " : Keysym-Group : Keysym-Group #4",
                " : Error        : Could not open file \"/rec/xkm.2.0.scrib\", therefore the "
                "keyboard image cannot be displayed, and keyboard events will only show keycodes.",
                " : Rec-Error    : lost frames",
                " : KeyRecMode   : EnabledWithoutKeycodes: 3 keys pressed.",
                " : KeyRecMode   : Disabled",
                " : KeyRecMode   : Enabled. No Keys are pressed.",
                " : Keyboard Cfg : ",
            }));
  // Twelve calls were made, one of them the debug message, which leaves eleven entries.
  EXPECT_EQ(fList->GetHistory().size(), 11u);  // the debug message added nothing

  fList->SetShowButtonPressEvents(false);
  fList->SetShowButtonReleaseEvents(false);
  fList->SetShowIndicatorEvents(false);
  Restart();
  fList->RefillViewmodel();
  // Eleven entries less one button press, one button release and two indicator events leave seven
  // lines.
  EXPECT_EQ(Lines().size(), 7u);
  EXPECT_EQ(Lines()[0], " : Keysym-Group : Keysym-Group #4");
}

// The keys come out in ascending keycode order, 24, 38, 50, whatever the order in which the bits
// were set.
TEST_F(EventList, KeyRecordingEnabledWithKeysDownListsEachKey) {
  std::bitset<256> down;
  down.set(38).set(50).set(24);
  fList->IndicateKeyRecMode_Enabled(At(0), 0, down, nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         " : KeyRecMode   : Enabled. Pressed Keys in the following lines. ",
                         " :     Key      : <keycode24>", " :     Key      : <keycode38>",
                         " :     Key      : <keycode50>"}));
}

// A position less than 1 s after the last written one is held back, and a newer position replaces
// it. The time counts from the last written position: (2,2) is 0.5 s after (1,1) but a full second
// after (0,0), so it is written.
TEST_F(EventList, PointerPositionsJoinALineHeldBackByTheMinimumPause) {
  fList->IndicateMovePointer(At(0), 0, 0, 0, nullptr);
  fList->IndicateMovePointer(At(0.5), 0, 1, 1, nullptr);   // held back
  fList->IndicateMovePointer(At(1.0), 0, 2, 2, nullptr);   // written, drops (1,1)
  fList->IndicateMovePointer(At(1.5), 0, 3, 3, nullptr);   // held back
  EXPECT_EQ(Lines(), std::vector<std::string>{"+: MovePointer  : to (0,0,screen0)-(2,2)"});
  // The position held back must reach its own pointer line before the key opens a new one;
  // otherwise the place where the pointer came to rest would be lost.
  Key(1.6, "x");  // the next line writes the held-back position first
  EXPECT_EQ(Lines(), (std::vector<std::string>{"+: MovePointer  : to (0,0,screen0)-(2,2)-(3,3)",
                                              "+: Keys-Text    : x"}));
}

// The screen is named at the start of a line and where it changes. (9,9) is held back and then
// replaced by (4,4), so (4,4) is the fourth position and fills the line. (5,5) opens the next line
// and names its screen again, although that has not changed.
TEST_F(EventList, PointerLineShowsScreenChangesAndEndsAfterFourPositions) {
  fList->IndicateMovePointer(At(0), 0, 1, 1, nullptr);
  fList->IndicateMovePointer(At(1), 1, 2, 2, nullptr);
  fList->IndicateMovePointer(At(2), 1, 3, 3, nullptr);
  fList->IndicateMovePointer(At(2.5), 1, 9, 9, nullptr);  // held back: does not count
  fList->IndicateMovePointer(At(3), 0, 4, 4, nullptr);
  fList->IndicateMovePointer(At(4), 0, 5, 5, nullptr);
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"+: MovePointer  : to (1,1,screen0)-(2,2,screen1)-(3,3)-(4,4,screen0)",
                                      "+: MovePointer  : to (5,5,screen0)"}));

  fList->SetCompressMovePointerEvents(false);
  Restart();
  fList->RefillViewmodel();
  // Without compression nothing is held back, so (9,9) gets its line as well: six calls, six
  // lines.
  EXPECT_EQ(Lines().size(), 6u);
  EXPECT_EQ(Lines()[1], " : MovePointer  : to (2,2) screen 1");

  // Hidden pointer events get no handle at all.
  fList->SetShowMovePointerEvents(false);
  fList->IndicateMovePointer(At(5), 0, 6, 6, nullptr);
  // The hidden event still enters the history; only its handle stays null.
  EXPECT_TRUE(fList->GetHistory().back()->GetViewModelEntryHandle().IsNull());
}

// A removed name takes exactly one hyphen with it, whether it stands first, last or in the middle,
// so no stray or doubled hyphen remains.
TEST(EventListModifiers, RemoveModFromModString) {
  const std::pair<std::string, std::string> cases[] = {
      {"NumLock", ""},          {"NumLock-Alt", "Alt"}, {"Shift-NumLock", "Shift"},
      {"Shift-NumLock-Alt", "Shift-Alt"}, {"CapsLock", "CapsLock"}, {"Mod4", "Mod4"},
      {"", ""}};
  for (const auto& [in, out] : cases) {
    std::string s = in;
    KSPlayEventList::RemoveModFromModString(s, "NumLock");
    EXPECT_EQ(s, out) << in;
  }
}

// Runs the list against the recording view model with a history limit of 10 s. The counters of the
// model also take in calls made during SetUp(), so tests note a value first and compare with it
// later.
class EventListHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    fList = new KSPlayEventList;
    fList->SetViewmodel(fModel);
    fList->SetMaxHistoryLength(TimeDiff(10, 0));
  }
  Ptr<krel_test::RecordingViewmodel> fModel{new krel_test::RecordingViewmodel};
  Ptr<KSPlayEventList> fList;
};

// Age is measured against the newest entry. At 10 s the oldest is exactly at the limit and stays;
// one microsecond more and it leaves, so the size is 2 both times, first with entries 1 and 2,
// then with 2 and 3.
TEST_F(EventListHistory, EntriesOlderThanTheLimitLeaveAndTheirHandlesGoToTheViewModel) {
  fList->IndicateKeysymGroup(At(0), 1);
  // Taken now, because the entry will be gone from the history when the handle is compared with
  // the deleted one.
  HandlePtr oldest = fList->GetHistory().front()->GetViewModelEntryHandle();
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->GetModelObject().Get(), fList->GetHistory().front().Get());

  fList->IndicateKeysymGroup(At(10), 2);  // exactly the limit after the oldest: it stays
  EXPECT_EQ(fList->GetHistory().size(), 2u);
  fList->IndicateKeysymGroup(At(10.000001), 3);
  EXPECT_EQ(fList->GetHistory().size(), 2u);

  ASSERT_EQ(fModel->fDeleteCalls.size(), 3u);  // every addition asks, also with nothing
  EXPECT_TRUE(fModel->fDeleteCalls[0].empty());
  EXPECT_TRUE(fModel->fDeleteCalls[1].empty());
  ASSERT_EQ(fModel->fDeleteCalls[2].size(), 1u);
  EXPECT_EQ(fModel->fDeleteCalls[2][0].Get(), oldest.Get());
  // The handle does not keep its dropped entry alive.
  EXPECT_TRUE(oldest->GetModelObject().IsNull());
}

// With a limit of zero an entry leaves as soon as a later time arrives, while entries of the same
// time stay together. The hidden pointer entry never got a handle, so the view model receives a
// null handle for it and has to accept that.
TEST_F(EventListHistory, ZeroLengthKeepsOnlyEntriesOfTheNewestTime) {
  fList->SetMaxHistoryLength(TimeDiff(0, 0));
  fList->SetShowMovePointerEvents(false);
  fList->IndicateMovePointer(At(0), 0, 1, 1, nullptr);  // never rendered: no handle
  fList->IndicateKeysymGroup(At(1), 1);
  fList->IndicateKeysymGroup(At(1), 2);
  EXPECT_EQ(fList->GetHistory().size(), 2u);
  ASSERT_EQ(fModel->fDeleteCalls.back().size(), 0u);
  ASSERT_EQ(fModel->fDeleteCalls[1].size(), 1u);
  EXPECT_TRUE(fModel->fDeleteCalls[1][0].IsNull());
}

// Setting a compression option to its present value does not render, nor does a new history
// length, here 5 s instead of 10 s. Display options render even when the value is unchanged.
TEST_F(EventListHistory, OptionSettersRenderAgainAsTheirKindAsks) {
  fList->IndicateKeysymGroup(At(0), 1);
  int clears = fModel->fClears;
  fList->SetCompressKeyEvents(true);  // unchanged: nothing
  fList->SetMaxCharsInCompressedKeyEventsLine(40);
  fList->SetMaxHistoryLength(TimeDiff(5, 0));
  fList->SetKeyButtonSuppressMask(LockMask);
  EXPECT_EQ(fModel->fClears, clears);
  fList->SetShowKeyPresses(true);  // display options always render
  EXPECT_EQ(fModel->fClears, clears + 1);
  // Each refill switches visual updates off and on again in pairs; an unpaired call would leave a
  // view frozen.
  EXPECT_EQ(fModel->fDisables, fModel->fEnables);
  // Clear() empties the recorded text, so exactly one rendering is left, starting with its stamp
  // of twelve bytes.
  EXPECT_EQ(fModel->fText.substr(krel_test::kStampLength), " : Keysym-Group : Keysym-Group #1");
  fList->SetCompressKeyEvents(false);
  EXPECT_EQ(fModel->fClears, clears + 2);
}

// Counts of 0 and -1 are refused and the former 40 and 4 stay, while the other values of the same
// config are taken over. A positive count such as 3 is accepted.
TEST_F(EventListHistory, SetConfigKeepsOldLimitsForZeroOrNegativeCounts) {
  KSXtConfig_EventlistConfig config{};
  config.maxHistoryLength = TimeDiff(30, 0);
  config.maxTimespanForCompressedKeyEventsLine = TimeDiff(5, 0);
  config.maxPauseBetweenKeypressesInCompressedKeyEventsLine = TimeDiff(2, 0);
  config.maxCharsInCompressedKeyEventsLine = 0;
  config.maxTimespanForCompressedPointerMoveEventsLine = TimeDiff(10, 0);
  config.maxPauseBetweenMouseMovesInCompressedKeyEventsLine = TimeDiff(4, 0);
  config.minPauseBetweenShowingPosition = TimeDiff(1, 0);
  config.maxPositionsInCompressedPointerMoveEventsLine = -1;
  // The top bit is set on purpose: widened through a signed int, the mask would become
  // 0xffffffff80000002 in a 64-bit unsigned long.
  config.keyButtonSuppressMask = 0x80000002u;
  fList->SetConfig(&config);
  EXPECT_EQ(fList->GetMaxCharsInCompressedKeyEventsLine(), 40u);
  EXPECT_EQ(fList->GetMaxPositionsInCompressedPointerMoveEventsLine(), 4u);
  EXPECT_EQ(fList->GetMaxHistoryLength(), TimeDiff(30, 0));
  EXPECT_EQ(fList->GetKeyButtonSuppressMask(), 0x80000002ul);
  config.maxCharsInCompressedKeyEventsLine = 3;
  fList->SetConfig(&config);
  EXPECT_EQ(fList->GetMaxCharsInCompressedKeyEventsLine(), 3u);
  // A null config changes nothing.
  fList->SetConfig(nullptr);
  EXPECT_EQ(fList->GetMaxCharsInCompressedKeyEventsLine(), 3u);
}

// A refill throws the old handles away, so the scroll position has to be carried over by entry:
// the top handle leads to its entry, and after rendering the entry's new handle goes to the view
// model. If the end was visible, the list scrolls to the end instead.
TEST_F(EventListHistory, RefillKeepsTheTopEntryOrTheEnd) {
  fList->IndicateKeysymGroup(At(0), 1);
  fList->IndicateKeysymGroup(At(1), 2);
  int madeEndVisible = fModel->fMadeEndVisible;
  fModel->fEndVisible = false;
  fModel->fTop = fList->GetHistory().back()->GetViewModelEntryHandle();
  fList->SetShowKeyCodes(true);
  ASSERT_EQ(fModel->fMadeTop.size(), 1u);
  EXPECT_EQ(fModel->fMadeTop[0].Get(), fList->GetHistory().back()->GetViewModelEntryHandle().Get());
  EXPECT_EQ(fModel->fMadeEndVisible, madeEndVisible);

  // A top entry that has left the history scrolls nowhere.
  fList->IndicateKeysymGroup(At(20), 3);
  // The model never empties fHandles, so the first one belongs to the entry of time 0, which left
  // the history when time 20 arrived.
  fModel->fTop = fModel->fHandles.front();
  fList->SetShowKeyCodes(true);
  EXPECT_EQ(fModel->fMadeTop.size(), 1u);

  fModel->fEndVisible = true;
  fList->SetShowKeyCodes(true);
  // One more than at the start, so the entry added at time 20 did not scroll either while the end
  // was out of sight.
  EXPECT_EQ(fModel->fMadeEndVisible, madeEndVisible + 1);
}

// Taking the view model away clears what it shows but leaves the history alone, so a new view
// model gets the old entries rendered at once. Clear() is what drops the entries themselves.
TEST_F(EventListHistory, DeleteViewmodelClearsTheOldOneAndClearKeepsNoHistory) {
  fList->IndicateKeysymGroup(At(0), 1);
  int clears = fModel->fClears;
  fList->DeleteViewmodel();
  EXPECT_EQ(fModel->fClears, clears + 1);
  EXPECT_EQ(fList->GetHistory().size(), 1u);
  std::ostringstream out;
  fList->SetViewmodel(Ptr<ViewModel>(new OStreamViewmodel(&out)));
  EXPECT_EQ(out.str().substr(krel_test::kStampLength), " : Keysym-Group : Keysym-Group #1");
  fList->Clear();
  EXPECT_TRUE(fList->GetHistory().empty());
}

// Text appended while updates are off is kept in order and written when they are switched on
// again; later text goes straight through.
TEST(OStreamViewmodelTest, HoldsTextBackWhileUpdatesAreDisabled) {
  std::ostringstream out;
  Ptr<OStreamViewmodel> model(new OStreamViewmodel(&out));
  model->Append("a");
  model->DisableVisualUpdates();
  model->Append("b");
  model->AppendLineFeed();
  EXPECT_EQ(out.str(), "a");
  model->EnableVisualUpdates();
  EXPECT_EQ(out.str(), "ab\n");
  model->Append("c");
  EXPECT_EQ(out.str(), "ab\nc");
}

}  // namespace
