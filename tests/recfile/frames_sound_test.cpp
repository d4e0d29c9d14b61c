// Sound, debug, interception and client-data frames.
#include <algorithm>

#include "FramesTestUtil.h"

using namespace frames_test;

namespace {

// Seconds and microseconds are stored in 32 bits and widened without sign, so the expected value
// goes through uint32_t first. A written -1 is expected back as 4294967295 where time_t has 64
// bits; values from 0 up are unchanged.
void ExpectTime(const struct timeval& got, int64_t sec, int64_t usec) {
  EXPECT_EQ(got.tv_sec, static_cast<time_t>(static_cast<uint32_t>(sec)));
  EXPECT_EQ(got.tv_usec, static_cast<suseconds_t>(static_cast<uint32_t>(usec)));
}

// A null text must come back as null and an empty one as an empty string, so the two are kept
// apart. The ASSERT leaves only this helper: the caller goes on and still frees its buffer.
void ExpectText(const char* got, const char* want) {
  if (!want)
    EXPECT_EQ(got, nullptr);
  else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, want);
  }
}

// Makes the row for a frame whose only field is a text. The function pointers w and r are captured
// by value because the lambdas run after this call has returned. Both sides take the first Str()
// of a Gen built from the same v, so they see the same text, null included.
Row TextRow(uint32_t code, const char* name, void (*w)(KvL3OutFile_struct*, const char*, KvError*),
            int (*r)(KvL3InFile_struct*, char**, KvError*)) {
  return {code, name, 8, [w](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); w(o, g.Str(), e); },
          [r](KvL3InFile_struct* in, int v, uint32_t) {
            Gen g(v);
            // A non-null start value, so that a null result has to be stored by the reader. It
            // must be overwritten before the free below.
            char* text = reinterpret_cast<char*>(1);
            KvError err = nullptr;
            EXPECT_EQ(r(in, &text, &err), 1);
            ExpectText(text, g.Str());
            free(text);
          }};
}

