// The event list's Motif view on a real Xvfb: pieces deleted from the start, the top
// entry, scrolling with visual updates on and off, the list driving the view, and the
// option toggles.
#include <gtest/gtest.h>
// After gtest: Xlib's None and Status macros clash with its names.
#include <X11/Intrinsic.h>
#include <Xm/Form.h>
#include <Xm/Text.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <memory>

#include "EventListTestSupport.h"
#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_EventListToggle_Motif.h"
#include "Play/inputvis/KSPlay_EventListViewModel_Motif.h"
#include "support/TestSupport.h"

using namespace kestrel;
using namespace kestrel::play_eventlist;
using krel_test::At;

namespace {

using View = KSPlay_EventListViewModel_Motif_ScrolledText;
using ViewHandle = KSPlay_EventListViewModelHandle_ScrolledText;

class MotifView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fXvfb = std::make_unique<krel_test::Xvfb>();
    XtToolkitInitialize();
    fApp = XtCreateApplicationContext();
    int argc = 0;
    fDisplay = XtOpenDisplay(fApp, fXvfb->display().c_str(), "eventlisttest", "EventListTest",
                             nullptr, 0, &argc, nullptr);
    ASSERT_NE(fDisplay, nullptr);
  }
  static void TearDownTestSuite() {
    if (fDisplay) XtCloseDisplay(fDisplay);
    XtDestroyApplicationContext(fApp);
    fDisplay = nullptr;
    fXvfb.reset();
  }

  void SetUp() override {
    // About five lines high, so that a few dozen lines scroll.
    fShell = XtVaAppCreateShell("eventlisttest", "EventListTest", applicationShellWidgetClass,
                                fDisplay, XmNwidth, 300, XmNheight, 100, nullptr);
    fForm = XmCreateForm(fShell, const_cast<char*>("form"), nullptr, 0);
    XtManageChild(fForm);
    fView = new View(fForm);
    fView->ManageChildWidgets();
    XtRealizeWidget(fShell);
    Drain();
  }
  void TearDown() override {
    fView = nullptr;
    XtDestroyWidget(fShell);
    Drain();
  }
  // Handles every event the server has sent so far.
  void Drain() {
    XSync(fDisplay, False);
    while (XtAppPending(fApp)) XtAppProcessEvent(fApp, XtIMAll);
  }
  std::string Text() const {
    char* s = XmTextGetString(fView->GetTextWidget());
    std::string text = s;
    XtFree(s);
    return text;
  }
  XmTextPosition Top() const { return XmTextGetTopCharacter(fView->GetTextWidget()); }
  HandlePtr Line(const std::string& text) {
    HandlePtr h = fView->Append(text);
    fView->AppendLineFeed();
    return h;
  }
  static ViewHandle* AsViewHandle(const HandlePtr& h) { return dynamic_cast<ViewHandle*>(h.Get()); }

  static std::unique_ptr<krel_test::Xvfb> fXvfb;
  static XtAppContext fApp;
  static Display* fDisplay;
  Widget fShell = nullptr, fForm = nullptr;
  Ptr<View> fView;
};

std::unique_ptr<krel_test::Xvfb> MotifView::fXvfb;
XtAppContext MotifView::fApp;
Display* MotifView::fDisplay;

