/* The recording area and the key interceptors of the proxy. */
#ifndef KREL_REC_CONTROL_KSRECORDINGAREA_H
#define KREL_REC_CONTROL_KSRECORDINGAREA_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

void KSRecordingArea_Init(KvError* err);
/* Clears the tables of key-press and key-release interceptors. */
void KSEventInterceptor_Init(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
