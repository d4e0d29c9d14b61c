#include "base/KvFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/KvHeldDir.h"
#include "base/KvSyscall.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

bool Exists(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

class FileTest : public ::testing::Test {
 protected:
  void TearDown() override { KvError_Release(&err); }
  // Asserts that err holds `state` and releases it.
  void ExpectState(unsigned state) {
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->type, state);
    KvError_Release(&err);
  }
  void WriteThrough(const std::string& name, const std::string& data, int flags = 0) {
    int fd = KvUtils_OpenWriteFileDefaultMode(name.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC | flags, &err);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(KvUtils_CloseWriteFile(fd, 0, &err), 0);
  }
  TempDir dir;
  KvError err = nullptr;
};

TEST_F(FileTest, InProgressNames) {
  struct Row {
    const char* path;
    const char* want;
  } rows[] = {{"dir/sub/file.x", "dir/sub/_file.x"}, {"file", "_file"}, {"/file", "/_file"}, {"d/", "d/_"}};
  for (const Row& r : rows) {
    char* got = KvUtils_MakeInProgressName(r.path, &err);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, r.want);
    free(got);
  }
}

TEST_F(FileTest, WrittenUnderInProgressNameUntilClosed) {
  std::string a = dir / "a";
  int fd = KvUtils_OpenWriteFileDefaultMode(a.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC, &err);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(Exists(dir / "_a"));
  EXPECT_FALSE(Exists(a));
  char* opened = KvUtils_GetOpenedFilenameOfWriteFile(fd, &err);
  EXPECT_EQ(std::string(opened), dir / "_a");
  free(opened);
  ASSERT_EQ(write(fd, "data", 4), 4);
  // Readers and size queries already find it under the requested name; existence
  // tests do not.
  EXPECT_EQ(KvUtils_GetFileSize(a.c_str(), 0, &err), 4);
  EXPECT_EQ(KvUtils_FileExists(a.c_str()), 0);
  EXPECT_EQ(KvUtils_IsReadableFile(a.c_str()), 1);
  EXPECT_EQ(KvUtils_CloseWriteFile(fd, 0, &err), 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(ReadFile(a), "data");
  EXPECT_FALSE(Exists(dir / "_a"));
  EXPECT_EQ(KvUtils_FileExists(a.c_str()), 1);
  EXPECT_EQ(KvUtils_GetOpenedFilenameOfWriteFile(fd, &err), nullptr);

  // A second write replaces the finished file on close.
  WriteThrough(a, "new");
  EXPECT_EQ(ReadFile(a), "new");
}

TEST_F(FileTest, ExactNameCloseKeepsInProgressFileThatReadersStillFind) {
  std::string a = dir / "a";
  int fd = KvUtils_OpenWriteFileDefaultMode(a.c_str(), O_CREAT | O_TRUNC, &err);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  EXPECT_EQ(KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &err), 0);
  EXPECT_TRUE(Exists(dir / "_a"));
  EXPECT_FALSE(Exists(a));
  int rfd = KvUtils_OpenReadFile(a.c_str(), 0, &err);
  ASSERT_GE(rfd, 0);
  char buf[4] = {};
  EXPECT_EQ(read(rfd, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(KvUtils_CloseReadFile(rfd, &err), 0);
  EXPECT_EQ(KvUtils_GetFileSize(a.c_str(), 0, &err), 3);
  EXPECT_EQ(KvUtils_FileExists(a.c_str()), 0);
  EXPECT_EQ(KvUtils_FileExistsAndIsReadable(a.c_str()), 0);
  // With the exact-name flag the reader does not look further.
  EXPECT_EQ(KvUtils_OpenReadFile(a.c_str(), KVUTILS_EXACT_NAME, &err), -1);
  ExpectState(KvError_CantOpenFileForReading_ENOENT);
  EXPECT_EQ(KvUtils_GetFileSize(a.c_str(), KVUTILS_EXACT_NAME, &err), -1);
  EXPECT_EQ(err, nullptr);

  // Exact-name writing uses the name as given.
  int efd = KvUtils_OpenWriteFile((dir / "e").c_str(), O_CREAT | KVUTILS_EXACT_NAME, 0600, &err);
  ASSERT_GE(efd, 0);
  EXPECT_TRUE(Exists(dir / "e"));
  EXPECT_EQ(KvUtils_CloseWriteFile(efd, 0, &err), 0);
  EXPECT_TRUE(Exists(dir / "e"));
  EXPECT_FALSE(Exists(dir / "_e"));
}

TEST_F(FileTest, ExclusiveOpenAndTheCloseRace) {
  std::string a = dir / "a";
  WriteFile(a, "first");
  EXPECT_EQ(KvUtils_OpenWriteFileDefaultMode(a.c_str(), O_CREAT | O_EXCL, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForWriting_EEXIST);
  EXPECT_EQ(std::string(err->data.file_open.filename), a);
  KvError_Release(&err);
  EXPECT_FALSE(Exists(dir / "_a"));

  std::string b = dir / "b";
  int fd = KvUtils_OpenWriteFileDefaultMode(b.c_str(), O_CREAT | O_EXCL, &err);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "mine", 4), 4);
  WriteFile(b, "theirs");  // someone else finished b meanwhile
  EXPECT_EQ(KvUtils_CloseWriteFile(fd, 0, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantCloseFileForWriting_EEXIST);
  EXPECT_EQ(err->data.file_close.fd, fd);
  EXPECT_EQ(std::string(err->data.file_close.filename), b);
  KvError_Release(&err);
  EXPECT_EQ(ReadFile(b), "theirs");
  EXPECT_EQ(ReadFile(dir / "_b"), "mine");

  // Without the race the exclusive file gets its name.
  WriteThrough(dir / "c", "ok", O_EXCL);
  EXPECT_EQ(ReadFile(dir / "c"), "ok");
}

TEST_F(FileTest, OpenFailures) {
  EXPECT_EQ(KvUtils_OpenReadFileDefault((dir / "none").c_str(), &err), -1);
  ExpectState(KvError_CantOpenFileForReading_ENOENT);
  EXPECT_EQ(KvUtils_OpenWriteFileDefaultMode((dir / "no/f").c_str(), O_CREAT, &err), -1);
  ExpectState(KvError_CantOpenFileForWriting_ENOENT);
  EXPECT_EQ(KvUtils_CreatFile((dir / "no/f").c_str(), 0644, &err), -1);
  ExpectState(KvError_CantOpenFileForWriting_ENOENT);
  WriteFile(dir / "plain", "x");
  EXPECT_EQ(KvUtils_OpenReadFileDefault((dir / "plain/x").c_str(), &err), -1);
  ExpectState(KvError_CantOpenFileForReading_ENOTDIR);
  EXPECT_EQ(KvUtils_RenameInSameFilesys((dir / "none").c_str(), (dir / "other").c_str(), &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantRenameFile_ENOENT);
  EXPECT_EQ(std::string(err->data.file_rename.oldpath), dir / "none");
  EXPECT_EQ(std::string(err->data.file_rename.newpath), dir / "other");
  KvError_Release(&err);
  int fd = KvUtils_CreatFile((dir / "c").c_str(), 0644, &err);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(Exists(dir / "c"));
  EXPECT_EQ(KvUtils_CloseWriteFile(fd, 0, &err), 0);
  EXPECT_EQ(KvUtils_CloseWriteFile(-1, 0, &err), -1);
  EXPECT_EQ(err, nullptr);
}

// Runs body in a child; its exit status, or -1 when it did not end within ms (it is
// killed then): an open that blocks must fail the test, not hang it.
int InChildWithin(int ms, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  bool ended = krel_test::WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms, 10);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In-progress names are the system's own, in directories that others may write: what
// is found under one (a FIFO that would block the open, a link or a hard link to
// another file, a stale file) is never opened; the file is made new. A name the
// caller chose exactly is opened as it always was, but without waiting for a FIFO's
// reader.
TEST_F(FileTest, AnInProgressFileIsMadeNew) {
  std::string target = dir / "target";
  struct Case {
    const char* what;
    std::function<bool(const std::string&)> plant;
  } cases[] = {
      {"a FIFO", [](const std::string& at) { return mkfifo(at.c_str(), 0666) == 0; }},
      {"a link", [&](const std::string& at) { return symlink(target.c_str(), at.c_str()) == 0; }},
      {"a hard link", [&](const std::string& at) { return link(target.c_str(), at.c_str()) == 0; }},
      {"a stale file", [](const std::string& at) { WriteFile(at, "stale and longer"); return true; }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(target, "precious");
    std::string name = dir / ("f" + std::to_string(round++));
    std::string planted = dir / ("_" + name.substr(name.rfind('/') + 1));
    ASSERT_TRUE(c.plant(planted));
    for (int flags : {O_CREAT | O_TRUNC, O_CREAT | O_EXCL}) {
      int rc = InChildWithin(5000, [&] {
        KvError e = nullptr;
        int fd = KvUtils_OpenWriteFileDefaultMode(name.c_str(), flags | O_CLOEXEC, &e);
        if (fd < 0) return 1;
        if ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) return 2;
        if (write(fd, "new", 3) != 3) return 3;
        return KvUtils_CloseWriteFile(fd, 0, &e) == 0 ? 0 : 4;
      });
      EXPECT_EQ(rc, 0) << "flags " << flags;
      EXPECT_EQ(ReadFile(name), "new");
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
      EXPECT_FALSE(Exists(planted));
      EXPECT_EQ(ReadFile(target), "precious");
      unlink(name.c_str());
      ASSERT_TRUE(c.plant(planted));
    }
  }

  ASSERT_EQ(mkfifo((dir / "exact-fifo").c_str(), 0666), 0);
  int rc = InChildWithin(5000, [&] {
    KvError e = nullptr;
    int fd = KvUtils_OpenWriteFileDefaultMode((dir / "exact-fifo").c_str(), O_CREAT | KVUTILS_EXACT_NAME, &e);
    KvError_Release(&e);
    return fd < 0 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0) << "a FIFO without a reader is refused at once";
  ASSERT_EQ(symlink(target.c_str(), (dir / "exact").c_str()), 0);
  WriteThrough(dir / "exact", "chosen", KVUTILS_EXACT_NAME);
  EXPECT_EQ(ReadFile(target), "chosen");
}

TEST_F(FileTest, SizesAreSixtyFourBit) {
  std::string big = dir / "_big";  // in progress, and larger than 2 GiB
  int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);  // sparse: no real disk space
  close(fd);
  EXPECT_EQ(KvUtils_GetFileSize((dir / "big").c_str(), 0, &err), 3LL << 30);
  EXPECT_EQ(KvUtils_GetFileSize((dir / "missing").c_str(), 0, &err), -1);
  EXPECT_EQ(err, nullptr);
}

TEST_F(FileTest, StatLeavesTheCallersErrorAlone) {
  KvError_SetFromErrno(KvErrorGroup_OpenForWriting, ENOSPC, "earlier", nullptr, -1, &err);
  KvErrorRec* held = err;
  struct stat st;
  EXPECT_EQ(KvUtils_Stat((dir / "missing").c_str(), 0, &st, &err), 0);
  EXPECT_EQ(err, held);
  EXPECT_EQ(err->type, KvError_CantOpenFileForWriting_ENOSPC);
  WriteFile(dir / "_p", "12345");
  EXPECT_EQ(KvUtils_Stat((dir / "p").c_str(), 0, &st, &err), 1);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(KvUtils_Stat((dir / "p").c_str(), KVUTILS_EXACT_NAME, &st, &err), 0);
  EXPECT_EQ(KvUtils_GetFileSize((dir / "missing").c_str(), 0, &err), -1);
  EXPECT_EQ(err, held);
  struct statfs sfs;
  EXPECT_EQ(KvUtils_StatFS((dir / "p").c_str(), 0, &sfs, &err), 1);
  EXPECT_EQ(KvUtils_StatFS((dir / "p").c_str(), KVUTILS_EXACT_NAME, &sfs, &err), 0);
  EXPECT_EQ(err, held);
}

TEST_F(FileTest, Tests) {
  WriteFile(dir / "f", "x");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // A FIFO without a writer: opened for reading as a file is, it would wait for one.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Row {
    const char* name;
    int exists, isDir, isLink, readable, existsAndReadable;
  } rows[] = {
      {"f", 1, 0, 0, 1, 1},        {"d", 1, 1, 0, 1, 0},        {"link", 1, 0, 1, 1, 1},
      {"dangling", 0, 0, 1, 0, 0}, {"missing", 0, 0, 0, 0, 0}, {"fifo", 1, 0, 0, 1, 0},
  };
  for (const Row& r : rows) {
    std::string p = dir / r.name;
    EXPECT_EQ(KvUtils_FileExists(p.c_str()), r.exists) << r.name;
    EXPECT_EQ(KvUtils_IsDirectory(p.c_str()), r.isDir) << r.name;
    EXPECT_EQ(KvUtils_IsSymlink(p.c_str()), r.isLink) << r.name;
    EXPECT_EQ(KvUtils_IsReadableFile(p.c_str()), r.readable) << r.name;
    EXPECT_EQ(KvUtils_FileExistsAndIsReadable(p.c_str()), r.existsAndReadable) << r.name;
  }
}

// Markers are looked for in /tmp unless KREL_DEBUG_WAIT_DIR names another directory.
TEST(DebugWaitMarkers, PathsAreTheNameInTmpOrInTheDirectoryTheEnvironmentNames) {
  const std::string longDir(300, 'd');
  struct Row {
    const char* what;
    const char* dir;  // null: unset
    const char* name;
    size_t size;
    int rc;
    std::string path;
  } rows[] = {
      {"unset", nullptr, "krel-wait-at-start-of-keyfile-writer", 64, 0,
       "/tmp/krel-wait-at-start-of-keyfile-writer"},
      {"empty", "", "m", 64, 0, "/tmp/m"},
      {"set", "/var/t/w", "m", 64, 0, "/var/t/w/m"},
      {"exactly fits", "/ab", "m", 6, 0, "/ab/m"},
      {"one byte short", "/abc", "m", 6, -1, "untouched"},
      {"longer than the buffer", longDir.c_str(), "m", 256, -1, "untouched"},
      {"no marker", "/var/t/w", nullptr, 64, -1, "untouched"},
  };
  for (const Row& r : rows) {
    krel_test::ScopedEnv env("KREL_DEBUG_WAIT_DIR", r.dir);
    char buf[512] = "untouched";
    EXPECT_EQ(KvUtils_DebugWaitMarkerPath(r.name, buf, r.size), r.rc) << r.what;
    EXPECT_EQ(std::string(buf), r.path) << r.what;
  }
}

// A debug wait marker stalls a process only when it is a plain file of the process's
// own user: a file anybody may put into /tmp must not stop another user's program.
TEST_F(FileTest, DebugWaitMarkersCountOnlyWhenTheyAreOurs) {
  krel_test::ScopedEnv markers("KREL_DEBUG_WAIT_DIR", dir.path());
  WriteFile(dir / "ours", "");
  fs::create_directory(dir / "dir");
  fs::create_symlink(dir / "ours", dir / "link");
  WriteFile(dir / "others", "");
  bool canChown = chown((dir / "others").c_str(), getuid() + 1, getgid()) == 0;
  struct Row {
    const char* name;
    int marker;
  } rows[] = {{"ours", 1}, {"dir", 0}, {"link", 0}, {"missing", 0}, {"others", 0}};
  for (const Row& r : rows) {
    if (!strcmp(r.name, "others") && !canChown) continue;  // needs root to make
    EXPECT_EQ(KvUtils_IsDebugWaitMarker(r.name), r.marker) << r.name;
    // Returns at once for anything that is not a marker of ours.
    if (!r.marker) KvUtils_WaitWhileDebugWaitMarkerExists(r.name);
  }
  // The same names are nothing where the variable points elsewhere.
  TempDir elsewhere;
  krel_test::ScopedEnv other("KREL_DEBUG_WAIT_DIR", elsewhere.path());
  EXPECT_EQ(KvUtils_IsDebugWaitMarker("ours"), 0);
  // A writer that finishes a recording has no marker of its own.
  EXPECT_EQ(KvUtils_IsDebugWaitMarker(nullptr), 0);
  KvUtils_WaitWhileDebugWaitMarkerExists(nullptr);
}

TEST_F(FileTest, Mkdirhier) {
  std::string c = dir / "a/b/c";
  EXPECT_EQ(KvUtils_Mkdirhier(c.c_str(), 0755, 0, &err), 0);
  EXPECT_TRUE(fs::is_directory(c));
  EXPECT_EQ(fs::status(dir / "a/b").permissions() & fs::perms::others_write, fs::perms::none);
  EXPECT_EQ(KvUtils_Mkdirhier(c.c_str(), 0755, 0, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_MkdirFailed_EEXIST);
  EXPECT_EQ(std::string(err->data.create_dir.dirname), c);
  KvError_Release(&err);
  EXPECT_EQ(KvUtils_Mkdirhier(c.c_str(), 0755, 1, &err), 0);
  EXPECT_EQ(err, nullptr);
  // A file in the way of the path.
  WriteFile(dir / "file", "");
  EXPECT_EQ(KvUtils_Mkdirhier((dir / "file/x/y").c_str(), 0755, 1, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_MkdirFailed_ENOTDIR);
  EXPECT_EQ(std::string(err->data.create_dir.dirname), dir / "file/x/y");
}

// The place check the exporter and the GUI word their own way: a directory that can
// take a file, one that does not exist, one on a read-only mount (mounting needs root).
TEST_F(FileTest, WritePlaceErrno) {
  EXPECT_EQ(KvUtils_WritePlaceErrno(dir.path().c_str()), 0);
  EXPECT_EQ(KvUtils_WritePlaceErrno((dir / "missing").c_str()), ENOENT);
  const std::string ro = dir / "ro";
  krel_test::SmallFilesystem readOnly(ro, "64k", MS_RDONLY);
  if (!readOnly.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  EXPECT_EQ(KvUtils_WritePlaceErrno(ro.c_str()), EROFS);
}

TEST_F(FileTest, ReadSymlink) {
  fs::create_symlink("target/of/link", dir / "l");
  char* t = KvUtils_ReadSymlink((dir / "l").c_str(), &err);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "target/of/link");
  free(t);
  std::string longTarget(3000, 'x');
  fs::create_symlink(longTarget, dir / "long");
  t = KvUtils_ReadSymlink((dir / "long").c_str(), &err);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(strlen(t), 2048u);
  free(t);
  EXPECT_EQ(KvUtils_ReadSymlink((dir / "none").c_str(), &err), nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantReadSymlink_ENOENT);
  EXPECT_EQ(std::string(err->data.readlink.path), dir / "none");
  KvError_Release(&err);
  WriteFile(dir / "plain", "");
  EXPECT_EQ(KvUtils_ReadSymlink((dir / "plain").c_str(), &err), nullptr);
  ExpectState(KvError_CantReadSymlink_EINVAL);
}

TEST_F(FileTest, RmDirWithContents) {
  fs::create_directory(dir / "r");
  WriteFile(dir / "r/1", "");
  WriteFile(dir / "r/2", "");
  EXPECT_EQ(KvUtils_RmDirWithContents((dir / "r").c_str(), &err), 0);
  EXPECT_FALSE(Exists(dir / "r"));
  fs::create_directories(dir / "s/sub");
  WriteFile(dir / "s/1", "");
  EXPECT_EQ(KvUtils_RmDirWithContents((dir / "s").c_str(), &err), -1);  // one level only
  EXPECT_FALSE(Exists(dir / "s/1"));
  EXPECT_TRUE(Exists(dir / "s/sub"));
  WriteFile(dir / "f", "");
  EXPECT_EQ(KvUtils_RmDirWithContents((dir / "f").c_str(), &err), 0);
  EXPECT_TRUE(Exists(dir / "f"));
  EXPECT_EQ(err, nullptr);
}

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + (i >> 9));
  return s;
}

TEST_F(FileTest, CopyFile) {
  std::string data = Bytes(300000);
  WriteFile(dir / "src", data);
  EXPECT_EQ(KvUtils_CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), 0, &err), 0);
  EXPECT_EQ(ReadFile(dir / "dst"), data);
  EXPECT_FALSE(Exists(dir / "_dst"));
  // Onto itself: nothing happens.
  EXPECT_EQ(KvUtils_CopyFile((dir / "src").c_str(), (dir / "src").c_str(), 0, &err), 0);
  EXPECT_EQ(ReadFile(dir / "src"), data);
  // Exclusive onto an existing file fails and leaves it.
  WriteFile(dir / "kept", "kept");
  EXPECT_EQ(KvUtils_CopyFile((dir / "src").c_str(), (dir / "kept").c_str(), 1, &err), -1);
  ExpectState(KvError_CantOpenFileForWriting_EEXIST);
  EXPECT_EQ(ReadFile(dir / "kept"), "kept");
  EXPECT_EQ(KvUtils_CopyFile((dir / "none").c_str(), (dir / "x").c_str(), 0, &err), -1);
  ExpectState(KvError_CantOpenFileForReading_ENOENT);
  EXPECT_FALSE(Exists(dir / "x"));
  EXPECT_FALSE(Exists(dir / "_x"));
}

