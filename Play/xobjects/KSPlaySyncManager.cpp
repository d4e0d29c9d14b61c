/*
 * Ties each kept object to the number of the last request sent when it arrived, and queues them in
 * a deque, oldest first. A new object first causes a purge of the entries the server has passed,
 * is then queued, and last the limit is checked. Inconsistent request numbers or too many objects
 * both end in SyncDisplay, which empties the deque. The separate count must follow each push, pop
 * and clear.
 */
#include "Play/xobjects/KSPlaySyncManager.h"

#include "Play/xobjects/KvPlayEngine.h"

namespace kestrel {

namespace {
constexpr const char* kSource = "KSPlaySyncManager";
}

KSPlaySyncManager::KSPlaySyncManager(Display* display)
    : KSObject(kWeakPtrsNotAllowed), fDisplay(display) {}

KSPlaySyncManager::~KSPlaySyncManager() {
  // The display must still be open here if objects are kept, since XSync uses it.
  if (fKeepaliveObjectsCount > 0) SyncDisplay();
}

void KSPlaySyncManager::KeepaliveUntilRequestsProcessed(const Ptr<KSObject>& object) {
  RemoveOldKeepalivers();
  // XNextRequest is the number the next request will get, so one less is the last one sent.
  unsigned long sent = XNextRequest(fDisplay) - 1;
  unsigned long processed = XLastKnownRequestProcessed(fDisplay);
  if (processed >= sent) return;
  fKept.push_back({sent, object});
  ++fKeepaliveObjectsCount;
  SyncIfMaxKeepaliveObjectsReached();
}

// Type 1: processed beyond sent; type 2: a kept entry below the one before it.
void KSPlaySyncManager::LogWrap(int type, unsigned long sent, unsigned long processed) {
  KSLOG_ENTRY(KvPlayCtrl_Log, kSource,
              "Sequence-Wraparound type %d detected: fDisplay = %p\nlastRequestSent = "
              "%lu\nlastKnownRequestProcessed = %lu\n",
              type, static_cast<void*>(fDisplay), sent, processed);
}

void KSPlaySyncManager::RemoveOldKeepalivers() {
  unsigned long sent = XNextRequest(fDisplay) - 1;
  unsigned long processed = XLastKnownRequestProcessed(fDisplay);
  if (processed > sent) {
    LogWrap(1, sent, processed);
    SyncDisplay();
    return;
  }
  unsigned long old_count = fKeepaliveObjectsCount;
  unsigned long previous = 0;
  unsigned long released = 0;
  // Numbers normally rise towards the back, so the first unprocessed entry ends the search. With
  // 100, 110 and 130 kept and 120 processed, the first two go and 130 stays.
  while (!fKept.empty()) {
    KeepAlive& front = fKept.front();
    if (previous > front.request) {
      LogWrap(2, sent, processed);
      SyncDisplay();
      // SyncDisplay has cleared the deque, so front no longer refers to anything and the loop must
      // not go on.
      return;
    }
    if (front.request > processed) break;
    previous = front.request;
    fKept.pop_front();
    --fKeepaliveObjectsCount;
    ++released;
  }
  if (released > 0)
    KSLOG_ENTRY(KvPlayCtrl_Log, kSource,
                "%lu keepalivers removed: fDisplay = %p\noldKeepaliveObjectsCount = "
                "%lu\nthis->fKeepaliveObjectsCount = %lu\nlastRequestSent = "
                "%lu\nlastKnownRequestProcessed = %lu\n",
                released, static_cast<void*>(fDisplay), old_count, fKeepaliveObjectsCount, sent,
                processed);
}

void KSPlaySyncManager::SyncIfMaxKeepaliveObjectsReached() {
  // The maximum itself is still allowed: with 1000, the 1001st object causes the synchronisation.
  if (fKeepaliveObjectsCount <= fMaxKeepaliveObjects) return;
  KSLOG_ENTRY(KvPlayCtrl_Log, kSource,
              "MaxKeepAlibeObjects Reached: fDisplay = %p\nfKeepaliveObjectsCount = "
              "%lu\nfMaxKeepaliveObjects = %lu\n",
              static_cast<void*>(fDisplay), fKeepaliveObjectsCount, fMaxKeepaliveObjects);
  SyncDisplay();
}

void KSPlaySyncManager::SetMaxKeepaliveObjects(unsigned long max) {
  fMaxKeepaliveObjects = max;
  SyncIfMaxKeepaliveObjectsReached();
}

void KSPlaySyncManager::SyncDisplay() {
  KSLOG_ENTRY(KvPlayCtrl_Log, kSource,
              "fDisplay = %p\nfKeepaliveObjectsCount = %lu\nfMaxKeepaliveObjects = %lu\n",
              static_cast<void*>(fDisplay), fKeepaliveObjectsCount, fMaxKeepaliveObjects);
  // False leaves events that have arrived in Xlib's queue. The objects may go only after this call
  // returns.
  XSync(fDisplay, False);
  fKept.clear();
  fKeepaliveObjectsCount = 0;
}

}  // namespace kestrel
