// Layer 3 and the header frames: golden header bytes, byte-order translation of files
// from the other byte order, frame dispatch with callbacks, every value encoding.
#include <endian.h>

#include "tests/recfile/RecfileTestUtil.h"

using namespace recfile_test;
using krel_test::ReadFile;
using krel_test::TempDir;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

// Bytes of a value in big-endian order, for files "written" on the other kind of host.
std::string BE(uint64_t v, int width) {
  // Goes from the top byte down, so BE(0x0201, 2) gives 02 01. Bytes of v above width are dropped.
  std::string s;
  for (int i = width - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
// The lowest byte comes first: LE(0x500, 4) gives 00 05 00 00. Negative 32-bit values are passed
// as their bit pattern, -2 as 0xfffffffe.
std::string LE(uint64_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
// One layer-1 frame around a layer-2 body (type bytes included), zero-filled, no
// reserved words expected in these bodies.
std::string RawFrame1(const std::string& typeAndBody) {
  std::string s = typeAndBody;
  while (s.size() % 4) s += '\0';
  // "||||" is the word 0x7c7c7c7c that ends a frame. Nothing is escaped here, so a body word with
  // a reserved value would be taken for a mark of layer 1.
  return s + "||||";
}

// The calls of a test share one err, which TearDown checks once at the end. A call that is
// expected to fail must therefore tell so by its return value and leave err clear.
class L3 : public ::testing::Test {
 protected:
  KvL3OutFile_struct* Open(const std::string& name) {
    return KvL3OpenOutput(KvUtils_OpenWriteStream((dir / name).c_str(), 0, 0, &err), 0,
                          (dir / name).c_str(), &err);
  }
  KvL3InFile_struct* OpenBytes(const std::string& bytes, const char* comment = "mem") {
    // The string stays in caches until TearDown, so the bytes outlive the reader as long as the
    // test closes it in its body. The explicit size keeps zero bytes that a C string would lose.
    KSDynString* s = KSDynString_New(&err);
    KSDynString_AppendData(s, bytes.data(), bytes.size(), &err);
    caches.push_back(s);
    return KvL3OpenInputFromCache(s, comment, &err);
  }
  KvL3InFile_struct* OpenFile(const std::string& name) {
    // The bare name is the debug comment, and the file type is told from it: "mot.2" makes a
    // motion file.
    return KvL3OpenInput(KvUtils_OpenReadStream((dir / name).c_str(), &err), name.c_str(), &err);
  }
  void TearDown() override {
    for (KSDynString* s : caches) KSDynString_Delete(s);
    ExpectNoError(err);
  }
  TempDir dir;
  KvError err = nullptr;
  std::vector<KSDynString*> caches;
};

// Each frame is a type word, a body filled to 4 bytes and the end mark: 4+16+4 = 24 bytes for the
// cookie, 4+4+4 = 12 for the version, 4+2+2+4+8+4 = 24 for the byte order, 60 in all. These three
// type words repeat one byte four times, so they read the same in either byte order and can be
// recognized before the file's order is known.
TEST_F(L3, HeaderOnlyFileHasTheGoldenBytes) {
  KvL3OutFile_struct* out = Open("mot.1");
  KvL3WriteMagicCookie(out, KvL3_MagicCookie, &err);
  KvL3WriteFormatVersion(out, KvL3_FormatVersion, &err);
  KvL3WriteByteOrder(out, &err);
  KvL3CloseOutput(out, 0, &err);
  // Checked by hand against the frame layout: cookie "ScreenChronicle\0", version
  // "1.0\0", then the three test values in this little-endian host's order.
  EXPECT_EQ(Hex(ReadFile(dir / "mot.1")),
            "20 20 20 20 53 63 72 65 65 6e 43 68 72 6f 6e 69 63 6c 65 00 7c 7c 7c 7c "
            "21 21 21 21 31 2e 30 00 7c 7c 7c 7c 22 22 22 22 01 02 00 00 01 02 03 04 "
            "01 02 03 04 05 06 07 08 7c 7c 7c 7c");
}

// Reads the frames in the order they were written. KvL3NextFrame gives 1 and the type for a frame
// and 0 at the end of the file. The file is opened a second time to read the cookie again with the
// size that fits.
TEST_F(L3, HeaderFramesReadBack) {
  KvL3OutFile_struct* out = Open("mot.2");
  WriteHeader(out, &err);
  KvL3WriteStartOfCompressedData(out, "gzip", &err);
  KvL3WriteEndOfFile(out, &err);
  KvL3CloseOutput(out, 0, &err);

  KvL3InFile_struct* in = OpenFile("mot.2");
  EXPECT_EQ(KvL3GetFileType(in), KvL3FileType_Motion);
  uint32_t type;
  char buf[100];
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  ASSERT_EQ(type, KvL3FrameType_MagicCookie);
  // The fill shows that the terminator comes from the 16 bytes read: without a zero in buf[15] the
  // x's would follow the text. The short read returns 0 but still delivers those bytes.
  memset(buf, 'x', sizeof buf);
  EXPECT_EQ(KvL3ReadMagicCookie(in, buf, 100, &err), 0);  // body is 16 bytes, not 100
  EXPECT_STREQ(buf, "ScreenChronicle");
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  ASSERT_EQ(type, KvL3FrameType_FormatVersion);
  // 4 is the whole body, "1.0" and its zero, so this read counts as complete.
  EXPECT_EQ(KvL3ReadFormatVersion(in, buf, 4, &err), 1);
  EXPECT_STREQ(buf, "1.0");
  // The ByteOrder frame is taken by the file itself.
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  ASSERT_EQ(type, KvL3FrameType_TimeStamp);
  struct timeval tv = {};
  EXPECT_EQ(KvL3ReadTimeStamp(in, &tv, &err), 1);
  // These values, like the product name and version below, are the ones WriteHeader stores; a
  // change there must be matched here.
  EXPECT_EQ(tv.tv_sec, 1700000000);
  EXPECT_EQ(tv.tv_usec, 123456);
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  ASSERT_EQ(type, KvL3FrameType_ProductNameAndVersion);
  char *name = nullptr, *version = nullptr;
  EXPECT_EQ(KvL3ReadProductNameAndVersion(in, &name, &version, &err), 1);
  EXPECT_STREQ(name, "ScreenChronicle");
  EXPECT_STREQ(version, "2.5.31.1");
  // Both strings belong to the caller once the read has succeeded.
  free(name);
  free(version);
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, KvL3FrameType_EndOfHeader);
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  ASSERT_EQ(type, KvL3FrameType_StartOfCompressedData);
  char* method = nullptr;
  EXPECT_EQ(KvL3ReadStartOfCompressedData(in, &method, &err), 1);
  EXPECT_STREQ(method, "gzip");
  free(method);
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, KvL3FrameType_EndOfFile);
  // Running out of data after the EndOfFile frame is no error: 0 comes back and err stays clear.
  EXPECT_EQ(KvL3NextFrame(in, &type, &err), 0);
  KvL3CloseInput(in, &err);

  // The cookie reader with the body's exact size; the product frame's layout.
  in = OpenFile("mot.2");
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(KvL3ReadMagicCookie(in, buf, 16, &err), 1);
  EXPECT_STREQ(buf, "ScreenChronicle");
  KvL3CloseInput(in, &err);
  std::string bytes = ReadFile(dir / "mot.2");
  std::string product = LE(4, 4) + LE(15, 4) + "ScreenChronicle" + std::string(1, '\0') +
                        LE(8, 4) + "2.5.31.1";
  EXPECT_NE(bytes.find(product + "||||"), std::string::npos);
}

// Read on this host, the ByteOrder frame's first value comes out as 0x0102 instead of 0x0201,
// which tells the reader to swap. From then on type words and numbers are turned, while single
// bytes and text stay as they are.
TEST_F(L3, FileFromTheOtherByteOrderIsTranslated) {
  std::string file;
  // The zero is added as a std::string because a literal converted from const char* would end at
  // it.
  file += RawFrame1("    ScreenChronicle" + std::string(1, '\0'));
  // Four quote characters are the type word 0x22222222. The two zero bytes fill the 16-bit value
  // to 4.
  file += RawFrame1("\"\"\"\"" + BE(0x0201, 2) + std::string(2, '\0') + BE(0x04030201, 4) +
                    BE(0x0807060504030201ull, 8));
  // The fields follow each other without alignment. The type and the four fixed fields take
  // 4+2+4+8+1 = 19 bytes, so the string's length starts at an odd offset; its text is filled by
  // its own length, 3 to 4. The body is 75 bytes and RawFrame1 adds one. The reads below must keep
  // this order.
  std::string body = BE(0x11003, 4) + BE(0xbeef, 2) + BE(0xdeadbeef, 4) +
                     BE(0x0102030405060708ull, 8) + "\x7f" + BE(3, 4) + "abc" + std::string(1, '\0') +
                     BE(2, 4) + BE(0xfffffffe, 4) + BE(5, 4) +          // int32 list
                     BE(0x00ff00ee, 4) + BE(1, 2) + BE(2, 2) + BE(3, 2) + "\x07" + std::string(1, '\0') +  // colour
                     BE(0xfff6, 2) + BE(20, 2) + BE(30, 2) + BE(40, 2) + BE(50, 2) + BE(0x8001, 2) +
                     BE(0xfffb, 2) + BE(6, 2) + BE(0xffffffff, 4) + BE(0x10, 4);  // point, time
  file += RawFrame1(body);
  KvL3InFile_struct* in = OpenBytes(file);
  uint32_t type;
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, KvL3FrameType_MagicCookie);
  // The reader keeps the ByteOrder frame to itself, so the second call already gives the third
  // frame.
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, 0x11003u);
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  uint8_t u8;
  ASSERT_TRUE(KvL3_ReadUINT16(in, &u16, &err));
  EXPECT_EQ(u16, 0xbeef);
  ASSERT_TRUE(KvL3_ReadUINT32(in, &u32, &err));
  EXPECT_EQ(u32, 0xdeadbeefu);
  ASSERT_TRUE(KvL3_ReadUINT64(in, &u64, &err));
  EXPECT_EQ(u64, 0x0102030405060708ull);
  ASSERT_TRUE(KvL3_ReadUINT8(in, &u8, &err));
  EXPECT_EQ(u8, 0x7f);
  char* s = nullptr;
  ASSERT_TRUE(KvL3_ReadCountedString(in, &s, &err));
  EXPECT_STREQ(s, "abc");
  free(s);
  int32_t* list = nullptr;
  int32_t count = 0;
  ASSERT_TRUE(KvL3_ReadInt32List(in, &list, &count, &err));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[0], -2);
  EXPECT_EQ(list[1], 5);
  free(list);
  KvL3_XColor c = {};
  ASSERT_TRUE(KvL3_ReadXColor(in, &c, &err));
  EXPECT_EQ(c.pixel, 0x00ff00eeul);
  EXPECT_EQ(c.red, 1);
  EXPECT_EQ(c.blue, 3);
  EXPECT_EQ(c.flags, 7);
  KvL3_XCharStruct m = {};
  ASSERT_TRUE(KvL3_ReadXCharStruct(in, &m, &err));
  // The sign is taken after the swap: 0xfff6 becomes -10. The attributes are unsigned and keep
  // 0x8001.
  EXPECT_EQ(m.lbearing, -10);
  EXPECT_EQ(m.descent, 50);
  EXPECT_EQ(m.attributes, 0x8001);
  KvL3_XPoint p = {};
  ASSERT_TRUE(KvL3_ReadPoint(in, &p, &err));
  EXPECT_EQ(p.x, -5);
  EXPECT_EQ(p.y, 6);
  struct timeval tv = {};
  // The 1 asks for signed seconds, so 0xffffffff becomes -1. With 0, as in the round-trip test
  // below, the same bits give a positive number.
  ASSERT_TRUE(KvL3_ReadTimeval(in, &tv, 1, &err));
  EXPECT_EQ(tv.tv_sec, -1);
  EXPECT_EQ(tv.tv_usec, 16);
  KvL3CloseInput(in, &err);

  // The same body without a ByteOrder frame is taken as stored.
  in = OpenBytes(RawFrame1(body));
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  // The stored bytes 00 01 10 03 read in little-endian order give 0x03100100; be ef becomes 0xefbe
  // in the same way.
  EXPECT_EQ(type, be32toh(0x11003u));
  ASSERT_TRUE(KvL3_ReadUINT16(in, &u16, &err));
  EXPECT_EQ(u16, 0xefbe);
  KvL3CloseInput(in, &err);
}

