/* The recording file set: the mot file the proxy writes itself, the key file a
 * forked writer child makes from a snapshot of the proxied state, the glyph
 * writer children, and the reports by which they all reach the file list. */
#define _GNU_SOURCE
#include "Rec/control/ScribCtrl.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/time.h>
#include <unistd.h>

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/ScribCtrlFL.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/ScribCtrlWriters.h"
#include "Rec/control/client/XScribCtrl.h"
#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "base/KvBuildInfo.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvHeldDir.h"
#include "base/KvTime.h"
#include "base/KvStream.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"
#include "recfile/KvL3Write.h"
#include "recfile/KvRecDir.h"

#define FILE_STACK_SIZE 32
#define MAX_CHILDREN_BEFORE_KEYFILE_CLOSE 100

struct KvL3OutFile_struct* ScribCtrl_File = NULL;
char* ScribCtrl_Dirname = NULL;

static KSLogSection gLog;
static struct KvL3OutFile_struct* gStack[FILE_STACK_SIZE];
static int gStackTop = -1;
static int gCompressionOn;
static char* gCompressionMethod;
static char* gCompressionProgram;
static int64_t gExtraOutputSize;
static KvChildManager_ChildHandle gChildrenBeforeKeyFileClose[MAX_CHILDREN_BEFORE_KEYFILE_CLOSE];
static int gChildrenBeforeKeyFileCloseCount;
/* In a key-file writer: the pids of those children, its siblings now. */
static pid_t gSiblingsBeforeKeyFileClose[MAX_CHILDREN_BEFORE_KEYFILE_CLOSE];
static int gSiblingsBeforeKeyFileCloseCount;
static struct {
  int enabled;
  double lifetime_msecs, flush_interval_msecs;
} gRawMot = {0, 30000.0, 500.0};

void ScribCtrl_SetTempRawMotfiles(int enabled, double lifetime_msecs,
                                  double flush_interval_msecs) {
  gRawMot.enabled = enabled != 0;
  gRawMot.lifetime_msecs = lifetime_msecs;
  gRawMot.flush_interval_msecs = flush_interval_msecs > 1.0 ? flush_interval_msecs : 1.0;
}

/* The recording Xlib layer is initialised with the proxy's seam table.
 *
 * Queues and images of a recording grow to megabytes and go again. With the
 * allocator's own threshold, which rises to the largest block freed, they came from
 * the heap after the first went, and the heap kept what they freed: 75 MB of a
 * proxy recording a browser. Above a fixed threshold each such block is a mapping
 * of its own, returned as it is freed. */
#define SCRIBCTRL_MMAP_THRESHOLD_BYTES (1 << 20)
void ScribCtrl_Init(KvError* err) {
  gLog = KSLogSect("KSRecCtrl", err);
  mallopt(M_MMAP_THRESHOLD, SCRIBCTRL_MMAP_THRESHOLD_BYTES);
  KvXlib_Init(err);
}

char* ScribCtrl_strdup(const char* text) { return text ? strdup(text) : NULL; }

char* ScribCtrl_FileName(const char* dir, const char* kind, const struct timeval* id) {
  char* name = NULL;
  if (asprintf(&name, "%s/%s.%010lu.%06lu.scrib", dir, kind, (unsigned long)id->tv_sec,
               (unsigned long)id->tv_usec) < 0)
    return NULL;
  return name;
}

/* ---- compression, stack, extra size, children before the key file closes ---- */

void ScribCtrl_DisableCompression(KvError* err) {
  gCompressionOn = 0;
  free(gCompressionMethod);
  free(gCompressionProgram);
  gCompressionMethod = gCompressionProgram = NULL;
  KvXlibXFontStruct_DisableCompression(err);
  KvXlibXID_DisableCompression(err);
}

void ScribCtrl_EnableCompression(const char* method, const char* program, KvError* err) {
  if (gCompressionOn) ScribCtrl_DisableCompression(err);
  gCompressionMethod = ScribCtrl_strdup(method);
  gCompressionProgram = ScribCtrl_strdup(program);
  if (!gCompressionMethod || !gCompressionProgram) {
    ScribCtrl_DisableCompression(err);
    return;
  }
  gCompressionOn = 1;
  KvXlibXFontStruct_EnableCompression(method, program, err);
  KvXlibXID_EnableCompression(method, program, err);
}

struct KvL3OutFile_struct* ScribCtrl_PushFile(struct KvL3OutFile_struct* file) {
  struct KvL3OutFile_struct* previous = ScribCtrl_File;
  if (!ScribCtrl_File) {
    ScribCtrl_File = file;
    return previous;
  }
  if (gStackTop + 1 >= FILE_STACK_SIZE) return previous;
  gStack[++gStackTop] = ScribCtrl_File;
  ScribCtrl_File = file;
  return previous;
}

struct KvL3OutFile_struct* ScribCtrl_PopFile(void) {
  struct KvL3OutFile_struct* was = ScribCtrl_File;
  ScribCtrl_File = gStackTop >= 0 ? gStack[gStackTop--] : NULL;
  return was;
}

void ScribCtrl_CloseAllFilesInStack(KvError* err) {
  while (gStackTop >= 0) KvL3CloseOutput(gStack[gStackTop--], 0, err);
  if (ScribCtrl_File) {
    struct KvL3OutFile_struct* f = ScribCtrl_File;
    ScribCtrl_File = NULL; /* the close callbacks must see no current file */
    KvL3CloseOutput(f, 0, err);
  }
}

void ScribCtrlAttributeExtraFileSizeToOutput(int64_t bytes) { gExtraOutputSize += bytes; }
int64_t ScribCtrlGetExtraOutputSize(void) { return gExtraOutputSize; }

void KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(KvChildManager_ChildHandle child) {
  if (gChildrenBeforeKeyFileCloseCount < MAX_CHILDREN_BEFORE_KEYFILE_CLOSE)
    gChildrenBeforeKeyFileClose[gChildrenBeforeKeyFileCloseCount++] = child;
}

void KSRecControl_RemoveChildProcessToFinishBeforeClosingKeyFile(KvChildManager_ChildHandle child) {
  int i, n = 0;
  for (i = 0; i < gChildrenBeforeKeyFileCloseCount; i++)
    if (gChildrenBeforeKeyFileClose[i] != child)
      gChildrenBeforeKeyFileClose[n++] = gChildrenBeforeKeyFileClose[i];
  gChildrenBeforeKeyFileCloseCount = n;
}

/* ---- writer children ---- */

/* An X I/O error ends a writer at once: nothing it could still do would reach
 * the proxy, and the server's exit path must not run in a fork of it. */
static int WriterIOError(Display* d) {
  (void)d;
  _exit(1);
  return 0;
}

