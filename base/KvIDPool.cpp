// ID pools. The returned list is the stack the pool hands numbers out of; beside it a
// hash set of the same numbers answers "is this number free?" in constant time, so a
// number returned twice (or never handed out) cannot end up in the list twice.
#include "base/KvIDPool.h"

#include <stdlib.h>

#include <new>
#include <unordered_set>

namespace {

using FreeSet = std::unordered_set<uint32_t>;

FreeSet* Index(KvIDPool* pool) { return static_cast<FreeSet*>(pool->free_index); }

// Pushes number onto the returned list; 0 and err set when memory runs out.
int Push(KvIDPool* pool, uint32_t number, KvError* err) {
  auto* node = static_cast<KvIDPool_ReturnedNode*>(Kvmem_alloc(sizeof(KvIDPool_ReturnedNode), err));
  if (!node) return 0;
  try {
    Index(pool)->insert(number);
  } catch (const std::bad_alloc&) {
    free(node);
    Kvmem_SetOutOfMemError(err);
    return 0;
  }
  node->number = number;
  node->next = pool->returned;
  pool->returned = node;
  return 1;
}

}  // namespace

extern "C" {

KvIDPool* KvIDNewPool(KvError* err) {
  auto* pool = static_cast<KvIDPool*>(Kvmem_alloc(sizeof(KvIDPool), err));
  if (!pool) return nullptr;
  pool->next = 0;
  pool->returned = nullptr;
  pool->wait_count = 0;
  pool->wait_time.td_sec = 0;
  pool->wait_time.td_usec = 0;
  pool->free_index = new (std::nothrow) FreeSet();
  if (!pool->free_index) {
    free(pool);
    Kvmem_SetOutOfMemError(err);
    return nullptr;
  }
  return pool;
}

void KvIDDeletePool(KvIDPool* pool, KvError* err) {
  if (!pool) return;
  KvIDPool_ReturnedNode* node = pool->returned;
  while (node) {
    KvIDPool_ReturnedNode* next = node->next;
    free(node);
    node = next;
  }
  delete Index(pool);
  free(pool);
}

uint32_t KvIDRequestID(KvIDPool* pool) {
  if (KvIDPool_ReturnedNode* head = pool->returned) {
    uint32_t number = head->number;
    pool->returned = head->next;
    Index(pool)->erase(number);
    free(head);
    return number;
  }
  return pool->next++;
}

int KvIDReturnID(KvIDPool* pool, uint32_t number, KvError* err) {
  if (number >= pool->next || Index(pool)->count(number)) return 0;
  return Push(pool, number, err);
}

int KvIDRegisterID(KvIDPool* pool, uint32_t number, KvError* err) {
  if (number >= pool->next) {
    for (uint32_t n = pool->next; n < number; ++n) {
      if (!Push(pool, n, err)) {
        // Numbers pushed so far stay free; next moves past them so the invariant holds.
        pool->next = n;
        return 0;
      }
    }
    pool->next = number + 1;
    return 1;
  }
  if (!Index(pool)->erase(number)) return 0;
  for (KvIDPool_ReturnedNode** link = &pool->returned; *link; link = &(*link)->next) {
    if ((*link)->number == number) {
      KvIDPool_ReturnedNode* node = *link;
      *link = node->next;
      free(node);
      break;
    }
  }
  return 1;
}

void KvIDSet_ReturnedId_WaitCount(KvIDPool* pool, int32_t count) { pool->wait_count = count; }

void KvIDSet_ReturnedId_WaitTime(KvIDPool* pool, timediff wait) { pool->wait_time = wait; }

}  // extern "C"