// Serves as file and as global callback; user points at the counter to raise. It reads nothing of
// the frame, so KvL3NextFrame has to get past the body itself.
void Count(KvL3InFile_struct*, uint32_t, void* user, KvError*, KvL3CallbackNode*) {
  ++*static_cast<int*>(user);
}

TEST_F(L3, DispatchPrefersFileCallbacksAndReturnsLaterByteOrderFrames) {
  std::string file;
  // Stored in the host's own order, so this frame turns no swapping on and the types after it read
  // as written.
  std::string byteOrder = RawFrame1("\"\"\"\"" + LE(0x0201, 2) + std::string(2, '\0') +
                                    LE(0x04030201, 4) + LE(0x0807060504030201ull, 8));
  file += byteOrder;
  file += RawFrame1(LE(0x500, 4) + "abcdefgh");
  file += RawFrame1(LE(0x501, 4));
  file += byteOrder;
  file += RawFrame1(LE(0x502, 4));
  // The two global registrations are not taken back in this test, so the counter they point at
  // must outlive its body.
  static int globalCalls = 0;
  int fileCalls = 0;
  KvL3SetGlobalCallback(0x500, Count, &globalCalls, &err);
  KvL3SetGlobalCallback(0x502, Count, &globalCalls, &err);
  KvL3InFile_struct* in = OpenBytes(file, "/rec/key.dir/xmot.1");
  EXPECT_EQ(KvL3GetFileType(in), KvL3FileType_Other);
  KvL3SetFileCallback(in, 0x500, Count, &fileCalls, &err);
  uint32_t type;
  // 0x500 goes to the file's callback (which reads nothing), 0x501 to the caller.
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, 0x501u);
  EXPECT_EQ(fileCalls, 1);
  EXPECT_EQ(globalCalls, 0);
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  // The reader takes the ByteOrder frame at the start of the file for itself; this later one
  // reaches the caller, who can read its three values.
  EXPECT_EQ(type, KvL3FrameType_ByteOrder);
  uint16_t v16;
  uint32_t v32;
  uint64_t v64;
  EXPECT_EQ(KvL3ReadByteOrder(in, &v16, &v32, &v64, &err), 1);
  EXPECT_EQ(v32, 0x04030201u);
  // The type, function and user pointer together name the registration, so they must be the ones
  // it was set with.
  KvL3RemoveFileCallback(in, 0x500, Count, &fileCalls);
  EXPECT_EQ(KvL3NextFrame(in, &type, &err), 0);  // 0x502 went to the global callback
  EXPECT_EQ(globalCalls, 1);
  KvL3CloseInput(in, &err);
}

