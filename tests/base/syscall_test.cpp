/*
 * Checks the I/O wrappers and the trace they write when KREL_IOLOG names a base path. Traced cases
 * run in a forked child, which sets the environment, initialises the library and makes its calls;
 * the parent waits for it and then reads the log, whose name is the base path, a dot and the
 * child's pid. The other cases check return values, the error object a failing call fills in, and
 * the table that ties names to descriptors. A child reports through its exit status, since gtest
 * failures recorded there would not reach the parent.
 */
#include "base/KvSyscall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;

// Runs body in a forked child (the trace and the descriptor table are per process) and
// returns the child's pid after it exited with status 0.
pid_t InChild(const std::function<int()>& body) {
  // The body's return value becomes the exit status, so a distinct non-zero number names the step
  // that failed. _exit skips destructors and exit handlers; with a normal exit the child could run
  // cleanup that belongs to the parent. The waitpid guarantees that the child's files are complete
  // when the caller reads them.
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return pid;
}

// A child that switches the trace on with the given environment and reads a missing
// descriptor (a failure) and a pipe (a success).
pid_t TraceSomeReads(const std::string& base, const char* levels) {
  // The variables are set before KSUtils_Init, and in the child, so the parent's environment stays
  // as it was. A null levels removes the variable, which differs from setting it to an empty
  // string.
  return InChild([&] {
    setenv("KREL_IOLOG", base.c_str(), 1);
    if (levels) setenv("KREL_IOLOG_LEVELS", levels, 1);
    else unsetenv("KREL_IOLOG_LEVELS");
    KvError err = nullptr;
    KSUtils_Init(&err);
    char buf[8];
    // Descriptor 987 is expected to be closed, so the read fails with EBADF. That failure shows in
    // the return value and the log, while err must still be null at the end.
    if (KvUtils_read(987, buf, sizeof buf, &err) != -1) return 1;
    int fds[2];
    if (KvUtils_Pipe(fds, 0, &err) != 0) return 2;
    if (KvUtils_write(fds[1], "abc", 3, &err) != 3) return 3;
    // Asks for 8 bytes and gets the 3 in the pipe, hence "maxsize=8" with "readsize=3" in the log.
    if (KvUtils_read(fds[0], buf, sizeof buf, &err) != 3) return 4;
    return err == nullptr ? 0 : 5;
  });
}

TEST(IOTrace, FileIsNamedByPidAndAppendedTo) {
  TempDir dir;
  std::string base = dir / "io";
  pid_t first = TraceSomeReads(base, "0,2,3");
  // The pid is known once the child has finished, so the path is built afterwards.
  std::string path = base + "." + std::to_string(first);
  std::string text = ReadFile(path);
  // Header, message and closing line, in that order, for the start, the result and
  // the failure.
  std::regex entry(R"(--- \d+\.\d+ --- pid=)" + std::to_string(first) +
                   R"( --- <<<\nread\(fd=987,ptr=0x[0-9a-f]+, maxsize=8\):Finish with error\. Errno=9\n>>>\n)");
  // Errno=9 is EBADF on Linux. The pattern ties header, message and closing line together, so
  // entries that were interleaved or lacked an end would not match.
  EXPECT_TRUE(std::regex_search(text, entry)) << text;
  EXPECT_NE(text.find("write(fd="), std::string::npos);
  EXPECT_NE(text.find(", size=3):Finish with result: writesize=3\n>>>\n"), std::string::npos);
  EXPECT_NE(text.find(", maxsize=8):Finish with result: readsize=3\n"), std::string::npos);
  EXPECT_NE(text.find("Pipe(flags=0x0):Start\n"), std::string::npos);

  // The file is appended to, never truncated: simulate a second process of that pid
  // by writing through the same name again.
  size_t before = text.size();
  // KSUtils_IOLogInit is called directly here. Level 0 is used for the marker because it is logged
  // even with no level list, as the table in the next test shows.
  InChild([&] {
    setenv("KREL_IOLOG", base.c_str(), 1);
    KvError err = nullptr;
    // Make the child's file name that of the first child.
    std::string target = base + "." + std::to_string(getpid());
    // A hard link gives the first child's file a second name, the one this child's log will use.
    // It must exist before KSUtils_IOLogInit, so that the log continues in the same file.
    if (link(path.c_str(), target.c_str()) != 0) return 1;
    KSUtils_IOLogInit(&err);
    KSUtils_IOLogEntry(0, "marker\n");
    return 0;
  });
  std::string after = ReadFile(path);
  // The old text must be an unchanged prefix, and the marker is searched from that offset on, so
  // it can be found only in the appended part.
  EXPECT_EQ(after.substr(0, before), text);
  EXPECT_NE(after.find("marker\n>>>\n", before), std::string::npos);
}

