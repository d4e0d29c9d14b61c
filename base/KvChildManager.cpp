// The per-process child table.
//
// The SIGCHLD handler walks the table without a lock, so every change of the links is
// published with atomic stores: a record is complete before it becomes reachable and
// unreachable before it is freed. Everything else runs under the recursive mutex.
//
// A child can end before its parent has registered it; its SIGCHLD then matches no
// record. Registration therefore marks the new record and sets the reap-pending flag,
// so the next poll looks at it whatever the order of exit and registration was.
#include "base/KvChildManager.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/KSLog.h"
#include "base/KSSelectLoop.h"
#include "base/KvLock.h"
#include "base/KvSyscall.h"

extern char** environ;

int32_t KvChildManager_CachedPid = 0;

namespace {

KvChildManager_ChildHandle gHead = nullptr;
int32_t gCount = 0;
int32_t gSignalCount = 0;   // SIGCHLD signals since the last full poll (handler writes)
int32_t gReapPending = 0;   // set by the handler and by registration
double gAverage = 0.0;      // children reaped per full poll, running average
int32_t gFullPolls = 0;
int32_t gMarkedPolls = 0;
struct sigaction gOldAction;
int gHandlerInstalled = 0;
KSRecursiveMutex gMutex;
int gMutexReady = 0;
KSLogSection gLog = nullptr;

template <typename T>
inline T Load(T* p) { return __atomic_load_n(p, __ATOMIC_SEQ_CST); }
template <typename T, typename U>
inline void Store(T* p, U v) { __atomic_store_n(p, T(v), __ATOMIC_SEQ_CST); }

void EnsureMutex() {
  if (!gMutexReady) {
    KSRecursiveMutex_Init(&gMutex);
    gMutexReady = 1;
  }
}

// In a fresh child the mutex may be held by the parent: by another thread, or by the
// forking thread itself when it forked from inside an exit callback (the recursive
// mutex then names the parent's thread as owner). The child is single-threaded, so it
// simply starts with a new one.
void ResetMutexAfterFork() {
  KSRecursiveMutex_Init(&gMutex);
  gMutexReady = 1;
}

struct Locked {
  Locked() {
    EnsureMutex();
    KSRecursiveMutex_Lock(&gMutex);
  }
  ~Locked() { KSRecursiveMutex_Unlock(&gMutex); }
};

#define CM_LOG(...) KSLOG_ENTRY(gLog, "KvChildManager", __VA_ARGS__)

void Unlink(KvChildManager_ChildHandle rec) {
  KvChildManager_ChildHandle next = rec->next;
  if (next) next->pprev = rec->pprev;
  Store(rec->pprev, next);
  --gCount;
}

void UnlinkCallback(KvChildManager_ChildExitedCallbackHandle cb) {
  if (cb->next) cb->next->pprev = cb->pprev;
  *cb->pprev = cb->next;
}

// Frees every record; with callRemoved the removed procs of their callbacks run.
void DiscardAll(bool callRemoved) {
  KvChildManager_ChildHandle rec = gHead;
  Store(&gHead, nullptr);
  while (rec) {
    KvChildManager_ChildHandle next = rec->next;
    while (KvChildManager_ChildExitedCallbackHandle cb = rec->callbacks) {
      if (callRemoved && cb->removed_proc) {
        KvError e = nullptr;
        cb->removed_proc(cb, &e);
        KvError_Release(&e);
      }
      rec->callbacks = cb->next;
      free(cb);
    }
    rec->status = KvChildManager_Released;
    free(rec);
    rec = next;
  }
  gCount = 0;
}

// A parent's handlers for crash signals clean up the parent's state (the X server's
// abort path removes its socket and lock files): a crashing fork must end alone.
void ResetCrashSignals() {
  static const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE,  SIGILL,  SIGABRT,
                                      SIGSYS,  SIGTRAP, SIGQUIT, SIGXCPU, SIGXFSZ};
  for (int sig : kCrashSignals) signal(sig, SIG_DFL);
}

void RestoreOldAction() {
  if (!gHandlerInstalled) return;
  while (sigaction(SIGCHLD, &gOldAction, nullptr) != 0 && errno == EINTR) {
  }
  gHandlerInstalled = 0;
}

