// Mutexes and spinlocks. The lock words change only through sequentially consistent
// atomic adds; the owner of a recursive spinlock is read by other threads and is
// therefore accessed atomically too, while its count is touched only by the holder.
#include "base/KvLock.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

thread_local int32_t tCachedTid = 0;

int InitMutex(pthread_mutex_t* m, int type) {
  pthread_mutexattr_t attr;
  int r = pthread_mutexattr_init(&attr);
  if (r != 0) return r;
  r = pthread_mutexattr_settype(&attr, type);
  if (r == 0) r = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  return r;
}

// One attempt on a lock word: only the thread that moves it from -1 to 0 wins; a thread
// that came second backs its increment out again.
inline bool Attempt(volatile int32_t* word) {
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != -1) return false;
  int32_t old = __atomic_fetch_add(word, 1, __ATOMIC_SEQ_CST);
  if (old == -1) return true;
  __atomic_fetch_sub(word, 1, __ATOMIC_SEQ_CST);
  return false;
}

// The first 20 failed attempts follow each other at once; later ones yield the CPU.
inline void Spin(volatile int32_t* word) {
  for (int failures = 0; !Attempt(word); ++failures) {
    if (failures >= 20) sched_yield();
  }
}

inline int32_t Owner(const KSRecursiveSpinlock* l) {
  return __atomic_load_n(&l->owner, __ATOMIC_SEQ_CST);
}
inline void SetOwner(KSRecursiveSpinlock* l, int32_t tid) {
  __atomic_store_n(&l->owner, tid, __ATOMIC_SEQ_CST);
}

}  // namespace

extern "C" {

int32_t KSThread_GetCachedTid(void) {
  if (tCachedTid == 0) tCachedTid = int32_t(syscall(SYS_gettid));
  return tCachedTid;
}

int KSNonRecursiveMutex_Init(KSNonRecursiveMutex* m) { return InitMutex(&m->mutex, PTHREAD_MUTEX_NORMAL); }
int KSNonRecursiveMutex_Lock(KSNonRecursiveMutex* m) { return pthread_mutex_lock(&m->mutex); }
int KSNonRecursiveMutex_TryLock(KSNonRecursiveMutex* m) { return pthread_mutex_trylock(&m->mutex) == 0; }
int KSNonRecursiveMutex_Unlock(KSNonRecursiveMutex* m) { return pthread_mutex_unlock(&m->mutex); }
int KSNonRecursiveMutex_Destroy(KSNonRecursiveMutex* m) { return pthread_mutex_destroy(&m->mutex); }
pthread_mutex_t* KSNonRecursiveMutex_GetPThreadMutexHandle(KSNonRecursiveMutex* m) { return &m->mutex; }

int KSRecursiveMutex_Init(KSRecursiveMutex* m) { return InitMutex(&m->mutex, PTHREAD_MUTEX_RECURSIVE); }
int KSRecursiveMutex_Lock(KSRecursiveMutex* m) { return pthread_mutex_lock(&m->mutex); }
int KSRecursiveMutex_TryLock(KSRecursiveMutex* m) { return pthread_mutex_trylock(&m->mutex) == 0; }
int KSRecursiveMutex_Unlock(KSRecursiveMutex* m) { return pthread_mutex_unlock(&m->mutex); }
int KSRecursiveMutex_Destroy(KSRecursiveMutex* m) { return pthread_mutex_destroy(&m->mutex); }
pthread_mutex_t* KSRecursiveMutex_GetPThreadMutexHandle(KSRecursiveMutex* m) { return &m->mutex; }

void KSNonRecursiveSpinlock_Init(KSNonRecursiveSpinlock* l) { __atomic_store_n(&l->word, -1, __ATOMIC_SEQ_CST); }
void KSNonRecursiveSpinlock_Destroy(KSNonRecursiveSpinlock*) {}
int KSNonRecursiveSpinlock_TryLock(KSNonRecursiveSpinlock* l) { return Attempt(&l->word); }
void KSNonRecursiveSpinlock_Lock(KSNonRecursiveSpinlock* l) { Spin(&l->word); }
void KSNonRecursiveSpinlock_Unlock(KSNonRecursiveSpinlock* l) { __atomic_fetch_sub(&l->word, 1, __ATOMIC_SEQ_CST); }

void KSRecursiveSpinlock_Init(KSRecursiveSpinlock* l) {
  l->count = 0;
  SetOwner(l, 0);
  __atomic_store_n(&l->word, -1, __ATOMIC_SEQ_CST);
}
void KSRecursiveSpinlock_Destroy(KSRecursiveSpinlock*) {}

int KSRecursiveSpinlock_TryLock(KSRecursiveSpinlock* l) {
  int32_t me = KSThread_GetCachedTid();
  if (Owner(l) == me) {
    ++l->count;
    return 1;
  }
  if (!Attempt(&l->word)) return 0;
  SetOwner(l, me);
  return 1;
}

void KSRecursiveSpinlock_Lock(KSRecursiveSpinlock* l) {
  int32_t me = KSThread_GetCachedTid();
  if (Owner(l) == me) {
    ++l->count;
    return;
  }
  Spin(&l->word);
  SetOwner(l, me);
}

void KSRecursiveSpinlock_Unlock(KSRecursiveSpinlock* l) {
  if (l->count > 0) {
    --l->count;
    return;
  }
  SetOwner(l, 0);
  __atomic_fetch_sub(&l->word, 1, __ATOMIC_SEQ_CST);
}

}  // extern "C"
