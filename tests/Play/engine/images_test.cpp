// Recorded screen images and included pixmap files replayed through the engine, reading
// directly and through the playback pipeline: the screen window equals, pixel for pixel,
// the same pictures drawn with plain Xlib. And continuation directories: the replay
// follows a ContDir into the next directory, and stops at the switch after one whose
// directory is missing.
#include "Play/engine/EngineTestSupport.h"

#include <sys/stat.h>

#include "Play/data/KSL4Directory.h"
#include "recfile/KvL3.h"
#include "xshared/KSImgCompress.h"

namespace engine_test {
namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new recfile_test::ProcessSetup);

// The recorded pictures: a 24-bit image of w x h whose pixels follow `seed`.
XImage* Picture(int w, int h, unsigned seed) {
  XImage* image = KSImgCompress_CreateImageWithoutDisplay(24, w, h, KSImgCompress_HostByteOrder());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      XPutPixel(image, x, y, ((x * 13 + seed) % 256) << 16 | ((y * 7 + seed) % 256) << 8 | ((x ^ y) * 5 % 256));
  return image;
}

void WriteImageFile(const std::string& dir, int number, int w, int h, unsigned seed) {
  XImage* image = Picture(w, h, seed);
  KvError err = nullptr;
  std::string path = dir + "/img." + std::to_string(number) + ".0.scrib";
  KSImgCompress_CompressToFile(image, 0, w - 1, 0, h - 1, path.c_str(), 0, 0, nullptr, nullptr, nullptr, nullptr,
                               &err);
  EXPECT_EQ(err, nullptr) << playdata_test::ErrorText(err);
  KvError_Release(&err);
  XDestroyImage(image);
}

// The frames of a recorded (uncompressed) image of Picture(w, h, seed) at (x, y).
void WritePutImage(KvL3OutFile_struct* out, uint32_t drawable, int w, int h, unsigned seed, int x, int y,
                   KvError* err) {
  XImage* image = Picture(w, h, seed);
  KvL3WriteCreateAndPutImage(out, kVisual, drawable, kGC, 24, ZPixmap, 0, image->data, w, h, 32, image->bytes_per_line,
                             image->byte_order, image->bitmap_bit_order, x, y, err);
  XDestroyImage(image);
}

constexpr uint32_t kPid = 4242, kGeneration = 1;

class Images : public EngineTestBothReadings {
 protected:
  // A key file with the recorded state, then one motion file holding `motion` after a
  // TimeSync at 0, ending at `end` seconds.
  std::string Recording(const std::string& name, const std::function<void(KvL3OutFile_struct*, KvError*)>& motion,
                        double end = 0.3) {
    std::string dir = fTmp / name;
    mkdir(dir.c_str(), 0777);
    WriteContentFile(dir + "/" + FileName("key", kT0), HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
      timeval t0 = TvAt(0);
      KvL3WriteInitTimeSync(out, &t0, err);
      WriteStateFrames(out, RecordingSpec(), 0, err);
      KvL3WriteWillSwitchToFile(out, &t0, err);
    });
    WriteContentFile(dir + "/" + FileName("mot", kT0), HeaderSpec(), [&](KvL3OutFile_struct* out, KvError* err) {
      timeval t0 = TvAt(0);
      KvL3WriteInitTimeSync(out, &t0, err);
      WriteTimeSync(out, 0, err);
      motion(out, err);
    });
    Time e = At(end);
    krel_test::WriteFile(dir + "/" + FileName("end", e.fSec, e.fUSec), "");
    return dir;
  }

  // Plays a loaded recording to its end at full speed.
  void PlayToTheEnd() {
    KvPlayCtrl_FastForward(&fErr);
    KvPlayCtrl_Resume(&fErr);
    EXPECT_TRUE(RunUntil(nullptr, 20));
    ExpectNoError();
  }

  std::string Read(Drawable d) {
    XSync(sDisplay, False);
    XImage* image = XGetImage(sDisplay, d, 0, 0, 320, 240, AllPlanes, ZPixmap);
    if (!image) return "no image";
    std::string bytes(image->data, size_t(image->bytes_per_line) * image->height);
    XDestroyImage(image);
    return bytes;
  }

  // The replayed screen window against a reference window drawn by `draw` with plain
  // Xlib on the state of the recording (background colour 0, the 40 x 40 pixmap).
  void ExpectPicture(const std::function<void(Window, Pixmap, GC)>& draw) {
    Window live = kestrel::KvPlayXID_GetXID(kScreenWindow, &fErr);
    ASSERT_NE(live, 0u);
    Window ref = XCreateSimpleWindow(sDisplay, RootWindow(sDisplay, 0), 500, 300, 320, 240, 0, 0, Colour(0, 24));
    XMapWindow(sDisplay, ref);
    XSync(sDisplay, False);
    GC gc = XCreateGC(sDisplay, ref, 0, nullptr);
    Pixmap p = XCreatePixmap(sDisplay, ref, 40, 40, 24);
    XSetForeground(sDisplay, gc, 0);
    XFillRectangle(sDisplay, p, gc, 0, 0, 40, 40);
    XSetForeground(sDisplay, gc, Colour(7, 24));
    XFillRectangle(sDisplay, p, gc, 5, 5, 20, 20);
    draw(ref, p, gc);
    std::string want = Read(ref), got = Read(live);
    size_t differ = 0, first = 0;
    for (size_t at = 0; at < std::min(got.size(), want.size()); at += 4)
      if (got.compare(at, 3, want, at, 3) != 0 && !differ++) first = at;
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(differ, 0u) << "first difference at (" << first / 4 % 320 << ", " << first / 4 / 320 << ")";
    XFreePixmap(sDisplay, p);
    XFreeGC(sDisplay, gc);
    XDestroyWindow(sDisplay, ref);
  }

  static void Put(Drawable d, GC gc, int w, int h, unsigned seed, int x, int y) {
    XImage* image = Picture(w, h, seed);
    XPutImage(KvPlayDisplay, d, gc, image, 0, 0, x, y, unsigned(w), unsigned(h));
    XDestroyImage(image);
  }
};

