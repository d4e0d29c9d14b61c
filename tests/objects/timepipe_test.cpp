#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/KSNonBlockingPipe.h"
#include "objects/KSTimePipe.h"

using namespace kestrel;

namespace {

// Waits up to 5 s for a whole frame on the reading side.
int WaitForFrame(KSNonBlockingPipe pipe) {
  KvError err = nullptr;
  for (int i = 0; i < 500; ++i) {
    int status = KSNonBlockingPipe_TryGetFrame(pipe, &err);
    if (status != KSNonBlockingPipe_NoFrameYet) {
      KvError_Release(&err);
      return status;
    }
    pollfd p = {KSNonBlockingPipe_GetReadFiledescriptor(pipe), POLLIN, 0};
    poll(&p, 1, 10);
  }
  KvError_Release(&err);
  return KSNonBlockingPipe_NoFrameYet;
}

}  // namespace

// A forked writer sends the time values through a real pipe; the reader gets back
// exactly what was sent, and a Time takes exactly 16 bytes of its frame.
TEST(TimePipe, TimeValuesRoundTripThroughARealPipe) {
  KvError err = nullptr;
  KSNonBlockingPipe pipe = KSNonBlockingPipe_OpenPipe(&err);
  ASSERT_NE(pipe, nullptr);
  const Time t(1704110400, 123456);
  // The end-of-frame word as a value: it must travel escaped, not end the frame.
  const TimeDiff d(static_cast<int32_t>(0x38299838), -42);
  TimeInterval interval(Time(-5, -250000), Time(7, 999999));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    KvError e = nullptr;
    KSNonBlockingPipe_IAmTheWriter(pipe, &e);
    KSNonBlockingPipe_StartFrame(pipe, &e);
    *pipe << t;
    KSNonBlockingPipe_EndFrame(pipe, &e);
    KSNonBlockingPipe_StartFrame(pipe, &e);
    *pipe << d << interval;
    KSNonBlockingPipe_EndFrame(pipe, &e);
    int flushed = KSNonBlockingPipe_FlushAll(pipe, &e);
    _exit(flushed == 1 && !e ? 0 : 1);
  }
  KSNonBlockingPipe_IAmTheReader(pipe, &err);

  ASSERT_EQ(WaitForFrame(pipe), KSNonBlockingPipe_HaveFrame);
  Time got;
  *pipe >> got;
  EXPECT_EQ(got, t);
  char extra = 'x';
  EXPECT_EQ(KSNonBlockingPipe_Read(pipe, &extra, 1, &err), 0);  // nothing beyond 16 bytes
  KSNonBlockingPipe_FinishFrame(pipe, &err);

  ASSERT_EQ(WaitForFrame(pipe), KSNonBlockingPipe_HaveFrame);
  TimeDiff gotD;
  TimeInterval gotI;
  *pipe >> gotD >> gotI;
  EXPECT_EQ(gotD, d);
  EXPECT_EQ(gotI.fStart, interval.fStart);
  EXPECT_EQ(gotI.fEnd, interval.fEnd);
  // Past the end of the frame a value keeps what it held.
  Time untouched(11, 22);
  *pipe >> untouched;
  EXPECT_EQ(untouched, Time(11, 22));
  KSNonBlockingPipe_FinishFrame(pipe, &err);

  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(WaitForFrame(pipe), KSNonBlockingPipe_EndOfFile);
  EXPECT_EQ(err, nullptr);
  KSNonBlockingPipe_Close(pipe, &err);
  KvError_Release(&err);
}
