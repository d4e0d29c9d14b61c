/* The watched writer children of the recording (see ScribCtrlWriters.h). Their
 * activity and their descendants come from /proc: a writer's own compressor
 * and file writer are its children, not the proxy's. */
#include "Rec/control/ScribCtrlWriters.h"

#include <ctype.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "base/KvProcStat.h"

static KvChildManager_ChildHandle gWriters[SCRIBCTRL_MAX_WRITERS];
static int gWriterCount;

static void Untrack(KvChildManager_ChildHandle child) {
  int i, n = 0;
  for (i = 0; i < gWriterCount; i++)
    if (gWriters[i] != child) gWriters[n++] = gWriters[i];
  gWriterCount = n;
}

static void WriterEnded(KvChildManager_ChildHandle child,
                        KvChildManager_ChildExitedCallbackHandle callback, int pid, void* data,
                        KvError* err) {
  (void)child, (void)callback, (void)pid, (void)data, (void)err;
}

/* Runs when the child ended and also in a fork of the proxy, whose table is
 * dropped: either way the handle must go. */
static void WriterCallbackRemoved(KvChildManager_ChildExitedCallbackHandle callback, KvError* err) {
  (void)err;
  Untrack(KvChildManager_Callback_GetChildHandle(callback));
}

void ScribCtrl_TrackWriter(KvChildManager_ChildHandle child) {
  KvError err = NULL;
  if (!child || gWriterCount >= SCRIBCTRL_MAX_WRITERS) return;
  if (!KvChildManager_AddCallback(child, WriterEnded, WriterCallbackRemoved, NULL, &err)) {
    /* no room for the callback: the writer is only not killed with the others */
    KvError_Release(&err);
    return;
  }
  gWriters[gWriterCount++] = child;
}

int ScribCtrl_LiveWriterCount(void) { return gWriterCount; }

/* ---- the process tree below the writers ---- */

typedef struct {
  int pid, ppid;
} ProcEntry;

static uint64_t ReadIoChars(int pid) {
  char path[64], line[128];
  unsigned long long value, sum = 0;
  FILE* f;
  snprintf(path, sizeof path, "/proc/%d/io", pid);
  if (!(f = fopen(path, "r"))) return 0;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "rchar: %llu", &value) == 1 || sscanf(line, "wchar: %llu", &value) == 1)
      sum += value;
  fclose(f);
  return (uint64_t)sum;
}

/* Microseconds on a processor and waiting for one: a writer that the machine keeps
 * waiting is slow, not stalled, and must not count as idle (its CPU ticks may not move
 * for seconds on a loaded machine). A stopped or blocked one adds nothing here. */
static uint64_t ReadSchedUsecs(int pid) {
  char path[64];
  unsigned long long running = 0, waiting = 0;
  FILE* f;
  snprintf(path, sizeof path, "/proc/%d/schedstat", pid);
  if (!(f = fopen(path, "r"))) return 0;
  if (fscanf(f, "%llu %llu", &running, &waiting) != 2) running = waiting = 0;
  fclose(f);
  return (uint64_t)((running + waiting) / 1000u);
}

/* Every process whose parent is known, read once. */
static ProcEntry* ReadProcesses(int* count) {
  ProcEntry* all = NULL;
  int room = 0;
  DIR* d = opendir("/proc");
  struct dirent* e;
  *count = 0;
  if (!d) return NULL;
  while ((e = readdir(d))) {
    int pid, ppid;
    if (!isdigit((unsigned char)e->d_name[0])) continue;
    pid = atoi(e->d_name);
    if (!KvUtils_ReadProcStat(pid, &ppid, NULL, NULL)) continue;
    if (*count == room) {
      ProcEntry* grown = realloc(all, (size_t)(room = room ? 2 * room : 256) * sizeof *grown);
      if (!grown) break;
      all = grown;
    }
    all[*count].pid = pid;
    all[(*count)++].ppid = ppid;
  }
  closedir(d);
  return all;
}

/* The watched writers (of pid only, unless it is 0) first, then their
 * descendants; *roots gets the number of writers. The caller frees it. */
static int* WritersAndDescendants(int pid, int* roots, int* count) {
  int total, n = 0, i, j, room;
  ProcEntry* all = ReadProcesses(&total);
  int* pids;
  room = gWriterCount + total;
  pids = malloc((size_t)(room ? room : 1) * sizeof *pids);
  *count = *roots = 0;
  if (!pids) {
    free(all);
    return NULL;
  }
  for (i = 0; i < gWriterCount; i++)
    if (!pid || KvChildManager_GetPid(gWriters[i]) == pid)
      pids[n++] = KvChildManager_GetPid(gWriters[i]);
  *roots = n;
  /* Breadth first: each found process brings in its children. */
  for (i = 0; i < n; i++)
    for (j = 0; j < total; j++)
      if (all[j].ppid == pids[i] && n < room) {
        int k, seen = 0;
        for (k = 0; k < n && !seen; k++) seen = pids[k] == all[j].pid;
        if (!seen) pids[n++] = all[j].pid;
      }
  free(all);
  *count = n;
  return pids;
}

uint64_t ScribCtrl_WritersActivity(void) {
  int count, roots, i;
  int* pids = WritersAndDescendants(0, &roots, &count);
  uint64_t sum = (uint64_t)count;
  for (i = 0; pids && i < count; i++) {
    uint64_t cpu = 0;
    if (KvUtils_ReadProcStat(pids[i], NULL, NULL, &cpu)) sum += cpu;
    sum += ReadIoChars(pids[i]);
    sum += ReadSchedUsecs(pids[i]);
  }
  free(pids);
  return sum;
}

int ScribCtrl_AWriterIsStopped(void) {
  int count, roots, i, stopped = 0;
  int* pids = WritersAndDescendants(0, &roots, &count);
  for (i = 0; pids && i < count && !stopped; i++) {
    char state = 0;
    stopped = KvUtils_ReadProcStat(pids[i], NULL, &state, NULL) && (state == 'T' || state == 't');
  }
  free(pids);
  return stopped;
}

static KvChildManager_ChildHandle WatchedWriter(int pid) {
  int i;
  for (i = 0; i < gWriterCount; i++)
    if (KvChildManager_GetPid(gWriters[i]) == pid) return gWriters[i];
  return NULL;
}

/* Descendants are no children of the proxy: plain kill, and before their
 * parents, so that none of them is handed to init alive. The writers go
 * through the child manager: a reaped pid may belong to another process. */
static int Kill(int pid, int* out) {
  KvError err = NULL;
  int count, roots, i;
  int* pids = WritersAndDescendants(pid, &roots, &count);
  for (i = count - 1; pids && i >= roots; i--) kill(pids[i], SIGKILL);
  for (i = 0; pids && i < roots; i++) {
    if (out) out[i] = pids[i];
    KvChildManager_SendSignal(WatchedWriter(pids[i]), SIGKILL, &err);
    KvError_Release(&err);  /* it sets none: a kill that fails is of a writer that ended */
  }
  free(pids);
  return roots;
}

int ScribCtrl_KillWriters(int* out) { return Kill(0, out); }

int ScribCtrl_KillWriter(int pid) { return pid > 0 && WatchedWriter(pid) ? Kill(pid, NULL) : 0; }
