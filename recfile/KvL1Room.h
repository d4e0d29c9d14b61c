/* Rooms: memory a writer fills with bytes that it then writes into recording files,
 * which a compressor's queue may keep as they are instead of copying them.
 *
 * A browser puts a window-sized image many times a second. The proxy cuts the part a
 * clip lets through into a room, sends it from there and records it from there; a
 * compressor's pipe takes only a part of such a burst at once, and what waits for it
 * used to be copied once more into the queue. The queue now holds on to the room for
 * the bytes that wait (KvL1_RoomHolding), and the writer takes another room for its
 * next image: each byte of the image is copied once on its way to the compressor.
 *
 * Rooms whose last holder let go are kept for the next take, up to a bound, so that a
 * steady stream of images reuses the same memory instead of fresh pages (every fresh
 * page costs a fault on its first touch). Only the writing thread takes, holds and
 * gives rooms. */
#ifndef KREL_RECFILE_KVL1ROOM_H
#define KREL_RECFILE_KVL1ROOM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvL1Room_struct KvL1Room;

/* A room of at least `bytes` bytes that nobody else holds, its bytes as they were
 * left (not cleared); null when memory runs out. */
KvL1Room* KvL1Room_Take(size_t bytes);
/* The room's first byte. */
unsigned char* KvL1Room_Bytes(KvL1Room* room);
/* The taker, or a holder, lets go of the room: its bytes must not change while
 * anyone else holds it. */
void KvL1Room_Give(KvL1Room* room);

/* The bytes of all rooms somebody holds. */
size_t KvL1Room_HeldBytes(void);

/* The taken room that holds all n bytes from p, held once more for the caller (who
 * gives it back when done with them); null when no room holds them. */
KvL1Room* KvL1_RoomHolding(const void* p, size_t n);

/* Rooms kept for the next take when nobody holds them, at most this many bytes. */
enum { KvL1Room_KeptBytes = 16 << 20 };

#ifdef __cplusplus
}
#endif

#endif
