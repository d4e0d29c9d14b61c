/*
 * Checks the path, installation, display, decompression and text-expansion helpers by comparing
 * the strings they return with literal expected values. Returned strings mostly pass through Take,
 * which frees them, while null results are compared directly. Environment changes are confined
 * either to a forked child, for lookups that a process makes once, or to a scoped variable that
 * ends with its block. Tests that need real files or links build them in a temporary directory.
 * Many tests share one error variable over several calls and check it at the end, so a single
 * check covers the calls before it.
 */
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/TestSupport.h"

#include "base/KvFile.h"
#include "base/KvPaths.h"
#include "base/KvStream.h"

namespace {

using krel_test::TempDir;

// Takes ownership of a malloc'd result and frees it after copying. Null becomes the text "<null>",
// so a call that unexpectedly returns nothing shows up as a readable mismatch instead of a crash
// in std::string.
std::string Take(char* s) {
  std::string out = s ? s : "<null>";
  free(s);
  return out;
}

// Runs fn in a forked child and returns what it produced; the installation lookups are
// made once per process, so each variant of the environment needs a process of its own.
std::string InChild(const std::function<std::string()>& fn) {
  int p[2];
  if (pipe(p) != 0) return "<pipe failed>";
  // The child starts with a copy of the parent's memory, including lookups already made there. The
  // parent must therefore not call the installation functions before this point, or the child's
  // environment changes would have no effect.
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string s = fn();
    // Leaves with _exit so that the exit handlers and buffered output inherited from the test
    // runner do not run a second time in the child.
    if (write(p[1], s.data(), s.size()) < 0) _exit(2);
    _exit(0);
  }
  // The parent must give up its own copy of the write end. While it stays open, read never reports
  // end of file and the loop below would hang after the child has exited.
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, n);
  close(p[0]);
  int status = 0;
  // Waiting comes after the pipe has been drained, because a child with more output than the pipe
  // holds would block in write while the parent blocked here. A crash or nonzero exit replaces any
  // partial output with "<child failed>".
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return out;
}

// Sets or removes an environment variable for one scope.
using EnvVar = krel_test::ScopedEnv;

TEST(PathArithmetic, Normalize) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/a/b/../c", "/a/c"}, {"/a/./b", "/a/b"},   {"/..", "/"},         {"/a/..", "/"},
      {"a/../..", ".."},     {"a//b/", "a/b"},     {"/", "/"},           {"", ""},
      {"../../x", "../../x"}, {"../a/../b", "../b"}, {"/a/b/c/../../..", "/"}, {".", ""},
      {"//x///y//", "/x/y"}, {"a/./../b/.", "b"},  {"/a/b/../../../c", "/c"},
  };
  // Flag 0 means purely textual folding. In "a/../.." the first ".." cancels "a" and the second
  // has nothing left to cancel, so it stays; in "/.." it is dropped because the root has no
  // parent. Trailing slashes vanish except for "/" itself, and both "." and "" give an empty
  // string.
  for (const Row& r : rows) {
    KvError err = nullptr;
    EXPECT_EQ(Take(KvUtils_NormalizePath(r.in, 0, &err)), r.out) << r.in;
    EXPECT_EQ(err, nullptr);
  }
}

TEST(PathArithmetic, RelativeDirPath) {
  struct Row {
    const char* target;
    const char* base;
    const char* out;
  } rows[] = {
      {"/a/x", "/a/b", "../x"},    {"/x/y", "/a/b", "../../x/y"}, {"/ab/x", "/a/y", "../../ab/x"},
      {"/a/b/c", "/a", "b/c"},     {"/a", "/a/b/c", "../../"},    {"/a", "/a", "."},
      {"/", "/a", "../"},          {"/a", "/", "a"},
  };
  // Comparison goes by whole components: "/ab/x" and "/a/y" share the letters "/a" but no
  // directory, hence "../../ab/x". A target above the base keeps a trailing slash, as in "../../",
  // while equal paths give ".".
  for (const Row& r : rows) {
    KvError err = nullptr;
    EXPECT_EQ(Take(KvUtils_MakeDirPathRelative(r.target, r.base, &err)), r.out)
        << r.target << " from " << r.base;
  }
  KvError err = nullptr;
  // Both arguments are normalized first: the target becomes "/a/x" and the base "/a/y", so one
  // step up and down to x remains.
  EXPECT_EQ(Take(KvUtils_NormalizeDirPathAndMakeRelative("/a/./b/../x/", "/a//y/z/..", 0, &err)),
            "../x");
}