// The lambdas of a row share only the variant v, and each repeats the same draws on its own Gen.
// Writers take a time as two int32_t values while readers fill a timeval, so times are compared
// through ExpectTime.
std::vector<Row> SoundRows() {
  return {
      {KvL3FrameType_Bell, "Bell", 8, [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteBell(o, g.I32(), e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t p = 0;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadBell(in, &p, &err), 1);
         EXPECT_EQ(p, g.I32());
       }},
      {KvL3FrameType_Sound_StartOfDataRelatedControlInfo, "Sound_StartOfDataRelatedControlInfo", 1,
       [](KvL3OutFile_struct* o, int, KvError* e) { KvL3WriteSound_StartOfDataRelatedControlInfo(o, e); },
       [](KvL3InFile_struct* in, int, uint32_t) {
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSound_StartOfDataRelatedControlInfo(in, &err), 1);
       }},
      {KvL3FrameType_Sound_Sync, "Sound_Sync", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint64_t s = g.U64();
         int32_t sec = g.I32(), usec = g.I32();
         KvL3WriteSound_Sync(o, s, sec, usec, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint64_t s = g.U64(), got = 0;
         int32_t sec = g.I32(), usec = g.I32();
         struct timeval t{};
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSound_Sync(in, &got, &t, &err), 1);
         EXPECT_EQ(got, s);
         ExpectTime(t, sec, usec);
       }},
      {KvL3FrameType_Sound_AfterLastSampleNum, "Sound_AfterLastSampleNum", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) { Gen g(v); KvL3WriteSound_AfterLastSampleNum(o, g.U64(), e); },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint64_t got = 0;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSound_AfterLastSampleNum(in, &got, &err), 1);
         EXPECT_EQ(got, g.U64());
       }},
      {KvL3FrameType_Sound_SwitchDataFile_AtDecompressedSide, "Sound_SwitchDataFile_AtDecompressedSide", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         uint64_t after = g.U64();
         const char* name = g.Str();
         int32_t is = g.I32(), iu = g.I32();
         uint64_t first = g.U64();
         int32_t ss = g.I32(), su = g.I32();
         KvL3WriteSound_SwitchDataFile_AtDecompressedSide(o, after, name, is, iu, first, ss, su, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint64_t after = g.U64();
         const char* name = g.Str();
         int32_t is = g.I32(), iu = g.I32();
         uint64_t first = g.U64();
         int32_t ss = g.I32(), su = g.I32();
         uint64_t gafter = 0, gfirst = 0;
         char* gname = nullptr;
         struct timeval id{}, start{};
         KvError err = nullptr;
         // The reader's outputs are not in the order of the writer's arguments: both times come
         // before the first sample number here, while the writer takes that number between them.
         EXPECT_EQ(KvL3ReadSound_SwitchDataFile_AtDecompressedSide(in, &gafter, &gname, &id, &start, &gfirst, &err), 1);
         EXPECT_EQ(gafter, after);
         ExpectText(gname, name);
         ExpectTime(id, is, iu);
         ExpectTime(start, ss, su);
         EXPECT_EQ(gfirst, first);
         free(gname);
       }},
      {KvL3FrameType_Sound_Header, "Sound_Header", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         const char* name = g.Str();
         int32_t t[6];
         for (int32_t& x : t) x = g.I32();
         uint64_t c = g.U64(), d = g.U64();
         // The six values are three pairs of seconds and microseconds. The reader returns them as
         // id from t[0] and t[1], start from t[2] and t[3], and cid from t[4] and t[5].
         KvL3WriteSound_Header(o, name, t[0], t[1], t[2], t[3], t[4], t[5], c, d, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t type) {
         Gen g(v);
         const char* name = g.Str();
         int32_t t[6];
         for (int32_t& x : t) x = g.I32();
         uint64_t c = g.U64(), d = g.U64(), gc = 0, gd = 0;
         char* gname = nullptr;
         struct timeval id{}, start{}, cid{};
         KvError err = nullptr;
         // The frame type is passed on because this reader also handles the older header type,
         // which has one number less.
         EXPECT_EQ(KvL3ReadSound_Header(in, type, &gname, &id, &start, &cid, &gc, &gd, &err), 1);
         ExpectText(gname, name);
         ExpectTime(id, t[0], t[1]);
         ExpectTime(start, t[2], t[3]);
         ExpectTime(cid, t[4], t[5]);
         EXPECT_EQ(gc, c);
         EXPECT_EQ(gd, d);
         free(gname);
       }},
      {KvL3FrameType_Sound_RawDataConfig, "Sound_RawDataConfig", 6,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         int32_t rate = g.I32();
         uint8_t ch = g.U8(), bits = g.U8(), padded = g.U8();
         // Bit 0 of v chooses the signedness and bit 1 the byte order, so variants 0 to 3 go
         // through all four pairs and 4 and 5 repeat the first two. The reader's checks compare
         // with the same bits.
         KvL3WriteSound_RawDataConfig(o, rate, ch, bits, padded, static_cast<KvL3SoundDataSignedness>(v & 1),
                                      static_cast<KvL3SoundDataEndian>((v >> 1) & 1), KvL3SoundDataScale_Linear, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t rate = g.I32();
         uint8_t ch = g.U8(), bits = g.U8(), padded = g.U8();
         int32_t grate, gch, gbits, gpadded;
         KvL3SoundDataSignedness s;
         KvL3SoundDataEndian en;
         int32_t sc;
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSound_RawDataConfig(in, &grate, &gch, &gbits, &gpadded, &s, &en, &sc, &err), 1);
         EXPECT_EQ(grate, rate);
         EXPECT_EQ(gch, ch);
         EXPECT_EQ(gbits, bits);
         EXPECT_EQ(gpadded, padded);
         EXPECT_EQ(static_cast<int>(s), v & 1);
         EXPECT_EQ(static_cast<int>(en), (v >> 1) & 1);
         EXPECT_EQ(sc, KvL3SoundDataScale_Linear);
       }},
      TextRow(KvL3FrameType_Sound_CompressionMethod, "Sound_CompressionMethod", KvL3WriteSound_CompressionMethod,
              KvL3ReadSound_CompressionMethod),
      {KvL3FrameType_Sound_OggVorbisConfig, "Sound_OggVorbisConfig", 1,
       [](KvL3OutFile_struct* o, int, KvError* e) { KvL3WriteSound_OggVorbisConfig(o, e); },
       [](KvL3InFile_struct* in, int, uint32_t) {
         KvError err = nullptr;
         EXPECT_EQ(KvL3ReadSound_OggVorbisConfig(in, &err), 1);
       }},
      TextRow(KvL3FrameType_GenericErrorEvent, "GenericErrorEvent", KvL3WriteGenericErrorEvent,
              KvL3ReadGenericErrorEvent),
      {KvL3FrameType_DataToClient, "DataToClient", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         int32_t client = g.I32(), swapped = g.I32();
         const char* s = g.Str();
         // A null text is sent as length 0 with a null pointer.
         KvL3WriteDataToClient(o, client, swapped, s ? static_cast<int32_t>(strlen(s)) : 0, s, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         int32_t client = g.I32(), swapped = g.I32();
         const char* s = g.Str();
         int32_t gclient = 0, gswapped = -1, glen = -1;
         void* bytes = nullptr;
         KvError err = nullptr;
         KvL3ReadDataToClient(in, &gclient, &gswapped, &glen, &bytes, &err);
         EXPECT_EQ(gclient, client);
         // The flag is reduced to 0 or 1 on the way, so a written 7 reads as 1.
         EXPECT_EQ(gswapped, swapped ? 1 : 0);
         ASSERT_EQ(glen, s ? static_cast<int32_t>(strlen(s)) : 0);
         // Even a frame without data gives a buffer to free. A null pointer is how this reader
         // shows a failure, as the test of damaged lengths checks.
         ASSERT_NE(bytes, nullptr);
         EXPECT_EQ(std::string(static_cast<char*>(bytes), glen), std::string(s ? s : ""));
         free(bytes);
       }},
      TextRow(KvL3FrameType_DebugMessage, "DebugMessage", KvL3WriteDebugMessage, KvL3ReadDebugMessage),
      {KvL3FrameType_XRecordInterceptData, "XRecordInterceptData", 8,
       [](KvL3OutFile_struct* o, int v, KvError* e) {
         Gen g(v);
         XRecordInterceptData d{};
         d.id_base = g.U32();
         d.server_time = g.U32();
         d.client_seq = g.U32();
         d.category = g.I32();
         d.client_swapped = g.I32();
         int32_t n = g.Count();
         // Data lengths in this frame count units of 4 bytes, so n units need n * 4 bytes here,
         // and d.data_len is n, not the byte count.
         std::vector<unsigned char> data(static_cast<size_t>(n) * 4);
         for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 3 ? i : 0x65);
         d.data = data.data();
         d.data_len = static_cast<unsigned long>(n);
         int32_t sec = g.I32(), usec = g.I32();
         // The argument after the data is the most units to store. Variant 3 lowers it to 999, and
         // the reader lambda repeats both limits to work out how many units to expect.
         KvL3WriteXRecordInterceptData(o, &d, v == 3 ? 999 : 1000000, sec, usec, e);
       },
       [](KvL3InFile_struct* in, int v, uint32_t) {
         Gen g(v);
         uint32_t id = g.U32(), st = g.U32(), seq = g.U32();
         int32_t cat = g.I32(), sw = g.I32(), n = g.Count();
         // The data bytes come from their index and not from the generator, so the times are the
         // next draws after n on this side too.
         int32_t sec = g.I32(), usec = g.I32();
         uint32_t stored = std::min<uint32_t>(static_cast<uint32_t>(n), v == 3 ? 999 : 1000000);
         XRecordInterceptData d{};
         uint32_t gstored = 0;
         struct timeval t{};
         KvError err = nullptr;
         ASSERT_EQ(KvL3ReadXRecordInterceptData(in, &d, &gstored, &t, &err), 1);
         EXPECT_EQ(d.id_base, id);
         EXPECT_EQ(d.server_time, st);
         EXPECT_EQ(d.client_seq, seq);
         EXPECT_EQ(d.category, cat);
         EXPECT_EQ(d.client_swapped, sw);
         // data_len keeps the full length even when fewer units were stored. Only gstored tells
         // how much of d.data is there, so the loop below runs over stored * 4 bytes.
         EXPECT_EQ(d.data_len, static_cast<unsigned long>(n));
         EXPECT_EQ(gstored, stored);
         ExpectTime(t, sec, usec);
         for (uint32_t i = 0; i < stored * 4; ++i)
           ASSERT_EQ(d.data[i], static_cast<unsigned char>(i % 3 ? i : 0x65)) << i;
         free(d.data);
       }},
  };
}

