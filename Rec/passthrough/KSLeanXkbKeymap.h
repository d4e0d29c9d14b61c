/* A client's XKB keymap reads answered by the proxy from a copy taken at the
 * real server's notice of a change (see KSLeanXkbKeymap.c). */
#ifndef KREL_REC_PASSTHROUGH_KSLEANXKBKEYMAP_H
#define KREL_REC_PASSTHROUGH_KSLEANXKBKEYMAP_H

#include "Rec/passthrough/KSLeanProxyInt.h"

typedef struct KSLeanXkbKeymap_struct KSLeanXkbKeymap;

/* The client's translated XKB request (host order): 1 when it was answered
 * from the copy (through handler, the module's reply translation), 0 when it
 * goes to the real server. A request that may change the keyboard drops
 * every client's copy. */
int KSLeanXkbKeymap_Answer(KSLeanExtensionClientData* cd, const uint8_t* req, const uint8_t* end,
                           KSLeanReplyHandler handler);
/* Whether the translated XKB request must wait for what the proxy sent on the
 * main connection: keymap reads only when a client changed the keyboard
 * there (the real server then has to have the change first). */
int KSLeanXkbKeymap_NeedsMainConnectionFirst(const uint8_t* req);
/* The client's XkbSelectEvents (its affectWhich, affectMap and map fields)
 * on a device: which keymap parts it hears of changes to from now on. core:
 * the device is the core keyboard. */
void KSLeanXkbKeymap_NoteSelection(KSLeanExtensionClientData* cd, unsigned affect, unsigned affect_map,
                                   unsigned map, int core);
/* A MapNotify of the real server (notice: its 32 bytes as they came) is
 * about to go to the client. */
void KSLeanXkbKeymap_IndicateMapNotify(KSLeanExtensionClientData* cd, const uint8_t* notice);
/* The real server's core keyboard took another keymap: every client's copy
 * is taken anew, before the clients are told. */
void KSLeanXkbKeymap_IndicateNewKeyboard(void);
void KSLeanXkbKeymap_Free(KSLeanExtensionClientData* cd);

#endif
