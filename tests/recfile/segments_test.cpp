// Segment lists: the packed difference encoding, the draw frame's packed IDs, and the
// recording side's cache that turns repeated segment arrays into lists.
#include <map>
#include <random>

#include "FramesTestUtil.h"

using namespace frames_test;

namespace {

// Takes four values from g in a fixed order, as declarators and braced initializers are evaluated
// from left to right. The reading side can thus make the same segment again from an equal Gen. b %
// 9 lies in -8..8, on both sides of the nibble's limit of 7, and the last field in -128..127.
KvL3_DiffizedXSegment DiffOf(Gen& g) {
  // Small values too: they pick the narrow classes.
  int32_t a = g.I32(), b = g.I32();
  return {a, static_cast<int32_t>(g.I16()), b % 9, static_cast<int32_t>(g.U8()) - 128};
}

bool Same(const KvL3_DiffizedXSegment& a, const KvL3_DiffizedXSegment& b) {
  return a.start_x == b.start_x && a.start_y == b.start_y && a.delta_x == b.delta_x && a.delta_y == b.delta_y;
}

// Each row holds a frame type, its name, the number of variants v, a writer and a reader. Writer
// and reader both start a Gen from v, so the reader knows what to expect without being handed it.
// Their calls on g must stay in step: one more or one fewer on either side shifts every value
// after it.
std::vector<Row> SegmentRows() {
  return {
      {KvL3FrameType_CreateSegmentsList_Absolute, "CreateSegmentsList_Absolute", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t id = g.U32();
         int32_t n = g.Count();
         std::vector<XSegment> s;
         for (int32_t i = 0; i < n; ++i) s.push_back({g.I16(), g.I16(), g.I16(), g.I16()});
         KvL3WriteCreateSegmentsList_Absolute(o, id, s.data(), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t id = g.U32(), gid;
         int32_t n = g.Count(), gn;
         XSegment* s = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCreateSegmentsList_Absolute(in, &gid, &s, &gn, &err), 1);
         EXPECT_EQ(gid, id);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) {
           // Drawn in the order the writer used for x1, y1, x2 and y2.
           XSegment w = {g.I16(), g.I16(), g.I16(), g.I16()};
           ASSERT_TRUE(s[i].x1 == w.x1 && s[i].y1 == w.y1 && s[i].x2 == w.x2 && s[i].y2 == w.y2) << i;
         }
         free(s);
       }},
      {KvL3FrameType_CreateSegmentsList_Diffized, "CreateSegmentsList_Diffized", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint32_t id = g.U32();
         int32_t n = g.Count();
         std::vector<KvL3_DiffizedXSegment> s;
         for (int32_t i = 0; i < n; ++i) s.push_back(DiffOf(g));
         // An empty list is written from a null pointer, which the writer must accept when n is 0.
         KvL3WriteCreateSegmentsList_Diffized(o, id, n ? s.data() : nullptr, n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t id = g.U32(), gid;
         int32_t n = g.Count(), gn;
         KvL3_DiffizedXSegment* s = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadCreateSegmentsList_Diffized(in, &gid, &s, &gn, &err), 1);
         EXPECT_EQ(gid, id);
         ASSERT_EQ(gn, n);
         for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(Same(s[i], DiffOf(g))) << i;
         free(s);
       }},
      {KvL3FrameType_FreeAllSegmentsLists, "FreeAllSegmentsLists", 1,
       [](KvL3OutFile_struct* o, int, KvError* e) { KvL3WriteFreeAllSegmentsLists(o, e); },
       [](KvL3InFile_struct* in, int, uint32_t) {
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadFreeAllSegmentsLists(in, &err), 1);
       }},
      {KvL3FrameType_FreeSegmentsList, "FreeSegmentsList", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteFreeSegmentsList(o, g.U32(), e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t id;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadFreeSegmentsList(in, &id, &err), 1);
         EXPECT_EQ(id, g.U32());
       }},
      {KvL3FrameType_DrawSegmentsFromList, "DrawSegmentsFromList", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         // The IDs stand on both sides of each byte limit, such as 255 and 256. With v from 0 to
         // 7, v + 1 and 8 - v stay within the nine entries, and the three fields get different
         // widths in one frame: v = 0 gives 0, 1 and 0xffffffff. The reader below needs the same
         // table.
         static const uint32_t ids[] = {0, 1, 255, 256, 65535, 65536, 0xffffff, 0x1000000, 0xffffffff};
         KvL3WriteDrawSegmentsFromList(o, ids[v], ids[v + 1], ids[8 - v], e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         static const uint32_t ids[] = {0, 1, 255, 256, 65535, 65536, 0xffffff, 0x1000000, 0xffffffff};
         uint32_t d, gc, l;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadDrawSegmentsFromList(in, &d, &gc, &l, &err), 1);
         EXPECT_EQ(d, ids[v]);
         EXPECT_EQ(gc, ids[v + 1]);
         EXPECT_EQ(l, ids[8 - v]);
       }},
  };
}