FRAMES_ROUND_TRIP_SUITE(SoundFrames, SoundRows());

// The fields are wider than the bytes they are stored in, so that a case can pass values such as
// 258 or 300.
struct RawConfig {
  int32_t rate, channels, bits, paddedBits;
  KvL3SoundDataSignedness signedness;
  KvL3SoundDataEndian order;
};

// The -1 values show which numbers the reader left alone. The last three don't work that way:
// ReadRawConfig sets them from its own locals even after a failed read.
struct RawConfigRead {
  int result = -1;
  int32_t rate = -1, channels = -1, bits = -1, paddedBits = -1;
  int signedness = -1, order = -1, scale = -1;
  std::string rest;  // what the reader left of the frame
};

RawConfigRead ReadRawConfig(KvL3InFile_struct* in) {
  RawConfigRead r;
  // A reader that fails early leaves them as they were.
  KvL3SoundDataSignedness s = KvL3SoundDataUnsigned;
  KvL3SoundDataEndian en = KvL3SoundDataEndian_Little;
  int32_t sc = KvL3SoundDataScale_Linear;
  KvError err = nullptr;
  r.result = KvL3ReadSound_RawDataConfig(in, &r.rate, &r.channels, &r.bits, &r.paddedBits, &s, &en, &sc, &err);
  r.signedness = s;
  r.order = en;
  r.scale = sc;
  char buf[16];
  int got = 0;
  // Asks for more than can be left over. The read has to stop at the end of the frame, since the
  // cases expect 3 or 4 bytes in rest and not the start of the next frame.
  KvL3_Read(in, buf, sizeof buf, &got, &err);
  // A count of 0 or less gives an empty string; a negative one cast to size_t would ask for a huge
  // copy.
  r.rest.assign(buf, static_cast<size_t>(got > 0 ? got : 0));
  ExpectNoError(err);
  return r;
}