TEST_F(L3, DebugCommentGivesTheFileType) {
  // The type comes from the last path component and needs the dot: "key.dir" above "mot.3" does
  // not count, and both "xmot.1" and a bare "mot" give 0.
  struct Case {
    const char* comment;
    int type;
  } cases[] = {{"/r/key.dir/mot.3", 2}, {"key.1", 1}, {"/x/gly.2", 3}, {"/a/mot.x/xmot.1", 0},
               {"mot", 0}};
  KvL3InFile_struct* in = OpenBytes("");
  for (const Case& c : cases) {
    KvL3SetFileDebugCommentOfInput(in, c.comment, &err);
    EXPECT_EQ(KvL3GetFileType(in), c.type) << c.comment;
    EXPECT_STREQ(KvL3GetFileDebugCommentOfInput(in), c.comment);
  }
  // Null is allowed and takes the text away; the getter then answers with a fixed text, never with
  // null.
  KvL3SetFileDebugCommentOfInput(in, nullptr, &err);
  EXPECT_EQ(KvL3GetFileType(in), 0);  // the last non-null comment's type stays
  EXPECT_STREQ(KvL3GetFileDebugCommentOfInput(in), "<File-without-debug-comment>");
  EXPECT_STREQ(KvL3GetFileDebugCommentOfInput(nullptr), "<NULL-File>");
  KvL3CloseInput(in, &err);
}

