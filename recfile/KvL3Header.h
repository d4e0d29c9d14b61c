/* The header frames of a recording file: what the file is (magic cookie), its format
 * version, the byte order of its values, when and by what it was made, where the
 * header ends, the switch to compressed data, and the end of the file.
 *
 * Order written by the recorders: MagicCookie, FormatVersion, ByteOrder, TimeStamp (or
 * the glyph file's ids), ProductNameAndVersion, [SwitchedFromFile], EndOfHeader, then
 * StartOfCompressedData when the file is compressed (KvL3TurnOnCompression). */
#ifndef KREL_RECFILE_KVL3HEADER_H
#define KREL_RECFILE_KVL3HEADER_H

#include <stdint.h>
#include <sys/time.h>

#include "recfile/KvL3.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KvL3_MagicCookie "ScreenChronicle"
#define KvL3_MagicCookieGlyphFile "ScreenChronicle.gly"
#define KvL3_MagicCookieSoundControlFile "ScreenChronicle.sdc"
#define KvL3_MagicCookieOld "Kinevista"
#define KvL3_FormatVersion "1.0"
#define KvL3_ProductName "ScreenChronicle"

void KvL3WriteMagicCookie(struct KvL3OutFile_struct* file, const char* cookie, KvError* err);
void KvL3WriteFormatVersion(struct KvL3OutFile_struct* file, const char* version,
                            KvError* err);
void KvL3WriteByteOrder(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteTimeStamp(struct KvL3OutFile_struct* file, const struct timeval* time,
                        KvError* err);
void KvL3WriteProductNameAndVersion(struct KvL3OutFile_struct* file, const char* name,
                                    const char* version, KvError* err);
void KvL3WriteEndOfHeader(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteEndOfFile(struct KvL3OutFile_struct* file, KvError* err);
void KvL3WriteStartOfCompressedData(struct KvL3OutFile_struct* file, const char* method,
                                    KvError* err);

/* Whether a magic cookie as read names a file of this format (recording, glyph and sound
 * control files, and files of the old product name). */
int KvL3IsRecordingCookie(const char* cookie);
/* 1 for the frames every layer-3 file starts and ends with (EndOfFile, EndOfHeader,
 * TimeStamp, ProductNameAndVersion, MagicCookie, FormatVersion, ByteOrder). */
int KvL3IsHeaderFrameType(uint32_t type);

/* Up to `size` (>= 1) bytes of the body: 1 when exactly `size` came (the last byte is
 * then replaced by a zero), else 0 with the bytes as stored. */
int KvL3ReadMagicCookie(struct KvL3InFile_struct* file, char* buffer, int size, KvError* err);
int KvL3ReadFormatVersion(struct KvL3InFile_struct* file, char* buffer, int size,
                          KvError* err);
/* The three test values exactly as stored (no translation). */
int KvL3ReadByteOrder(struct KvL3InFile_struct* file, uint16_t* out16, uint32_t* out32,
                      uint64_t* out64, KvError* err);
/* Always 1; a field the body lacks leaves its out-field unchanged. */
int KvL3ReadTimeStamp(struct KvL3InFile_struct* file, struct timeval* time, KvError* err);
/* New buffers, caller frees. */
int KvL3ReadProductNameAndVersion(struct KvL3InFile_struct* file, char** name,
                                  char** version, KvError* err);
int KvL3ReadStartOfCompressedData(struct KvL3InFile_struct* file, char** method,
                                  KvError* err);
/* Reads a StartOfCompressedData frame and reads on through the decompression program
 * registered for its method (KvUtils_GetDecompressProgram); without one the data that
 * follow stay compressed and read as no frames. For readers that install no callback
 * of their own for the frame. */
void KvL3DecompressFromFrame(struct KvL3InFile_struct* file, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
