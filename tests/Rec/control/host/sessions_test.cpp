// Recording sessions against the fake host: what waits for the server's loop and what
// happens at once, and a start the file list refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "Rec/control/ScribRecordingSession.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/control/host/FakeControlHost.h"
#include "support/TestSupport.h"

namespace fakehost = krel_test::fakehost;

namespace {

// What one session's notification record heard.
struct Heard {
  // Counts rather than flags, so that a notification delivered twice is noticed.
  int deleted = 0;
  int not_started = 0;
  // Says something only once not_started is above 0; a later refusal overwrites it.
  int not_started_reason = 0;
  int started = 0;
};

void OnDeleted(Scrib_RecordingSession*, void* d, Scrib_RecordingSession_NotifyEntry*) {
  static_cast<Heard*>(d)->deleted++;
}
void OnStarted(Scrib_RecordingSession*, void* d, Scrib_RecordingSession_NotifyEntry*) {
  static_cast<Heard*>(d)->started++;
}
void OnNotStarted(Scrib_RecordingSession*, void* d, Scrib_RecordingSession_NotifyEntry*, int reason,
                  Scrib_RecordingSession*) {
  static_cast<Heard*>(d)->not_started++;
  static_cast<Heard*>(d)->not_started_reason = reason;
}

// Reset clears the host between tests but not the recording layer, which is initialised once for
// the suite, so each test has to get rid of the sessions it creates.
class Sessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    KvError err = nullptr;
    Scrib_RecordingSession_Init(0, &err);
    ASSERT_EQ(err, nullptr);
  }
  void SetUp() override { fakehost::Reset(); }

  // A new session whose notifications go to heard.
  Scrib_RecordingSession* Create(Heard* heard) {
    Scrib_RecordingSession* s = Scrib_RecordingSession_Create(nullptr, 0);
    if (!s) return nullptr;
    Scrib_RecordingSession_NotifyFunctions* f = Scrib_RecordingSession_NotifyFunctions_Create();
    f->RecordingSessionDeleted = OnDeleted;
    f->Started = OnStarted;
    f->NotStarted = OnNotStarted;
    // The callbacks write through this pointer, even during deletion, so heard must outlive the
    // session.
    f->data = heard;
    Scrib_RecordingSession_AddNotifyFunctions(s, f, 1);
    return s;
  }

  // Looks the session up by id rather than by pointer, so it can be asked after the session has
  // been freed.
  static bool Exists(uint32_t id) {
    int found = 0;
    Scrib_RecordingSession_GetRecordingSessionForId(id, &found);
    return found;
  }
};

TEST_F(Sessions, AnIdleSessionAskedToFinishAndGoIsDeletedByTheLoopNotAtOnce) {
  Heard heard;
  Scrib_RecordingSession* s = Create(&heard);
  ASSERT_NE(s, nullptr);
  // Taken while the session is alive, since s must not be used once the loop has run.
  uint32_t id = Scrib_RecordingSession_GetId(s);
  Scrib_RecordingSession_AsyncFinishAndDelete(s, XScribCtrl_ByClientRequest);
  // The caller (a request handler) may still use the session until it returns.
  EXPECT_TRUE(Exists(id));
  EXPECT_EQ(heard.deleted, 0);
  EXPECT_GT(fakehost::PendingTimers(), 0);
  // With no time added, only timers due at the current clock run, so the deletion has to be armed
  // without a delay.
  fakehost::RunTimers();
  EXPECT_FALSE(Exists(id));
  EXPECT_EQ(heard.deleted, 1);
  // A timer left behind could still refer to the deleted session.
  EXPECT_EQ(fakehost::PendingTimers(), 0);
}

TEST_F(Sessions, SyncFinishAndDeleteRunsTheLoopUntilTheSessionIsGone) {
  Heard heard;
  Scrib_RecordingSession* s = Create(&heard);
  ASSERT_NE(s, nullptr);
  uint32_t id = Scrib_RecordingSession_GetId(s);
  int64_t before = fakehost::Now();
  // Nothing else drives the fake loop in this test, so the call has to run the timers itself
  // before it returns.
  EXPECT_EQ(Scrib_RecordingSession_SyncFinishAndDelete(s, XScribCtrl_ServerShutdown,
                                                       KvTimeDiffSecs(30)),
            1);
  EXPECT_FALSE(Exists(id));
  EXPECT_EQ(heard.deleted, 1);
  // Measured on the fake clock: thirty idle waits of 1,000,000 us each would reach 30,000,000 and
  // fail this strict bound.
  EXPECT_LT(fakehost::Now() - before, 30'000'000) << "no time-out was needed";
}

