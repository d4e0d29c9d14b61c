/* The proxy's own procedures for the recording server's user-interface table
 * (Rec/control/KvRecUI.h): the main connection to the real display with its
 * X error handlers, event pumping, the proxy's own options ("-version",
 * "-nosunview"), the screen geometry and the screen windows on the real
 * server. */
#ifndef KREL_PROXY_PROXYUI_H
#define KREL_PROXY_PROXYUI_H

#include "Rec/control/KvRecUI.h"

/* Sets every slot of table to the proxy's procedure. */
void KSProxyUI_FillUIFunctions(KvRecUIFunctions* table);

#endif