TEST_F(MotifView, DeletingTheFirstPieceLeavesTheNextLineOnTop) {
  HandlePtr a = Line("A"), b = Line("B"), c = Line("C");
  ASSERT_EQ(Text(), "A\nB\nC\n");
  EXPECT_EQ(AsViewHandle(a)->fEndPos, 2);  // the line feed belongs to the piece

  // Handles of other view models and null ones are passed over; nothing reaches past
  // what is already deleted.
  fView->DeleteEntriesAtStart({HandlePtr(), HandlePtr(new ViewModelEntryHandle)});
  fView->DeleteEntriesAtStart({});
  EXPECT_EQ(Text(), "A\nB\nC\n");

  fView->DeleteEntriesAtStart({a});
  EXPECT_EQ(Text(), "B\nC\n");
  fView->DeleteEntriesAtStart({a});
  EXPECT_EQ(Text(), "B\nC\n");
  XmTextSetTopCharacter(fView->GetTextWidget(), 0);
  EXPECT_EQ(fView->GetTopVisibleEntry().Get(), b.Get());
  // The deleted piece is forgotten.
  EXPECT_EQ(fView->GetEntryCount(), 2u);

  fView->MakeEntryVisibleOnTop(c);
  EXPECT_EQ(Top(), 2);
  EXPECT_EQ(fView->GetTopVisibleEntry().Get(), c.Get());

  fView->Clear();
  EXPECT_EQ(Text(), "");
  EXPECT_TRUE(fView->GetTopVisibleEntry().IsNull());
  HandlePtr again = fView->Append("x");
  EXPECT_EQ(AsViewHandle(again)->fStartPos, 0);
}

TEST_F(MotifView, AnEmptyPieceIsRecordedFirstAtItsPosition) {
  Line("A");
  HandlePtr empty = fView->Append("");
  HandlePtr full = fView->Append("B");
  EXPECT_EQ(AsViewHandle(empty)->fStartPos, 2);
  EXPECT_EQ(AsViewHandle(empty)->fEndPos, 2);
  EXPECT_EQ(AsViewHandle(full)->fStartPos, 2);
  fView->MakeEntryVisibleOnTop(full);
  EXPECT_EQ(fView->GetTopVisibleEntry().Get(), empty.Get());
}

TEST_F(MotifView, FollowsTheEndOnlyWhileTheEndIsInView) {
  for (int i = 0; i < 40; ++i) Line("line " + std::to_string(i));
  EXPECT_TRUE(fView->IsEndVisible());
  EXPECT_GT(Top(), 0);

  // Reading older lines: appending does not move the view.
  XmTextSetTopCharacter(fView->GetTextWidget(), 0);
  ASSERT_FALSE(fView->IsEndVisible());
  Line("more");
  EXPECT_EQ(Top(), 0);

  // Disabled while the end was not in view: neither appending nor enabling scrolls.
  fView->DisableVisualUpdates();
  for (int i = 0; i < 10; ++i) Line("hidden " + std::to_string(i));
  EXPECT_EQ(Top(), 0);
  fView->EnableVisualUpdates();
  EXPECT_EQ(Top(), 0);

  // Disabled while the end was in view: appends do not scroll, enabling goes to the end.
  fView->MakeEndVisible();
  XmTextPosition top = Top();
  fView->DisableVisualUpdates();
  for (int i = 0; i < 10; ++i) Line("later " + std::to_string(i));
  EXPECT_EQ(Top(), top);
  fView->EnableVisualUpdates();
  EXPECT_TRUE(fView->IsEndVisible());
  EXPECT_GT(Top(), top);
}

TEST_F(MotifView, TheListKeepsOnlyItsHistoryInTheWidget) {
  Ptr<KSPlayEventList> list(new KSPlayEventList);
  list->SetMaxHistoryLength(TimeDiff(10, 0));
  list->SetViewmodel(fView);
  for (int i = 0; i < 300; ++i) list->IndicateKeysymGroup(At(i), i % 4);
  // The newest entry and the ten seconds before it.
  std::vector<std::string> lines = krel_test::LinesWithoutStamps(Text());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.front(), " : Keysym-Group : Keysym-Group #1");  // 289
  EXPECT_EQ(lines.back(), " : Keysym-Group : Keysym-Group #3");   // 299
  EXPECT_EQ(list->GetHistory().size(), 11u);

  // The pieces of deleted text are forgotten: a longer replay keeps no more of them.
  size_t entries = fView->GetEntryCount();
  for (int i = 300; i < 600; ++i) list->IndicateKeysymGroup(At(i), 1);
  EXPECT_EQ(fView->GetEntryCount(), entries);

  // A refill with the end in view stays at the end and shows the same lines.
  lines = krel_test::LinesWithoutStamps(Text());
  list->SetShowKeyCodes(true);
  EXPECT_EQ(krel_test::LinesWithoutStamps(Text()), lines);
  EXPECT_TRUE(fView->IsEndVisible());
}

