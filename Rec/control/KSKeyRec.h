/* Key recording: the key-recording mode and the keyboard events it writes. */
#ifndef KREL_REC_CONTROL_KSKEYREC_H
#define KREL_REC_CONTROL_KSKEYREC_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* mode: 0 disabled, 1 enabled, 2 enabled without keycodes. */
void KSKeyRec_Init(int mode, KvError* err);
/* Every key press and release the proxy delivers (type KeyPress or
 * KeyRelease, the keycode, the modifier state before the event). */
void KSKeyRec_IndicateKeyboardEvent(int type, int keycode, unsigned state, KvError* err);

/* The recording's course, as the file set and file list tell it. */
void KSKeyRec_IndicateStartOfRecording(const char* dir, KvError* err);
void KSKeyRec_IndicateAbortRecording(KvError* err);
void KSKeyRec_IndicateFinishRecording(const char* dir, KvError* err);
void KSKeyRec_IndicateChangeOfRecordingDir(const char* old_dir, const char* new_dir, KvError* err);
/* Right before a key-file writer is forked for a key file in dir. */
void KSKeyRec_IndicateBeforeForkForWritingAKeyfile(const char* dir, KvError* err);
/* In the key-file writer: the keyboard state into the key file. */
void KSKeyRec_WriteDataForKeyfile(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
