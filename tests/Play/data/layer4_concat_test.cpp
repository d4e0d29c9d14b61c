// Joining the split files of a recording, checked through the real krel-l3toascii dump
// of the result.
#include <gtest/gtest.h>

#include "Play/data/KSL4ConcatFiles.h"
#include "PlayDataTestUtil.h"
#include "recfile/KvL3Write.h"

using namespace playdata_test;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Dump(const std::string& path) {
  std::string out;
  krel_test::Run({std::string(getenv("KREL_DIR")) + "/bin/krel-l3toascii", path}, &out, nullptr,
                 {"TZ=UTC"});
  return out;
}

// A recording file: its state part (a screen size), StartGraphic, InitTimeSync at start,
// one TimeSync, and a WillSwitchToFile when willSwitch is not 0.
void WriteRecording(const std::string& path, long start, long switchedFrom, long willSwitch,
                    int32_t width) {
  HeaderSpec h;
  h.stamp = Tv(start);
  h.switchedFrom = switchedFrom != 0;
  h.switchedFromTime = Tv(switchedFrom);
  WriteContentFile(path, h, [&](KvL3OutFile_struct* out, KvError* err) {
    const int32_t sizes[1][2] = {{width, 480}};
    KvL3WriteScreenDimensions(out, sizes, 1, err);
    KvL3WriteStartGraphic(out, err);
    timeval init = Tv(start), sync = Tv(start + 1), will = Tv(willSwitch);
    KvL3WriteInitTimeSync(out, &init, err);
    KvL3WriteTimeSync(out, &sync, err);
    if (willSwitch) KvL3WriteWillSwitchToFile(out, &will, err);
  });
}

TEST(Layer4ConcatFiles, SwitchedFilesJoinIntoOneBody) {
  // The sanitizer builds that leave out Utils have no dump tool to read the result with.
  if (access((std::string(getenv("KREL_DIR")) + "/bin/krel-l3toascii").c_str(), X_OK) != 0)
    GTEST_SKIP() << "krel-l3toascii is not part of this build";
  TempDir dir;
  std::string first = dir / "mot.1", second = dir / "mot.2", out = dir / "joined";
  WriteRecording(first, 100, 0, 200, 640);
  WriteRecording(second, 200, 200, 0, 800);
  // Given in the wrong order: sorted by their time stamps.
  char* files[] = {const_cast<char*>(second.c_str()), const_cast<char*>(first.c_str())};
  KvError err = nullptr;
  kestrel::layer4::ConcatFiles(files, 2, out.c_str(), false, nullptr, nullptr, true, true, 0, &err);
  ExpectNoError(err);
  std::string d = Dump(out);
  EXPECT_EQ(Count(d, "MagicCookie:"), 1u) << d;
  EXPECT_EQ(Count(d, "ScreenDimensions:"), 1u) << d;
  EXPECT_EQ(Count(d, "width = 640"), 1u) << d;
  EXPECT_EQ(Count(d, "StartGraphic:"), 1u) << d;
  EXPECT_EQ(Count(d, "InitTimeSync:"), 1u) << d;
  EXPECT_EQ(Count(d, "InitTimeSync: Thu Jan  1 00:01:40 1970"), 1u) << d;
  EXPECT_EQ(Count(d, "TimeSync: Thu Jan  1 00:01:41 1970"), 1u) << d;
  EXPECT_EQ(Count(d, "= 201.000000s"), 1u) << d;
  EXPECT_EQ(Count(d, "WillSwitchToFile:"), 0u) << d;
  EXPECT_LT(d.find("= 101.000000s"), d.find("= 201.000000s"));

  // Not switched at the same instant: both state parts stay, the switch frame goes.
  WriteRecording(second, 200, 199, 0, 800);
  kestrel::layer4::ConcatFiles(files, 2, (dir / "apart").c_str(), false, nullptr, nullptr, true, true,
                               0, &err);
  ExpectNoError(err);
  d = Dump(dir / "apart");
  EXPECT_EQ(Count(d, "StartGraphic:"), 2u) << d;
  EXPECT_EQ(Count(d, "InitTimeSync:"), 2u) << d;
  EXPECT_EQ(Count(d, "width = 800"), 1u) << d;
  EXPECT_EQ(Count(d, "WillSwitchToFile:"), 0u) << d;

  // With exclusive set an existing output is left as it was.
  WriteFile(dir / "taken", "mine");
  kestrel::layer4::ConcatFiles(files, 2, (dir / "taken").c_str(), false, nullptr, nullptr, true, true,
                               0, &err);
  EXPECT_NE(err, nullptr);
  KvError_Release(&err);
  EXPECT_EQ(ReadFile(dir / "taken"), "mine");

  // One input is copied byte for byte.
  kestrel::layer4::ConcatFiles(files, 1, (dir / "copy").c_str(), false, nullptr, nullptr, true, true, 0,
                               &err);
  ExpectNoError(err);
  EXPECT_EQ(ReadFile(dir / "copy"), ReadFile(second));
}

TEST(Layer4ConcatFiles, BrokenInputsFailAndLeaveNoOutput) {
  TempDir dir;
  std::string good = dir / "good", out = dir / "out";
  WriteRecording(good, 100, 0, 0, 640);
  // No InitTimeSync after StartGraphic.
  WriteContentFile(dir / "noinit", HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    KvL3WriteStartGraphic(out, err);
    KvL3WriteDeleteAllObjects(out, err);
  });
  WriteFile(dir / "junk", "not a recording at all");
  WriteFile(out, "earlier");
  for (const char* bad : {"noinit", "junk", "missing"}) {
    SCOPED_TRACE(bad);
    std::string path = dir / bad;
    char* files[] = {const_cast<char*>(good.c_str()), const_cast<char*>(path.c_str())};
    KvError err = nullptr;
    kestrel::layer4::ConcatFiles(files, 2, out.c_str(), false, nullptr, nullptr, false, false, 0, &err);
    EXPECT_NE(err, nullptr);
    KvError_Release(&err);
    EXPECT_EQ(ReadFile(out), "earlier");
    EXPECT_EQ(access((dir / "_out").c_str(), F_OK), -1);
  }
}

}  // namespace
