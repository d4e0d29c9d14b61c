// Meta information of recording directories: the key file chosen for a start time, the
// begin and end, pauses and the movie time they leave, continuations and their budget,
// the refusal of a directory without key files, and the file sets left out because their
// key file is cut. Directories are made in a temporary directory; key files are whole
// (header and EndOfFile) unless a test cuts them, time-warp, cnt and motion files have
// the contents a test needs, the others none.
#include <gtest/gtest.h>

#include <algorithm>

#include "Play/data/KSL4MetaInfo.h"
#include "PlayDataTestUtil.h"
#include "recfile/KvL3Write.h"

using namespace playdata_test;
using kestrel::layer4::MetaInfo;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

using kestrel::Ptr;
using kestrel::Time;
using kestrel::TimeDiff;
namespace layer4 = kestrel::layer4;

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

class Layer4MetaInfo : public ::testing::Test {
 protected:
  void SetUp() override { MetaInfo::ClearCaches(); }

  std::string Dir(const std::string& name) {
    std::string d = fRoot / name;
    mkdir(d.c_str(), 0777);
    return d;
  }
  static void Touch(const std::string& dir, const std::string& name) {
    if (name.find("key.") != std::string::npos)
      WriteContentFile(dir + "/" + name, HeaderSpec(), nullptr);
    else
      WriteFile(dir + "/" + name, "");
  }
  // A key file whose writing stopped after its header: its writer or its compressor died.
  static void CutKeyFile(const std::string& dir, const std::string& name, bool compressed = false) {
    KvError err = nullptr;
    KvL3OutFile_struct* out = OpenOutput(dir + "/" + name, &err);
    ASSERT_NE(out, nullptr);
    WriteHeader(out, HeaderSpec(), &err);
    if (compressed) KvL3WriteStartOfCompressedData(out, "gzip", &err);
    KvL3CloseOutput(out, 0, &err);
    ExpectNoError(err);
  }

  static Ptr<MetaInfo> Create(const std::string& path, Time start = Time(), bool scan = false,
                              int budget = 10) {
    KvError err = nullptr;
    Ptr<MetaInfo> info = MetaInfo::Create(path, start, scan, budget, &err);
    ExpectNoError(err);
    return info;
  }

  TempDir fRoot;
};

TEST_F(Layer4MetaInfo, KeyFileChosenForTheStartTimeInAnyListingOrder) {
  std::vector<int> times = {10, 20, 30};
  int n = 0;
  do {
    std::string dir = Dir("perm" + std::to_string(n++));
    for (int t : times) Touch(dir, FileName("key", t));
    Touch(dir, FileName("end", 40));
    struct {
      long start;
      long chosen;
    } cases[] = {{25, 20}, {5, 10}, {31, 30}, {10, 10}};
    for (auto c : cases) {
      SCOPED_TRACE(dir + " start " + std::to_string(c.start));
      Ptr<MetaInfo> info = Create(dir, Time(c.start, 0));
      ASSERT_TRUE(info);
      EXPECT_TRUE(info->fValid);
      EXPECT_EQ(info->fBegin, Time(10, 0));
      EXPECT_EQ(info->fEnd, Time(40, 0));
      EXPECT_TRUE(info->fEndFileSeen);
      EXPECT_EQ(info->fKeyFile, dir + "/" + FileName("key", c.chosen));
      EXPECT_EQ(info->fKeyFileDir, dir);
      EXPECT_EQ(info->fPath, dir);
    }
  } while (std::next_permutation(times.begin(), times.end()));
}

