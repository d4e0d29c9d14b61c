/* GUI handles, the GUI child processes and their restarts. */
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "Rec/control/ScribCtrlExt.h"
#include "Rec/control/ScribCtrlHost.h"
#include "Rec/control/ScribGUIManager.h"
#include "base/KSLog.h"
#include "base/KvChildManager.h"
#include "base/KvIDPool.h"

/* One started GUI process that has not been reaped yet. */
typedef struct Scrib_GUIManager_Process_struct {
  /* Not owned. DeleteGUIHandle removes the exit callback of each listed record before it frees the
     handle, so this pointer does not outlive it. */
  Scrib_GUIManager_Handle* handle;
  /* The handle's instance number when this process was forked. The exit callback compares the two
     to tell the current process from an older one. */
  uint32_t instance;
  int pid;
  KvChildManager_ChildExitedCallbackHandle callback;
  struct Scrib_GUIManager_Process_struct* next;
} Scrib_GUIManager_Process;

/* Entries are called without a null test, so each one must hold a function. Init writes the whole
   table anew, so a caller's own functions have to be installed after it. */
Scrib_GUIManager_NotifyFunctions_t Scrib_GUIManager_NotifyFunctions;
/* Newest handle first. Each handle's link points to the pointer that points to it: this head or
   the next field of the handle before it. */
Scrib_GUIManager_Handle* Scrib_GUIHandle_List = NULL;

static KSLogSection Scrib_GUIManager_log = NULL;
/* Owned copy of the path. While it is null, StartGUI_Internal starts nothing. */
static char* gGuiExecutable = NULL;
static KvIDPool* gIdPool = NULL;
/* The id that stands for no handle: GetId gives it for null, and GetGUIHandleForId finds it with a
   null result. */
static uint32_t gReservedId = 0;

static void Scrib_GUIManager_DefaultNotifyGUIStarted(Scrib_GUIManager_Handle* h) { (void)h; }
static void Scrib_GUIManager_DefaultNotifyGUINotStarted(Scrib_GUIManager_Handle* h, int32_t r) {
  (void)h, (void)r;
}
static void Scrib_GUIManager_DefaultNotifyGUIExited(Scrib_GUIManager_Handle* h, int32_t r) {
  (void)h, (void)r;
}
static void Scrib_GUIManager_DefaultNotifyGUIRestarting(Scrib_GUIManager_Handle* h, int32_t r) {
  (void)h, (void)r;
}
static void Scrib_GUIManager_DefaultNotifyGUIRestarted(Scrib_GUIManager_Handle* h) { (void)h; }
static void Scrib_GUIManager_DefaultNotifyGUINotRestarted(Scrib_GUIManager_Handle* h, int32_t r) {
  (void)h, (void)r;
}
static void Scrib_GUIManager_DefaultNotifyGUIVisible(Scrib_GUIManager_Handle* h, uint32_t a,
                                                     uint32_t b, uint32_t c) {
  (void)h, (void)a, (void)b, (void)c;
}
static void Scrib_GUIManager_DefaultNotifyGUIHidden(Scrib_GUIManager_Handle* h) { (void)h; }
static void Scrib_GUIManager_DefaultNotifyGUIControlsRecordingSession(Scrib_GUIManager_Handle* h,
                                                                      void* s) {
  (void)h, (void)s;
}
static void Scrib_GUIManager_DefaultNotifyGUILeavesRecordingSession(Scrib_GUIManager_Handle* h,
                                                                    void* s) {
  (void)h, (void)s;
}
static void Scrib_GUIManager_DefaultNotifyGUIHandleDeleted(Scrib_GUIManager_Handle* h) { (void)h; }
static void Scrib_GUIManager_DefaultNotifyGUICommand_Hide(Scrib_GUIManager_Handle* h) { (void)h; }
static void Scrib_GUIManager_DefaultNotifyGUICommand_Show(Scrib_GUIManager_Handle* h, uint32_t a,
                                                          uint32_t b, uint32_t c) {
  (void)h, (void)a, (void)b, (void)c;
}
static void Scrib_GUIManager_DefaultNotifyGUICommand_Quit(Scrib_GUIManager_Handle* h) { (void)h; }

/* May be called again: the pool and the reserved id of the first successful call stay, only the
   notify table goes back to the defaults. Returns 0 without a pool, else the result of reserving
   the id, or 1 when the pool already existed. */
