// A recording made through a real krel-proxy, played inside the dialog of the GUI
// running in this test program, whole and with its mot file damaged (gzip members
// swapped, so that frames follow its EndOfFile frame): the damaged one plays what can
// be read, and the status line says which file is damaged and where, also after the
// playback has ended and the recording is loaded again; the whole one says nothing. Its
// zstd copy with a changed checksum is named alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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
  ASSERT_TRUE(recording.CopyDamaged(rec, damage_test::Damage::kMembersSwapped));

  krel_test::Xvfb server("1280x1024x24");
  setenv("DISPLAY", server.display().c_str(), 1);
  gui_test::StartGuiWithDialog({});
  auto PlayToTheEnd = [](const std::string& dir) {
    BrantControl_LoadFile(dir.c_str());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; })) << Message();
    EXPECT_EQ(gui_test::LabelText(Dialog0()->statusLabel), Message());
    BrantControl_PlayButtonPressed(Dialog0());
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_Playing; })) << Message();
    // The end of the playback loads the recording again, ready to play.
    ASSERT_TRUE(PumpUntil([] { return BrantControl_GetState() == Bc_FileSelected; }, krel_test::kExportWait))
        << Message();
  };
  // The whole recording plays without a word of damage.
  PlayToTheEnd(recording.dir());
  EXPECT_EQ(gui_test::LabelText(Dialog0()->statusLabel), Message());

  PlayToTheEnd(rec);
  // The status line shortens the path in its middle to make room.
  const std::string status = gui_test::LabelText(Dialog0()->statusLabel);
  EXPECT_EQ(status.rfind(std::string(Message()) + " (the recording file \"" + mot.substr(0, 2), 0), 0u) << status;
  EXPECT_NE(status.find(recording.motName().substr(recording.motName().size() - 4) + "\" is damaged: "),
            std::string::npos)
      << status;
  const std::vector<int> named = damage_test::FramesNamed(status, "\" is damaged: ");
  ASSERT_EQ(named.size(), 1u) << status;
  const std::vector<int> dumped = damage_test::DumpedFrames(mot);
  EXPECT_NE(std::find(dumped.begin(), dumped.end(), named[0]), dumped.end())
      << status << " " << ::testing::PrintToString(dumped);

  // Its zstd copy with the checksum of its last frame changed: every frame may read
  // well, and the status line still says where the data stop being whole, as the dump
  // does. (That a whole zstd copy replays as the gzip one, replay_bench shows.)
  const std::string sum = tmp / "zstd-sum";
  ASSERT_TRUE(recording.CopyDamaged(sum, damage_test::Damage::kCheckValueChanged, "zstd"));
  PlayToTheEnd(sum);
  const std::string said = gui_test::LabelText(Dialog0()->statusLabel);
  EXPECT_NE(said.find("\" is damaged: "), std::string::npos) << said;
  const std::vector<int> sumNamed = damage_test::FramesNamed(said, "\" is damaged: ");
  ASSERT_FALSE(sumNamed.empty()) << said;
  const std::vector<int> sumDumped = damage_test::DumpedFrames(sum + "/" + recording.motName());
  EXPECT_NE(std::find(sumDumped.begin(), sumDumped.end(), sumNamed[0]), sumDumped.end())
      << said << " " << ::testing::PrintToString(sumDumped);
}

}  // namespace
