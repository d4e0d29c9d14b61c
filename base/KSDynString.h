/* Growable byte strings: trace and log text, in-memory copies of recording files,
 * frames read from pipes. They hold bytes, not text: there is no terminating zero and
 * the length is always explicit.
 *
 * Growth: when an operation needs room for `needed` bytes, the new capacity is the
 * larger of twice the old capacity and `needed`. Growing operations report exhaustion
 * through err (the static out-of-memory record); callers test err after each. */
#ifndef KREL_BASE_KSDYNSTRING_H
#define KREL_BASE_KSDYNSTRING_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KSDynString_struct {
  char* data;        /* null while capacity is 0 */
  uint64_t length;   /* valid bytes */
  uint64_t capacity; /* allocated size of data; length <= capacity */
} KSDynString_struct;
typedef KSDynString_struct KSDynString;

KSDynString* KSDynString_New(KvError* err);
void KSDynString_Delete(KSDynString* s);
/* The bytes stay owned by the string and move when it grows. */
void KSDynString_GetData(const KSDynString* s, char** data, uint64_t* length);
uint64_t KSDynString_GetSize(const KSDynString* s);
void KSDynString_PrepareForSize(KSDynString* s, uint64_t n, KvError* err);
void KSDynString_AppendData(KSDynString* s, const void* bytes, uint64_t n, KvError* err);
void KSDynString_AppendChar(KSDynString* s, char c, KvError* err);
void KSDynString_Append(KSDynString* s, const KSDynString* other, KvError* err);
/* Writes n bytes at offset; a gap after the old length is filled with zero bytes. */
void KSDynString_SetDataAt(KSDynString* s, uint64_t offset, const void* bytes, uint64_t n,
                           KvError* err);
/* Copies n bytes from offset; what lies beyond the length reads as zero bytes. */
void KSDynString_GetDataAt(const KSDynString* s, uint64_t offset, void* dest, uint64_t n);
/* A new string with the formatted text (no terminating zero; capacity == length). */
KSDynString* KSDynString_vsprintf(KvError* err, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
KSDynString* KSDynString_sprintf(KvError* err, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
/* Writes all bytes, stopping at the first write that returns 0 or less. Returns the
 * number of bytes written. */
int64_t KSDynString_WriteToFileDescriptor(const KSDynString* s, int fd, KvError* err);
/* Reads fd until end of file or failure, appending; returns the last read result
 * (0 at end of file, negative on failure). */
ssize_t KSDynString_AppendFromFileDescriptor(KSDynString* s, int fd, KvError* err);
/* Capacity to 64 when below 8, else doubled. */
void KSDynString_Grow(KSDynString* s, KvError* err);
/* A new string with the contents in the zlib stream format (default level). */
KSDynString* KSDynString_CompressWithZlib(const KSDynString* s, int level, KvError* err);
/* Not needed by the system: does nothing and returns null. */
KSDynString* KSDynString_DecompressWithZlib(void);

#ifdef __cplusplus
}
#endif

#endif
