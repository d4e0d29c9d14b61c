/* ID pools: small numeric identifiers that stay unique while in use and stay small.
 *
 * A pool hands out the number returned last (the returned list is a stack) or, when
 * none is free again, the smallest number never handed out. Particular numbers can be
 * reserved in advance. Numbers are unsigned 32-bit values.
 *
 * Returning a number that is not handed out (never was, or is free already) is
 * refused and changes nothing, so one number is never handed out twice.
 * A pool belongs to one thread; nothing is locked. */
#ifndef KREL_BASE_KVIDPOOL_H
#define KREL_BASE_KVIDPOOL_H

#include <stdint.h>

#include "base/KvError.h"
#include "base/KvTime.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvIDPool_ReturnedNode_struct {
  uint32_t number;
  struct KvIDPool_ReturnedNode_struct* next;
} KvIDPool_ReturnedNode;

typedef struct KvIDPool_struct {
  uint32_t next;                  /* smallest number never handed out or reserved */
  KvIDPool_ReturnedNode* returned; /* numbers free again, returned last first */
  int32_t wait_count;             /* stored only */
  timediff wait_time;             /* stored only */
  void* free_index;               /* private: the numbers of the returned list, for O(1)
                                     membership tests */
} KvIDPool;

/* A new pool that hands out 0, 1, 2, ... (null and err set when memory runs out). */
KvIDPool* KvIDNewPool(KvError* err);
/* Frees the returned list and the pool; a null pool is ignored. */
void KvIDDeletePool(KvIDPool* pool, KvError* err);
/* The head of the returned list, else next (which then grows). Cannot fail. */
uint32_t KvIDRequestID(KvIDPool* pool);
/* Makes number free again (it is handed out by the next request). Returns 1; 0 when
 * the number is not handed out (at or above next, or already free): nothing changes.
 * A failed allocation returns 0 with err set. */
int KvIDReturnID(KvIDPool* pool, uint32_t number, KvError* err);
/* Reserves number. At or above next: the numbers from next to number - 1 become free
 * (number - 1 is handed out first), next becomes number + 1, result 1. Below next:
 * 1 when it was free (it is taken out of the returned list), 0 when it is in use.
 * A failed allocation returns 0 with err set. */
int KvIDRegisterID(KvIDPool* pool, uint32_t number, KvError* err);
/* Only stored; handing out does not look at them. */
void KvIDSet_ReturnedId_WaitCount(KvIDPool* pool, int32_t count);
void KvIDSet_ReturnedId_WaitTime(KvIDPool* pool, timediff wait);

#ifdef __cplusplus
}
#endif

#endif