TEST_F(Layer4MetaInfo, PausesMapMovieTimeAndRecordingTime) {
  std::string dir = Dir("rec");
  Touch(dir, FileName("key", 0));
  Touch(dir, FileName("end", 300));
  // The later pause first: the reading sorts them.
  WriteContentFile(dir + "/" + FileName("twp", 0), HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    timeval a = Tv(200), b = Tv(230), c = Tv(100), d = Tv(110);
    KvL3WriteTimewarp(out, &a, &b, err);
    KvL3WriteTimeSync(out, &a, err);
    KvL3WriteTimewarp(out, &c, &d, err);
  });
  Ptr<MetaInfo> info = Create(dir);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->fTimewarps.size(), 2u);
  EXPECT_EQ(info->fTimewarps[0].fStart, Time(100, 0));
  EXPECT_EQ(info->fTimewarps[0].fRelTime, TimeDiff::Secs(100));
  EXPECT_EQ(info->fTimewarps[0].fAccumulatedPause, TimeDiff::Secs(10));
  EXPECT_EQ(info->fTimewarps[1].fRelTime, TimeDiff::Secs(190));
  EXPECT_EQ(info->fTimewarps[1].fAccumulatedPause, TimeDiff::Secs(40));
  EXPECT_EQ(info->fMovieLength, TimeDiff::Secs(260));
  struct {
    int rel;
    int abs;
  } toAbs[] = {{150, 160}, {0, 0}, {100, 100}, {50, 50}, {190, 200}, {200, 240}, {260, 300}};
  for (auto c : toAbs) EXPECT_EQ(info->RelTimeToAbsTime(TimeDiff::Secs(c.rel), nullptr), Time(c.abs, 0)) << c.rel;
  struct {
    int abs;
    int rel;
  } toRel[] = {{105, 100}, {250, 210}, {100, 100}, {110, 100}, {111, 101}, {50, 50}, {230, 190}, {300, 260}};
  for (auto c : toRel) EXPECT_EQ(info->AbsTimeToRelTime(Time(c.abs, 0), nullptr), TimeDiff::Secs(c.rel)) << c.abs;
  EXPECT_EQ(info->CompareRelTimeWithMovie(TimeDiff::Secs(261)), 1);
  EXPECT_EQ(info->CompareRelTimeWithMovie(TimeDiff::Usecs(-1)), -1);
  EXPECT_EQ(info->CompareRelTimeWithMovie(TimeDiff::Secs(260)), 0);
  EXPECT_EQ(info->CompareAbsTimeWithMovie(Time(300, 1)), 1);
  EXPECT_EQ(info->CompareAbsTimeWithMovie(Time(-1, 0)), -1);

  // Without pauses the two times differ by the begin only.
  std::string flat = Dir("flat");
  Touch(flat, FileName("key", 1000, 500));
  Touch(flat, FileName("end", 2000));
  Ptr<MetaInfo> plain = Create(flat);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->RelTimeToAbsTime(TimeDiff(7, 250), nullptr), Time(1007, 750));
  EXPECT_EQ(plain->AbsTimeToRelTime(Time(1007, 750), nullptr), TimeDiff(7, 250));
}

TEST_F(Layer4MetaInfo, EndOfAnUnfinishedRecordingFromItsLatestMotionFile) {
  std::string dir = Dir("rec");
  Touch(dir, "_" + FileName("key", 10));  // still being written: counts all the same
  Touch(dir, FileName("mot", 40));
  WriteContentFile(dir + "/_" + FileName("mot", 50), HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    timeval init = Tv(50), sync = Tv(57), will = Tv(58, 500000), early = Tv(51);
    KvL3WriteStartGraphic(out, err);
    KvL3WriteInitTimeSync(out, &init, err);
    KvL3WriteTimeSync(out, &sync, err);
    KvL3WriteWillSwitchToFile(out, &will, err);
    KvL3WriteTimeSync(out, &early, err);
  });
  Touch(dir, "img.10.0.scrib");
  Touch(dir, "img.2.1.scrib");
  Touch(dir, "img.2.0.scrib");
  Ptr<MetaInfo> info = Create(dir);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fKeyFile, dir + "/" + FileName("key", 10));
  EXPECT_EQ(info->fEnd, Time(50, 0));
  EXPECT_FALSE(info->fEndFileSeen);
  EXPECT_EQ(info->fMovieLength, TimeDiff::Secs(40));
  std::vector<std::pair<uint64_t, uint64_t>> ids;
  for (auto& id : info->fImageFileIds) ids.emplace_back(id.fMajor, id.fMinor);
  EXPECT_EQ(ids, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 0}, {2, 1}, {10, 0}}));

  info = Create(dir, Time(), true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fEnd, Time(58, 500000));

  // The latest motion file cannot be read: the load fails with the open error.
  std::string broken = Dir("broken");
  Touch(broken, FileName("key", 10));
  symlink("/nonexistent/target", (broken + "/" + FileName("mot", 60)).c_str());
  KvError err = nullptr;
  EXPECT_FALSE(MetaInfo::Create(broken, Time(), true, 10, &err));
  EXPECT_NE(err, nullptr);
  KvError_Release(&err);
}

TEST_F(Layer4MetaInfo, ContinuationsAndTheirBudget) {
  std::string a = Dir("a"), b = Dir("b");
  Touch(a, FileName("key", 10));
  Touch(a, FileName("mot", 10));
  WriteFile(a + "/" + FileName("cnt", 20), "../b\n");
  Touch(b, FileName("key", 5));  // earlier than anything in a: the begin moves
  Touch(b, FileName("mot", 30));
  Ptr<MetaInfo> info = Create(a);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fBegin, Time(5, 0));
  EXPECT_EQ(info->fEnd, Time(30, 0));
  EXPECT_FALSE(info->fContDirSet);
  EXPECT_EQ(info->fDirectories.size(), 2u);

  // Budget 0: the continuation is recorded but not followed, and no end is derived.
  info = Create(a, Time(), false, 0);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->fContDirSet);
  EXPECT_EQ(info->fContDir, b);
  EXPECT_TRUE(info->fEnd.IsNull());
  EXPECT_EQ(info->fDirectories.size(), 1u);

  // Two directories that name each other stop after the budget.
  WriteFile(b + "/" + FileName("cnt", 40), "../a\n");
  MetaInfo::ClearCaches();
  info = Create(a, Time(), false, 5);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fDirectories.size(), 6u);
  EXPECT_TRUE(info->fContDirSet);

  // A cnt file naming a directory that does not exist is ignored.
  std::string c = Dir("c");
  Touch(c, FileName("key", 1));
  Touch(c, FileName("mot", 2));
  WriteFile(c + "/" + FileName("cnt", 2), "../nowhere\n");
  info = Create(c);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->fContDirSet);
  EXPECT_EQ(info->fEnd, Time(2, 0));
}

