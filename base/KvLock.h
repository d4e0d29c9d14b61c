/* Mutexes and spinlocks of the procedural layers.
 *
 * Spinlocks are for critical sections of a few instructions; anything that may block
 * uses a mutex. A spinlock word is -1 when free and 0 when taken (other values exist
 * only for an instant while a competing thread backs out). The recursive spinlock
 * knows its owner by kernel thread id. */
#ifndef KREL_BASE_KVLOCK_H
#define KREL_BASE_KVLOCK_H

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KSNonRecursiveMutex_struct {
  pthread_mutex_t mutex; /* PTHREAD_MUTEX_NORMAL */
} KSNonRecursiveMutex;

typedef struct KSRecursiveMutex_struct {
  pthread_mutex_t mutex; /* PTHREAD_MUTEX_RECURSIVE */
} KSRecursiveMutex;

typedef struct KSNonRecursiveSpinlock_struct {
  volatile int32_t word;
} KSNonRecursiveSpinlock;

typedef struct KSRecursiveSpinlock_struct {
  volatile int32_t word;
  volatile int32_t owner; /* kernel thread id of the holder, 0 none */
  int32_t count;          /* nested locks beyond the first */
} KSRecursiveSpinlock;

/* Mutexes: results are the POSIX results, TryLock 1 when taken. */
int KSNonRecursiveMutex_Init(KSNonRecursiveMutex* m);
int KSNonRecursiveMutex_Lock(KSNonRecursiveMutex* m);
int KSNonRecursiveMutex_TryLock(KSNonRecursiveMutex* m);
int KSNonRecursiveMutex_Unlock(KSNonRecursiveMutex* m);
int KSNonRecursiveMutex_Destroy(KSNonRecursiveMutex* m);
pthread_mutex_t* KSNonRecursiveMutex_GetPThreadMutexHandle(KSNonRecursiveMutex* m);

int KSRecursiveMutex_Init(KSRecursiveMutex* m);
int KSRecursiveMutex_Lock(KSRecursiveMutex* m);
int KSRecursiveMutex_TryLock(KSRecursiveMutex* m);
int KSRecursiveMutex_Unlock(KSRecursiveMutex* m);
int KSRecursiveMutex_Destroy(KSRecursiveMutex* m);
pthread_mutex_t* KSRecursiveMutex_GetPThreadMutexHandle(KSRecursiveMutex* m);

void KSNonRecursiveSpinlock_Init(KSNonRecursiveSpinlock* l);
void KSNonRecursiveSpinlock_Destroy(KSNonRecursiveSpinlock* l);
int KSNonRecursiveSpinlock_TryLock(KSNonRecursiveSpinlock* l);
void KSNonRecursiveSpinlock_Lock(KSNonRecursiveSpinlock* l);
void KSNonRecursiveSpinlock_Unlock(KSNonRecursiveSpinlock* l);

void KSRecursiveSpinlock_Init(KSRecursiveSpinlock* l);
void KSRecursiveSpinlock_Destroy(KSRecursiveSpinlock* l);
/* 1 when the calling thread holds the lock afterwards, 0 when another thread holds it. */
int KSRecursiveSpinlock_TryLock(KSRecursiveSpinlock* l);
void KSRecursiveSpinlock_Lock(KSRecursiveSpinlock* l);
void KSRecursiveSpinlock_Unlock(KSRecursiveSpinlock* l);

/* The calling thread's kernel thread id, fetched once per thread. */
int32_t KSThread_GetCachedTid(void);

#ifdef __cplusplus
}
#endif

#endif
