/* Error records and memory: the failure convention of every procedural layer.
 *
 * Every fallible function takes a KvError* as its last argument. The caller sets the
 * pointer to null first; success leaves it untouched, failure stores a record
 * (releasing an owned record that was pending, so the latest failure wins).
 * Records with free_on_delete == 1 are released with KvError_DeleteErrorData and free.
 * Running out of memory yields one static record (state KvError_OutOfMemory) that is
 * never freed. */
#ifndef KREL_BASE_KVERROR_H
#define KREL_BASE_KVERROR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct KvL1OutFile_struct;
struct KvL1InFile_struct;

typedef enum {
  KvError_NoError = 0,
  KvError_L1WriteError = 1,
  KvError_L1ReadError = 2,

  KvError_CantOpenFileForReading = 3,
  KvError_CantOpenFileForReading_EACCES,
  KvError_CantOpenFileForReading_EINTR,
  KvError_CantOpenFileForReading_EIO,
  KvError_CantOpenFileForReading_ELOOP,
  KvError_CantOpenFileForReading_EMFILE,
  KvError_CantOpenFileForReading_ENAMETOOLONG,
  KvError_CantOpenFileForReading_ENFILE,
  KvError_CantOpenFileForReading_ENOENT,
  KvError_CantOpenFileForReading_ENOTDIR, /* 12 */

  KvError_CantOpenFileForWriting = 13,
  KvError_CantOpenFileForWriting_EACCES,
  KvError_CantOpenFileForWriting_EDQUOT,
  KvError_CantOpenFileForWriting_EEXIST,
  KvError_CantOpenFileForWriting_EINTR,
  KvError_CantOpenFileForWriting_EIO,
  KvError_CantOpenFileForWriting_EISDIR,
  KvError_CantOpenFileForWriting_ELOOP,
  KvError_CantOpenFileForWriting_EMFILE,
  KvError_CantOpenFileForWriting_ENAMETOOLONG,
  KvError_CantOpenFileForWriting_ENFILE,
  KvError_CantOpenFileForWriting_ENOENT,
  KvError_CantOpenFileForWriting_ENOSPC,
  KvError_CantOpenFileForWriting_ENOTDIR,
  KvError_CantOpenFileForWriting_ENXIO,
  KvError_CantOpenFileForWriting_EROFS,
  KvError_CantOpenFileForWriting_ETXTBSY, /* 29 */

  KvError_CantCloseFileForWriting = 30,
  KvError_CantCloseFileForWriting_EBADF,
  KvError_CantCloseFileForWriting_EIO,
  KvError_CantCloseFileForWriting_EEXIST, /* 33 */

  KvError_CantOpenDir = 34,
  KvError_CantOpenDir_EACCES,
  KvError_CantOpenDir_ELOOP,
  KvError_CantOpenDir_ENAMETOOLONG,
  KvError_CantOpenDir_ENOENT,
  KvError_CantOpenDir_ENOTDIR,
  KvError_CantOpenDir_EMFILE,
  KvError_CantOpenDir_ENFILE,
  KvError_CantOpenDir_NoKeyFile, /* 42 */

  KvError_CantCloseFileForReading = 43,
  KvError_CantCloseFileForReading_EBADF,
  KvError_CantCloseFileForReading_EIO, /* 45 */

  KvError_CantRenameFile = 46,
  KvError_CantRenameFile_EACCES,
  KvError_CantRenameFile_EBUSY,
  KvError_CantRenameFile_EFAULT,
  KvError_CantRenameFile_EINVAL,
  KvError_CantRenameFile_EISDIR,
  KvError_CantRenameFile_ELOOP,
  KvError_CantRenameFile_EMLINK,
  KvError_CantRenameFile_ENAMETOOLONG,
  KvError_CantRenameFile_ENOENT,
  KvError_CantRenameFile_ENOMEM,
  KvError_CantRenameFile_ENOSPC,
  KvError_CantRenameFile_ENOTDIR,
  KvError_CantRenameFile_ENOTEMPTY,
  KvError_CantRenameFile_EEXIST,
  KvError_CantRenameFile_EPERM,
  KvError_CantRenameFile_EROFS,
  KvError_CantRenameFile_EXDEV, /* 63 */

  KvError_DupFailed_EBADF = 64,
  KvError_DupFailed_EMFILE,
  KvError_DupFailed, /* 66 */

  KvError_CantReadSymlink_EACCES = 67,
  KvError_CantReadSymlink_EFAULT,
  KvError_CantReadSymlink_EINVAL,
  KvError_CantReadSymlink_EIO,
  KvError_CantReadSymlink_ELOOP,
  KvError_CantReadSymlink_ENAMETOOLONG,
  KvError_CantReadSymlink_ENOENT,
  KvError_CantReadSymlink_ENOMEM,
  KvError_CantReadSymlink_ENOTDIR,
  KvError_CantReadSymlink, /* 76 */

  KvError_MkdirFailed_EACCES = 77,
  KvError_MkdirFailed_EEXIST,
  KvError_MkdirFailed_EFAULT,
  KvError_MkdirFailed_ELOOP,
  KvError_MkdirFailed_EMLINK,
  KvError_MkdirFailed_ENAMETOOLONG,
  KvError_MkdirFailed_ENOENT,
  KvError_MkdirFailed_ENOMEM,
  KvError_MkdirFailed_ENOSPC,
  KvError_MkdirFailed_ENOTDIR,
  KvError_MkdirFailed_EPERM,
  KvError_MkdirFailed_EROFS,
  KvError_MkdirFailed, /* 89 */

  KvError_SeekFailed_EBADF = 90,
  KvError_SeekFailed_EINVAL,
  KvError_SeekFailed_EOVERFLOW,
  KvError_SeekFailed_ESPIPE,
  KvError_SeekFailed, /* 94 */

  KvError_OutOfMemory = 95,
  KvError_BaseServerOutOfMemory = 96,
  KvError_TesselOutOfMemory = 97,
  KvError_PrematureEndOfX11FrameReached = 98,
  /* A reader asked for a regular file found a device, FIFO, socket or directory
   * there (file_open data). */
  KvError_CantOpenFileForReading_NotRegular = 99,
  /* A recording directory whose key files are all cut or empty: no file set of it
   * can be played (dir_open data). */
  KvError_CantOpenDir_NoWholeKeyFile = 100
} KvErrorType;

