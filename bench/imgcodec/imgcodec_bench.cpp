// Image codec benchmark, run by hand:
//   bench_imgcodec [repeats]
// Grabs an Xvfb desktop of 1280x800x24 with xterm, xclock and xlogo, makes a photo-like
// picture of the same size (smooth gradients plus sensor noise: no photograph ships with
// the system), and prints for each the bytes and compress/decompress speed (MB/s of raw
// 32-bit pixels) of the codec, zlib compress2 at levels 1 and 6 and libpng (RGB, default
// level). Then decodes 240 image files through the decompression manager with 8 threads
// and 24 images ahead, in order, and prints images/s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "Play/data/KSL4MetaInfo.h"
#include "Play/engine/KSPlay_ImgDecompressManager.h"
#include "base/KvSyscall.h"
#include "support/TestSupport.h"
#include "xshared/KSImgCompress.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A 24-bit picture: its pixels 0x00RRGGBB and a client-side image over them.
struct Image {
  // The members are initialised in the order of their declaration, so x must stay declared before
  // pixels, which is taken from x->data. The rest of the bench indexes pixels as y * w + x, which
  // relies on 32 bits per pixel and rows without padding.
  Image(int width, int height)
      : w(width), h(height), x(KSImgCompress_CreateImageWithoutDisplay(24, width, height, LSBFirst)),
        pixels(reinterpret_cast<uint32_t*>(x->data)) {}
  // XDestroyImage also frees the pixel data, so pixels is invalid from here on. The image has one
  // owner, which is why it travels by unique_ptr or reference and not by value.
  ~Image() { XDestroyImage(x); }
  int w, h;
  XImage* x;
  uint32_t* pixels;
};

std::unique_ptr<Image> Desktop() {
  krel_test::Xvfb xvfb("1280x800x24");
  // The sleep keeps the shell, and with it the xterm window, alive after the listing is printed.
  krel_test::BackgroundProgram a({"xterm", "-geometry", "100x40+10+10", "-e", "ls -lR /usr/include | head -60; sleep 600"}, xvfb.display());
  krel_test::BackgroundProgram b({"xclock", "-geometry", "300x300+900+50", "-update", "1"}, xvfb.display());
  krel_test::BackgroundProgram c({"xlogo", "-geometry", "400x400+800+380"}, xvfb.display());
  Display* d = XOpenDisplay(xvfb.display().c_str());
  // The programs start on their own; the pause gives them time to map their windows and draw
  // before the screen is grabbed.
  sleep(3);
  XImage* g = XGetImage(d, DefaultRootWindow(d), 0, 0, 1280, 800, AllPlanes, ZPixmap);
  auto img = std::make_unique<Image>(1280, 800);
  // XGetPixel hides the byte order and layout that the server chose. The mask keeps the 24 colour
  // bits and clears the top byte, as the pixel format of Image requires.
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1280; ++x) img->pixels[y * 1280 + x] = XGetPixel(g, x, y) & 0xFFFFFF;
  XDestroyImage(g);
  XCloseDisplay(d);
  return img;
}

std::unique_ptr<Image> Photo() {
  auto img = std::make_unique<Image>(1280, 800);
  // The fixed seed gives the same picture on each run with the same library, so compressed sizes
  // can be compared between runs.
  std::mt19937 rnd(3);
  std::normal_distribution<double> noise(0, 3);
  for (int y = 0; y < 800; ++y)
    for (int x = 0; x < 1280; ++x) {
      // Before noise, red stays within 38 to 218, green within 40 to 180 and blue within 30 to
      // 150. The noise has a standard deviation of 3 and is drawn separately for each channel.
      double r = 128 + 90 * std::sin(x / 97.0) * std::cos(y / 61.0) + noise(rnd);
      double g = 110 + 70 * std::sin((x + y) / 143.0) + noise(rnd);
      double b = 90 + 60 * std::cos(std::hypot(x - 640, y - 400) / 50.0) + noise(rnd);
      // Clamping has to come before the conversion: a negative double has no defined unsigned
      // value, and a value above 255 would spill into the neighbouring channel when shifted.
      auto c = [](double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0)); };
      img->pixels[y * 1280 + x] = c(r) << 16 | c(g) << 8 | c(b);
    }
  return img;
}

