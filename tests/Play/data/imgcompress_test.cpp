// The image codec on files it writes and on files made by hand: the exact words of
// small images, every readable format, both byte orders of header and pixels, cropping,
// refusals, and failures that must leave no file and no stale pixels.
#include <gtest/gtest.h>

#include "xshared/KSImgCompress.h"

#include <sys/resource.h>

#include <random>

#include "PlayDataTestUtil.h"

using namespace playdata_test;
using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

struct Stored {
  int ret = -1;
  int x1 = -9, x2 = -9, y1 = -9, y2 = -9;
  std::string file;  // empty when no file was made
};

Stored Compress(XImage* image, const std::string& path, int crop = 0, XImage* previous = nullptr) {
  Stored s;
  KvError err = nullptr;
  if (previous)
    s.ret = KSImgCompress_CompressXorDiffToFile(image, previous, 0, image->width - 1, 0,
                                                image->height - 1, path.c_str(), 0, crop, &s.x1,
                                                &s.x2, &s.y1, &s.y2, &err);
  else
    s.ret = KSImgCompress_CompressToFile(image, 0, image->width - 1, 0, image->height - 1,
                                         path.c_str(), 0, crop, &s.x1, &s.x2, &s.y1, &s.y2, &err);
  ExpectNoError(err);
  if (access(path.c_str(), F_OK) == 0) s.file = ReadFile(path);
  return s;
}

ImagePtr Decode(const std::string& path, int byteOrder = -1) {
  KvError err = nullptr;
  XImage* image =
      KSImgCompress_DecompressFromFileWithByteOrder(nullptr, nullptr, path.c_str(), byteOrder, &err);
  ExpectNoError(err);
  return ImagePtr(image);
}

std::vector<unsigned long> Pixels(XImage* image) {
  std::vector<unsigned long> p;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) p.push_back(XGetPixel(image, x, y));
  return p;
}

