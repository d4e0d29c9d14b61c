/* The per-process table of child processes.
 *
 * Code that forks registers the child (KvChildManager_GetChildHandle, right after fork
 * in the parent) and adds exit callbacks to it. The SIGCHLD handler only marks records;
 * the main loop calls KvChildManager_Poll on every pass, which reaps marked children
 * with waitpid and runs their exit callbacks (newest first), then their removed
 * callbacks, outside signal context. KvChildManager_WaitForChildprocessesToExit waits
 * for listed children with a time-out where a caller must see them end.
 *
 * The table is guarded by a recursive mutex, so an exit callback may register or query
 * children; it must not remove callbacks of the child being reaped. */
#ifndef KREL_BASE_KVCHILDMANAGER_H
#define KREL_BASE_KVCHILDMANAGER_H

#include <signal.h>
#include <stdint.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  KvChildManager_Running = 0,
  KvChildManager_Exited = 1,
  KvChildManager_Killed = 2,
  KvChildManager_NoLongerExists = 3, /* waitpid answered ECHILD */
  KvChildManager_Released = 4        /* the record is being freed */
} KvChildManager_Status;

struct KvChildManager_ChildHandle_struct;
struct KvChildManager_ChildExitedCallbackHandle_struct;
typedef struct KvChildManager_ChildHandle_struct* KvChildManager_ChildHandle;
typedef struct KvChildManager_ChildExitedCallbackHandle_struct*
    KvChildManager_ChildExitedCallbackHandle;

/* Runs once the child has ended (its status, exit code or signal are readable then). */
typedef void (*KvChildManager_ChildExitedProc)(KvChildManager_ChildHandle child,
                                               KvChildManager_ChildExitedCallbackHandle callback,
                                               int pid, void* user_data, KvError* err);
/* Runs whenever a callback is dropped: after the child ended, on explicit removal, and
 * in a forked child for every inherited callback. */
typedef void (*KvChildManager_CallbackRemovedProc)(KvChildManager_ChildExitedCallbackHandle callback,
                                                   KvError* err);

typedef struct KvChildManager_ChildExitedCallbackHandle_struct {
  KvChildManager_ChildExitedProc exit_proc;
  KvChildManager_CallbackRemovedProc removed_proc; /* may be null */
  void* user_data;
  KvChildManager_ChildHandle child;
  struct KvChildManager_ChildExitedCallbackHandle_struct* next;
  struct KvChildManager_ChildExitedCallbackHandle_struct** pprev; /* the pointer to this record */
} KvChildManager_ChildExitedCallbackHandle_Rec;

typedef struct KvChildManager_ChildHandle_struct {
  int32_t pid;
  int32_t status;             /* KvChildManager_Status */
  int32_t exit_code;          /* 0..255 once exited; -1 before */
  int32_t termination_signal; /* once killed; -1 before */
  volatile int32_t signalled; /* set by the SIGCHLD handler; cleared by a poll that finds
                                 the child still running */
  KvChildManager_ChildExitedCallbackHandle callbacks; /* newest first */
  struct KvChildManager_ChildHandle_struct* next;
  struct KvChildManager_ChildHandle_struct** pprev; /* the pointer to this record */
} KvChildManager_ChildHandle_Rec;

/* This process's id, cached at Init and after fork; read it instead of calling getpid. */
extern int32_t KvChildManager_CachedPid;

/* Once per process, before the first child is registered: caches the pid, empties the
 * table and installs the SIGCHLD handler (keeping the previous action). */
void KvChildManager_Init(KvError* err);
/* Restores the previous SIGCHLD action and discards every record; no callback runs. */
void KvChildManager_Shutdown(void);

/* The record of pid; an unknown pid gets a new running record. A child that ended
 * before it was registered is found by the next KvChildManager_Poll. */
KvChildManager_ChildHandle KvChildManager_GetChildHandle(int pid, KvError* err);
KvChildManager_ChildExitedCallbackHandle KvChildManager_AddCallback(
    KvChildManager_ChildHandle child, KvChildManager_ChildExitedProc exit_proc,
    KvChildManager_CallbackRemovedProc removed_proc, void* user_data, KvError* err);
/* Calls the removed proc (when set), unlinks and frees; a null handle is ignored. */
void KvChildManager_RemoveCallback(KvChildManager_ChildExitedCallbackHandle callback, KvError* err);
void* KvChildManager_Callback_GetUserData(KvChildManager_ChildExitedCallbackHandle callback);
void KvChildManager_Callback_SetUserData(KvChildManager_ChildExitedCallbackHandle callback,
                                         void* user_data);
KvChildManager_ChildHandle KvChildManager_Callback_GetChildHandle(
    KvChildManager_ChildExitedCallbackHandle callback);

int KvChildManager_GetChildStatus(KvChildManager_ChildHandle child);
int KvChildManager_GetExitCode(KvChildManager_ChildHandle child);
int KvChildManager_GetTerminationSignal(KvChildManager_ChildHandle child);
int KvChildManager_GetPid(KvChildManager_ChildHandle child);
/* kill(pid, signal), repeated on EINTR; other failures are ignored. */
void KvChildManager_SendSignal(KvChildManager_ChildHandle child, int signal, KvError* err);

