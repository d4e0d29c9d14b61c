/* Key recording: what the proxy records of the keyboard (nothing, every key with its
 * keycode, or only how many keys are held down), the keyboard's indicator lights, its
 * keysym group and its layout. The layout is fetched from the real X server over a
 * second connection with XKB and written by a child into a keyboard-layout file of
 * the recording directory ("xkm.N.0.scrib"), to which key files and mot files refer by
 * number. Main thread only. */
#ifndef KREL_REC_CONTROL_KSKEYREC_H
#define KREL_REC_CONTROL_KSKEYREC_H

#include <stddef.h>
#include <stdint.h>

#include "base/KvError.h"

/* The XKB map notices of a change that touches only keys' own parts (the masks of
 * <X11/XKB.h>): the proxy and the layout writer judge such a change alike. */
#define KEYS_ONLY_CHANGES                                                                                \
  (XkbKeySymsMask | XkbKeyActionsMask | XkbKeyBehaviorsMask | XkbExplicitComponentsMask | XkbModifierMapMask | \
   XkbVirtualModMapMask)

#ifdef __cplusplus
extern "C" {
#endif

struct KvL3OutFile_struct;

/* Key-recording modes. */
enum {
  KSKeyRec_Disabled = 0,
  KSKeyRec_Enabled = 1,
  KSKeyRec_EnabledWithoutKeycode = 2
};
/* Flags of the mode requests. */
enum {
  KSKeyRec_Flag_UndoWhenClientGoes = 1,
  KSKeyRec_Flag_Default = 4
};

/* Sets the default and the current mode, opens the XKB connection to the real display
 * (without it no layout, group or indicator change is seen) and reads the group and
 * the lit indicators. */
void KSKeyRec_Init(int mode, KvError* err);
/* The default mode with KSKeyRec_Flag_Default, else the current one. */
int KSKeyRec_GetKeyRecMode(unsigned flags);
/* With KSKeyRec_Flag_Default only the default changes. Otherwise the current mode
 * changes (its mode frame is written while a file is open) and, with
 * KSKeyRec_Flag_UndoWhenClientGoes, the client's end brings the default back. A mode
 * outside 0..2 is refused: 0, and nothing changes. */
int KSKeyRec_SetKeyRecMode(void* client, unsigned flags, int mode, KvError* err);
/* Back to the default mode; forgets the undo client. The flags are not used. */
int KSKeyRec_ClearKeyRecMode(unsigned flags, KvError* err);
/* Told after every change of the default mode (is_default 1) or the current one, with
 * the mode before; to_default: the current mode became the default one (a clear, a
 * client's undo, the start). */
typedef void (*KSKeyRec_ModeChangedProc)(int is_default, int old_mode, int to_default);
void KSKeyRec_SetModeChangedHook(KSKeyRec_ModeChangedProc proc);
/* The window layout writers mark their fetch at (0 without the XKB connection) with
 * the cookie of this proxy, and the handling of what has arrived on that connection by
 * now, without waiting. */
unsigned long KSKeyRec_LayoutMarkerWindow(void);
unsigned long KSKeyRec_LayoutMarkerCookie(void);
void KSKeyRec_TakeArrivedXkbEvents(void);
/* The core keyboard's keys as the XKB connection has them now: whether they are
 * known, a digest of them (equal for equal keys), and them written to fd for a
 * layout writer (the bytes written; 0 when unknown or the write failed). */
int KSKeyRec_KeysKnown(void);
uint64_t KSKeyRec_KeysSignature(void);
size_t KSKeyRec_WriteKeys(int fd);
/* The layout around the keys: equal for layouts of the same names, else new at
 * every change. */
uint64_t KSKeyRec_LayoutBase(void);
/* Any client's end: undoes its mode setting when it made one with the undo flag. */
void KSKeyRec_IndicateClientGone(void* client, KvError* err);
/* Every key press and release the proxy delivers (type KeyPress or KeyRelease, the
 * keycode, the modifier state before the event). */
void KSKeyRec_IndicateKeyboardEvent(int type, int keycode, unsigned state, KvError* err);

/* Recording events: layout numbering restarts with a recording and with a directory
 * change; the layout is written again after a start, abort, finish or change. */
void KSKeyRec_IndicateStartOfRecording(const char* dir, KvError* err);
void KSKeyRec_IndicateChangeOfRecordingDir(const char* old_dir, const char* new_dir, KvError* err);
void KSKeyRec_IndicateAbortRecording(KvError* err);
void KSKeyRec_IndicateFinishRecording(const char* dir, KvError* err);
/* Before the recording's last file closes: a layout still being written for a change
 * gets its frame in that file. The finish completes only when no layout writer runs
 * (the count), and hears of each one's end (ScribCtrlFL_IndicateLayoutWriterEnded). */
int KSKeyRec_LayoutWritersRunning(void);
void KSKeyRec_IndicateBeforeFinishRecording(KvError* err);
/* Before the key-file writer is forked: writes the layout file of dir when needed, so
 * that the key file can refer to it. */
void KSKeyRec_IndicateBeforeForkForWritingAKeyfile(const char* dir, KvError* err);
/* In the key-file writer, into its key file (the current file): the layout (when
 * keyboard configuration is synchronised), group, mode frame, lit indicators. */
void KSKeyRec_WriteDataForKeyfile(KvError* err);
/* For other writers: the layout file when needed and its KeyboardLayout frame (when
 * keyboard configuration is synchronised); the mode frame. */
void KSKeyRec_WriteKeyboardLayout(struct KvL3OutFile_struct* file, const char* dir, KvError* err);
void KSKeyRec_WriteKeyRecModeAndState(struct KvL3OutFile_struct* file, KvError* err);

#ifdef __cplusplus
}
#endif

#endif
