/* Held directories: a directory open as a descriptor, named so that the file
 * functions of base reach it through the descriptor.
 *
 * A recording directory that a client chose is opened once, with the client's own
 * ids, and every file of the recording is then made in that open directory: a name
 * swapped for a link, or a `..` after the check, changes nothing. Its name is
 * "@held-dir:<fd>", and a name below it ("@held-dir:<fd>/key.….scrib") is opened,
 * created, renamed, removed and examined relative to the descriptor (openat,
 * mkdirat, renameat2, unlinkat, fstatat, faccessat) by KvFile, KvStream and
 * KvUtils_OpenDir. No pid is spelt and /proc is not needed.
 *
 * The names hold in the process that held the directory and in its forks, which
 * inherit the descriptor: KvUtils_CloseAllFilehandlesExcept spares held directories.
 * They are close-on-exec, so no program run from here gets them; a name of a
 * descriptor that is not held here is an ordinary (relative) path.
 *
 * Holding and releasing are not thread-safe (the proxy's main thread does both);
 * resolving takes no lock and allocates nothing, so it may run between fork and exec. */
#ifndef KREL_BASE_KVHELDDIR_H
#define KREL_BASE_KVHELDDIR_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVUTILS_HELD_DIR_PREFIX "@held-dir:"
/* Held at once in one process; the recording holds up to 64. */
#define KVUTILS_MAX_HELD_DIRS 128

/* Holds the open directory fd (taken over: KvUtils_ReleaseHeldDirectory closes it) and
 * returns its name as a new string; shown is how messages name it (the directory as
 * the user named it; copied). Null when there is no room or memory (fd is then left
 * open for the caller). */
char* KvUtils_HoldDirectory(int fd, const char* shown, KvError* err);
/* Closes a held directory and forgets it; a descriptor not held is left alone. */
void KvUtils_ReleaseHeldDirectory(int fd);
/* 1 when fd is a held directory of this process. */
int KvUtils_IsHeldDirectory(int fd);
/* The descriptor a path is to be resolved against, with *relative the name to use
 * there: a held directory's descriptor and the rest of the name ("." for the
 * directory itself), or AT_FDCWD and the path itself. */
int KvUtils_ResolveHeldPath(const char* path, const char** relative);
/* A new string naming path for the user: a held directory's name replaced by the
 * directory as shown; other paths are copied. */
char* KvUtils_ShownPath(const char* path, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
