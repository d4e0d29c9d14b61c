// Control and timing frames: every frame round-trips with edge values, and the stored
// bodies are the documented ones.
#include "FramesTestUtil.h"

using namespace frames_test;

namespace {

// Draws seconds first and microseconds second, so each call uses up two values of the generator.
// Writers and checkers both go through here, which keeps their draws in step. Microseconds may
// exceed 999999, since any 32-bit value is taken.
struct timeval TimeOf(Gen& g) {
  struct timeval t;
  t.tv_sec = static_cast<time_t>(g.U32());
  t.tv_usec = static_cast<suseconds_t>(g.U32());
  return t;
}

// Time values come back as their low 32 bits, without sign.
void ExpectTime(const struct timeval& got, const struct timeval& want) {
  // The inner cast keeps the low 32 bits and the outer one widens them unsigned: a wanted -1 is
  // compared as 4294967295 where time_t has 64 bits.
  EXPECT_EQ(got.tv_sec, static_cast<time_t>(static_cast<uint32_t>(want.tv_sec)));
  EXPECT_EQ(got.tv_usec, static_cast<suseconds_t>(static_cast<uint32_t>(want.tv_usec)));
}

// Builds the row for a frame without a body. Its writer ignores the variant number, as there are
// no values to vary. The lambda copies the function pointer, so the row stays usable after this
// call returns.
Row Empty(uint32_t code, const char* name, void (*w)(KvL3OutFile_struct*, KvError*)) {
  return {code, name, 1, [w](KvL3OutFile_struct* o, int, KvError* e) { w(o, e); },
          [](KvL3InFile_struct* in, int, uint32_t) {
            uint32_t word;
            // Starts at -1 so that the 0 expected below must have been stored by the reader; a
            // call that left the count alone would fail.
            int got = -1;
            KvError err = nullptr;
            KvL3ReadUINT32Data(in, &word, 1, &got, &err);
            EXPECT_EQ(got, 0) << "an empty frame has no body";
          }};
}

// Builds the row for a frame holding one time value. Writer and checker share no data: each seeds
// its own Gen with the same variant number and so arrives at the same time.
Row TimeRow(uint32_t code, const char* name, void (*w)(KvL3OutFile_struct*, const struct timeval*, KvError*),
            int (*r)(KvL3InFile_struct*, struct timeval*, KvError*)) {
  return {code, name, 8,
          [w](KvL3OutFile_struct* o, int v, KvError* e) {
            Gen g(v);
            struct timeval t = TimeOf(g);
            w(o, &t, e);
          },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            // The result starts zeroed, so a field the reader skips shows up as a mismatch unless
            // the wanted value is itself 0.
            struct timeval want = TimeOf(g), got{};
            KvError err = nullptr;
            EXPECT_EQ(r(in, &got, &err), 1);
            ExpectTime(got, want);
          }};
}

// Each checker must draw from its Gen in exactly the order its writer did, counts included. A draw
// added, dropped or moved on one side shifts every later expected value.
std::vector<Row> ControlRows() {
  std::vector<Row> rows = {
      Empty(KvL3FrameType_StartGraphic, "StartGraphic", KvL3WriteStartGraphic),
      TimeRow(KvL3FrameType_InitTimeSync, "InitTimeSync", KvL3WriteInitTimeSync, KvL3ReadInitTimeSync),
      TimeRow(KvL3FrameType_TimeSync, "TimeSync", KvL3WriteTimeSync, KvL3ReadTimeSync),
      Empty(KvL3FrameType_Sync, "Sync", KvL3WriteSync),
      Empty(KvL3FrameType_Flush, "Flush", KvL3WriteFlush),
      {KvL3FrameType_Synchronize, "Synchronize", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteSynchronize(o, g.I32(), e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t got = 0;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSynchronize(in, &got, &err), 1);
         EXPECT_EQ(got, g.I32());
       }},
      TimeRow(KvL3FrameType_WillSwitchToFile, "WillSwitchToFile", KvL3WriteWillSwitchToFile,
              KvL3ReadWillSwitchToFile),
      TimeRow(KvL3FrameType_SwitchedFromFile, "SwitchedFromFile", KvL3WriteSwitchedFromFile,
              KvL3ReadSwitchedFromFile),
      Empty(KvL3FrameType_DeleteAllObjects, "DeleteAllObjects", KvL3WriteDeleteAllObjects),
      {KvL3FrameType_ScreenDimensions, "ScreenDimensions", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         int32_t n = g.Count();
         std::vector<int32_t> flat;
         // Two draws per screen: with n = 2 the third draw becomes sizes[1][0], which is the order
         // the checker's loop repeats.
         for (int32_t i = 0; i < 2 * n; ++i) flat.push_back(g.I32());
         KvL3WriteScreenDimensions(o, reinterpret_cast<const int32_t(*)[2]>(flat.data()), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         // The count is drawn before any size, as in the writer; got_n starts at a negative value
         // to reveal a reader that never sets it.
         int32_t n = g.Count(), got_n = -7;
         int32_t(*sizes)[2] = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadScreenDimensions(in, &sizes, &got_n, &err), 1);
         // Must stop the checker on a mismatch, because the loop below indexes the returned array
         // up to n.
         ASSERT_EQ(got_n, n);
         for (int32_t i = 0; i < n; ++i) {
           EXPECT_EQ(sizes[i][0], g.I32());
           EXPECT_EQ(sizes[i][1], g.I32());
         }
         // The reader hands over an array that the caller releases with free.
         free(sizes);
       }},
      {KvL3FrameType_Timewarp, "Timewarp", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         // Declarators are initialised left to right, so a takes the first two draws and b the
         // next two.
         struct timeval a = TimeOf(g), b = TimeOf(g);
         KvL3WriteTimewarp(o, &a, &b, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         struct timeval a = TimeOf(g), b = TimeOf(g), ga{}, gb{};
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadTimewarp(in, &ga, &gb, &err), 1);
         ExpectTime(ga, a);
         ExpectTime(gb, b);
       }},
      {KvL3FrameType_SelectScreens, "SelectScreens", 4,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         int32_t n = g.Count();
         std::vector<int32_t> s;
         for (int32_t i = 0; i < n; ++i) s.push_back(g.I32());
         KvL3WriteSelectScreens(o, s.data(), n, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t n = g.Count(), got_n = -1;
         int32_t* s = nullptr;
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadSelectScreens(in, &s, &got_n, &err), 1);
         ASSERT_EQ(got_n, n);
         // EXPECT_EQ evaluates its arguments once, so a draw inside it advances the generator by
         // one value per element.
         for (int32_t i = 0; i < n; ++i) EXPECT_EQ(s[i], g.I32());
         free(s);
       }},
      {KvL3FrameType_ChangeScreenDimension, "ChangeScreenDimension", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         int32_t screen = g.I32();
         int32_t size[2] = {g.I32(), 0};
         // Drawn last, giving the order screen, size[0], size[1] that the checker's comparisons
         // follow.
         size[1] = g.I32();
         KvL3WriteChangeScreenDimension(o, screen, size, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t screen = 0, size[2] = {0, 0};
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadChangeScreenDimension(in, &screen, size, &err), 1);
         EXPECT_EQ(screen, g.I32());
         EXPECT_EQ(size[0], g.I32());
         EXPECT_EQ(size[1], g.I32());
       }},
      TimeRow(KvL3FrameType_ContDir, "ContDir", KvL3WriteContDir, KvL3ReadContDir),
  };
  return rows;
}

