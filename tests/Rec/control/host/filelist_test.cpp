// The file list against the fake host: the directory rules that refuse a start before
// anything is written, and the state it keeps while nothing records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/control/host/FakeControlHost.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace fakehost = krel_test::fakehost;

namespace {

int gNotStartedReason;
void* gNotStartedSession;
int gNotStartedCount;
void RecordNotStarted(int reason, void* session) {
  gNotStartedReason = reason;
  gNotStartedSession = session;
  gNotStartedCount++;
}

class FileList : public ::testing::Test {
 protected:
  void SetUp() override {
    fakehost::Reset();
    KvError err = nullptr;
    ScribCtrlFL_Init(&err);
    ASSERT_EQ(err, nullptr);
    ScribCtrlFL_NotifyFunctions.NotStarted = RecordNotStarted;
    gNotStartedCount = 0;
  }
};

TEST_F(FileList, DirectoryRulesRefuseAStartBeforeAnythingIsWritten) {
  struct Case {
    const char* dir;  // below the temporary directory; null: no directory at all
    int mode;
    int reason;
  } cases[] = {
      {"missing", 2, XScribCtrl_DirectoryDoesNotExist},  // must exist
      {"existing", 1, XScribCtrl_RecDirAlreadyExists},   // must be new
      {"existing", 3, XScribCtrl_RecDirAlreadyExists},   // new, with its parents
      {"plain/sub", 0, XScribCtrl_FailedToCreateRecDir}, // a file stands in the way
      {"missing", 7, XScribCtrl_InternalError},          // no such mode
      {nullptr, 0, XScribCtrl_BadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir ? c.dir : "(null)") + " mode " + std::to_string(c.mode));
    krel_test::TempDir tmp;
    fs::create_directory(fs::path(tmp.path()) / "existing");
    std::ofstream(fs::path(tmp.path()) / "plain") << "not a directory";
    std::string dir = c.dir ? (fs::path(tmp.path()) / c.dir).string() : "";
    int session = 0;
    gNotStartedCount = 0;
    EXPECT_EQ(ScribCtrlFL_StartRecording(c.dir ? dir.c_str() : nullptr, c.mode, 0, 0, 0, &session),
              0);
    EXPECT_EQ(gNotStartedCount, 1);
    EXPECT_EQ(gNotStartedReason, c.reason);
    EXPECT_EQ(gNotStartedSession, &session);
    EXPECT_FALSE(ScribCtrlFL_Active());
    EXPECT_FALSE(ScribCtrlFL_Finishing());
    // Nothing was made: the temporary directory holds only what the case set up.
    int entries = 0;
    for (auto& e : fs::directory_iterator(tmp.path())) entries += e.exists();
    EXPECT_EQ(entries, 2);
    EXPECT_TRUE(fs::is_empty(fs::path(tmp.path()) / "existing"));
    EXPECT_EQ(fakehost::PendingTimers(), 0) << "no limit timer armed for a refused start";
  }
}

TEST_F(FileList, WhileNothingRecordsThereIsNoFileAndNoSwitchPath) {
  int recording = -1;
  char* key = reinterpret_cast<char*>(1);
  char* mot = reinterpret_cast<char*>(1);
  struct timeval id = {1, 1};
  ScribCtrlFL_GetCurrentFileInfo(&recording, &key, &mot, &id);
  EXPECT_EQ(recording, 0);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(mot, nullptr);
  EXPECT_EQ(id.tv_sec, 0);
  EXPECT_EQ(id.tv_usec, 0);
  EXPECT_EQ(ScribCtrlFL_SwitchDirPath("next"), nullptr);
  // Limits set while idle arm nothing in the host's loop.
  ScribCtrlFL_SetMaxLength(5);
  ScribCtrlFL_SetTotalMaxLength(KvTimeDiffSecs(60));
  ScribCtrlFL_SetMaxMotfileTimespan(KvTimeDiffSecs(10));
  EXPECT_EQ(fakehost::PendingTimers(), 0);
  ScribCtrlFL_DisableMaxLength();
  ScribCtrlFL_DisableTotalMaxLength();
  ScribCtrlFL_DisableMaxMotfileTimespan();
}

}  // namespace