TEST(PathArithmetic, JoinSplitAndExtensions) {
  KvError err = nullptr;
  EXPECT_EQ(Take(KvUtils_JoinPaths("dir/", "x", &err)), "dir/x");
  EXPECT_EQ(Take(KvUtils_JoinPaths("dir", "x", &err)), "dir/x");
  EXPECT_EQ(Take(KvUtils_JoinPaths("anything", "/abs", &err)), "/abs");
  // An empty directory still receives the separator, which turns the relative name into an
  // absolute path.
  EXPECT_EQ(Take(KvUtils_JoinPaths("", "x", &err)), "/x");
  EXPECT_EQ(Take(KvUtils_JoinPathsAndNormalize("/rec/old", "../new/./", 0, &err)), "/rec/new");

  // The dot in "a.b" belongs to a directory, so the extension is appended to "c". Of several
  // extensions just the last is replaced, which keeps ".tar" in the third case.
  EXPECT_EQ(Take(KvUtils_ChangeExtension("a.b/c", "gz", &err)), "a.b/c.gz");
  EXPECT_EQ(Take(KvUtils_ChangeExtension("c.txt", "gz", &err)), "c.gz");
  EXPECT_EQ(Take(KvUtils_ChangeExtension("d/c.tar.bz2", "xz", &err)), "d/c.tar.xz");

  struct Row {
    const char* path;
    const char* dir;
    const char* base;
  } rows[] = {
      {"/usr/lib", "/usr", "lib"}, {"/usr/", "/", "usr"}, {"usr", ".", "usr"},
      {"/", "/", "/"},             {"a/b/", "a", "b"},    {"", ".", "."},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Take(KvUtils_dirname(r.path, &err)), r.dir) << r.path;
    EXPECT_EQ(Take(KvUtils_basename(r.path, &err)), r.base) << r.path;
  }
  EXPECT_EQ(KvUtils_dirname(nullptr, &err), nullptr);
  EXPECT_EQ(KvUtils_basename(nullptr, &err), nullptr);

  EXPECT_EQ(Take(KvUtils_TrimTrailingSlash("a/b/", &err)), "a/b");
  // Exactly one slash is removed per call, not the whole run.
  EXPECT_EQ(Take(KvUtils_TrimTrailingSlash("a/b//", &err)), "a/b/");
  EXPECT_EQ(Take(KvUtils_TrimTrailingSlash("a", &err)), "a");
  EXPECT_TRUE(KvUtils_IsAbsolutePath("/x"));
  EXPECT_FALSE(KvUtils_IsAbsolutePath("x/"));
  EXPECT_EQ(err, nullptr);
}

TEST(PathArithmetic, NormalizeFollowsLinksOfAbsolutePaths) {
  TempDir tmp;
  // The temporary directory may itself lie behind a link. Without the canonical form, the resolved
  // results below would start with a different prefix than root.
  std::string root = std::filesystem::canonical(tmp.path()).string();
  std::filesystem::create_directories(root + "/real/deep");
  std::filesystem::create_directory_symlink(root + "/real", root + "/abs");  // absolute
  std::filesystem::create_directory_symlink("real/deep", root + "/rel");     // relative
  // A relative link target counts from the directory that holds the link, so "../.." in real/deep
  // leads back to root.
  std::filesystem::create_directory_symlink("../..", root + "/real/deep/up");
  std::filesystem::create_symlink("loop2", root + "/loop1");
  std::filesystem::create_symlink("loop1", root + "/loop2");

  KvError err = nullptr;
  EXPECT_EQ(Take(KvUtils_NormalizePath((root + "/abs/deep/../x").c_str(), 1, &err)),
            root + "/real/x");
  EXPECT_EQ(Take(KvUtils_NormalizePath((root + "/rel/y").c_str(), 1, &err)), root + "/real/deep/y");
  // Each link is followed in turn, the last component included: rel leads to real/deep, up leads
  // to root, and abs leads to root/real.
  EXPECT_EQ(Take(KvUtils_NormalizePath((root + "/rel/up/abs").c_str(), 1, &err)), root + "/real");
  // Without resolution ".." is folded textually.
  EXPECT_EQ(Take(KvUtils_NormalizePath((root + "/rel/up/abs").c_str(), 0, &err)),
            root + "/rel/up/abs");
  // Here folding and the file system disagree: with rel followed, ".." would start from real/deep
  // and the result would be real/z.
  EXPECT_EQ(Take(KvUtils_NormalizePath((root + "/rel/../z").c_str(), 0, &err)), root + "/z");
  EXPECT_EQ(err, nullptr);

  // A cycle of links ends after 255 links with null.
  EXPECT_EQ(KvUtils_NormalizePath((root + "/loop1/x").c_str(), 1, &err), nullptr);
  // Drops whatever the failed call left in err, so the calls below start without an old error.
  KvError_Release(&err);

  // The relative path written into a continuation marker resolves back to the target.
  char* rel = KvUtils_NormalizeDirPathAndMakeRelative((root + "/rel/new").c_str(),
                                                       (root + "/abs/old").c_str(), 1, &err);
  // With links followed, the target is real/deep/new and the base real/old, which gives
  // "../deep/new". The assertion has to stop the test on null because the next line builds a
  // std::string from the pointer.
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(std::string(rel), "../deep/new");
  EXPECT_EQ(Take(KvUtils_JoinPathsAndNormalize((root + "/real/old").c_str(), rel, 1, &err)),
            root + "/real/deep/new");
  free(rel);
}

