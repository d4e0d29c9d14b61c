/* Paths, the installation directory and text expansion.
 *
 * Every operation that returns a string returns a new one from Kvmem_alloc, which the
 * caller frees with free(). Running out of memory gives null with the static
 * out-of-memory record in *err. */
#ifndef KREL_BASE_KVPATHS_H
#define KREL_BASE_KVPATHS_H

#include <stddef.h>
#include <sys/time.h>

#include "base/KvError.h"
#include "base/KvStream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Path arithmetic ---- */

int KvUtils_IsAbsolutePath(const char* path);
/* second when it is absolute; else first + "/" (unless first is non-empty and ends in
 * "/") + second. */
char* KvUtils_JoinPaths(const char* first, const char* second, KvError* err);
char* KvUtils_JoinPathsAndNormalize(const char* first, const char* second, int resolveLinks,
                                    KvError* err);
/* POSIX dirname/basename on a copy; null for a null path. */
char* KvUtils_dirname(const char* path, KvError* err);
char* KvUtils_basename(const char* path, KvError* err);
/* A copy without one trailing "/". */
char* KvUtils_TrimTrailingSlash(const char* path, KvError* err);
/* Replaces the extension of the last component (or appends one) by "." + extension. */
char* KvUtils_ChangeExtension(const char* path, const char* extension, KvError* err);
/* Drops empty and "." components and folds ".." (never above the root). With
 * resolveLinks, symbolic links of an absolute path are followed as they are met. Null
 * when a link cannot be read (err filled by the read) or more than 255 links were
 * followed. */
char* KvUtils_NormalizePath(const char* path, int resolveLinks, KvError* err);
/* target relative to the directory base (both already normalised): "." when equal,
 * "../" per component of base that is not shared, then the rest of target. */
char* KvUtils_MakeDirPathRelative(const char* target, const char* base, KvError* err);
char* KvUtils_NormalizeDirPathAndMakeRelative(const char* target, const char* base,
                                              int resolveLinks, KvError* err);

/* ---- The installation ---- */

/* KREL_DIR, or "/opt/Kestrel"; read once per process. */
const char* KSUtils_GetKrelDir(void);
/* 1 when KREL_INTERNAL_DEBUG begins with "1"; read once per process. */
int KSUtils_IsInInternalDebugMode(void);
/* KREL_DEBUGWS, or "/opt/Kestrel"; read once per process. */
const char* KSUtils_GetDebugWsRoot(void);
/* <root>/<subdir>/<name>; in internal debug mode <debug root>/<debugSubdir>/<name>. */
char* KSUtils_GetKrelFileFullname(const char* name, const char* subdir, const char* debugSubdir,
                                  KvError* err);
/* <root>/lib/<library>; in internal debug mode <debug root>/X11/xc/exports/lib/<library>. */
char* KSUtils_GetKrelSharedlibFullname(const char* library, KvError* err);
/* <root>/lib/<subdir>/<library>; in internal debug mode as above (no subdir). */
char* KSUtils_GetKrelSharedlibInSubDirFullname(const char* library, const char* subdir,
                                               KvError* err);
/* In a child before exec: LD_LIBRARY_PATH from KREL_LD_LIBRARY_PATH when that is set. */
void SwitchToKrelLdLibraryPath(void);
/* LD_LIBRARY_PATH from ORIG_LD_LIBRARY_PATH, or removed when that is unset. */
void SwitchToOrigLdLibraryPath(void);

/* ":" followed by the display number that auxbin/getfreedisplay.sh of the
 * installation prints for the start number; ":" alone when the script prints no
 * number or cannot be started; ":<start>" when its output cannot be captured at all.
 * Never fails. */
char* KvUtils_getfreedisplay(int start, KvError* err);

/* ---- Decompression programs by method name (latest registration wins) ---- */

void KvUtils_RegisterDecompressMethod(const char* method, const char* program, KvError* err);
/* A new copy of the program, or null when the method is unknown. */
char* KvUtils_GetDecompressProgram(const char* method, KvError* err);

/* The first bytes of the data a compression method's compressor writes (gzip, zstd), by
 * which recorders check a configured command: their count (at most 4) with *magic
 * pointing at them, or 0 for a method whose data are not checked. */
int KvUtils_MagicOfCompressionMethod(const char* method, const unsigned char** magic);

/* ---- Expansion ---- */

/* A name/value pair of a variable table; a table ends with an entry whose name is null. */
typedef struct KvUtils_VarTableEntry_struct {
  const char* name;
  const char* value;
} KvUtils_VarTableEntry;

/* ${NAME}: the environment variable; ${:NAME}: the entry of specials (may be null);
 * with dollarEscape "$$" gives "$". Unknown names expand to nothing; any other "$"
 * stays. */
char* KvUtils_ExpandEnvVarsAndSpecialVars(const char* text, const KvUtils_VarTableEntry* specials,
                                          int dollarEscape, KvError* err);
char* KvUtils_ExpandEnvVars(const char* text, KvError* err);
/* strftime of pattern at the current time with the LC_TIME locale and time zone given
 * (zone null or "default": the process's zone), then ${:HOSTNAME}, ${:MILLISEC},
 * ${:MICROSEC}, ${ENV} and "$$" are expanded. */
char* KSUtils_ExpandKrelFilenamePattern(const char* pattern, const char* locale, const char* zone,
                                        KvError* err);
/* The same at a given time. */
char* KSUtils_ExpandKrelFilenamePatternAt(const char* pattern, const char* locale,
                                          const char* zone, const struct timeval* when,
                                          KvError* err);
/* Copies in to out, replacing $NAME and ${NAME} by the value of the table entry of that
 * exact name; "$$" gives "$". A missing entry writes <undefined variable "NAME">, an
 * entry without value <variable "NAME" has NULL-value>. */
void KvUtil_ExpandVariablesInFile(KvUtils_ReadStream* in, KvUtils_WriteStream* out,
                                  const KvUtils_VarTableEntry* table, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