void MarkedPoll() {
  ++gMarkedPolls;
  Store(&gReapPending, 0);
  for (KvChildManager_ChildHandle rec = gHead, next; rec; rec = next) {
    next = rec->next;
    if (Load(&rec->signalled)) KvChildManager_ForcePoll_OneChild(rec);
  }
}

void FullPoll() {
  ++gFullPolls;
  int32_t before = gCount;
  for (KvChildManager_ChildHandle rec = gHead, next; rec; rec = next) {
    next = rec->next;
    KvChildManager_ForcePoll_OneChild(rec);
  }
  int32_t reaped = before - gCount;
  Store(&gSignalCount, 0);
  gAverage = (15.0 * gAverage + 17.0 * reaped) / 32.0;
}

// SIGCHLD is not queued: children that end while one SIGCHLD is pending share it, and
// only one of them is marked. Every ended child of the table is found here, without
// reaping anything that is not ours (WNOWAIT only peeks). A foreign zombie stops the
// search; the adaptive full poll still finds ours behind it.
void ReapUnmarkedZombies() {
  for (int32_t guard = gCount; guard >= 0; --guard) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    KvChildManager_ChildHandle rec = gHead;
    while (rec && rec->pid != info.si_pid) rec = rec->next;
    if (!rec || !KvChildManager_ForcePoll_OneChild(rec)) return;
  }
}

// Steps 2 to 5 of the poll rule; the caller has seen the reap-pending flag set.
void PollLocked() {
  Locked lock;
  int32_t signals = Load(&gSignalCount);
  bool full = (gCount > 500 && signals > 10) || signals > 100 - int32_t(trunc(10.0 * gAverage));
  if (full) {
    FullPoll();
  } else {
    MarkedPoll();
  }
  ReapUnmarkedZombies();
}

}  // namespace

