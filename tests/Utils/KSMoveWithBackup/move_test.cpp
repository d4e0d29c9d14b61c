// KSMoveWithBackup through the real program on real files: backups, --overwrite, option
// handling, the answer protocol, and moves across filesystems (tmpfs to the disk).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Utils/SmallTools.h"

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;
using smalltools_test::ToolResult;

namespace fs = std::filesystem;

namespace {

std::string Tool() { return ToolPath("bin", "KSMoveWithBackup"); }

ToolResult Move(const std::vector<std::string>& args) { return RunTool(Tool(), args); }

// Runs the tool inside dir, for names that only work relative ("-x").
ToolResult MoveIn(const std::string& dir, const std::string& args) {
  ToolResult r;
  // args is left unquoted so that the shell splits it into words, while dir and the tool's path
  // are in single quotes and must not contain one. exec replaces the shell, so the status is the
  // tool's own.
  r.status = krel_test::Run({"/bin/sh", "-c", "cd '" + dir + "' && exec '" + Tool() + "' " + args},
                            &r.out, &r.err);
  return r;
}

// symlink_status does not follow links, so a dangling link counts as existing; fs::exists on the
// path alone would report it as missing.
bool Exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

// A directory on /dev/shm (tmpfs), removed at the end.
struct ShmDir {
  ShmDir() {
    // mkdtemp replaces the X characters in place, hence the writable array. If it fails, path
    // stays empty, the destructor removes nothing and the fixture's SetUp stops the test.
    char tmpl[] = "/dev/shm/krelmove.XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~ShmDir() {
    // The overload with an error code does not throw, so a failed removal cannot escape from the
    // destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
  std::string path;
};

bool SameFilesystem(const std::string& a, const std::string& b) {
  // If either path cannot be examined the answer is false, the same as for two different
  // filesystems.
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(MoveWithBackup, ExistingTargetBecomesTheNextNumberedBackup) {
  TempDir t;
  WriteFile(t / "b", "old b");
  WriteFile(t / "a", "first a");
  auto r = Move({t / "a", t / "b"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Ok\n");
  EXPECT_EQ(ReadFile(t / "b"), "first a");
  EXPECT_EQ(ReadFile(t / "b-bak1"), "old b");
  EXPECT_FALSE(Exists(t / "a"));

  WriteFile(t / "a", "second a");
  r = Move({"-v", t / "a", t / "b", "surplus"});  // unknown option and extra name ignored
  EXPECT_EQ(r.out, "Ok\n");
  // b-bak1 is already taken, so the current b, holding "first a", goes to b-bak2. Higher numbers
  // are newer, and an existing backup is never replaced.
  EXPECT_EQ(ReadFile(t / "b"), "second a");
  EXPECT_EQ(ReadFile(t / "b-bak1"), "old b");
  EXPECT_EQ(ReadFile(t / "b-bak2"), "first a");
}

TEST(MoveWithBackup, OverwriteRemovesADirectoryTargetWithItsFiles) {
  TempDir t;
  fs::create_directory(t / "b");
  WriteFile(t / "b/one", "1");
  WriteFile(t / "b/two", "2");
  WriteFile(t / "a", "new");
  // A file cannot be renamed over a directory, so the old target with its contents has to go
  // first, and with --overwrite no backup is left of it.
  auto r = Move({"--overwrite", t / "a", t / "b"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Ok\n");
  EXPECT_EQ(ReadFile(t / "b"), "new");
  EXPECT_FALSE(Exists(t / "b-bak1"));
}

TEST(MoveWithBackup, DoubleDashAndTrailingSlashes) {
  TempDir t;
  WriteFile(t / "-x", "dash");
  // Without the "--", the name -x would be taken for an option and ignored.
  auto r = MoveIn(t.path(), "-- -x y");
  EXPECT_EQ(r.out, "Ok\n");
  EXPECT_EQ(ReadFile(t / "y"), "dash");

  fs::create_directory(t / "a");
  WriteFile(t / "a/f", "in a");
  // The slashes are not part of the names: b does not exist yet, and the directory a becomes b
  // itself rather than landing inside it.
  r = Move({t / "a/", t / "b/"});
  EXPECT_EQ(r.out, "Ok\n");
  EXPECT_EQ(ReadFile(t / "b/f"), "in a");
  EXPECT_FALSE(Exists(t / "a"));
}

TEST(MoveWithBackup, BadArgumentsAnswerWithExitTwo) {
  // Options and "--" do not count as names, so "--" with "x" is one name short. A path of "/"
  // loses its trailing slash and is then reported as empty. These answers have no newline on
  // standard output, unlike those of a move that fails.
  struct Case {
    std::vector<std::string> args;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {{"only-one"}, "Error:too few args", "too few args\n"},
      {{"--overwrite"}, "Error:too few args", "too few args\n"},
      {{}, "Error:too few args", "too few args\n"},
      {{"--", "x"}, "Error:too few args", "too few args\n"},
      {{"/", "/tmp/somewhere"}, "Error:srcFilename is empty string", "srcFilename is empty string\n"},
      {{"", "/tmp/somewhere"}, "Error:srcFilename is empty string", "srcFilename is empty string\n"},
      {{"/tmp/x", "/"}, "Error:destFilename is empty string", "destFilename is empty string\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    auto r = Move(c.args);
    EXPECT_EQ(r.code(), 2);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(MoveWithBackup, AFailedMovePutsTheTargetBack) {
  TempDir t;
  WriteFile(t / "b", "keep me");
  auto r = Move({t / "missing", t / "b"});
  // Exit code 1 stands for a move that failed, 2 for arguments that were refused. The target must
  // end up under its own name with no backup left behind.
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "Error:unknown error\n");
  EXPECT_EQ(ReadFile(t / "b"), "keep me");
  EXPECT_FALSE(Exists(t / "b-bak1"));
}

TEST(MoveWithBackup, NoFreeBackupNameMovesNothing) {
  TempDir t;
  WriteFile(t / "a", "a");
  WriteFile(t / "b", "b");
  // Takes every backup name from 1 to 999. The tool must give up there and not go on to b-bak1000.
  for (int n = 1; n <= 999; ++n) WriteFile(t / ("b-bak" + std::to_string(n)), "old");
  auto r = Move({t / "a", t / "b"});
  EXPECT_EQ(r.code(), 1);
  // rfind with position 0 can only match at the very start, so this tests the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(r.out.rfind("Error:", 0), 0u) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(ReadFile(t / "a"), "a");
  EXPECT_EQ(ReadFile(t / "b"), "b");
  EXPECT_EQ(ReadFile(t / "b-bak999"), "old");
  EXPECT_FALSE(Exists(t / "b-bak1000"));
}

// A source on /dev/shm (tmpfs) and a target directory on the disk.
class AcrossFilesystems : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(shm.path.empty());
    // Within one filesystem a move is a plain rename and would never reach the copying these tests
    // are about.
    if (SameFilesystem(shm.path, t.path())) GTEST_SKIP() << "/dev/shm and $TMPDIR share a filesystem";
  }
  ShmDir shm;
  TempDir t;
};

TEST_F(AcrossFilesystems, CopiesAndRemovesTheSource) {
  WriteFile(shm.path + "/file", "file data");
  auto r = Move({shm.path + "/file", t / "file"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Ok\n");
  EXPECT_EQ(ReadFile(t / "file"), "file data");
  EXPECT_FALSE(Exists(shm.path + "/file"));

  // A nested directory, onto an existing target that becomes the backup.
  fs::create_directories(shm.path + "/rec/sub");
  WriteFile(shm.path + "/rec/top", "top");
  WriteFile(shm.path + "/rec/sub/deep", "deep");
  fs::create_directory(t / "rec");
  WriteFile(t / "rec/old", "old");
  // The old directory moves aside whole as rec-bak1, so its files do not mix with those copied
  // into the new rec.
  r = Move({shm.path + "/rec/", t / "rec"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.out, "Ok\n");
  EXPECT_EQ(ReadFile(t / "rec/top"), "top");
  EXPECT_EQ(ReadFile(t / "rec/sub/deep"), "deep");
  EXPECT_EQ(ReadFile(t / "rec-bak1/old"), "old");
  EXPECT_FALSE(Exists(shm.path + "/rec"));
}

TEST_F(AcrossFilesystems, AFailedCopyKeepsTheSourceAndPutsTheTargetBack) {
  // A dangling link cannot be copied as a file.
  fs::create_directory(shm.path + "/rec");
  WriteFile(shm.path + "/rec/good", "good");
  fs::create_symlink(shm.path + "/nowhere", shm.path + "/rec/zz-dangling");
  WriteFile(t / "rec", "existing target");
  auto r = Move({shm.path + "/rec", t / "rec"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out.rfind("Error:", 0), 0u) << r.out;
  // A failed copy must give a reason of its own, unlike the missing source in the earlier test.
  EXPECT_NE(r.out, "Error:unknown error\n");
  // The source may be removed only after everything has been copied, so good must still be there
  // whether or not it was copied before the link failed.
  EXPECT_EQ(ReadFile(shm.path + "/rec/good"), "good");
  EXPECT_EQ(ReadFile(t / "rec"), "existing target");
  EXPECT_FALSE(Exists(t / "rec-bak1"));
}

}  // namespace
