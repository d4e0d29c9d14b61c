// KSReCompress with "--compress-drawsegments" and "--uncompress-drawsegments": recordings
// written with the file format's writers, rewritten by the real program and read back
// through krel-l3toascii.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "Utils/SmallTools.h"
#include "Utils/krel-l3toascii/FixtureFiles.h"

using krel_test::TempDir;
using l3toascii_test::Fixture;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;
using smalltools_test::ToolResult;

namespace fs = std::filesystem;

namespace {

ToolResult ReCompress(const std::vector<std::string>& args) {
  return RunTool(ToolPath("bin", "KSReCompress"), args);
}

// The dump's frame lines without the "Frame #" lines.
std::vector<std::string> Frames(const std::string& file) {
  ToolResult d = RunTool(ToolPath("bin", "krel-l3toascii"), {file}, {"TZ=UTC"});
  EXPECT_EQ(d.code(), 0) << d.err;
  std::vector<std::string> lines;
  std::istringstream in(d.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Frame #", 0) != 0) lines.push_back(line);
  return lines;
}

// The headings of the segment and file-end frames, for checking their order.
std::vector<std::string> Headings(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find("Segments") != std::string::npos || l == "EndOfFile:" || l == "WillSwitchToFile:")
      out.push_back(l);
  return out;
}

// The DrawSegments frames with their segments, in order.
std::vector<std::string> Drawings(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : lines) {
    if (!l.empty() && l[0] != '\t') in = l.rfind("DrawSegments:", 0) == 0;
    if (in) out.push_back(l);
  }
  return out;
}

const XSegment kGrid[] = {{0, 0, 100, 0}, {0, 10, 100, 10}, {0, 20, 100, 20}};
const XSegment kGridReordered[] = {{0, 10, 100, 10}, {0, 0, 100, 0}, {0, 20, 100, 20}};
const XSegment kOne[] = {{5, 5, 6, 6}};

