// The reader of the image codec: header, image allocation and the item step that turns
// run values back into pixels.
#include <endian.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

#include <algorithm>

#include "xshared/KSImgCompress.h"

namespace {

// Upper limit of words or items per read. The buffer is sized for 8-byte items, so it takes at
// most 65536 * 8 = 524288 bytes.
constexpr size_t kBlockItems = 65536;

// A read-only file has nothing left to lose on close; its close error is dropped.
void CloseStream(KvUtils_ReadStream* in) {
  KvError local = nullptr;
  KvUtils_CloseReadStream(in, &local);
  KvError_Release(&local);
}

// The header fields in host order, widened to unsigned so that the size arithmetic in CreateImage
// starts from non-negative values.
struct Header {
  unsigned format;
  unsigned width;
  unsigned height;
  unsigned depth;
  unsigned flags;
};

uint16_t Get16(const unsigned char* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : KSUtils_GetLittleEndian16(p);
}

// The flags byte is looked at first because its bit 1 decides how the 16-bit fields are read;
// depth and flags are single bytes and need no conversion.
Header ParseHeader(const unsigned char* h) {
  bool be = (h[13] & KSImgCompress_FlagBigEndian) != 0;
  return Header{Get16(h + 6, be), Get16(h + 8, be), Get16(h + 10, be), h[12], h[13]};
}

// The layout Xlib itself falls back to for a depth it has no pixmap format for.
XImage* WithoutDisplay(unsigned depth, unsigned width, unsigned height, int byteOrder) {
  // A negative depth passed to the public function arrives here as a huge unsigned number and is
  // refused by the upper bound.
  if (depth < 1 || depth > 32) return nullptr;
  XImage* image = static_cast<XImage*>(calloc(1, sizeof(XImage)));
  if (!image) return nullptr;
  int bpp = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->format = ZPixmap;
  image->byte_order = byteOrder;
  image->bitmap_unit = 32;
  image->bitmap_bit_order = byteOrder;
  image->bitmap_pad = 32;
  image->depth = static_cast<int>(depth);
  image->bits_per_pixel = bpp;
  // Rounds the row up to whole 32-bit units: 5 pixels of 8 bits are 40 bits, (40 + 31) / 32 = 2
  // units, so 8 bytes.
  image->bytes_per_line = static_cast<int>((static_cast<unsigned>(bpp) * width + 31) / 32 * 4);
  // XDestroyImage works through a function pointer that XInitImage installs, so an image that
  // failed here is released with plain free.
  if (!XInitImage(image)) {
    free(image);
    return nullptr;
  }
  return image;
}

// The image with cleared data of (5 * w * h / 4) * 4 + 400 bytes, or of the size its
// layout needs when that is more; counted in 64 bits, so 65535 x 65535 does not wrap.
XImage* CreateImage(Display* display, Visual* visual, const Header& h, KvError* err) {
  XImage* image =
      display ? XCreateImage(display, visual, h.depth, ZPixmap, 0, nullptr, h.width, h.height, 32, 0)
              : WithoutDisplay(h.depth, h.width, h.height, KSImgCompress_HostByteOrder());
  if (!image) return nullptr;
  uint64_t size = 5ull * h.width * h.height / 4 * 4 + 400;
  uint64_t layout = static_cast<uint64_t>(image->bytes_per_line) * h.height;
  size = std::max(size, layout);
  // The comparison matters where size_t has 32 bits: a 65535 x 65535 header asks for about 21 GB,
  // which must count as out of memory instead of being cut down to a small allocation.
  void* data = size <= SIZE_MAX ? calloc(1, static_cast<size_t>(size)) : nullptr;
  if (!data) {
    Kvmem_SetOutOfMemError(err);
    XDestroyImage(image);
    return nullptr;
  }
  image->data = static_cast<char*>(data);
  return image;
}

// Decodes format 4 until the image is full or the data end. Read errors are not reported; the rest
// of the image then keeps its cleared pixels. For example 0x03FF0000 emits three values 0xFF0000,
// and the pair 0xFF001000, 0x01000000 emits 4096 zeros.
void DecodeWords(KvUtils_ReadStream* in, bool bigEndian, uint32_t* block, size_t blockWords,
                 KSImgCompress_ProcessItemState* state) {
  // The escape state lives outside the read loop because the two words of an escape may fall into
  // different blocks.
  bool escape = false;
  uint32_t escaped = 0;
  while (state->row < state->height) {
    size_t n = KvUtils_fread(block, 4, blockWords, in, nullptr);
    if (n == 0) break;
    for (size_t i = 0; i < n && state->row < state->height; ++i) {
      uint32_t w = bigEndian ? be32toh(block[i]) : le32toh(block[i]);
      if (escape) {
        escape = false;
        uint32_t count = w & 0xFFFFFFu;
        switch (w >> 24) {
          case 0: KSImgCompress_EmitRun(state, escaped, count); break;
          case 1: KSImgCompress_EmitRun(state, 0, escaped); break;
          case 2: KSImgCompress_EmitRun(state, escaped, 2); break;
          case 3: KSImgCompress_EmitRun(state, escaped, 1); break;
          // An unknown kind emits nothing, but its word has been consumed as the second half of
          // the pair, so the following words stay in step.
          default: break;
        }
        continue;
      }
      uint32_t t = w >> 24;
      if (t == 255) {
        escape = true;
        escaped = w & 0xFFFFFFu;
      } else if (t != 0) {
        KSImgCompress_EmitRun(state, w & 0xFFFFFFu, t);
      }
    }
  }
}

// Decodes the older formats. Reading in units of 8 bytes yields whole items, so unlike DecodeWords
// no state has to survive from one block to the next.
void DecodeItems(KvUtils_ReadStream* in, unsigned format, bool bigEndian, uint32_t* block,
                 size_t blockItems, KSImgCompress_ProcessItemState* state) {
  while (state->row < state->height) {
    size_t n = KvUtils_fread(block, 8, blockItems, in, nullptr);
    if (n == 0) break;
    for (size_t i = 0; i < n && state->row < state->height; ++i) {
      const unsigned char* item = reinterpret_cast<const unsigned char*>(block + 2 * i);
      uint32_t a = bigEndian ? be32toh(block[2 * i]) : le32toh(block[2 * i]);
      if (format == KSImgCompress_Format_XorXorZrlD_OldItems) {
        // The format 1 tag is one byte, so it is taken from the raw item and not from a converted
        // word.
        switch (item[4]) {
          case 0: KSImgCompress_EmitRun(state, a, 1); break;
          // The count is taken as signed here: 0xFFFFFFFF becomes -1 and emits nothing. Format 2
          // below passes the same word unsigned, which is why EmitRun takes a 64-bit count.
          case 1: KSImgCompress_EmitRun(state, 0, static_cast<int32_t>(a)); break;
          case 2: KSImgCompress_EmitRun(state, a, 2); break;
          default: break;
        }
        continue;
      }
      uint32_t b = bigEndian ? be32toh(block[2 * i + 1]) : le32toh(block[2 * i + 1]);
      switch (b >> 24) {
        case 0: KSImgCompress_EmitRun(state, a, b & 0xFFFFFFu); break;
        case 1: KSImgCompress_EmitRun(state, 0, a); break;
        case 2: KSImgCompress_EmitRun(state, a, 2); break;
        case 3: KSImgCompress_EmitRun(state, a, 1); break;
        default: break;
      }
    }
  }
}

}  // namespace

