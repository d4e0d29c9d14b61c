/* The auto-start recording and the storage directory (see ScribAutoStart.h). */
#include "Rec/control/ScribAutoStart.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/ScribRecordingSession.h"
#include "Rec/control/client/XScribCtrl.h"
#include "base/KvPaths.h"

static Scrib_RecordingSession* gSession;
static int gAutoDelete = 1;
static Scrib_RecordingSession_NotifyFunctions gNotify;
static char* gDirname;
/* Why the auto-start's recording was refused; empty while it was not. */
static char gRefusal[2 * PATH_MAX + 512];

static void DeleteAutoStartSession(void* data, ScribCtrlHost_Timer* t) {
  (void)data, (void)t;
  if (gSession && Scrib_RecordingSession_Delete(gSession)) gSession = NULL;
}

static void ScheduleDeletion(void) {
  KvError err = NULL;
  ScribCtrlHost_AddRelTimer(0, DeleteAutoStartSession, NULL, &err);
  KvError_Release(&err);
}

static void Refuse(const char* why) {
  if (gDirname && *gDirname)
    snprintf(gRefusal, sizeof gRefusal, "the auto-start recording into \"%s\" could not start: %s",
             gDirname, why);
  else
    snprintf(gRefusal, sizeof gRefusal,
             "the auto-start recording into the storage could not start: %s", why);
}

/* Why dir could not be made, in the system's words, into cause: the attempt itself does
 * not hand its errno on, so it is found again from what is there, without changing
 * anything: the name itself, else its parent (missing, no directory, not writable).
 * 0 when nothing there explains it. */
