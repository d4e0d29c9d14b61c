/* Keyboard requests of the proxy's clients answered by, or forwarded to, the
 * real server: with "syncKeyboardConfig" the proxy keeps no keyboard
 * configuration of its own. */
#ifndef KREL_PROXY_KEYBOARDREQUESTS_H
#define KREL_PROXY_KEYBOARDREQUESTS_H

#include "dixstruct.h"

int xnestProcQueryKeymap_SyncKeyboardConfig(ClientPtr client);
int xnestProcChangeKeyboardMapping_SyncKeyboardConfig(ClientPtr client);
int xnestProcGetKeyboardMapping_SyncKeyboardConfig(ClientPtr client);
int xnestProcChangeKeyboardControl_SyncKeyboardConfig(ClientPtr client);
int xnestProcGetKeyboardControl_SyncKeyboardConfig(ClientPtr client);
int xnestProcSetModifierMapping_SyncKeyboardConfig(ClientPtr client);
int xnestProcGetModifierMapping_SyncKeyboardConfig(ClientPtr client);

/* "-reject-keymap-changes": BadAccess, nothing changes. */
int xnestProcSetModifierMapping_Reject(ClientPtr client);
int xnestProcChangeKeyboardMapping_Reject(ClientPtr client);

/* Puts the handlers above into the core dispatch table as the options and
 * the configuration ask. */
void xnestInstallKeyboardRequestHandlers(void);

#endif