/* A writer is a fork of the X server: the server's handlers would run its
 * abort path (finish the recording, remove the proxy's socket and lock). The
 * stop signals of a terminal or a logout reach the whole process group: the
 * proxy then finishes the recording and waits for its writers, which must
 * finish their files rather than die with them. A writer still ends when the
 * proxy's connection breaks, and a finish that waits too long kills it. */
static void ResetSignalsInChild(void) {
  static const int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGQUIT};
  static const int kSignals[] = {SIGUSR1, SIGUSR2, SIGPIPE, SIGSEGV, SIGBUS,
                                 SIGFPE,  SIGILL,  SIGABRT, SIGALRM, SIGIO};
  sigset_t none;
  size_t i;
  for (i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; i++) signal(kStopSignals[i], SIG_IGN);
  for (i = 0; i < sizeof kSignals / sizeof kSignals[0]; i++) signal(kSignals[i], SIG_DFL);
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
}

/* The proxy's own display as its children reach it, with the server's
 * authorization file when it runs with one. */
static Display* OpenProxyDisplay(void) {
  const char* auth = ScribCtrlHost_AuthorizationFile();
  if (auth) setenv("XAUTHORITY", auth, 1);
  return XOpenDisplay(ScribCtrlHost_OwnDisplayName());
}

/* Everything a fresh writer child does before its work; the displays are
 * null when they could not be opened. */
static void BeginWriterChild(const char* name, const char* wait_marker, Display** real,
                             Display** proxy) {
  KvError err = NULL;
  int keep[3] = {0, 1, 2};
  Display* real_display = ScribCtrlHost_RealDisplay();
  const char* real_name = real_display ? DisplayString(real_display) : NULL;
  char* real_copy = real_name ? strdup(real_name) : NULL;
  int i;
  /* The children the key file waits for are this child's siblings: it can watch them
   * only by their pids, and their records go with the fork's child table. */
  gSiblingsBeforeKeyFileCloseCount = 0;
  for (i = 0; i < gChildrenBeforeKeyFileCloseCount; i++)
    if (KvChildManager_GetChildStatus(gChildrenBeforeKeyFileClose[i]) == KvChildManager_Running)
      gSiblingsBeforeKeyFileClose[gSiblingsBeforeKeyFileCloseCount++] =
          KvChildManager_GetPid(gChildrenBeforeKeyFileClose[i]);
  /* Descriptors first: the child's own log files, opened from here on, must
   * not be closed under the log (its records would go into the next
   * connection that gets their numbers). */
  KvUtils_CloseAllFilehandlesExcept(keep, 3, &err);
  KvError_Release(&err); /* the log is still the proxy's here: a descriptor left open only stays */
  KvChildManager_IndicateForkAndBeingChild(name, &err);
  KSLog_ReportAndReleaseError(gLog, "writer child: its start", &err);
  ResetSignalsInChild();
  KvUtils_WaitWhileDebugWaitMarkerExists(wait_marker);
  XSetIOErrorHandler(WriterIOError);
  *real = real_copy ? XOpenDisplay(real_copy) : NULL;
  free(real_copy);
  *proxy = OpenProxyDisplay();
  /* The recording layer's own requests go to this process's connection. */
  ScribCtrlHost_SetRealDisplay(*real);
  gChildrenBeforeKeyFileCloseCount = 0;
}

static void EndWriterChild(Display* real, Display* proxy) {
  KvError err = NULL;
  if (real) {
    XSync(real, False);
    XCloseDisplay(real);
  }
  if (proxy) {
    XSync(proxy, False);
    XCloseDisplay(proxy);
  }
  KvChildManager_IndicateBeforeExit(&err);
  close(2);
  _exit(0);
}

int ScribCtrl_ForkWriter(const char* name, const char* wait_marker, ScribCtrl_WriterBody body,
                         void* data, KvError* err) {
  pid_t pid;
  if (ScribCtrlHost_RealDisplay() && !ScribCtrlHost_RealConnectionLost())
    KvXlib_XSync(ScribCtrlHost_RealDisplay(), False, 0);
  /* Forked, not started with KvChildManager_Spawn: the writer's body is the proxy's
   * own code and never execs. */
  pid = fork();
  if (pid < 0) {
    KSLOG_ENTRY(gLog, "ScribCtrlFileSet", "fork of %s failed: %s\n", name, strerror(errno));
    return -1;
  }
  if (pid == 0) {
    Display *real = NULL, *proxy = NULL;
    BeginWriterChild(name, wait_marker, &real, &proxy);
    body(data, real, proxy);
    EndWriterChild(real, proxy);
  }
  return pid;
}

static void FreeCallbackData(KvChildManager_ChildExitedCallbackHandle callback, KvError* err) {
  (void)err;
  free(KvChildManager_Callback_GetUserData(callback));
}

/* A glyph writer that ended has written what it could, reported or not. */
static void GlyphWriterExited(KvChildManager_ChildHandle child,
                              KvChildManager_ChildExitedCallbackHandle callback, int pid,
                              void* data, KvError* err) {
  (void)child, (void)callback, (void)pid, (void)err;
  ScribCtrlFL_IndicateGlyphWriterEnded((struct timeval*)data);
}

/* ---- glyph writer ---- */

typedef struct {
  const char* dir;
  struct timeval id;
  int finishing;
} GlyphJob;

static void WriteGlyphs(void* data, Display* real, Display* proxy) {
  GlyphJob* job = data;
  KvError err = NULL;
  if (!real || !proxy) return;
  KvXlibXFontStruct_SetBackgroundProcessMode(proxy, (uint32_t)job->id.tv_sec,
                                             (uint32_t)job->id.tv_usec);
  KvXlibXFontStruct_FlushAllGlyphs(real, job->dir, &err);
  if (job->finishing) {
    KvXlibXFontStruct_IndicateFinishRecording(real, job->dir, &err);
    KSKeyRec_IndicateFinishRecording(job->dir, &err);
  }
  /* A compressed glyph file is complete only once its file writer, this process's child,
   * has written it out and renamed it; on a slow disk that takes longer than the close
   * waits. This process ends after them, so that its end tells the recording's finish. */
  KvChildManager_WaitForAllChildprocessesToExit(&err);
  KSLog_ReportAndReleaseError(gLog, "glyph writer", &err);
}