// Both speeds refer to the raw size, also for decompression, so the methods compare directly. With
// 4096000 raw bytes, 0.04096 s per image gives 100.0 MB/s.
void Report(const char* method, size_t bytes, double raw, double tc, double td) {
  printf("  %-10s %10zu bytes  %8.1f MB/s compress  %8.1f MB/s decompress\n", method, bytes,
         raw / tc / 1e6, raw / td / 1e6);
}

// Stands in for a file in the libpng callbacks: writing appends to data, reading copies from
// position at and moves it forward. It must outlive the png structs, which hold a pointer to it.
struct PngBuffer {
  std::vector<unsigned char> data;
  size_t at = 0;
};

// Times three methods on one picture, each as all compressions followed by all decompressions of
// the last result. repeats must be at least 1, since the times are divided by it and the decoders
// need an output to read. The codec works through a file, so its times include file access, while
// zlib and libpng stay in memory.
void Measure(const char* name, Image& img, int repeats) {
  const double raw = 4.0 * img.w * img.h;
  printf("%s (%dx%d, %.0f bytes raw):\n", name, img.w, img.h, raw);
  krel_test::TempDir dir;
  std::string path = dir / "img.1.0.scrib";
  auto t0 = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    // Removing the old file makes each round create its output anew instead of meeting the one
    // from the round before.
    unlink(path.c_str());
    KvError err = nullptr;
    KSImgCompress_CompressToFile(img.x, 0, img.w - 1, 0, img.h - 1, path.c_str(), 0, 0, nullptr, nullptr,
                                 nullptr, nullptr, &err);
  }
  auto t1 = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    KvError err = nullptr;
    XImage* back = KSImgCompress_DecompressFromFile(nullptr, nullptr, path.c_str(), &err);
    XDestroyImage(back);
  }
  auto t2 = Clock::now();
  Report("codec", krel_test::ReadFile(path).size(), raw, Seconds(t0, t1) / repeats, Seconds(t1, t2) / repeats);

  for (int level : {1, 6}) {
    // compressBound gives the worst-case size, so compress2 cannot run out of room even on data
    // that does not shrink.
    std::vector<Bytef> out(compressBound(raw));
    uLongf n = 0;
    t0 = Clock::now();
    for (int i = 0; i < repeats; ++i) {
      // n goes in as the room available and comes out as the compressed size, so it must be reset
      // before each call. The value of the last round is the input length for uncompress below.
      n = out.size();
      compress2(out.data(), &n, reinterpret_cast<const Bytef*>(img.pixels), raw, level);
    }
    t1 = Clock::now();
    std::vector<Bytef> back(raw);
    for (int i = 0; i < repeats; ++i) {
      uLongf m = back.size();
      uncompress(back.data(), &m, out.data(), n);
    }
    t2 = Clock::now();
    Report(level == 1 ? "zlib -1" : "zlib -6", n, raw, Seconds(t0, t1) / repeats, Seconds(t1, t2) / repeats);
  }

  std::vector<unsigned char> rgb(3 * img.w * img.h);
  PngBuffer png;
  t0 = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    for (size_t p = 0; p < static_cast<size_t>(img.w) * img.h; ++p) {
      // Storing into an unsigned char keeps the low 8 bits, so no masks are needed: 0x00123456
      // becomes 0x12, 0x34, 0x56. This repacking happens in each round and is part of the libpng
      // compression time.
      rgb[3 * p] = img.pixels[p] >> 16;
      rgb[3 * p + 1] = img.pixels[p] >> 8;
      rgb[3 * p + 2] = img.pixels[p];
    }
    // Clearing at the start of a round, not at its end, leaves the last complete PNG in place for
    // the decoding loop and the size report.
    png.data.clear();
    png_structp w = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(w);
    png_set_write_fn(w, &png, [](png_structp s, png_bytep d, png_size_t n) {
      auto* b = static_cast<PngBuffer*>(png_get_io_ptr(s));
      b->data.insert(b->data.end(), d, d + n);
    }, nullptr);
    png_set_IHDR(w, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w, info);
    for (int y = 0; y < img.h; ++y) png_write_row(w, &rgb[3 * img.w * y]);
    png_write_end(w, nullptr);
    png_destroy_write_struct(&w, &info);
  }
  t1 = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    // Each decode must start again at the first byte, as the previous one left the position behind
    // the data it had read.
    png.at = 0;
    png_structp r = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(r);
    png_set_read_fn(r, &png, [](png_structp s, png_bytep d, png_size_t n) {
      auto* b = static_cast<PngBuffer*>(png_get_io_ptr(s));
      memcpy(d, b->data.data() + b->at, n);
      b->at += n;
    });
    png_read_info(r, info);
    for (int y = 0; y < img.h; ++y) png_read_row(r, &rgb[3 * img.w * y], nullptr);
    png_destroy_read_struct(&r, &info, nullptr);
  }
  t2 = Clock::now();
  Report("libpng", png.data.size(), raw, Seconds(t0, t1) / repeats, Seconds(t1, t2) / repeats);
}