// Compressed images onto the window and into the pixmap, and an included pixmap file
// that fills the pixmap, each shown by a copy of the pixmap.
TEST_P(Images, CompressedImagesAndIncludedPixmapFilesShowPixelForPixel) {
  std::string dir = Recording("rec", [](KvL3OutFile_struct* out, KvError* err) {
    KvL3WriteCreateAndPutImage_KsImgCompress(out, kVisual, kScreenWindow, kGC, 0, 64, 48, 24, 10, 20, err);
    KvL3WriteIncludePixmapFile(out, kPixmap, kGeneration, kPid, err);
    KvL3WriteCopyArea(out, kPixmap, kScreenWindow, kGC, 0, 0, 40, 40, 200, 100, err);
    KvL3WriteCreateAndPutImage_KsImgCompress(out, kVisual, kPixmap, kGC, 1, 30, 20, 24, 5, 10, err);
    KvL3WriteCopyArea(out, kPixmap, kScreenWindow, kGC, 0, 0, 40, 40, 250, 150, err);
    WriteTimeSync(out, 0.3, err);
  });
  WriteImageFile(dir, 0, 64, 48, 1);
  WriteImageFile(dir, 1, 30, 20, 2);
  char name[64];
  snprintf(name, sizeof name, "/pxm.%05u.%05lu.%05lu.scrib", unsigned(kPixmap), (unsigned long)kGeneration,
           (unsigned long)kPid);
  WriteContentFile(dir + name, HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
    WritePutImage(out, kPixmap, 40, 40, 3, 0, 0, err);
  });
  Load(dir);
  PlayToTheEnd();
  ExpectPicture([](Window w, Pixmap p, GC gc) {
    Put(w, gc, 64, 48, 1, 10, 20);
    Put(p, gc, 40, 40, 3, 0, 0);
    XCopyArea(KvPlayDisplay, p, w, gc, 0, 0, 40, 40, 200, 100);
    Put(p, gc, 30, 20, 2, 5, 10);
    XCopyArea(KvPlayDisplay, p, w, gc, 0, 0, 40, 40, 250, 150);
  });
}

// A recording that goes on in another directory: the motion file of the first one ends
// with the continuation marker and the switch to the motion file in the second one.
// With the second directory present the replay draws its images; without it the replay
// stops at the switch.
TEST_P(Images, ContinuationDirectoriesAreFollowedAndAMissingOneEndsTheReplay) {
  for (bool present : {true, false}) {
    SCOPED_TRACE(present ? "directory present" : "directory missing");
    Time next = At(0.3);
    timeval next_tv = next.AsStructTimeval();
    std::string name = present ? "first" : "first-alone";
    std::string dir = Recording(
        name,
        [&](KvL3OutFile_struct* out, KvError* err) {
          KvL3WriteCreateAndPutImage_KsImgCompress(out, kVisual, kScreenWindow, kGC, 0, 64, 48, 24, 10, 20, err);
          WriteTimeSync(out, 0.3, err);
          KvL3WriteContDir(out, &next_tv, err);
          KvL3WriteWillSwitchToFile(out, &next_tv, err);
        },
        0.6);
    WriteImageFile(dir, 0, 64, 48, 1);
    char cnt[64];
    snprintf(cnt, sizeof cnt, kestrel::layer4::kCntFilePattern, (unsigned long)next.fSec, (unsigned long)next.fUSec);
    krel_test::WriteFile(dir + "/" + cnt, "../" + name + "-second\n");
    // The next motion file; when the second directory is missing, one of that name in
    // the first directory shows whether the replay wrongly went on there.
    std::string second = present ? std::string(fTmp / (name + "-second")) : dir;
    mkdir(second.c_str(), 0777);
    WriteContentFile(second + "/" + FileName("mot", next.fSec, next.fUSec), HeaderSpec(),
                     [](KvL3OutFile_struct* out, KvError* err) {
                       KvL3WriteCreateAndPutImage_KsImgCompress(out, kVisual, kScreenWindow, kGC, 0, 64, 48, 24,
                                                                100, 120, err);
                       WriteTimeSync(out, 0.6, err);
                     });
    // Image 0 of the second directory, not of the first one.
    if (present) WriteImageFile(second, 0, 64, 48, 5);
    Load(dir);
    PlayToTheEnd();
    ExpectPicture([&](Window w, Pixmap, GC gc) {
      Put(w, gc, 64, 48, 1, 10, 20);
      if (present) Put(w, gc, 64, 48, 5, 100, 120);
    });
    EXPECT_EQ(KvPlayState.fContdirNotFound, !present && !GetParam());
    KvPlayCtrl_Abort(&fErr);
    ExpectNoError();
  }
}

INSTANTIATE_TEST_SUITE_P(Reading, Images, ::testing::Values(0, 1), ReadingName);

}  // namespace
}  // namespace engine_test
