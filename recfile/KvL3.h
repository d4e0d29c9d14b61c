/* Layer 3 of a recording file: the file handles on which every frame writer and reader
 * works, the frame dispatch of the reading side, byte-order translation and the value
 * encodings of frame bodies.
 *
 * Writing goes through layer 2. Reading goes through an input source: a file opened
 * from a read stream or a cache uses layer 2 as its source; the players plug in their
 * own (pre-built in-memory frames).
 *
 * Multi-byte values are stored in the writer's host order. The first ByteOrder frame
 * (0x22222222) of a file is taken by a built-in callback that sets up the translation
 * of every 16-, 32- and 64-bit value read after it; a file without one is read as
 * stored.
 *
 * Value encodings (fields are packed byte after byte, no alignment):
 *   uint8/int8          1 byte, never translated
 *   uint16/int16        2 bytes        uint32/int32, id, bool32   4 bytes
 *   uint64/int64        8 bytes
 *   time value          uint32 seconds, uint32 microseconds (low 32 bits of each)
 *   counted string      int32 n (-1: no string), n bytes, zero padding to a multiple of
 *                       4 counted over the text alone
 *   unpadded counted    int32 n, n bytes (last field of a frame only)
 *   terminated string   int32 n+1, the n bytes and their zero
 *   bare text           the text and its zero, no length: the whole frame body
 *   byte block          uint32 n, n raw bytes
 *   int32 list          int32 n, n int32 values
 *   colour              uint32 pixel, uint16 red, green, blue, uint8 flags, uint8 pad
 *   char metrics        int16 lbearing, rbearing, width, ascent, descent, uint16 attributes
 *   point               int16 x, int16 y
 *
 * Readers return 1 when every byte of the value came, else 0. Lengths read from a file
 * never size an allocation by themselves: buffers grow only as bytes really arrive, so
 * a damaged length costs at most the size of the frame that holds it. */
#ifndef KREL_RECFILE_KVL3_H
#define KREL_RECFILE_KVL3_H

#include <stdint.h>
#include <sys/time.h>

#include "recfile/KvL2.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KSL3Frame;
struct KvL3InFile_struct;
struct KvL3CallbackNode_struct;

/* Types of the header frames, which read the same in either byte order where needed. */
#define KvL3FrameType_EndOfFile 0x0u
#define KvL3FrameType_StartOfCompressedData 0x1u
#define KvL3FrameType_EndOfHeader 0x2u
#define KvL3FrameType_TimeStamp 0x3u
#define KvL3FrameType_ProductNameAndVersion 0x4u
#define KvL3FrameType_MagicCookie 0x20202020u
#define KvL3FrameType_FormatVersion 0x21212121u
#define KvL3FrameType_ByteOrder 0x22222222u

/* File types derived from the debug comment's last path component. */
#define KvL3FileType_Other 0
#define KvL3FileType_Key 1
#define KvL3FileType_Motion 2
#define KvL3FileType_Glyph 3

/* KvL3CloseOutput flags: wait (at most 1 s) for the compression children. */
#define KvL3_CloseFlag_WaitForChildren KvL1_CloseFlag_WaitForChildren

/* ---- input sources ---- */

typedef void (*L3InputSource_ReadProc)(struct KvL3InFile_struct* file, void* userData,
                                       void* dst, int n, int* got, KvError* err);
typedef void (*L3InputSource_ReadUINT32DataProc)(struct KvL3InFile_struct* file,
                                                 void* userData, uint32_t* dst, int count,
                                                 int* got, KvError* err);
typedef void (*L3InputSource_IndicateOpenProc)(struct KvL3InFile_struct* file, void* userData,
                                               KvError* err);
typedef void (*L3InputSource_CloseProc)(struct KvL3InFile_struct* file, void* userData,
                                        KvError* err);
typedef void (*L3InputSource_TurnOnDecompressionProc)(struct KvL3InFile_struct* file,
                                                      void* userData, const char* command,
                                                      KvError* err);
