/* The facts of another process that /proc/<pid>/stat gives: its state, its parent and
 * the processor time it has used. Reads with open and read only (no stdio, no
 * allocation), so that the X server's code may call it as well. */
#ifndef KREL_BASE_KVPROCSTAT_H
#define KREL_BASE_KVPROCSTAT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the stat line of process pid: 1 with *ppid its parent, *state the state letter
 * ('R', 'S', 'T', ...) and *cpuTicks its user and system time in clock ticks (0 when the
 * line ends before them); 0 when the process is gone or the line does not read. Each
 * out-parameter may be null. */
int KvUtils_ReadProcStat(int pid, int* ppid, char* state, uint64_t* cpuTicks);

#ifdef __cplusplus
}
#endif

#endif