TEST(Installation, DefaultsAndLookupNames) {
  // The variables are removed so that the runner's own settings cannot leak in. With debug mode
  // off, the file lookup uses its second argument, "auxbin", and ignores "dbg".
  EXPECT_EQ(InChild([] {
              unsetenv("KREL_DIR");
              unsetenv("KREL_DEBUGWS");
              unsetenv("KREL_INTERNAL_DEBUG");
              KvError err = nullptr;
              return std::string(KSUtils_GetKrelDir()) + "|" + KSUtils_GetDebugWsRoot() + "|" +
                     std::to_string(KSUtils_IsInInternalDebugMode()) + "|" +
                     Take(KSUtils_GetKrelFileFullname("KSSoundRec", "auxbin", "dbg", &err)) + "|" +
                     Take(KSUtils_GetKrelSharedlibFullname("libx.so", &err)) + "|" +
                     Take(KSUtils_GetKrelSharedlibInSubDirFullname("libp.so", "plugins", &err));
            }),
            "/opt/Kestrel|/opt/Kestrel|0|/opt/Kestrel/auxbin/KSSoundRec|/opt/Kestrel/lib/libx.so|"
            "/opt/Kestrel/lib/plugins/libp.so");

  // "1yes" turns debug mode on, whereas "01" in the next case does not. Files then come from the
  // workspace plus the third argument, and both library lookups share one exports directory,
  // dropping "plugins". The final "/inst" shows that the first lookup already fixed KREL_DIR,
  // although its own result does not contain it.
  EXPECT_EQ(InChild([] {
              setenv("KREL_DIR", "/inst", 1);
              setenv("KREL_DEBUGWS", "/ws", 1);
              setenv("KREL_INTERNAL_DEBUG", "1yes", 1);
              KvError err = nullptr;
              std::string first = Take(KSUtils_GetKrelFileFullname("p", "auxbin", "dbg/bin", &err));
              // Read once: later changes of the environment do not count.
              setenv("KREL_INTERNAL_DEBUG", "0", 1);
              setenv("KREL_DIR", "/other", 1);
              return first + "|" + Take(KSUtils_GetKrelSharedlibFullname("libx.so", &err)) + "|" +
                     Take(KSUtils_GetKrelSharedlibInSubDirFullname("libp.so", "plugins", &err)) +
                     "|" + KSUtils_GetKrelDir();
            }),
            "/ws/dbg/bin/p|/ws/X11/xc/exports/lib/libx.so|/ws/X11/xc/exports/lib/libp.so|/inst");

  EXPECT_EQ(InChild([] {
              setenv("KREL_INTERNAL_DEBUG", "01", 1);
              return std::to_string(KSUtils_IsInInternalDebugMode());
            }),
            "0");
}

