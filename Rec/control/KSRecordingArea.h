/* The recording area and the key interceptions of the proxy.
 *
 * Control clients ask for keys to be watched (a hot key that stops recording, say):
 * every key press or release on a proxy screen's window is matched against the
 * interceptions, newest first; each match is reported to the control clients that
 * selected intercepted keys, and the key reaches the applications only when every
 * matching interception passes it on. Main thread only. */
#ifndef KREL_REC_CONTROL_KSRECORDINGAREA_H
#define KREL_REC_CONTROL_KSRECORDINGAREA_H

#include <stdint.h>

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a key interception matches: (state & fModifierMask) == fModifierValue, the
 * keycode (-1: any key), and the kind of event. */
typedef struct KSEventInterceptor_KeyInterception_struct {
  int32_t fModifierMask;
  int32_t fModifierValue;
  int32_t fKeycode;
  int32_t fOnPress;
  int32_t fOnRelease;
  int32_t fPassOn;
} KSEventInterceptor_KeyInterception;

typedef struct KSEventInterceptor_Node_struct {
  int32_t fKind; /* 0: key interception, the only kind */
  KSEventInterceptor_KeyInterception* fInterception;
  uint32_t fId; /* the control extension's id */
  struct KSEventInterceptor_Node_struct* fNext;
  struct KSEventInterceptor_Node_struct** fLink; /* the pointer that points here */
} KSEventInterceptor_Node;

void KSRecordingArea_Init(KvError* err);
/* Clears the tables of key-press and key-release handlers of the screens. */
void KSEventInterceptor_Init(KvError* err);
/* Puts a new interception first and makes sure every proxy screen's window has its
 * key handlers (they stay registered). Null and err set when memory runs out. */
KSEventInterceptor_Node* KSEventInterceptor_DefineInterception_Key(uint32_t id, int modifierMask,
                                                                   int modifierValue, int keycode,
                                                                   int onPress, int onRelease,
                                                                   int passOn, KvError* err);
/* 1 when an interception with that id was found (it is unlinked and freed), else 0. */
int KSEventInterceptor_DeleteInterception(uint32_t id);

#ifdef __cplusplus
}
#endif

#endif