int Scrib_GUIManager_Init(uint32_t reserved_id) {
  KvError err = NULL;
  int registered = 1;
  /* Filled by position, so the order here must follow the order of the fields in the struct. A
     swap of two entries with the same signature would compile without a word. */
  static const Scrib_GUIManager_NotifyFunctions_t defaults = {
      Scrib_GUIManager_DefaultNotifyGUIStarted,
      Scrib_GUIManager_DefaultNotifyGUINotStarted,
      Scrib_GUIManager_DefaultNotifyGUIExited,
      Scrib_GUIManager_DefaultNotifyGUIRestarting,
      Scrib_GUIManager_DefaultNotifyGUIRestarted,
      Scrib_GUIManager_DefaultNotifyGUINotRestarted,
      Scrib_GUIManager_DefaultNotifyGUIVisible,
      Scrib_GUIManager_DefaultNotifyGUIHidden,
      Scrib_GUIManager_DefaultNotifyGUIControlsRecordingSession,
      Scrib_GUIManager_DefaultNotifyGUILeavesRecordingSession,
      Scrib_GUIManager_DefaultNotifyGUIHandleDeleted,
      Scrib_GUIManager_DefaultNotifyGUICommand_Hide,
      Scrib_GUIManager_DefaultNotifyGUICommand_Show,
      Scrib_GUIManager_DefaultNotifyGUICommand_Quit,
  };
  if (!Scrib_GUIManager_log) Scrib_GUIManager_log = KSLogSect("Scrib_GUIManager", &err);
  KvError_Release(&err);  /* without the section the manager only stays silent */
  /* A server reset keeps the handles: their GUIs outlive the generation. */
  if (!gIdPool) {
    gReservedId = reserved_id;
    gIdPool = KvIDNewPool(&err);
    if (!gIdPool) {
      KSLog_ReportAndReleaseError(Scrib_GUIManager_log, "GUI id pool", &err);
      return 0;
    }
    KvIDSet_ReturnedId_WaitCount(gIdPool, 1000);
    {
      timediff wait = {120, 0};
      KvIDSet_ReturnedId_WaitTime(gIdPool, wait);
    }
    registered = KvIDRegisterID(gIdPool, reserved_id, &err);
    KSLog_ReportAndReleaseError(Scrib_GUIManager_log, "reserving the GUI id", &err);
  }
  /* Reached also when the reservation failed, so the table is usable even if the caller gets 0 for
     that reason. */
  Scrib_GUIManager_NotifyFunctions = defaults;
  return registered;
}

void Scrib_GUIManager_SetGuiExecutable(const char* path, KvError* err) {
  /* Copied before the old path is freed: if the copy fails the old path stays in force, with the
     reason in err. A null path clears the setting. */
  char* copy = path ? Kvmem_strdup(path, err) : NULL;
  if (path && !copy) return;
  free(gGuiExecutable);
  gGuiExecutable = copy;
}

/* Needs a successful Init and returns null without one. The handle is only listed here; no process
   starts until StartGUI. */
Scrib_GUIManager_Handle* Scrib_GUIManager_CreateGUIHandle(uint64_t client_data) {
  Scrib_GUIManager_Handle* h;
  if (!gIdPool) return NULL;
  h = calloc(1, sizeof *h);
  if (!h) return NULL;
  h->id = KvIDRequestID(gIdPool);
  /* Placement used when a restarted GUI has to be shown again and no ShowGUI has set another one. */
  h->placement[0] = 0;
  h->placement[1] = 50;
  h->placement[2] = 25;
  h->client_data = client_data;
  h->next = Scrib_GUIHandle_List;
  /* The former head is now reached through the new handle's next field, so its link must move
     there from the list head. Otherwise deleting it later would overwrite the head and lose the
     newer handles. */
  if (h->next) h->next->link = &h->next;
  h->link = &Scrib_GUIHandle_List;
  Scrib_GUIHandle_List = h;
  return h;
}

/* Every connection that ever named h forgets it, so that no record's end reaches a
 * freed handle. */
static void ForgetHandleInConnections(Scrib_GUIManager_Handle* h) {
  ScribCtrlExtSvr_ForgetGUIHandle(h);
  h->connection = NULL;
}

/* Refuses with 0, leaving the handle untouched, in any state but NotRunning. After a return of 1
   the pointer is dead. */
