/* Keyboard-layout files: "xkm.N.0.scrib" in the recording directory, N counting from 1
 * in every directory, or on past the layout files an earlier recording left there. A child fetches the real server's keyboard description over its
 * own XKB connection and writes it with libxkbfile, so the server never waits for it.
 * Xlib side. */
#define _GNU_SOURCE /* close_range */
#include "Rec/control/KSKeyRecLayout.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKM.h>

#include "Rec/control/KSKeyRec.h"
#include "Rec/control/ScribCtrl.h"
#include "Rec/control/ScribCtrlExtReal.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "base/KvFile.h"
#include "base/KvSyscall.h"
#include "recfile/KvL3FramesCursorKey.h"
#include "recfile/KvL3FramesSound.h"

#define KSKEYREC_WAIT_XKM_WRITER "krel-wait-at-start-of-xkm-file-writer"

static unsigned gLayoutNumber = 0;
static int gLayoutWritten = 0;
static char* gDir = NULL; /* the current recording directory, null when none */

static void SetDir(const char* dir) {
  char* copy = dir ? strdup(dir) : NULL;
  free(gDir);
  gDir = copy;
}

/* The highest N of the layout files (final or in progress) in dir; 0 when none.
 * A second recording into a directory must not replace the layouts the first one's
 * key and mot files refer to by number. */
static unsigned HighestLayoutNumber(const char* dir) {
  KvError err = NULL;
  DIR* d = dir ? KvUtils_OpenDir(dir, &err) : NULL;
  struct dirent* e;
  unsigned highest = 0;
  KvError_Release(&err);
  if (!d) return 0;
  while ((e = readdir(d))) {
    const char* name = e->d_name[0] == '_' ? e->d_name + 1 : e->d_name;
    unsigned n;
    char dot;
    if (strncmp(name, "xkm.", 4) == 0 && sscanf(name + 4, "%u%c", &n, &dot) == 2 && dot == '.' &&
        n > highest)
      highest = n;
  }
  KvUtils_CloseDir(d, &err);
  KvError_Release(&err);
  return highest;
}

void KSKeyRec_IndicateStartOfRecording(const char* dir, KvError* err) {
  (void)err;
  SetDir(dir);
  gLayoutNumber = HighestLayoutNumber(dir);
  gLayoutWritten = 0;
}
void KSKeyRec_IndicateChangeOfRecordingDir(const char* old_dir, const char* new_dir, KvError* err) {
  (void)old_dir, (void)err;
  SetDir(new_dir);
  gLayoutNumber = HighestLayoutNumber(new_dir);
  gLayoutWritten = 0;
}
void KSKeyRec_IndicateAbortRecording(KvError* err) {
  (void)err;
  gLayoutWritten = 0;
}
void KSKeyRec_IndicateFinishRecording(const char* dir, KvError* err) {
  (void)dir, (void)err;
  gLayoutWritten = 0;
}

/* ---- the writer child ---- */

/* Runs in the child; returns its exit status. */
static int WriteLayoutFile(const char* display_name, const char* dir, unsigned number) {
  int major = 1, minor = 0, ev, er, reason;
  Display* d;
  XkbDescPtr xkb;
  XkbFileInfo info;
  char final[4096];
  FILE* out;
  int ok, fd, dup_fd;
  KvError err = NULL;
  KvUtils_WaitWhileDebugWaitMarkerExists(KSKEYREC_WAIT_XKM_WRITER);
  d = XkbOpenDisplay((char*)display_name, &ev, &er, &major, &minor, &reason);
  if (!d) return 1;
  xkb = XkbGetMap(d, 0xff, XkbUseCoreKbd);
  if (!xkb) return 2;
  if (XkbGetNames(d, 0x3fff, xkb) != Success) return 3;
  if (XkbGetIndicatorMap(d, XkbAllIndicatorsMask, xkb) != Success) return 4;
  XkbGetCompatMap(d, 3, xkb); /* a keymap without one is still a keymap */
  if (XkbGetGeometry(d, xkb) != Success) return 6;
  snprintf(final, sizeof final, "%s/xkm.%u.0.scrib", dir, number);
  /* Made new under its in-progress name, in a directory that others may write:
   * nothing planted there is opened. */
  fd = KvUtils_OpenWriteFile(final, O_CREAT | O_CLOEXEC, 0666, &err);
  KvError_Release(&err);
  if (fd < 0) return 7;
  dup_fd = dup(fd);
  out = dup_fd >= 0 ? fdopen(dup_fd, "wb") : NULL;
  if (!out) {
    if (dup_fd >= 0) close(dup_fd);
    KvUtils_CloseWriteFile(fd, KVUTILS_EXACT_NAME, &err);
    KvError_Release(&err);
    return 7;
  }
  memset(&info, 0, sizeof info);
  info.type = XkmKeymapFile;
  info.defined = XkmKeymapLegal;
  info.xkb = xkb;
  ok = XkbWriteXKMFile(out, &info);
  if (fclose(out) != 0) ok = 0;
  /* Only a whole file gets its final name. */
  if (KvUtils_CloseWriteFile(fd, ok ? 0 : KVUTILS_EXACT_NAME, &err) != 0) ok = 0;
  KvError_Release(&err);
  if (!ok) return 8;
  XCloseDisplay(d);
  return 0;
}

