/*
 * Exercises the assertion checks and their settings inside forked children and judges each child
 * by its exit status and by the text it left on standard error. A test hands environment variables
 * and a body to RunChild; the body calls KSAssert_Init before it touches a check, and its return
 * value becomes the exit code. Results therefore travel back as small integers: packed settings, a
 * count of evaluated conditions, or a handler's return value. One test also reads the debug log
 * that its child wrote.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/TestSupport.h"

#include "base/KvAssert.h"

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;

struct ChildResult {
  // Raw wait status: decode it with WIFEXITED, WEXITSTATUS, WIFSIGNALED or WTERMSIG before
  // comparing.
  int status;
  std::string err;  // what the child wrote to standard error
  // Kept because the debug log directory is named after the child's process id.
  pid_t pid;
};

// The settings are process-wide and read once, so each case runs in a forked child
// with its own environment; its standard error goes to a file.
ChildResult RunChild(const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<int()>& body) {
  TempDir tmp;
  std::string errFile = tmp / "stderr";
  ChildResult r;
  r.pid = fork();
  if (r.pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Clears what the child inherited, so settings in the developer's shell cannot change a
    // result; a variable the case does not list is really unset.
    for (const char* v : {"KREL_ASSERT_ENABLE", "KREL_ASSERT_ABORT_ON_FAILURE", "KREL_ASSERT_LOG",
                          "KREL_ASSERT_LOG_TO_STDERR", "KREL_ENABLE_LOG", "KREL_LOG_SECTIONS"})
      unsetenv(v);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // _exit skips destructors and exit handlers, so the child neither destroys its copy of tmp nor
    // returns into the test runner. Only the low eight bits of the body's result reach the parent.
    _exit(body());
  }
  // The wait must come before the read: only then has the child written everything.
  waitpid(r.pid, &r.status, 0);
  r.err = ReadFile(errFile);
  return r;
}

// Packs the settings into one exit code: bit 0 enabled, bit 1 abort, bits 2 and 3 the stderr mode,
// bits 4 and 5 the log mode. Enabled with stderr mode 2 and log mode 1 gives 1 + 8 + 16 = 25.
int InitAndEncodeSettings() {
  KSAssert_Init();
  // With modes of 0 to 2 the packed value is at most 43, so 99 cannot be mistaken for real
  // settings.
  if (!KSAssert_Initialized) return 99;
  return KSAssert_Enabled + 2 * KSAssert_AbortOnFailure + 4 * KSAssert_LogToStderrMode +
         16 * KSAssert_LogToKSDebugLogMode;
}

// Must match the message byte for byte, including the two blanks before "has" and the blank before
// the first newline.
std::string InvalidValue(const char* var, const char* value) {
  return std::string("envvar \"") + var + "\"  has invalid value \"" + value +
         "\". \n(should be one of \"disabled\", \"onfailure\" or \"all\")\nassuming default.\n";
}

TEST(Assertions, SettingsFromTheEnvironment) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> env;
    // Modes are 0 for disabled, 1 for onfailure and 2 for all, matched without regard to case. The
    // defaults are 1, and they also hold while KREL_ASSERT_ENABLE is off, whatever the other
    // variables say.
    int enabled, abort, stderrMode, logMode;
    std::string err;
  } rows[] = {
      {{}, 0, 0, 1, 1, ""},
      {{{"KREL_ASSERT_ENABLE", "0"}, {"KREL_ASSERT_LOG_TO_STDERR", "all"}}, 0, 0, 1, 1, ""},
      {{{"KREL_ASSERT_ENABLE", ""}, {"KREL_ASSERT_ABORT_ON_FAILURE", "1"}}, 0, 0, 1, 1, ""},
      {{{"KREL_ASSERT_ENABLE", "1"}}, 1, 0, 1, 1, ""},
      {{{"KREL_ASSERT_ENABLE", "yes"}, {"KREL_ASSERT_ABORT_ON_FAILURE", "0"}}, 1, 0, 1, 1, ""},
      {{{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_ABORT_ON_FAILURE", "x"}}, 1, 1, 1, 1, ""},
      {{{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG", "ALL"},
        {"KREL_ASSERT_LOG_TO_STDERR", "Disabled"}}, 1, 0, 0, 2, ""},
      {{{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG", "onFailure"},
        {"KREL_ASSERT_LOG_TO_STDERR", "all"}}, 1, 0, 2, 1, ""},
      {{{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG", "yes"}}, 1, 0, 1, 1,
       InvalidValue("KREL_ASSERT_LOG", "yes")},
      {{{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG_TO_STDERR", ""}}, 1, 0, 1, 1,
       InvalidValue("KREL_ASSERT_LOG_TO_STDERR", "")},
  };
  for (const Row& r : rows) {
    ChildResult c = RunChild(r.env, InitAndEncodeSettings);
    ASSERT_TRUE(WIFEXITED(c.status));
    int code = WEXITSTATUS(c.status);
    SCOPED_TRACE(testing::Message() << "row with " << r.env.size() << " variables, code " << code);
    EXPECT_EQ(code & 1, r.enabled);
    EXPECT_EQ((code >> 1) & 1, r.abort);
    EXPECT_EQ((code >> 2) & 3, r.stderrMode);
    EXPECT_EQ((code >> 4) & 3, r.logMode);
    EXPECT_EQ(c.err, r.err);
  }
}

// Each forked child counts in its own copy, starting from 0, because the parent never increments
// it.
int gEvaluations = 0;
bool Counted(bool value) {
  ++gEvaluations;
  return value;
}

// The exit code tells how many conditions were evaluated: 2 when checks are on, 0 when they are
// off. Reaching the return also shows that a failed check lets execution continue unless aborting
// is set.
int CheckSites() {
  KSAssert_Init();
  KSAssert(Counted(1 + 1 == 2), "arithmetic holds");
  KSAssert(Counted(false), "this one fails");
  return gEvaluations;
}

TEST(Assertions, ReportsOnStandardError) {
  // Checks off: conditions are not even evaluated.
  ChildResult off = RunChild({}, CheckSites);
  EXPECT_EQ(WEXITSTATUS(off.status), 0);
  EXPECT_EQ(off.err, "");

  // Half pattern, half literal: \d+ stands for the line number, while the parentheses are still
  // plain. The regex_replace calls below put a backslash before each parenthesis and leave the
  // rest alone.
  const std::string failed =
      "Counted(false) failed in function CheckSites\n\tat " __FILE__ ":\\d+:\n\tthis one fails\n";
  const std::string passed = "Counted\\(1 \\+ 1 == 2\\) succeeded in function CheckSites\n\tat " __FILE__
                             ":\\d+:\n\tarithmetic holds\n";
  // The stderr mode stays at its default, onfailure, so the fulfilled check must leave no text;
  // regex_match demands that the whole output be the one failure report.
  ChildResult onFailure = RunChild({{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG", "disabled"}},
                                   CheckSites);
  EXPECT_EQ(WEXITSTATUS(onFailure.status), 2);
  EXPECT_TRUE(std::regex_match(onFailure.err, std::regex(std::regex_replace(
                                                  failed, std::regex("[()]"), "\\$&"))))
      << onFailure.err;

  // In mode all both checks report, in the order they ran.
  ChildResult all = RunChild({{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG_TO_STDERR", "all"},
                              {"KREL_ASSERT_LOG", "disabled"}},
                             CheckSites);
  EXPECT_EQ(WEXITSTATUS(all.status), 2);
  EXPECT_TRUE(std::regex_match(
      all.err, std::regex(passed + std::regex_replace(failed, std::regex("[()]"), "\\$&"))))
      << all.err;
}

TEST(Assertions, ExactTextOfAViolation) {
  ChildResult c = RunChild({{"KREL_ASSERT_ENABLE", "1"}}, [] {
    KSAssert_Init();
    return KSAssert_HandleViolatedCondition("p != 0", "no pointer", "KvThing.cpp", 4711UL, "Make");
  });
  EXPECT_EQ(WEXITSTATUS(c.status), 0);
  EXPECT_EQ(c.err, "p != 0 failed in function Make\n\tat KvThing.cpp:4711:\n\tno pointer\n");
}

TEST(Assertions, SilentViolationReturnsZero) {
  ChildResult c = RunChild({{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG", "disabled"},
                            {"KREL_ASSERT_LOG_TO_STDERR", "disabled"}},
                           [] {
                             KSAssert_Init();
                             // Adding 10 keeps the handler's 0 apart from a plain exit code of 0:
                             // the code is 10 only if the handler returned 0.
                             return 10 + KSAssert_HandleViolatedCondition("c", "m", "f", 1, "fn");
                           });
  EXPECT_EQ(WEXITSTATUS(c.status), 10);
  EXPECT_EQ(c.err, "");
}

TEST(Assertions, AbortOnFailure) {
  ChildResult c = RunChild({{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_ABORT_ON_FAILURE", "1"}},
                           [] {
                             KSAssert_Init();
                             KSAssert(1 == 2, "fatal");
                             return 0;
                           });
  ASSERT_TRUE(WIFSIGNALED(c.status)) << c.status;
  EXPECT_EQ(WTERMSIG(c.status), SIGABRT);
  // rfind with position 0 tests for a prefix. The comparison stops before the function name, since
  // the check sits in a lambda. The text being there shows that the report is written before the
  // abort.
  EXPECT_EQ(c.err.rfind("1 == 2 failed in function", 0), 0u) << c.err;

  // A passed check never aborts.
  ChildResult ok = RunChild({{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_ABORT_ON_FAILURE", "1"},
                             {"KREL_ASSERT_LOG_TO_STDERR", "all"}},
                            [] {
                              KSAssert_Init();
                              KSAssert(2 == 2, "fine");
                              return 0;
                            });
  EXPECT_TRUE(WIFEXITED(ok.status));
}

TEST(Assertions, EntriesInTheDebugLog) {
  TempDir logs;
  ChildResult c = RunChild({{"KREL_ASSERT_ENABLE", "1"}, {"KREL_ASSERT_LOG", "all"},
                            {"KREL_ASSERT_LOG_TO_STDERR", "disabled"}, {"KREL_ENABLE_LOG", "1"},
                            {"KREL_LOGDIR", logs.path()}},
                           [] {
                             KvError err = nullptr;
                             KSLogInit(&err);
                             KSAssert_Init();
                             KSAssert_HandleFulfilledCondition("a", "ok", "X.cpp", 3, "F");
                             KSAssert_HandleViolatedCondition("b", "bad", "Y.cpp", 4, "G");
                             return 0;
                           });
  EXPECT_EQ(WEXITSTATUS(c.status), 0);
  EXPECT_EQ(c.err, "");
  // The log lies in a subdirectory of KREL_LOGDIR named by the process id of the child, not of the
  // test.
  std::string text = ReadFile(logs / (std::to_string(c.pid) + "/KSLog-Asserts.txt"));
  std::string head = R"(--- \d+\.\d+ --- pid=\d+ func ")";
  // Each entry's header names the handler that logged it, while F and G, the functions passed in,
  // appear in the body. Matching the whole text also fixes the order of the entries and rules out
  // extra ones.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(head + R"(KSAssert_HandleFulfilledCondition" in "KSAssert":\d+ <<<\n)" +
                       "a succeeded in function F\n\tat X.cpp:3:\n\tok\n>>>\n" + head +
                       R"(KSAssert_HandleViolatedCondition" in "KSAssert":\d+ <<<\n)" +
                       "b failed in function G\n\tat Y.cpp:4:\n\tbad\n>>>\n")))
      << text;
}

}  // namespace