TEST_F(FileTest, CopyFileReportsReadFailureAndLeavesNoCopy) {
  fs::create_directory(dir / "adir");  // opens, but reading fails (EISDIR)
  EXPECT_EQ(KvUtils_CopyFile((dir / "adir").c_str(), (dir / "out").c_str(), 0, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading);
  EXPECT_EQ(std::string(err->data.file_open.filename), dir / "adir");
  KvError_Release(&err);
  EXPECT_FALSE(Exists(dir / "out"));
  EXPECT_FALSE(Exists(dir / "_out"));
}

TEST_F(FileTest, CopyFileReportsWriteFailureAndLeavesNoCopy) {
  std::string data = Bytes(300000);
  WriteFile(dir / "src", data);
  WriteFile(dir / "dst", "old");
  // A file-size limit makes the writes fail part-way, as a full disk would.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &rl);
    KvError e = nullptr;
    int r = KvUtils_CopyFile((dir / "src").c_str(), (dir / "dst").c_str(), 0, &e);
    if (r != -1 || !e) _exit(1);
    if (e->type != KvError_CantOpenFileForWriting) _exit(2);  // EFBIG has no state of its own
    if (std::string(e->data.file_open.filename) != dir / "dst") _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "dst"), "old");
  EXPECT_FALSE(Exists(dir / "_dst"));
}