extern "C" {

XImage* KSImgCompress_CreateImageWithoutDisplay(int depth, int width, int height, int byteOrder) {
  // Negative sizes must be refused before the casts below turn them into large unsigned ones.
  if (width < 0 || height < 0) return nullptr;
  XImage* image = WithoutDisplay(static_cast<unsigned>(depth), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), byteOrder);
  if (!image) return nullptr;
  // The extra byte keeps the request above zero for an empty image, so a null result means that
  // memory ran out.
  image->data = static_cast<char*>(calloc(1, static_cast<size_t>(image->bytes_per_line) * height + 1));
  if (!image->data) {
    XDestroyImage(image);
    return nullptr;
  }
  return image;
}

uint16_t KSUtils_GetLittleEndian16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The bytes are assembled one by one, so neither alignment nor host order matters: 78 56 34 12
// gives 0x12345678. Widening before the shift keeps the top byte out of the sign bit of an int.
uint32_t KSUtils_GetLittleEndian32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The state borrows the image and DestroyProcessItemState leaves it alone. The image must already
// have its data and its final byte order, because both are captured here. The zeroed above array
// acts as a row of zeros over the first row.
KSImgCompress_ProcessItemState* CreateProcessItemState(XImage* image, KvError* err) {
  auto* state = static_cast<KSImgCompress_ProcessItemState*>(
      Kvmem_alloc(sizeof(KSImgCompress_ProcessItemState), err));
  if (!state) return nullptr;
  memset(state, 0, sizeof *state);
  state->image = image;
  state->width = image->width;
  state->height = image->height;
  // At least one element is requested, so null means failure even for an image of width 0.
  state->above = static_cast<uint32_t*>(calloc(std::max(image->width, 1), sizeof(uint32_t)));
  if (!state->above) {
    free(state);
    Kvmem_SetOutOfMemError(err);
    return nullptr;
  }
  if (image->format == ZPixmap && image->bits_per_pixel == 32) {
    state->direct = reinterpret_cast<unsigned char*>(image->data);
    state->directSwap = image->byte_order != KSImgCompress_HostByteOrder();
  }
  return state;
}

void DestroyProcessItemState(KSImgCompress_ProcessItemState* state) {
  if (!state) return;
  free(state->above);
  free(state);
}

