/* The real server's XKB MapNotify events from a client's own connection go to
 * the client in order with the keys (see KSXkbNoticeOrder.c). */
#ifndef KREL_REC_PASSTHROUGH_KSXKBNOTICEORDER_H
#define KREL_REC_PASSTHROUGH_KSXKBNOTICEORDER_H

#include "Rec/passthrough/KSLeanProxyInt.h"

/* Whether the XKB event from the client's own connection (host order, as
 * the real server sent it) is kept back until the main connection has
 * brought the same notice, and the keys before it: then it is copied and 1
 * returned, and it goes to the client later. */
int KSXkbNoticeOrder_Holds(KSLeanExtensionClientData* cd, const uint8_t* ev, size_t bytes);
/* The client is gone: what was kept for it goes too. */
void KSXkbNoticeOrder_Free(KSLeanExtensionClientData* cd);

#endif
