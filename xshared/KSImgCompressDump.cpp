// The text dump of an image-codec file, for debugging: the header, then the items of the
// older formats as stored.
#include <string.h>

#include "xshared/KSImgCompress.h"

// Read errors go to a local error that is released at the end, so a file that stops early just
// ends the dump. *err is cleared on entry and then receives the open error, or whatever the writes
// to out report.
extern "C" void KSImgCompress_ToDebugAscii(const char* path, KvUtils_WriteStream* out,
                                           KvError* err) {
  KvError_Release(err);
  KvError local = nullptr;
  KvUtils_ReadStream* in = KvUtils_OpenReadStream(path, err);
  if (!in) {
    // This write gets no error slot, so *err still holds the reason the open failed.
    KvUtils_fprintf(out, nullptr, "Couldn't open file %s\n", path);
    return;
  }
  unsigned char h[KSImgCompress_HeaderSize];
  if (KvUtils_fread(h, KSImgCompress_HeaderSize, 1, in, &local) != 1) {
    KvUtils_fprintf(out, err, "Couldn't read header of file %s\n", path);
    KvUtils_CloseReadStream(in, &local);
    KvError_Release(&local);
    return;
  }
  // The flags are a single byte, so they can be read before the byte order of the 16-bit fields is
  // known.
  bool be = (h[13] & KSImgCompress_FlagBigEndian) != 0;
  auto get16 = [be](const unsigned char* p) {
    return be ? static_cast<unsigned>(p[0] << 8 | p[1]) : KSUtils_GetLittleEndian16(p);
  };
  unsigned format = get16(h + 6);
  // Six bytes are copied into seven zeroed ones, so the string is terminated even when the file
  // does not begin with the expected text.
  char cookie[7] = {0};
  memcpy(cookie, h, 6);
  KvUtils_fprintf(out, err, "Header{\n");
  KvUtils_fprintf(out, err, "\tCookie=\"%s\"\n", cookie);
  KvUtils_fprintf(out, err, "\tFormat=%d\n", static_cast<int>(format));
  KvUtils_fprintf(out, err, "\tWidth=%d\n", static_cast<int>(get16(h + 8)));
  KvUtils_fprintf(out, err, "\tHeight=%d\n", static_cast<int>(get16(h + 10)));
  KvUtils_fprintf(out, err, "\tDepth=%d\n", h[12]);
  KvUtils_fprintf(out, err, "\tFlags=%d\n", h[13]);
  KvUtils_fprintf(out, err, "\tPad0=%d\n", static_cast<int>(KSUtils_GetLittleEndian16(h + 14)));
  KvUtils_fprintf(out, err, "}\n");
  switch (format) {
    case KSImgCompress_Format_Raw: KvUtils_fprintf(out, err, "Format_Raw\n"); break;
    case KSImgCompress_Format_XorXorZrlD_Huffman:
      KvUtils_fprintf(out, err, "Format_XorXorZrlD_Huffman\n");
      break;
    case KSImgCompress_Format_XorXorZrlD_OldItems:
    case KSImgCompress_Format_XorXorZrlD_OldItems2: {
      KvUtils_fprintf(out, err, "Format_XorXorZrlD_OldItems\n");
      unsigned char item[8];
      // Items are 8 bytes long; a shorter remainder at the end of the file fails the read and is
      // not printed.
      while (KvUtils_fread(item, 8, 1, in, &local) == 1) {
        unsigned long a = KSUtils_GetLittleEndian32(item);
        // Format 1 keeps its tag in the single byte at offset 4, and the first word is either a
        // value or a count depending on that tag.
        if (format == KSImgCompress_Format_XorXorZrlD_OldItems) {
          switch (item[4]) {
            case 0: KvUtils_fprintf(out, err, "Literal: value=0x%08lx\n", a); break;
            case 1: KvUtils_fprintf(out, err, "Zero-run: count=%lu\n", a); break;
            case 2: KvUtils_fprintf(out, err, "DoubleLiteral: value=0x%08lx\n", a); break;
            default:
              KvUtils_fprintf(out, err, "Unknown Item ( tag=%d): value=0x%08lx\n", item[4], a);
              break;
          }
          continue;
        }
        // Format 2 packs the tag into the top byte of the second word and a run length into the
        // low 24 bits: a = 0xFF0000 with b = 0x00000005 prints a run of 5 values 0x00ff0000.
        uint32_t b = KSUtils_GetLittleEndian32(item + 4);
        switch (b >> 24) {
          case 0:
            KvUtils_fprintf(out, err, "Run: value=0x%08lx, count=%u\n", a, b & 0xFFFFFFu);
            break;
          case 1: KvUtils_fprintf(out, err, "Zero-run: count=%lu\n", a); break;
          case 2: KvUtils_fprintf(out, err, "DoubleLiteral: value=0x%08lx\n", a); break;
          case 3: KvUtils_fprintf(out, err, "Literal: value=0x%08lx\n", a); break;
          default:
            KvUtils_fprintf(out, err, "Unknown Item ( tag=%d): value=0x%08lx\n",
                            static_cast<int>(b), a);
            break;
        }
      }
      break;
    }
    // Format 4 and unknown formats end up here, so their dump consists of the header alone.
    default: break;
  }
  KvUtils_CloseReadStream(in, &local);
  KvError_Release(&local);
}
