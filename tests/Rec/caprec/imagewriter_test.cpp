// Image writers: what frames and image files a picture or a difference becomes.
#include <gtest/gtest.h>

#include "Rec/caprec/CapRecTestSupport.h"
#include "Rec/caprec/KSCapRecImageWriter.h"
#include "base/KvStream.h"
#include "recfile/KvL3Write.h"
#include "xshared/KSImgCompress.h"

using namespace caprec_test;
using kestrel::KSCapRecImageWriter;

namespace {

// Feeds small pictures made in memory to the image writers and checks the result as text, with no
// X server involved. Image holds one 24-bit picture that starts out all zero, so what Fill draws
// is the whole difference a writer can find. WriteAndDump wraps the calls of a test in a complete
// file, from header to end marker, closes it and returns its dump. The tests then search that dump
// for the size and place of the frames; the codec test also looks at the image files written
// beside it.
struct Image {
  explicit Image(int w = 100, int h = 100)
      : im(KSImgCompress_CreateImageWithoutDisplay(24, w, h, KSImgCompress_HostByteOrder())) {}
  // XDestroyImage frees the pixels together with the structure, so an Image must not be copied:
  // both copies would free the same memory.
  ~Image() { XDestroyImage(im); }
  // The rectangle must lie inside the picture, as XPutPixel does not check its coordinates.
  void Fill(int x, int y, int w, int h, unsigned long v) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) XPutPixel(im, i, j, v);
  }
  XImage* im;
};

TEST(CapRecImageWriter, TrimCutsToTheNonZeroBoundingBox) {
  struct Case {
    std::vector<std::array<int, 2>> pixels;
    int x1, x2, y1, y2;  // expected
  };
  const std::vector<Case> cases = {
      {{}, 100, 99, 100, 99},                 // all zero: empty, x1 = x2 + 1, y1 = y2 + 1
      {{{5, 7}}, 5, 5, 7, 7},                 // one pixel
      {{{0, 0}, {99, 99}}, 0, 99, 0, 99},     // corners keep everything
      {{{10, 50}, {40, 20}}, 10, 40, 20, 50}  // two pixels span their box
  };
  for (const Case& c : cases) {
    Image a;
    for (auto p : c.pixels) XPutPixel(a.im, p[0], p[1], 0x123456);
    // The bounds are inclusive and are changed in place: they go in as the area to search and come
    // back as the box found. For the all-zero picture the width is then 99 - 100 + 1 = 0.
    int x1 = 0, x2 = 99, y1 = 0, y2 = 99;
    KSCapRecImageWriter::TrimZeroValuePixels(a.im, &x1, &x2, &y1, &y2);
    EXPECT_EQ((std::array<int, 4>{x1, x2, y1, y2}), (std::array<int, 4>{c.x1, c.x2, c.y1, c.y2}))
        << c.pixels.size();
  }
}

// Writes with the writer into a motion-like file and returns its dump.
template <class F>
std::string WriteAndDump(const std::string& path, F write) {
  // One error variable runs through opening, header, content and closing, and is checked once
  // after the close. Dump reads the file by its path, so it has to come last.
  KvError err = nullptr;
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream(path.c_str(), 1, 0, &err);
  KvL3OutFile_struct* f = KvL3OpenOutput(s, 0, path.c_str(), &err);
  KvL3WriteMagicCookie(f, KvL3_ProductName, &err);
  KvL3WriteByteOrder(f, &err);
  KvL3WriteEndOfHeader(f, &err);
  write(f, &err);
  KvL3WriteEndOfFile(f, &err);
  KvL3CloseOutput(f, 0, &err);
  EXPECT_EQ(err, nullptr);
  KvError_Release(&err);
  return Dump(path);
}

