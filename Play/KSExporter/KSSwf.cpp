/*
 * Reads and writes SWF values over byte streams: bit fields filled from the high bit down,
 * little-endian integers, 16.16 fixed-point numbers and the packed rectangle. Each handle holds at
 * most one partly used byte, and bitMode tells whether it is in use. A byte-aligned call ends bit
 * mode first: the reader drops the bits left over, the writer pads them with zeros and puts the
 * byte out. The last bits written therefore reach the stream only with a byte-aligned write or
 * KSSwf_OutputFile_Close. KSSwf_SetResolution builds on these calls to copy a file with a new
 * frame rectangle.
 */
#include "Play/KSExporter/KSSwf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kestrel {

struct KSSwf_InputFile {
  KvUtils_ReadStream* stream;
  int bitMode;
  uint8_t pending;
  uint8_t position;  // bits of pending already used (8: none left)
};

struct KSSwf_OutputFile {
  KvUtils_WriteStream* stream;
  int bitMode;
  uint8_t pending;
  uint8_t position;  // bits of pending already filled
};

namespace {

// Zero is handled apart because __builtin_clz(0) is undefined. Example: 5 has 29 leading zeros, so
// it needs 3 bits.
int SignificantBits(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

int ReadBytesLE(KSSwf_InputFile* h, int n, uint32_t* out, KvError* err) {
  // Leftover bits are given up here; the next bit read starts with a fresh byte.
  h->bitMode = 0;
  uint8_t b[4];
  if (KvUtils_fread_bytesize(b, static_cast<size_t>(n), h->stream, err) != static_cast<size_t>(n))
    return -1;
  uint32_t v = 0;
  // Goes from the last byte to the first, so the bytes 34 12 give 0x1234. n may be at most 4, the
  // size of b.
  for (int i = n - 1; i >= 0; i--) v = v << 8 | b[i];
  *out = v;
  return 0;
}

// A byte-aligned little-endian value of T's size, converted (sign-extended) to T.
template <class T>
int ReadAs(KSSwf_InputFile* h, T* out, KvError* err) {
  uint32_t v;
  if (ReadBytesLE(h, static_cast<int>(sizeof(T)), &v, err) < 0) return -1;
  *out = static_cast<T>(v);
  return 0;
}

int FlushPending(KSSwf_OutputFile* h, KvError* err) {
  int r = 0;
  // The unused low bits are already zero, since pending is cleared whenever a new byte is begun.
  if (h->bitMode && h->position > 0)
    r = KvUtils_putc(h->pending, h->stream, err) < 0 ? -1 : 0;
  h->bitMode = 0;
  h->pending = 0;
  h->position = 0;
  return r;
}

int WriteBytesLE(KSSwf_OutputFile* h, int n, uint32_t v, KvError* err) {
  if (FlushPending(h, err) < 0) return -1;
  uint8_t b[4];
  for (int i = 0; i < n; i++) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return KvUtils_fwrite(b, 1, static_cast<size_t>(n), h->stream, err) == static_cast<size_t>(n) ? 0 : -1;
}

}  // namespace

KSSwf_InputFile* KSSwf_InputFile_Open(KvUtils_ReadStream* stream, KvError* err) {
  return new KSSwf_InputFile{stream, 0, 0, 8};
}
KSSwf_OutputFile* KSSwf_OutputFile_Open(KvUtils_WriteStream* stream, KvError* err) {
  return new KSSwf_OutputFile{stream, 0, 0, 0};
}
KvUtils_ReadStream* KSSwf_InputFile_GetLowlevelFile(KSSwf_InputFile* h) { return h->stream; }
KvUtils_WriteStream* KSSwf_OutputFile_GetLowlevelFile(KSSwf_OutputFile* h) { return h->stream; }

// The handle fetches one byte at a time and never reads ahead, so a stream left open stands right
// after the last byte used.
void KSSwf_InputFile_Close(KSSwf_InputFile* h, int closeStream, KvError* err) {
  if (closeStream) KvUtils_CloseReadStream(h->stream, err);
  delete h;
}

void KSSwf_OutputFile_Close(KSSwf_OutputFile* h, int closeStream, KvError* err) {
  // Has to precede the closing of the stream, or the last partial byte would be lost.
  FlushPending(h, err);
  if (closeStream) KvUtils_CloseWriteStream(h->stream, 0, err);
  delete h;
}

// Example: 5 bits from the byte 0x78 (01111000) give 15, and the other three bits wait for the
// next call. With n = 0 nothing is read and the result is 0; at the end of the data *out stays
// unchanged.
int KSSwf_Read_UB(KSSwf_InputFile* h, unsigned* out, int n, KvError* err) {
  if (!h->bitMode) {
    h->bitMode = 1;
    h->position = 8;
  }
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    if (h->position == 8) {
      int c = KvUtils_getc(h->stream, err);
      if (c < 0) return -1;
      h->pending = static_cast<uint8_t>(c);
      h->position = 0;
    }
    v = v << 1 | ((h->pending >> (7 - h->position)) & 1);
    h->position++;
  }
  *out = v;
  return 0;
}