int Scrib_GUIManager_DeleteGUIHandle(Scrib_GUIManager_Handle* h) {
  KvError err = NULL;
  if (!h || h->state != Scrib_GUIState_NotRunning) return 0;
  /* Called first, while the id, the connection and the list entry are still in place for the
     receiver to use. */
  Scrib_GUIManager_NotifyFunctions.GUIHandleDeleted(h);
  ForgetHandleInConnections(h);
  /* Processes of earlier instances may still run: their ends must not reach the
   * freed handle. */
  while (h->processes) {
    /* The exit callback, which would normally free the record, will not run any more after the
       removal, so the record is freed here. */
    Scrib_GUIManager_Process* p = h->processes;
    h->processes = p->next;
    KvChildManager_RemoveCallback(p->callback, &err);
    KSLog_ReportAndReleaseError(Scrib_GUIManager_log, "removing a GUI exit callback", &err);
    free(p);
  }
  Scrib_GUIManager_DeleteEnviron(h);
  KvIDReturnID(gIdPool, h->id, &err);
  KSLog_ReportAndReleaseError(Scrib_GUIManager_log, "returning the GUI id", &err);
  *h->link = h->next;
  /* Through link, unlinking is the same for the head and for a later handle. With A, B, C in the
     list, deleting B sets A's next to C and C's link to the address of A's next. */
  if (h->next) h->next->link = h->link;
  free(h);
  return 1;
}

/* A null result has two meanings, told apart by found: 1 for the reserved id, 0 for an id that
   nobody has. */
Scrib_GUIManager_Handle* Scrib_GUIManager_GetGUIHandleForId(uint32_t id, int* found) {
  Scrib_GUIManager_Handle* h;
  *found = 0;
  if (id == gReservedId) {
    *found = 1;
    return NULL;
  }
  for (h = Scrib_GUIHandle_List; h; h = h->next)
    if (h->id == id) {
      *found = 1;
      return h;
    }
  return NULL;
}

uint32_t Scrib_GUIManager_GetId(Scrib_GUIManager_Handle* h) { return h ? h->id : gReservedId; }
void* Scrib_GUIManager_GetClientConnectionHandle(Scrib_GUIManager_Handle* h) {
  return h ? h->connection : NULL;
}
uint64_t Scrib_GUIManager_GetClientData(Scrib_GUIManager_Handle* h) { return h ? h->client_data : 0; }
void* Scrib_GUIManager_GetRecordingSessionOfGUI(Scrib_GUIManager_Handle* h) {
  return h ? h->session : NULL;
}
/* Strictly the Running state: a GUI that is starting, restarting or shutting down gives 0. */
int Scrib_GUIManager_GUIRunning(Scrib_GUIManager_Handle* h) {
  return h && h->state == Scrib_GUIState_Running;
}
int Scrib_GUIManager_GUIVisible(Scrib_GUIManager_Handle* h) { return h ? h->visible : 0; }

void Scrib_GUIManager_DeleteEnviron(Scrib_GUIManager_Handle* h) {
  int i;
  if (!h || !h->environ) return;
  /* The proxy's own authority file is not the user's: only what the client sent. */
  unsetenv("XAUTHORITY");
  for (i = 0; i < h->environ_count; i++) free(h->environ[i]);
  free(h->environ);
  /* Pointer and count are reset together, so a second call returns at the test above and
     CopyEnviron can start from nothing. */
  h->environ = NULL;
  h->environ_count = 0;
}

/* The handle keeps its own copies because a restart needs them long after the caller's array is
   gone. A count of 0 or less leaves it with none. */
static void CopyEnviron(Scrib_GUIManager_Handle* h, char** strings, int count) {
  int i;
  Scrib_GUIManager_DeleteEnviron(h);
  if (count <= 0) return;
  h->environ = calloc((size_t)count + 1, sizeof(char*));
  if (!h->environ) return;
  for (i = 0; i < count; i++) {
    h->environ[i] = strdup(strings[i] ? strings[i] : "");
    if (!h->environ[i]) break;
  }
  /* Counts only the strings that were copied. If the third of five fails, the count is 2 and the
     first two stay in use. */
  h->environ_count = i;
}

static void EndOfGUI(Scrib_GUIManager_Handle* h);
static void StartGUI_Internal(Scrib_GUIManager_Handle* h);

