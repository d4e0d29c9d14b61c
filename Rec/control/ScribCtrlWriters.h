/* The writer children of the running recording (key-file writers, glyph
 * writers, the compressor and file writer of each mot file), as far as the
 * proxy must watch them: a finish waits for all of them, so one that is
 * stopped or blocked for good (a dead NFS mount, a full pipe) would hold the
 * finish, and with it the proxy's shutdown, for ever. The file list measures
 * their activity while it waits and kills them, with everything they started,
 * once nothing moves any more. Main thread only. */
#ifndef KREL_REC_CONTROL_SCRIBCTRLWRITERS_H
#define KREL_REC_CONTROL_SCRIBCTRLWRITERS_H

#include <stdint.h>

#include "base/KvChildManager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Watches the child until it ends. At most SCRIBCTRL_MAX_WRITERS are watched;
 * further ones are not (they are still counted by the file list). */
#define SCRIBCTRL_MAX_WRITERS 64
void ScribCtrl_TrackWriter(KvChildManager_ChildHandle child);

/* Writers that have not ended yet. */
int ScribCtrl_LiveWriterCount(void);

/* A number that changes whenever a watched writer or one of its descendants
 * reads, writes or uses the processor; equal values a while apart mean that
 * none of them got anywhere meanwhile. */
uint64_t ScribCtrl_WritersActivity(void);

/* 1 when a watched writer or one of its descendants is stopped (by a signal or a
 * tracer): it gets nowhere until somebody else lets it go on. */
int ScribCtrl_AWriterIsStopped(void);

/* SIGKILL to every watched writer and its descendants (collected before the
 * first signal, so that none is left behind reparented). Their exit callbacks
 * run from the child manager's next poll. Returns the number of writers
 * signalled; their pids go into pids (room for SCRIBCTRL_MAX_WRITERS). */
int ScribCtrl_KillWriters(int* pids);

/* The same for the one watched writer of that pid and its descendants; 0 when no
 * watched writer has that pid (it ended already), else 1. */
int ScribCtrl_KillWriter(int pid);

#ifdef __cplusplus
}
#endif

#endif
