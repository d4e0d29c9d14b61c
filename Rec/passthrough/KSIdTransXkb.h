/* The log of the pass-through's identifier translation, which the proxy's
 * atom translation writes into as well. */
#ifndef KREL_REC_PASSTHROUGH_KSIDTRANSXKB_H
#define KREL_REC_PASSTHROUGH_KSIDTRANSXKB_H

#include "base/KSLog.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The section "KSDDX_idtrans_xkb" (entries without headers); null until
 * KSDDX_idtrans_xkb_Init made it. */
extern KSLogSection KSDDX_idtrans_xkb_Log;
void KSDDX_idtrans_xkb_Init(KvError* err);

#ifdef __cplusplus
}
#endif

#endif
