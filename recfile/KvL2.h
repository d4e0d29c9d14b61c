/* Layer 2 of a recording file: typed byte frames on top of the word frames of layer 1.
 *
 * A frame is its 32-bit type (4 bytes, host order) followed by any number of bytes,
 * appended without alignment; the last word is completed with zero bytes. Readers get
 * the bytes back in pieces of any size; a frame that ends early simply delivers fewer
 * bytes. */
#ifndef KREL_RECFILE_KVL2_H
#define KREL_RECFILE_KVL2_H

#include <stdint.h>

#include "recfile/KvL1.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL2OutFile_struct {
  uint8_t pending[4];            /* start of a word not yet complete */
  int32_t pendingCount;          /* 0..3 between calls */
  struct KvL1OutFile_struct* l1; /* owned */
};

struct KvL2InFile_struct {
  uint8_t leftOver[4];           /* unread end of a word already taken from layer 1 */
  int32_t leftOverCount;         /* 0..3 between calls */
  struct KvL1InFile_struct* l1;  /* owned */
  int32_t framesRead;
};

typedef struct KvL2OutFile_struct KvL2OutFile;
typedef struct KvL2InFile_struct KvL2InFile;

/* ---- output ---- */

struct KvL2OutFile_struct* KvL2OpenOutput(KvUtils_WriteStream* stream, int compressibleSlot,
                                          KvError* err);
void KvL2StartFrame(struct KvL2OutFile_struct* file, uint32_t type, KvError* err);
void KvL2WriteByteData(struct KvL2OutFile_struct* file, const void* bytes, int n,
                       KvError* err);
void KvL2WriteUINT32Data(struct KvL2OutFile_struct* file, const uint32_t* words, int count,
                         KvError* err);
void KvL2EndFrame(struct KvL2OutFile_struct* file, KvError* err);
void KvL2Flush(struct KvL2OutFile_struct* file, KvError* err);
void KvL2SetSyncMode(struct KvL2OutFile_struct* file, int on, KvError* err);
void KvL2TurnOnCompression(struct KvL2OutFile_struct* file, int slot, const char* command,
                           KvError* err);
struct KvL1OutFile_struct* KvL2GetL1OutFile(struct KvL2OutFile_struct* file);
void KvL2CloseOutput(struct KvL2OutFile_struct* file, int flags, KvError* err);
void KvL2CloseAndDeleteOutput(struct KvL2OutFile_struct* file, int flags, KvError* err);

/* ---- input ---- */

struct KvL2InFile_struct* KvL2OpenInput(KvUtils_ReadStream* stream, KvError* err);
struct KvL2InFile_struct* KvL2OpenInputFromCache(struct KSDynString_struct* string,
                                                 KvError* err);
/* 1 when a frame with a complete type begins (*type as stored), else 0. */
int KvL2NextFrame(struct KvL2InFile_struct* file, uint32_t* type, KvError* err);
void KvL2ReadByteData(struct KvL2InFile_struct* file, void* bytes, int n, int* got,
                      KvError* err);
void KvL2ReadUINT32Data(struct KvL2InFile_struct* file, uint32_t* words, int count, int* got,
                        KvError* err);
int KvL2GetFrameNum(const struct KvL2InFile_struct* file);
struct KvL1InFile_struct* KvL2GetL1InFile(struct KvL2InFile_struct* file);
void KvL2GenerateCache(struct KvL2InFile_struct* file, struct KSDynString_struct* string);
void KvL2TurnOnDecompression(struct KvL2InFile_struct* file, const char* command,
                             KvError* err);
void KvL2CloseInput(struct KvL2InFile_struct* file, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
