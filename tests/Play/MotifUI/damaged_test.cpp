// A recording made through a real krel-proxy whose mot file was then damaged (gzip
// members swapped, so that frames follow its EndOfFile frame), played inside the
// dialog of the GUI running in this test program: the replay goes on with what it can
// read, and the status line says which file is damaged and where, also after the
// playback has ended.
#include <gtest/gtest.h>

#include <string>

#include "Play/MotifUI/BrantControl.h"
#include "Play/MotifUI/BrantDialog.h"
#include "Play/MotifUI/GuiTestSupport.h"
#include "Play/MotifUI/InProcessGui.h"
#include "Rec/control/DamagedRecordings.h"

using namespace kestrel;

namespace {

using gui_test::Dialog0;
using gui_test::Message;
using gui_test::PumpUntil;

TEST(DamagedPlayback, TheStatusLineNamesTheDamagedFileAndFrame) {
  KREL_SKIP_WITHOUT_PROXY();
  const damage_test::ProxyRecording& recording = damage_test::ProxyRecording::Get();
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec", mot = rec + "/" + recording.motName();
  recording.CopyDamaged(rec, damage_test::Damage::kMembersSwapped);

  krel_test::Xvfb server("1280x1024x24");
  setenv("DISPLAY", server.display().c_str(), 1);
  gui_test::StartGuiWithDialog({});
  BrantControl_LoadFile(rec.c_str());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
  EXPECT_EQ(gui_test::LabelText(Dialog0()->statusLabel), Message());
  BrantControl_PlayButtonPressed(Dialog0());
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();
  // The end of the playback loads the recording again, ready to play.
  ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; }, krel_test::kExportWait))
      << Message();
  const std::string status = gui_test::LabelText(Dialog0()->statusLabel);
  EXPECT_EQ(status.rfind(std::string(Message()) + " (the recording file \"" + mot + "\" is damaged: ", 0), 0u)
      << status;
  EXPECT_TRUE(damage_test::NamesTheDamage(status, mot));
}

}  // namespace
