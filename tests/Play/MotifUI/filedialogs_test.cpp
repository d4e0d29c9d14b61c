// The load dialog as a user meets it, typed into with xdotool: it opens with an empty
// name field whatever was loaded before (as the save dialog does), and once it has
// closed the keyboard focus is on Play, where a space does no harm (on Quit it would
// end the GUI at once).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <Xm/SelectioB.h>
#include <Xm/TextF.h>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantFileDialogs.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Play/MotifUI/RecordingFiles.h"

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

// The status line holds its whole width and no more.
void ExpectFitsTheStatusLine(const std::string& shown) {
  XmRenderTable fonts = nullptr;
  Dimension width = 0;
  XtVaGetValues(Dialog0()->statusLabel, XmNrenderTable, &fonts, XmNwidth, &width, NULL);
  XmString s = XmStringCreateLocalized(const_cast<char*>(shown.c_str()));
  EXPECT_LE(XmStringWidth(fonts, s), width) << shown;
  XmStringFree(s);
}

// A file picked inside a recording's directory, typed into the load dialog as a user
// does: refused, and the status line says why and which directory to load instead.
TEST(LoadDialog, AFileInsideARecordingIsRefusedAndTheStatusLineNamesTheRecording) {
  krel_test::Xvfb server("1280x1024x24");
  krel_test::TempDir dir;
  setenv("DISPLAY", server.display().c_str(), 1);
  const std::string rec = dir / "r";
  gui_test::WriteTenSecondRecording(rec);
  const std::string mot = gui_test::FileWithPrefix(rec, "mot.");
  gui_test::StartGuiWithDialog({});
  kestrel::BrantControl_LoadButtonPressed(Dialog0());
  Widget box = Dialog0()->loadRecordingDialog->widget;
  ASSERT_TRUE(PumpUntil([&] { return gui_test::Viewable(XtParent(box)); }, krel_test::kGuiWait));
  const std::string id = std::to_string(XtWindow(XmSelectionBoxGetChild(box, XmDIALOG_TEXT)));
  const std::vector<std::string> env = {"DISPLAY=" + server.display()};
  krel_test::RunXdotool({"type", "--window", id, mot}, nullptr, nullptr, env);
  krel_test::RunXdotool({"key", "--window", id, "Return"}, nullptr, nullptr, env);
  ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Error; })) << Message();
  const std::string shown = gui_test::LabelText(Dialog0()->statusLabel);
  EXPECT_NE(shown.find("\": it is a file of the recording \""), std::string::npos) << shown;
  EXPECT_NE(shown.find("load that directory"), std::string::npos) << shown;
  ExpectFitsTheStatusLine(shown);
}

// The middle of a button on the screen, as the pointer reaches it; a gadget has no
// window of its own and lies in its parent's.
std::pair<int, int> MiddleOnScreen(Widget w) {
  Position x = 0, y = 0, rootX = 0, rootY = 0;
  Dimension width = 0, height = 0;
  XtVaGetValues(w, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, NULL);
  if (XtIsWidget(w)) x = y = 0;
  XtTranslateCoords(XtIsWidget(w) ? w : XtParent(w), x + width / 2, y + height / 2, &rootX, &rootY);
  return {rootX, rootY};
}