// Undoes both XOR steps: r gathers the values of the row, and r XOR the pixel above gives the
// pixel. In a first row of width 3 the values 5, 0, 3 make r 5, 5, 6, which are also the pixels;
// three zeros in the next row repeat them.
void KSImgCompress_EmitRun(KSImgCompress_ProcessItemState* state, uint32_t d, int64_t count) {
  if (state->width <= 0) return;
  while (count > 0 && state->row < state->height) {
    // A run is cut at the row end and the loop carries the rest into the next row, so an older
    // file whose runs cross rows decodes too.
    int n = static_cast<int>(std::min<int64_t>(count, state->width - state->column));
    uint32_t r = state->r;
    uint32_t* above = state->above + state->column;
    if (state->direct) {
      unsigned char* out = state->direct +
                           static_cast<size_t>(state->row) * state->image->bytes_per_line +
                           4 * static_cast<size_t>(state->column);
      // A swap asked for by the file and one asked for by the image cancel each other out.
      const bool swap = (state->swapPixels != 0) != (state->directSwap != 0);
      for (int i = 0; i < n; ++i) {
        r ^= d;
        uint32_t pixel = above[i] ^ r;
        // The column memory keeps the pixel before any swap, because the values of the next row
        // were XORed against the stored form.
        above[i] = pixel;
        uint32_t stored = swap ? __builtin_bswap32(pixel) : pixel;
        memcpy(out + 4 * i, &stored, 4);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        r ^= d;
        uint32_t pixel = above[i] ^ r;
        above[i] = pixel;
        // XPutPixel applies the image's byte order itself, so just the swap flagged in the file is
        // done here.
        XPutPixel(state->image, state->column + i, state->row,
                  state->swapPixels ? __builtin_bswap32(pixel) : pixel);
      }
    }
    state->r = r;
    state->column += n;
    count -= n;
    if (state->column == state->width) {
      state->column = 0;
      ++state->row;
      // The horizontal chain starts afresh in each row, while above carries on from row to row.
      state->r = 0;
    }
  }
}

XImage* KSImgCompress_DecompressFromFile(Display* display, Visual* visual, const char* path,
                                         KvError* err) {
  return KSImgCompress_DecompressFromFileWithByteOrder(display, visual, path, -1, err);
}

XImage* KSImgCompress_DecompressFromFileWithByteOrder(Display* display, Visual* visual,
                                                      const char* path, int byteOrder,
                                                      KvError* err) {
  KvError_Release(err);
  KvUtils_ReadStream* in = KvUtils_OpenReadStream(path, err);
  if (!in) return nullptr;
  unsigned char bytes[KSImgCompress_HeaderSize];
  if (KvUtils_fread(bytes, KSImgCompress_HeaderSize, 1, in, nullptr) != 1) {
    CloseStream(in);
    return nullptr;
  }
  Header h = ParseHeader(bytes);
  if (h.format != KSImgCompress_Format_XorXorZrlD_OldItems &&
      h.format != KSImgCompress_Format_XorXorZrlD_OldItems2 &&
      h.format != KSImgCompress_Format_XorXorZrlD_Words) {
    CloseStream(in);
    return nullptr;
  }
  XImage* image = CreateImage(display, visual, h, err);
  // This has to come before CreateProcessItemState, which derives directSwap from the image's byte
  // order. The value -1 matches neither constant and leaves the image as it is.
  if (image && (byteOrder == LSBFirst || byteOrder == MSBFirst) && image->byte_order != byteOrder) {
    image->byte_order = byteOrder;
    XInitImage(image);  // the pixel functions follow the byte order
  }
  KSImgCompress_ProcessItemState* state = image ? CreateProcessItemState(image, err) : nullptr;
  // Blocks of 65536 words or items, or the whole data when the file is smaller.
  size_t blockBytes = kBlockItems * 8;
  struct stat st;
  // The size includes the header, so the buffer is slightly larger than the data need; the minimum
  // of 8 leaves room for one item. When the size is unknown or the file is not a regular one, the
  // full block size stays.
  if (fstat(KvUtils_GetFiledescriptorOfReadStream(in), &st) == 0 && S_ISREG(st.st_mode))
    blockBytes = std::clamp<size_t>(static_cast<size_t>(st.st_size), 8, blockBytes);
  uint32_t* block = state ? static_cast<uint32_t*>(Kvmem_alloc(blockBytes, err)) : nullptr;
  // A missing image, state or block all end here, since each later step is skipped once an earlier
  // one gave null.
  if (!block) {
    DestroyProcessItemState(state);
    if (image) XDestroyImage(image);
    CloseStream(in);
    return nullptr;
  }
  state->swapPixels = h.flags & KSImgCompress_FlagSwappedPixels;
  bool bigEndian = (h.flags & KSImgCompress_FlagBigEndian) != 0;
  if (h.format == KSImgCompress_Format_XorXorZrlD_Words)
    DecodeWords(in, bigEndian, block, std::min(kBlockItems, blockBytes / 4), state);
  else
    DecodeItems(in, h.format, bigEndian, block, blockBytes / 8, state);
  free(block);
  DestroyProcessItemState(state);
  CloseStream(in);
  return image;
}

}  // extern "C"