TEST_F(Layer4MetaInfo, DirectoryWithoutKeyFileIsRefused) {
  std::string dir = Dir("nokey");
  Touch(dir, FileName("mot", 10));
  Touch(dir, FileName("end", 20));
  KvError err = nullptr;
  EXPECT_FALSE(MetaInfo::Create(dir, Time(), false, 10, &err));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenDir_NoKeyFile);
  EXPECT_EQ(ErrorText(err), "Error on opening directory \"" + dir +
                                "\" because the directory does not contain a Kestrel recording (no keyframe)");
  KvError_Release(&err);
  EXPECT_FALSE(MetaInfo::Create(dir, Time(), false, 10, nullptr));
  // Neither a plain file nor a missing path is a recording; no error is recorded.
  Touch(dir, "file");
  EXPECT_FALSE(MetaInfo::Create(dir + "/file", Time(), false, 10, &err));
  EXPECT_FALSE(MetaInfo::Create(dir + "/missing", Time(), false, 10, &err));
  EXPECT_EQ(err, nullptr);
}

// A file set whose key file was cut (its writer or compressor died, the disk filled) or
// left empty cannot start a replay: it is left out, named in fSkippedKeyFiles, and the
// recording begins with the first whole key file. Only the key files a choice rests on
// are read.
TEST_F(Layer4MetaInfo, FileSetsWhoseKeyFileIsCutAreLeftOut) {
  std::string dir = Dir("cut");
  CutKeyFile(dir, "_" + FileName("key", 10), true);
  WriteFile(dir + "/" + FileName("key", 20), "");
  CutKeyFile(dir, FileName("key", 30));
  Touch(dir, FileName("key", 40));
  Touch(dir, FileName("key", 50));
  for (int t : {10, 20, 30, 40, 50}) Touch(dir, FileName("mot", t));
  Touch(dir, FileName("end", 60));
  const std::vector<std::string> cut = {dir + "/" + FileName("key", 10), dir + "/" + FileName("key", 20),
                                        dir + "/" + FileName("key", 30)};
  struct {
    long start;
    long chosen;
  } cases[] = {{0, 40}, {15, 40}, {35, 40}, {45, 40}, {55, 50}};
  for (auto c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start));
    Ptr<MetaInfo> info = Create(dir, Time(c.start, 0));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fBegin, Time(40, 0));
    EXPECT_EQ(info->fKeyFile, dir + "/" + FileName("key", c.chosen));
    EXPECT_EQ(info->fMovieLength, TimeDiff::Secs(20));
    std::vector<std::string> skipped = info->fSkippedKeyFiles;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, cut);
  }

  // A later whole key file is never read when an earlier one starts the replay.
  std::string late = Dir("late");
  Touch(late, FileName("key", 10));
  WriteFile(late + "/" + FileName("key", 20), "");
  Ptr<MetaInfo> info = Create(late);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fKeyFile, late + "/" + FileName("key", 10));
  EXPECT_TRUE(info->fSkippedKeyFiles.empty());
}

TEST_F(Layer4MetaInfo, ARecordingWithoutAWholeKeyFileIsRefusedUntilOneIsWhole) {
  std::string dir = Dir("nowhole");
  CutKeyFile(dir, FileName("key", 10), true);
  WriteFile(dir + "/" + FileName("key", 20), "");
  Touch(dir, FileName("mot", 10));
  KvError err = nullptr;
  EXPECT_FALSE(MetaInfo::Create(dir, Time(), false, 10, &err));
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenDir_NoWholeKeyFile);
  EXPECT_EQ(ErrorText(err), "Error on opening directory \"" + dir +
                                "\" because every key file of the recording is cut or empty");
  KvError_Release(&err);
  EXPECT_FALSE(MetaInfo::Create(dir, Time(), false, 10, nullptr));
  // The key file's writer finishes it: the next reading sees it whole, without the
  // caches being cleared.
  Touch(dir, FileName("key", 20));
  Ptr<MetaInfo> info = Create(dir);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fKeyFile, dir + "/" + FileName("key", 20));
  EXPECT_EQ(info->fBegin, Time(20, 0));
}

}  // namespace