TEST_F(MotifView, ATogglePassesItsStateToTheOptionAtOnceAndOnEveryChange) {
  Ptr<KSPlay_ButtonKeyState> state(new KSPlay_ButtonKeyState);
  Ptr<KSPlayEventList> list = state->GetEventList();
  Widget on = XmCreateToggleButton(fForm, const_cast<char*>("showKeyCodes"), nullptr, 0);
  Widget off = XmCreateToggleButton(fForm, const_cast<char*>("showKeyPresses"), nullptr, 0);
  XmToggleButtonSetState(on, True, False);
  XmToggleButtonSetState(off, False, False);
  ASSERT_FALSE(list->GetShowKeyCodes());
  ASSERT_TRUE(list->GetShowKeyPresses());

  // Made while set: the option follows the widget at once.
  state->AddMotifToggleButtonForEventListConfig(on, &KSPlayEventList::SetShowKeyCodes,
                                                &KSPlayEventList::GetShowKeyCodes);
  state->AddMotifToggleButtonForEventListConfig(off, &KSPlayEventList::SetShowKeyPresses,
                                                &KSPlayEventList::GetShowKeyPresses);
  EXPECT_TRUE(list->GetShowKeyCodes());
  EXPECT_FALSE(list->GetShowKeyPresses());

  // Switched off and on as the user does (the value-changed callbacks run).
  XmToggleButtonSetState(on, False, True);
  EXPECT_FALSE(list->GetShowKeyCodes());
  XmToggleButtonSetState(on, True, True);
  EXPECT_TRUE(list->GetShowKeyCodes());
  EXPECT_FALSE(list->GetShowKeyPresses());

  // A toggle outliving its key and button state changes nothing.
  ksplay_keybutton::MotifToggleButtonForEventListConfig orphan(state, off,
                                                                &KSPlayEventList::SetShowKeyPresses,
                                                                &KSPlayEventList::GetShowKeyPresses);
  state = nullptr;
  XmToggleButtonSetState(off, True, True);
  EXPECT_FALSE(list->GetShowKeyPresses());

  // A toggle widget destroyed before its binding (a dialog going at exit): the binding's
  // end leaves the freed widget alone (the sanitizer build sees any touch).
  Ptr<KSPlay_ButtonKeyState> second(new KSPlay_ButtonKeyState);
  Widget gone = XmCreateToggleButton(fForm, const_cast<char*>("showKeyReleases"), nullptr, 0);
  second->AddMotifToggleButtonForEventListConfig(gone, &KSPlayEventList::SetShowKeyReleases,
                                                 &KSPlayEventList::GetShowKeyReleases);
  XtDestroyWidget(gone);
  second = nullptr;
}

TEST_F(MotifView, TheKeyAndButtonStateAttachesAndDetachesTheView) {
  Ptr<KSPlay_ButtonKeyState> state(new KSPlay_ButtonKeyState);
  Ptr<KSPlayEventList> list = state->GetEventList();
  list->IndicateKeysymGroup(At(0), 2);
  state->SetEventListMotifWidget(fForm);
  auto* view = dynamic_cast<View*>(list->GetViewmodel().Get());
  ASSERT_NE(view, nullptr);
  state->ManageChildWidgetsOfEventList();
  EXPECT_TRUE(XtIsManaged(view->GetTextWidget()));
  char* s = XmTextGetString(view->GetTextWidget());
  EXPECT_EQ(krel_test::LinesWithoutStamps(s), std::vector<std::string>{" : Keysym-Group : Keysym-Group #2"});
  XtFree(s);
  state->DeleteEventListMotifWidget();
  EXPECT_EQ(dynamic_cast<View*>(list->GetViewmodel().Get()), nullptr);
}

}  // namespace