FRAMES_ROUND_TRIP_SUITE(SegmentFrames, SegmentRows());

TEST(SegmentEncoding, WidthClasses) {
  // Class 0 is zero itself and takes no bytes, 1 is a nibble, 2 to 5 are one to four bytes, and 6
  // and 7 are wider. The sign costs a bit: 32768 no longer fits two signed bytes and goes to class
  // 4, while -32768 stays in 3.
  struct {
    int64_t v;
    int cls;
  } const signedCases[] = {{0, 0},      {-8, 1},     {7, 1},         {-9, 2},           {8, 2},
                           {127, 2},    {200, 3},    {-32768, 3},    {32768, 4},        {40000, 4},
                           {-8388608, 4}, {8388608, 5}, {INT32_MIN, 5}, {INT64_C(1) << 40, 6}, {INT64_MIN, 7}};
  for (const auto& c : signedCases) EXPECT_EQ(KvL3_SignedWidthClass(c.v), c.cls) << c.v;
  // Without a sign 65535 still fits two bytes. There is no nibble for 1, which takes a whole byte,
  // and -1 counts as the largest 64-bit number, hence class 7.
  struct {
    int64_t v;
    int cls;
  } const unsignedCases[] = {{0, 0}, {1, 2}, {255, 2}, {256, 3}, {65535, 3}, {65536, 4}, {0xffffff, 4},
                             {0x1000000, 5}, {0xffffffffLL, 5}, {-1, 7}};
  for (const auto& c : unsignedCases) EXPECT_EQ(KvL3_UnsignedWidthClass(c.v), c.cls) << c.v;
}

TEST(SegmentEncoding, GoldenDiffizedLists) {
  XSegment two[] = {{10, 20, 15, 20}, {15, 20, 15, 30}};
  KvL3_DiffizedXSegment d[2];
  // The first start is stored as it is, each later one as its distance from the end before it, and
  // each end as its distance from its own start. The second segment starts where the first ended,
  // at (15, 20), so its gap is (0, 0).
  KvL3_DiffizeSegments(two, 2, d);
  EXPECT_TRUE(Same(d[0], {10, 20, 5, 0}));
  EXPECT_TRUE(Same(d[1], {0, 0, 0, 10}));
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteCreateSegmentsList_Diffized(o, 1, d, 2, e); });
  // The header word holds 3-bit classes, from the lowest: first start, later gaps, deltas, count,
  // ID. 0x2482 is 2, 0, 2, 2, 2. After it come ID 1, count 2, start 0a 14, delta 05 00, no bytes
  // for the zero gap, and delta 00 0a. One class serves all deltas, so the 10 makes the 5 take a
  // byte too.
  EXPECT_EQ(Hex(body), Hex(B<uint16_t>(0x2482) + std::string("\x01\x02\x0a\x14\x05\x00\x00\x0a", 8) + std::string(2, '\0')))
      << "10 bytes and the frame's padding";

  XSegment one[] = {{1, 2, 3, 5}};
  KvL3_DiffizeSegments(one, 1, d);
  body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteCreateSegmentsList_Diffized(o, 3, d, 1, e); });
  // Nibble pairs share a byte with x in the low half: the start (1, 2) is 0x21 and the delta (2,
  // 3) is 0x32.
  EXPECT_EQ(Hex(body), Hex(B<uint16_t>(0x2441) + std::string("\x03\x01\x21\x32", 4) + std::string(2, '\0')));

  // A nibble of -3 is 0xd; 40000 takes three bytes, least significant first.
  KvL3_DiffizedXSegment odd[] = {{-3, 0, 40000, 0}};
  body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteCreateSegmentsList_Diffized(o, 1, odd, 1, e); });
  // Index 4 is the start pair, after the 2-byte header, the ID and the count.
  EXPECT_EQ(static_cast<uint8_t>(body[4]), 0x0d);
  EXPECT_EQ(Hex(body.substr(5, 6)), Hex(std::string("\x40\x9c\x00\x00\x00\x00", 6)));

  body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteCreateSegmentsList_Diffized(o, 9, nullptr, 0, e); });
  // A count of 0 has class 0 and no byte of its own, so just the ID's class is set. The last zero
  // is the frame's fill.
  EXPECT_EQ(Hex(body), Hex(B<uint16_t>(2 << 12) + std::string("\x09\x00", 2)));

  body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteDrawSegmentsFromList(o, 300, 7, 1, e); });
  // 0x0093 holds the classes 3, 2 and 2 for drawable, GC and list: 300 needs two bytes, 7 and 1
  // need one each.
  EXPECT_EQ(Hex(body), Hex(B<uint16_t>(0x0093) + B<uint16_t>(300) + "\x07\x01" + std::string(2, '\0')))
      << "6 bytes and the frame's padding";
}