/* 1 when a frame begins (*type as stored), 0 when there are no more frames. */
typedef int (*L3InputSource_NextFrameProc)(struct KvL3InFile_struct* file, void* userData,
                                           uint32_t* type, struct KSL3Frame** frame,
                                           KvError* err);

typedef struct {
  L3InputSource_ReadProc L3InputSource_Read;
  L3InputSource_ReadUINT32DataProc L3InputSource_ReadUINT32Data;
  L3InputSource_IndicateOpenProc L3InputSource_IndicateOpen;
  L3InputSource_CloseProc L3InputSource_Close;
  L3InputSource_TurnOnDecompressionProc L3InputSource_TurnOnDecompression;
  L3InputSource_NextFrameProc L3InputSource_NextFrame;
  void* userData;
} KvL3InputSource;

/* A frame callback of the dispatch: gets the frame type in host order and its own node. */
typedef void (*KvL3FrameCallback)(struct KvL3InFile_struct* file, uint32_t type,
                                  void* userData, KvError* err,
                                  struct KvL3CallbackNode_struct* node);

typedef struct KvL3CallbackNode_struct {
  uint32_t type;
  KvL3FrameCallback callback;
  void* userData;
  struct KvL3CallbackNode_struct* next;
} KvL3CallbackNode;

/* ---- file records ---- */

struct KvL3OutFile_struct {
  struct KvL2OutFile_struct* l2;  /* owned */
  char* debugName;                /* owned copy of the name given at open, or null */
};

struct KvL3InFile_struct {
  void* sourceHandle;   /* the KvL2InFile_struct of stream and cache files, else null */
  L3InputSource_ReadProc L3InputSource_Read;
  L3InputSource_ReadUINT32DataProc L3InputSource_ReadUINT32Data;
  L3InputSource_IndicateOpenProc L3InputSource_IndicateOpen;
  L3InputSource_CloseProc L3InputSource_Close;
  L3InputSource_TurnOnDecompressionProc L3InputSource_TurnOnDecompression;
  L3InputSource_NextFrameProc L3InputSource_NextFrame;
  void* sourceUserData;
  KvL3CallbackNode* callbacks;    /* per-file, newest first */
  char* debugComment;             /* owned, or null */
  int32_t fileType;               /* KvL3FileType_* */
  uint8_t permutation16[2];       /* stored byte i -> host byte permutation[i] */
  uint8_t permutation32[4];
  uint8_t permutation64[8];
  uint8_t translate16;
  uint8_t translate32;
  uint8_t translate64;
  /* What reading has shown of damage so far (see KvL3GetInputDamage). */
  int32_t sawEndOfFile;
  int32_t endsInsideFrame;
  int32_t readErrorAfter;
  int32_t sawReadError;
  int32_t shortFrame;
  int32_t longFrame;
  uint64_t longFrameBytes;
  int32_t readInFrame;   /* a value of the current frame was read */
  int32_t afterEndOfFile;
  int32_t unknownFrame;  /* the first frame of a type no recording holds ... */
  uint32_t unknownFrameType; /* ... and its type */
  int32_t decodeFailedAfter; /* the decompressed data end after this frame ... */
  int32_t sawDecodeFailure;
  char decodeFailure[160];   /* ... because the compressed data are damaged so */
};

typedef struct KvL3OutFile_struct KvL3OutFile;
typedef struct KvL3InFile_struct KvL3InFile;

/* Layout-compatible with Xlib's XColor, XCharStruct and XPoint, so that code which
 * includes Xlib can pass its records, while this header stays free of Xlib (it is
 * included beside the X server's headers). */
typedef struct {
  unsigned long pixel;
  unsigned short red, green, blue;
  char flags;
  char pad;
} KvL3_XColor;

typedef struct {
  short lbearing;
  short rbearing;
  short width;
  short ascent;
  short descent;
  unsigned short attributes;
} KvL3_XCharStruct;

typedef struct {
  short x, y;
} KvL3_XPoint;

