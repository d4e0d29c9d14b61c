// The two writers of the image codec: crop, code rows into run words, write one file.
#include "xshared/KSImgCompress.h"

#include <endian.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "base/KvFile.h"

namespace {

// Pixel values of an image, or of the XOR of two images, masked by the depth and in
// host order. ZPixmaps of 32 bits per pixel are read straight from their data (byte-
// swapped when their byte order is not the host's); any other layout through the
// image's get-pixel function.
class PixelSource {
 public:
  PixelSource(XImage* image, XImage* previous) : fImage(image), fPrevious(previous) {
    // Depth 24 shifts by 8 and gives 0x00FFFFFF; depth 32 and above keeps all bits.
    fMask = image->depth >= 32 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> (32 - image->depth));
    bool direct32 = image->format == ZPixmap && image->bits_per_pixel == 32;
    if (previous) {
      // Both images must share a byte order because the words are XORed as stored and swapped once
      // afterwards, which gives the same result as swapping each of them first.
      direct32 = direct32 && previous->format == ZPixmap && previous->bits_per_pixel == 32 &&
                 previous->byte_order == image->byte_order;
    }
    fDirect = direct32;
    fSwap = image->byte_order != KSImgCompress_HostByteOrder();
  }

  uint32_t Pixel(int x, int y) const {
    if (fDirect) {
      uint32_t w = Word(fImage, x, y);
      if (fPrevious) w ^= Word(fPrevious, x, y);
      return (fSwap ? __builtin_bswap32(w) : w) & fMask;
    }
    uint32_t p = static_cast<uint32_t>(XGetPixel(fImage, x, y));
    if (fPrevious) p ^= static_cast<uint32_t>(XGetPixel(fPrevious, x, y));
    return p & fMask;
  }

  // The pixels x1..x2 of row y.
  void Row(int y, int x1, int x2, uint32_t* out) const {
    // Both ends are inclusive, so out must have room for x2 - x1 + 1 words.
    int n = x2 - x1 + 1;
    if (!fDirect) {
      for (int i = 0; i < n; ++i) out[i] = Pixel(x1 + i, y);
      return;
    }
    const unsigned char* a = RowStart(fImage, y) + 4 * static_cast<size_t>(x1);
    // Copied rather than read through a uint32_t pointer, so the image data needs no particular
    // alignment.
    memcpy(out, a, 4 * static_cast<size_t>(n));
    if (fPrevious) {
      const unsigned char* b = RowStart(fPrevious, y) + 4 * static_cast<size_t>(x1);
      for (int i = 0; i < n; ++i) {
        uint32_t w;
        memcpy(&w, b + 4 * i, 4);
        out[i] ^= w;
      }
    }
    if (fSwap) {
      for (int i = 0; i < n; ++i) out[i] = __builtin_bswap32(out[i]) & fMask;
    } else {
      for (int i = 0; i < n; ++i) out[i] &= fMask;
    }
  }

 private:
  static const unsigned char* RowStart(XImage* image, int y) {
    return reinterpret_cast<const unsigned char*>(image->data) +
           static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line);
  }
  static uint32_t Word(XImage* image, int x, int y) {
    uint32_t w;
    memcpy(&w, RowStart(image, y) + 4 * static_cast<size_t>(x), 4);
    return w;
  }

  XImage* fImage;
  XImage* fPrevious;
  uint32_t fMask = 0;
  bool fDirect = false;
  bool fSwap = false;
};

// Overwrites scratch, which must hold the whole width x1..x2.
bool RowIsZero(const PixelSource& src, int y, int x1, int x2, uint32_t* scratch) {
  src.Row(y, x1, x2, scratch);
  for (int i = 0; i <= x2 - x1; ++i)
    if (scratch[i]) return false;
  return true;
}

bool ColumnIsZero(const PixelSource& src, int x, int y1, int y2) {
  for (int y = y1; y <= y2; ++y)
    if (src.Pixel(x, y)) return false;
  return true;
}

// The top byte of a word is the count, so value must fit in 24 bits. A run of 3 pixels of value 1
// becomes 0x03000001; a run of 300 becomes 0xFF000001 followed by 0x0000012C. The count 255 is the
// marker for the long form, which is why the short form ends at 254.
uint32_t* AppendRun(uint32_t* out, uint32_t value, uint32_t count) {
  if (count <= 254) {
    *out++ = (count << 24) | value;
  } else {
    *out++ = 0xFF000000u | value;
    *out++ = count;  // kind 0: a run of count values
  }
  return out;
}

