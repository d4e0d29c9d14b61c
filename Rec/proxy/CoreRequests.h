/* Core requests answered from, or forwarded to, the real server instead of the
 * proxy's own state: the font path (the proxy's fonts are the real server's)
 * and the screen saver (the real screen is the one that blanks). */
#ifndef KREL_PROXY_COREREQUESTS_H
#define KREL_PROXY_COREREQUESTS_H

#include "dixstruct.h"

int xnestProcSetFontPath(ClientPtr client);
int xnestProcGetFontPath(ClientPtr client);
int xnestProcSetScreenSaver(ClientPtr client);
int xnestProcGetScreenSaver(ClientPtr client);

/* Puts the four handlers into the core dispatch table. The server's handlers
 * for byte-swapped clients swap the request and then call this table, so
 * both byte orders get them. */
void xnestInstallCoreRequestHandlers(void);

/* Writes a reply the way of every server reply: through the pass-through's
 * writer once it is set, else through the server's reply swap table. */
void KSDDX_WriteReply(ClientPtr client, int size, void* rep);

#endif
