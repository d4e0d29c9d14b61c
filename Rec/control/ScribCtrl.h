/* The recording file set of the running recording: which layer-3 file is
 * open, and how it is finished. */
#ifndef KREL_REC_CONTROL_SCRIBCTRL_H
#define KREL_REC_CONTROL_SCRIBCTRL_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;

/* The open recording file, null while none is open; the recording wrappers
 * record only while it is set. */
extern struct KvL3OutFile_struct* ScribCtrl_File;
/* Writes the end frames of the open file and closes it; nothing when no file
 * is open. next_file is the file that follows, or null at the end. */
void ScribCtrl_Finish(void* next_file, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