/* ---- writing ---- */

struct KvL3OutFile_struct* KvL3OpenOutput(KvUtils_WriteStream* stream, int compressibleSlot,
                                          const char* name, KvError* err);
void KvL3CloseOutput(struct KvL3OutFile_struct* file, int flags, KvError* err);
void KvL3CloseAndDeleteOutput(struct KvL3OutFile_struct* file, int flags, KvError* err);
void KvL3Flush(struct KvL3OutFile_struct* file, KvError* err);
void KvL3SetSyncMode(struct KvL3OutFile_struct* file, int on, KvError* err);
/* Writes a StartOfCompressedData frame naming `method` on the descriptor of `slot`
 * alone, then compresses that descriptor through `command` from then on. */
void KvL3TurnOnCompression(struct KvL3OutFile_struct* file, int slot, const char* method,
                           const char* command, KvError* err);
struct KvL2OutFile_struct* KvL3GetL2OutFile(struct KvL3OutFile_struct* file);
struct KvL1OutFile_struct* KvL3GetL1OutFile(struct KvL3OutFile_struct* file);
KvUtils_WriteStream* KvL3GetL0OutStream(struct KvL3OutFile_struct* file);
void KvL3SetL0OutStream(struct KvL3OutFile_struct* file, KvUtils_WriteStream* stream);
/* 1 when the file has failed (see KvL1OutFileHasFailed). */
int KvL3OutFileHasFailed(struct KvL3OutFile_struct* file);

/* Frame brackets of the frame writers. */
void KvL3StartFrame(struct KvL3OutFile_struct* file, uint32_t type, KvError* err);
void KvL3EndFrame(struct KvL3OutFile_struct* file, KvError* err);

/* Copies what is left of the input's current frame, as stored, into a new frame. */
void KvL3CopyFrame(struct KvL3InFile_struct* input, struct KvL3OutFile_struct* output,
                   uint32_t type, KvError* err);

/* ---- reading ---- */

struct KvL3InFile_struct* KvL3OpenInput(KvUtils_ReadStream* stream, const char* comment,
                                        KvError* err);
struct KvL3InFile_struct* KvL3OpenInputFromCache(struct KSDynString_struct* string,
                                                 const char* comment, KvError* err);
struct KvL3InFile_struct* KvL3OpenInputFromInputSource(KvL3InputSource source,
                                                       const char* comment, KvError* err);
void KvL3CloseInput(struct KvL3InFile_struct* file, KvError* err);

/* The frame dispatch: returns 1 with the type (host order) of the next frame that no
 * callback took, 0 when there are no more frames. */
int KvL3NextFrame(struct KvL3InFile_struct* file, uint32_t* type, KvError* err);
int KvL3NextFrameWithFramePtr(struct KvL3InFile_struct* file, uint32_t* type,
                              struct KSL3Frame** frame, KvError* err);
/* Raw words of the current frame, untranslated. */
void KvL3ReadUINT32Data(struct KvL3InFile_struct* file, uint32_t* words, int count, int* got,
                        KvError* err);
void KvL3TurnOnDecompression(struct KvL3InFile_struct* file, const char* command,
                             KvError* err);

KvL3CallbackNode* KvL3SetFileCallback(struct KvL3InFile_struct* file, uint32_t type,
                                      KvL3FrameCallback callback, void* userData,
                                      KvError* err);
void KvL3RemoveFileCallback(struct KvL3InFile_struct* file, uint32_t type,
                            KvL3FrameCallback callback, void* userData);
KvL3CallbackNode* KvL3SetGlobalCallback(uint32_t type, KvL3FrameCallback callback,
                                        void* userData, KvError* err);

void KvL3SetFileDebugCommentOfInput(struct KvL3InFile_struct* file, const char* comment,
                                    KvError* err);
const char* KvL3GetFileDebugCommentOfInput(const struct KvL3InFile_struct* file);
int KvL3GetFileType(const struct KvL3InFile_struct* file);