// The writers work on the layer-2 file inside a frame that layer 3 starts and ends, while the
// readers take the layer-3 file. Nothing in the frame names the encodings, so the reads below must
// follow the writes exactly, in kind and in order.
TEST_F(L3, EveryValueEncodingRoundTripsWithItsStoredLayout) {
  KvL3OutFile_struct* out = Open("values");
  KvL2OutFile_struct* l2 = KvL3GetL2OutFile(out);
  KvL3StartFrame(out, 0x42, &err);
  KvL3_WriteUINT8(l2, 0xfe, &err);
  KvL3_WriteINT8(l2, -3, &err);
  KvL3_WriteUINT16(l2, 0xfedc, &err);
  KvL3_WriteINT16(l2, -300, &err);
  KvL3_WriteUINT32(l2, 0x65656565, &err);
  KvL3_WriteINT32(l2, -70000, &err);
  // These bytes are the end mark twice over; they must come back as data and not end the frame.
  KvL3_WriteUINT64(l2, 0x7c7c7c7c7c7c7c7cull, &err);
  KvL3_WriteINT64(l2, -5, &err);
  KvL3_WriteID(l2, 1234, &err);
  KvL3_WriteBool32(l2, 77, &err);
  struct timeval tv = {0x1ffffffffll, 999999};
  KvL3_WriteTimeval(l2, &tv, &err);
  KvL3_WriteCountedString(l2, "five5", &err);
  // Empty and missing strings differ in their length alone, 0 against -1, and neither stores any
  // text.
  KvL3_WriteCountedString(l2, "", &err);
  KvL3_WriteCountedString(l2, nullptr, &err);
  KvL3_WriteTerminatedString(l2, "term", &err);
  // The block starts with a zero byte, so its size has to be given.
  KvL3_WriteByteBlock(l2, "\x00\x01\x02", 3, &err);
  int32_t list[3] = {1, -1, 0x7c7c7c7c};
  KvL3_WriteInt32List(l2, list, 3, &err);
  KvL3_XColor c = {0x1234567890ul, 1, 2, 3, 4, 0};
  KvL3_WriteXColor(l2, &c, &err);
  KvL3_XCharStruct m = {-1, 2, -3, 4, -5, 6};
  KvL3_WriteXCharStruct(l2, &m, &err);
  KvL3_XPoint p = {-7, 8};
  KvL3_WritePoint(l2, &p, &err);
  KvL3_WriteUnpaddedCountedString(l2, "tail", &err);
  KvL3EndFrame(out, &err);
  KvL3CloseOutput(out, 0, &err);

  std::string bytes = ReadFile(dir / "values");
  // After 1+1+2+2+4+4+8+8+4+4+8 = 46 body bytes: the 5-byte counted string with its
  // own padding of 3, then the empty one and the missing one as lengths alone.
  size_t at = 4 + 46 + 4;  // type, the fixed fields, the 0x65656565 escape
  // at is 54. The text is filled from 5 to 8 bytes, so the next length stands at 54 + 4 + 8 = 66.
  EXPECT_EQ(bytes.substr(at, 4), LE(5, 4));
  EXPECT_EQ(bytes.substr(at + 4, 8), std::string("five5\0\0\0", 8));
  EXPECT_EQ(bytes.substr(at + 12, 8), LE(0, 4) + LE(0xffffffff, 4));

  KvL3InFile_struct* in = OpenFile("values");
  uint32_t type;
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  EXPECT_EQ(type, 0x42u);
  uint8_t u8;
  int8_t i8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  uint64_t u64;
  int64_t i64;
  // The && also keeps the two reads in file order.
  ASSERT_TRUE(KvL3_ReadUINT8(in, &u8, &err) && KvL3_ReadINT8(in, &i8, &err));
  EXPECT_EQ(u8, 0xfe);
  EXPECT_EQ(i8, -3);
  ASSERT_TRUE(KvL3_ReadUINT16(in, &u16, &err) && KvL3_ReadINT16(in, &i16, &err));
  EXPECT_EQ(u16, 0xfedc);
  EXPECT_EQ(i16, -300);
  ASSERT_TRUE(KvL3_ReadUINT32(in, &u32, &err) && KvL3_ReadINT32(in, &i32, &err));
  EXPECT_EQ(u32, 0x65656565u);
  EXPECT_EQ(i32, -70000);
  ASSERT_TRUE(KvL3_ReadUINT64(in, &u64, &err) && KvL3_ReadINT64(in, &i64, &err));
  EXPECT_EQ(u64, 0x7c7c7c7c7c7c7c7cull);
  EXPECT_EQ(i64, -5);
  ASSERT_TRUE(KvL3_ReadID(in, &u32, &err));
  EXPECT_EQ(u32, 1234u);
  ASSERT_TRUE(KvL3_ReadBool32(in, &u32, &err));
  // 77 was written: the truth of the value is kept, not its number.
  EXPECT_EQ(u32, 1u);
  struct timeval back = {};
  ASSERT_TRUE(KvL3_ReadTimeval(in, &back, 0, &err));
  EXPECT_EQ(back.tv_sec, 0xffffffffll);  // cut to 32 bits, widened without sign
  EXPECT_EQ(back.tv_usec, 999999);
  char* s = nullptr;
  int32_t len = 0;
  ASSERT_TRUE(KvL3_ReadCountedStringWithLength(in, &s, &len, &err));
  EXPECT_STREQ(s, "five5");
  EXPECT_EQ(len, 5);
  free(s);
  ASSERT_TRUE(KvL3_ReadCountedString(in, &s, &err));
  EXPECT_STREQ(s, "");
  free(s);
  ASSERT_TRUE(KvL3_ReadCountedString(in, &s, &err));
  // s still held the freed pointer of the empty string, so null here shows that the reader stored
  // it.
  EXPECT_EQ(s, nullptr);
  ASSERT_TRUE(KvL3_ReadTerminatedString(in, &s, &err));
  EXPECT_STREQ(s, "term");
  free(s);
  void* block = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(KvL3_ReadByteBlock(in, &block, &n, &err));
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(memcmp(block, "\x00\x01\x02", 3), 0);
  free(block);
  int32_t* l = nullptr;
  // i32 receives the list's count here.
  ASSERT_TRUE(KvL3_ReadInt32List(in, &l, &i32, &err));
  ASSERT_EQ(i32, 3);
  EXPECT_EQ(l[1], -1);
  EXPECT_EQ(l[2], 0x7c7c7c7c);
  free(l);
  KvL3_XColor c2 = {};
  ASSERT_TRUE(KvL3_ReadXColor(in, &c2, &err));
  EXPECT_EQ(c2.pixel, 0x34567890ul);  // the pixel is cut to 32 bits
  EXPECT_EQ(c2.green, 2);
  EXPECT_EQ(c2.flags, 4);
  KvL3_XCharStruct m2 = {};
  ASSERT_TRUE(KvL3_ReadXCharStruct(in, &m2, &err));
  EXPECT_EQ(memcmp(&m, &m2, sizeof m), 0);
  KvL3_XPoint p2 = {};
  ASSERT_TRUE(KvL3_ReadPoint(in, &p2, &err));
  EXPECT_EQ(p2.x, -7);
  EXPECT_EQ(p2.y, 8);
  ASSERT_TRUE(KvL3_ReadUnpaddedCountedString(in, &s, &err));
  EXPECT_STREQ(s, "tail");
  free(s);
  KvL3CloseInput(in, &err);
}