// Callers may pass null for any edge they do not need.
void StoreRect(int x1, int x2, int y1, int y2, int* outX1, int* outX2, int* outY1, int* outY2) {
  if (outX1) *outX1 = x1;
  if (outX2) *outX2 = x2;
  if (outY1) *outY1 = y1;
  if (outY2) *outY2 = y2;
}

// An image the format cannot hold: the generic can't-write state naming the file.
void Refuse(const char* path, KvError* err) {
  KvError_SetFromErrno(KvErrorGroup_OpenForWriting, EINVAL, path, nullptr, -1, err);
}

// Writes header and words; on a failed write the unfinished file is removed.
void WriteFile(const char* path, int exclusive, const unsigned char header[16],
               const uint32_t* words, size_t count, KvError* err) {
  // Errors collect here first, so the caller's err is replaced only when there is something to
  // report; whatever it held before is released then.
  KvError local = nullptr;
  KvUtils_WriteStream* out = KvUtils_OpenWriteStream(path, exclusive, 0, &local);
  if (!out) {
    if (err) {
      KvError_Release(err);
      *err = local;
    } else {
      KvError_Release(&local);
    }
    return;
  }
  KvUtils_fwrite(header, KSImgCompress_HeaderSize, 1, out, &local);
  if (count) KvUtils_fwrite(words, sizeof(uint32_t) * count, 1, out, &local);
  // Flushing apart from closing leaves the stream open on failure, so its file name can still be
  // asked for. The name has to be fetched before the close, and the caller gets EIO for path in
  // place of the collected error.
  if (KvUtils_FlushWriteStream(out, &local) != 0) {
    char* written = KvUtils_GetOpenedFilenameOfWriteStream(out, 0, &local);
    KvUtils_CloseWriteStream_WithoutFlush(out, KVUTILS_EXACT_NAME, &local);
    if (written) unlink(written);
    free(written);
    KvError_Release(&local);
    KvError_SetFromErrno(KvErrorGroup_CloseForWriting, EIO, path, nullptr, -1, err);
    return;
  }
  KvUtils_CloseWriteStream(out, 0, &local);
  if (local) {
    if (err) {
      KvError_Release(err);
      *err = local;
    } else {
      KvError_Release(&local);
    }
  }
}