/* For files read through layer 2 only. */
struct KvL2InFile_struct* KvL3GetL2InFile(struct KvL3InFile_struct* file);
struct KvL1InFile_struct* KvL3GetL1InFile(struct KvL3InFile_struct* file);
int KvL3GetFrameNum(struct KvL3InFile_struct* file);
void KvL3GenerateCache(struct KvL3InFile_struct* file, struct KSDynString_struct* string);

/* The built-in ByteOrder callback (registered on every input file at open). */
void KvL3_ByteOrderCallback(struct KvL3InFile_struct* file, uint32_t type, void* userData,
                            KvError* err, struct KvL3CallbackNode_struct* node);
void L3_ComputeByteOrderTranslation(const uint8_t* reference, const uint8_t* stored, int n,
                                    uint8_t* permutation);

/* ---- soundness of what was read ----
 *
 * A file read through layer 2 (or its cache) is judged while it is read: the dispatch
 * notes frames that follow the EndOfFile frame, frames whose reader left more than the
 * word that completes their last field unread (the frame holds more than its type
 * stores) and, once it reports the end (0), how the data ended; the value readers note
 * the first frame whose fields did not all come (a frame that holds only part of what
 * its type stores). Frames nobody read are not judged. Once the dispatch has reported
 * the end, the record says whether the file came whole. Every program that reads
 * recordings asks here, so that a cut or damaged file is told alike by all of them; a
 * reader that stops before the end learns only of what it met. Frame numbers are those
 * of KvL3GetFrameNum; 0 means "not seen". */
typedef struct {
  int32_t endsInsideFrame; /* the data end inside this frame (or inside a word of it) */
  int32_t sawReadError;    /* the data could not be read to their end ... */
  int32_t readErrorAfter;  /* ... beyond this frame (0: before the first) */
  int32_t shortFrame;      /* the first frame that ends before all its fields */
  int32_t longFrame;       /* the first frame read that holds more than its fields ... */
  uint64_t longFrameBytes; /* ... by this many bytes */
  int32_t afterEndOfFile;  /* the first frame that follows the EndOfFile frame */
  int32_t unknownFrame;    /* the first frame of a type no recording holds (see
                            * KvL3NoteUnknownFrame) ... */
  uint32_t unknownFrameType; /* ... and its type */
  int32_t sawDecodeFailure;  /* the compressed data are damaged: decompressed, they end ... */
  int32_t decodeFailedAfter; /* ... after this frame (0: before the first) ... */
  const char* decodeFailure; /* ... and what is wrong with them (the file's text) */
} KvL3InputDamage;

/* 1 when reading the file has shown damage, with what in *damage (may be null). */
int KvL3GetInputDamage(const struct KvL3InFile_struct* file, KvL3InputDamage* damage);
/* The damage as one line of text without the file name ("truncated: the data end
 * inside frame #12"; several findings in the order of the file, joined by "; "), or
 * null when there is none (or memory ran out: err). The caller frees it. */
char* KvL3DescribeInputDamage(const struct KvL3InFile_struct* file, KvError* err);
/* The same without the findings in the frames of told[0..toldCount): for a reader that
 * has named those frames' damage in words of its own. Null when nothing is left. */
char* KvL3DescribeInputDamageExcept(const struct KvL3InFile_struct* file, const int32_t* told, int toldCount,
                                    KvError* err);
/* For the value readers: a field of the current frame did not come whole. */
void KvL3NoteShortField(struct KvL3InFile_struct* file);
/* 1 for a frame type that recordings hold (the header's and those of every frame
 * family), 0 for any other. */
int KvL3IsRecordingFrameType(uint32_t type);
/* For the programs that dispatch frames: the current frame has a type that no recording
 * holds (only the first counts). */
void KvL3NoteUnknownFrame(struct KvL3InFile_struct* file, uint32_t type);

/* ---- the input-source of files read through layer 2 ---- */

