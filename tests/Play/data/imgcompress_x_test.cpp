// Round trips of real screen contents: xterm, xclock and xlogo on an Xvfb of depth 8, 16
// and 24, read back with XGetImage, stored, and decoded with the display and without it,
// into either byte order; the same picture converted to MSBFirst stores the same file.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "PlayDataTestUtil.h"
#include "xshared/KSImgCompress.h"

using namespace playdata_test;
using krel_test::ReadFile;
using krel_test::TempDir;

namespace {

::testing::Environment* const gSetup = ::testing::AddGlobalTestEnvironment(new ProcessSetup);

class ImgCompressScreen : public ::testing::TestWithParam<int> {};

TEST_P(ImgCompressScreen, ClientsOnTheScreenComeBackExactly) {
  const int depth = GetParam();
  krel_test::Xvfb xvfb("480x360x" + std::to_string(depth));
  Display* display = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(display, nullptr);
  Client xterm({"xterm", "-geometry", "40x10+0+0", "-e", "sleep", "600"}, xvfb.display());
  Client xclock({"xclock", "-geometry", "120x120+250+10", "-update", "1"}, xvfb.display());
  Client xlogo({"xlogo", "-geometry", "150x150+200+180"}, xvfb.display());
  ASSERT_TRUE(krel_test::WaitFor([&] { return ViewableTopLevels(display) >= 3; }, 60000));
  // Let the clients draw their first exposure.
  usleep(300000);
  XSync(display, False);
  XImage* grabbed = XGetImage(display, DefaultRootWindow(display), 0, 0, 480, 360, AllPlanes, ZPixmap);
  ASSERT_NE(grabbed, nullptr);
  ImagePtr screen(grabbed);
  ASSERT_EQ(screen->depth, depth);
  ImagePtr msb = CopyInByteOrder(screen.get(), MSBFirst);
  TempDir dir;
  KvError err = nullptr;
  int x1, x2, y1, y2;
  ASSERT_EQ(KSImgCompress_CompressToFile(screen.get(), 0, 479, 0, 359, (dir / "lsb").c_str(), 0, 0,
                                         &x1, &x2, &y1, &y2, &err), 1);
  ASSERT_EQ(KSImgCompress_CompressToFile(msb.get(), 0, 479, 0, 359, (dir / "msb").c_str(), 0, 0,
                                         &x1, &x2, &y1, &y2, &err), 1);
  ExpectNoError(err);
  EXPECT_EQ(ReadFile(dir / "lsb"), ReadFile(dir / "msb"));
  // Screen content codes far below four bytes per pixel.
  EXPECT_LT(ReadFile(dir / "lsb").size(), 480u * 360u);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  for (Display* target : {display, static_cast<Display*>(nullptr)}) {
    for (int order : {-1, LSBFirst, MSBFirst}) {
      SCOPED_TRACE(std::string(target ? "display" : "no display") + " order " + std::to_string(order));
      ImagePtr back(KSImgCompress_DecompressFromFileWithByteOrder(target, visual, (dir / "msb").c_str(),
                                                                  order, &err));
      ExpectNoError(err);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->depth, depth);
      if (order != -1) {
        EXPECT_EQ(back->byte_order, order);
      }
      EXPECT_EQ(FirstDifference(screen.get(), back.get()), "");
    }
  }
  // The decoded image is a real one for the display: it can be put back.
  ImagePtr back(KSImgCompress_DecompressFromFile(display, visual, (dir / "lsb").c_str(), &err));
  ASSERT_TRUE(back);
  XPutImage(display, DefaultRootWindow(display), DefaultGC(display, 0), back.get(), 0, 0, 0, 0, 480, 360);
  XSync(display, False);
  XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Depths, ImgCompressScreen, ::testing::Values(8, 16, 24));

}  // namespace