FRAMES_ROUND_TRIP_SUITE(ControlFrames, ControlRows());

TEST(ControlFrameBodies, TimeSyncOfThreeSecondsFiveHundredMicroseconds) {
  struct timeval t = {3, 500};
  uint32_t type = 0;
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteTimeSync(o, &t, e); }, &type);
  // Compared with a literal rather than the constant, so renumbering the frame type fails here.
  EXPECT_EQ(type, 0x11003u);
  EXPECT_EQ(Hex(body), Hex(B<uint32_t>(3) + B<uint32_t>(500)));
}

TEST(ControlFrameBodies, ScreenDimensionsOfTwoScreens) {
  int32_t sizes[2][2] = {{1280, 1024}, {1920, 1080}};
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteScreenDimensions(o, sizes, 2, e); });
  // The count comes first, then each screen's pair in array order: five 32-bit words, 20 bytes.
  EXPECT_EQ(Hex(body), Hex(B<int32_t>(2) + B<uint32_t>(1280) + B<uint32_t>(1024) + B<uint32_t>(1920) +
                           B<uint32_t>(1080)));
}

TEST(ControlFrameReaders, ShortTimeValueKeepsTheUnreadField) {
  WithFrame(KvL3FrameType_TimeSync, B<uint32_t>(0xffffffffu), [](KvL3InFile_struct* in) {
    // Both fields are preset to non-zero values: the 11 has to be overwritten, while the 22 has to
    // survive because the body holds only four bytes.
    struct timeval t = {11, 22};
    KvError err = nullptr;
    // A short body still returns 1, so the return value alone doesn't tell a caller that a field
    // was left unread.
    EXPECT_EQ(KvL3ReadTimeSync(in, &t, &err), 1);
    EXPECT_EQ(t.tv_sec, static_cast<time_t>(0xffffffffu)) << "seconds are widened without sign";
    EXPECT_EQ(t.tv_usec, 22);
  });
}

TEST(ControlFrameReaders, ScreenDimensionsWithANegativeCountGiveOnePair) {
  WithFrame(KvL3FrameType_ScreenDimensions, B<int32_t>(-5), [](KvL3InFile_struct* in) {
    int32_t(*sizes)[2] = nullptr;
    int32_t n = 0;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadScreenDimensions(in, &sizes, &n, &err), 1);
    // The negative count is passed on unchanged, yet an array comes with it, so the caller still
    // has something to free.
    EXPECT_EQ(n, -5);
    ASSERT_NE(sizes, nullptr);
    free(sizes);
  });
}

TEST(ControlFrameReaders, HugeCountsInShortFramesCostOnlyWhatIsStored) {
  // Two billion promised screens, one stored: no huge buffer, no endless reading.
  WithFrame(KvL3FrameType_ScreenDimensions, B<int32_t>(INT32_MAX) + B<uint32_t>(640) + B<uint32_t>(480),
            [](KvL3InFile_struct* in) {
              int32_t(*sizes)[2] = nullptr;
              int32_t n = 0;
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadScreenDimensions(in, &sizes, &n, &err), 1);
              // The promised count of INT32_MAX comes back as 1, the number of pairs the eight
              // bytes after it hold.
              ASSERT_EQ(n, 1);
              EXPECT_EQ(sizes[0][0], 640);
              EXPECT_EQ(sizes[0][1], 480);
              free(sizes);
            });
  WithFrame(KvL3FrameType_SelectScreens, B<int32_t>(INT32_MAX) + B<int32_t>(0), [](KvL3InFile_struct* in) {
    int32_t* s = nullptr;
    int32_t n = 0;
    KvError err = nullptr;
    // Unlike the screen dimensions above, this reader doesn't shorten the count to what is stored:
    // it returns 0 and leaves the pointer null, so there is nothing to free.
    EXPECT_EQ(KvL3ReadSelectScreens(in, &s, &n, &err), 0);
    EXPECT_EQ(s, nullptr);
  });
}

}  // namespace