static int WhyNoDirectory(const char* dir, char* cause, size_t size) {
  struct stat st;
  char parent[PATH_MAX];
  char* slash;
  size_t len;
  if (stat(dir, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    snprintf(cause, size, "\"%s\": %s", dir, strerror(ENOTDIR));
    return 1;
  }
  if (errno != ENOENT) {
    snprintf(cause, size, "\"%s\": %s", dir, strerror(errno));
    return 1;
  }
  len = strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  if (len >= sizeof parent) return 0;
  memcpy(parent, dir, len);
  parent[len] = '\0';
  slash = strrchr(parent, '/');
  if (!slash) {
    strcpy(parent, ".");
  } else {
    while (slash > parent && slash[-1] == '/') --slash;
    if (slash == parent) slash[1] = '\0';
    else *slash = '\0';
  }
  if (stat(parent, &st) != 0) {
    snprintf(cause, size, "\"%s\": %s", parent, strerror(errno));
    return 1;
  }
  if (!S_ISDIR(st.st_mode)) {
    snprintf(cause, size, "\"%s\": %s", parent, strerror(ENOTDIR));
    return 1;
  }
  if (faccessat(AT_FDCWD, parent, W_OK | X_OK, AT_EACCESS) != 0) {
    snprintf(cause, size, "\"%s\": %s", parent, strerror(errno));
    return 1;
  }
  return 0;
}

static void AutoNotStarted(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                           int reason, Scrib_RecordingSession* recording) {
  char why[PATH_MAX + 200], cause[PATH_MAX + 100];
  (void)s, (void)d, (void)e, (void)recording;
  /* The reason's name alone leaves the user guessing what is wrong with the path. */
  if (reason == XScribCtrl_FailedToCreateRecDir && gDirname && *gDirname &&
      WhyNoDirectory(gDirname, cause, sizeof cause)) {
    snprintf(why, sizeof why, "%s (%s)", XScribCtrl_ReasonToString(reason), cause);
    Refuse(why);
  } else {
    Refuse(XScribCtrl_ReasonToString(reason));
  }
  ScheduleDeletion();
}

static void AutoFinished(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                         int reason) {
  (void)s, (void)d, (void)e, (void)reason;
  if (gAutoDelete) ScheduleDeletion();
}

static void AutoNothing(Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e,
                        int reason) {
  (void)s, (void)d, (void)e, (void)reason;
}

void Scrib_AutoStartRecording_Session_RecordingSessionDeleted(
    Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e);
void Scrib_AutoStartRecording_Session_RecordingSessionDeleted(
    Scrib_RecordingSession* s, void* d, Scrib_RecordingSession_NotifyEntry* e) {
  (void)d, (void)e;
  /* Deleted by whoever: the pointer must not outlive the session. */
  if (s == gSession) gSession = NULL;
}

int Scrib_DoAutoStartRecording(const char* dirname) {
  Scrib_RecordingSession_NotifyFunctions* defaults;
  if (gSession) return 0;
  free(gDirname);
  gDirname = dirname ? strdup(dirname) : NULL;
  gRefusal[0] = '\0';
  gSession = Scrib_RecordingSession_Create(NULL, 0);
  if (!gSession) {
    Refuse("out of memory");
    return 0;
  }
  defaults = Scrib_RecordingSession_NotifyFunctions_Create();
  if (defaults) {
    gNotify = *defaults;
    Scrib_RecordingSession_NotifyFunctions_Deallocate(defaults);
  }
  gNotify.NotStarted = AutoNotStarted;
  gNotify.Finished = AutoFinished;
  gNotify.NotFinished = AutoNothing;
  gNotify.RecordingSessionDeleted = Scrib_AutoStartRecording_Session_RecordingSessionDeleted;
  Scrib_RecordingSession_AddNotifyFunctions(gSession, &gNotify, 0);
  Scrib_RecordingSession_StartRecording(gSession, dirname, 0);
  return 1;
}

const char* Scrib_AutoStartRecording_Refusal(void) { return gRefusal[0] ? gRefusal : NULL; }

int Scrib_AutoStartRecording_IsActive(void) { return gSession != NULL; }
Scrib_RecordingSession* Scrib_GetAutoStartRecording_Session(void) { return gSession; }

void Scrib_AutoStartRecording_AsyncPreAbort(void (*completion)(void*), void* data) {
  if (!gSession) {
    completion(data);
    return;
  }
  gAutoDelete = 0;
  Scrib_RecordingSession_AsyncFinishAndDelete_WithPreAbortCallback(
      gSession, XScribCtrl_ServerShutdown, completion, data);
}

void Scrib_AutoStartRecording_IndicateShutdown(void) {}

/* ---- storage ---- */

static struct {
  int enabled;
  int rec_directly_to_store0;
  char* record_tmp;
  char* store0;
  char* locale;
  char* timezone;
  char* org;
} gStorage = {0, 1, NULL, NULL, NULL, NULL, NULL};

static void Replace(char** slot, const char* value) {
  free(*slot);
  *slot = value ? strdup(value) : NULL;
}

void Scrib_Storage_Configure(int enabled, int rec_directly_to_store0, const char* record_tmp,
                             const char* const* stores, int store_count, const char* locale,
                             const char* timezone, const char* org) {
  gStorage.enabled = enabled;
  gStorage.rec_directly_to_store0 = rec_directly_to_store0;
  Replace(&gStorage.record_tmp, record_tmp);
  Replace(&gStorage.store0, store_count > 0 ? stores[0] : NULL);
  Replace(&gStorage.locale, locale);
  Replace(&gStorage.timezone, timezone);
  Replace(&gStorage.org, org);
}

char* Scrib_Storage_GetRecDirInStorageIfNeeded(const char* dir, int* mode, int* allocated,
                                               int* relative) {
  KvError err = NULL;
  const char* root;
  char *expanded, *joined;
  *allocated = 0;
  *relative = 1;
  if ((dir && *dir) || !gStorage.enabled) return (char*)dir;
  root = gStorage.rec_directly_to_store0 ? gStorage.store0 : gStorage.record_tmp;
  if (!root || !*root || !gStorage.org) return (char*)dir;
  expanded = KSUtils_ExpandKrelFilenamePattern(gStorage.org, gStorage.locale, gStorage.timezone,
                                               &err);
  if (!expanded) {
    KvError_Release(&err); /* no storage path: the directory asked for */
    return (char*)dir;
  }
  joined = KvUtils_JoinPaths(root, expanded, &err);
  KvError_Release(&err); /* only memory can fail: the directory asked for */
  free(expanded);
  if (joined) {
    *allocated = 1;
    *mode = 3;
  }
  return joined;
}
