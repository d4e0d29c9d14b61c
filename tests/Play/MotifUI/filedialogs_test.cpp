// The load dialog as a user meets it, typed into with xdotool: it opens with an empty
// name field whatever was loaded before (as the save dialog does), and once it has
// closed the keyboard focus is on Play, where a space does no harm (on Quit it would
// end the GUI at once).
#include <gtest/gtest.h>

#include <Xm/SelectioB.h>
#include <Xm/TextF.h>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantFileDialogs.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"

namespace {

using gui_test::Dialog0;
using gui_test::Message;
using gui_test::PumpUntil;

std::string FieldText(Widget text) {
  char* value = XmTextFieldGetString(text);
  std::string s = value ? value : "";
  XtFree(value);
  return s;
}

TEST(LoadDialog, OpensEmptyEachTimeAndLeavesTheFocusOnPlay) {
  krel_test::Xvfb server("1280x1024x24");
  krel_test::TempDir dir;
  setenv("DISPLAY", server.display().c_str(), 1);
  gui_test::WriteTenSecondRecording(dir / "first");
  gui_test::WriteTenSecondRecording(dir / "long");
  gui_test::StartGuiWithDialog({});
  for (const std::string& name : {dir / "first", dir / "long"}) {
    SCOPED_TRACE(name);
    kestrel::BrantControl_LoadButtonPressed(Dialog0());
    Widget box = Dialog0()->loadRecordingDialog->widget;
    ASSERT_TRUE(PumpUntil([&] { return gui_test::Viewable(XtParent(box)); }, krel_test::kGuiWait));
    Widget text = XmSelectionBoxGetChild(box, XmDIALOG_TEXT);
    EXPECT_EQ(FieldText(text), "") << "the last name stays in the field";
    const std::string id = std::to_string(XtWindow(text));
    const std::vector<std::string> env = {"DISPLAY=" + server.display()};
    krel_test::RunXdotool({"type", "--window", id, name}, nullptr, nullptr, env);
    krel_test::RunXdotool({"key", "--window", id, "Return"}, nullptr, nullptr, env);
    ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; }))
        << Message();
    EXPECT_EQ(gui_test::LabelText(Dialog0()->showFileLabel), name);
    EXPECT_EQ(XmGetFocusWidget(Dialog0()->shell), Dialog0()->playButton)
        << "focus on " << XtName(XmGetFocusWidget(Dialog0()->shell));
  }
}

}  // namespace
