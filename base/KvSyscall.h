/* System-call wrappers and the I/O trace.
 *
 * The system's files and pipes are read, written, duplicated and closed only through
 * these wrappers. Each repeats its call while it is interrupted by a signal (EINTR is
 * never reported), reports failures as its table says (a -1 result or an error record)
 * and leaves errno as the failed call left it. Each also writes to the I/O trace: an
 * optional per-process file "<KREL_IOLOG>.<pid>" with the start (level 2), the result
 * (level 3) and the failures (level 0) of file and pipe operations, so that the
 * interplay of the many processes of a recording can be reconstructed afterwards.
 * KREL_IOLOG_LEVELS is a comma list of the levels 0 to 5 (level 0 alone when unset).
 *
 * The descriptor table remembers, for each descriptor opened for writing, under which
 * name it was requested and under which name it was really opened (the in-progress
 * name, see KvFile.h). Any thread may open and close descriptors at any time: each
 * slot changes only by atomic exchange, and a closer takes its entry out before it
 * closes. */
#ifndef KREL_BASE_KVSYSCALL_H
#define KREL_BASE_KVSYSCALL_H

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Initialisation: once at the start of every program (opens the trace, sizes the
 * descriptor table). The wrappers also work without it, with the trace off. */
void KSUtils_Init(KvError* err);
void KSUtils_IOLogInit(KvError* err);
/* In a child right after fork: reopen the trace under the child's own pid. The
 * level flags of the parent stay on. */
void KSUtils_IndicateForkAndBeingChild(KvError* err);
void KSUtils_IOLogIndicateForkAndBeingChild(KvError* err);
int KSUtils_IsIOLoglevelActive(int level);

/* Writing to the trace. Entries look like
 *   --- <sec>.<usec> --- pid=<pid> --- <<<
 *   <message>
 *   >>>
 * Trace write failures are ignored. */
void KSUtils_WrIOLogMsg(int level, KvError* err, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void KSUtils_WrIOLogMsg_Str(int level, const char* text);
void KSUtils_WrIOLogMsg_Lowlevel(const void* data, size_t length);
/* Writes the entry header when the level is on and returns 1; else 0. */
int KSUtils_IOLOGEntry_Start(int level, KvError* err);
/* Writes the entry's closing line when the level is on. */
void KSUtils_IOLOGEntry_End(int level, KvError* err);
/* One whole entry (header, formatted message, closing line) in one write, when the
 * level is on. Leaves errno unchanged. */
void KSUtils_IOLogEntry(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Wrappers on descriptors. */
/* Byte count, 0 at end of file, -1 on failure (traced; no error record). */
ssize_t KvUtils_read(int fd, void* buffer, size_t maxsize, KvError* err);
/* Count written (may be less than size), -1 on failure (traced; no error record). */
ssize_t KvUtils_write(int fd, const void* buffer, size_t size, KvError* err);
/* pipe; both ends get the status flags of `flags` (e.g. O_NONBLOCK) and, when flags
 * hold O_CLOEXEC, the close-on-exec flag. 0, or -1 with fds set to -1. */
int KvUtils_Pipe(int fds[2], int flags, KvError* err);
/* The new descriptor (sharing the descriptor-table entry of fd), or -1 with states
 * 64 to 66. */
int KvUtils_dup(int fd, KvError* err);
/* 0, or -1 with states 43 to 45; a negative fd is only traced. */
int KvUtils_CloseReadFile(int fd, KvError* err);
/* Closes fd ignoring errors and forgets its descriptor-table entry. */
void KvUtils_ForgetFilename(int fd);
/* null with states 34 to 41 on failure. */
DIR* KvUtils_OpenDir(const char* dirname, KvError* err);
int KvUtils_CloseDir(DIR* dir, KvError* err);
/* Clears close-on-exec so that a child started with exec inherits fd. */
void KSUtils_KeepFDAcrossExec(int fd);
/* Copies input to output in pieces of `size` bytes until end of file: 0, or the
 * failing read result (negative) or write result (0 or negative). */
int KvUtils_CopyData(int input, int output, size_t size, KvError* err);
/* Closes every open descriptor of the process except those in keep and the held
 * directories (children before exec; the held ones are close-on-exec). */
void KvUtils_CloseAllFilehandlesExcept(const int keep[], int count, KvError* err);

/* The descriptor table (used by the file openers and closers). */
typedef struct KSUtils_FDEntry_struct {
  char* requested_name; /* the name the caller asked for */
  char* opened_name;    /* the name really opened (in-progress or exact) */
  int32_t flags;        /* open flags, bit 0 set */
} KSUtils_FDEntry;

/* The highest descriptor number the table covers (open-file limit - 1, else 4095). */
int KSUtils_GetMaxFD(void);
/* Stores copies of both names for fd, replacing an older entry. 0, or -1 when fd is
 * out of range or memory runs out (then *err holds the out-of-memory record). */
int KSUtils_SetFDEntry(int fd, const char* requested_name, const char* opened_name, int32_t flags,
                       KvError* err);
/* The entry of fd, or null. Owned by the table: valid only while fd stays open and
 * the calling thread owns it (a number closed elsewhere may get a new entry). */
const KSUtils_FDEntry* KSUtils_GetFDEntry(int fd);
/* Removes the entry of fd from the table and hands it to the caller (null if none),
 * who frees it with KSUtils_DeleteFDEntry. Closers take the entry before the close,
 * since afterwards the number may already be another thread's. */
KSUtils_FDEntry* KSUtils_TakeFDEntry(int fd);
void KSUtils_DeleteFDEntry(KSUtils_FDEntry* entry);
/* Frees the entry of fd (no close). */
void KSUtils_FreeFDEntry(int fd);

#ifdef __cplusplus
}
#endif

#endif