// Expected words worked out by hand from the prediction: d of the first pixel of a row
// is the pixel XOR the one above it; every further d of a one-colour row is 0.
TEST(ImgCompressGolden, SmallImagesCodeToTheirExactWords) {
  struct Case {
    const char* name;
    int width, height;
    uint32_t colour;
    std::vector<uint32_t> words;
  } cases[] = {
      {"1x1", 1, 1, 0x123456, {0x01123456}},
      {"300x1", 300, 1, 0xABCDEF, {0x01ABCDEF, 0xFF000000, 0x0000012B}},
      {"254x1", 254, 1, 0x000102, {0x01000102, 0xFD000000}},
      {"255x1", 255, 1, 0x000102, {0x01000102, 0xFE000000}},
      {"10x2 equal rows", 10, 2, 0x00FF00, {0x0100FF00, 0x09000000, 0x0A000000}},
      {"254x2 equal rows", 254, 2, 0x1, {0x01000001, 0xFD000000, 0xFE000000}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePtr image = MakeImage(c.width, c.height, 24);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) XPutPixel(image.get(), x, y, c.colour);
    std::string path = dir / (std::string(c.name) + ".scrib");
    Stored s = Compress(image.get(), path);
    EXPECT_EQ(s.ret, 1);
    ASSERT_EQ(s.file.size(), 16 + 4 * c.words.size());
    EXPECT_EQ(s.file.substr(0, 6), std::string("KSIMG\0", 6));
    EXPECT_EQ(KSUtils_GetLittleEndian16(reinterpret_cast<const unsigned char*>(&s.file[6])), 4);
    EXPECT_EQ(KSUtils_GetLittleEndian16(reinterpret_cast<const unsigned char*>(&s.file[8])),
              c.width);
    EXPECT_EQ(KSUtils_GetLittleEndian16(reinterpret_cast<const unsigned char*>(&s.file[10])),
              c.height);
    EXPECT_EQ(s.file[12], 24);
    EXPECT_EQ(s.file[13], 0);  // host-order pixels, little-endian words
    EXPECT_EQ(Words(s.file), c.words);
    ImagePtr back = Decode(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(FirstDifference(image.get(), back.get()), "");
  }
}

TEST(ImgCompressDecode, HandMadeFilesOfEveryReadableFormat) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<unsigned long> pixels;  // empty: no image
  } cases[] = {
      // A literal 5 and a zero run of 3: d = 5, 0, 0, 0.
      {"format 2", CodecFile(2, 4, 1, 24, 0, {5, 0x03000000, 3, 0x01000000}), {5, 5, 5, 5}},
      {"format 2 run and double", CodecFile(2, 4, 1, 24, 0, {7, 0x00000002, 1, 0x02000000}),
       {7, 0, 1, 0}},
      // Format 1: value, kind byte, three unused bytes: literal 9, zero run 2, double 1.
      {"format 1", CodecFile(1, 5, 1, 24, 0, {9, 0, 2, 1, 1, 2}), {9, 9, 9, 8, 9}},
      {"format 1 negative run", CodecFile(1, 2, 1, 24, 0, {0xFFFFFFFF, 1, 4, 0, 4, 0}), {4, 0}},
      // Format 4 escapes: zero run by count word kind 1, double, single, unknown kind.
      {"format 4 escapes",
       CodecFile(4, 6, 1, 24, 0,
                 {0x01000003, 0xFF000002, 0x01000000, 0xFF000001, 0x02000000, 0xFF000004,
                  0x07000000, 0xFF000006, 0x03000000}),
       {3, 3, 3, 2, 3, 5}},
      {"format 4 second row from above", CodecFile(4, 2, 2, 16, 0, {0x01001234, 0x01000000,
                                                                    0x02000000}),
       {0x1234, 0x1234, 0x1234, 0x1234}},
      // Big-endian twin of "format 2": header fields and items big-endian.
      {"format 2 big-endian", CodecFile(2, 4, 1, 24, 2, {5, 0x03000000, 3, 0x01000000}),
       {5, 5, 5, 5}},
      {"format 4 big-endian", CodecFile(4, 300, 1, 24, 2, {0x01ABCDEF, 0xFF000000, 299}),
       std::vector<unsigned long>(300, 0xABCDEF)},
      // Flag bit 0: the stored value is the byte-swapped pixel (0x341200 for 0x123400).
      {"swapped pixels", CodecFile(4, 2, 1, 24, 1, {0x01341200, 0x01000000}),
       {0x123400, 0x123400}},
      {"format 0", CodecFile(0, 1, 1, 24, 0, {0x01000001}), {}},
      {"format 3", CodecFile(3, 1, 1, 24, 0, {0x01000001}), {}},
      {"format 7", CodecFile(7, 1, 1, 24, 0, {0x01000001}), {}},
      {"short header", std::string("KSIMG\0\4\0\1\0", 10), {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir / "img.1.0.scrib";
    WriteFile(path, c.file);
    for (int order : {LSBFirst, MSBFirst}) {
      ImagePtr image = Decode(path, order);
      if (c.pixels.empty()) {
        EXPECT_FALSE(image);
        continue;
      }
      ASSERT_TRUE(image);
      EXPECT_EQ(image->byte_order, order);
      EXPECT_EQ(Pixels(image.get()), c.pixels);
    }
  }
}

TEST(ImgCompressDecode, RowsTheDataDoNotReachAreZero) {
  TempDir dir;
  std::string path = dir / "img.1.0.scrib";
  // Fill the heap with non-zero garbage of the size the decoder is about to take.
  for (int i = 0; i < 8; ++i) {
    void* p = malloc(5 * 64 * 64 + 400);
    memset(p, 0xA5, 5 * 64 * 64 + 400);
    free(p);
  }
  WriteFile(path, CodecFile(4, 64, 64, 24, 0, {0x01000007, 0x3F000000}));
  ImagePtr image = Decode(path);
  ASSERT_TRUE(image);
  std::vector<unsigned long> pixels = Pixels(image.get());
  for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], i < 64 ? 7u : 0u) << i;
}

TEST(ImgCompressDecode, MissingFileGivesItsOpenError) {
  TempDir dir;
  KvError err = nullptr;
  KvError_New(&err);  // a stale record is cleared first
  XImage* image = KSImgCompress_DecompressFromFile(nullptr, nullptr, (dir / "none").c_str(), &err);
  EXPECT_EQ(image, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForReading_ENOENT);
  KvError_Release(&err);
}