void KvL3InputSourceL2_Read(struct KvL3InFile_struct* file, void* userData, void* dst, int n,
                            int* got, KvError* err);
void KvL3InputSourceL2_ReadUINT32Data(struct KvL3InFile_struct* file, void* userData,
                                      uint32_t* dst, int count, int* got, KvError* err);
void KvL3InputSourceL2_IndicateOpen(struct KvL3InFile_struct* file, void* userData,
                                    KvError* err);
void KvL3InputSourceL2_Close(struct KvL3InFile_struct* file, void* userData, KvError* err);
void KvL3InputSourceL2_TurnOnDecompression(struct KvL3InFile_struct* file, void* userData,
                                           const char* command, KvError* err);
int KvL3InputSourceL2_NextFrame(struct KvL3InFile_struct* file, void* userData,
                                uint32_t* type, struct KSL3Frame** frame, KvError* err);

/* ---- byte-order translation of values already read ---- */

uint16_t KvL3_TranslateUINT16(const struct KvL3InFile_struct* file, uint16_t value);
uint32_t KvL3_TranslateUINT32(const struct KvL3InFile_struct* file, uint32_t value);
uint64_t KvL3_TranslateUINT64(const struct KvL3InFile_struct* file, uint64_t value);

/* ---- value writers (append one field to the current frame) ---- */

void KvL3_WriteBytes(struct KvL2OutFile_struct* file, const void* bytes, int n, KvError* err);
void KvL3_WriteUINT8(struct KvL2OutFile_struct* file, uint8_t value, KvError* err);
void KvL3_WriteINT8(struct KvL2OutFile_struct* file, int8_t value, KvError* err);
void KvL3_WriteUINT16(struct KvL2OutFile_struct* file, uint16_t value, KvError* err);
void KvL3_WriteINT16(struct KvL2OutFile_struct* file, int16_t value, KvError* err);
void KvL3_WriteUINT32(struct KvL2OutFile_struct* file, uint32_t value, KvError* err);
void KvL3_WriteINT32(struct KvL2OutFile_struct* file, int32_t value, KvError* err);
void KvL3_WriteUINT64(struct KvL2OutFile_struct* file, uint64_t value, KvError* err);
void KvL3_WriteINT64(struct KvL2OutFile_struct* file, int64_t value, KvError* err);
void KvL3_WriteID(struct KvL2OutFile_struct* file, uint32_t id, KvError* err);
/* Any non-zero value is stored as 1. */
void KvL3_WriteBool32(struct KvL2OutFile_struct* file, int value, KvError* err);
void KvL3_WriteTimeval(struct KvL2OutFile_struct* file, const struct timeval* tv,
                       KvError* err);
/* A null string is stored as length -1. */
void KvL3_WriteCountedString(struct KvL2OutFile_struct* file, const char* s, KvError* err);
/* The same for `length` bytes of `s` (which may hold zero bytes); -1 with a null s. */
void KvL3_WriteCountedStringWithLength(struct KvL2OutFile_struct* file, const char* s,
                                       int32_t length, KvError* err);
/* Only as the last field of a frame; a null string is stored as length 0. */
void KvL3_WriteUnpaddedCountedString(struct KvL2OutFile_struct* file, const char* s,
                                     KvError* err);
void KvL3_WriteUnpaddedCountedStringWithLength(struct KvL2OutFile_struct* file, const char* s,
                                               int32_t length, KvError* err);
/* A null string is stored as the empty string. */
void KvL3_WriteTerminatedString(struct KvL2OutFile_struct* file, const char* s, KvError* err);
void KvL3_WriteBareText(struct KvL2OutFile_struct* file, const char* text, KvError* err);
void KvL3_WriteByteBlock(struct KvL2OutFile_struct* file, const void* bytes, uint32_t n,
                         KvError* err);
void KvL3_WriteInt32List(struct KvL2OutFile_struct* file, const int32_t* values, int32_t n,
                         KvError* err);
