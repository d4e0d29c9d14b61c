// The main dialog shows every label, push button and toggle whole: at the size it
// starts with and at the smallest size its window allows, each is at least as large as
// it asks to be, lies inside every widget that holds it, and nothing lies over it. The GUI runs in this test
// program on an Xvfb of 1280 x 1024, as a first-time user starts it.
#include <gtest/gtest.h>

#include <Xm/Form.h>
#include <Xm/Label.h>
#include <Xm/LabelG.h>
#include <X11/Shell.h>

#include <string>
#include <vector>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/BrantDialogs.h"
#include "Play/MotifUI/InProcessGui.h"
#include "support/TestSupport.h"

using namespace kestrel;

namespace {

using gui_test::Dialog0;
using gui_test::PumpFor;

struct Box {
  int x, y, w, h;
};

Box BoxOf(Widget w) {
  Position x = 0, y = 0;
  Dimension width = 0, height = 0;
  XtTranslateCoords(w, 0, 0, &x, &y);
  XtVaGetValues(w, XtNwidth, &width, XtNheight, &height, NULL);
  return {x, y, width, height};
}

bool Overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Every managed label, button and toggle below `w` that is smaller than it asks to be
// or reaches out of one of the widgets that hold it, and every pair of elements of a
// form that lie over one another (the upper one hides the lower one's controls), named
// with the reason. `labels` collects the controls seen.
void FindCut(Widget w, Widget shell, std::vector<std::string>* cut, std::vector<Widget>* labels) {
  if (w != shell && !XtIsManaged(w)) return;
  if (XmIsLabel(w) || XmIsLabelGadget(w)) {
    labels->push_back(w);
    XtWidgetGeometry preferred = {};
    XtQueryGeometry(w, nullptr, &preferred);
    Box b = BoxOf(w);
    if (b.w < preferred.width || b.h < preferred.height)
      cut->push_back(std::string(XtName(w)) + ": " + std::to_string(b.w) + "x" + std::to_string(b.h) +
                     " < " + std::to_string(preferred.width) + "x" + std::to_string(preferred.height));
    for (Widget a = XtParent(w); a; a = a == shell ? nullptr : XtParent(a)) {
      Box o = BoxOf(a);
      if (b.x < o.x || b.y < o.y || b.x + b.w > o.x + o.w || b.y + b.h > o.y + o.h) {
        cut->push_back(std::string(XtName(w)) + " reaches out of " + XtName(a));
        break;
      }
    }
  }
  if (!XtIsComposite(w)) return;
  WidgetList children = nullptr;
  Cardinal count = 0;
  XtVaGetValues(w, XtNchildren, &children, XtNnumChildren, &count, NULL);
  for (Cardinal i = 0; i < count; ++i) FindCut(children[i], shell, cut, labels);
  if (!XmIsForm(w)) return;
  for (Cardinal i = 0; i < count; ++i)
    for (Cardinal j = i + 1; j < count; ++j)
      if (XtIsManaged(children[i]) && XtIsManaged(children[j]) && Overlap(BoxOf(children[i]), BoxOf(children[j])))
        cut->push_back(std::string(XtName(children[i])) + " and " + XtName(children[j]) + " overlap");
}

std::vector<std::string> CutControls() {
  std::vector<std::string> cut;
  std::vector<Widget> labels;
  Widget shell = BrantDialog_GetShell(Dialog0());
  FindCut(shell, shell, &cut, &labels);
  EXPECT_GT(labels.size(), 20u);
  for (size_t i = 0; i < labels.size(); ++i)
    for (size_t j = i + 1; j < labels.size(); ++j)
      if (Overlap(BoxOf(labels[i]), BoxOf(labels[j])))
        cut.push_back(std::string(XtName(labels[i])) + " and " + XtName(labels[j]) + " overlap");
  return cut;
}

TEST(GuiDialogLayout, EveryControlWholeAtTheStartSizeAndAtTheMinimum) {
  krel_test::Xvfb server("1280x1024x24");
  setenv("DISPLAY", server.display().c_str(), 1);
  gui_test::StartGuiWithDialog({});
  Widget shell = BrantDialog_GetShell(Dialog0());
  PumpFor(500);
  EXPECT_EQ(CutControls(), std::vector<std::string>{}) << "at the start size";

  int minW = 0, minH = 0;
  XtVaGetValues(shell, XmNminWidth, &minW, XmNminHeight, &minH, NULL);
  Box start = BoxOf(shell);
  ASSERT_GT(minW, 100);
  ASSERT_GT(minH, 100);
  EXPECT_LE(minW, start.w);
  EXPECT_LE(minH, start.h);
  XtVaSetValues(shell, XtNwidth, (Dimension)minW, XtNheight, (Dimension)minH, NULL);
  PumpFor(1000);
  Box now = BoxOf(shell);
  EXPECT_EQ(now.w, minW);
  EXPECT_EQ(now.h, minH);
  EXPECT_EQ(CutControls(), std::vector<std::string>{}) << "at the minimum";
  if (getenv("KREL_DIALOG_SHOT")) {
    XSync(XtDisplay(shell), False);
    krel_test::Run({"sh", "-c", "xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > " +
                                    std::string(getenv("KREL_DIALOG_SHOT"))},
                   nullptr, nullptr, {"DISPLAY=" + server.display()});
  }
}

}  // namespace
