// An ending signal always ends the GUI, also while its loop is stuck in a long piece of
// work and cannot take the signal from its pipe: the GUI runs in a child of this test
// program, whose loop is then held by a time-out that never returns.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Play/MotifUI/Brant.h"
#include "Play/MotifUI/InProcessGui.h"

namespace {

int gStuckPipe = -1;

void StuckForEver(XtPointer, XtIntervalId*) {
  (void)!write(gStuckPipe, "s", 1);
  // Held without burning a processor: a signal's handler runs and returns here.
  for (;;) pause();
}

// Once, the signal ends it after the bound for its taking; a second one at once.
TEST(EndingSignals, EndAGuiWhoseLoopIsStuck) {
  krel_test::Xvfb server;
  struct Case {
    int signal, times;
  };
  for (const Case& c : {Case{SIGTERM, 1}, Case{SIGINT, 2}}) {
    const int signal = c.signal;
    SCOPED_TRACE(std::string(strsignal(signal)) + " x" + std::to_string(c.times));
    int stuck[2];
    ASSERT_EQ(pipe(stuck), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(stuck[0]);
      gStuckPipe = stuck[1];
      setenv("DISPLAY", server.display().c_str(), 1);
      gui_test::StartGuiWithDialog({});
      XtAppAddTimeOut(kestrel::app_context, 300, StuckForEver, nullptr);
      kestrel::Brant_RunLoop();
      _exit(0);
    }
    close(stuck[1]);
    char byte = 0;
    ASSERT_EQ(read(stuck[0], &byte, 1), 1) << "the child's loop never got stuck";
    close(stuck[0]);
    for (int i = 0; i < c.times; ++i) {
      if (i) usleep(200000);
      kill(child, signal);
    }
    int status = 0;
    const bool ended = krel_test::WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 15000);
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "still running after the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }
}

}  // namespace