TEST(IOTrace, LevelsSelectEntries) {
  // Level 0 selects failures, 2 starts and 3 results; unset and empty both mean failures alone.
  // The digits are picked out wherever they stand: "2," gives starts, "x3y" gives results, and
  // "9,3" gives results with the 9 selecting none of the three.
  struct Row {
    const char* levels;  // null: unset
    bool failures, starts, results;
  } rows[] = {
      {nullptr, true, false, false}, {"", true, false, false},    {"0,2,3", true, true, true},
      {"2,", false, true, false},    {"9,3", false, false, true}, {"x3y", false, false, true},
      {"7", false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.levels ? r.levels : "(unset)");
    TempDir dir;
    pid_t pid = TraceSomeReads(dir / "io", r.levels);
    std::string text = ReadFile(dir / ("io." + std::to_string(pid)));
    EXPECT_EQ(text.find("Finish with error") != std::string::npos, r.failures) << text;
    EXPECT_EQ(text.find(":Start\n") != std::string::npos, r.starts) << text;
    EXPECT_EQ(text.find("Finish with result") != std::string::npos, r.results) << text;
  }
}

TEST(IOTrace, OffWhenUnsetOrZero) {
  // The cast gives all three elements the type const char*; a bare nullptr would leave the list
  // without a common type to deduce.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
    TempDir dir;
    std::string base = dir / "io";
    InChild([&] {
      // A log wrongly opened for "" or "0" would get a relative name, so the working directory is
      // moved to where the emptiness check will see it.
      chdir(dir.path().c_str());
      if (value) setenv("KREL_IOLOG", value, 1);
      else unsetenv("KREL_IOLOG");
      KvError err = nullptr;
      KSUtils_Init(&err);
      char buf[4];
      // A failing read is logged at the default level, so an empty directory means that the trace
      // is off and not that there was nothing to log.
      KvUtils_read(987, buf, sizeof buf, &err);
      return 0;
    });
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << (value ? value : "(unset)");
  }
}