void MakeTree(const std::string& root) {
  fs::create_directories(root + "/sub/deeper");
  fs::create_directories(root + "/empty");
  WriteFile(root + "/top", "top");
  WriteFile(root + "/sub/mid", Bytes(70000));
  WriteFile(root + "/sub/deeper/low", "low");
}

// Every path below root with its file contents ("/" for directories).
std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "/" : ReadFile(e.path().string());
  }
  return out;
}

TEST_F(FileTest, CopyDir) {
  std::string from = dir / "from";
  MakeTree(from);
  std::string to = dir / "to";
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), to.c_str(), 1, 1, 0, 0, 1, &err), 0);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(Listing(to), Listing(from));
  // The target exists now: with failIfExists nothing is copied.
  WriteFile(from + "/added", "new");
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), to.c_str(), 1, 1, 0, 0, 1, &err), -1);
  ExpectState(KvError_CantOpenFileForWriting_EEXIST);
  EXPECT_FALSE(Exists(to + "/added"));
  // removeTarget replaces it.
  WriteFile(to + "/stale", "");
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), to.c_str(), 1, 0, 1, 0, 1, &err), 0);
  EXPECT_EQ(Listing(to), Listing(from));
  // Parents are made on request only.
  std::string deep = dir / "x/y/z";
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), deep.c_str(), 0, 1, 0, 0, 1, &err), -1);
  ExpectState(KvError_CantOpenFileForWriting_ENOENT);
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), deep.c_str(), 0, 1, 0, 1, 0, &err), 0);
  EXPECT_EQ(Listing(deep), Listing(from));
  EXPECT_EQ(KvUtils_CopyDir((dir / "nofrom").c_str(), (dir / "t2").c_str(), 0, 1, 0, 0, 1, &err), -1);
  ExpectState(KvError_CantOpenDir_ENOENT);
  // A pending error stops the call before it does anything.
  KvError_SetFromErrno(KvErrorGroup_OpenForReading, EIO, "earlier", nullptr, -1, &err);
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), (dir / "t3").c_str(), 0, 1, 0, 0, 1, &err), -1);
  EXPECT_FALSE(Exists(dir / "t3"));
  ExpectState(KvError_CantOpenFileForReading_EIO);
}

