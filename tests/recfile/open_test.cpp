// Opening a recording file by its name: the reader of a recording, or the reason why
// there is none, for each kind of thing a user may name.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "RecfileTestUtil.h"
#include "base/KvHeldDir.h"
#include "recfile/KvL3Open.h"

namespace recfile_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

void WriteRecording(const std::string& path) {
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
  ASSERT_NE(out, nullptr);
  WriteHeader(out, &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
}

struct OpenCase {
  const char* what;
  // Makes what is named in dir and returns the name to open.
  std::function<std::string(const std::string& dir)> make;
  KvL3OpenOutcome outcome;
  int sysErrno;  // checked where the outcome carries one
};

// Named in test listings by what it makes, not by its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.what; }

class OpenRecordingFile : public ::testing::TestWithParam<OpenCase> {};

// The directory of a test held as the recorder holds the directory it records into;
// released at the end.
class HeldDir {
 public:
  explicit HeldDir(const std::string& path) {
    KvError err = nullptr;
    name_ = KvUtils_HoldDirectory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path.c_str(), &err);
    ExpectNoError(err);
  }
  ~HeldDir() {
    const char* relative = nullptr;
    if (name_) KvUtils_ReleaseHeldDirectory(KvUtils_ResolveHeldPath(name_, &relative));
    free(name_);
  }
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  std::string Name() const { return name_ ? name_ : ""; }

 private:
  char* name_ = nullptr;
};

// The name of what make made below dir, once plainly and once through dir held.
std::string NameOf(const std::string& made, const std::string& dir, const HeldDir* held) {
  if (!held || made.compare(0, dir.size(), dir) != 0) return made;
  return held->Name() + made.substr(dir.size());
}

class OpenRecordingFileHeld : public ::testing::TestWithParam<OpenCase> {};

void OpensOrSaysWhy(const OpenCase& c, bool throughHeldDir) {
  krel_test::TempDir dir;
  const std::string made = c.make(dir.path());
  std::unique_ptr<HeldDir> held(throughHeldDir ? new HeldDir(dir.path()) : nullptr);
  const std::string name = NameOf(made, dir.path(), held.get());
  SCOPED_TRACE(name);
  // Looking at the name tells what opening it finds, without reading.
  int examinedErrno = -1;
  EXPECT_EQ(KvL3ExamineRecordingName(name.c_str(), &examinedErrno), c.outcome);
  KvL3OpenOutcome outcome = KvL3Open_NoReader;
  int sysErrno = -1;
  KvError err = nullptr;
  KvL3InFile_struct* in = KvL3OpenRecordingFile(name.c_str(), &outcome, &sysErrno, &err);
  EXPECT_EQ(outcome, c.outcome);
  EXPECT_EQ(KvL3OpenOutcomeReason(outcome, sysErrno) == nullptr, c.outcome == KvL3Open_Opened);
  if (c.outcome == KvL3Open_Missing || c.outcome == KvL3Open_BrokenLink) {
    EXPECT_EQ(sysErrno, c.sysErrno);
    EXPECT_EQ(examinedErrno, c.sysErrno);
  }
  if (c.outcome != KvL3Open_Opened) {
    EXPECT_EQ(in, nullptr);
    KvError_Release(&err);
    return;
  }
  ASSERT_NE(in, nullptr);
  // The reader reads the file that was named, from its first frame on.
  uint32_t type = 0;
  EXPECT_TRUE(KvL3NextFrame(in, &type, &err));
  EXPECT_EQ(type, static_cast<uint32_t>(KvL3FrameType_MagicCookie));
  KvL3CloseInput(in, &err);
  ExpectNoError(err);
}

TEST_P(OpenRecordingFile, OpensOrSaysWhy) { OpensOrSaysWhy(GetParam(), false); }

// A name below a directory the recorder holds is told as the same name would be.
TEST_P(OpenRecordingFileHeld, OpensOrSaysWhy) { OpensOrSaysWhy(GetParam(), true); }

const auto kNames = ::testing::Values(
        OpenCase{"Recording", [](const std::string& d) { WriteRecording(d + "/mot.scrib"); return d + "/mot.scrib"; },
                 KvL3Open_Opened, 0},
        // A file still under its in-progress name is read under its final one.
        OpenCase{"InProgressName",
                 [](const std::string& d) { WriteRecording(d + "/_mot.scrib"); return d + "/mot.scrib"; },
                 KvL3Open_Opened, 0},
        OpenCase{"Missing", [](const std::string& d) { return d + "/none.scrib"; }, KvL3Open_Missing, ENOENT},
        OpenCase{"MissingDirectoryAbove", [](const std::string& d) { return d + "/no/mot.scrib"; }, KvL3Open_Missing,
                 ENOENT},
        OpenCase{"LinkToNothing",
                 [](const std::string& d) {
                   EXPECT_EQ(symlink("none.scrib", (d + "/link.scrib").c_str()), 0);
                   return d + "/link.scrib";
                 },
                 KvL3Open_BrokenLink, ENOENT},
        OpenCase{"Directory", [](const std::string& d) { return d; }, KvL3Open_Directory, 0},
        // Refused at once: opening a FIFO for reading would wait for a writer.
        OpenCase{"Fifo",
                 [](const std::string& d) {
                   EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
                   return d + "/fifo";
                 },
                 KvL3Open_NotRegular, 0},
        OpenCase{"Device", [](const std::string&) { return std::string("/dev/null"); }, KvL3Open_NotRegular, 0},
        OpenCase{"DirectoryBelow",
                 [](const std::string& d) {
                   EXPECT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
                   return d + "/sub";
                 },
                 KvL3Open_Directory, 0});

const auto kCaseName = [](const auto& info) { return std::string(info.param.what); };
INSTANTIATE_TEST_SUITE_P(Names, OpenRecordingFile, kNames, kCaseName);
INSTANTIATE_TEST_SUITE_P(Names, OpenRecordingFileHeld, kNames, kCaseName);

// A file its owner may not read (the test's user is not root): refused, not missing.
TEST(OpenRecordingFileUnreadable, IsNotReadable) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  krel_test::TempDir dir;
  const std::string name = dir / "mot.scrib";
  WriteRecording(name);
  ASSERT_EQ(chmod(name.c_str(), 0), 0);
  KvL3OpenOutcome outcome = KvL3Open_Opened;
  int sysErrno = 0;
  KvError err = nullptr;
  EXPECT_EQ(KvL3OpenRecordingFile(name.c_str(), &outcome, &sysErrno, &err), nullptr);
  EXPECT_EQ(outcome, KvL3Open_NotReadable);
  EXPECT_EQ(KvL3ExamineRecordingName(name.c_str(), &sysErrno), KvL3Open_NotReadable);
  KvError_Release(&err);
}

}  // namespace
}  // namespace recfile_test