// Changes the caller's picture: the first 240 pixels end up altered. That is why main calls it
// after both measurements.
void Manager(Image& screen) {
  krel_test::TempDir dir;
  krel_test::WriteFile(dir / "key.0000000001.000000.scrib", "");
  const int n = 240;
  for (int i = 0; i < n; ++i) {
    // Flips the lowest bit of each channel of one pixel, so 0x102030 becomes 0x112131. The changes
    // add up: file i differs from the original in pixels 0 to i, and no two files are equal.
    screen.pixels[i] ^= 0x010101;  // every file a little different
    KvError err = nullptr;
    KSImgCompress_CompressToFile(screen.x, 0, screen.w - 1, 0, screen.h - 1,
                                 (dir / ("img." + std::to_string(i) + ".0.scrib")).c_str(), 0, 0, nullptr,
                                 nullptr, nullptr, nullptr, &err);
  }
  KvError err = nullptr;
  auto meta = kestrel::layer4::MetaInfo::Create(dir.path(), kestrel::Time(), false, 0, &err);
  kestrel::Ptr<kestrel::KSPlay_ImgDecompressManager> m(new kestrel::KSPlay_ImgDecompressManager);
  // The recording data, thread count and look-ahead are set before the first request, so the whole
  // timed loop runs under them.
  m->SetMetaInfoOfVideo(meta);
  m->SetThreadCount(8);
  m->SetMaxPrecomputedImagesCount(24);
  auto t0 = Clock::now();
  // Asks for the images in ascending order, the case that computing ahead is meant for, and gives
  // up each result at once so that results do not pile up.
  for (int i = 0; i < n; ++i) {
    auto r = m->DecompressImageToXImage(nullptr, nullptr, dir.path().c_str(), i);
    r->Indicate_ResultNotNeededAnymore();
  }
  auto t1 = Clock::now();
  // Stopping comes after t1, so ending the manager is not part of the rate.
  m->Stop();
  printf("manager, 8 threads, 24 ahead: %d desktop images in %.2f s = %.1f images/s\n", n, Seconds(t0, t1),
         n / Seconds(t0, t1));
  // A baseline on the calling thread alone, using the first 40 of the same files. Both results are
  // images per second, so the different counts do not matter.
  auto t2 = Clock::now();
  for (int i = 0; i < 40; ++i) {
    XImage* x = KSImgCompress_DecompressFromFile(nullptr, nullptr, (dir / ("img." + std::to_string(i) + ".0.scrib")).c_str(), &err);
    XDestroyImage(x);
  }
  printf("one thread, no manager: %.1f images/s\n", 40 / Seconds(t2, Clock::now()));
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = argc > 1 ? atoi(argv[1]) : 5;
  KvError err = nullptr;
  KSUtils_Init(&err);
  std::unique_ptr<Image> desktop = Desktop();
  std::unique_ptr<Image> photo = Photo();
  Measure("desktop: xterm, xclock, xlogo", *desktop, repeats);
  Measure("photo-like", *photo, repeats);
  Manager(*desktop);
  return 0;
}