TEST_F(L3, DamagedLengthsFailWithoutHugeBuffers) {
  // Each body promises more than its frame holds or gives a length that is not allowed. For a
  // counted string -1 is the valid missing string, so -2 is tried there; the terminated and
  // unpadded strings and the list must refuse -1 as well.
  struct Case {
    const char* name;
    std::string body;
    std::function<int(KvL3InFile_struct*, KvError*)> read;
  } cases[] = {
      {"counted 0x7fffffff", LE(0x7fffffff, 4) + "abc",
       [](KvL3InFile_struct* in, KvError* e) { char* s = nullptr; int r = KvL3_ReadCountedString(in, &s, e); EXPECT_EQ(s, nullptr); return r; }},
      {"counted -2", LE(0xfffffffe, 4),
       [](KvL3InFile_struct* in, KvError* e) { char* s = nullptr; return KvL3_ReadCountedString(in, &s, e); }},
      {"counted cut inside text", LE(9, 4) + "abcd",
       [](KvL3InFile_struct* in, KvError* e) { char* s = nullptr; int r = KvL3_ReadCountedString(in, &s, e); EXPECT_EQ(s, nullptr); return r; }},
      {"terminated -1", LE(0xffffffff, 4),
       [](KvL3InFile_struct* in, KvError* e) { char* s = nullptr; return KvL3_ReadTerminatedString(in, &s, e); }},
      {"terminated 0x7fffffff", LE(0x7fffffff, 4) + "x",
       [](KvL3InFile_struct* in, KvError* e) { char* s = nullptr; return KvL3_ReadTerminatedString(in, &s, e); }},
      {"block 0xffffffff", LE(0xffffffff, 4) + std::string(5000, 'b'),
       [](KvL3InFile_struct* in, KvError* e) { void* b = nullptr; uint32_t n; int r = KvL3_ReadByteBlock(in, &b, &n, e); EXPECT_EQ(b, nullptr); return r; }},
      {"list 0x7fffffff", LE(0x7fffffff, 4) + LE(1, 4),
       [](KvL3InFile_struct* in, KvError* e) { int32_t* l = nullptr; int32_t n; return KvL3_ReadInt32List(in, &l, &n, e); }},
      {"list -1", LE(0xffffffff, 4),
       [](KvL3InFile_struct* in, KvError* e) { int32_t* l = nullptr; int32_t n; return KvL3_ReadInt32List(in, &l, &n, e); }},
      {"unpadded -1", LE(0xffffffff, 4),
       [](KvL3InFile_struct* in, KvError* e) { char* s = nullptr; return KvL3_ReadUnpaddedCountedString(in, &s, e); }},
      {"colour short", LE(1, 4) + LE(2, 2),
       [](KvL3InFile_struct* in, KvError* e) { KvL3_XColor c; return KvL3_ReadXColor(in, &c, e); }},
  };
  for (const Case& c : cases) {
    // The second frame shows where the reader stands after the damage. The fill counts as body:
    // the short colour has 6 of its 12 bytes and gets 2 zeros, which is still too few.
    std::string file = RawFrame1(LE(0x77, 4) + c.body) + RawFrame1(LE(0x78, 4) + "next");
    KvL3InFile_struct* in = OpenBytes(file);
    uint32_t type;
    ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
    // The failure is told by the 0 alone; err is shared by all cases and must still be clear in
    // TearDown.
    EXPECT_EQ(c.read(in, &err), 0) << c.name;
    // The damage stays inside its frame.
    ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1) << c.name;
    EXPECT_EQ(type, 0x78u) << c.name;
    KvL3CloseInput(in, &err);
  }
}