TEST(Installation, LibraryPathSwitching) {
  // The switching functions change LD_LIBRARY_PATH directly, so this outer guard covers the whole
  // test and each block starts from the value the previous one left.
  EnvVar keep("LD_LIBRARY_PATH", "/start");
  {
    EnvVar krel("KREL_LD_LIBRARY_PATH", nullptr);
    SwitchToKrelLdLibraryPath();
    EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/start");
  }
  {
    EnvVar krel("KREL_LD_LIBRARY_PATH", "/krel/lib");
    SwitchToKrelLdLibraryPath();
    EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/krel/lib");
  }
  {
    EnvVar orig("ORIG_LD_LIBRARY_PATH", "/orig");
    SwitchToOrigLdLibraryPath();
    EXPECT_STREQ(getenv("LD_LIBRARY_PATH"), "/orig");
  }
  {
    // The two directions differ when their source variable is missing: switching to the Krel path
    // leaves LD_LIBRARY_PATH alone, but switching to the original path removes it.
    EnvVar orig("ORIG_LD_LIBRARY_PATH", nullptr);
    SwitchToOrigLdLibraryPath();
    EXPECT_EQ(getenv("LD_LIBRARY_PATH"), nullptr);
  }
}

// Leftover answer files of this process in /tmp.
size_t AnswerFilesLeft() {
  glob_t g;
  std::string pattern = "/tmp/krel." + std::to_string(getpid()) + ".freedisplayName*";
  // glob returns nonzero when nothing matches, which counts as zero files here. The process id in
  // the pattern keeps files of other test runs out of the count.
  size_t n = glob(pattern.c_str(), 0, nullptr, &g) == 0 ? g.gl_pathc : 0;
  globfree(&g);
  return n;
}