TEST(ReCompressDrawSegments, RepeatedSegmentsBecomeOneListAndComeBackUnchanged) {
  TempDir t;
  {
    Fixture f(t / "in");
    f.Header();
    KvL3WriteDrawSegments(f.out(), 10, 5, kGrid, 3, f.err());
    KvL3WriteDrawSegments(f.out(), 11, 6, kGrid, 3, f.err());
    KvL3WriteDrawSegments(f.out(), 10, 5, kOne, 1, f.err());
    KvL3WriteDrawSegments(f.out(), 10, 5, kGridReordered, 3, f.err());
    f.Close();
  }
  auto r = ReCompress({"--compress-drawsegments", t / "in", t / "out"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out,
            "Match: simple cache and map found nothing \n"
            "Match: simple cache and map found id 1\n"
            "Match: simple cache and map found nothing \n");
  EXPECT_EQ(r.err, "");
  std::vector<std::string> body = Headings(Frames(t / "out"));
  const std::vector<std::string> want = {
      "CreateSegmentsList_Diffized: segmentsListId=0001, nsegments=3",
      "DrawSegmentsFromList: drawable=0010, gc=0005, segmentsListId=0001",
      "DrawSegmentsFromList: drawable=0011, gc=0006, segmentsListId=0001",
      // One segment gains nothing from a list.
      "DrawSegments: drawable=0010, gc=0005, nsegments=1",
      // The same segments in another order are another drawing.
      "CreateSegmentsList_Diffized: segmentsListId=0002, nsegments=3",
      "DrawSegmentsFromList: drawable=0010, gc=0005, segmentsListId=0002",
      // Lists end with the file.
      "FreeSegmentsList: segmentsListId=0001",
      "FreeSegmentsList: segmentsListId=0002",
      "EndOfFile:",
  };
  EXPECT_EQ(body, want);

  r = ReCompress({"--uncompress-drawsegments", t / "out", t / "back"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(Drawings(Frames(t / "back")), Drawings(Frames(t / "in")));
  std::vector<std::string> back = Headings(Frames(t / "back"));
  EXPECT_EQ(std::count_if(back.begin(), back.end(),
                          [](const std::string& l) { return l.find("SegmentsList") != std::string::npos; }),
            0);
}

// A recording as the proxy writes it already holds lists numbered from 1: compressing
// must not give a second meaning to their IDs.
TEST(ReCompressDrawSegments, ListsOfTheInputAreExpandedBeforeCompressing) {
  TempDir t;
  {
    Fixture f(t / "in");
    f.Header();
    KvL3_DiffizedXSegment d[3];
    KvL3_DiffizeSegments(kGridReordered, 3, d);
    KvL3WriteCreateSegmentsList_Diffized(f.out(), 1, d, 3, f.err());
    KvL3WriteCreateSegmentsList_Absolute(f.out(), 2, kGrid, 3, f.err());
    KvL3WriteDrawSegmentsFromList(f.out(), 10, 5, 1, f.err());
    KvL3WriteDrawSegments(f.out(), 10, 5, kGrid, 3, f.err());
    KvL3WriteDrawSegmentsFromList(f.out(), 10, 5, 2, f.err());
    KvL3WriteDrawSegmentsFromList(f.out(), 10, 5, 1, f.err());
    // Never created: nothing can be drawn for it.
    KvL3WriteDrawSegmentsFromList(f.out(), 10, 5, 7, f.err());
    KvL3WriteFreeSegmentsList(f.out(), 1, f.err());
    KvL3WriteFreeAllSegmentsLists(f.out(), f.err());
    f.Close();
  }
  auto r = ReCompress({"--uncompress-drawsegments", t / "in", t / "plain"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::vector<std::string> plain = Drawings(Frames(t / "plain"));
  // Four drawings: list 1, the plain one, the absolute list 2, list 1 again.
  ASSERT_EQ(std::count_if(plain.begin(), plain.end(),
                          [](const std::string& l) { return l[0] != '\t'; }),
            4);

  r = ReCompress({"--compress-drawsegments", t / "in", t / "packed"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::vector<std::string> h = Headings(Frames(t / "packed"));
  // Each list is created once per ID while it lives.
  EXPECT_EQ(std::count(h.begin(), h.end(), "CreateSegmentsList_Diffized: segmentsListId=0001, nsegments=3"), 1);
  EXPECT_EQ(std::count(h.begin(), h.end(), "CreateSegmentsList_Diffized: segmentsListId=0002, nsegments=3"), 1);
  EXPECT_EQ(std::count_if(h.begin(), h.end(),
                          [](const std::string& l) { return l.rfind("CreateSegmentsList_Absolute", 0) == 0; }),
            0);
  EXPECT_EQ(std::count(h.begin(), h.end(), "FreeAllSegmentsLists:"), 0);

  r = ReCompress({"--uncompress-drawsegments", t / "packed", t / "back"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(Drawings(Frames(t / "back")), plain);
}

TEST(ReCompressDrawSegments, ListsEndBeforeAFileSwitchAndLaterDrawingsStayPlain) {
  TempDir t;
  {
    Fixture f(t / "in", {"gzip", "gzip -c"});
    f.Header();
    KvL3WriteDrawSegments(f.out(), 10, 5, kGrid, 3, f.err());
    const struct timeval when = {1700000001, 5};
    KvL3WriteWillSwitchToFile(f.out(), &when, f.err());
    KvL3WriteDrawSegments(f.out(), 10, 5, kGrid, 3, f.err());
    f.Close();
  }
  auto r = ReCompress({"--compress-drawsegments", "--compress-name", "gzip", "--compress-prog",
                       "gzip -c", t / "in", t / "out"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::vector<std::string> h = Headings(Frames(t / "out"));
  auto sw = std::find(h.begin(), h.end(), "WillSwitchToFile:");
  ASSERT_NE(sw, h.end());
  EXPECT_EQ(*(sw - 1), "FreeSegmentsList: segmentsListId=0001");
  EXPECT_EQ(*(sw + 1), "DrawSegments: drawable=0010, gc=0005, nsegments=3");
  EXPECT_EQ(h.back(), "EndOfFile:");
}

}  // namespace
