// Fuzz target of the image decoder and its text dump, on edits of a valid file that
// holds runs, escapes and a second row. Width and height are cut to at most 63.
#include <X11/Xutil.h>
#include <fcntl.h>
#include <string.h>


#include "base/KvStream.h"
#include "tests/Play/data/fuzz/FuzzSeed.h"
#include "xshared/KSImgCompress.h"

namespace {

std::string Seed() {
  static std::string seed;
  if (!seed.empty()) return seed;
  const int w = 300, h = 3;
  XImage* image = KSImgCompress_CreateImageWithoutDisplay(24, w, h, LSBFirst);
  for (int i = 0; i < w * h; ++i) XPutPixel(image, i % w, i / w, i % 301 < 280 ? 0x102030u : i);
  char path[] = "/tmp/krel-imgfuzz.XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  unlink(path);
  KvError err = nullptr;
  KSImgCompress_CompressToFile(image, 0, w - 1, 0, h - 1, path, 0, 0, nullptr, nullptr, nullptr,
                               nullptr, &err);
  KvError_Release(&err);
  XDestroyImage(image);
  int in = open(path, O_RDONLY);
  char buf[65536];
  ssize_t n;
  while (in >= 0 && (n = read(in, buf, sizeof buf)) > 0) seed.append(buf, static_cast<size_t>(n));
  if (in >= 0) close(in);
  unlink(path);
  return seed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static playdata_fuzz::MemFile file("krel-img");
  static KvUtils_WriteStream* sink = [] {
    KvError e = nullptr;
    return KvUtils_OpenWriteStreamOnFileDescriptor(open("/dev/null", O_WRONLY | O_CLOEXEC), &e);
  }();
  std::string bytes = playdata_fuzz::Edit(Seed(), data, size);
  if (bytes.size() >= 14) {
    // Width and height below 64: an input then costs at most 20 kB of image.
    bool be = bytes[13] & 2;
    for (int at : {8, 10}) {
      bytes[at + (be ? 0 : 1)] = 0;
      bytes[at + (be ? 1 : 0)] = static_cast<char>(bytes[at + (be ? 1 : 0)] & 63);
    }
  }
  const std::string& path = file.Put(bytes);
  KvError err = nullptr;
  XImage* image = KSImgCompress_DecompressFromFile(nullptr, nullptr, path.c_str(), &err);
  if (image) {
    unsigned long sum = 0;
    for (int y = 0; y < image->height; y += 7)
      for (int x = 0; x < image->width; x += 7) sum += XGetPixel(image, x, y);
    asm volatile("" : : "r"(sum));  // the pixels are read, not optimised away
    XDestroyImage(image);
  }
  KvError_Release(&err);
  KSImgCompress_ToDebugAscii(path.c_str(), sink, &err);
  KvError_Release(&err);
  KvUtils_FlushWriteStream(sink, nullptr);
  return 0;
}
