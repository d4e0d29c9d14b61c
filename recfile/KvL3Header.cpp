// The header frames of a recording file.
#include "recfile/KvL3Header.h"

#include <stdlib.h>
#include <string.h>

#include "base/KvPaths.h"

namespace {

// Only begins a frame. Each writer below follows the same order: begin, body, KvL3EndFrame; a
// frame left open would take in whatever is written next.
void Frame(KvL3OutFile_struct* file, uint32_t type, KvError* err) {
  KvL3StartFrame(file, type, err);
}

}  // namespace

void KvL3WriteMagicCookie(KvL3OutFile_struct* file, const char* cookie, KvError* err) {
  // A null file makes the call do nothing, so callers need not test whether a recording is open;
  // the other writers here do the same.
  if (!file) return;
  Frame(file, KvL3FrameType_MagicCookie, err);
  KvL3_WriteBareText(file->l2, cookie, err);
  KvL3EndFrame(file, err);
}

void KvL3WriteFormatVersion(KvL3OutFile_struct* file, const char* version, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_FormatVersion, err);
  KvL3_WriteBareText(file->l2, version, err);
  KvL3EndFrame(file, err);
}

// Stores values whose bytes are all different, so that a reader can work out the order from how
// they come back: 0x0201 reads as 0x0102 on a machine of the opposite order. The zero after the
// first value pads the body to 2 + 2 + 4 + 8 = 16 bytes and keeps the larger values aligned.
void KvL3WriteByteOrder(KvL3OutFile_struct* file, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_ByteOrder, err);
  KvL3_WriteUINT16(file->l2, 0x0201, err);
  KvL3_WriteUINT16(file->l2, 0, err);
  KvL3_WriteUINT32(file->l2, 0x04030201u, err);
  KvL3_WriteUINT64(file->l2, 0x0807060504030201ull, err);
  KvL3EndFrame(file, err);
}

void KvL3WriteTimeStamp(KvL3OutFile_struct* file, const struct timeval* time, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_TimeStamp, err);
  KvL3_WriteTimeval(file->l2, time, err);
  KvL3EndFrame(file, err);
}

void KvL3WriteProductNameAndVersion(KvL3OutFile_struct* file, const char* name,
                                    const char* version, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_ProductNameAndVersion, err);
  // Readers reject negative lengths here, so a missing name is stored as empty.
  KvL3_WriteCountedString(file->l2, name ? name : "", err);
  KvL3_WriteUnpaddedCountedString(file->l2, version, err);
  KvL3EndFrame(file, err);
}

void KvL3WriteEndOfHeader(KvL3OutFile_struct* file, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_EndOfHeader, err);
  KvL3EndFrame(file, err);
}

void KvL3WriteEndOfFile(KvL3OutFile_struct* file, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_EndOfFile, err);
  KvL3EndFrame(file, err);
}

void KvL3WriteStartOfCompressedData(KvL3OutFile_struct* file, const char* method, KvError* err) {
  if (!file) return;
  Frame(file, KvL3FrameType_StartOfCompressedData, err);
  KvL3_WriteTerminatedString(file->l2, method, err);
  KvL3EndFrame(file, err);
}

// Compares only the leading characters, so the longer cookies pass too: "ScreenChronicle.gly"
// agrees with "ScreenChronicle" in its first 15 characters. The cookie must not be null.
int KvL3IsRecordingCookie(const char* cookie) {
  return strncmp(cookie, KvL3_MagicCookie, strlen(KvL3_MagicCookie)) == 0 ||
         strncmp(cookie, KvL3_MagicCookieOld, strlen(KvL3_MagicCookieOld)) == 0;
}

int KvL3ReadMagicCookie(KvL3InFile_struct* file, char* buffer, int size, KvError* err) {
  return KvL3_ReadBareText(file, buffer, size, err);
}

int KvL3ReadFormatVersion(KvL3InFile_struct* file, char* buffer, int size, KvError* err) {
  return KvL3_ReadBareText(file, buffer, size, err);
}

// Reads raw bytes because converted values would hide the order being tested. The results go to
// locals first, so a short frame leaves all outputs unchanged; any output may be null.
int KvL3ReadByteOrder(KvL3InFile_struct* file, uint16_t* out16, uint32_t* out32,
                      uint64_t* out64, KvError* err) {
  uint16_t v16;
  uint8_t pad[2];
  uint32_t v32;
  uint64_t v64;
  if (!KvL3_ReadBytes(file, &v16, 2, err) || !KvL3_ReadBytes(file, pad, 2, err) ||
      !KvL3_ReadBytes(file, &v32, 4, err) || !KvL3_ReadBytes(file, &v64, 8, err)) {
    return 0;
  }
  if (out16) *out16 = v16;
  if (out32) *out32 = v32;
  if (out64) *out64 = v64;
  return 1;
}

int KvL3ReadTimeStamp(KvL3InFile_struct* file, struct timeval* time, KvError* err) {
  uint32_t sec, usec;
  // The microseconds are tried only if the seconds came. Both are unsigned, so 0x80000000 seconds
  // becomes 2147483648 in a 64-bit time_t, not a negative time.
  if (KvL3_ReadUINT32(file, &sec, err)) {
    if (time) time->tv_sec = static_cast<time_t>(sec);
    if (KvL3_ReadUINT32(file, &usec, err) && time) time->tv_usec = static_cast<suseconds_t>(usec);
  }
  return 1;
}

int KvL3ReadProductNameAndVersion(KvL3InFile_struct* file, char** name, char** version,
                                  KvError* err) {
  *name = nullptr;
  *version = nullptr;
  char* n = nullptr;
  // A read that succeeds without giving a string also counts as failure. The outputs are set only
  // once both strings are there, so on failure both stay null and nothing is left to free.
  if (!KvL3_ReadCountedString(file, &n, err) || !n) {
    free(n);
    return 0;
  }
  char* v = nullptr;
  if (!KvL3_ReadUnpaddedCountedString(file, &v, err)) {
    free(n);
    return 0;
  }
  *name = n;
  *version = v;
  return 1;
}

int KvL3ReadStartOfCompressedData(KvL3InFile_struct* file, char** method, KvError* err) {
  return KvL3_ReadTerminatedString(file, method, err);
}

// The result of the read is not tested; method starts as null, and without a method no program is
// looked up. The program string is freed right after decompression is turned on.
void KvL3DecompressFromFrame(KvL3InFile_struct* file, KvError* err) {
  char* method = nullptr;
  KvL3ReadStartOfCompressedData(file, &method, err);
  char* program = method ? KvUtils_GetDecompressProgram(method, err) : nullptr;
  if (program) KvL3TurnOnDecompression(file, program, err);
  free(program);
  free(method);
}

// StartOfCompressedData is not among these types, although it is written here, so callers must
// handle it separately.
int KvL3IsHeaderFrameType(uint32_t type) {
  switch (type) {
    case KvL3FrameType_EndOfFile:
    case KvL3FrameType_EndOfHeader:
    case KvL3FrameType_TimeStamp:
    case KvL3FrameType_ProductNameAndVersion:
    case KvL3FrameType_MagicCookie:
    case KvL3FrameType_FormatVersion:
    case KvL3FrameType_ByteOrder:
      return 1;
    default:
      return 0;
  }
}