TEST(CapRecImageWriter, InStreamWritesTheChangedPartOrTheWholeImageInPlace) {
  krel_test::TempDir tmp;
  std::string dir = tmp.path();
  kestrel::KSCapRecImageWriter_InStream writer(&dir);
  struct Case {
    int x, y, w, h;  // the change
    // With 1 the writer may cut the picture to its changed part, with 0 it writes all of it; the
    // first and the third case differ in nothing else.
    int hints;
    std::string expect;  // of the one frame
  };
  // The place of a cut picture is the target (10, 20) plus the offset of the cut: 10 + 5 = 15 and
  // 20 + 7 = 27. A line takes 4 bytes per pixel.
  const std::vector<Case> cases = {
      {5, 7, 1, 1, 1, "width=1, height=1, bitmap_pad=32, bytes_per_line=4\n\tdest_x=15, dest_y=27"},
      // 80 x 90 is 72 %: the whole image, every pixel in place.
      {10, 5, 80, 90, 1, "width=100, height=100, bitmap_pad=32, bytes_per_line=400\n\tdest_x=10, dest_y=20"},
      {5, 7, 1, 1, 0, "width=100, height=100, bitmap_pad=32, bytes_per_line=400\n\tdest_x=10, dest_y=20"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Image a;
    a.Fill(c.x, c.y, c.w, c.h, 0xff);
    std::string dump = WriteAndDump(tmp / ("f" + std::to_string(n++)), [&](KvL3OutFile_struct* f, KvError* err) {
      writer.WriteImage(f, a.im, 0, 99, 0, 99, 2, 3, 4, 10, 20, c.hints, err);
    });
    EXPECT_EQ(RunningCapRec::Count(dump, "CreateAndPutImage:"), 1) << dump.substr(0, 500);
    EXPECT_NE(dump.find(c.expect), std::string::npos) << dump.substr(0, 500);
  }
  // With nothing changed there is no box to write, so no frame at all may appear.
  Image zero;
  std::string dump = WriteAndDump(tmp / "zero", [&](KvL3OutFile_struct* f, KvError* err) {
    writer.WriteImage(f, zero.im, 0, 99, 0, 99, 2, 3, 4, 10, 20, 1, err);
  });
  EXPECT_EQ(dump.find("CreateAndPutImage"), std::string::npos);
}

TEST(CapRecImageWriter, InStreamXorDifferenceDrawsOnlyTheChange) {
  krel_test::TempDir tmp;
  std::string dir = tmp.path();
  kestrel::KSCapRecImageWriter_InStream writer(&dir);
  Image a, b;
  a.Fill(0, 0, 100, 100, 0x404040);
  b.Fill(0, 0, 100, 100, 0x404040);
  // Outside this patch both pictures are equal and their XOR is 0, so the cut leaves 2 × 3 pixels
  // of 0xC0C0C0. The three equal bytes make the search independent of the colours' order.
  b.Fill(30, 40, 2, 3, 0x808080);
  std::string dump = WriteAndDump(tmp / "x", [&](KvL3OutFile_struct* f, KvError* err) {
    writer.WriteImageXorResult(f, a.im, b.im, 0, 99, 0, 99, 2, 3, 4, 0, 0, 1, err);
  });
  EXPECT_NE(dump.find("width=2, height=3, bitmap_pad=32, bytes_per_line=8\n\tdest_x=30, dest_y=40"),
            std::string::npos)
      << dump.substr(0, 600);
  EXPECT_NE(dump.find("c0 c0 c0 00"), std::string::npos) << "0x404040 ^ 0x808080";
}

TEST(CapRecImageWriter, CodecWriterNumbersFromOneAndSkipsUnchangedPictures) {
  krel_test::TempDir tmp;
  std::string dir = tmp.path();
  kestrel::KSCapRecImageWriter_KsImgCompress writer(&dir);
  // b and c hold the same pixels, so their difference is zero and the second call below writes no
  // file, yet still uses up a number.
  Image a, b, c;
  b.Fill(5, 7, 1, 1, 0x10);
  c.Fill(5, 7, 1, 1, 0x10);
  std::string dump = WriteAndDump(tmp / "mot", [&](KvL3OutFile_struct* f, KvError* err) {
    writer.WriteImageXorResult(f, a.im, b.im, 0, 99, 0, 99, 2, 3, 4, 10, 20, 1, err);  // changed: 1
    writer.WriteImageXorResult(f, b.im, c.im, 0, 99, 0, 99, 2, 3, 4, 10, 20, 1, err);  // unchanged: 2 skipped
    writer.WriteImage(f, c.im, 0, 99, 0, 99, 2, 3, 4, 10, 20, 0, err);                 // whole: 3
  });
  EXPECT_EQ(ListDir(dir, "img."), (std::vector<std::string>{"img.1.0.scrib", "img.3.0.scrib"}));
  EXPECT_NE(dump.find("imageid=1\n\twidth=1, height=1, depth=24\n\tdest_x=15, dest_y=27"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("imageid=3\n\twidth=100, height=100, depth=24\n\tdest_x=10, dest_y=20"), std::string::npos)
      << dump;
  KvError err = nullptr;
  XImage* back = KSImgCompress_DecompressFromFile(nullptr, nullptr, (dir + "/img.1.0.scrib").c_str(), &err);
  ASSERT_NE(back, nullptr);
  // The file holds the cut difference, so the changed pixel (5, 7) is now its pixel (0, 0), with 0
  // ^ 0x10 = 0x10.
  EXPECT_EQ(XGetPixel(back, 0, 0), 0x10u);
  XDestroyImage(back);
  KvError_Release(&err);
}

}  // namespace