// The writer always stores the padded width; the reader takes it only when the flags
// say that it differs, so a body without it reads the same and the unread byte is
// skipped with the rest of the frame.
TEST(SoundFrameBodies, RawDataConfigStoresThePaddedWidthAndReadsItOnlyWhenFlagged) {
  // The bytes in stored are channels, bits, flags, scale and padded bits. In the flags, 1 goes
  // with signed samples, 2 with big endian and 4 with a padded width that differs: signed, little
  // endian, 24 in 32 gives 1 + 4 = 5. With the rate that makes 9 bytes, filled up to 12. A reader
  // that takes the padded width leaves 3 zeros; one that doesn't leaves that byte too, so 4. In
  // the last case 258 channels are cut to 2.
  struct Case {
    RawConfig in;
    std::string stored;  // the bytes after the sampling rate
    std::string rest;    // left unread in the frame, padding included
  } cases[] = {
      {{44100, 2, 24, 32, KvL3SoundDataSigned, KvL3SoundDataEndian_Little}, {2, 24, 5, 0, 32}, {0, 0, 0}},
      {{8000, 1, 16, 16, KvL3SoundDataSigned, KvL3SoundDataEndian_Little}, {1, 16, 1, 0, 16}, {16, 0, 0, 0}},
      {{22050, 1, 8, 8, KvL3SoundDataUnsigned, KvL3SoundDataEndian_Big}, {1, 8, 2, 0, 8}, {8, 0, 0, 0}},
      {{48000, 6, 20, 24, KvL3SoundDataUnsigned, KvL3SoundDataEndian_Big}, {6, 20, 6, 0, 24}, {0, 0, 0}},
      // Widths are cut to a byte before they are compared: 300 and 44 are both 44.
      {{96000, 258, 300, 44, KvL3SoundDataSigned, KvL3SoundDataEndian_Big}, {2, 44, 3, 0, 44}, {44, 0, 0, 0}},
  };
  TempDir dir;
  std::string path = dir.path() + "/snd.raw";
  KvError err = nullptr;
  KvL3OutFile_struct* out = KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
  recfile_test::WriteHeader(out, &err);
  int marker = 0;
  for (const Case& c : cases) {
    KvL3WriteSound_RawDataConfig(out, c.in.rate, c.in.channels, c.in.bits, c.in.paddedBits, c.in.signedness,
                                 c.in.order, KvL3SoundDataScale_Linear, &err);
    KvL3WriteBell(out, ++marker, &err);  // must read intact after the unread byte
  }
  // The file is closed before it is read back, so that everything written is in it.
  KvL3CloseOutput(out, 0, &err);
  ExpectNoError(err);

  std::vector<RawFrame> frames = recfile_test::ReadFileFrames(path);
  std::vector<std::string> bodies;
  // Header and Bell frames are left out, so bodies[i] belongs to cases[i]. The count is checked
  // next because the loop below indexes by it.
  for (const RawFrame& f : frames)
    if (f.type == KvL3FrameType_Sound_RawDataConfig) bodies.push_back(f.body);
  ASSERT_EQ(bodies.size(), std::size(cases));

  KvL3InFile_struct* in = KvL3OpenInput(KvUtils_OpenReadStream(path.c_str(), &err), path.c_str(), &err);
  uint32_t type = 0;
  // Steps over the header frames without reading their bodies. The first case's frame is then the
  // next one.
  while (KvL3NextFrame(in, &type, &err) && type != KvL3FrameType_EndOfHeader) {
  }
  // Counts again from 0, so the Bell after case i must hold i + 1, as it was written.
  marker = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    // Byte for byte: rate, channels, bits, flags, scale, padded bits, and the zeros
    // that complete the frame's last word.
    EXPECT_EQ(Hex(bodies[i]), Hex(B<int32_t>(c.in.rate) + c.stored + std::string(3, '\0')));

    ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
    ASSERT_EQ(type, static_cast<uint32_t>(KvL3FrameType_Sound_RawDataConfig));
    RawConfigRead r = ReadRawConfig(in);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.rate, c.in.rate);
    // The expected values come from the stored bytes, not from c.in, because 258 channels read as
    // 2. The cast keeps a byte of 128 or more from turning negative where char is signed.
    EXPECT_EQ(r.channels, static_cast<uint8_t>(c.stored[0]));
    EXPECT_EQ(r.bits, static_cast<uint8_t>(c.stored[1]));
    EXPECT_EQ(r.paddedBits, static_cast<uint8_t>(c.stored[4]));
    EXPECT_EQ(r.signedness, c.in.signedness);
    EXPECT_EQ(r.order, c.in.order);
    EXPECT_EQ(r.scale, KvL3SoundDataScale_Linear);
    EXPECT_EQ(Hex(r.rest), Hex(c.rest));

    ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
    ASSERT_EQ(type, static_cast<uint32_t>(KvL3FrameType_Bell));
    int32_t percent = 0;
    EXPECT_EQ(KvL3ReadBell(in, &percent, &err), 1);
    EXPECT_EQ(percent, ++marker);
  }
  KvL3CloseInput(in, &err);
  ExpectNoError(err);
}