static void WriterExited(KvChildManager_ChildHandle child, KvChildManager_ChildExitedCallbackHandle cb,
                         int pid, void* data, KvError* err) {
  char text[160];
  int status = KvChildManager_GetChildStatus(child);
  (void)cb, (void)pid, (void)data;
  KSRecControl_RemoveChildProcessToFinishBeforeClosingKeyFile(child);
  if (status == KvChildManager_Exited && KvChildManager_GetExitCode(child) == 0) return;
  if (!ScribCtrl_File) return;
  if (status == KvChildManager_Exited)
    snprintf(text, sizeof text, "XKM-file writing failed. exitcode=%d", KvChildManager_GetExitCode(child));
  else if (status == KvChildManager_Killed)
    snprintf(text, sizeof text, "XKM-file writing failed. Xkm-file writer process has crashed. Status=%d",
             status);
  else
    snprintf(text, sizeof text,
             "XKM-file writing possibly failed. Could not get exit-code of the writer-process.");
  KvXlib_WriteTimeSync(err);
  KvL3WriteGenericErrorEvent(ScribCtrl_File, text, err);
}

/* Writes the layout file of dir unless the present layout has one there. */
static void WriteLayoutFileIfNeeded(const char* dir, KvError* err) {
  const char* display_name = KvRecGetDisplayName();
  KvChildManager_ChildHandle child;
  unsigned number;
  pid_t pid;
  if (gLayoutWritten || !dir) return;
  number = ++gLayoutNumber;
  pid = fork();
  if (pid == 0) {
    KvError child_err = NULL;
    sigset_t none;
    int sig;
    KvChildManager_IndicateForkAndBeingChild("xkm-file-writer", &child_err);
    KvError_Release(&child_err);
    /* A fork of the server: its handlers would run the server's abort path. */
    for (sig = 1; sig < NSIG; sig++)
      if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    close_range(0, ~0u, 0);
    _exit(WriteLayoutFile(display_name, dir, number));
  }
  if (pid < 0) {
    --gLayoutNumber;
    return;
  }
  child = KvChildManager_GetChildHandle(pid, err);
  if (child) {
    /* The key file that refers to the layout is closed only after the layout file. */
    KSRecControl_AddChildProcessToFinishBeforeClosingKeyFile(child);
    KvChildManager_AddCallback(child, WriterExited, NULL, NULL, err);
  }
  gLayoutWritten = 1;
}

void KSKeyRec_IndicateBeforeForkForWritingAKeyfile(const char* dir, KvError* err) {
  if (ScribCtrlHost_SyncKeyboardConfig()) WriteLayoutFileIfNeeded(dir, err);
}

void KSKeyRecLayout_WriteLayoutFrame(struct KvL3OutFile_struct* file, KvError* err) {
  if (!ScribCtrlHost_SyncKeyboardConfig()) return;
  WriteLayoutFileIfNeeded(gDir, err);
  KvL3WriteKeyboardLayout(file, gLayoutNumber, 0, err);
}

void KSKeyRec_WriteKeyboardLayout(struct KvL3OutFile_struct* file, const char* dir, KvError* err) {
  if (!ScribCtrlHost_SyncKeyboardConfig()) return;
  WriteLayoutFileIfNeeded(dir, err);
  KvL3WriteKeyboardLayout(file, gLayoutNumber, 0, err);
}

void KSKeyRecLayout_IndicateLayoutChanged(KvError* err) {
  gLayoutWritten = 0;
  if (!ScribCtrl_File) return;
  KvXlib_WriteTimeSync(err);
  KSKeyRecLayout_WriteLayoutFrame(ScribCtrl_File, err);
}