// A target whose parents cannot all be made is reported with the cause of the uppermost
// one that failed, not as a missing name: a file on the way, a read-only mount (mounting
// needs root).
TEST_F(FileTest, CopyDirNamesWhyItsTargetsParentsCannotBeMade) {
  std::string from = dir / "from";
  MakeTree(from);
  WriteFile(dir / "file", "");
  const std::string ro = dir / "ro";
  krel_test::SmallFilesystem readOnly(ro, "64k", MS_RDONLY);
  const bool mounted = readOnly.mounted();
  const struct {
    const char* what;
    std::string to;
    bool available;
    KvErrorType state;
  } cases[] = {{"a file on the way", dir / "file/x/y", true, KvError_CantOpenFileForWriting_ENOTDIR},
               {"a read-only mount", ro + "/x/y", mounted, KvError_CantOpenFileForWriting_EROFS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.available) continue;
    EXPECT_EQ(KvUtils_CopyDir(from.c_str(), c.to.c_str(), 0, 1, 0, 1, 0, &err), -1);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->type, c.state);
    EXPECT_EQ(std::string(err->data.file_open.filename), c.to);
    KvError_Release(&err);
  }
  if (!mounted) GTEST_SKIP() << "not tried, mounting a tmpfs needs root: a read-only mount";
}