typedef struct KvErrorRec_struct {
  /* a KvErrorType; kept as a plain 32-bit number so any stored value is defined */
  uint32_t type;
  int32_t free_on_delete;
  union {
    struct { struct KvL1OutFile_struct* file; } l1_write;
    struct { struct KvL1InFile_struct* file; } l1_read;
    struct { char* filename; } file_open;
    struct { int32_t fd; char* filename; } file_close;
    struct { char* dirname; } dir_open;
    struct { char* oldpath; char* newpath; } file_rename;
    struct { int32_t fd; } dup;
    struct { char* path; } readlink;
    struct { char* dirname; } create_dir;
    struct { int32_t fd; } seek;
  } data;
} KvErrorRec;

typedef KvErrorRec* KvError;

/* Replaces *err (releasing an owned record) by a fresh record of state 0; on
 * exhaustion *err holds the static out-of-memory record instead. */
void KvError_New(KvError* err);
/* Frees the strings the record owns for its state; the record itself stays. */
void KvError_DeleteErrorData(KvErrorRec* rec);
/* A new string (caller frees) describing the record; null when memory runs out. */
char* KvErrorToString(const KvErrorRec* rec);

/* Releases an owned record and sets *err to null; the static record is only dropped. */
void KvError_Release(KvError* err);
/* True when *err holds a failure. */
int KvError_IsSet(const KvError* err);

/* size bytes (1 for size 0) from the heap; on failure null and the static
 * out-of-memory record in *err (err may be null). Freed with free(). */
void* Kvmem_alloc(size_t size, KvError* err);
/* Stores the static out-of-memory record in *err, releasing an owned one. */
void Kvmem_SetOutOfMemError(KvError* err);
/* A Kvmem_alloc'd copy of s (null for null s). */
char* Kvmem_strdup(const char* s, KvError* err);

size_t Safe_strlen(const char* s);
const char* StringOrUnknown(const char* s);

/* Error groups that system-call wrappers fill from errno. */
typedef enum {
  KvErrorGroup_OpenForReading,
  KvErrorGroup_OpenForWriting,
  KvErrorGroup_CloseForWriting,
  KvErrorGroup_OpenDir,
  KvErrorGroup_CloseForReading,
  KvErrorGroup_Rename,
  KvErrorGroup_Dup,
  KvErrorGroup_ReadSymlink,
  KvErrorGroup_Mkdir,
  KvErrorGroup_Seek
} KvErrorGroup;

/* The state of a group for an errno value (the group's "other" state when the
 * cause is not listed; ENOMEM on opening files gives KvError_OutOfMemory). */
KvErrorType KvError_StateFromErrno(KvErrorGroup group, int errnum);

/* Fill *err for a failed system call of a group. errnum is errno as read right after
 * the call. name/name2 are copied where the group keeps names (name2: rename's new
 * path); fd is stored where the group keeps a descriptor. */
void KvError_SetFromErrno(KvErrorGroup group, int errnum, const char* name,
                          const char* name2, int fd, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
