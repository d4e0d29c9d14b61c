/* Pipe children of the server, registered with the child manager: its
 * SIGCHLD handler would otherwise see children nobody asked it to watch, and
 * the exit code is read the same way for every child of the proxy. */
#include <dix-config.h>

#include "Rec/proxy/Popen.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os.h"

#include "base/KvChildManager.h"
#include "Rec/proxy/Report.h"

typedef struct PopenRec_struct {
  struct PopenRec_struct* next;
  FILE* stream;
  int pid;
  KvChildManager_ChildHandle child;
  int exit_code;
  int finished;
} PopenRec;

static PopenRec* gPopens;

static void ChildExited(KvChildManager_ChildHandle child,
                        KvChildManager_ChildExitedCallbackHandle callback, int pid, void* data,
                        KvError* err) {
  PopenRec* rec = data;
  (void)callback, (void)pid, (void)err;
  rec->exit_code = KvChildManager_GetChildStatus(child) == KvChildManager_Exited
                       ? KvChildManager_GetExitCode(child)
                       : -1;
  rec->finished = 1;
}

void* KSDDX_Popen(const char* command, const char* mode) {
  KvError err = NULL;
  PopenRec* rec;
  int fds[2], reading, pid;

  if (!command || !mode || (mode[0] != 'r' && mode[0] != 'w') || mode[1]) return NULL;
  reading = mode[0] == 'r';
  rec = calloc(1, sizeof *rec);
  if (!rec) return NULL;
  if (pipe(fds) < 0) {
    free(rec);
    return NULL;
  }
  /* Forked, not started with KvChildManager_Spawn: the child drops the server's
   * privileges (setuid, setgid) before the exec. */
  pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    free(rec);
    return NULL;
  }
  if (pid == 0) {
    KvChildManager_IndicateForkAndBeingChild("Popen", &err);
    KSDDX_ReportAndReleaseError("KSDDX_Popen: the child's start", &err);
    if (setgid(getgid()) == -1 || setuid(getuid()) == -1) _exit(127);
    if (reading) {
      if (fds[1] != 1) dup2(fds[1], 1), close(fds[1]);
      close(fds[0]);
    } else {
      if (fds[0] != 0) dup2(fds[0], 0), close(fds[0]);
      close(fds[1]);
    }
    KvChildManager_IndicateBeforeExec(&err);
    KSDDX_ReportAndReleaseError("KSDDX_Popen: before exec", &err);
    execl("/bin/sh", "sh", "-c", command, (char*)NULL);
    _exit(127);
  }

  rec->pid = pid;
  rec->exit_code = -1;
  /* A child the table does not know is waited for by KSDDX_Pclose itself. */
  rec->child = KvChildManager_GetChildHandle(pid, &err);
  KSDDX_ReportAndReleaseError("KSDDX_Popen: KvChildManager_GetChildHandle", &err);
  if (rec->child && !KvChildManager_AddCallback(rec->child, ChildExited, NULL, rec, &err))
    rec->child = NULL;
  KSDDX_ReportAndReleaseError("KSDDX_Popen: KvChildManager_AddCallback", &err);
  /* Signals would break the stdio calls on the pipe with EINTR. */
  OsBlockSignals();
  if (reading) {
    rec->stream = fdopen(fds[0], mode);
    close(fds[1]);
  } else {
    rec->stream = fdopen(fds[1], mode);
    close(fds[0]);
  }
  rec->next = gPopens;
  gPopens = rec;
  return rec->stream;
}

int KSDDX_Pclose(void* stream) {
  PopenRec **link, *rec;
  useconds_t sleep_usecs = 10;
  int code;

  fclose(stream);
  for (link = &gPopens; *link && (*link)->stream != stream; link = &(*link)->next)
    ;
  rec = *link;
  if (!rec) return -1;
  /* A child the table never knew (registration failed) is waited for here. */
  if (!rec->child) {
    int status;
    while (waitpid(rec->pid, &status, 0) < 0 && errno == EINTR) {
    }
    rec->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    rec->finished = 1;
  }
  if (!rec->finished) KvChildManager_ForcePoll_OneChild(rec->child);
  while (!rec->finished) {
    usleep(sleep_usecs);
    if (sleep_usecs < 10000) sleep_usecs = sleep_usecs * 2 > 10000 ? 10000 : sleep_usecs * 2;
    KvChildManager_ForcePoll_OneChild(rec->child);
  }
  *link = rec->next;
  code = rec->exit_code;
  free(rec);
  OsReleaseSignals();
  return code;
}