TEST_F(FileTest, CopyDirReportsAFileThatCannotBeCopied) {
  std::string from = dir / "from";
  MakeTree(from);
  fs::create_symlink(dir / "gone", from + "/sub/dangling");
  EXPECT_EQ(KvUtils_CopyDir(from.c_str(), (dir / "to").c_str(), 1, 1, 0, 0, 1, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading_ENOENT);
  EXPECT_EQ(std::string(err->data.file_open.filename), from + "/sub/dangling");
}

TEST_F(FileTest, TraceOfOpenAndClose) {
  std::string base = dir / "io";
  std::string a = dir / "a";
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KREL_IOLOG", base.c_str(), 1);
    setenv("KREL_IOLOG_LEVELS", "0,2,3", 1);
    KvError e = nullptr;
    KSUtils_Init(&e);
    int fd = KvUtils_OpenWriteFileDefaultMode(a.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC, &e);
    KvUtils_CloseWriteFile(fd, 0, &e);
    KvUtils_GetFileSize(a.c_str(), 0, &e);
    KvUtils_OpenReadFileDefault((dir / "none").c_str(), &e);
    _exit(0);
  }
  waitpid(pid, nullptr, 0);
  std::string text = ReadFile(base + "." + std::to_string(pid));
  auto has = [&](const std::string& s) { return text.find(s) != std::string::npos; };
  EXPECT_TRUE(has("OpenWriteFile(filename=" + a + ",more_flags=0x80240, mode=0666):Start\n")) << text;
  EXPECT_TRUE(has("OpenWriteFile(filename=" + a + ",more_flags=0x80240, mode=0666):Finish with result: fd="));
  EXPECT_TRUE(has("):Finish with success: End\n"));
  EXPECT_TRUE(has("GetFileSize(filename=" + a + "):Finish with result: filesize=0\n"));
  EXPECT_TRUE(has("OpenReadFile(filename=" + (dir / "none") + ",more_flags=0x80000):Finish with error. Errno=2\n"));
}

