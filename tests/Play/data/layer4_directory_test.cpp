// File-level reading of recording directories: headers of content files, the test
// whether a path is a recording, and the continuation named by a cnt file. Fixtures are
// written with the real layer-3 writers in a temporary directory.
#include <gtest/gtest.h>

#include <dirent.h>

#include "Play/data/KSL4Directory.h"
#include "Play/data/KSL4Header.h"
#include "PlayDataTestUtil.h"

using namespace playdata_test;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

using kestrel::Ptr;
using kestrel::Time;
using kestrel::TimeDiff;
namespace layer4 = kestrel::layer4;

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

Ptr<layer4::HeaderData> Header(const std::string& path) {
  KvError err = nullptr;
  Ptr<layer4::HeaderData> h = layer4::ReadHeaderOfFilename(path.c_str(), &err);
  KvError_Release(&err);
  return h;
}

TEST(Layer4Header, OnlyTheTwoCookiesAreAcceptedExactly) {
  struct Case {
    const char* cookie;
    bool accepted;
  } cases[] = {{"Kinevista", true},        {"ScreenChronicle", true}, {"ScreenChronicl", false},
               {"ScreenChronicleX", false}, {"Kinevist", false},        {"KinevistaX", false},
               {"", false},                 {"ScreenChronicle.gly", false}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cookie);
    HeaderSpec spec;
    spec.cookie = c.cookie;
    spec.version = "7.3-beta";
    spec.stamp = Tv(1234, 567);
    std::string path = dir / "key.scrib";
    WriteContentFile(path, spec, nullptr);
    Ptr<layer4::HeaderData> h = Header(path);
    ASSERT_EQ(h.IsNull(), !c.accepted);
    if (!h) continue;
    EXPECT_STREQ(h->fMagicCookie, c.cookie);
    EXPECT_STREQ(h->fFormatVersion, "7.3-beta");
    EXPECT_EQ(h->fTimeStamp, Time(1234, 567));
    EXPECT_EQ(h->fSwitchedFromFile, 0);
    EXPECT_TRUE(h->fSwitchedFromTime.IsNull());
  }
}

TEST(Layer4Header, MissingFramesAndEarlyEnds) {
  TempDir dir;
  // No TimeStamp: the time of reading; a SwitchedFromFile frame sets flag and time.
  HeaderSpec spec;
  spec.timeStamp = false;
  spec.switchedFrom = true;
  spec.switchedFromTime = Tv(1700000000, 5);
  WriteContentFile(dir / "a", spec, nullptr);
  Time before(KvTimeNow());
  Ptr<layer4::HeaderData> h = Header(dir / "a");
  Time after(KvTimeNow());
  ASSERT_TRUE(h);
  EXPECT_LE(before, h->fTimeStamp);
  EXPECT_LE(h->fTimeStamp, after);
  EXPECT_EQ(h->fSwitchedFromFile, 1);
  EXPECT_EQ(h->fSwitchedFromTime, Time(1700000000, 5));

  // A file that ends before EndOfHeader: written without it, and a valid one cut short.
  KvError err = nullptr;
  KvL3OutFile_struct* out = OpenOutput(dir / "b", &err);
  KvL3WriteMagicCookie(out, "ScreenChronicle", &err);
  KvL3WriteFormatVersion(out, "1.0", &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
  EXPECT_FALSE(Header(dir / "b"));
  out = OpenOutput(dir / "c", &err);
  WriteHeader(out, HeaderSpec(), &err);
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);
  std::string whole = ReadFile(dir / "c");
  ASSERT_TRUE(Header(dir / "c"));
  for (size_t cut : {size_t(0), size_t(3), whole.size() / 2, whole.size() - 8}) {
    WriteFile(dir / "d", whole.substr(0, cut));
    EXPECT_FALSE(Header(dir / "d")) << cut;
  }
  EXPECT_FALSE(Header(dir / "missing"));
}

// The candidates of a directory in readdir order (the order the test must work with).
std::vector<std::string> CandidatesInReaddirOrder(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("key.", 0) == 0 || n.rfind("mot.", 0) == 0 || n.rfind("twp.", 0) == 0)
      names.push_back(n);
  }
  closedir(d);
  return names;
}

void WriteValid(const std::string& path) { WriteContentFile(path, HeaderSpec(), nullptr); }

TEST(Layer4IsKrelRecording, CandidatesAndTheirBudget) {
  TempDir root;
  auto make = [&](const std::string& sub) {
    std::string d = root / sub;
    mkdir(d.c_str(), 0777);
    return d;
  };
  auto is = [](const std::string& path) {
    KvError err = nullptr;
    bool r = layer4::IsKrelRecording(path, &err);
    ExpectNoError(err);
    return r;
  };
  std::string plain = make("plain");
  WriteValid(plain + "/" + FileName("mot", 5));
  EXPECT_TRUE(is(plain));
  EXPECT_FALSE(is(plain + "/" + FileName("mot", 5)));  // a file is no recording
  EXPECT_FALSE(is(root / "missing"));

  std::string progress = make("progress");
  for (const char* kind : {"key", "mot", "twp"}) WriteValid(progress + "/_" + FileName(kind, 1));
  EXPECT_FALSE(is(progress));

  std::string others = make("others");
  for (const char* kind : {"end", "cnt"}) WriteValid(others + "/" + FileName(kind, 1));
  WriteValid(others + "/img.1.0.scrib");
  WriteValid(others + "/ke");
  EXPECT_FALSE(is(others));

  // Five broken candidates; then the one met fifth, or fourth, gets a valid header.
  std::string budget = make("budget");
  for (int i = 0; i < 5; ++i) WriteFile(budget + "/" + FileName(i % 2 ? "mot" : "key", i), "junk");
  std::vector<std::string> order = CandidatesInReaddirOrder(budget);
  ASSERT_EQ(order.size(), 5u);
  WriteValid(budget + "/" + order[4]);
  EXPECT_FALSE(is(budget));
  WriteFile(budget + "/" + order[4], "junk");
  WriteValid(budget + "/" + order[3]);
  EXPECT_TRUE(is(budget));
}