void KvL3_WriteXColor(struct KvL2OutFile_struct* file, const KvL3_XColor* colour,
                      KvError* err);
void KvL3_WriteXCharStruct(struct KvL2OutFile_struct* file, const KvL3_XCharStruct* metrics,
                           KvError* err);
void KvL3_WritePoint(struct KvL2OutFile_struct* file, const KvL3_XPoint* point, KvError* err);

/* ---- value readers (take one field of the current frame) ---- */

/* Up to n bytes as stored; *got receives the number delivered. */
void KvL3_Read(struct KvL3InFile_struct* file, void* dst, int n, int* got, KvError* err);
/* Exactly n bytes as stored: 1 when all came. */
int KvL3_ReadBytes(struct KvL3InFile_struct* file, void* dst, int n, KvError* err);
int KvL3_ReadUINT8(struct KvL3InFile_struct* file, uint8_t* out, KvError* err);
int KvL3_ReadINT8(struct KvL3InFile_struct* file, int8_t* out, KvError* err);
int KvL3_ReadUINT16(struct KvL3InFile_struct* file, uint16_t* out, KvError* err);
int KvL3_ReadINT16(struct KvL3InFile_struct* file, int16_t* out, KvError* err);
int KvL3_ReadUINT32(struct KvL3InFile_struct* file, uint32_t* out, KvError* err);
int KvL3_ReadINT32(struct KvL3InFile_struct* file, int32_t* out, KvError* err);
int KvL3_ReadUINT64(struct KvL3InFile_struct* file, uint64_t* out, KvError* err);
int KvL3_ReadINT64(struct KvL3InFile_struct* file, int64_t* out, KvError* err);
int KvL3_ReadID(struct KvL3InFile_struct* file, uint32_t* out, KvError* err);
int KvL3_ReadBool32(struct KvL3InFile_struct* file, uint32_t* out, KvError* err);
/* Two uint32 (seconds, microseconds), widened with sign extension when signExtend is
 * non-zero, else without. Each field is stored only when it came whole. */
int KvL3_ReadTimeval(struct KvL3InFile_struct* file, struct timeval* out, int signExtend,
                     KvError* err);
/* -1 gives a null string and 1; a text cut short gives null and 0. New buffer, caller
 * frees; *length (may be null) receives the stored length. */
int KvL3_ReadCountedString(struct KvL3InFile_struct* file, char** out, KvError* err);
int KvL3_ReadCountedStringWithLength(struct KvL3InFile_struct* file, char** out,
                                     int32_t* length, KvError* err);
int KvL3_ReadUnpaddedCountedString(struct KvL3InFile_struct* file, char** out, KvError* err);
int KvL3_ReadUnpaddedCountedStringWithLength(struct KvL3InFile_struct* file, char** out,
                                             int32_t* length, KvError* err);
/* A new buffer of the stored length + 1 bytes: the stored bytes and one more zero. */
int KvL3_ReadTerminatedString(struct KvL3InFile_struct* file, char** out, KvError* err);
/* Up to `size` bytes into `buffer`; 1 when exactly `size` came (the last is then
 * replaced by a zero), else 0 with the bytes that came left as stored. */
int KvL3_ReadBareText(struct KvL3InFile_struct* file, char* buffer, int size, KvError* err);
/* A new buffer (caller frees; null for n = 0) and its length. */
int KvL3_ReadByteBlock(struct KvL3InFile_struct* file, void** out, uint32_t* n, KvError* err);
/* A new array (caller frees; null for n = 0) and its count. */
int KvL3_ReadInt32List(struct KvL3InFile_struct* file, int32_t** out, int32_t* n,
                       KvError* err);
int KvL3_ReadXColor(struct KvL3InFile_struct* file, KvL3_XColor* out, KvError* err);
int KvL3_ReadXCharStruct(struct KvL3InFile_struct* file, KvL3_XCharStruct* out, KvError* err);
int KvL3_ReadPoint(struct KvL3InFile_struct* file, KvL3_XPoint* out, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