int KSSwf_Read_SB(KSSwf_InputFile* h, int* out, int n, KvError* err) {
  unsigned u = 0;
  if (KSSwf_Read_UB(h, &u, n, err) < 0) return -1;
  // Copies the sign bit upwards: 3 bits 110 are 6, and with all higher bits set they become -2. A
  // width of 32 needs no extension, and shifting by 32 would be undefined.
  if (n > 0 && n < 32 && (u >> (n - 1)) & 1) u |= ~0u << n;
  *out = static_cast<int>(u);
  return 0;
}

int KSSwf_Read_FB(KSSwf_InputFile* h, double* out, int n, KvError* err) {
  int v = 0;
  if (KSSwf_Read_SB(h, &v, n, err) < 0) return -1;
  *out = v / 65536.0;
  return 0;
}

int KSSwf_Write_UB(KSSwf_OutputFile* h, unsigned value, int n, KvError* err) {
  if (!h->bitMode) {
    h->bitMode = 1;
    h->pending = 0;
    h->position = 0;
  }
  for (int i = n - 1; i >= 0; i--) {
    // Only the low n bits of value are written, the highest of them first. An incomplete byte
    // stays in pending for the next bit write.
    h->pending = static_cast<uint8_t>(h->pending | (((value >> i) & 1) << (7 - h->position)));
    if (++h->position == 8) {
      if (KvUtils_putc(h->pending, h->stream, err) < 0) return -1;
      h->pending = 0;
      h->position = 0;
    }
  }
  return 0;
}

int KSSwf_Write_SB(KSSwf_OutputFile* h, int value, int n, KvError* err) {
  // Cuts the two's complement form to n bits: -2 in 3 bits is 110. The width 32 is apart because
  // shifting by it would be undefined.
  const unsigned mask = n >= 32 ? ~0u : ((1u << n) - 1);
  return KSSwf_Write_UB(h, static_cast<unsigned>(value) & mask, n, err);
}

// The width comes before the value here, the reverse of KSSwf_Write_SB. The scaled value is cut
// toward zero, so 1.5 is stored as 98304.
int KSSwf_Write_FB(KSSwf_OutputFile* h, int n, double value, KvError* err) {
  return KSSwf_Write_SB(h, static_cast<int>(std::trunc(value * 65536.0)), n, err);
}

int KSSwf_Read_UI8(KSSwf_InputFile* h, uint8_t* out, KvError* err) { return ReadAs(h, out, err); }
int KSSwf_Read_SI8(KSSwf_InputFile* h, int8_t* out, KvError* err) { return ReadAs(h, out, err); }
int KSSwf_Read_UI16(KSSwf_InputFile* h, uint16_t* out, KvError* err) { return ReadAs(h, out, err); }
int KSSwf_Read_SI16(KSSwf_InputFile* h, int16_t* out, KvError* err) { return ReadAs(h, out, err); }
int KSSwf_Read_UI32(KSSwf_InputFile* h, uint32_t* out, KvError* err) { return ReadAs(h, out, err); }
int KSSwf_Read_SI32(KSSwf_InputFile* h, int32_t* out, KvError* err) { return ReadAs(h, out, err); }
// Same 16.16 scale as KSSwf_Read_FB, but byte-aligned and a full 32 bits wide.
int KSSwf_Read_FIXED(KSSwf_InputFile* h, double* out, KvError* err) {
  int32_t v;
  if (KSSwf_Read_SI32(h, &v, err) < 0) return -1;
  *out = v / 65536.0;
  return 0;
}

int KSSwf_Write_UI8(KSSwf_OutputFile* h, uint8_t v, KvError* err) { return WriteBytesLE(h, 1, v, err); }
int KSSwf_Write_SI8(KSSwf_OutputFile* h, int8_t v, KvError* err) {
  return WriteBytesLE(h, 1, static_cast<uint8_t>(v), err);
}
int KSSwf_Write_UI16(KSSwf_OutputFile* h, uint16_t v, KvError* err) { return WriteBytesLE(h, 2, v, err); }
int KSSwf_Write_SI16(KSSwf_OutputFile* h, int16_t v, KvError* err) {
  return WriteBytesLE(h, 2, static_cast<uint16_t>(v), err);
}
int KSSwf_Write_UI32(KSSwf_OutputFile* h, uint32_t v, KvError* err) { return WriteBytesLE(h, 4, v, err); }
int KSSwf_Write_SI32(KSSwf_OutputFile* h, int32_t v, KvError* err) {
  return WriteBytesLE(h, 4, static_cast<uint32_t>(v), err);
}
int KSSwf_Write_FIXED(KSSwf_OutputFile* h, double v, KvError* err) {
  return KSSwf_Write_SI32(h, static_cast<int32_t>(std::trunc(v * 65536.0)), err);
}

// A negative value counts as its unsigned 32-bit pattern and so needs 32 bits.
int KSSwf_RequiredNumberOfBits_For_UB(int value) { return SignificantBits(static_cast<uint32_t>(value)); }