static void Scrib_GUIManager_GUIProcessExitedCallback(KvChildManager_ChildHandle child,
                                                      KvChildManager_ChildExitedCallbackHandle cb,
                                                      int pid, void* user_data, KvError* err) {
  Scrib_GUIManager_Process* p = user_data;
  Scrib_GUIManager_Handle* h = p->handle;
  Scrib_GUIManager_Process** link;
  (void)child, (void)cb, (void)pid, (void)err;
  /* Taken off the list before EndOfGUI, which may start a successor and put its record at the head
     of this same list. */
  for (link = &h->processes; *link; link = &(*link)->next)
    if (*link == p) {
      *link = p->next;
      break;
    }
  /* Only the end of the current instance ends the GUI; an older process that exits
   * after its successor started changes nothing. */
  if (p->instance == h->instance) EndOfGUI(h);
  free(p);
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_GUIProcessExitedCallback",
              "Scrib_GUIManager_GUIProcessExitedCallback\n");
}

/* The rest of the fork's child: never returns. Only this process's own state is
 * touched; failures end it with status 1, which the parent sees as any other end. */
static void RunGUIChild(Scrib_GUIManager_Handle* h) {
  KvError err = NULL;
  char displayName[32];
  char displayEnv[48];
  char handleArg[24];
  const char* value;
  struct passwd* pw;
  DIR* dir;
  int i;
  KvChildManager_IndicateForkAndBeingChild("start-gui", &err);
  KSLog_ReportAndReleaseError(Scrib_GUIManager_log, "GUI child start", &err);
  snprintf(displayName, sizeof displayName, "%s", ScribCtrlHost_OwnDisplayName());
  /* The descriptor numbers are collected first and closed afterwards, since closing them during
     the walk would change the directory being read and could close the walk's own descriptor. */
  dir = opendir("/proc/self/fd");
  if (dir) {
    /* The listing contains the directory's own descriptor too. closedir has already closed it, so
       the loop below leaves it out. */
    int own = dirfd(dir);
    int fds[1024];
    int n = 0;
    struct dirent* e;
    while ((e = readdir(dir)) && n < (int)(sizeof fds / sizeof fds[0]))
      if (isdigit((unsigned char)e->d_name[0])) fds[n++] = atoi(e->d_name);
    closedir(dir);
    /* Everything but stderr goes, stdin and stdout included, so that the GUI does not hold the
       proxy's sockets and files open. */
    for (i = 0; i < n; i++)
      if (fds[i] != 2 && fds[i] != own) close(fds[i]);
  }
  /* Standard output joins stderr. This comes before the open below, which would otherwise be free
     to take descriptor 1 if 0 were still in use. */
  dup2(2, 1);
  {
    /* With 0 closed above, open returns 0 itself as the lowest free number, and closing it again
       would undo the work. The dup2 is for the case that /proc could not be listed and 0 is still
       taken. */
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0 && in != 0) {
      dup2(in, 0);
      close(in);
    }
  }
  /* Serves the log line below only; the environment is set from displayName. */
  snprintf(displayEnv, sizeof displayEnv, "DISPLAY=%s", displayName);
  setenv("DISPLAY", displayName, 1);
  value = getenv("DISPLAY");
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_StartGUI_Internal",
              "GUIManager_GuiExecutable=%s\n", gGuiExecutable);
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_StartGUI_Internal",
              "mainProcessDisplayName=%s\n", displayName);
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_StartGUI_Internal",
              "putenvDISPLAYstring=%s\n", displayEnv);
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_StartGUI_Internal",
              "getenv(\"DISPLAY\")=%s\n", value ? value : "<NULL>");
  /* A root proxy must not hand its supplementary groups to the user's GUI. */
  if ((geteuid() == 0 && setgroups(0, NULL) != 0) || setgid((gid_t)h->gid) != 0 ||
      setuid((uid_t)h->uid) != 0) {
    /* Any failed step ends the child here, so the GUI does not run with the proxy's rights. The
       order matters: groups and gid are changed first, because after setuid a former root process
       may no longer do it. */
    KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_StartGUI_Internal", "exec failed\n");
    /* _exit, not exit: the proxy's exit handlers and its buffered output, both inherited by the
       fork, must not run or be written a second time. */
    _exit(1);
  }
  /* Looked up after setuid, so this is the GUI user's entry. Without one, HOME stays as inherited. */
  pw = getpwuid(geteuid());
  if (pw && pw->pw_dir) setenv("HOME", pw->pw_dir, 1);
  /* The proxy's own authority file is not the user's: only what the client sent. */
  unsetenv("XAUTHORITY");
  /* Of the client's strings only XAUTHORITY is passed on. 11 is the length of "XAUTHORITY=", so
     "XAUTHORITY=/tmp/a" sets /tmp/a; with several such strings the last one wins. */
  for (i = 0; i < h->environ_count; i++)
    if (h->environ[i] && !strncmp(h->environ[i], "XAUTHORITY=", 11))
      setenv("XAUTHORITY", h->environ[i] + 11, 1);
  snprintf(handleArg, sizeof handleArg, "%lu", (unsigned long)h->id);
  KvChildManager_IndicateBeforeExec(&err);
  KvError_Release(&err);  /* the log files are closed now: an exec failure is logged below */
  {
    /* The handle's id travels as an option of its own, each word behind a --gui-opt: id 7 gives
       "--gui-opt -guiHandle --gui-opt 7". */
    char* argv[] = {gGuiExecutable,  (char*)"--gui-opt",          (char*)"-guiHandle",
                    (char*)"--gui-opt", handleArg, (char*)"--dont-open-dialog",
                    (char*)"--fullscreen", NULL};
    execvp(gGuiExecutable, argv);
  }
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_StartGUI_Internal", "exec failed\n");
  _exit(1);
}

