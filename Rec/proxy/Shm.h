/* MIT-SHM for the proxy's clients. The proxy keeps no pixels of its own: the
 * real server holds them all, and it never sees a client's segment (it may
 * run elsewhere). So the proxy offers no shared pixmaps (QueryVersion says
 * so and ShmCreatePixmap is refused, as any server may do), ShmGetImage
 * fills the segment from the real server's pixels, and ShmPutImage becomes
 * ordinary PutImage of the rectangle the client names (only of the parts its
 * GC's clip lets through), forwarded and recorded like any other image. */
#ifndef KREL_PROXY_SHM_H
#define KREL_PROXY_SHM_H

/* Registers the server's MIT-SHM and takes over its ShmPutImage; once per
 * generation, in place of ShmExtensionInit. */
void KSDDX_ShmExtensionInit(void);

#endif
