/*
 * Runs the section log in forked children and compares the files they leave with the expected
 * text. A LogSections case gives RunChild an environment and a body; the body usually calls
 * KSLogInit, fetches sections with KSLogSect and writes to them. The parent waits for the child to
 * end, then reads the files below the root in a directory named after the child's pid. Bodies
 * report trouble through a non-zero return value instead of gtest assertions, whose failures would
 * stay in the child. The last case differs: it uses threads inside the test process itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

#include "base/KSLog.h"

namespace {

namespace fs = std::filesystem;
using krel_test::ReadFile;
using krel_test::TempDir;

// The log keeps process-wide state read once at start-up, so every case runs as a
// process of its own: a forked child with its own environment. Returns the child's pid
// and stores its exit status.
pid_t RunChild(const std::vector<std::pair<std::string, std::string>>& env,
               const std::function<int()>& body, int* status) {
  pid_t pid = fork();
  if (pid == 0) {
    // Drops settings inherited from the shell that started the tests, so the outcome depends on
    // env alone. This must precede the setenv loop, which would otherwise be undone.
    for (const char* v : {"KREL_ENABLE_LOG", "KREL_LOG_SECTIONS", "KREL_LOG_BACKTRACE",
                          "KREL_LOG_BACKTRACE_SECTIONS", "KREL_LOGDIR"})
      unsetenv(v);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // _exit ends the child without running the destructors and exit handlers it copied from the
    // test process, so the fixture is torn down in the parent only.
    _exit(body());
  }
  // Stores the raw wait status, not the exit code: it is 0 only for a normal exit with code 0. On
  // Linux a body that returns 2 shows up as 512, and death by a signal is non-zero too.
  waitpid(pid, status, 0);
  return pid;
}

// Root /t/logs, pid 123 and name fmt give /t/logs/123/KSLog-fmt.txt.
std::string SectionFile(const std::string& root, pid_t pid, const std::string& name) {
  return root + "/" + std::to_string(pid) + "/KSLog-" + name + ".txt";
}

// One header line as the log writes it, for a function and source of the given names.
std::string HeaderRe(const std::string& indent, const std::string& func, const std::string& src) {
  // Time, pid and line number vary and are matched as digits. The indent, func and src go in
  // unescaped, so regex characters in them would act as a pattern. A matching line is: --- 12.5
  // --- pid=77 func "Outer" in "KvModule":42 <<<
  return indent + R"(--- \d+\.\d+ --- pid=\d+ func ")" + func + R"(" in ")" + src +
         R"(":\d+ <<<\n)";
}

class LogSections : public testing::Test {
 protected:
  // Names a directory that the fixture does not create, so a test can tell from its existence
  // whether the log made it.
  std::string Root() const { return fTmp / "logs"; }
  TempDir fTmp;
};

TEST_F(LogSections, NothingIsCreatedUnlessSwitchedOn) {
  // Unset, empty and exactly "0" keep the log off. Other values switch it on, even "00" and "off",
  // so the text is neither read as a number nor understood as a word.
  struct Row {
    const char* value;  // null: unset
    bool on;
  } rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"00", true}, {"off", true}, {"1", true}};
  for (const Row& r : rows) {
    // Clears what an earlier row left behind; otherwise the existence check of an "off" row could
    // see the directory of an "on" row.
    fs::remove_all(Root());
    std::vector<std::pair<std::string, std::string>> env = {{"KREL_LOGDIR", Root()}};
    if (r.value) env.push_back({"KREL_ENABLE_LOG", r.value});
    int status;
    pid_t pid = RunChild(env, [] {
      KvError err = nullptr;
      KSLogInit(&err);
      KSLogSection s = KSLogSect("main", &err);
      // Start returns 0 for a section that is off, and the caller then skips both the body and the
      // End. The hex dump and backtrace below are called without that guard and must stay silent
      // by themselves.
      if (KSLogEntry_Start(s, "Fn", "Module", 1, &err)) {
        KSLog(s, &err, "x=%d\n", 5);
        KSLogEntry_End(s, &err);
      }
      KSLogHexData(s, &err, "ab", 2, 0, 0);
      KSLogBacktrace(s, &err);
      return err ? 1 : 0;
    }, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fs::exists(Root()), r.on) << (r.value ? r.value : "unset");
    EXPECT_EQ(fs::exists(SectionFile(Root(), pid, "main")), r.on);
  }
}

TEST_F(LogSections, EntryFormatAndIndentation) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [] {
    KvError err = nullptr;
    KSLogInit(&err);
    KSLogSection s = KSLogSect("fmt", &err);
    if (KSLogSect("fmt", &err) != s) return 2;  // one section per name
    if (!KSLogEntry_Start(s, "Outer", "KvModule", 42, &err)) return 3;
    KSLog(s, &err, "a=%d\nb=%s\n", 1, "two");
    // Each level is worth four spaces, so the two levels here put eight before "deep".
    KSLogIndent(s);
    KSLogIndent(s);
    KSLogStr(s, &err, "deep\n");
    KSLogUnindent(s);
    KSLogUnindent(s);
    KSLogUnindent(s);  // not below 0
    KSLogEntry_End(s, &err);
    // Shows that the surplus unindent was ignored: from level 0 this gives the four spaces
    // expected before Inner. Had the level dropped to -1, Inner would start at the margin.
    KSLogIndent(s);
    KSLogEntry_Start(s, "Inner", "KvOther", 7, &err);
    KSLogEntry_End(s, &err);
    KSLogIndent(nullptr);
    return err ? 1 : 0;
  }, &status);
  ASSERT_EQ(status, 0);
  std::string text = ReadFile(SectionFile(Root(), pid, "fmt"));
  // regex_match has to cover the whole file, so a stray line before, between or after the two
  // entries fails the test.
  std::regex expected(HeaderRe("", "Outer", "KvModule") + "a=1\nb=two\n        deep\n>>>\n" +
                      HeaderRe("    ", "Inner", "KvOther") + "    >>>\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  // The header pattern accepts any digits as the pid; this ties it to the child that wrote the
  // file.
  EXPECT_NE(text.find("pid=" + std::to_string(pid) + " "), std::string::npos);
}

TEST_F(LogSections, SectionListSelectsSections) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()},
                        {"KREL_LOG_SECTIONS", "a:b"}},
                       [] {
                         KvError err = nullptr;
                         // Fetched before KSLogInit and not in the list "a:b", yet expected to
                         // write: the list applies to sections fetched after the initialisation.
                         KSLogSection early = KSLogSect("early", &err);
                         KSLogInit(&err);
                         const char* names[] = {"a", "b", "c"};
                         for (const char* n : names) KSLog(KSLogSect(n, &err), &err, "%s\n", n);
                         KSLog(early, &err, "early\n");
                         KSLog(KSLog_Visuals, &err, "v\n");
                         KSLog(KSLog_Args, &err, "args\n");
                         if (KSLogEntry_Start(KSLogSect("c", &err), "F", "M", 1, &err)) return 2;
                         return 0;
                       },
                       &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "a")), "a\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "b")), "b\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "early")), "early\n");
  // A section left out of the list must have no file at all, not merely an empty one.
  for (const char* off : {"c", "visuals", "args"})
    EXPECT_FALSE(fs::exists(SectionFile(Root(), pid, off))) << off;
}

TEST_F(LogSections, ForkedChildLogsUnderItsOwnPid) {
  int status;
  // Only the processes below learn the grandchild's pid, so it travels to the test through a file.
  std::string pidFile = fTmp / "grandchild.pid";
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [&] {
    KvError err = nullptr;
    KSLogInit(&err);
    KSLogSection s = KSLogSect("shared", &err);
    KSLogSection t = KSLogSect("other", &err);
    // Both sections are written before the fork, so the child inherits them in use. Its own lines
    // must nevertheless land under its own pid and not in these files.
    KSLog(s, &err, "parent before\n");
    KSLog(t, &err, "parent other\n");
    pid_t child = fork();
    if (child == 0) {
      // Without the fork indication for one section, with it for the other: both reopen.
      KSLog(s, &err, "child\n");
      KSLog_IndicateForkAndBeingChild(&err);
      KSLog(t, &err, "child other\n");
      krel_test::WriteFile(pidFile, std::to_string(getpid()));
      _exit(0);
    }
    int st;
    // Waiting here ensures that the grandchild's logs and the pid file are complete before the
    // outer process ends and the test reads them.
    waitpid(child, &st, 0);
    KSLog(s, &err, "parent after\n");
    // Passes a failure of the grandchild on through this process's own exit code, the one the test
    // checks.
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 1;
  }, &status);
  ASSERT_EQ(status, 0);
  pid_t grandchild = std::stoi(ReadFile(pidFile));
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "shared")), "parent before\nparent after\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "other")), "parent other\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), grandchild, "shared")), "child\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), grandchild, "other")), "child other\n");
}

TEST_F(LogSections, HexDumps) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [] {
    KvError err = nullptr;
    KSLogInit(&err);
    unsigned char bytes[10] = {0, 1, 2, 3, 0xab, 5, 6, 7, 8, 0xff};
    KSLogSection plain = KSLogSect("plain", &err);
    // The last two arguments are the number of leading tabs and the line prefix: 0 for none, 1 for
    // the memory address, 2 for the offset. Rows hold eight bytes, so ten bytes give a row at
    // offset 0 and one of two bytes at offset 8.
    KSLogHexData(plain, &err, bytes, 10, 1, 2);
    KSLogHexData(plain, &err, bytes, 3, 0, 0);
    // Without data just a newline is written; the requested tabs and offset do not appear.
    KSLogHexData(plain, &err, bytes, 0, 2, 2);
    KSLogSection deep = KSLogSect("deep", &err);
    KSLogIndent(deep);
    KSLogIndent(deep);
    KSLogHexData(deep, &err, bytes, 2, 0, 2);
    KSLogSection addr = KSLogSect("addr", &err);
    KSLogHexData(addr, &err, bytes, 9, 0, 1);
    // The addresses are those of the child's own array, so the expected text is built here and
    // handed over in a file. Nine bytes make two rows, the second starting at bytes + 8.
    char expected[128];
    snprintf(expected, sizeof expected, "%p: 00 01 02 03 ab 05 06 07 \n%p: 08 \n",
             static_cast<void*>(bytes), static_cast<void*>(bytes + 8));
    krel_test::WriteFile(std::string(getenv("KREL_LOGDIR")) + "/addr.expected", expected);
    return 0;
  }, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "plain")),
            "\t00000000: 00 01 02 03 ab 05 06 07 \n\t00000008: 08 ff \n"
            "00 01 02 \n"
            "\n");
  // The section indent of two levels comes before every piece the dump writes: the offset, each
  // byte and the closing newline, not just once per row.
  const std::string ind(8, ' ');
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "deep")),
            ind + "00000000: " + ind + "00 " + ind + "01 " + ind + "\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "addr")), ReadFile(Root() + "/addr.expected"));
}

TEST_F(LogSections, BacktracesWhereAsked) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()},
                        {"KREL_LOG_BACKTRACE_SECTIONS", "bt:early"}},
                       [] {
                         KvError err = nullptr;
                         // Unlike "late", this name is in the backtrace list. The flag must reach
                         // it although the section existed before KSLogInit ran.
                         KSLogSection early = KSLogSect("early", &err);
                         KSLogInit(&err);
                         KSLogSection late = KSLogSect("late", &err);
                         for (KSLogSection s : {KSLogSect("bt", &err), early, late}) {
                           KSLogEntry_Start(s, "F", "M", 1, &err);
                           KSLogEntry_End(s, &err);
                         }
                         return 0;
                       },
                       &status);
  ASSERT_EQ(status, 0);
  // Frames differ between builds, so the pattern only asks for 1 to 40 non-empty lines that begin
  // with a tab, placed between header and footer.
  std::regex withTrace(HeaderRe("", "F", "M") + "backtrace:\n(\t[^\n]+\n){1,40}>>>\n");
  for (const char* name : {"bt", "early"}) {
    std::string text = ReadFile(SectionFile(Root(), pid, name));
    EXPECT_TRUE(std::regex_match(text, withTrace)) << name << ": " << text;
  }
  std::string late = ReadFile(SectionFile(Root(), pid, "late"));
  EXPECT_TRUE(std::regex_match(late, std::regex(HeaderRe("", "F", "M") + ">>>\n"))) << late;

  // KREL_LOG_BACKTRACE alone flags every section; headers can be switched off per section.
  pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}, {"KREL_LOG_BACKTRACE", "1"}},
                 [] {
                   KvError err = nullptr;
                   KSLogInit(&err);
                   KSLogSection s = KSLogSect("any", &err);
                   // Switching headers off drops the closing >>> line along with the header. The
                   // backtrace still comes, directly followed by the body.
                   KSLogSect_DisablePrintHeaders(s);
                   KSLogEntry_Start(s, "F", "M", 1, &err);
                   KSLog(s, &err, "body\n");
                   KSLogEntry_End(s, &err);
                   return 0;
                 },
                 &status);
  std::string any = ReadFile(SectionFile(Root(), pid, "any"));
  EXPECT_TRUE(std::regex_match(any, std::regex("backtrace:\n(\t[^\n]+\n){1,40}body\n"))) << any;
}

TEST_F(LogSections, ArgumentsAndEnvironment) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [] {
    KvError err = nullptr;
    KSLogInit(&err);
    char* argv[] = {const_cast<char*>("krel-gui"), const_cast<char*>("-play"), nullptr};
    // The arguments come with a count of 2, but the environment has none, so its final null
    // pointer marks the end.
    char* envp[] = {const_cast<char*>("DISPLAY=:3"), const_cast<char*>("A=b c"), nullptr};
    KSLogLogArgs("main", "main", 12, 2, argv, envp, &err);
    return 0;
  }, &status);
  ASSERT_EQ(status, 0);
  std::string text = ReadFile(SectionFile(Root(), pid, "args"));
  // The arguments land in the section "args" although the body names no section. The value with a
  // space stays on one line inside its quotes.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(HeaderRe("", "main", "main") +
                       "ARG\\[0\\]=\"krel-gui\"\nARG\\[1\\]=\"-play\"\nENV:\"DISPLAY=:3\"\n"
                       "ENV:\"A=b c\"\n>>>\n")))
      << text;
}

TEST_F(LogSections, ClosingStartsTheFileAfresh) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [] {
    KvError err = nullptr;
    KSLogInit(&err);
    KSLogSection s = KSLogSect("again", &err);
    KSLog(s, &err, "first\n");
    // Closes the section's file. The next write opens it again from empty, so "first" is lost and
    // "second" is all that remains.
    KSLog_IndicateBeforeExec();
    KSLog(s, &err, "second\n");
    return 0;
  }, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "again")), "second\n");
}

TEST_F(LogSections, DirectoriesArePrivateAndLinksAreNotFollowed) {
  std::string victim = fTmp / "victim";
  krel_test::WriteFile(victim, "precious\n");
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [&] {
    KvError err = nullptr;
    KSLogInit(&err);
    // This write also creates the pid directory. Without it the symlink call below would have no
    // directory to put the link in, and the body would return 2.
    KSLog(KSLogSect("ok", &err), &err, "fine\n");
    // A link planted where a section file goes is refused, not written through.
    std::string dir = Root() + "/" + std::to_string(getpid());
    if (symlink(victim.c_str(), (dir + "/KSLog-planted.txt").c_str()) != 0) return 2;
    // The refusal is not reported back here; the test sees it from the unchanged content of the
    // victim file.
    KSLog(KSLogSect("planted", &err), &err, "overwritten\n");
    return 0;
  }, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_EQ(ReadFile(SectionFile(Root(), pid, "ok")), "fine\n");
  struct stat st;
  ASSERT_EQ(stat(Root().c_str(), &st), 0);
  // The mask strips the file type bits and leaves the permissions: full access for the owner, none
  // for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((Root() + "/" + std::to_string(pid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A pid directory that others may write into is not used.
  fs::remove_all(Root());
  std::string pidDirFile = fTmp / "pid";
  pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [&] {
    // The body must build this path itself, since the pid directory is named after a process that
    // exists only once RunChild has forked.
    std::string dir = Root() + "/" + std::to_string(getpid());
    fs::create_directories(dir);
    // Sets the mode explicitly because the umask may have removed the write bits when the
    // directory was created.
    chmod(dir.c_str(), 0777);
    KvError err = nullptr;
    KSLogInit(&err);
    KSLog(KSLogSect("open", &err), &err, "text\n");
    return 0;
  }, &status);
  ASSERT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(SectionFile(Root(), pid, "open")));
}

TEST_F(LogSections, UnwritableRootLeavesTheLogSilent) {
  // A plain file occupies the root's path, so no directory can be made there.
  krel_test::WriteFile(Root(), "a file, not a directory");
  int status;
  RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()}}, [] {
    KvError err = nullptr;
    KSLogInit(&err);
    KSLogSection s = KSLogSect("s", &err);
    // The section counts as switched on even though it has nowhere to write, so Start must still
    // return non-zero. The lost output must not set err either.
    if (!KSLogEntry_Start(s, "F", "M", 1, &err)) return 2;
    KSLog(s, &err, "lost\n");
    KSLogEntry_End(s, &err);
    return err ? 1 : 0;
  }, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(Root()), "a file, not a directory");
}

// A caller that cannot pass a failure on reports it: one entry naming the step and the
// reason, and the record is gone afterwards, whether or not the section writes.
TEST_F(LogSections, ReportedErrorsNameTheirStepAndAreReleased) {
  int status;
  pid_t pid = RunChild({{"KREL_ENABLE_LOG", "1"}, {"KREL_LOGDIR", Root()},
                        {"KREL_LOG_SECTIONS", "errors"}}, [] {
    KvError err = nullptr;
    KSLogInit(&err);
    KSLogSection s = KSLogSect("errors", &err);
    KSLogSection off = KSLogSect("off", &err);
    // With no error pending the call returns 0 and writes nothing; the pattern below has room for
    // a single entry, that of OpenTheFile.
    if (KSLog_ReportAndReleaseError(s, "Nothing", &err) != 0) return 2;
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, ENOENT, "/no/such", nullptr, -1, &err);
    // Returns allocated text that the caller frees, and leaves the record in place: the report
    // below still finds the error and returns 1.
    char* text = KSLog_ErrorText("Step", &err);
    if (!text || std::string(text).rfind("Step: ", 0) != 0) return 3;
    free(text);
    if (KSLog_ReportAndReleaseError(s, "OpenTheFile", &err) != 1 || err) return 4;
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, ENOENT, "/no/such", nullptr, -1, &err);
    // A section that is off, or null as in the next step, still gives 1 and clears err. That is
    // why the error is set afresh before each report.
    if (KSLog_ReportAndReleaseError(off, "Silent", &err) != 1 || err) return 5;
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, ENOENT, "/no/such", nullptr, -1, &err);
    if (KSLog_ReportAndReleaseError(nullptr, "NoSection", &err) != 1 || err) return 6;
    return KSLog_ErrorText("Step", &err) == nullptr ? 0 : 7;
  }, &status);
  ASSERT_EQ(status, 0);
  std::string text = ReadFile(SectionFile(Root(), pid, "errors"));
  // The entry carries the reporting function's own name, with the step at the start of the text.
  // Only the path is fixed in the message, so its wording may change.
  std::regex expected(HeaderRe("", "KSLog_ReportAndReleaseError", "KSLog") +
                      "OpenTheFile: [^\n]*/no/such[^\n]*\n>>>\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_FALSE(fs::exists(SectionFile(Root(), pid, "off")));
}

TEST(LogSectionList, OneSectionPerNameAcrossThreads) {
  // Modules of threaded programs fetch their sections on first use, possibly at once.
  constexpr int kThreads = 8, kNames = 20;
  // Sized in full before the threads start. Each thread fills just its own row, so the table needs
  // no lock and a race can only come from KSLogSect.
  std::vector<std::vector<KSLogSection>> seen(kThreads, std::vector<KSLogSection>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      KvError err = nullptr;
      for (int n = 0; n < kNames; ++n)
        seen[t][n] = KSLogSect(("threaded" + std::to_string(n)).c_str(), &err);
    });
  for (auto& th : threads) th.join();
  for (int n = 0; n < kNames; ++n) {
    ASSERT_NE(seen[0][n], nullptr);
    // The name was passed as a pointer into a temporary string that is gone by now, so the section
    // must hold a copy of its own.
    EXPECT_EQ(std::string(seen[0][n]->name), "threaded" + std::to_string(n));
    // Thread 0 serves as the reference: equal pointers in the other rows mean that simultaneous
    // first requests for a name produced one section.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][n], seen[0][n]);
  }
  KSLog_CloseAll();
}

}  // namespace