TEST(FreeDisplay, AnswerOfTheInstalledScript) {
  TempDir inst;
  std::filesystem::create_directory(inst / "auxbin");
  std::string script = inst / "auxbin/getfreedisplay.sh";
  // Just the leading number of the first output line counts: start 5 prints 15 and the later 99 is
  // ignored, and "12abc" gives 12. Without such a number, or without a script, the answer is a
  // bare ":" and no error is set.
  struct Row {
    const char* body;  // null: no script at all
    int start;
    const char* expected;
  } rows[] = {
      {"echo 7", 3, ":7"},
      {"echo \"$(( $1 + 10 ))\"; echo 99", 5, ":15"},  // the argument is the start number
      {"printf '12abc'", 0, ":12"},
      {"echo none", 4, ":"},
      {"exit 3", 4, ":"},
      {nullptr, 5, ":"},
  };
  EnvVar dir("KREL_DIR", inst.path().c_str());
  for (const Row& r : rows) {
    // Removing the previous row's script is what makes the null row a test of a missing file.
    std::filesystem::remove(script);
    if (r.body) {
      krel_test::WriteFile(script, std::string("#!/bin/sh\n") + r.body + "\n");
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    KvError err = nullptr;
    EXPECT_EQ(Take(KvUtils_getfreedisplay(r.start, &err)), r.expected)
        << (r.body ? r.body : "no script");
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(AnswerFilesLeft(), 0u);
  }
}

TEST(FreeDisplay, BuiltScriptSkipsARunningServer) {
  const char* krelDir = getenv("KREL_DIR");
  ASSERT_NE(krelDir, nullptr);
  ASSERT_TRUE(std::filesystem::exists(std::string(krelDir) + "/auxbin/getfreedisplay.sh"));
  krel_test::Xvfb server("320x200x24");
  // The search starts at the very number the running server occupies, so a right answer must be
  // larger.
  int busy = std::stoi(server.display().substr(1));
  KvError err = nullptr;
  std::string answer = Take(KvUtils_getfreedisplay(busy, &err));
  // A bare ":" means that no display was found, and std::stoi would throw on the empty rest.
  ASSERT_GT(answer.size(), 1u);
  EXPECT_GT(std::stoi(answer.substr(1)), busy);
}

TEST(DecompressMethods, LatestRegistrationWins) {
  KvError err = nullptr;
  // Must run before the registrations, since the table belongs to the process and a name without
  // an entry yields null.
  EXPECT_EQ(KvUtils_GetDecompressProgram("gzip", &err), nullptr);
  KvUtils_RegisterDecompressMethod("gzip", "gzip -d", &err);
  KvUtils_RegisterDecompressMethod("xz", "xz -d", &err);
  EXPECT_EQ(Take(KvUtils_GetDecompressProgram("gzip", &err)), "gzip -d");
  KvUtils_RegisterDecompressMethod("gzip", "/usr/bin/gunzip", &err);
  EXPECT_EQ(Take(KvUtils_GetDecompressProgram("gzip", &err)), "/usr/bin/gunzip");
  EXPECT_EQ(Take(KvUtils_GetDecompressProgram("xz", &err)), "xz -d");
  // Names match as a whole; "gz" does not find "gzip".
  EXPECT_EQ(KvUtils_GetDecompressProgram("gz", &err), nullptr);
  EXPECT_EQ(err, nullptr);
}

TEST(Expansion, EnvironmentAndSpecialVariables) {
  EnvVar a("KREL_T_A", "alpha");
  EnvVar unset("KREL_T_UNSET", nullptr);
  std::string longName(300, 'N');
  std::string cutName = longName.substr(0, 255);
  // The first entry with a matching name wins, so "X" gives "ex" and not "second". A null value
  // expands to nothing, while a null name ends the table. The table holds a pointer into cutName,
  // which must outlive it.
  const KvUtils_VarTableEntry specials[] = {
      {"X", "ex"}, {"NULLV", nullptr}, {"X", "second"}, {cutName.c_str(), "long"},
      {nullptr, nullptr}};
  // With the escape flag set, each "$$" pair becomes one dollar and a single one left over stays,
  // so "$$$" gives "$$". A dollar that does not open a brace is plain text.
  struct Row {
    std::string text;
    int dollarEscape;
    const char* out;
  } rows[] = {
      {"a${KREL_T_A}b", 0, "aalphab"},
      {"[${KREL_T_UNSET}]", 0, "[]"},
      {"${:X}/${:NULLV}/${:Y}", 0, "ex//"},
      {"$$ and $x and $", 0, "$$ and $x and $"},
      {"$$ and $$$", 1, "$ and $$"},
      {"${KREL_T_A", 0, "alpha"},  // an unclosed name runs to the end
      {"${:" + longName + "}", 0, "long"},  // only 255 characters of a special name count
      {"${:X}}", 0, "ex}"},
  };
  for (const Row& r : rows) {
    KvError err = nullptr;
    EXPECT_EQ(Take(KvUtils_ExpandEnvVarsAndSpecialVars(r.text.c_str(), specials, r.dollarEscape,
                                                       &err)),
              r.out)
        << r.text;
    EXPECT_EQ(err, nullptr);
  }
  KvError err = nullptr;
  EXPECT_EQ(Take(KvUtils_ExpandEnvVars("${KREL_T_A}${:X}$$", &err)), "alpha$$");
  // A text far beyond the initial buffer.
  std::string big(10000, 'z');
  big += "${KREL_T_A}";
  EXPECT_EQ(Take(KvUtils_ExpandEnvVars(big.c_str(), &err)), std::string(10000, 'z') + "alpha");
}

TEST(Expansion, FilenamePatternAtAFixedTime) {
  // Fixes the zone for calls that pass "default" or null, so the results do not depend on the
  // machine's settings.
  EnvVar tz("TZ", "UTC");
  EnvVar a("KREL_T_A", "alpha");
  struct timeval noon = {1781611200 + 0, 999600};  // 2026-06-16 12:00:00 UTC
  KvError err = nullptr;
  // Milliseconds are rounded without a carry into the seconds: 999600 microseconds are 999.6 ms
  // and print as 1000. The 4400 used further down is 4.4 ms and prints as 004, padded to three
  // digits.
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("%Y-%m-%d_${:MILLISEC}", "C", "default",
                                                     &noon, &err)),
            "2026-06-16_1000");
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("%H%M%S.${:MICROSEC}$$${KREL_T_A}", "C",
                                                     "UTC", &noon, &err)),
            "120000.999600$alpha");
  struct timeval early = {1781611200, 4400};
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("${:MILLISEC}-${:MICROSEC}", "C", nullptr,
                                                     &early, &err)),
            "004-004400");

  // Another zone applies for the call only.
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("%H:%M", "C", "Asia/Tokyo", &noon, &err)),
            "21:00");
  EXPECT_STREQ(getenv("TZ"), "UTC");
  {
    EnvVar noTz("TZ", nullptr);
    EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("%H", "C", "America/New_York", &noon, &err)),
              "08");
    // A TZ that was unset before the call must be unset again afterwards, not left behind as an
    // empty string.
    EXPECT_EQ(getenv("TZ"), nullptr);
  }

  char host[65] = "";
  // The length is one less than the array, so the last zero byte survives even if the host name is
  // cut without a terminator.
  gethostname(host, 64);
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("rec-${:HOSTNAME}", "C", "UTC", &noon, &err)),
            std::string("rec-") + host);

  // Formatted text much longer than the pattern: the whole text, nothing undefined.
  std::string pattern, expected;
  // Each two-character "%c" grows to 24 characters, so a pattern of 120 characters yields 1440.
  for (int i = 0; i < 60; ++i) {
    pattern += "%c";
    expected += "Tue Jun 16 12:00:00 2026";
  }
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt(pattern.c_str(), "C", "UTC", &noon, &err)),
            expected);
  // An empty pattern is an edge case because strftime returns 0 both for an empty result and for a
  // buffer that is too small.
  EXPECT_EQ(Take(KSUtils_ExpandKrelFilenamePatternAt("", "C", "UTC", &noon, &err)), "");
  EXPECT_EQ(err, nullptr);

  // The current time: just the shape.
  std::string now = Take(KSUtils_ExpandKrelFilenamePattern("%Y_${:MILLISEC}", "C", "UTC", &err));
  EXPECT_EQ(now.size(), 8u) << now;
}

