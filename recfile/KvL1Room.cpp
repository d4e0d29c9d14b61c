// Rooms lent by the writer to the compressor queues of its files (KvL1Room.h).
#include "recfile/KvL1Room.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

// The bytes are a mapping of their own that forked children do not get: the recording's
// compressor and file writer are forked once a file, every two seconds, and live as long
// as the file; every room shared with them would be copied page by page on the writer's
// next cut into it. A child starts with no rooms at all.
struct KvL1Room_struct {
  KvL1Room* prev;  // in the list of held rooms, or of kept ones (next only)
  KvL1Room* next;
  size_t size;
  size_t mapped;
  int holders;
  unsigned char* bytes;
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

void ForgetAllInChild() {
  gHeld = gKept = nullptr;
  gKeptBytes = gHeldBytes = 0;
}

void Free(KvL1Room* r) {
  munmap(r->bytes, r->mapped);
  free(r);
}

// A room of a fresh mapping, or null.
KvL1Room* NewRoom(size_t bytes) {
  static bool forgetsInChild = pthread_atfork(nullptr, nullptr, ForgetAllInChild) == 0;
  (void)forgetsInChild;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (bytes == 0) bytes = 1;
  if (bytes > SIZE_MAX - page) return nullptr;
  const size_t mapped = (bytes + page - 1) / page * page;
  auto* r = static_cast<KvL1Room*>(malloc(sizeof(KvL1Room)));
  if (!r) return nullptr;
  void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) {
    free(r);
    return nullptr;
  }
  // Without it the room only costs its copies after a fork, as before.
  madvise(at, mapped, MADV_DONTFORK);
  r->bytes = static_cast<unsigned char*>(at);
  r->size = bytes;
  r->mapped = mapped;
  return r;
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
  } else if (!(r = NewRoom(bytes))) {
    return nullptr;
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
    Free(room);
    return;
  }
  while (gKeptBytes + room->size > KvL1Room_KeptBytes && gKept) {
    KvL1Room** last = &gKept;
    while ((*last)->next) last = &(*last)->next;
    gKeptBytes -= (*last)->size;
    Free(*last);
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
