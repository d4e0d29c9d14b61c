/* Debug log sections.
 *
 * A module asks once for a named section (KSLogSect) and writes entries into it. Each
 * section of each process has a file of its own, <root>/<pid>/KSLog-<name>.txt, so
 * the output of cooperating processes never interleaves. Everything is off unless
 * KREL_ENABLE_LOG switches it on; a disabled section costs one test per call.
 *
 * One entry:
 *   if (KSLogEntry_Start(sect, "MyFunction", "MyModule", __LINE__, &err)) {
 *     KSLog(sect, &err, "value=%d\n", value);
 *     KSLogEntry_End(sect, &err);
 *   }
 *
 * Logging never fails its caller: a directory or file that cannot be made leaves the
 * section silent until a later write succeeds. Sections carry no locks; a process
 * logs from one thread. */
#ifndef KREL_BASE_KSLOG_H
#define KREL_BASE_KSLOG_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "base/KvError.h"
#include "base/KvStream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KSLogSection_struct {
  char* name;                        /* owned copy */
  uint32_t enabled;                  /* 1 when the section writes */
  uint32_t print_headers;            /* 1: entries get header and end lines */
  uint32_t backtrace_at_entry_start; /* 1: a backtrace follows every entry header */
  uint32_t indent_level;             /* 4 spaces per level before every write */
  KvUtils_WriteStream* stream;       /* the section file; null until the first write */
  int32_t opener_pid;                /* the process that opened stream */
  struct KSLogSection_struct* next;  /* process-wide list, newest first */
} KSLogSection_struct;

typedef KSLogSection_struct* KSLogSection;

/* Process-wide settings. */
extern int32_t KSLog_Enabled;              /* logging on */
extern int32_t KSLog_DisableOtherSections; /* sections made from now on start disabled */
extern int32_t KSLog_PrintBacktraces;      /* sections made from now on get the flag */
extern KSLogSection KSLog_Visuals;         /* "visuals" */
extern KSLogSection KSLog_Args;            /* "args" */

/* Reads KREL_ENABLE_LOG, KREL_LOG_BACKTRACE, KREL_LOG_SECTIONS (colon-separated: only
 * these are enabled), KREL_LOG_BACKTRACE_SECTIONS and KREL_LOGDIR (default
 * "/var/tmp/KrelLog"). Called first thing in main. */
void KSLogInit(KvError* err);
/* The section of that name, made when new. Sections live until the process ends. */
KSLogSection KSLogSect(const char* name, KvError* err);

/* 1 when logging is on and the section is enabled; then writes the header (unless
 * headers are off) and, when the section is flagged, a backtrace. */
int KSLogEntry_Start(KSLogSection section, const char* function, const char* sourceName,
                     int line, KvError* err);
void KSLog(KSLogSection section, KvError* err, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void KSLogv(KSLogSection section, KvError* err, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
void KSLogStr(KSLogSection section, KvError* err, const char* text);
void KSLogEntry_End(KSLogSection section, KvError* err);

/* One whole entry of formatted text in a section, framed by the start and end calls
 * with the calling function's name; a null section logs nothing, and the entry's own
 * failures are dropped, since logging must never fail the code that logs. */
#define KSLOG_ENTRY(section, sourceName, ...)                                    \
  do {                                                                           \
    if (section) {                                                               \
      KvError logErr_ = 0;                                                       \
      if (KSLogEntry_Start(section, __func__, sourceName, __LINE__, &logErr_)) { \
        KSLog(section, &logErr_, __VA_ARGS__);                                   \
        KSLogEntry_End(section, &logErr_);                                       \
      }                                                                          \
      KvError_Release(&logErr_);                                                 \
    }                                                                            \
  } while (0)

/* "where: <what the record says>" as a new string (caller frees); null when *err holds
 * no record or memory runs out. */
char* KSLog_ErrorText(const char* where, const KvError* err);
/* For a caller that cannot pass a failure on: when *err holds a record, writes one entry
 * "where: <what the record says>" into the section (nothing when the section is null or
 * disabled), then releases the record. Returns 1 when there was a record, else 0. */
int KSLog_ReportAndReleaseError(KSLogSection section, const char* where, KvError* err);

void KSLogIndent(KSLogSection section);
void KSLogUnindent(KSLogSection section);
void KSLogSect_DisablePrintHeaders(KSLogSection section);

/* Hex dump, 8 bytes a line, each line starting with tabs and, in mode 1, the byte's
 * address or, in mode 2, its decimal offset. */
void KSLogHexData(KSLogSection section, KvError* err, const void* data, size_t size, int tabs,
                  int addressMode);
/* The calling thread's backtrace (at most 40 frames). */
void KSLogBacktrace(KSLogSection section, KvError* err);
/* One entry in "args": every argument and every environment string. */
void KSLogLogArgs(const char* function, const char* sourceName, int line, int argc,
                  char* const* argv, char* const* envp, KvError* err);

/* Close every section file without flushing; the next write reopens (truncates) it. */
void KSLog_CloseAll(void);
void KSLog_IndicateBeforeExit(void);
void KSLog_IndicateBeforeExec(void);
/* In a forked child: drop the files the parent opened, so that the child's sections
 * reopen under its own pid directory. */
void KSLog_CloseAllInherited(KvError* err);
void KSLog_IndicateForkAndBeingChild(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
