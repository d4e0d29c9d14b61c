// The programs krel-gui starts: their group, their output and a start that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "Play/MotifUI/BrantChildren.h"
#include "support/TestSupport.h"

namespace {

std::string ReadToEnd(int fd) {
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

class BrantChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    KvError err = nullptr;
    KvChildManager_Init(&err);
    ASSERT_EQ(err, nullptr);
  }
  void TearDown() override { KvChildManager_Shutdown(); }
};

// Output and error both go to the descriptor given; the group is the program's own
// from the start when asked for, the GUI's otherwise.
TEST_F(BrantChildren, StartedProgramWritesToTheOutputGivenInTheGroupAskedFor) {
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "own group" : "the GUI's group");
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    KvChildManager_ChildHandle child = kestrel::Brant_StartProgram(
        "test program", {"/bin/sh", "-c", "echo out; echo err >&2"}, own, out[1]);
    close(out[1]);
    ASSERT_NE(child, nullptr);
    const pid_t pid = KvChildManager_GetPid(child);
    // Read before it is reaped: an ended child keeps its group until then.
    const pid_t group = getpgid(pid);
    EXPECT_EQ(ReadToEnd(out[0]), "out\nerr\n");
    close(out[0]);
    EXPECT_EQ(group, own ? pid : getpgrp());
    ASSERT_TRUE(krel_test::WaitFor([&] { return kestrel::Brant_ProgramHasEnded(&child); }, 10000, 2));
  }
}

TEST_F(BrantChildren, AProgramThatCannotBeStartedGivesNoChild) {
  EXPECT_EQ(kestrel::Brant_StartProgram("missing", {"krel-no-such-program-here"}), nullptr);
  EXPECT_EQ(kestrel::Brant_StartProgram("empty", {}), nullptr);
}

}  // namespace
