// Children of an Xt program are reaped from a timer of its application context: one
// timer however often the set-up is called, and an exit callback that runs within a
// few timer periods of the child's end while XtAppMainLoop runs on a real Xvfb.
#include <gtest/gtest.h>

#include <X11/Intrinsic.h>

#include "Play/data/KvXtChildManager.h"
#include "PlayDataTestUtil.h"

using namespace playdata_test;

namespace {

struct Exit {
  XtAppContext app;
  timeval released;
  timeval reaped;
  int pid = 0;
  int code = -1;
};

void OnExit(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle, int pid,
            void* data, KvError*) {
  Exit* e = static_cast<Exit*>(data);
  e->reaped = KvTimeNow();
  e->pid = pid;
  e->code = KvChildManager_GetExitCode(child);
  XtAppSetExitFlag(e->app);
}

int gReleaseFd = -1;
void ReleaseChild(XtPointer data, XtIntervalId*) {
  static_cast<Exit*>(data)->released = KvTimeNow();
  close(gReleaseFd);  // the child reads end of file and exits
}

TEST(KvXtChildManager, OneTimerAndExitCallbacksUnderTheMainLoop) {
  krel_test::Xvfb xvfb;
  XtToolkitInitialize();
  XtAppContext app = XtCreateApplicationContext();
  int argc = 0;
  Display* display = XtOpenDisplay(app, xvfb.display().c_str(), "krel", "Krel", nullptr, 0, &argc, nullptr);
  ASSERT_NE(display, nullptr);

  KvError err = nullptr;
  EXPECT_EQ(KvXt_Init(app, &err), 1);
  EXPECT_EQ(KvXt_Init(app, &err), 1);
  ExpectNoError(err);

  // With one self-renewing timer every timer dispatch is a full period after the last;
  // a second timer would fire right after the first.
  KvChildManager_Stats before, after;
  KvChildManager_GetStats(&before);
  timeval last = KvTimeNow();
  for (int i = 0; i < 4; ++i) {
    XtAppProcessEvent(app, XtIMTimer);
    timeval now = KvTimeNow();
    EXPECT_GE(KvTimeDiffToMsecs(KvTimeDiff(now, last), nullptr), KvXtChildManager_PollMsecs - 10) << i;
    last = now;
  }
  KvChildManager_GetStats(&after);
  EXPECT_EQ(after.full_polls - before.full_polls, 4);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[1]);
    char c;
    while (read(p[0], &c, 1) > 0) {
    }
    _exit(7);
  }
  close(p[0]);
  gReleaseFd = p[1];
  Exit exit;
  exit.app = app;
  KvChildManager_ChildHandle child = KvChildManager_GetChildHandle(pid, &err);
  KvChildManager_AddCallback(child, OnExit, nullptr, &exit, &err);
  ExpectNoError(err);
  XtAppAddTimeOut(app, 20, ReleaseChild, &exit);
  XtAppMainLoop(app);
  EXPECT_EQ(exit.pid, pid);
  EXPECT_EQ(exit.code, 7);
  // Nothing but the poll timer wakes the loop for an exit; the bound leaves room for a
  // loaded machine that is slow to run the child to its end.
  EXPECT_LT(KvTimeDiffToMsecs(KvTimeDiff(exit.reaped, exit.released), nullptr),
            10 * KvXtChildManager_PollMsecs);
  XtCloseDisplay(display);
}

}  // namespace