/* Reports no result. A caller that must know sets instance_ended before the call and looks at it
   afterwards: only a successful fork clears it. */
static void StartGUI_Internal(Scrib_GUIManager_Handle* h) {
  KvError err = NULL;
  Scrib_GUIManager_Process* p;
  pid_t pid;
  if (!gGuiExecutable) return;
  /* Allocated before the fork, so that running out of memory here cannot leave a process without a
     record. */
  p = calloc(1, sizeof *p);
  if (!p) return;
  /* Forked, not started with KvChildManager_Spawn: the child sets up the GUI's
   * environment, directory and descriptors (RunGUIChild) before the exec. */
  pid = fork();
  if (pid == 0) RunGUIChild(h);
  if (pid < 0) {
    free(p);
    return;
  }
  /* From here on the ends of earlier processes and connections are stale. If instance 3 lost its
     connection and 4 was started, the later exit of process 3 still carries 3 and is ignored. */
  h->instance++;
  h->instance_ended = 0;
  p->handle = h;
  p->instance = h->instance;
  p->pid = pid;
  p->callback = KvChildManager_AddCallback(KvChildManager_GetChildHandle(pid, &err),
                                           Scrib_GUIManager_GUIProcessExitedCallback, NULL, p,
                                           &err);
  KSLog_ReportAndReleaseError(Scrib_GUIManager_log, "watching the GUI process", &err);
  /* Without a callback the process runs on unrecorded, and its end is noticed only through its
     connection. */
  if (p->callback) {
    p->next = h->processes;
    h->processes = p;
  } else {
    free(p);
  }
  h->pid = (uint32_t)pid;
  h->state = Scrib_GUIState_Starting;
}

/* The current instance has ended (its process or its connection, whichever first). */
static void EndOfGUI(Scrib_GUIManager_Handle* h) {
  /* Process and connection both report the end of one instance; the second report must not notify
     or restart again. */
  if (h->instance_ended) return;
  h->instance_ended = 1;
  switch (h->state) {
    case Scrib_GUIState_Starting:
    case Scrib_GUIState_Running:
    case Scrib_GUIState_ShuttingDown:
      /* Applies to a GUI that announced its shutdown as well. QuitGUI and KillGUI therefore clear
         keepalive before they act. */
      if (h->keepalive) {
        Scrib_GUIManager_NotifyFunctions.GUIRestarting(h, Scrib_GUIReason_ProcessTerminated);
        /* Kept for IAmThisGUI, which shows the new GUI again if the old one was visible. */
        h->visible_before_restart = h->visible ? 1 : 0;
        h->visible = 0;
        StartGUI_Internal(h);
        /* Without a new process (no executable, fork failed) nothing will come to
         * end the restart: it failed now. */
        if (h->instance_ended) {
          /* The state changes only after the notification, so a receiver still sees the old one,
             and an attempt to delete the handle from there is refused. */
          Scrib_GUIManager_NotifyFunctions.GUINotRestarted(h, Scrib_GUIReason_ProcessTerminated);
          h->state = Scrib_GUIState_NotRunning;
        } else {
          /* Replaces the Starting that StartGUI_Internal has just set, so that the new GUI's
             connection is reported as a restart and not as a first start. */
          h->state = Scrib_GUIState_Restarting;
        }
      } else {
        h->visible = 0;
        Scrib_GUIManager_NotifyFunctions.GUIExited(h, Scrib_GUIReason_ProcessTerminated);
        h->state = Scrib_GUIState_NotRunning;
      }
      break;
    case Scrib_GUIState_Restarting:
      /* The replacement ended before it connected. It is not started again even with keepalive
         set, which keeps a GUI that dies at once from being restarted for ever. */
      Scrib_GUIManager_NotifyFunctions.GUINotRestarted(h, Scrib_GUIReason_ProcessTerminated);
      h->state = Scrib_GUIState_NotRunning;
      break;
    default:
      break;
  }
}