// Runs a template through real read and write streams and hands back the resulting file, so the
// cases cover the stream code together with the expansion.
class TemplateExpansion : public testing::Test {
 protected:
  std::string Expand(const std::string& text, const KvUtils_VarTableEntry* table) {
    std::string in = fDir / "in.html", out = fDir / "out.html";
    krel_test::WriteFile(in, text);
    KvError err = nullptr;
    KvUtils_ReadStream* r = KvUtils_OpenReadStream(in.c_str(), &err);
    KvUtils_WriteStream* w = KvUtils_OpenWriteStream(out.c_str(), 0, KVUTILS_EXACT_NAME, &err);
    EXPECT_NE(r, nullptr);
    EXPECT_NE(w, nullptr);
    // The EXPECT checks above record a failure but carry on, so this return keeps null streams out
    // of the expansion.
    if (!r || !w) return "<open failed>";
    KvUtil_ExpandVariablesInFile(r, w, table, &err);
    KvUtils_CloseReadStream(r, &err);
    // The output has to be closed before it is read back, since buffered text may not have reached
    // the file until then.
    KvUtils_CloseWriteStream(w, KVUTILS_EXACT_NAME, &err);
    EXPECT_EQ(err, nullptr);
    return krel_test::ReadFile(out);
  }
  TempDir fDir;
};

TEST_F(TemplateExpansion, Cases) {
  const KvUtils_VarTableEntry table[] = {{"USER", "ann"},        {"HOME", "/home/ann"},
                                         {"HOSTNAME", "box"},    {"EMPTY", nullptr},
                                         {"A_1", "a1"},          {nullptr, nullptr}};
  // Unlike the environment expansion, an undefined or null variable leaves a visible message in
  // the output. In "$$$-" the first two dollars become one, and the third is dropped because "-"
  // cannot start a name. A dollar at the very end of the text is kept.
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"$USER${HOME}$$$-", "ann/home/ann$-"},
      {"<$HOST>", "<<undefined variable \"HOST\">>"},  // whole names only
      {"$HOSTNAME.", "box."},
      {"${EMPTY}", "<variable \"EMPTY\" has NULL-value>"},
      {"$A_1$USER", "a1ann"},
      {"a $ b", "a  b"},  // a "$" before a non-name byte is dropped
      {"end$", "end$"},
      {"end$USER", "endann"},
      {"end${HOME", "end/home/ann"},
      {"${ spaced }", "<undefined variable \" spaced \">"},
      {"no variables\n\ttabs and \xc3\xa9 bytes\n", "no variables\n\ttabs and \xc3\xa9 bytes\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Expand(r.in, table), r.out) << r.in;
}

TEST_F(TemplateExpansion, LargeTemplateThroughTheBuffers) {
  const KvUtils_VarTableEntry table[] = {{"V", "0123456789"}, {nullptr, nullptr}};
  std::string in, expected;
  // Every 10-byte line grows to 18 bytes, so 200000 bytes of input become 360000 of output and the
  // read and write positions drift apart.
  for (int i = 0; i < 20000; ++i) {
    in += "<p>$V</p>\n";
    expected += "<p>0123456789</p>\n";
  }
  EXPECT_EQ(Expand(in, table), expected);
}

}  // namespace