TEST(SoundFrameReaders, RawDataConfigWithoutThePaddedWidthOrCutShort) {
  // For a failed read, bits and paddedBits are the -1 that RawConfigRead starts with. The strings
  // are built with an explicit length because they contain a zero byte that would otherwise end
  // them. In the last case 0x40 0x1f is filled up to one word, which holds a rate but nothing
  // after it.
  struct Case {
    std::string body;
    int result;
    int32_t bits, paddedBits;
  } cases[] = {
      // No padded width stored: it is the sample width, flagged or not.
      {B<int32_t>(8000) + std::string("\x01\x10\x01\x00", 4), 1, 16, 16},
      {B<int32_t>(8000) + std::string("\x01\x18\x05\x00", 4), 1, 24, 24},
      // Frames end on whole words (the zeros that complete the last word read as
      // fields), so a body can only lack whole words: the reader fails.
      {B<int32_t>(8000), 0, -1, -1},
      {std::string("\x40\x1f", 2), 0, -1, -1},
  };
  for (const Case& c : cases) {
    WithFrame(KvL3FrameType_Sound_RawDataConfig, c.body, [&](KvL3InFile_struct* in) {
      RawConfigRead r = ReadRawConfig(in);
      EXPECT_EQ(r.result, c.result) << Hex(c.body);
      EXPECT_EQ(r.bits, c.bits) << Hex(c.body);
      EXPECT_EQ(r.paddedBits, c.paddedBits) << Hex(c.body);
    });
  }
}

