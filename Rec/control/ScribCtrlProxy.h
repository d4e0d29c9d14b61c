/* What the recording control asks of the proxy it runs in, besides the real
 * display and the loop's timers (Rec/proxy/Display.h, Rec/proxy/Handlers.h). */
#ifndef KREL_REC_CONTROL_SCRIBCTRLPROXY_H
#define KREL_REC_CONTROL_SCRIBCTRLPROXY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The proxy's own display as its writer children open it (":N.0", N the number
 * the server listens on, also when -displayfd chose it). */
const char* KSDDX_OwnDisplayName(void);
/* The authorization file the server was started with ("-auth"), or null. */
const char* KSDDX_AuthorizationFile(void);

#ifdef __cplusplus
}
#endif

#endif
