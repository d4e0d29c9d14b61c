/* The status popup that the proxy shows on the real screen. */
#ifndef KREL_REC_CONTROL_KSERRORPOPUP_H
#define KREL_REC_CONTROL_KSERRORPOPUP_H

#include "base/KvError.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the popup's default behaviours, geometry and colours; shows nothing. */
void KSErrorPopup_Init(KvError* err);
/* Creates the popup on the real screen and follows recording sessions. */
void KSErrorPopup_Start(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