TEST(SegmentEncoding, UndiffizingDamagedValuesWrapsQuietly) {
  // Sums wrap at 32 bits and are then cut to 16. INT32_MAX cut is -1; twice INT32_MAX wraps to -2;
  // adding INT32_MAX to that gives -3 as the next start, and its delta of 1 leads back to -2.
  KvL3_DiffizedXSegment d[] = {{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX, 1, -1}};
  XSegment s[2];
  KvL3_UndiffizeSegments(d, 2, s);
  EXPECT_EQ(s[0].x1, -1);
  EXPECT_EQ(s[0].x2, -2);
  EXPECT_EQ(s[1].x1, -3);
  EXPECT_EQ(s[1].x2, -2);
}

TEST(SegmentEncoding, ReadersRefuseDamagedCounts) {
  // A count of -1 stored in class 7: read as an empty list, nothing allocated from it.
  WithFrame(KvL3FrameType_CreateSegmentsList_Diffized, B<uint16_t>(2 << 12 | 7 << 9) + "\x01" + B<int64_t>(-1),
            [](KvL3InFile_struct* in) {
              uint32_t id;
              int32_t n = 0;
              KvL3_DiffizedXSegment* s = nullptr;
              KvError err = nullptr;
              ASSERT_EQ(KvL3ReadCreateSegmentsList_Diffized(in, &id, &s, &n, &err), 1);
              // The call succeeds and hands back the count as stored, not as 0.
              EXPECT_EQ(n, -1);
              free(s);
            });
  // Two billion segments promised, one stored (class-2 pairs).
  WithFrame(KvL3FrameType_CreateSegmentsList_Diffized,
            B<uint16_t>(2 | 2 << 6 | 5 << 9 | 2 << 12) + "\x01" + B<int32_t>(INT32_MAX) + "\x01\x02\x03\x04",
            [](KvL3InFile_struct* in) {
              uint32_t id;
              int32_t n = 0;
              KvL3_DiffizedXSegment* s = nullptr;
              KvError err = nullptr;
              ASSERT_EQ(KvL3ReadCreateSegmentsList_Diffized(in, &id, &s, &n, &err), 1);
              // The count is cut to the segments the frame really holds, and the one that is there
              // is kept.
              ASSERT_EQ(n, 1);
              EXPECT_TRUE(Same(s[0], {1, 2, 3, 4}));
              free(s);
            });
  // Zero-width gaps and deltas cost no bytes: two billion of them are refused, a few kept.
  for (int32_t n : {INT32_MAX, 5}) {
    // The classes of start, gaps and deltas are all 0 here, so the length of the frame sets no
    // bound on the count. The reader needs a limit of its own for this case.
    WithFrame(KvL3FrameType_CreateSegmentsList_Diffized, B<uint16_t>(5 << 9 | 2 << 12) + "\x01" + B<int32_t>(n),
              [n](KvL3InFile_struct* in) {
                uint32_t id;
                int32_t got = 0;
                KvL3_DiffizedXSegment* s = nullptr;
                KvError err = nullptr;
                EXPECT_EQ(KvL3ReadCreateSegmentsList_Diffized(in, &id, &s, &got, &err), n == 5 ? 1 : 0);
                if (n == 5) {
                  EXPECT_EQ(got, 5);
                  EXPECT_TRUE(Same(s[4], {0, 0, 0, 0}));
                }
                free(s);
              });
  }
  // Class 5 asks for a four-byte drawable, which the frame does not have, so the read must return
  // 0.
  WithFrame(KvL3FrameType_DrawSegmentsFromList, B<uint16_t>(5), [](KvL3InFile_struct* in) {
    uint32_t d, gc, l;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadDrawSegmentsFromList(in, &d, &gc, &l, &err), 0);
  });
}