// One bit more than the magnitude, for the sign: 5 and -5 both take 4 bits, and 0 takes 1. The
// negation is done in 64 bits because the smallest int has no positive counterpart in 32.
int KSSwf_RequiredNumberOfBits_For_SB(int value) {
  if (value >= 0) return SignificantBits(static_cast<uint32_t>(value)) + 1;
  // floor(log2(-v)) + 2
  return SignificantBits(static_cast<uint32_t>(-static_cast<int64_t>(value))) + 1;
}

int KSSwf_RequiredNumberOfBits_For_FB(double value) {
  return SignificantBits(static_cast<uint32_t>(static_cast<int32_t>(value * 65536.0)));
}

// Rounds up to whole bytes: at 15 bits a value, 5 + 60 = 65 bits take 9 bytes.
int KSSwf_RectangleBytes(int nbits) { return (5 + 4 * nbits + 7) / 8; }

// On failure the fields read so far have already been stored in r.
int KSSwf_ReadRectangle(KSSwf_InputFile* h, KSSwf_Rect* r, KvError* err) {
  unsigned n = 0;
  if (KSSwf_Read_UB(h, &n, 5, err) < 0) return -1;
  const int nb = static_cast<int>(n);
  if (KSSwf_Read_SB(h, &r->xMin, nb, err) < 0 || KSSwf_Read_SB(h, &r->xMax, nb, err) < 0 ||
      KSSwf_Read_SB(h, &r->yMin, nb, err) < 0 || KSSwf_Read_SB(h, &r->yMax, nb, err) < 0)
    return -1;
  return 0;
}

// All four values share the widest width: for 0, 11000, 0, 8000 it is 15, as 11000 needs 14 bits
// and a sign. The width itself has only 5 bits, at most 31, so coordinates must stay below 2^30 in
// magnitude.
int KSSwf_WriteRectangle(KSSwf_OutputFile* h, const KSSwf_Rect* r, KvError* err) {
  int n = 0;
  for (int v : {r->xMin, r->xMax, r->yMin, r->yMax})
    n = std::max(n, KSSwf_RequiredNumberOfBits_For_SB(v));
  if (KSSwf_Write_UB(h, static_cast<unsigned>(n), 5, err) < 0) return -1;
  for (int v : {r->xMin, r->xMax, r->yMin, r->yMax})
    if (KSSwf_Write_SB(h, v, n, err) < 0) return -1;
  return 0;
}

int KSSwf_SetResolution(KvUtils_ReadStream* templ, KvUtils_WriteStream* output, int widthTwips,
                        int heightTwips, KvError* err) {
  uint8_t header[8];
  // Only the uncompressed signature is accepted, since the rectangle has to be readable in place;
  // otherwise nothing has been written yet.
  if (KvUtils_fread_bytesize(header, 8, templ, err) != 8 || memcmp(header, "FWS", 3) != 0)
    return -1;
  const uint32_t fileLength = header[4] | header[5] << 8 | header[6] << 16 |
                              static_cast<uint32_t>(header[7]) << 24;
  // The old RECT's length follows from its own Nbits, whatever its values need.
  KSSwf_InputFile* in = KSSwf_InputFile_Open(templ, err);
  unsigned oldBits = 0;
  int v = 0, r = KSSwf_Read_UB(in, &oldBits, 5, err);
  // The old values are read only to move the template past its rectangle.
  for (int i = 0; i < 4 && r == 0; i++) r = KSSwf_Read_SB(in, &v, static_cast<int>(oldBits), err);
  KSSwf_InputFile_Close(in, 0, err);
  if (r < 0) return -1;

  const KSSwf_Rect rect = {0, widthTwips, 0, heightTwips};
  int newBits = 0;
  for (int value : {rect.xMin, rect.xMax, rect.yMin, rect.yMax})
    newBits = std::max(newBits, KSSwf_RequiredNumberOfBits_For_SB(value));
  // The stored length changes by the difference in rectangle size: going from 15 to 17 bits a
  // value means 9 to 10 bytes, so one more.
  const uint32_t newLength = fileLength + static_cast<uint32_t>(KSSwf_RectangleBytes(newBits)) -
                             static_cast<uint32_t>(KSSwf_RectangleBytes(static_cast<int>(oldBits)));
  KSSwf_OutputFile* out = KSSwf_OutputFile_Open(output, err);
  // Signature and version byte go out unchanged; the old length in bytes 4 to 7 is replaced by the
  // next write.
  KvUtils_fwrite(header, 1, 4, output, err);
  KSSwf_Write_UI32(out, newLength, err);
  KSSwf_WriteRectangle(out, &rect, err);
  // Puts out the padded last byte of the rectangle, so it must happen before the rest of the
  // template is copied behind it.
  KSSwf_OutputFile_Close(out, 0, err);
  KvUtils_CopyStream(templ, output, err);
  // The results of the single writes are not looked at above; the error state of both streams
  // decides here.
  return KvUtils_WriteStreamHasError(output) || KvUtils_ReadStreamHasError(templ) ? -1 : 0;
}

}  // namespace kestrel