TEST(Layer4ProcessContDir, TextOfTheCntFile) {
  TempDir root;
  char* real = realpath(root.path().c_str(), nullptr);
  std::string base = real;
  free(real);
  std::string a = base + "/a";
  mkdir(a.c_str(), 0777);
  std::string slashes;
  for (int i = 0; i < 1250; ++i) slashes += "abc/";  // 5000 bytes, no line end
  std::string expected2048;
  for (int i = 0; i < 512; ++i) expected2048 += "/abc";
  struct Case {
    const char* name;
    std::string text;
    const char* expected;  // relative to base; null: no continuation
  } cases[] = {
      {"relative with CR LF", "../next\r\nrest", "/next"},
      {"LF only", "sub\nother", "/a/sub"},
      {"NUL ends the text", std::string("x/./y\0z", 7), "/a/x/y"},
      {"empty", "", nullptr},
  };
  const Time id(1700000000, 42);
  const std::string cnt = a + "/" + FileName("cnt", 1700000000, 42);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(cnt, c.text);
    KvError err = nullptr;
    char* got = layer4::ProcessContDir(a.c_str(), id, &err);
    ExpectNoError(err);
    if (!c.expected) {
      EXPECT_EQ(got, nullptr);
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), base + c.expected);
    }
    free(got);
  }
  WriteFile(cnt, "/some/where/else\n");
  KvError err = nullptr;
  char* got = layer4::ProcessContDir(a.c_str(), id, &err);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "/some/where/else");
  free(got);

  WriteFile(cnt, slashes);
  got = layer4::ProcessContDir(a.c_str(), id, &err);
  ExpectNoError(err);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), a + expected2048);
  free(got);

  // No cnt file for that id: no continuation and no error, even with a stale record.
  got = layer4::ProcessContDir(a.c_str(), Time(1, 0), &err);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(layer4::ProcessContDir(a.c_str(), Time(1, 0), nullptr), nullptr);
}

}  // namespace

namespace {

// Which directories and files count as still being recorded: names only, as the
// recorders leave them (a motion file under its in-progress name until it is closed,
// the end marker written last).
TEST(Layer4IsStillBeingRecorded, TheInProgressMotionFileWithoutAnEndMarker) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool recording;
  } cases[] = {
      {"being written", {FileName("key", 100), "_" + FileName("mot", 100)}, true},
      {"finished", {FileName("key", 100), FileName("mot", 100), FileName("end", 130)}, false},
      {"closed but without end marker", {FileName("key", 100), FileName("mot", 100)}, false},
      {"end marker beside an in-progress name", {FileName("key", 100), "_" + FileName("mot", 100), FileName("end", 130)}, false},
      {"another in-progress file", {FileName("key", 100), FileName("mot", 100), "_" + FileName("key", 120)}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const std::string& n : c.names) WriteFile(dir / n, "");
    EXPECT_EQ(layer4::IsStillBeingRecorded(dir.path()), c.recording);
    // The motion file itself, by either of its names.
    EXPECT_EQ(layer4::IsStillBeingRecorded(dir / FileName("mot", 100)), c.recording);
    EXPECT_FALSE(layer4::IsStillBeingRecorded(dir / FileName("key", 100)));
  }
  EXPECT_FALSE(layer4::IsStillBeingRecorded("/nonexistent/recording"));

  // A recording that went on in another directory is still being recorded there.
  TempDir root;
  const std::string first = root / "first", second = root / "second";
  mkdir(first.c_str(), 0777);
  mkdir(second.c_str(), 0777);
  WriteFile(first + "/" + FileName("key", 100), "");
  WriteFile(first + "/" + FileName("mot", 100), "");
  WriteFile(first + "/" + FileName("cnt", 110), "../second\n");
  WriteFile(second + "/" + FileName("key", 110), "");
  WriteFile(second + "/_" + FileName("mot", 110), "");
  EXPECT_TRUE(layer4::IsStillBeingRecorded(first));
  WriteFile(second + "/" + FileName("end", 140), "");
  EXPECT_FALSE(layer4::IsStillBeingRecorded(first));
  // A cnt file that leads back to its own directory ends the search.
  WriteFile(second + "/" + FileName("cnt", 150), "../first\n");
  std::filesystem::remove(second + "/" + FileName("end", 140));
  std::filesystem::rename(second + "/_" + FileName("mot", 110), second + "/" + FileName("mot", 110));
  EXPECT_FALSE(layer4::IsStillBeingRecorded(first));
}

}  // namespace
