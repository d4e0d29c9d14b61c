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

#ifdef __cplusplus
}
#endif

#endif
