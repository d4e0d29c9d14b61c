/* The proxy's own XINERAMA extension: the real server's Xinerama layout,
 * asked for on every request. */
#ifndef KREL_PROXY_XINERAMA_H
#define KREL_PROXY_XINERAMA_H

/* Registers the extension when the real server's Xinerama is active and the
 * proxy does not run inside a -parent window. */
void KSPanoramiXExtensionInit(void);

#endif
