/* The keymap of the real server's core keyboard as it was at each of its
 * changes, read by a thread of its own the moment the real server tells of the
 * change (see KSKeymapSnapshot.c). Plain types only: the server-side files of
 * the pass-through use it without Xlib's or XCB's headers. */
#ifndef KREL_REC_PASSTHROUGH_KSKEYMAPSNAPSHOT_H
#define KREL_REC_PASSTHROUGH_KSKEYMAPSNAPSHOT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the thread's connection to the real server (display_name: as for
 * XOpenDisplay) and starts the thread; 1 when it runs. Tried once: after a
 * failure, or once the thread has ended, it stays off and 0 is returned. */
int KSKeymapSnapshot_Start(const char* display_name);
/* Ends the thread and closes its connection; also at exit. */
void KSKeymapSnapshot_Stop(void);

/* The id of the real server's core keyboard while the thread runs, else 0. */
int KSKeymapSnapshot_CoreKeyboard(void);

/* A read of the keymap's map (an XKB GetMap of the core keyboard; the whole
 * request in host order, its padding cleared) that the thread sends at every
 * change from now on. Other reads, reads of another device, and more than
 * the thread keeps, are not taken. */
void KSKeymapSnapshot_AddRead(const uint8_t* request, size_t bytes);

/* The replies (host order, as the real server sent them) to the reads, as
 * the keymap was right after the change the notice tells of: notice is an
 * XKB MapNotify of the core keyboard as the real server sent it to another
 * connection (32 bytes; its sequence number is not compared). *serial: the
 * version the last notice looked up matched (0 at first); versions up to it
 * are not looked at, and it becomes the one found. skip: how many versions of
 * the same notice come first (the real server made the same notice more than
 * once within its millisecond, and the versions of the first ones were not
 * looked up in time). Waits up to wait_msecs for
 * the thread, which may not have been told yet or still be reading.
 * Returns 1 when the version is exact (read before any later change) and
 * every GetMap has its reply (replies[i], malloc'ed, to be freed; null for
 * the other reads); 0 when there is none to be had; -1 when it may still
 * come. Every replies[i] is null unless 1 is returned. */
int KSKeymapSnapshot_Take(const uint8_t* notice, int skip, int wait_msecs, uint64_t* serial, size_t count,
                          const uint8_t* const* requests, const size_t* request_bytes, uint8_t** replies,
                          size_t* reply_bytes);

#ifdef __cplusplus
}
#endif

#endif