TEST_F(Sessions, AStartTheFileListRefusesLeavesTheSessionIdleAndDeletable) {
  krel_test::TempDir tmp;
  std::string missing = tmp.path() + "/missing";
  Heard heard;
  Scrib_RecordingSession* s = Create(&heard);
  ASSERT_NE(s, nullptr);
  Scrib_RecordingSession_StartRecording(s, missing.c_str(), 2);  // must exist
  // The outcome is checked after the loop has run, so it does not matter whether the refusal is
  // reported at once or from a timer.
  fakehost::RunTimers();
  EXPECT_EQ(heard.started, 0);
  EXPECT_EQ(heard.not_started, 1);
  EXPECT_EQ(heard.not_started_reason, XScribCtrl_DirectoryDoesNotExist);
  EXPECT_FALSE(Scrib_RecordingSession_Active(s));
  EXPECT_FALSE(std::filesystem::exists(missing));
  // Starts at -1 so that the 0 expected below must come from the call.
  int count = -1;
  // The idle session still exists, so a count of 0 shows that the argument 1 leaves sessions out
  // that are not recording. The caller frees the list.
  uint32_t* recording = Scrib_RecordingSession_ListSessions(1, &count);
  EXPECT_EQ(count, 0);
  free(recording);
  // Unlike AsyncFinishAndDelete, this deletes before it returns: the notification is counted
  // without another run of the loop.
  EXPECT_EQ(Scrib_RecordingSession_Delete(s), 1);
  EXPECT_EQ(heard.deleted, 1);
}

TEST_F(Sessions, EverySessionHasItsOwnIdAndTheListHasThemAll) {
  Heard a, b;
  Scrib_RecordingSession* sa = Create(&a);
  Scrib_RecordingSession* sb = Create(&b);
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  uint32_t ia = Scrib_RecordingSession_GetId(sa), ib = Scrib_RecordingSession_GetId(sb);
  EXPECT_NE(ia, ib);
  EXPECT_NE(ia, 0u) << "the reserved id is never given";
  EXPECT_NE(ib, 0u);
  int count = 0;
  uint32_t* ids = Scrib_RecordingSession_ListSessions(0, &count);
  // Copied before the list is freed, and checked by membership rather than by size or order, so
  // other sessions in the list do no harm.
  std::set<uint32_t> listed(ids, ids + count);
  free(ids);
  EXPECT_TRUE(listed.count(ia));
  EXPECT_TRUE(listed.count(ib));
  EXPECT_EQ(Scrib_RecordingSession_Delete(sa), 1);
  EXPECT_EQ(Scrib_RecordingSession_Delete(sb), 1);
  EXPECT_FALSE(Exists(ia));
  EXPECT_FALSE(Exists(ib));
}

// A server reset initialises the recording layer again: what lives for the whole
// process must come through it. The product configuration is applied to the defaults
// once, the control extension and the popup install their global notifications once,
// and a session that outlives the reset keeps its id.
TEST_F(Sessions, ASecondInitAsAtAServerResetKeepsDefaultsGlobalNotificationsAndIds) {
  // These defaults are shared by the whole process, which is why the test sets the value again at
  // its end.
  Scrib_RecordingSession_Config* defaults = &Scrib_RecordingSession_DefaultConfig_data;
  Scrib_RecordingSession_Config_SetMaxUnfinishedKeyfilesCount(defaults, 9);
  Heard global;
  // Zeroed, so the callbacks this test does not use are null.
  Scrib_RecordingSession_NotifyFunctions f = {};
  f.NotStarted = OnNotStarted;
  f.data = &global;
  Scrib_RecordingSession_NotifyEntry* entry = Scrib_RecordingSession_AddGlobalNotifyFunctions(&f);
  ASSERT_NE(entry, nullptr);
  Heard before;
  Scrib_RecordingSession* kept = Create(&before);
  ASSERT_NE(kept, nullptr);

  KvError err = nullptr;
  // Runs with a live session and an installed global entry, as at a reset.
  Scrib_RecordingSession_Init(0, &err);
  EXPECT_EQ(err, nullptr);

  EXPECT_EQ(defaults->max_unfinished_keyfiles, 9);
  Heard after;
  Scrib_RecordingSession* s = Create(&after);
  ASSERT_NE(s, nullptr);
  // Shows that a new session is really made from the kept defaults, beyond the value still
  // standing in them.
  EXPECT_EQ(s->config.max_unfinished_keyfiles, 9);
  // An id counter started afresh by the second Init could hand out the id that kept still holds.
  EXPECT_NE(Scrib_RecordingSession_GetId(s), Scrib_RecordingSession_GetId(kept));
  krel_test::TempDir tmp;
  // The directory is never made, and mode 2 needs an existing one: a refusal is enough to set off
  // both the session's and the global notification.
  Scrib_RecordingSession_StartRecording(s, (tmp.path() + "/missing").c_str(), 2);
  fakehost::RunTimers();
  EXPECT_EQ(after.not_started, 1);
  // 0 would mean that Init dropped the entry, 2 that it was called twice for one refusal.
  EXPECT_EQ(global.not_started, 1) << "the global notifications are gone";

  // The entry points to the local global, so it must be gone before the test returns.
  Scrib_RecordingSession_RemoveNotifyFunctions(entry);
  EXPECT_EQ(Scrib_RecordingSession_Delete(s), 1);
  EXPECT_EQ(Scrib_RecordingSession_Delete(kept), 1);
  // Later tests in the process would otherwise create their sessions with 9.
  Scrib_RecordingSession_Config_SetMaxUnfinishedKeyfilesCount(defaults, 5);
}

}  // namespace