/* The cheap poll of a main loop: returns at once unless SIGCHLD marked something. */
void KvChildManager_Poll(void);
/* Polls every child now. */
void KvChildManager_ForcePoll(void);
/* Polls one child: 1 when it was reaped (callbacks ran, the handle is freed and now
 * invalid), 0 when it still runs (or is stopped) or waitpid failed. */
int KvChildManager_ForcePoll_OneChild(KvChildManager_ChildHandle child);

/* Waits until every non-null child of the array has ended or the time-out passed,
 * polling with growing sleeps (0, 2, 6, 14, 30, 62, then 100 ms). Slots of children that
 * ended are set to null. 1 when all ended, 0 on time-out. */
int KvChildManager_WaitForChildprocessesToExit(KvChildManager_ChildHandle* children, int count,
                                               timediff timeout, KvError* err);
/* The next sleep of that wait after one of previous_ms: min(2 x previous + 2, 100). */
int32_t KvChildManager_NextWaitSleepMsecs(int32_t previous_ms);
/* The temporary exit callback of the wait: stores null into the slot (user data). */
void KvChildManager_WaitForChildprocessesToExit_Callback(KvChildManager_ChildHandle child,
                                                         KvChildManager_ChildExitedCallbackHandle callback,
                                                         int pid, void* user_data, KvError* err);
/* wait() until ECHILD, leaving the table alone (for a process about to exit). */
void KvChildManager_WaitForAllChildprocessesToExit(KvError* err);

/* In a fresh child right after fork: caches the new pid, gives the crash signals
 * (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP, SIGQUIT, SIGXCPU, SIGXFSZ)
 * their default action, drops records inherited from the parent (running their removed
 * procs), reopens the I/O trace and frees the inherited descriptor handlers. name may
 * be null. */
void KvChildManager_IndicateForkAndBeingChild(const char* name, KvError* err);
/* Just before exec: closes log files, restores the previous SIGCHLD action and discards
 * every record without running callbacks. */
void KvChildManager_IndicateBeforeExec(KvError* err);
/* Before exit: closes all log files. */
void KvChildManager_IndicateBeforeExit(KvError* err);

/* Starting a program (not our own code: a fork that runs this process's code in the
 * child uses fork and KvChildManager_IndicateForkAndBeingChild instead).
 *
 * The program gets exactly the descriptors handed to it as its standard input, output
 * and error; every other descriptor of this process must be close-on-exec (KvUtils_Pipe
 * makes them so). Its signal state does not depend on the thread that starts it: no
 * signal is blocked, and every signal has its default action, or with keep_ignored the
 * signals this process ignores stay ignored (so that a helper outlives the terminal's
 * signals as its starter does) but SIGPIPE and SIGCHLD, which a program expects as
 * default, are default. */
#define KvChildManager_DevNull (-1) /* the descriptor slot gets /dev/null */
#define KvChildManager_Inherit (-2) /* the slot stays as this process has it */

typedef enum {
  /* Registered in the child table: the caller adds exit callbacks, a poll reaps it. */
  KvChildManager_Watched = 0,
  /* Not registered: the caller reaps it itself with waitpid (a helper it waits for on
   * the spot, or the runs of a process without a main loop that polls). */
  KvChildManager_ReapedByCaller = 1
} KvChildManager_Role;

typedef struct KvChildManager_Program_struct {
  const char* path;   /* with a slash: that file; without: looked up in PATH */
  char* const* argv;  /* argv[0] first, null-terminated */
  int fds[3];         /* standard input, output, error: a descriptor, DevNull or Inherit */
  int keep_ignored;   /* see above */
  KvChildManager_Role role;
  /* Leads a process group of its own (its pid), made before it runs, so that the
   * starter can signal it and everything it starts at once; else it stays in this
   * process's group. */
  int own_group;
} KvChildManager_Program;

/* Starts the program; its pid, or -1 with errno saying why it could not be started
 * (a program that is missing or cannot be executed fails here, not in the child). For
 * a watched child *child (may be null for the other role) is its record; when the
 * record cannot be made the child is killed and reaped, err says why and -1 is
 * returned. */
int KvChildManager_Spawn(const KvChildManager_Program* program, KvChildManager_ChildHandle* child,
                         KvError* err);

/* The SIGCHLD handler (installed by Init); only counts and marks. */
void KvChildManager_SigchldHandler(int sig, siginfo_t* info, void* context);

/* Counters of the poll rule, for tests and diagnostics. */
typedef struct KvChildManager_Stats_struct {
  int32_t child_count;      /* records in the table */
  int32_t signal_count;     /* SIGCHLD signals since the last full poll */
  int32_t reap_pending;     /* the reap-pending flag */
  double average_reaped;    /* running average of children reaped per full poll */
  int32_t full_polls;       /* full polls so far */
  int32_t marked_polls;     /* marked-only polls so far */
} KvChildManager_Stats;
void KvChildManager_GetStats(KvChildManager_Stats* stats);

#ifdef __cplusplus
}
#endif

#endif