// A load dialog given up (Escape in its name field, or its Cancel button) leaves the
// keyboard focus on Load, where a space only opens the dialog again: on Quit one key
// would end the GUI.
TEST(LoadDialog, ACancelledLoadLeavesTheFocusOnLoadAndASpaceOpensItAgain) {
  krel_test::Xvfb server("1280x1024x24");
  setenv("DISPLAY", server.display().c_str(), 1);
  gui_test::StartGuiWithDialog({});
  const std::vector<std::string> env = {"DISPLAY=" + server.display()};
  for (const char* how : {"Escape", "Cancel"}) {
    SCOPED_TRACE(how);
    kestrel::BrantControl_LoadButtonPressed(Dialog0());
    Widget box = Dialog0()->loadRecordingDialog->widget;
    ASSERT_TRUE(PumpUntil([&] { return gui_test::Viewable(XtParent(box)); }, krel_test::kGuiWait));
    gui_test::PumpFor(200);
    if (std::string(how) == "Escape") {
      // Typed as a user does: into the focused dialog, through the server's input.
      krel_test::RunXdotool({"windowfocus", std::to_string(XtWindow(XtParent(box))), "key", "Escape"}, nullptr, nullptr,
                            env);
    } else {
      Widget cancel = XtNameToWidget(box, "Cancel");
      ASSERT_NE(cancel, nullptr);
      const auto [x, y] = MiddleOnScreen(cancel);
      krel_test::RunXdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}, nullptr, nullptr, env);
    }
    ASSERT_TRUE(PumpUntil([&] { return !gui_test::Viewable(XtParent(box)) && kestrel::BrantControl_GetState() ==
                                                                                  kestrel::Bc_Idle; }))
        << Message();
    gui_test::PumpFor(300);
    Widget focus = XmGetFocusWidget(Dialog0()->shell);
    ASSERT_EQ(focus, Dialog0()->loadButton) << "focus on " << (focus ? XtName(focus) : "nothing");
    // The key as a user types it, to the dialog's own window.
    krel_test::RunXdotool({"windowfocus", std::to_string(XtWindow(Dialog0()->shell)), "key", "space"}, nullptr,
                          nullptr, env);
    ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_ChooseFile; })) << Message();
    kestrel::BrantControl_LoadDialogCancelPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Idle; })) << Message();
  }
}

// A save that fails says why (a missing directory, a full disk), and a long path does
// not push the message out of the status line: the middle of the path gives way, its
// start and its end stay.
TEST(SaveDialog, AFailedSaveNamesItsCauseAndALongPathFitsTheStatusLine) {
  krel_test::Xvfb server("1280x1024x24");
  krel_test::TempDir dir;
  setenv("DISPLAY", server.display().c_str(), 1);
  gui_test::WriteTenSecondRecording(dir / "first");
  krel_test::WriteFile(dir / "file", "x");
  gui_test::StartGuiWithDialog({});
  kestrel::BrantControl_LoadFile((dir / "first").c_str());
  ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_FileSelected; })) << Message();
  kestrel::BrantControl_SaveButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Saving; })) << Message();
  kestrel::BrantControl_SaveDialogOkPressed(Dialog0(), (dir / "file/rec").c_str());
  ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_RecordingFinished; }))
      << Message();
  std::string shown = gui_test::LabelText(Dialog0()->statusLabel);
  EXPECT_TRUE(shown.find("not a directory") != std::string::npos || shown.find("does not exist") != std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Cannot save there"), std::string::npos) << shown;
  ExpectFitsTheStatusLine(shown);

  // Onto a read-only mount: the message says so and names the place, not a missing
  // directory.
  const std::string ro = dir / "ro";
  mkdir(ro.c_str(), 0777);
  if (mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0) {
    struct Unmount {
      std::string path;
      ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{ro};
    kestrel::BrantControl_SaveButtonPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Saving; })) << Message();
    kestrel::BrantControl_SaveDialogOkPressed(Dialog0(), (ro + "/rec").c_str());
    ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_RecordingFinished; }))
        << Message();
    shown = gui_test::LabelText(Dialog0()->statusLabel);
    EXPECT_NE(shown.find("read-only"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ro/rec\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("does not exist"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Cannot save there"), std::string::npos) << shown;
    ExpectFitsTheStatusLine(shown);
  }

  // A recording that cannot be loaded, under a long name.
  kestrel::BrantControl_BreakButtonPressed(Dialog0());
  const std::string missing = dir / "start" + std::string(200, 'n') + "end";
  kestrel::BrantControl_LoadFile(missing.c_str());
  ASSERT_TRUE(PumpUntil([] { return kestrel::BrantControl_GetState() == kestrel::Bc_Error; })) << Message();
  shown = gui_test::LabelText(Dialog0()->statusLabel);
  EXPECT_NE(shown.find("\"" + dir.path().substr(0, 6)), std::string::npos) << shown;
  EXPECT_NE(shown.find("nend\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("..."), std::string::npos) << shown;
  ExpectFitsTheStatusLine(shown);
}

}  // namespace