TEST(SoundFrameBodies, DataToClientOfThreeBytesHasOnePadByte) {
  // The swapped flag 7 is stored as 1. Three words and 3 bytes of data make 15, so one zero
  // completes the last word.
  std::string body = BodyOf([](KvL3OutFile_struct* o, KvError* e) { KvL3WriteDataToClient(o, 4, 7, 3, "xyz", e); });
  EXPECT_EQ(Hex(body), Hex(B<int32_t>(4) + B<uint32_t>(1) + B<int32_t>(3) + "xyz" + std::string(1, '\0')));
}

TEST(SoundFrameBodies, XRecordInterceptDataStoresAtMostTheMaximum) {
  unsigned char data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i);
  XRecordInterceptData d{};
  d.data = data;
  d.data_len = 10;
  // Ten units of 4 bytes are offered and at most 4 may be stored, so 16 of the 40 bytes follow the
  // nine leading words. Offset 20 holds the full length 10 and then the stored count 4; the data
  // starts at 36.
  std::string body = BodyOf([&](KvL3OutFile_struct* o, KvError* e) { KvL3WriteXRecordInterceptData(o, &d, 4, 1, 2, e); });
  ASSERT_EQ(body.size(), 9u * 4 + 16);
  EXPECT_EQ(body.substr(20, 8), B<uint32_t>(10) + B<uint32_t>(4));
  EXPECT_EQ(body.substr(36), std::string(reinterpret_cast<char*>(data), 16));
}

TEST(SoundFrameReaders, OlderSoundHeaderHasNoDataFirstSample) {
  std::string body = BodyOf([](KvL3OutFile_struct* o, KvError* e) {
    KvL3WriteSound_Header(o, "snd.0000000001.000002", 1, 2, 3, 4, 5, 6, 77, 88, e);
  });
  // The older header is made from a current one by cutting 8 bytes, the size of the last number.
  // Read as the older type it must still succeed and store 0 in d, which starts at 99 so that a
  // missing store would show.
  WithFrame(KvL3FrameType_Sound_HeaderWithoutDataFirstSample, body.substr(0, body.size() - 8), [](KvL3InFile_struct* in) {
    char* name = nullptr;
    struct timeval id{}, start{}, cid{};
    uint64_t c = 0, d = 99;
    KvError err = nullptr;
    EXPECT_EQ(KvL3ReadSound_Header(in, KvL3FrameType_Sound_HeaderWithoutDataFirstSample, &name, &id, &start, &cid,
                                   &c, &d, &err),
              1);
    EXPECT_STREQ(name, "snd.0000000001.000002");
    EXPECT_EQ(c, 77u);
    EXPECT_EQ(d, 0u);
    free(name);
  });
}

TEST(SoundFrameReaders, DamagedLengthsAreRefusedWithoutHugeBuffers) {
  // A client-data frame that promises 2 GB and holds 4 bytes.
  WithFrame(KvL3FrameType_DataToClient, B<int32_t>(1) + B<uint32_t>(1) + B<int32_t>(INT32_MAX) + "abcd",
            [](KvL3InFile_struct* in) {
              int32_t c = 0, sw = -1, len = 0;
              // Starts non-null, so the null expected below has to be stored by the reader.
              void* bytes = reinterpret_cast<void*>(1);
              KvError err = nullptr;
              KvL3ReadDataToClient(in, &c, &sw, &len, &bytes, &err);
              EXPECT_EQ(bytes, nullptr);
              EXPECT_EQ(sw, -1) << "swapped is only stored when all data came";
            });
  std::string head;
  // Six words of 1 stand for the fields up to and including the full data length. The stored count
  // 0xffffffff comes next and the 8 zero bytes take the place of the time. The count asks for
  // almost 16 GB while 4 bytes follow, so the read must fail and leave no buffer.
  for (int i = 0; i < 6; ++i) head += B<uint32_t>(1);
  WithFrame(KvL3FrameType_XRecordInterceptData, head + B<uint32_t>(0xffffffffu) + B<uint64_t>(0) + "abcd",
            [](KvL3InFile_struct* in) {
              XRecordInterceptData d{};
              uint32_t n = 0;
              struct timeval t{};
              KvError err = nullptr;
              EXPECT_EQ(KvL3ReadXRecordInterceptData(in, &d, &n, &t, &err), 0);
              EXPECT_EQ(d.data, nullptr);
            });
}

}  // namespace
