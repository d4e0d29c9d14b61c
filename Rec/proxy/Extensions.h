/* The server's extension initialisation with four replaceable extensions:
 * XInput, the generic-event extension, XKB and RandR can each be registered
 * by a procedure of the pass-through instead of the server's own (the
 * configuration decides, before the server initialises its extensions). A
 * null hook keeps the server's extension. */
#ifndef KREL_PROXY_EXTENSIONS_H
#define KREL_PROXY_EXTENSIONS_H

typedef void (*KSExtensionInitProc)(void);
struct _Client;
typedef int (*KSRequestProc)(struct _Client* client);

void SetXkbExtensionInitProc(KSExtensionInitProc proc);
void SetXInputExtensionInitProc(KSExtensionInitProc proc);
void SetGEExtensionInitProc(KSExtensionInitProc proc);
void SetRandRExtensionInitProc(KSExtensionInitProc proc);

/* Once per generation before the extensions: the proxy's GLX renders with
 * the server's software GL provider on every screen, drawing through the
 * proxy's own drawing operations. The proxy has no Composite, and GLX must
 * know it before it looks for one. */
void KSDDX_InitGlx(void);

/* Puts proc and swapped_proc in front of the registered extension name: the
 * server's own procedures go to *own and *own_swapped, for the requests the
 * new ones pass on. Nothing changes when no extension has the name. */
void KSDDX_TakeOverRequests(const char* name, KSRequestProc proc, KSRequestProc swapped_proc,
                            KSRequestProc* own, KSRequestProc* own_swapped);

#endif