TEST_F(L3, CopyFrameCopiesTheRestAsStored) {
  KvL3OutFile_struct* out = Open("src");
  KvL3StartFrame(out, 9, &err);
  // 80000 bytes of body, with words that all differ before the change at index 5, so a lost,
  // doubled or misplaced piece would show in the comparison.
  std::vector<uint32_t> big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint32_t>(i * 2654435761u);
  // A word equal to the end mark: the copy must carry it as data and not stop there.
  big[5] = 0x7c7c7c7c;
  KvL3_WriteUINT32(KvL3GetL2OutFile(out), 0xaaaa, &err);
  KvL2WriteUINT32Data(KvL3GetL2OutFile(out), big.data(), static_cast<int>(big.size()), &err);
  KvL3EndFrame(out, &err);
  KvL3CloseOutput(out, 0, &err);

  KvL3InFile_struct* in = OpenFile("src");
  KvL3OutFile_struct* copy = Open("copy");
  uint32_t type, first;
  ASSERT_EQ(KvL3NextFrame(in, &type, &err), 1);
  // Takes the first word off the frame, so the copy starts at big[0] and 0xaaaa is not in it.
  ASSERT_TRUE(KvL3_ReadUINT32(in, &first, &err));
  KvL3CopyFrame(in, copy, 10, &err);
  KvL3CloseOutput(copy, 0, &err);
  KvL3CloseInput(in, &err);
  std::vector<RawFrame> frames = ReadFileFrames(dir / "copy");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 10u);
  EXPECT_EQ(frames[0].body, std::string(reinterpret_cast<char*>(big.data()), 4 * big.size()));
}

}  // namespace