// What a player sees of a file written through the cache: each draw as its segments.
struct Draw {
  // list stays 0 for a draw that carries its segments itself. The segments are copied at the time
  // of the draw, as the list may be freed later in the file.
  uint32_t type, drawable, gc, list;
  std::vector<XSegment> segments;
};

// Plays the file in order: list frames fill a table by ID, a draw from a list looks its segments
// up there, and a direct draw brings them along. Frames of other types are passed over. Draws come
// back in file order, and lists_created, if given, gets the number of lists made in the whole
// file.
std::vector<Draw> ReadDraws(const std::string& path, int* lists_created = nullptr) {
  KvError err = nullptr;
  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), path.c_str(), &err);
  std::map<uint32_t, std::vector<XSegment>> lists;
  std::vector<Draw> draws;
  uint32_t type;
  int created = 0;
  while (KvL3NextFrame(in, &type, &err)) {
    if (type == KvL3FrameType_CreateSegmentsList_Diffized) {
      uint32_t id;
      int32_t n;
      KvL3_DiffizedXSegment* d = nullptr;
      EXPECT_EQ(KvL3ReadCreateSegmentsList_Diffized(in, &id, &d, &n, &err), 1);
      EXPECT_EQ(lists.count(id), 0u) << "list IDs are not reused in a file";
      std::vector<XSegment> s(static_cast<size_t>(n));
      KvL3_UndiffizeSegments(d, n, s.data());
      lists[id] = s;
      free(d);
      ++created;
    } else if (type == KvL3FrameType_DrawSegmentsFromList) {
      Draw dr{type, 0, 0, 0, {}};
      EXPECT_EQ(KvL3ReadDrawSegmentsFromList(in, &dr.drawable, &dr.gc, &dr.list, &err), 1);
      EXPECT_EQ(lists.count(dr.list), 1u) << "list " << dr.list << " drawn before it was made";
      // If the list is unknown, the check above has failed already and the draw goes on with no
      // segments.
      dr.segments = lists[dr.list];
      draws.push_back(dr);
    } else if (type == KvL3FrameType_DrawSegments) {
      Draw dr{type, 0, 0, 0, {}};
      XSegment* s = nullptr;
      int32_t n;
      EXPECT_EQ(KvL3ReadDrawSegments(in, &dr.drawable, &dr.gc, &s, &n, &err), 1);
      dr.segments.assign(s, s + n);
      free(s);
      draws.push_back(dr);
    } else if (type == KvL3FrameType_FreeAllSegmentsLists) {
      // After this frame the IDs may start again. A file with two caches one after the other makes
      // list 1 twice, and passes the check for reused IDs because the table is emptied here. The
      // count of lists made is kept.
      lists.clear();
    }
  }
  KvL3CloseInput(in, &err);
  ExpectNoError(err);
  if (lists_created) *lists_created = created;
  return draws;
}

