/* The lean pass-through of XKB, XInput, RandR and generic events. */
#ifndef KREL_REC_PASSTHROUGH_KSLEANPROXY_H
#define KREL_REC_PASSTHROUGH_KSLEANPROXY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Adds the native-event handler that takes the events arriving on clients'
 * own real-server connections; returns the handler. */
void* KSLeanProxy_Init(void);

/* The pass-through forms of the four replaceable extensions (the proxy's
 * extension hooks): each registers its extension when the real server has it,
 * else nothing; KSLeanXKB_Init also switches the server's own XKB off. */
void KSLeanXKB_Init(void);
void KSLeanXInput_Init(void);
void KSLeanGE_Init(void);
void KSLeanRandR_Init(void);

/* The proxy's core keyboard changed its state (a key or button it delivered,
 * real or XTEST, or a state taken from the real server): the clients that
 * selected XKB StateNotify on the core keyboard through the pass-through get
 * one made here, in order with the events they get from the proxy; the real
 * server's own is not passed on to them. changed: the XKB state components
 * that changed; keycode and event_type: the event that changed them,
 * request_major and request_minor the request (the proxy's opcodes; 0 for
 * none); state: the server's XkbStateRec after it. Nothing without the XKB
 * pass-through. */
void KSLeanXKB_IndicateStateChange(const void* state, unsigned changed, int keycode, int event_type,
                                   int request_major, int request_minor);

/* The real server's core keyboard took another keyboard's keymap (keys came
 * from another device than the last, or a new keymap was loaded): the clients
 * that selected XKB NewKeyboardNotify on the core keyboard through the
 * pass-through get one made here, before the keys that follow; the real
 * server's own is not passed on to them. The fields are those of the real
 * server's notification (request_major the proxy's opcode, 0 for none). */
void KSLeanXKB_IndicateNewKeyboard(int old_device, int min_keycode, int max_keycode, int old_min_keycode,
                                   int old_max_keycode, unsigned changed, int request_major, int request_minor);

/* A client of the proxy changed the real server's keyboard on the main
 * connection (core keyboard mapping, modifier mapping or control requests):
 * XKB keymap reads are answered by the real server after it again. */
void KSLeanXKB_IndicateKeyboardChangeOnMain(void);

struct _Client;
/* A client of the proxy changed the keys of the real server's keymap (core
 * keyboard mapping): the clients that follow the keymap are to read it at the
 * change's notice before the next such change. */
void KSLeanXkbKeymap_IndicateOwnKeymapChange(struct _Client* changer);
/* Whether the client's change of keys is to wait for those reads of the one
 * before (a short while at most); 1: the client is no longer read, its
 * request is to be taken again later (the caller resets it). */
int KSLeanXkbKeymap_HoldKeymapChange(struct _Client* client);
/* The main connection selected every XKB MapNotify of the real server: the
 * clients' own notices wait for it from now on. */
void KSLeanXKB_IndicateMainHearsMapNotify(void);
/* An XKB MapNotify came on the main connection (notice: as
 * KSProxy_NativeMapNoticeOfEvent gives it), after the keys before it have
 * gone out: the clients' same notices go out now. */
void KSLeanXKB_IndicateMainMapNotify(const unsigned char* notice);
/* Brings in what the real server has sent on every client's own connection
 * (a round trip each) and writes it to the clients: the real server's XKB
 * notices of a keymap change then reach them before the proxy's MappingNotify
 * and the keys that follow, as from one server. */
void KSLeanProxy_DeliverOwnConnectionEvents(void);

#ifdef __cplusplus
}
#endif

#endif
