// Rooms lent by the writer to the compressor queues of its files (KvL1Room.h).
#include "recfile/KvL1Room.h"

#include <stdint.h>
#include <stdlib.h>

struct KvL1Room_struct {
  KvL1Room* prev;  // in the list of held rooms, or of kept ones (next only)
  KvL1Room* next;
  size_t size;
  int holders;
  alignas(16) unsigned char bytes[];
};

namespace {

// The rooms somebody holds, the last taken first (the writer looks for the room it is
// writing from); and the rooms kept for the next take.
KvL1Room* gHeld = nullptr;
KvL1Room* gKept = nullptr;
size_t gKeptBytes = 0, gHeldBytes = 0;

void Link(KvL1Room* r) {
  gHeldBytes += r->size;
  r->prev = nullptr;
  r->next = gHeld;
  if (gHeld) gHeld->prev = r;
  gHeld = r;
}

void Unlink(KvL1Room* r) {
  gHeldBytes -= r->size;
  (r->prev ? r->prev->next : gHeld) = r->next;
  if (r->next) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
}

}  // namespace

extern "C" {

KvL1Room* KvL1Room_Take(size_t bytes) {
  // The smallest kept room that fits: a browser's images come in a few sizes.
  KvL1Room** best = nullptr;
  for (KvL1Room** at = &gKept; *at; at = &(*at)->next)
    if ((*at)->size >= bytes && (!best || (*at)->size < (*best)->size)) best = at;
  KvL1Room* r;
  if (best) {
    r = *best;
    *best = r->next;
    gKeptBytes -= r->size;
  } else {
    if (bytes > SIZE_MAX - sizeof(KvL1Room)) return nullptr;
    r = static_cast<KvL1Room*>(malloc(sizeof(KvL1Room) + bytes));
    if (!r) return nullptr;
    r->size = bytes;
  }
  r->holders = 1;
  Link(r);
  return r;
}

unsigned char* KvL1Room_Bytes(KvL1Room* room) { return room->bytes; }

void KvL1Room_Give(KvL1Room* room) {
  if (!room || --room->holders > 0) return;
  Unlink(room);
  // Kept rooms make room for a larger one by going first, the oldest first.
  if (room->size > KvL1Room_KeptBytes) {
    free(room);
    return;
  }
  while (gKeptBytes + room->size > KvL1Room_KeptBytes && gKept) {
    KvL1Room** last = &gKept;
    while ((*last)->next) last = &(*last)->next;
    gKeptBytes -= (*last)->size;
    free(*last);
    *last = nullptr;
  }
  room->next = gKept;
  gKept = room;
  gKeptBytes += room->size;
}

size_t KvL1Room_HeldBytes(void) { return gHeldBytes; }

KvL1Room* KvL1_RoomHolding(const void* p, size_t n) {
  auto at = reinterpret_cast<uintptr_t>(p);
  for (KvL1Room* r = gHeld; r; r = r->next) {
    auto from = reinterpret_cast<uintptr_t>(r->bytes);
    if (at >= from && at - from <= r->size && n <= r->size - (at - from)) {
      ++r->holders;
      return r;
    }
  }
  return nullptr;
}

}  // extern "C"