bool SameSegments(const std::vector<XSegment>& a, const XSegment* b, int32_t n) {
  if (a.size() != static_cast<size_t>(n)) return false;
  for (int32_t i = 0; i < n; ++i)
    if (a[i].x1 != b[i].x1 || a[i].y1 != b[i].y1 || a[i].x2 != b[i].x2 || a[i].y2 != b[i].y2) return false;
  return true;
}

// Each test draws through state_ into out_, calls Close and then reads path_ back with ReadDraws.
// Reading before Close would miss what Finish and the closing of the file still write.
class SegmentCache : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/mot.cache";
    out_ = KvL3OpenOutput(KvUtils_OpenWriteStream(path_.c_str(), 0, 0, &err_), 0, path_.c_str(), &err_);
    ASSERT_NE(out_, nullptr);
    state_ = KSRecPCDrawSegments_Init(&err_);
    ASSERT_NE(state_, nullptr);
  }
  void Close() {
    // Finish takes the output file, so it has to run while that is still open. Setting both
    // pointers to null keeps TearDown from closing a second time.
    KSRecPCDrawSegments_Finish(state_, out_, &err_);
    state_ = nullptr;
    KvL3CloseOutput(out_, 0, &err_);
    out_ = nullptr;
    ExpectNoError(err_);
  }
  void TearDown() override {
    if (out_) Close();
  }
  TempDir dir_;
  std::string path_;
  KvError err_ = nullptr;
  KvL3OutFile_struct* out_ = nullptr;
  KSRecPCDrawSegmentsState* state_ = nullptr;
};

// Even the repeated draw of the one segment stays a direct draw. created starts at -1, so the 0
// must come from ReadDraws.
TEST_F(SegmentCache, NoListForZeroOrOneSegment) {
  XSegment s = {1, 2, 3, 4};
  KSRecPCDrawSegments(state_, out_, 5, 6, nullptr, 0, &err_);
  KSRecPCDrawSegments(state_, out_, 5, 6, &s, 1, &err_);
  KSRecPCDrawSegments(state_, out_, 5, 6, &s, 1, &err_);
  Close();
  int created = -1;
  std::vector<Draw> draws = ReadDraws(path_, &created);
  ASSERT_EQ(draws.size(), 3u);
  for (const Draw& d : draws) EXPECT_EQ(d.type, static_cast<uint32_t>(KvL3FrameType_DrawSegments));
  EXPECT_EQ(created, 0);
}

// The cache goes by the segments alone: another GC finds the same list, while t, which differs
// from s in its last coordinate, 31 for 30, gets its own. IDs are given from 1 upwards.
TEST_F(SegmentCache, OneListPerArrayWhateverTheGC) {
  XSegment s[] = {{10, 20, 15, 20}, {15, 20, 15, 30}};
  XSegment t[] = {{10, 20, 15, 20}, {15, 20, 15, 31}};
  KSRecPCDrawSegments(state_, out_, 5, 6, s, 2, &err_);
  KSRecPCDrawSegments(state_, out_, 5, 7, s, 2, &err_);
  KSRecPCDrawSegments(state_, out_, 8, 7, t, 2, &err_);
  Close();
  int created = -1;
  std::vector<Draw> draws = ReadDraws(path_, &created);
  EXPECT_EQ(created, 2);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].list, 1u);
  EXPECT_EQ(draws[1].list, 1u);
  EXPECT_EQ(draws[1].gc, 7u);
  EXPECT_EQ(draws[2].list, 2u);
  EXPECT_TRUE(SameSegments(draws[2].segments, t, 2));
}