// Threads that open and close files at once hand descriptor numbers to each other
// through the kernel. Each file must still end up under its own requested name with
// its own data, no in-progress file may be left over, and (under ThreadSanitizer) the
// descriptor table must not be raced on.
TEST_F(FileTest, ThreadsOpeningAndClosingAtOnceKeepTheirOwnNames) {
  constexpr int kThreads = 6;
  constexpr int kFiles = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KvError e = nullptr;
      for (int i = 0; i < kFiles && failures.load() == 0; ++i) {
        std::string name = dir / ("f" + std::to_string(t) + "-" + std::to_string(i));
        int w = KvUtils_OpenWriteFileDefaultMode(name.c_str(), O_CREAT | O_TRUNC | O_CLOEXEC, &e);
        bool ok = w >= 0 && write(w, name.data(), name.size()) == static_cast<ssize_t>(name.size());
        ok = KvUtils_CloseWriteFile(w, 0, &e) == 0 && ok;
        int r = ok ? KvUtils_OpenReadFileDefault(name.c_str(), &e) : -1;
        char buffer[4096];
        ssize_t n = r >= 0 ? read(r, buffer, sizeof buffer) : -1;
        ok = ok && n >= 0 && std::string(buffer, static_cast<size_t>(n)) == name;
        if (r >= 0 && KvUtils_CloseReadFile(r, &e) != 0) ok = false;
        if (!ok || e) failures.fetch_add(1);
        KvError_Release(&e);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(std::string(dir / ""))) {
    ++files;
    EXPECT_NE(entry.path().filename().string()[0], '_') << entry.path();
  }
  EXPECT_EQ(files, kThreads * kFiles);
}

}  // namespace