extern "C" {

void KvChildManager_SigchldHandler(int sig, siginfo_t* info, void* context) {
  int savedErrno = errno;
  __atomic_add_fetch(&gSignalCount, 1, __ATOMIC_SEQ_CST);
  if (info) {
    int matched = 0;
    for (KvChildManager_ChildHandle rec = Load(&gHead); rec; rec = Load(&rec->next)) {
      if (rec->pid == info->si_pid) {
        Store(&rec->signalled, 1);
        matched = 1;
      }
    }
    if (matched) Store(&gReapPending, 1);
  } else {
    for (KvChildManager_ChildHandle rec = Load(&gHead); rec; rec = Load(&rec->next)) {
      Store(&rec->signalled, 1);
    }
    Store(&gReapPending, 1);
  }
  if (gOldAction.sa_flags & SA_SIGINFO) {
    if (gOldAction.sa_sigaction) gOldAction.sa_sigaction(sig, info, context);
  } else if (gOldAction.sa_handler != SIG_DFL && gOldAction.sa_handler != SIG_IGN) {
    gOldAction.sa_handler(sig);
  }
  errno = savedErrno;
}

void KvChildManager_Init(KvError* err) {
  KvChildManager_CachedPid = getpid();
  gLog = KSLogSect("KSChildManager", err);
  EnsureMutex();
  {
    Locked lock;
    gHead = nullptr;
    gCount = 0;
  }
  // A second Init must not save our own handler as the previous one: the handler
  // would then call itself.
  if (gHandlerInstalled) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = KvChildManager_SigchldHandler;
  // SA_RESTART: a child that ends must not cut short a read or write of the process
  // (stdio and libraries such as netpbm treat EINTR as a failure). Waits that must wake
  // on SIGCHLD (select, poll, sleeps) are never restarted, with or without the flag.
  action.sa_flags = SA_SIGINFO | SA_NOCLDSTOP | SA_NODEFER | SA_RESTART;
  sigemptyset(&action.sa_mask);
  while (sigaction(SIGCHLD, &action, &gOldAction) != 0 && errno == EINTR) {
  }
  gHandlerInstalled = 1;
}

void KvChildManager_Shutdown(void) {
  RestoreOldAction();
  Locked lock;
  DiscardAll(false);
}

KvChildManager_ChildHandle KvChildManager_GetChildHandle(int pid, KvError* err) {
  Locked lock;
  for (KvChildManager_ChildHandle rec = gHead; rec; rec = rec->next) {
    if (rec->pid == pid) return rec;
  }
  auto rec = static_cast<KvChildManager_ChildHandle>(Kvmem_alloc(sizeof(KvChildManager_ChildHandle_Rec), err));
  if (!rec) return nullptr;
  rec->pid = pid;
  rec->status = KvChildManager_Running;
  rec->exit_code = -1;
  rec->termination_signal = -1;
  rec->signalled = 1;  // see the note at the top: it may have ended already
  rec->callbacks = nullptr;
  rec->next = gHead;
  rec->pprev = &gHead;
  if (gHead) gHead->pprev = &rec->next;
  Store(&gHead, rec);
  ++gCount;
  Store(&gReapPending, 1);
  return rec;
}

KvChildManager_ChildExitedCallbackHandle KvChildManager_AddCallback(
    KvChildManager_ChildHandle child, KvChildManager_ChildExitedProc exit_proc,
    KvChildManager_CallbackRemovedProc removed_proc, void* user_data, KvError* err) {
  if (!child) return nullptr;
  Locked lock;
  auto cb = static_cast<KvChildManager_ChildExitedCallbackHandle>(
      Kvmem_alloc(sizeof(KvChildManager_ChildExitedCallbackHandle_Rec), err));
  if (!cb) return nullptr;
  cb->exit_proc = exit_proc;
  cb->removed_proc = removed_proc;
  cb->user_data = user_data;
  cb->child = child;
  cb->next = child->callbacks;
  cb->pprev = &child->callbacks;
  if (child->callbacks) child->callbacks->pprev = &cb->next;
  child->callbacks = cb;
  return cb;
}

void KvChildManager_RemoveCallback(KvChildManager_ChildExitedCallbackHandle callback, KvError* err) {
  if (!callback) return;
  Locked lock;
  if (callback->removed_proc) callback->removed_proc(callback, err);
  UnlinkCallback(callback);
  free(callback);
}

void* KvChildManager_Callback_GetUserData(KvChildManager_ChildExitedCallbackHandle callback) {
  return callback ? callback->user_data : nullptr;
}

void KvChildManager_Callback_SetUserData(KvChildManager_ChildExitedCallbackHandle callback,
                                         void* user_data) {
  if (callback) callback->user_data = user_data;
}

KvChildManager_ChildHandle KvChildManager_Callback_GetChildHandle(
    KvChildManager_ChildExitedCallbackHandle callback) {
  return callback ? callback->child : nullptr;
}

int KvChildManager_GetChildStatus(KvChildManager_ChildHandle child) { return child->status; }
int KvChildManager_GetExitCode(KvChildManager_ChildHandle child) { return child->exit_code; }
int KvChildManager_GetTerminationSignal(KvChildManager_ChildHandle child) {
  return child->termination_signal;
}
int KvChildManager_GetPid(KvChildManager_ChildHandle child) { return child->pid; }

void KvChildManager_SendSignal(KvChildManager_ChildHandle child, int signal, KvError* err) {
  CM_LOG("KvChildManager_SendSignal: pid=%d, signal=%d\n", child->pid, signal);
  int r;
  while ((r = kill(child->pid, signal)) != 0 && errno == EINTR) {
  }
  int e = r == 0 ? 0 : errno;
  CM_LOG("KvChildManager_SendSignal: kill result=%d, errno=%d\n", r, e);
}

void KvChildManager_Poll(void) {
  if (!Load(&gReapPending)) return;
  PollLocked();
}

void KvChildManager_ForcePoll(void) {
  Locked lock;
  FullPoll();
}

int KvChildManager_ForcePoll_OneChild(KvChildManager_ChildHandle rec) {
  Locked lock;
  // The mark is cleared before waitpid looks: a SIGCHLD that comes after the look marks
  // the record again instead of being wiped out by a late clear.
  int32_t wasSignalled = Load(&rec->signalled);
  Store(&rec->signalled, 0);
  int wstatus = 0;
  pid_t r;
  while ((r = waitpid(rec->pid, &wstatus, WNOHANG)) < 0 && errno == EINTR) {
  }
  int waitErrno = r < 0 ? errno : 0;
  int exists = !(r < 0 && waitErrno == ECHILD);
  int ok = r >= 0 || waitErrno == ECHILD;
  CM_LOG("KvChildManager_ForcePoll_OneChild: After waitpid; pid=%d, childExists=%d, OK=%d\n",
         rec->pid, exists, ok);
  if (!ok) {
    CM_LOG("KvChildManager_ForcePoll_OneChild: waitpid error\n");
    if (wasSignalled) Store(&rec->signalled, 1);
    return 0;
  }
  if (r == 0 || (r > 0 && (WIFSTOPPED(wstatus) || WIFCONTINUED(wstatus)))) return 0;
  if (r < 0) {
    rec->status = KvChildManager_NoLongerExists;
    CM_LOG("KvChildManager_ForcePoll_OneChild: does not exist anymore\n");
  } else if (WIFEXITED(wstatus)) {
    rec->status = KvChildManager_Exited;
    rec->exit_code = WEXITSTATUS(wstatus);
    CM_LOG("KvChildManager_ForcePoll_OneChild: exited with status %d\n", rec->exit_code);
  } else {
    rec->status = KvChildManager_Killed;
    rec->termination_signal = WTERMSIG(wstatus);
    CM_LOG("KvChildManager_ForcePoll_OneChild: killed by signal %d\n", rec->termination_signal);
  }
  for (KvChildManager_ChildExitedCallbackHandle cb = rec->callbacks; cb; cb = cb->next) {
    CM_LOG("KvChildManager_ForcePoll_OneChild: call callback handle=%p, proc=%p, userdata=%p\n",
           (void*)cb, (void*)cb->exit_proc, cb->user_data);
    KvError e = nullptr;
    if (cb->exit_proc) cb->exit_proc(rec, cb, rec->pid, cb->user_data, &e);
    KvError_Release(&e);
  }
  while (KvChildManager_ChildExitedCallbackHandle cb = rec->callbacks) {
    KvError e = nullptr;
    if (cb->removed_proc) cb->removed_proc(cb, &e);
    KvError_Release(&e);
    UnlinkCallback(cb);
    free(cb);
  }
  Unlink(rec);
  rec->status = KvChildManager_Released;
  free(rec);
  return 1;
}

void KvChildManager_WaitForChildprocessesToExit_Callback(KvChildManager_ChildHandle,
                                                         KvChildManager_ChildExitedCallbackHandle,
                                                         int, void* user_data, KvError*) {
  *static_cast<KvChildManager_ChildHandle*>(user_data) = nullptr;
}

int32_t KvChildManager_NextWaitSleepMsecs(int32_t previous_ms) {
  int32_t next = 2 * previous_ms + 2;
  return next < 100 ? next : 100;
}

int KvChildManager_WaitForChildprocessesToExit(KvChildManager_ChildHandle* children, int count,
                                               timediff timeout, KvError* err) {
  if (count <= 0) return 1;
  auto cbs = static_cast<KvChildManager_ChildExitedCallbackHandle*>(
      Kvmem_alloc(sizeof(KvChildManager_ChildExitedCallbackHandle) * size_t(count), err));
  if (!cbs) return 0;
  for (int i = 0; i < count; ++i) {
    cbs[i] = children[i] ? KvChildManager_AddCallback(children[i],
                                                      KvChildManager_WaitForChildprocessesToExit_Callback,
                                                      nullptr, &children[i], err)
                         : nullptr;
  }
  struct timeval deadline = KvTimeAdd(KvTimeNow(), timeout);
  int32_t sleepMs = 0;
  int result = 0;
  for (;;) {
    bool expired = KvTimeCompare(KvTimeNow(), deadline) >= 0;
    if (!expired && sleepMs > 0) {
      struct timespec ts = {sleepMs / 1000, long(sleepMs % 1000) * 1000000L};
      nanosleep(&ts, nullptr);
    }
    if (Load(&gReapPending)) PollLocked();
    // The listed children are looked at directly as well: a child whose SIGCHLD came
    // before its registration, or was taken by another waiter, still counts as ended.
    for (int i = 0; i < count; ++i) {
      if (children[i] && children[i]->status == KvChildManager_Running) {
        KvChildManager_ForcePoll_OneChild(children[i]);
      }
    }
    bool pending = false;
    for (int i = 0; i < count; ++i) {
      if (children[i] && children[i]->status == KvChildManager_Running) pending = true;
    }
    if (!pending) {
      result = 1;
      break;
    }
    if (expired) break;
    sleepMs = KvChildManager_NextWaitSleepMsecs(sleepMs);
  }
  for (int i = 0; i < count; ++i) {
    if (children[i] && cbs[i]) {
      Locked lock;
      UnlinkCallback(cbs[i]);
      free(cbs[i]);
    }
  }
  free(cbs);
  return result;
}

void KvChildManager_WaitForAllChildprocessesToExit(KvError* err) {
  for (;;) {
    if (wait(nullptr) < 0 && errno == ECHILD) break;
  }
}

void KvChildManager_IndicateForkAndBeingChild(const char* name, KvError* err) {
  KvChildManager_CachedPid = getpid();
  ResetCrashSignals();
  ResetMutexAfterFork();
  KSLog_IndicateForkAndBeingChild(err);
  CM_LOG("start: pid = %d, parent_pid = %d, name=%s\n", int(KvChildManager_CachedPid),
         int(getppid()), name ? name : "<no name>");
  {
    Locked lock;
    DiscardAll(true);
  }
  KSUtils_IndicateForkAndBeingChild(err);
  KSIOHandler_InitInForkedProcess(err);
}

void KvChildManager_IndicateBeforeExec(KvError* err) {
  ResetMutexAfterFork();
  KSLog_IndicateBeforeExec();
  RestoreOldAction();
  Locked lock;
  DiscardAll(false);
}

void KvChildManager_IndicateBeforeExit(KvError* err) { KSLog_IndicateBeforeExit(); }

int KvChildManager_Spawn(const KvChildManager_Program* program, KvChildManager_ChildHandle* child,
                         KvError* err) {
  if (child) *child = nullptr;
  // A descriptor handed over that is itself 0, 1 or 2 is copied above them first: the
  // slots are filled one after the other, and one could overwrite the next one's source
  // (and a slot given its own descriptor would keep its close-on-exec flag).
  int source[3], copies[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    source[i] = program->fds[i];
    if (source[i] >= 0 && source[i] <= 2) {
      copies[i] = fcntl(source[i], F_DUPFD_CLOEXEC, 3);
      if (copies[i] < 0) {
        int cause = errno;
        for (int fd : copies)
          if (fd >= 0) close(fd);
        errno = cause;
        return -1;
      }
      source[i] = copies[i];
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int i = 0; i < 3; ++i) {
    if (source[i] >= 0)
      posix_spawn_file_actions_adddup2(&actions, source[i], i);
    else if (source[i] == KvChildManager_DevNull)
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Handlers become default at exec anyway; the set names what else becomes default.
  sigset_t defaults, none;
  sigemptyset(&none);
  if (program->keep_ignored) {
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
  } else {
    sigfillset(&defaults);
  }
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (program->own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = -1;
  int failed = strchr(program->path, '/')
                   ? posix_spawn(&pid, program->path, &actions, &attr, program->argv, environ)
                   : posix_spawnp(&pid, program->path, &actions, &attr, program->argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  for (int fd : copies)
    if (fd >= 0) close(fd);
  if (failed) {
    errno = failed;
    return -1;
  }
  if (program->role == KvChildManager_ReapedByCaller) return pid;
  KvChildManager_ChildHandle record = KvChildManager_GetChildHandle(pid, err);
  if (!record) {
    // Nobody would reap it or hear of its end: it goes now (a killed child ends at once).
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = ENOMEM;
    return -1;
  }
  if (child) *child = record;
  return pid;
}

void KvChildManager_GetStats(KvChildManager_Stats* stats) {
  Locked lock;
  stats->child_count = gCount;
  stats->signal_count = Load(&gSignalCount);
  stats->reap_pending = Load(&gReapPending);
  stats->average_reaped = gAverage;
  stats->full_polls = gFullPolls;
  stats->marked_polls = gMarkedPolls;
}

}  // extern "C"