TEST_F(SegmentCache, ListIdsRestartAfterFinishAndInit) {
  XSegment s[] = {{1, 1, 2, 2}, {3, 3, 4, 4}};
  XSegment t[] = {{5, 5, 6, 6}, {7, 7, 8, 8}};
  KSRecPCDrawSegments(state_, out_, 1, 1, s, 2, &err_);
  KSRecPCDrawSegments(state_, out_, 1, 1, t, 2, &err_);
  // The switch to a new motion file: the old cache ends its lists, a new one starts.
  KSRecPCDrawSegments_Finish(state_, out_, &err_);
  // The finished state must not be used again, so Close gets the new one to finish. t was list 2
  // before and is now the first array of an empty cache.
  state_ = KSRecPCDrawSegments_Init(&err_);
  KSRecPCDrawSegments(state_, out_, 1, 1, t, 2, &err_);
  Close();
  std::vector<Draw> draws = ReadDraws(path_);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].list, 1u);
  EXPECT_EQ(draws[1].list, 2u);
  EXPECT_EQ(draws[2].list, 1u) << "the array is made again, as the first list";
  EXPECT_TRUE(SameSegments(draws[2].segments, t, 2));
}

TEST_F(SegmentCache, AStaleEntryNeverDrawsAListThatIsNotInTheFile) {
  XSegment s[] = {{1, 1, 2, 2}, {3, 3, 4, 4}};
  // Puts the array into the map with 0 for its ID, though no list frame was written. The key is
  // the raw bytes of the array. The draw then finds the entry but must not trust it, and writes
  // the segments directly.
  ASSERT_EQ(KSBigKeyMapL3ID_Insert(state_->map, s, sizeof s, 0, &err_), KSBigKeyMap_Created);
  KSRecPCDrawSegments(state_, out_, 1, 1, s, 2, &err_);
  Close();
  std::vector<Draw> draws = ReadDraws(path_);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].type, static_cast<uint32_t>(KvL3FrameType_DrawSegments));
  EXPECT_TRUE(SameSegments(draws[0].segments, s, 2));
}

TEST_F(SegmentCache, RandomSegmentsWithExtremesDecodeExactly) {
  // A fixed seed gives the same arrays in each run with the same library, so a failure can be
  // repeated.
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<int> coord(-32768, 32767), small(-20, 20), len(2, 60), pick(0, 9);
  std::vector<std::vector<XSegment>> arrays;
  for (int a = 0; a < 40; ++a) {
    std::vector<XSegment> s(static_cast<size_t>(len(rng)));
    short x = 0, y = 0;
    for (XSegment& seg : s) {
      // One value in ten on average is the lowest coordinate, one the highest, three are anywhere
      // and five lie near the value before. Going from -32768 to 32767 is a delta of 65535, more
      // than a signed 16-bit field holds, so the wider classes are used too.
      auto value = [&](short near) -> short {
        int p = pick(rng);
        if (p == 0) return -32768;
        if (p == 1) return 32767;
        if (p < 5) return static_cast<short>(coord(rng));
        // The sum is an int and is clamped before the cast: 32760 + 20 stops at 32767 instead of
        // wrapping to a negative value.
        return static_cast<short>(std::clamp(near + small(rng), -32768, 32767));
      };
      seg.x1 = value(x);
      seg.y1 = value(y);
      seg.x2 = value(seg.x1);
      seg.y2 = value(seg.y1);
      // The next segment starts near this end, which often gives the small gaps of joined lines.
      x = seg.x2;
      y = seg.y2;
    }
    arrays.push_back(s);
  }
  // The second round repeats all arrays with another GC, so it must find each list made in the
  // first: 40 lists for 80 draws.
  for (int round = 0; round < 2; ++round)
    for (size_t a = 0; a < arrays.size(); ++a)
      KSRecPCDrawSegments(state_, out_, 100 + static_cast<uint32_t>(a), round, arrays[a].data(),
                          static_cast<int32_t>(arrays[a].size()), &err_);
  Close();
  int created = -1;
  std::vector<Draw> draws = ReadDraws(path_, &created);
  EXPECT_EQ(created, 40);
  ASSERT_EQ(draws.size(), 80u);
  for (size_t i = 0; i < draws.size(); ++i) {
    // Draws come back in the order they were made, so draw 43 belongs to array 3 in the second
    // round.
    const std::vector<XSegment>& want = arrays[i % 40];
    EXPECT_EQ(draws[i].drawable, 100 + i % 40);
    EXPECT_TRUE(SameSegments(draws[i].segments, want.data(), static_cast<int32_t>(want.size()))) << "draw " << i;
  }
}

}  // namespace