// 65535 x 65535 needs about 21 GB: in a child whose address space is limited the
// allocation fails and the decoder reports it instead of wrapping the size.
TEST(ImgCompressDecode, HugeImageThatCannotBeAllocatedGivesOutOfMemory) {
  TempDir dir;
  std::string path = dir / "img.1.0.scrib";
  WriteFile(path, CodecFile(4, 65535, 65535, 24, 0, {0x01000001}));
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit lim;
    getrlimit(RLIMIT_AS, &lim);
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    lim.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1ul << 30);
    setrlimit(RLIMIT_AS, &lim);
    KvError err = nullptr;
    XImage* image = KSImgCompress_DecompressFromFile(nullptr, nullptr, path.c_str(), &err);
    _exit(image == nullptr && err && err->type == KvError_OutOfMemory ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ImgCompressWrite, CropKeepsTheChangedRectangleOrMakesNoFile) {
  TempDir dir;
  ImagePtr zero = MakeImage(40, 30, 24);
  Stored none = Compress(zero.get(), dir / "zero.scrib", 1);
  EXPECT_EQ(none.ret, 0);
  EXPECT_TRUE(none.file.empty());
  EXPECT_EQ(access((dir / "_zero.scrib").c_str(), F_OK), -1);

  ImagePtr one = MakeImage(40, 30, 24);
  XPutPixel(one.get(), 17, 9, 0x00C0FFEE);
  Stored s = Compress(one.get(), dir / "one.scrib", 1);
  EXPECT_EQ(s.ret, 1);
  EXPECT_EQ(std::vector<int>({s.x1, s.x2, s.y1, s.y2}), std::vector<int>({17, 17, 9, 9}));
  EXPECT_EQ(Words(s.file), std::vector<uint32_t>{0x01C0FFEE});

  // Without crop the whole rectangle is stored even when it is all zero.
  Stored whole = Compress(zero.get(), dir / "whole.scrib", 0);
  EXPECT_EQ(whole.ret, 1);
  EXPECT_EQ(std::vector<int>({whole.x1, whole.x2, whole.y1, whole.y2}),
            std::vector<int>({0, 39, 0, 29}));
  EXPECT_EQ(Words(whole.file), std::vector<uint32_t>(30, 0x28000000));

  // The XOR variant: equal images make no file; one changed pixel its rectangle.
  ImagePtr same = MakeImage(40, 30, 24);
  XPutPixel(same.get(), 17, 9, 0x00C0FFEE);
  Stored equal = Compress(one.get(), dir / "equal.scrib", 1, same.get());
  EXPECT_EQ(equal.ret, 0);
  EXPECT_TRUE(equal.file.empty());
  XPutPixel(same.get(), 3, 28, 0x10);
  Stored diff = Compress(one.get(), dir / "diff.scrib", 1, same.get());
  EXPECT_EQ(std::vector<int>({diff.x1, diff.x2, diff.y1, diff.y2}), std::vector<int>({3, 3, 28, 28}));
  EXPECT_EQ(Words(diff.file), std::vector<uint32_t>{0x01000010});
}

TEST(ImgCompressWrite, ImagesTheFormatCannotHoldAreRefusedWithoutAFile) {
  TempDir dir;
  ImagePtr deep = MakeImage(4, 4, 32);
  XPutPixel(deep.get(), 0, 0, 0xFF123456);
  KvError err = nullptr;
  int x1, x2, y1, y2;
  int ret = KSImgCompress_CompressToFile(deep.get(), 0, 3, 0, 3, (dir / "deep.scrib").c_str(), 0, 0,
                                         &x1, &x2, &y1, &y2, &err);
  EXPECT_EQ(ret, 1);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->type, KvError_CantOpenFileForWriting);
  KvError_Release(&err);
  EXPECT_EQ(access((dir / "deep.scrib").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir / "_deep.scrib").c_str(), F_OK), -1);

  // exclusive: an existing file stays as it was.
  WriteFile(dir / "old.scrib", "keep");
  ImagePtr image = MakeImage(4, 4, 24);
  ret = KSImgCompress_CompressToFile(image.get(), 0, 3, 0, 3, (dir / "old.scrib").c_str(), 1, 0,
                                     &x1, &x2, &y1, &y2, &err);
  EXPECT_EQ(ret, 1);
  EXPECT_NE(err, nullptr);
  KvError_Release(&err);
  EXPECT_EQ(ReadFile(dir / "old.scrib"), "keep");
}

