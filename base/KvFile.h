/* Files, directories and in-progress names.
 *
 * A file opened for writing is created under its in-progress name, "_" put before its
 * last path component (dir/name -> dir/_name), and gets its final name when it is
 * closed cleanly, so nobody takes a file that is still being written for a complete
 * one. Readers, size queries and KvUtils_Stat asked for a name that does not exist yet
 * also look for its in-progress form; KvUtils_FileExists and the exact-name flag do not.
 *
 * File sizes are 64-bit. Every name may lie in a held directory (base/KvHeldDir.h):
 * it is then reached through the directory's descriptor. */
#ifndef KREL_BASE_KVFILE_H
#define KREL_BASE_KVFILE_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open-flags bit: use the name as passed (no in-progress name; on close no renaming).
 * Never passed to the system. */
#define KVUTILS_EXACT_NAME 0x40000000
/* Open-flags bit for readers: only a regular file is taken. A device, FIFO, socket or
 * directory in its place is refused (state 99) without blocking on it and without
 * reading from it, since a recording file swapped for /dev/zero or a FIFO would
 * otherwise feed or stall a reader for ever. Never passed to the system. */
#define KVUTILS_REGULAR_ONLY 0x20000000
/* O_CLOEXEC is not passed to open either: the close-on-exec descriptor flag is set
 * with fcntl after a successful open. */

/* A new string: path with "_" before its last component. */
char* KvUtils_MakeInProgressName(const char* path, KvError* err);

/* A new string: the name under which fd was found, filename or, when the open fell back
 * to it, its in-progress name; filename when neither names that file any more. Null only
 * without memory. */
char* KvUtils_NameOfOpenedFile(const char* filename, int fd);

/* Opening and closing. */
/* The descriptor, or -1 with states 3 to 12 (99 with the regular-only flag) naming
 * filename. Without the exact-name flag a missing name is looked for under its
 * in-progress name, then once more. */
int KvUtils_OpenReadFile(const char* filename, int flags, KvError* err);
/* O_RDONLY, close-on-exec, with the in-progress fallback. */
int KvUtils_OpenReadFileDefault(const char* filename, KvError* err);
/* A stdio stream (close-on-exec) on the regular file of exactly this name, for
 * readers that hand a FILE to a library; null with states 3 to 12 or 99. */
FILE* KvUtils_OpenRegularFileForStdio(const char* filename, KvError* err);
/* One open attempt without the special bits (EINTR repeated); errno goes to
 * *errnoOut. */
int KvUtils_OpenReadFile_internal(const char* path, int flags, int* errnoOut);
/* Write-only open under the in-progress name (unless the exact-name flag); with O_EXCL
 * an existing requested name fails at once (state 16). The in-progress file is always
 * made new (with O_CREAT): whatever was found under its name is removed first, never
 * opened. No open waits for a FIFO's reader. -1 with states 13 to 29. */
int KvUtils_OpenWriteFile(const char* filename, int flags, mode_t mode, KvError* err);
/* Mode 0666 less the umask. */
int KvUtils_OpenWriteFileDefaultMode(const char* filename, int flags, KvError* err);
/* creat once, under the exact name, not in the descriptor table. */
int KvUtils_CreatFile(const char* filename, mode_t mode, KvError* err);
/* Closes a descriptor opened for writing and renames an in-progress file to its
 * requested name (unless flags hold the exact-name flag). 0, or -1 with states 30 to
 * 33 or 46 to 63. An O_EXCL file whose requested name appeared meanwhile keeps its
 * in-progress name (state 33). */
int KvUtils_CloseWriteFile(int fd, int flags, KvError* err);
/* A new copy of the name fd was really opened under, or null. */
char* KvUtils_GetOpenedFilenameOfWriteFile(int fd, KvError* err);
/* unlink and access (real ids) of a name; the system call's result and errno. */
int KvUtils_Unlink(const char* path);
int KvUtils_Access(const char* path, int mode);
/* rename; -1 with states 46 to 63. */
int KvUtils_RenameInSameFilesys(const char* from, const char* to, KvError* err);

/* Tests and queries. None of them fills or clears the caller's error record. */
/* 1 when the file exists (EOVERFLOW counts), else 0. */
int KvUtils_Stat(const char* path, int flags, struct stat* out, KvError* err);
int KvUtils_StatFS(const char* path, int flags, struct statfs* out, KvError* err);
/* The size, or -1 when nothing is found. */
int64_t KvUtils_GetFileSize(const char* filename, int flags, KvError* err);
int KvUtils_FileExists(const char* filename);
int KvUtils_IsDirectory(const char* name);
int KvUtils_IsSymlink(const char* filename);
/* Whether the name opens for reading, without waiting (a FIFO's open would). */
int KvUtils_IsReadableFile(const char* name);
/* A regular file (links followed) that opens for reading. */
int KvUtils_FileExistsAndIsReadable(const char* path);

/* Why no file can be written into the existing directory dir as things are: 0 when
 * nothing is seen to be wrong, else an errno: the access check's for writing and
 * searching (EACCES, EROFS, ...), or ENOSPC when its file system has no block left
 * for this user (root may use the blocks kept back for it). Each caller words it. */
int KvUtils_WritePlaceErrno(const char* dir);

/* Debug wait markers: a developer creates a file of a known name (under /tmp) to stall a
 * process at a fixed point until a debugger is attached. Anybody may create files in
 * /tmp, so only a plain file (not a link) of the process's own real user counts.
 * The directory is /tmp unless KREL_DEBUG_WAIT_DIR names another one (unset or empty:
 * /tmp); a process started with its own directory is stalled only by markers put there,
 * and markers put there stall no other process. Every wait point passes the bare name
 * ("krel-wait-at-start-of-keyfile-writer"); a null name is a stage without a marker.
 * None of these allocates or takes a lock: wait points run between fork and exec. */
/* The marker's path for name into buf (size bytes): 0, or -1 (buf untouched) for a null
 * name or a path that does not fit. */
int KvUtils_DebugWaitMarkerPath(const char* name, char* buf, size_t size);
/* 1 when the marker of that name is such a file, else 0. */
int KvUtils_IsDebugWaitMarker(const char* name);
/* Sleeps in steps of a second while the marker of that name is such a file. */
void KvUtils_WaitWhileDebugWaitMarkerExists(const char* name);

/* Directories and links. */
/* 0, or -1 with states 77 to 89 naming the directory whose creation failed. */
int KvUtils_Mkdirhier(const char* path, mode_t mode, int existOk, KvError* err);
/* The link target (cut to 2048 bytes) as a new string, or null with states 67 to 76. */
char* KvUtils_ReadSymlink(const char* path, KvError* err);
/* Unlinks the entries directly in path, then removes it; the result of rmdir. A path
 * that is no directory gives 0. */
int KvUtils_RmDirWithContents(const char* path, KvError* err);
/* 0 on success, -1 on failure (err says why; a partial copy is removed). */
int KvUtils_CopyFile(const char* from, const char* to, int exclusive, KvError* err);
/* 0 on success, -1 on failure (err says why). */
int KvUtils_CopyDir(const char* from, const char* to, int exclusive, int failIfExists,
                    int removeTarget, int createParents, int createTarget, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