/* User, group and strings are kept in the handle, since a restart by EndOfGUI uses them again. */
void Scrib_GUIManager_StartGUI(Scrib_GUIManager_Handle* h, uint32_t uid, uint32_t gid,
                               char** strings, int count, int keepalive) {
  if (!h) return;
  h->uid = uid;
  h->gid = gid;
  h->keepalive = keepalive ? 1 : 0;
  h->visible = 0;
  CopyEnviron(h, strings, count);
  StartGUI_Internal(h);
}

/* Takes over the newest handle that is starting, running or restarting; one that is shutting down
   does not count. For a GUI taken over, only keepalive is applied, and uid, gid and strings are
   ignored. */
Scrib_GUIManager_Handle* Scrib_GUIManager_StartGUIIfNotRunning(uint32_t uid, uint32_t gid,
                                                               char** strings, int count,
                                                               int keepalive, int* taken) {
  Scrib_GUIManager_Handle* h;
  for (h = Scrib_GUIHandle_List; h; h = h->next)
    if (h->state == Scrib_GUIState_Starting || h->state == Scrib_GUIState_Running ||
        h->state == Scrib_GUIState_Restarting) {
      h->keepalive = keepalive ? 1 : 0;
      *taken = 1;
      Scrib_GUIManager_NotifyFunctions.GUINotRestarted(h, Scrib_GUIReason_AlreadyRunning);
      return h;
    }
  *taken = 0;
  /* The handle is returned even if no process could be started; its state then stays as it was
     created. */
  h = Scrib_GUIManager_CreateGUIHandle(0);
  if (h) Scrib_GUIManager_StartGUI(h, uid, gid, strings, count, keepalive);
  return h;
}

void Scrib_GUIManager_SetGUIKeepalive(Scrib_GUIManager_Handle* h, int flag) {
  if (h) h->keepalive = flag ? 1 : 0;
}

void Scrib_GUIManager_QuitGUI(Scrib_GUIManager_Handle* h) {
  if (!h) return;
  /* Cleared before the command goes out, so that the end it brings about is reported as an exit
     and not answered with a restart. */
  h->keepalive = 0;
  Scrib_GUIManager_NotifyFunctions.GUICommand_Quit(h);
}

/* Sends the signal only. State and notifications follow when the exit callback or the lost
   connection reaches EndOfGUI. */
void Scrib_GUIManager_KillGUI(Scrib_GUIManager_Handle* h) {
  if (!h) return;
  h->keepalive = 0;
  /* Depends on the order of the state values. The pid test matters for a GUI that connected by
     itself: its pid may be 0, and kill with 0 would signal the proxy's own process group. */
  if (h->state >= Scrib_GUIState_Starting && h->state <= Scrib_GUIState_Restarting && h->pid > 0)
    kill((pid_t)h->pid, SIGKILL);
}

void Scrib_GUIManager_ShowGUI(Scrib_GUIManager_Handle* h, uint32_t p1, uint32_t p2, uint32_t p3) {
  if (!h) return;
  Scrib_GUIManager_NotifyFunctions.GUICommand_Show(h, p1, p2, p3);
  if (Scrib_GUIManager_NotifyFunctions.GUICommand_Show) {
    /* Remembered for a restart. Whether the GUI is visible is not recorded here but when it
       reports so itself. */
    h->placement[0] = p1;
    h->placement[1] = p2;
    h->placement[2] = p3;
  }
}

