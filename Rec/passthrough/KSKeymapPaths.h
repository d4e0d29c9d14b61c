/* How a keymap change of the real server reaches the proxy's clients, and the
 * order the paths keep. A plain server tells a client of a change by its XKB
 * notices first, then the core MappingNotify, and every key typed after the
 * change comes under the new map; the proxy's clients see the same.
 *
 * 1. The core refresh (Rec/proxy/Events.c). The real server's core
 *    MappingNotify arrives on the proxy's main connection. Notices that come
 *    in a row (a burst: xdotool, xmodmap, an input method changing a spare
 *    key) fold into one: one XRefreshKeyboardMapping for the burst, for the
 *    union of the keys changed. Then, in this order: the keys read before the
 *    burst go out (under the old map); every client's own connection is
 *    synced and what it holds is delivered (path 2); the key recording takes
 *    what its XKB connection heard of the change (its fetch of the keys); a
 *    copy still waiting for its snapshot (path 3) is settled; the core
 *    MappingNotify goes to every running client. After that notice the
 *    proxy has no round trip of the change left to make. The main
 *    connection's events, and those a client's own connection brings outside
 *    a sync, are taken at most as many at a time as were queued and for a
 *    bounded time, so a flood never keeps the loop from its clients or from
 *    SIGTERM, on a busy machine neither.
 *
 * 2. XKB notices (Rec/passthrough/KSLeanModules.c). The real server sends a
 *    client's MapNotify, NamesNotify and the rest on that client's own
 *    connection; they are written to the client as they came, in sequence
 *    after whatever the client was last written. A MapNotify waits, with the
 *    XKB events after it, until the main connection has brought the same
 *    notice and the keys read before it there have gone out
 *    (KSXkbNoticeOrder.c): a key typed under a change reaches the client
 *    before the notice of the next. A NewKeyboardNotify and the StateNotify
 *    of the core keyboard are made by the proxy itself from the main
 *    connection's, in order with the keys.
 *
 * 3. The per-client copies (Rec/passthrough/KSLeanXkbKeymap.c). A MapNotify
 *    of the core keyboard that goes to a client which follows keymap changes
 *    makes the snapshot of that change the client's copy of its keymap reads
 *    (KSKeymapSnapshot.c: a thread read them the moment the real server told
 *    of the change); a notice of another keyboard leaves the copy as it is.
 *    Without an exact snapshot the copy is dropped and a new one asked for:
 *    it is taken once the client's own connection has no more events queued,
 *    so once per burst, never once per notice. A MapNotify that was queued
 *    before that copy began is in the copy already; one that came later
 *    (during the copy's round trips) brings the next copy: after every burst
 *    the copy is the settled keymap. A new keyboard brings a new copy, taken
 *    so, for every client. The real server's next MapNotify of the core
 *    keyboard waits on the main connection, briefly, while a client that
 *    follows the keymap was sent keys under its last notice and has not read
 *    the map since: it reads the copy of the change its keys were typed with.
 *    It waits until the client's reads pause (GTK reads the map at the
 *    notices and again at the key, a few milliseconds later); a client that
 *    reads the map twice at a notice with more time between (Qt: its virtual
 *    modifiers, then the whole map) keeps the copy its reads began with for the
 *    reads it has not made yet, when the next notice comes between. No notice
 *    waits while the proxy waits for the real server inside a client's
 *    request (a copy's exposures, which come behind it): no client could read
 *    meanwhile.
 *
 * 4. The watch connection (KSLeanXkbKeymap.c). Names, compatibility map,
 *    indicator maps and controls change with notices a client need not have
 *    selected: the proxy's own connection hears of them all and drops those
 *    reads from every copy; it is read before each answer from a copy.
 *
 * 5. Changes made through the proxy. A change of modifiers or controls drops
 *    every copy: later reads go to the real server, after the change. A change
 *    of keys (xdotool's spare key) keeps the copies of the clients told of it
 *    until its notice brings the next (path 3), and the changing client's next
 *    change of keys waits, briefly, until those clients have read from the
 *    copy of the one before. */
#ifndef KREL_REC_PASSTHROUGH_KSKEYMAPPATHS_H
#define KREL_REC_PASSTHROUGH_KSKEYMAPPATHS_H

/* Path 1's end: the burst of core mapping notices seen so far is refreshed
 * and told (Rec/proxy/Events.c); nothing when none is pending. */
void KSDDX_SettleMappingChange(void);

struct _Client;
/* Path 3: takes the keymap copies the client's MapNotify notices asked for,
 * once what its own connection had queued has been delivered. */
void KSLeanXkbKeymap_TakeWantedCopies(struct _Client* client);
/* Path 1, before the core notice: every copy still waiting for the snapshot
 * of its notice gets it (waited for briefly) or is taken now, so no read of
 * a client told of the change waits on a round trip still to come. */
void KSLeanXkbKeymap_SettleAwaitedCopies(void);
/* Path 3: key events went to the client (they were typed with the keymap of
 * its last notice). */
void KSLeanXkbKeymap_IndicateKeysWritten(struct _Client* client);
/* Path 3: the real server's MapNotify (notice, its 32 bytes) came on the main
 * connection, the keys before it have gone out: 1 when it is to wait (the
 * caller puts it back and takes it again at the loop's next pass), because
 * a client that follows the keymap has keys typed with its last notice and
 * has not read the map at that notice yet, or read it a moment ago: it would
 * read the map of this change (a toolkit reads when it comes to the notice,
 * or to the key, or both). A client not read in time is not waited for again
 * until it reads from a copy once more; the wait is KSLeanXkbKeymap_MainWaitMsecs at most. It
 * does not wait when the clients cannot be served meanwhile (may_wait 0). */
int KSLeanXkbKeymap_MainNoticeWaits(const unsigned char* notice, int may_wait);
/* That bound: KSXKBKEYMAP_HOLD_MSECS (250 ms). */
int KSLeanXkbKeymap_MainWaitMsecs(void);

#endif