namespace {

// A held directory's files are reached through its descriptor: the directory's own
// name may be moved away and replaced by a link meanwhile, and forks reach it too.
TEST_F(FileTest, AHeldDirectorysFilesGoThroughItsDescriptor) {
  std::string real = dir / "real", elsewhere = dir / "elsewhere";
  ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  int fd = open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char* held = KvUtils_HoldDirectory(fd, "/as/shown", &err);
  ASSERT_NE(held, nullptr);
  std::string h = held;
  free(held);
  EXPECT_EQ(KvUtils_IsHeldDirectory(fd), 1);
  ASSERT_EQ(rename(real.c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), real.c_str()), 0);

  WriteThrough(h + "/f", "data");
  EXPECT_EQ(ReadFile(dir / "moved/f"), "data");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(KvUtils_IsDirectory(h.c_str()), 1);
  EXPECT_EQ(KvUtils_GetFileSize((h + "/f").c_str(), 0, &err), 4);
  EXPECT_EQ(KvUtils_Access(h.c_str(), W_OK | X_OK), 0);
  EXPECT_EQ(KvUtils_Mkdirhier((h + "/sub").c_str(), 0755, 0, &err), 0);
  EXPECT_TRUE(fs::is_directory(dir / "moved/sub"));
  DIR* d = KvUtils_OpenDir(h.c_str(), &err);
  ASSERT_NE(d, nullptr);
  int entries = 0;
  while (struct dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  KvUtils_CloseDir(d, &err);
  EXPECT_EQ(entries, 2);
  char* shown = KvUtils_ShownPath((h + "/f").c_str(), &err);
  EXPECT_STREQ(shown, "/as/shown/f");
  free(shown);
  // An error names the file as the user knows it.
  EXPECT_EQ(KvUtils_OpenReadFile((h + "/none").c_str(), KVUTILS_EXACT_NAME, &err), -1);
  ASSERT_NE(err, nullptr);
  EXPECT_STREQ(err->data.file_open.filename, "/as/shown/none");
  KvError_Release(&err);

  // A fork that closes all else keeps the directory, and writes there.
  pid_t pid = fork();
  if (pid == 0) {
    KvError e = nullptr;
    KvUtils_CloseAllFilehandlesExcept(nullptr, 0, &e);
    int out = KvUtils_OpenWriteFileDefaultMode((h + "/child").c_str(), O_CREAT, &e);
    _exit(out >= 0 && KvUtils_CloseWriteFile(out, 0, &e) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Exists(dir / "moved/child"));
  EXPECT_EQ(KvUtils_Unlink((h + "/child").c_str()), 0);
  EXPECT_FALSE(Exists(dir / "moved/child"));

  // Released, the name is an ordinary relative path again.
  KvUtils_ReleaseHeldDirectory(fd);
  EXPECT_EQ(KvUtils_IsHeldDirectory(fd), 0);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "closed";
  EXPECT_EQ(KvUtils_IsDirectory(h.c_str()), 0);
}

}  // namespace