int ScribCtrl_ForkGlyphWriter(const char* process_name, const char* dir,
                              const struct timeval* id, int finishing, KvError* err) {
  GlyphJob job;
  struct timeval* exit_id;
  int pid;
  job.dir = dir;
  job.id = *id;
  job.finishing = finishing;
  pid = ScribCtrl_ForkWriter(process_name, finishing ? NULL : SCRIBCTRL_WAIT_GLYFILE_WRITER,
                             WriteGlyphs, &job, err);
  if (pid < 0) return 0;
  ScribCtrl_TrackWriter(KvChildManager_GetChildHandle(pid, err));
  exit_id = malloc(sizeof *exit_id);
  if (exit_id) {
    *exit_id = *id;
    KvChildManager_AddCallback(KvChildManager_GetChildHandle(pid, err), GlyphWriterExited,
                               FreeCallbackData, exit_id, err);
  }
  KvXlibXFontStruct_IndicateJustForkedBackgroundGlyphFlushing(err);
  return 1;
}

/* ---- header ---- */

static void WriteHeader(struct KvL3OutFile_struct* f, int slot, const struct timeval* id,
                        KvError* err) {
  struct timeval now;
  now = KvTimeRecorderNow();
  KvL3WriteMagicCookie(f, KvL3_MagicCookie, err);
  KvL3WriteFormatVersion(f, KvL3_FormatVersion, err);
  KvL3WriteByteOrder(f, err);
  KvL3WriteTimeStamp(f, &now, err);
  KvL3WriteProductNameAndVersion(f, KvL3_ProductName, KvReleaseVersion, err);
  KvL3WriteSwitchedFromFile(f, id, err);
  KvL3WriteEndOfHeader(f, err);
  if (gCompressionOn) KvL3TurnOnCompression(f, slot, gCompressionMethod, gCompressionProgram, err);
}

/* ---- key file ---- */

/* The windows whose contents the key file carries as images, per screen. */
typedef struct {
  KvXlibXID window;
  ScribShmPixmap* pixmap;
} CapturedWindow;

typedef struct {
  CapturedWindow* items;
  int count, room;
} CaptureList;

typedef struct {
  CaptureList screens[SCRIBCTRLHOST_MAX_SCREENS];
  int screen_count;
} CaptureSet;

static int AddCapture(CaptureList* list, KvXlibXID window, ScribShmPixmap* pixmap) {
  if (list->count == list->room) {
    int room = list->room ? 2 * list->room + 16 : 1;
    CapturedWindow* grown = realloc(list->items, (size_t)room * sizeof *grown);
    if (!grown) return 0;
    list->items = grown;
    list->room = room;
  }
  list->items[list->count].window = window;
  list->items[list->count].pixmap = pixmap;
  list->count++;
  return 1;
}

static void FreeCaptureSet(CaptureSet* set, Display* display, int keep_server_pixmaps) {
  int s, i;
  for (s = 0; s < set->screen_count; s++) {
    for (i = 0; i < set->screens[s].count; i++) {
      ScribShmPixmap* p = set->screens[s].items[i].pixmap;
      if (keep_server_pixmaps)
        ScribShm_FreeOnlyClientMemoryOfPixmapButKeepServerObject(display, p);
      else
        ScribShm_FreePixmap(display, p);
    }
    free(set->screens[s].items);
    set->screens[s].items = NULL;
    set->screens[s].count = set->screens[s].room = 0;
  }
  set->screen_count = 0;
}

/* Depth first, children in list order: every InputOutput window whose depth
 * differs from its parent's needs its own image. */
static int CaptureTree(Display* display, CaptureList* list, KvXlibXID window, KvError* err) {
  KvXlibXID child;
  int ok = 1;
  for (child = window->u.window.first_child; child; child = child->u.window.next_sibling) {
    if (ok && child->u.window.window_class == InputOutput && child->u.window.depth > 0 &&
        child->u.window.depth != window->u.window.depth) {
      ScribShmPixmap* p = KvXlib_CaptureWindowToBasePixmap(display, child, err);
      if (!p || KvError_IsSet(err) || !AddCapture(list, child, p)) ok = 0;
    }
    if (!CaptureTree(display, list, child, err)) ok = 0;
  }
  return ok;
}

static int CaptureAllScreens(Display* display, CaptureSet* set, KvError* err) {
  int s, n = KvXlib_GetNumOfScreens();
  memset(set, 0, sizeof *set);
  if (n > SCRIBCTRLHOST_MAX_SCREENS) n = SCRIBCTRLHOST_MAX_SCREENS;
  set->screen_count = n;
  for (s = 0; s < n; s++) {
    KvXlibXID root = KvXlib_GetScreenWindow(s);
    ScribShmPixmap* p;
    if (!root) continue;
    p = KvXlib_CaptureWindowToBasePixmap(display, root, err);
    if (!p || KvError_IsSet(err) || !AddCapture(&set->screens[s], root, p) ||
        !CaptureTree(display, &set->screens[s], root, err)) {
      FreeCaptureSet(set, display, 0);
      return 0;
    }
  }
  return 1;
}

typedef struct {
  char* name;
  int pid;
  struct timeval id;
  int64_t extra; /* size the prepared pixmaps add to the key file */
} KeyFileRecord;

typedef struct {
  KeyFileRecord record;
  char* glyph_dir; /* null: this writer flushes no glyphs */
  CaptureSet* captures;
} KeyFileJob;

/* Runs where the key file was really closed: in the writer, or in its
 * compression file writer. The compressor's side of the writer reports
 * nothing: its file writer does. */
static void KeyFileAfterClose(struct KvL1OutFile_struct* file, int slot, int64_t size, int kind,
                              void* data, KvError* err) {
  KeyFileRecord* r = data;
  Display* proxy;
  int64_t total;
  uint32_t wire;
  (void)file, (void)slot, (void)err;
  if (kind == KvL1_CloseKind_CompressedSlot) return;
  KvUtils_WaitWhileDebugWaitMarkerExists(SCRIBCTRL_WAIT_KEYFILE_CLOSED);
  XSetIOErrorHandler(WriterIOError);
  proxy = OpenProxyDisplay();
  if (!proxy) return;
  /* A file that failed (its compressor or copy broke off) kept its in-progress
   * name and holds no whole key file: its size must not count as one. */
  total = size < 0 || KvL1OutFileHasFailed(file) ? -1 : (int64_t)size + r->extra + gExtraOutputSize;
  wire = KvL1OutFileHasFailed(file)                ? SCRIBCTRL_KEYFILE_SIZE_FAILED
         : total < 0                               ? SCRIBCTRL_KEYFILE_SIZE_UNKNOWN
         : total >= SCRIBCTRL_KEYFILE_SIZE_FAILED ? SCRIBCTRL_KEYFILE_SIZE_TOO_BIG
                                                   : (uint32_t)total;
  XScribCtrl_FinishedKeyFile(proxy, 0, (uint32_t)r->id.tv_sec, (uint32_t)r->id.tv_usec,
                             (uint32_t)r->pid, r->name, wire);
  XSync(proxy, False);
  XCloseDisplay(proxy);
}

