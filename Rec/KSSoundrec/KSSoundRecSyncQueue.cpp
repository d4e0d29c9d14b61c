// The ring of sync entries waiting for their frames to be written.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <stdlib.h>
#include <string.h>

// Keeps pointers to sync entries in first-in, first-out order in a ring that starts with 16 slots
// and doubles when needed. Enqueue takes ownership of an entry, Dequeue hands it to the caller,
// Front only lends it, and Delete frees those still waiting. The front and back indices alone tell
// empty from full, so one slot always stays unused.
KSSoundRec_SyncQueue_struct* KSSoundRec_SyncQueue_Create(KvError* err) {
  auto* q = (KSSoundRec_SyncQueue_struct*)Kvmem_alloc(sizeof(KSSoundRec_SyncQueue_struct), err);
  if (!q) return nullptr;
  q->fArraySize = 16;
  q->fArray = (KSSoundRec_SoundSync_struct**)Kvmem_alloc(sizeof(void*) * 16, err);
  if (!q->fArray) {
    free(q);
    return nullptr;
  }
  memset(q->fArray, 0, sizeof(void*) * 16);
  q->fFrontIdx = 0;
  q->fBackIdx = q->fArraySize - 1;
  return q;
}

void KSSoundRec_SyncQueue_Delete(KSSoundRec_SyncQueue_struct* q) {
  if (!q) return;
  while (KSSoundRec_SoundSync_struct* e = KSSoundRec_SyncQueue_Dequeue(q)) free(e);
  free(q->fArray);
  free(q);
}

int KSSoundRec_SyncQueue_IsEmpty(const KSSoundRec_SyncQueue_struct* q) {
  // Empty means that back stands just before front: a new ring has front 0 and back 15, and (16 +
  // 0 - 1) % 16 = 15.
  return (q->fArraySize + q->fFrontIdx - 1) % q->fArraySize == q->fBackIdx;
}

void KSSoundRec_SyncQueue_Enqueue(KSSoundRec_SyncQueue_struct* q, KSSoundRec_SoundSync_struct* entry, KvError* err) {
  // Grows when 15 of 16 slots are used; a sixteenth entry would bring back just before front and
  // look empty.
  if ((q->fBackIdx + 2) % q->fArraySize == q->fFrontIdx) {
    int oldSize = q->fArraySize;
    auto* grown = (KSSoundRec_SoundSync_struct**)Kvmem_alloc(sizeof(void*) * 2 * (size_t)oldSize, err);
    if (!grown) {
      free(entry);  // the entry is lost, the order of the others is kept
      return;
    }
    memset(grown, 0, sizeof(void*) * 2 * (size_t)oldSize);
    if (q->fFrontIdx <= q->fBackIdx) {
      memcpy(grown + q->fFrontIdx, q->fArray + q->fFrontIdx, sizeof(void*) * (size_t)(q->fBackIdx - q->fFrontIdx + 1));
    } else {
      // Wrapped: 0..back keeps its indices, front..end moves up by the old size.
      memcpy(grown, q->fArray, sizeof(void*) * (size_t)(q->fBackIdx + 1));
      memcpy(grown + q->fFrontIdx + oldSize, q->fArray + q->fFrontIdx, sizeof(void*) * (size_t)(oldSize - q->fFrontIdx));
      // With front 3 and back 1 of 16, front becomes 19 of 32, and the entries run 19..31, then
      // 0..1.
      q->fFrontIdx += oldSize;
    }
    free(q->fArray);
    q->fArray = grown;
    q->fArraySize = 2 * oldSize;
  }
  q->fBackIdx = (q->fBackIdx + 1) % q->fArraySize;
  q->fArray[q->fBackIdx] = entry;
}

KSSoundRec_SoundSync_struct* KSSoundRec_SyncQueue_Front(KSSoundRec_SyncQueue_struct* q) {
  return !q || KSSoundRec_SyncQueue_IsEmpty(q) ? nullptr : q->fArray[q->fFrontIdx];
}

KSSoundRec_SoundSync_struct* KSSoundRec_SyncQueue_Dequeue(KSSoundRec_SyncQueue_struct* q) {
  if (!q || KSSoundRec_SyncQueue_IsEmpty(q)) return nullptr;
  KSSoundRec_SoundSync_struct* e = q->fArray[q->fFrontIdx];
  q->fArray[q->fFrontIdx] = nullptr;
  q->fFrontIdx = (q->fFrontIdx + 1) % q->fArraySize;
  return e;
}