// Returns 0 when the clipped or cropped rectangle is empty, in which case no file is written. A
// result of 1 means there was something to write, not that it succeeded: refusals and failed
// writes also return 1, so callers must look at err as well.
int Compress(XImage* image, XImage* previous, int x1, int x2, int y1, int y2, const char* path,
             int exclusive, int crop, int* outX1, int* outX2, int* outY1, int* outY2,
             KvError* err) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, image->width - 1);
  y2 = std::min(y2, image->height - 1);
  if (previous) {
    x2 = std::min(x2, previous->width - 1);
    y2 = std::min(y2, previous->height - 1);
  }
  if (x1 > x2 || y1 > y2) {
    // The edges are stored even when they are crossed, so the caller can see that the rectangle is
    // empty.
    StoreRect(x1, x2, y1, y2, outX1, outX2, outY1, outY2);
    return 0;
  }
  // Deeper pixels would run into the count byte of the run words.
  if (image->depth > 24 || image->depth < 1) {
    StoreRect(x1, x2, y1, y2, outX1, outX2, outY1, outY2);
    Refuse(path, err);
    return 1;
  }
  PixelSource src(image, previous);
  int fullWidth = x2 - x1 + 1;
  // Room for two rows, the current one and the one above. It is sized before cropping because the
  // row tests read the full width; the cropped width can only be smaller.
  uint32_t* scratch = static_cast<uint32_t*>(Kvmem_alloc(sizeof(uint32_t) * 2 * fullWidth, err));
  if (!scratch) {
    StoreRect(x1, x2, y1, y2, outX1, outX2, outY1, outY2);
    return 1;
  }
  // Trims borders of zero pixels, which in a difference are the unchanged ones. Rows go first: if
  // rows 0..9 are all zero, y1 ends at 10, past y2, and the column loops do not run. Otherwise
  // some pixel is nonzero and stops them.
  if (crop) {
    while (y1 <= y2 && RowIsZero(src, y1, x1, x2, scratch)) ++y1;
    while (y1 <= y2 && RowIsZero(src, y2, x1, x2, scratch)) --y2;
    while (y1 <= y2 && x1 <= x2 && ColumnIsZero(src, x1, y1, y2)) ++x1;
    while (y1 <= y2 && x1 <= x2 && ColumnIsZero(src, x2, y1, y2)) --x2;
  }
  // Stored again after cropping, since the header holds just a size: these edges are how the
  // caller learns where the written pixels belong.
  StoreRect(x1, x2, y1, y2, outX1, outX2, outY1, outY2);
  if (x1 > x2 || y1 > y2) {
    free(scratch);
    return 0;
  }
  const int w = x2 - x1 + 1;
  const int h = y2 - y1 + 1;
  // The header keeps width and height in 16 bits each.
  if (w > 65535 || h > 65535) {
    free(scratch);
    Refuse(path, err);
    return 1;
  }
  // One word per pixel at most: a run of 255 or more takes two words.
  uint32_t* words = static_cast<uint32_t*>(
      Kvmem_alloc(sizeof(uint32_t) * static_cast<size_t>(w) * static_cast<size_t>(h), err));
  if (!words) {
    free(scratch);
    return 1;
  }
  uint32_t* row = scratch;
  uint32_t* above = scratch + fullWidth;
  // The first row has none above it and is coded against zeros.
  memset(above, 0, sizeof(uint32_t) * w);
  uint32_t* out = words;
  for (int y = y1; y <= y2; ++y) {
    src.Row(y, x1, x2, row);
    uint32_t left = 0;  // e of the pixel to the left
    uint32_t runValue = 0;
    uint32_t runCount = 0;
    for (int i = 0; i < w; ++i) {
      // Each pixel is XORed with the one above, then that result with its left neighbour's. With 5
      // 5 5 above and 7 7 7 here, e is 2 2 2 and d is 2 0 0, giving the words 0x01000002 and
      // 0x02000000. Flat areas and repeated rows thus turn into long zero runs.
      uint32_t e = row[i] ^ above[i];
      above[i] = row[i];
      uint32_t d = e ^ left;
      left = e;
      if (runCount && d == runValue) {
        ++runCount;
      } else {
        if (runCount) out = AppendRun(out, runValue, runCount);
        runValue = d;
        runCount = 1;
      }
    }
    // Runs end with their row. As w is at least 1, there is a pending run here.
    out = AppendRun(out, runValue, runCount);
  }
  size_t count = static_cast<size_t>(out - words);
  // The file is little-endian whatever the host, header fields included.
  for (size_t i = 0; i < count; ++i) words[i] = htole32(words[i]);
  // Bytes not set below stay zero through the initializer.
  unsigned char header[KSImgCompress_HeaderSize] = {'K', 'S', 'I', 'M', 'G', 0};
  uint16_t format = htole16(KSImgCompress_Format_XorXorZrlD_Words);
  uint16_t w16 = htole16(static_cast<uint16_t>(w));
  uint16_t h16 = htole16(static_cast<uint16_t>(h));
  memcpy(header + 6, &format, 2);
  memcpy(header + 8, &w16, 2);
  memcpy(header + 10, &h16, 2);
  header[12] = static_cast<unsigned char>(image->depth);
  header[13] = 0;
  WriteFile(path, exclusive, header, words, count, err);
  free(words);
  free(scratch);
  return 1;
}

}  // namespace

extern "C" {

int KSImgCompress_CompressToFile(XImage* image, int x1, int x2, int y1, int y2, const char* path,
                                 int exclusive, int crop, int* outX1, int* outX2, int* outY1,
                                 int* outY2, KvError* err) {
  return Compress(image, nullptr, x1, x2, y1, y2, path, exclusive, crop, outX1, outX2, outY1,
                  outY2, err);
}

// Codes the XOR of the two images within the area they share. With crop set, equal images give 0
// and no file; without it, they give a file of zero runs.
int KSImgCompress_CompressXorDiffToFile(XImage* image, XImage* previous, int x1, int x2, int y1,
                                        int y2, const char* path, int exclusive, int crop,
                                        int* outX1, int* outX2, int* outY1, int* outY2,
                                        KvError* err) {
  return Compress(image, previous, x1, x2, y1, y2, path, exclusive, crop, outX1, outX2, outY1,
                  outY2, err);
}

}  // extern "C"