/* Waits up to timeout_ms for the siblings to end (a pidfd becomes readable when its
 * process has ended, reaped or not); returns how many still run. */
static int WaitForSiblingsToEnd(int timeout_ms) {
  struct pollfd fds[MAX_CHILDREN_BEFORE_KEYFILE_CLOSE];
  struct timeval deadline, now;
  int i, n = 0, left;
  for (i = 0; i < gSiblingsBeforeKeyFileCloseCount; i++) {
    int fd = pidfd_open(gSiblingsBeforeKeyFileClose[i], 0);
    if (fd < 0) continue; /* gone already */
    fds[n].fd = fd;
    fds[n].events = POLLIN;
    fds[n++].revents = 0;
  }
  left = n;
  deadline = KvTimeRecorderNow();
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_usec += (timeout_ms % 1000) * 1000;
  while (left > 0) {
    long ms;
    int r;
    now = KvTimeRecorderNow();
    ms = (deadline.tv_sec - now.tv_sec) * 1000L + (deadline.tv_usec - now.tv_usec) / 1000L;
    if (ms <= 0) break;
    r = poll(fds, (nfds_t)n, (int)ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (i = 0; i < n; i++)
      if (fds[i].fd >= 0 && fds[i].revents) {
        close(fds[i].fd);
        fds[i].fd = -1; /* poll skips it from now on */
        left--;
      }
  }
  for (i = 0; i < n; i++)
    if (fds[i].fd >= 0) close(fds[i].fd);
  return left;
}

static void WriteKeyFile(void* data, Display* real, Display* proxy) {
  KeyFileJob* job = data;
  KeyFileRecord* r = &job->record;
  KvError err = NULL;
  KvUtils_WriteStream* stream;
  struct KvL3OutFile_struct* f;
  int s, i, left;
  if (!real || !proxy) return;
  r->pid = (int)getpid();
  XScribCtrl_StartedKeyFile(proxy, 0, (uint32_t)r->id.tv_sec, (uint32_t)r->id.tv_usec,
                            (uint32_t)r->pid, r->name);
  XSync(proxy, False);
  stream = KvUtils_OpenWriteStream(r->name, 0, 0, &err);
  f = stream ? KvL3OpenOutput(stream, 0, r->name, &err) : NULL;
  if (!f) {
    KSLog_ReportAndReleaseError(gLog, "key-file-writer: creating the key file", &err);
    return;
  }
  KvL1SetAfterCloseCallback(KvL3GetL1OutFile(f), 0, KeyFileAfterClose, r, &err);
  gExtraOutputSize = 0;
  ScribCtrl_File = f;
  WriteHeader(f, 0, &r->id, &err);
  KvXlibXID_SetKeyFileMode(proxy);
  KvXlibXFontStruct_SetBackgroundProcessMode(proxy, (uint32_t)r->id.tv_sec,
                                             (uint32_t)r->id.tv_usec);
  KvXlib_WriteScreenDimensions(&err);
  KvXlib_WriteSelectScreens(&err);
  KvXlibVisual_MarkAllAsUnwritten(&err);
  KvXlibXID_MarkAllAsUnwritten(&err);
  KvXlibGC_MarkAllAsUnwritten(&err);
  KvXlibXFontStruct_MarkAllAsUnwritten(&err);
  KvXlibVisual_WriteAllUnwritten(&err);
  KvXlibXID_WriteAllUnwritten(&err);
  KvXlibGC_WriteAllUnwritten(&err);
  KvXlibXID_WriteStackingOrder(&err);
  KvXlibXID_WriteMapWindowFrames(&err);
  if (job->captures) {
    for (s = 0; s < job->captures->screen_count; s++)
      for (i = 0; i < job->captures->screens[s].count; i++)
        KvXlib_WriteWindowContentsCapturedToBasePixmap(real, job->captures->screens[s].items[i].window,
                                                       job->captures->screens[s].items[i].pixmap);
  }
  if (job->glyph_dir) {
    KvUtils_WaitWhileDebugWaitMarkerExists(SCRIBCTRL_WAIT_BEFORE_GLYPHS);
    KvXlibXFontStruct_FlushAllGlyphs(real, job->glyph_dir, &err);
  }
  if (job->captures) FreeCaptureSet(job->captures, real, 0);
  left = WaitForSiblingsToEnd(5000);
  if (left > 0) {
    char text[160];
    snprintf(text, sizeof text,
             "Timeout on Wait for child processes to finish before closing keyfile. Count of "
             "remaining child processes = %d",
             left);
    KvL3WriteGenericErrorEvent(f, text, &err);
  }
  /* After the layout writers: the key data names a layout file only once it is there. */
  KSKeyRec_WriteDataForKeyfile(&err);
  KvL3WriteWillSwitchToFile(f, &r->id, &err);
  KvL3WriteEndOfFile(f, &err);
  ScribCtrl_File = NULL;
  KvL3CloseOutput(f, KvL1_CloseFlag_WaitForChildren, &err);
  KvChildManager_WaitForAllChildprocessesToExit(&err);
  KSLog_ReportAndReleaseError(gLog, "key-file-writer", &err);
}

/* What the exit callback of a key-file writer needs to know of its step. */
typedef struct {
  struct timeval id;
  /* At a directory switch a glyph writer of its own, with the same step id, flushes the
   * glyphs; only the writer that flushed them may end the flushing, or the next glyph
   * writer could start (and the finish be notified) while that one still runs. */
  int carried_glyphs;
} KeyWriterExit;

static void KeyWriterExited(KvChildManager_ChildHandle child,
                            KvChildManager_ChildExitedCallbackHandle callback, int pid, void* data,
                            KvError* err) {
  KeyWriterExit* exit_data = data;
  (void)child, (void)callback, (void)pid, (void)err;
  ScribCtrlFL_IndicateKeyFileProcessFinished(&exit_data->id);
  if (exit_data->carried_glyphs) ScribCtrlFL_IndicateGlyphWriterEnded(&exit_data->id);
}

/* The key file of a step: snapshot, fork, and what the server keeps. */
static int StartKeyFile(const char* dir, const struct timeval* id, int* write_glyphs,
                        char** key_name, int* writer_pid, KvError* err) {
  KeyFileJob job;
  CaptureSet* captures = calloc(1, sizeof *captures);
  uint64_t extra = 0;
  KeyWriterExit* exit_data;
  int pid;
  memset(&job, 0, sizeof job);
  job.record.name = ScribCtrl_FileName(dir, KvRecDir_Info(KvRecDir_Key)->name, id);
  job.record.id = *id;
  if (!job.record.name || !captures) {
    free(job.record.name);
    free(captures);
    return 0;
  }
  if (CaptureAllScreens(ScribCtrlHost_RealDisplay(), captures, err)) job.captures = captures;
  KvError_Release(err); /* a failed capture only leaves the images out */
  KvXlibXID_UpdateStackingOrder(err);
  KvXlibXID_PrepareAllPixmapsForKeyFileWriting(ScribCtrlHost_RealDisplay(), &extra, err);
  job.record.extra = (int64_t)extra;
  if (*write_glyphs) job.glyph_dir = (char*)dir;
  KSKeyRec_IndicateBeforeForkForWritingAKeyfile(dir, err);
  pid = ScribCtrl_ForkWriter("key-file-writer", SCRIBCTRL_WAIT_KEYFILE_WRITER, WriteKeyFile, &job,
                             err);
  if (job.captures) FreeCaptureSet(job.captures, ScribCtrlHost_RealDisplay(), pid >= 0);
  free(captures);
  if (pid < 0) {
    free(job.record.name);
    return 0;
  }
  *key_name = job.record.name;
  *writer_pid = pid;
  ScribCtrl_TrackWriter(KvChildManager_GetChildHandle(pid, err));
  exit_data = malloc(sizeof *exit_data);
  if (exit_data) {
    exit_data->id = *id;
    exit_data->carried_glyphs = job.glyph_dir != NULL;
    KvChildManager_AddCallback(KvChildManager_GetChildHandle(pid, err), KeyWriterExited,
                               FreeCallbackData, exit_data, err);
  }
  ScribCtrlFL_IndicateKeyFileProcessStarted(id);
  if (*write_glyphs) {
    KvXlibXFontStruct_IndicateJustForkedBackgroundGlyphFlushing(err);
    *write_glyphs = 0;
  }
  KvXlibXID_MarkAllAsWritten(err);
  KvXlibGC_MarkAllAsWritten(err);
  KvXlibXFontStruct_MarkAllAsWritten(err);
  KvXlibVisual_MarkAllAsWritten(err);
  return 1;
}

/* ---- mot file ---- */

typedef struct {
  char* name;
  char* raw_name; /* null without the uncompressed copy */
  struct timeval id;
  ScribCtrlHost_Timer* flush_timer;
  struct KvL3OutFile_struct* file;
} MotFileRecord;

static void UnlinkRawCopy(void* data, ScribCtrlHost_Timer* timer) {
  char* name = data;
  (void)timer;
  KvUtils_Unlink(name);
  free(name);
}

/* The uncompressed copy stays a while after its mot file closed, for readers
 * that follow the recording live. */
static void ScheduleRawCopyDeletion(const char* raw_name) {
  char* copy;
  if (!raw_name || !(copy = strdup(raw_name))) return;
  if (!ScribCtrlHost_AddRelTimer((int64_t)(gRawMot.lifetime_msecs * 1000.0),
                                 UnlinkRawCopy, copy, NULL))
    free(copy);
}

static void FlushRawCopy(void* data, ScribCtrlHost_Timer* timer) {
  MotFileRecord* r = data;
  KvError err = NULL;
  KvL3Flush(r->file, &err);
  KSLog_ReportAndReleaseError(gLog, "flushing a mot file", &err);
  ScribCtrlHost_RescheduleTimer(timer, 0,
                                ScribCtrlHost_NowUsecs() +
                                    (int64_t)(gRawMot.flush_interval_msecs * 1000.0));
}

static void RawCopyBeforeClose(struct KvL1OutFile_struct* file, int slot, int64_t size, int kind,
                               void* data, KvError* err) {
  MotFileRecord* r = data;
  (void)file, (void)slot, (void)size, (void)kind, (void)err;
  if (r->flush_timer) ScribCtrlHost_RemoveTimer(r->flush_timer);
  r->flush_timer = NULL;
}

typedef struct {
  struct timeval id;
  char* raw_name;
} MotSubprocessRecord;

static void MotSubprocessExited(KvChildManager_ChildHandle child,
                                KvChildManager_ChildExitedCallbackHandle callback, int pid,
                                void* data, KvError* err) {
  MotSubprocessRecord* r = data;
  (void)child, (void)callback, (void)pid, (void)err;
  ScribCtrlFL_IndicateMotFileSubprocessFinished(&r->id);
  ScheduleRawCopyDeletion(r->raw_name);
}

static void FreeMotSubprocessRecord(KvChildManager_ChildExitedCallbackHandle callback, KvError* err) {
  MotSubprocessRecord* r = KvChildManager_Callback_GetUserData(callback);
  (void)err;
  if (!r) return;
  free(r->raw_name);
  free(r);
}

static void MotSubprocessStarted(struct KvL1OutFile_struct* file, int slot,
                                 KvChildManager_ChildHandle child, int kind, void* data,
                                 KvError* err) {
  MotFileRecord* m = data;
  MotSubprocessRecord* r = calloc(1, sizeof *r);
  (void)file, (void)slot, (void)kind;
  ScribCtrlFL_IndicateMotFileSubprocessStarted(&m->id);
  ScribCtrl_TrackWriter(child);
  if (!r) return;
  r->id = m->id;
  r->raw_name = ScribCtrl_strdup(m->raw_name);
  KvChildManager_AddCallback(child, MotSubprocessExited, FreeMotSubprocessRecord, r, err);
}

static void MotFileAfterClose(struct KvL1OutFile_struct* file, int slot, int64_t size, int kind,
                              void* data, KvError* err) {
  MotFileRecord* r = data;
  (void)file, (void)slot;
  if (kind == KvL1_CloseKind_Plain || kind == KvL1_CloseKind_CompressedHere) {
    /* Compressed here, the file is complete (or known to stay incomplete) only now,
     * after its threads wrote it out: its record waited for this. */
    ScribCtrlFL_IndicateFinalMotFileSize(&r->id, size);
    ScribCtrlFL_IndicateMotFileClosed(&r->id);
  } else if (kind == KvL1_CloseKind_CompressedSlot) {
    ScribCtrlFL_IndicateFinishedThisProcessPartOfClosingMotFileWithSubprocesses(&r->id);
  } else {
    /* In the compression file writer, a fork of the proxy: it reports over
     * the control extension like the other writers. */
    Display* proxy;
    XSetIOErrorHandler(WriterIOError);
    proxy = OpenProxyDisplay();
    if (proxy) {
      XScribCtrl_IndicateFinalMotFileSize(proxy, 0, (uint32_t)r->id.tv_sec,
                                          (uint32_t)r->id.tv_usec, r->name,
                                          (uint64_t)(size < 0 ? -1 : size));
      XScribCtrl_IndicateMotFileClosed(proxy, 0, (uint32_t)r->id.tv_sec, (uint32_t)r->id.tv_usec);
      XSync(proxy, False);
      XCloseDisplay(proxy);
    }
    return; /* the proxy's own record is freed in the proxy */
  }
  ScheduleRawCopyDeletion(r->raw_name);
  KvL1SetSubprocessStartedCallback(file, slot, NULL, NULL, err);
  free(r->name);
  free(r->raw_name);
  free(r);
}

/* ---- the mot file's compressor ---- */

/* The dispatch loop writes the mot file and must never wait for its
 * compressor: a compressor stopped under drawing would freeze every client.
 * What the pipe does not take waits in a queue that the loop writes out when
 * the pipe is writable. Heavy drawing records a few MB/s and a healthy gzip
 * takes several times that, so a healthy compressor's queue stays far below
 * MOT_QUEUE_BYTES: it fills only behind a compressor that takes nothing. A
 * writer faster than its compressor (full-screen images at a high rate) goes on
 * past the bound into a spill file while the compressor takes bytes; it waits
 * only for one that takes nothing, for at most MOT_QUEUE_PATIENCE_USECS
 * without any progress. Below the bound a compressor
 * that takes nothing for MOT_COMPRESSOR_STALL_USECS (the finish's own limit)
 * has stalled too. A stalled one is killed with its file writer, its file
 * keeps its in-progress name, and the recording ends as Killed.
 *
 * A closed mot file keeps its queue until its compressor has taken it all, and
 * behind a browser's full-window images each of the (up to five) mot files still
 * being compressed held a full queue: 320 MB of the proxy's memory, copied into the
 * page tables of every writer it forked. All the queues of a recording share
 * MOT_QUEUE_BYTES: a new mot file's queue gets what the older ones still hold of it,
 * but never less than MOT_QUEUE_MIN_BYTES, so that drawing goes on while they drain;
 * what a queue's bound leaves out waits in its spill file, not in memory. */
#define MOT_QUEUE_BYTES ((uint64_t)32 << 20)
#define MOT_QUEUE_MIN_BYTES ((uint64_t)4 << 20)
#define MOT_QUEUE_PATIENCE_USECS 2000000
#define MOT_COMPRESSOR_STALL_USECS 10000000
#define MOT_QUEUE_CHECK_USECS 1000000

typedef struct MotPipeWatch {
  int fd;
  ScribCtrlHost_WritableWatch* watch;
  ScribCtrlHost_Timer* timer;
  struct MotPipeWatch* next;
} MotPipeWatch;

static MotPipeWatch* gMotPipes;
/* Set once the mot data are given up (the proxy then ends): their end is told by whoever
 * gave them up. */
static int gMotDataDropped;

static void MotPipeWritable(int fd, void* data) {
  (void)data;
  KvL1_WriteQueuedCompressorData(fd);
}

/* Also writes: a wait outside the dispatch loop runs timers only. */
static void MotPipeCheck(void* data, ScribCtrlHost_Timer* timer) {
  MotPipeWatch* w = data;
  int fd = w->fd;
  int64_t idle = 0;
  ScribCtrlHost_RescheduleTimer(timer, 0, ScribCtrlHost_NowUsecs() + MOT_QUEUE_CHECK_USECS);
  KvL1_WriteQueuedCompressorData(fd); /* may end the watch, and free w */
  /* A finish (SIGTERM's too) waits for the queue: there a compressor that takes nothing
   * for the patience holds the proxy's end, and is given up as one past the bound. */
  if (KvL1_QueuedCompressorData(fd, &idle) > 0 &&
      idle >= (ScribCtrlFL_Finishing() ? MOT_QUEUE_PATIENCE_USECS : MOT_COMPRESSOR_STALL_USECS))
    KvL1_GiveUpCompressorPipe(fd);
}

static void WatchMotPipe(int fd, int on, void* data) {
  MotPipeWatch** link = &gMotPipes;
  MotPipeWatch* w;
  KvError err = NULL;
  (void)data;
  while (*link && (*link)->fd != fd) link = &(*link)->next;
  if (on && !*link && (w = calloc(1, sizeof *w))) {
    w->fd = fd;
    w->watch = ScribCtrlHost_WatchWritable(fd, MotPipeWritable, NULL, &err);
    w->timer = ScribCtrlHost_AddRelTimer(MOT_QUEUE_CHECK_USECS, MotPipeCheck, w, &err);
    KSLog_ReportAndReleaseError(gLog, "ScribCtrlFileSet: watching the mot compressor", &err);
    w->next = gMotPipes;
    gMotPipes = w;
  } else if (!on && *link) {
    w = *link;
    *link = w->next;
    ScribCtrlHost_RemoveWritableWatch(w->watch);
    if (w->timer) ScribCtrlHost_RemoveTimer(w->timer);
    free(w);
  }
}

static void MotCompressorLost(int fd, int compressor_pid, int file_writer_pid, int stalled,
                              const char* name, void* data) {
  char* shown;
  (void)fd, (void)data;
  if (gMotDataDropped) {
    ScribCtrl_KillWriter(compressor_pid);
    ScribCtrl_KillWriter(file_writer_pid);
    ScribCtrlFL_IndicateMotCompressorLost(stalled);
    return;
  }
  shown = name ? ScribCtrlFL_ShownName(name) : NULL;
  if (stalled && compressor_pid <= 0) {
    fprintf(stderr,
            "krel-proxy: the compression of %s wrote nothing out any more: given up; the file "
            "keeps its in-progress name\n",
            shown ? shown : "the mot file");
  } else if (stalled) {
    ScribCtrl_KillWriter(compressor_pid);
    ScribCtrl_KillWriter(file_writer_pid);
    fprintf(stderr,
            "krel-proxy: the compressor of %s took no data any more: killed it and its file "
            "writer (pids %d and %d); the file keeps its in-progress name\n",
            shown ? shown : "the mot file", compressor_pid, file_writer_pid);
  } else {
    fprintf(stderr,
            "krel-proxy: the compressor of %s was lost: its pipe broke before it had all the "
            "data (it ended, or the file writer behind it failed, as on a full disk)\n",
            shown ? shown : "the mot file");
  }
  KSLOG_ENTRY(gLog, "ScribCtrlFileSet", "mot compressor of %s lost (stalled %d, pids %d and %d)\n",
              shown ? shown : "?", stalled, compressor_pid, file_writer_pid);
  free(shown);
  ScribCtrlFL_IndicateMotCompressorLost(stalled);
}

/* What a lost compressor had not written out, and what the file gets until it is
 * closed, go into the mot file's uncompressed sibling "raw_mot.<id>.scrib", the name
 * the players look for first. Where the raw copy is kept anyway, it holds all of it
 * already: no rescue file then. */
static int OpenMotRescueFile(const char* name, void* data) {
  const char* base = strrchr(name, '/');
  const char* raw = KvRecDir_Info(KvRecDir_RawMot)->name;
  size_t dir_len = base ? (size_t)(base - name) + 1 : 0;
  char* rescue;
  int fd;
  KvError err = NULL;
  (void)data;
  if (gRawMot.enabled || gMotDataDropped) return -1;
  base = base ? base + 1 : name;
  if (*base == '_') base++;
  if (strncmp(base, KvRecDir_Info(KvRecDir_Mot)->name, strlen(KvRecDir_Info(KvRecDir_Mot)->name)) != 0)
    return -1;
  base += strlen(KvRecDir_Info(KvRecDir_Mot)->name);
  rescue = malloc(dir_len + strlen(raw) + strlen(base) + 1);
  if (!rescue) return -1;
  memcpy(rescue, name, dir_len);
  strcpy(rescue + dir_len, raw);
  strcat(rescue, base);
  fd = KvUtils_OpenWriteFile(rescue, O_CREAT | O_EXCL | O_CLOEXEC, 0666, &err);
  KSLog_ReportAndReleaseError(gLog, "ScribCtrlFileSet: opening the mot file's rescue file", &err);
  free(rescue);
  return fd;
}

/* The recording ends after a lost compressor: the rescue file takes only what the
 * compressor left and the end frames. */
static void MotDataRescued(const char* name, const KvL1_RescueReport* report, void* data) {
  char* shown = name ? ScribCtrlFL_ShownName(name) : NULL;
  char* rescue = *report->rescueName ? ScribCtrlFL_ShownName(report->rescueName) : NULL;
  const char* mot = shown ? shown : "the mot file";
  unsigned long long lost = (unsigned long long)report->lostBytes;
  (void)data;
  if (gMotDataDropped) {
    free(shown);
    free(rescue);
    return;
  }
  if (report->writeErrno)
    fprintf(stderr, "krel-proxy: writing the rescue file of %s failed: %s\n", mot,
            strerror(report->writeErrno));
  if (!rescue)
    fprintf(stderr,
            "krel-proxy: what the compressor of %s had not written out is lost with it; %s keeps "
            "its in-progress name\n",
            mot, mot);
  else if (report->writeErrno)
    fprintf(stderr, "krel-proxy: %s keeps what was written into it, up to its last whole frame\n",
            rescue);
  else
    fprintf(stderr,
            "krel-proxy: what the compressor of %s had not written out is kept uncompressed in %s, "
            "%s; %llu bytes that went to the compressor are left out; %s keeps its in-progress "
            "name\n",
            mot, rescue, report->complete ? "which holds the rest of that file" : "where the recording ends",
            lost, mot);
  KSLOG_ENTRY(gLog, "ScribCtrlFileSet", "mot data of %s rescued into %s, %llu bytes lost, errno %d\n",
              mot, rescue ? rescue : "-", lost, report->writeErrno);
  free(shown);
  free(rescue);
}

/* Seen by whoever runs the proxy: why the mot file could not be written, and what it
 * keeps. */
static void MotWriteFailed(struct KvL1OutFile_struct* file, void* data, KvErrorRec* error,
                           KvError* err) {
  int e = KvUtils_GetWriteStreamErrno(KvL1GetL0OutStream(file));
  char* shown = file->openedName ? ScribCtrlFL_ShownName(file->openedName) : NULL;
  const char* base = shown ? strrchr(shown, '/') : NULL;
  (void)data, (void)error, (void)err;
  base = base ? base + 1 : shown;
  fprintf(stderr, "krel-proxy: writing %s failed%s%s; the file keeps what was written before%s\n",
          shown ? shown : "the mot file", e ? ": " : "", e ? strerror(e) : "",
          base && *base == '_' ? ", under its in-progress name" : "");
  free(shown);
}

static const KvL1_CompressorQueueHooks kMotQueueHooks = {
    WatchMotPipe, MotCompressorLost, NULL, OpenMotRescueFile, MotDataRescued};

/* The queue bound of a mot file opened now: only closed mot files still have bytes
 * waiting, and those only drain from here on. */
static uint64_t MotQueueBytesLeft(void) {
  uint64_t held = 0, bound = MOT_QUEUE_BYTES;
  MotPipeWatch* w;
  for (w = gMotPipes; w; w = w->next) held += KvL1_QueuedCompressorData(w->fd, NULL);
  while (bound > MOT_QUEUE_MIN_BYTES && held + bound > MOT_QUEUE_BYTES) bound /= 2;
  return bound;
}

uint64_t ScribCtrl_MotDataWaiting(void) {
  uint64_t held = 0;
  MotPipeWatch* w;
  for (w = gMotPipes; w; w = w->next) held += KvL1_QueuedCompressorData(w->fd, NULL);
  return held;
}

void ScribCtrl_DropMotData(void) {
  int fds[64], n = 0, i;
  MotPipeWatch* w;
  gMotDataDropped = 1;
  /* Each give-up ends its watch (and frees it). */
  for (w = gMotPipes; w && n < (int)(sizeof fds / sizeof fds[0]); w = w->next) fds[n++] = w->fd;
  for (i = 0; i < n; i++) KvL1_GiveUpCompressorPipe(fds[i]);
}

static int OpenMotFile(const char* dir, const struct timeval* id, char** mot_name, KvError* err) {
  MotFileRecord* r = calloc(1, sizeof *r);
  KvUtils_WriteStream* stream = NULL;
  struct KvL3OutFile_struct* f = NULL;
  int raw_slot = -1, mot_slot;
  if (!r) return 0;
  r->id = *id;
  r->name = ScribCtrl_FileName(dir, KvRecDir_Info(KvRecDir_Mot)->name, id);
  if (gRawMot.enabled) r->raw_name = ScribCtrl_FileName(dir, KvRecDir_Info(KvRecDir_RawMot)->name, id);
  stream = r->name ? KvUtils_OpenWriteStreamWithoutFDs(err) : NULL;
  if (stream && r->raw_name) raw_slot = KvUtils_AddFileToWriteStream(stream, r->raw_name, 0, 0, err);
  mot_slot = stream ? KvUtils_AddFileToWriteStream(stream, r->name, 0, 0, err) : -1;
  if (mot_slot >= 0) f = KvL3OpenOutput(stream, mot_slot, r->name, err);
  if (!f) {
    if (stream) KvUtils_CloseWriteStream(stream, 0, err);
    if (raw_slot >= 0) {
      /* The copy was made under its in-progress name and is complete now: remove it. */
      char* in_progress = KvUtils_MakeInProgressName(r->raw_name, err);
      if (in_progress) KvUtils_Unlink(in_progress);
      KvUtils_Unlink(r->raw_name);
      free(in_progress);
    }
    free(r->name);
    free(r->raw_name);
    free(r);
    return 0;
  }
  r->file = f;
  ScribCtrl_File = f;
  /* The dispatch loop never writes into the mot file itself: on a slow disk every
   * client would wait for the header. Its file writer writes it. */
  if (gCompressionOn) KvL1LeaveHeaderToFileWriter(KvL3GetL1OutFile(f), mot_slot);
  if (raw_slot >= 0) {
    r->flush_timer = ScribCtrlHost_AddRelTimer(
        (int64_t)(gRawMot.flush_interval_msecs * 1000.0), FlushRawCopy, r, err);
    KvL1SetBeforeCloseCallback(KvL3GetL1OutFile(f), raw_slot, RawCopyBeforeClose, r, err);
  }
  KvL1SetAfterCloseCallback(KvL3GetL1OutFile(f), mot_slot, MotFileAfterClose, r, err);
  KvL1SetSubprocessStartedCallback(KvL3GetL1OutFile(f), mot_slot, MotSubprocessStarted, r, err);
  KvL1AddWriteErrorCallback(KvL3GetL1OutFile(f), MotWriteFailed, r, err);
  *mot_name = strdup(r->name);
  gExtraOutputSize = 0;
  KvL1SetCompressorQueue(KvL3GetL1OutFile(f), MotQueueBytesLeft(), MOT_QUEUE_PATIENCE_USECS,
                         &kMotQueueHooks, err);
  /* A built-in compressor runs on the proxy's own threads: no fork of the whole server
   * at every file switch, and no pipe copying the mot file's bytes twice.
   * KREL_COMPRESS_IN_CHILDREN in the environment keeps the forked compressor and file
   * writer of a configured command (for the tests of those children). */
  {
    static int inChildren = -1; /* the environment's, read once */
    if (inChildren < 0) inChildren = getenv("KREL_COMPRESS_IN_CHILDREN") != NULL;
    KvL1CompressInThisProcess(KvL3GetL1OutFile(f), !inChildren);
  }
  WriteHeader(f, mot_slot, id, err);
  KvL3WriteStartGraphic(f, err);
  {
    struct timeval now;
    now = KvTimeRecorderNow();
    KvL3WriteInitTimeSync(f, &now, err);
  }
  return 1;
}

/* ---- steps ---- */

int ScribCtrl_Start(const char* dir, const char* new_dir, const struct timeval* file_id,
                    int write_glyphs, int with_key_file, char** key_file_name,
                    char** mot_file_name, int* key_writer_pid, KvError* err) {
  struct timeval id;
  const char* step_dir;
  *key_file_name = NULL;
  *mot_file_name = NULL;
  *key_writer_pid = -1;
  if (ScribCtrl_File) return 0;
  if (file_id)
    id = *file_id;
  else
    id = KvTimeRecorderNow();
  step_dir = new_dir ? new_dir : dir;
  if (new_dir) with_key_file = 1;
  free(ScribCtrl_Dirname);
  ScribCtrl_Dirname = ScribCtrl_strdup(step_dir);

  if (!ScribCtrlHost_RealConnectionLost() && (new_dir || (!with_key_file && write_glyphs))) {
    if (ScribCtrl_ForkGlyphWriter("gly-file-writer", dir, &id, 0, err)) write_glyphs = 0;
    if (new_dir) {
      KvXlibXFontStruct_IndicateStartOfRecording(ScribCtrlHost_RealDisplay(), new_dir, err);
      KSKeyRec_IndicateChangeOfRecordingDir(dir, new_dir, err);
    }
  }
  if (with_key_file && !ScribCtrlHost_RealConnectionLost() &&
      !StartKeyFile(step_dir, &id, &write_glyphs, key_file_name, key_writer_pid, err))
    KSLOG_ENTRY(gLog, "ScribCtrlFileSet", "the key file of %s could not be started\n", step_dir);
  if (!OpenMotFile(step_dir, &id, mot_file_name, err)) {
    free(ScribCtrl_Dirname);
    ScribCtrl_Dirname = NULL;
    return 0;
  }
  KSLOG_ENTRY(gLog, "ScribCtrlFileSet", "step started: key=%s mot=%s writer=%d\n",
              *key_file_name ? *key_file_name : "-", *mot_file_name, *key_writer_pid);
  return 1;
}

void ScribCtrl_Finish(const struct timeval* next_file_id, int write_cont_dir, KvError* err) {
  struct KvL3OutFile_struct* f = ScribCtrl_File;
  if (!f) return;
  if (next_file_id) {
    if (write_cont_dir) KvL3WriteContDir(f, next_file_id, err);
    KvL3WriteWillSwitchToFile(f, next_file_id, err);
  } else {
    KvXlib_WriteTimeSync(err);
  }
  KvL3WriteDeleteAllObjects(f, err);
  KvL3WriteEndOfFile(f, err);
  ScribCtrl_CloseAllFilesInStack(err);
  free(ScribCtrl_Dirname);
  ScribCtrl_Dirname = NULL;
}

/* ---- the recording Xlib layer's recording-control slots ---- */

const char* ScribCtrl_HostGetRecordingDirname(void* data) {
  (void)data;
  return ScribCtrl_Dirname;
}

void ScribCtrl_HostAttributeExtraFileSizeToOutput(void* data, int32_t bytes) {
  (void)data;
  ScribCtrlAttributeExtraFileSizeToOutput(bytes);
}

void ScribCtrl_HostReportPixmapWritten(void* data, Display* report_display, uint64_t record_address,
                                       uint64_t version, int flag_a, int flag_b, uint32_t size) {
  (void)data;
  if (report_display)
    XScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(report_display, 0, record_address,
                                                     (uint32_t)version, flag_a, flag_b, size);
}

void ScribCtrl_HostReportGlyphWritten(void* data, Display* report_display, uint32_t file_id_sec,
                                      uint32_t file_id_usec, uint32_t generation,
                                      uint32_t pooled_id, uint16_t character) {
  (void)data;
  if (report_display)
    XScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(report_display, 0, file_id_sec, file_id_usec,
                                                      generation, pooled_id, character);
}

void ScribCtrl_HostReportFinishedWritingGlyphs(void* data, Display* report_display,
                                               uint32_t file_id_sec, uint32_t file_id_usec,
                                               uint32_t generation) {
  (void)data;
  if (report_display)
    XScribCtrl_IndicateFinishedWritingGlyphs(report_display, 0, file_id_sec, file_id_usec,
                                             generation);
}