void Scrib_GUIManager_HideGUI(Scrib_GUIManager_Handle* h) {
  if (h) Scrib_GUIManager_NotifyFunctions.GUICommand_Hide(h);
}

void Scrib_GUIManager_IAmThisGUI(Scrib_GUIManager_Handle* h, void* connection) {
  if (!h) return;
  h->connection = connection;
  /* Ties the connection to the instance it speaks for, so that its end is ignored once a newer
     instance has been started. */
  h->connection_instance = h->instance;
  KSLOG_ENTRY(Scrib_GUIManager_log, "Scrib_GUIManager_IAmThisGUI",
              "Scrib_GUIManager_IAmThisGUI: handle=%d\n", (int)h->id);
  switch (h->state) {
    case Scrib_GUIState_NotRunning:
      /* A GUI the manager did not start: a new instance, which its connection ends. */
      h->instance++;
      h->instance_ended = 0;
      /* Set again because the number was just raised. With the old value the end of this
         connection would be ignored, and no process record exists to report it instead. */
      h->connection_instance = h->instance;
      Scrib_GUIManager_NotifyFunctions.GUIStarted(h);
      h->state = Scrib_GUIState_Running;
      break;
    case Scrib_GUIState_Starting:
      Scrib_GUIManager_NotifyFunctions.GUIStarted(h);
      h->state = Scrib_GUIState_Running;
      break;
    case Scrib_GUIState_Restarting:
      if (h->visible_before_restart)
        Scrib_GUIManager_ShowGUI(h, h->placement[0], h->placement[1], h->placement[2]);
      Scrib_GUIManager_NotifyFunctions.GUIRestarted(h);
      h->state = Scrib_GUIState_Running;
      break;
    default:
      break;
  }
}

/* From here on StartGUIIfNotRunning passes this handle over and makes a new one, while EndOfGUI
   still handles its end like that of a running GUI. */
void Scrib_GUIManager_IndicateThisGUIShuttingDown(Scrib_GUIManager_Handle* h) {
  if (h && h->state <= Scrib_GUIState_Restarting) h->state = Scrib_GUIState_ShuttingDown;
}

void Scrib_GUIManager_IndicateThisGUIHidden(Scrib_GUIManager_Handle* h) {
  if (!h) return;
  h->visible = 0;
  Scrib_GUIManager_NotifyFunctions.GUIHidden(h);
}

void Scrib_GUIManager_IndicateThisGUIVisible(Scrib_GUIManager_Handle* h, uint32_t p1,
                                             uint32_t p2, uint32_t p3) {
  if (!h) return;
  h->visible = 1;
  Scrib_GUIManager_NotifyFunctions.GUIVisible(h, p1, p2, p3);
}

void Scrib_GUIManager_IndicateThisGUIControlsRecordingSession(Scrib_GUIManager_Handle* h,
                                                              void* session) {
  if (!h) return;
  h->session = session;
  Scrib_GUIManager_NotifyFunctions.GUIControlsRecordingSession(h, session);
}

void Scrib_GUIManager_IndicateThisGUILeavesRecordingSession(Scrib_GUIManager_Handle* h,
                                                            void* session) {
  if (!h) return;
  /* A late report about an earlier session must not clear a newer one. The notification is sent in
     either case. */
  if (h->session == session) h->session = NULL;
  Scrib_GUIManager_NotifyFunctions.GUILeavesRecordingSession(h, session);
}

void Scrib_GUIManager_IndicateRecordingSessionDeleted(void* session) {
  Scrib_GUIManager_Handle* h;
  /* Null would match every handle that has no session. */
  if (!session) return;
  for (h = Scrib_GUIHandle_List; h; h = h->next)
    if (h->session == session) {
      /* The handle still points to the session during this call and drops it right after, so no
         handle keeps a pointer to a deleted session. */
      Scrib_GUIManager_NotifyFunctions.GUILeavesRecordingSession(h, session);
      h->session = NULL;
    }
}

/* Ignored when the handle has meanwhile been given another connection. With keepalive set, the end
   of the current one starts a new process even if the old one has not exited yet. */
void Scrib_IndicateClientConnectionToGUITerminated(Scrib_GUIManager_Handle* h, void* connection) {
  if (!h) return;
  if (h->connection == connection) {
    h->connection = NULL;
    /* The connection of the current instance ends it (unless its process did). */
    if (h->connection_instance == h->instance) EndOfGUI(h);
  }
}