// A write that fails half-way (file size limit) reports it and removes the unfinished file.
TEST(ImgCompressWrite, FailedWriteLeavesNoFile) {
  TempDir dir;
  std::string path = dir / "img.1.0.scrib";
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    ImagePtr image = MakeImage(200, 200, 24);
    std::mt19937 rnd(1);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 200; ++x) XPutPixel(image.get(), x, y, rnd() & 0xFFFFFF);
    KvError err = nullptr;
    int ret = KSImgCompress_CompressToFile(image.get(), 0, 199, 0, 199, path.c_str(), 0, 0, nullptr,
                                           nullptr, nullptr, nullptr, &err);
    _exit(ret == 1 && err && err->type != KvError_NoError ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(access(path.c_str(), F_OK), -1);
  EXPECT_EQ(access((dir / "_img.1.0.scrib").c_str(), F_OK), -1);
}

// Random pictures of every depth and both byte orders come back exactly, whichever byte
// order they are decoded into; the stored words do not depend on the source's order.
TEST(ImgCompressRoundTrip, EveryDepthAndByteOrder) {
  TempDir dir;
  std::mt19937 rnd(7);
  for (int depth : {1, 4, 8, 12, 15, 16, 24}) {
    ImagePtr lsb = MakeImage(97, 31, depth);
    for (int y = 0; y < 31; ++y)
      for (int x = 0; x < 97; ++x) {
        // Mostly runs, some noise, as on a screen.
        uint32_t v = (x / 13 + y / 7) * 0x010203u;
        if (rnd() % 5 == 0) v = rnd();
        XPutPixel(lsb.get(), x, y, v & ((1u << depth) - 1));
      }
    ImagePtr msb = CopyInByteOrder(lsb.get(), MSBFirst);
    SCOPED_TRACE(depth);
    Stored a = Compress(lsb.get(), dir / "a.scrib");
    Stored b = Compress(msb.get(), dir / "b.scrib");
    EXPECT_EQ(a.file, b.file);
    for (int order : {LSBFirst, MSBFirst}) {
      ImagePtr back = Decode(dir / "b.scrib", order);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->depth, depth);
      EXPECT_EQ(FirstDifference(lsb.get(), back.get()), "");
    }
    unlink((dir / "a.scrib").c_str());
    unlink((dir / "b.scrib").c_str());
  }
}

TEST(ImgCompressDump, PrintsHeaderAndItems) {
  TempDir dir;
  std::string path = dir / "img.1.0.scrib";
  WriteFile(path, CodecFile(2, 4, 1, 24, 0, {5, 0x03000000, 3, 0x01000000, 9, 0x00000004, 1,
                                             0x02000000, 2, 0x09000001}));
  KvError err = nullptr;
  std::string out = dir / "dump.txt";
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(out.c_str(), 0, 0, &err);
  KSImgCompress_ToDebugAscii(path.c_str(), s, &err);
  KSImgCompress_ToDebugAscii((dir / "missing").c_str(), s, &err);
  KvError_Release(&err);
  KvUtils_CloseWriteStream(s, 0, &err);
  ExpectNoError(err);
  EXPECT_EQ(ReadFile(out),
            "Header{\n\tCookie=\"KSIMG\"\n\tFormat=2\n\tWidth=4\n\tHeight=1\n\tDepth=24\n"
            "\tFlags=0\n\tPad0=0\n}\nFormat_XorXorZrlD_OldItems\n"
            "Literal: value=0x00000005\nZero-run: count=3\nRun: value=0x00000009, count=4\n"
            "DoubleLiteral: value=0x00000001\nUnknown Item ( tag=150994945): value=0x00000002\n"
            "Couldn't open file " + dir.path() + "/missing\n");
}

}  // namespace