TEST(IOTrace, ForkedChildWritesItsOwnFile) {
  TempDir dir;
  std::string base = dir / "io";
  pid_t grandchild = 0;
  // Opened before the fork so that the child can send the grandchild's pid back; InChild returns
  // the pid of the child alone.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = InChild([&] {
    setenv("KREL_IOLOG", base.c_str(), 1);
    setenv("KREL_IOLOG_LEVELS", "0", 1);
    KvError err = nullptr;
    KSUtils_Init(&err);
    pid_t g = fork();
    if (g == 0) {
      // Called first in the grandchild, so that its entries go to a file under its own pid instead
      // of the log inherited from its parent.
      KSUtils_IndicateForkAndBeingChild(&err);
      KSUtils_IOLogEntry(0, "in grandchild\n");
      _exit(0);
    }
    waitpid(g, nullptr, 0);
    KSUtils_IOLogEntry(0, "in child\n");
    write(p[1], &g, sizeof g);
    return 0;
  });
  ASSERT_EQ(read(p[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  close(p[0]);
  close(p[1]);
  std::string c = ReadFile(base + "." + std::to_string(child));
  std::string g = ReadFile(base + "." + std::to_string(grandchild));
  EXPECT_NE(c.find("in child"), std::string::npos);
  // Both directions matter: the entry must be in the grandchild's file and absent from the
  // child's.
  EXPECT_EQ(c.find("in grandchild"), std::string::npos);
  EXPECT_NE(g.find("in grandchild"), std::string::npos);
  EXPECT_NE(g.find("pid=" + std::to_string(grandchild)), std::string::npos);
}

// volatile sig_atomic_t is the type a signal handler may write while the interrupted code reads
// it.
volatile sig_atomic_t gAlarms = 0;
void OnAlarm(int) { gAlarms = gAlarms + 1; }

TEST(Wrappers, InterruptedWriteIsRepeatedNotReported) {
  TempDir dir;
  std::string base = dir / "io";
  pid_t pid = InChild([&] {
    setenv("KREL_IOLOG", base.c_str(), 1);
    setenv("KREL_IOLOG_LEVELS", "0,3", 1);
    KvError err = nullptr;
    KSUtils_Init(&err);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnAlarm;  // no SA_RESTART: a blocked write returns EINTR
    sigaction(SIGALRM, &sa, nullptr);
    int fds[2];
    if (pipe(fds) != 0) return 1;
    // Fill the pipe so that the next write blocks.
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    static char chunk[4096];
    while (write(fds[1], chunk, sizeof chunk) > 0) {
    }
    // A 4096-byte write is atomic on a pipe and fails when it does not fit whole, so single bytes
    // use up what is left.
    while (write(fds[1], chunk, 1) > 0) {
    }
    // Clears O_NONBLOCK again; otherwise the write under test would fail at once instead of
    // waiting for the signal.
    fcntl(fds[1], F_SETFL, 0);
    // A reader process drains the pipe well after the alarm has interrupted the write.
    pid_t reader = fork();
    if (reader == 0) {
      // The reader must drop its copy of the write end, or its read loop would not see end of
      // file.
      close(fds[1]);
      usleep(300000);
      char sink[65536];
      while (read(fds[0], sink, sizeof sink) > 0) {
      }
      _exit(0);
    }
    close(fds[0]);
    // The first pair is the repeat interval, zero for a single alarm; the second fires after 50
    // ms. The reader starts at 300 ms, so the signal finds the write still blocked.
    struct itimerval t = {{0, 0}, {0, 50000}};
    setitimer(ITIMER_REAL, &t, nullptr);
    ssize_t w = KvUtils_write(fds[1], "z", 1, &err);
    // Closing the last write end ends the reader's loop, so it has to come before the waitpid.
    close(fds[1]);
    waitpid(reader, nullptr, 0);
    if (w != 1) return 2;
    // Without an alarm the write was not interrupted and the test would have shown nothing.
    if (gAlarms == 0) return 3;
    return err == nullptr ? 0 : 4;
  });
  std::string text = ReadFile(base + "." + std::to_string(pid));
  EXPECT_EQ(text.find("Finish with error"), std::string::npos) << text;
  EXPECT_NE(text.find("size=1):Finish with result: writesize=1"), std::string::npos) << text;
}

TEST(Wrappers, PipeFlags) {
  KvError err = nullptr;
  int fds[2];
  ASSERT_EQ(KvUtils_Pipe(fds, O_NONBLOCK | O_CLOEXEC, &err), 0);
  for (int fd : fds) {
    // O_NONBLOCK is a status flag of the open file, read with F_GETFL; close-on-exec belongs to
    // the descriptor, read with F_GETFD.
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  char c;
  EXPECT_EQ(KvUtils_read(fds[0], &c, 1, &err), -1);  // empty and non-blocking
  // The wrapper must leave errno as the failed read set it, since callers tell an empty pipe from
  // a real error by it.
  EXPECT_EQ(errno, EAGAIN);
  KvUtils_CloseReadFile(fds[0], &err);
  KvUtils_CloseReadFile(fds[1], &err);
  ASSERT_EQ(KvUtils_Pipe(fds, 0, &err), 0);
  for (int fd : fds) {
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    KvUtils_CloseReadFile(fd, &err);
  }
  EXPECT_EQ(err, nullptr);
}

TEST(Wrappers, CloseFailuresAndInvalidDescriptors) {
  KvError err = nullptr;
  // A negative descriptor gives -1 but no error object, while 999, a possible but closed one,
  // gives both.
  EXPECT_EQ(KvUtils_CloseReadFile(-1, &err), -1);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(KvUtils_CloseReadFile(999, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantCloseFileForReading_EBADF);
  EXPECT_EQ(err->data.file_close.fd, 999);
  // The placeholder stands in for a descriptor without a table entry; its spelling is part of the
  // expected text.
  EXPECT_STREQ(err->data.file_close.filename, "<unkown filename>");
  KvError_Release(&err);

  EXPECT_EQ(KvUtils_dup(999, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_DupFailed_EBADF);
  EXPECT_EQ(err->data.dup.fd, 999);
  KvError_Release(&err);

  EXPECT_EQ(KvUtils_OpenDir("/no/such/dir", &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenDir_ENOENT);
  EXPECT_STREQ(err->data.dir_open.dirname, "/no/such/dir");
  KvError_Release(&err);
}

// The duplicate gets an entry with the same names and flags. KvUtils_ForgetFilename then drops the
// entry and closes the descriptor too, as the fcntl failure shows, so neither copy needs a
// separate close.
TEST(Wrappers, DupSharesTheDescriptorEntry) {
  KvError err = nullptr;
  int fds[2];
  ASSERT_EQ(KvUtils_Pipe(fds, 0, &err), 0);
  ASSERT_EQ(KSUtils_SetFDEntry(fds[1], "dir/a", "dir/_a", 0x41, &err), 0);
  int copy = KvUtils_dup(fds[1], &err);
  ASSERT_GE(copy, 0);
  const KSUtils_FDEntry* e = KSUtils_GetFDEntry(copy);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->requested_name, "dir/a");
  EXPECT_STREQ(e->opened_name, "dir/_a");
  EXPECT_EQ(e->flags, 0x41);
  KvUtils_ForgetFilename(copy);
  EXPECT_EQ(KSUtils_GetFDEntry(copy), nullptr);
  EXPECT_EQ(fcntl(copy, F_GETFD), -1);
  KvUtils_ForgetFilename(fds[1]);
  KvUtils_CloseReadFile(fds[0], &err);
  EXPECT_EQ(err, nullptr);
}

TEST(Wrappers, CopyDataMovesEverything) {
  TempDir dir;
  // With a 4096-byte buffer this takes 48 full blocks, 196608 bytes, and a last one of 3392. The
  // pattern includes zero bytes, which must not end the copy.
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  krel_test::WriteFile(dir / "in", data);
  int in = open((dir / "in").c_str(), O_RDONLY);
  int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
  KvError err = nullptr;
  EXPECT_EQ(KvUtils_CopyData(in, out, 4096, &err), 0);
  close(in);
  close(out);
  EXPECT_EQ(ReadFile(dir / "out"), data);
  // A failing output reports the failed write.
  in = open((dir / "in").c_str(), O_RDONLY);
  // Opened read-only, so the first write to it fails and the result is negative.
  out = open((dir / "in").c_str(), O_RDONLY);
  EXPECT_LT(KvUtils_CopyData(in, out, 4096, &err), 0);
  close(in);
  close(out);
}

std::set<int> OpenDescriptors() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    fds.insert(std::stoi(e.path().filename().string()));
  return fds;
}

TEST(Wrappers, CloseAllFilehandlesExceptKeepsOnlyThose) {
  // Runs in a child because the call under test closes descriptors that the test program itself
  // may need.
  InChild([] {
    // Make sure 7 is open, and a few more beside it.
    int a = open("/dev/null", O_RDONLY);
    dup2(a, 7);
    for (int i = 0; i < 4; ++i) open("/dev/null", O_RDONLY);
    const int keep[] = {0, 1, 2, 7};
    KvError err = nullptr;
    KvUtils_CloseAllFilehandlesExcept(keep, 4, &err);
    // Listing /proc opens one descriptor of its own; it is the only extra one.
    std::set<int> left;
    // fcntl probes each number without opening anything, so the set holds just what was left open
    // below 1024.
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) != -1) left.insert(fd);
    return left == std::set<int>{0, 1, 2, 7} && err == nullptr ? 0 : 1;
  });
  (void)OpenDescriptors;
}

}  // namespace
