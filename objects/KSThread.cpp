/*
 * Starts, joins and releases a pthread bound to a counted object. Start takes a reference for the
 * new thread, and a guard on that thread's stack gives it back when the body ends. The started
 * flag and the thread handle change under one mutex, which is not held during a join.
 */
#include "objects/KSThread.h"

namespace kestrel {

namespace {
// Runs the exit handler also when the thread ends through pthread_exit or
// cancellation, which unwind the stack.
struct ExitGuard {
  KSThread* fThread;
  ~ExitGuard() { KSThread::InternalExitHandler(fThread); }
};
}  // namespace

KSThread::~KSThread() {
  bool wasStarted;
  pthread_t thread;
  {
    KSLockScope<KSNonRecursiveMutex> hold(fMutex);
    wasStarted = fStarted;
    fStarted = false;
    thread = fThread;
  }
  if (!wasStarted) return;
  // The thread itself gets here when the Unref in its exit handler dropped the last reference.
  if (pthread_equal(thread, pthread_self()))
    pthread_detach(thread);
  else
    pthread_join(thread, nullptr);
  fThread = pthread_t{};
}

bool KSThread::Start() {
  KSLockScope<KSNonRecursiveMutex> hold(fMutex);
  if (fStarted) return false;
  // Taken before the thread exists, since a short body could finish and call Unref before
  // pthread_create returns.
  Ref();  // the running thread's reference
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  int rc = pthread_create(&fThread, &attr, &KSThread::InternalThreadFunction, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fStarted = false;
    fThread = pthread_t{};
    Unref();
    return false;
  }
  fStarted = true;
  return true;
}

bool KSThread::Wait() {
  pthread_t thread;
  {
    KSLockScope<KSNonRecursiveMutex> hold(fMutex);
    if (!fStarted) return false;
    // Cleared before joining so that a second Wait or the destructor does not join the same
    // handle.
    fStarted = false;
    thread = fThread;
  }
  bool joined = pthread_join(thread, nullptr) == 0;
  KSLockScope<KSNonRecursiveMutex> hold(fMutex);
  // A Start during the join may have stored a new handle, which must not be wiped.
  if (!fStarted) fThread = pthread_t{};
  return joined;
}

bool KSThread::Wait(const Time& deadline) {
  pthread_t thread;
  {
    KSLockScope<KSNonRecursiveMutex> hold(fMutex);
    if (!fStarted) return false;
    fStarted = false;
    thread = fThread;
  }
  struct timespec until = deadline.AsStructTimespec();
  bool joined = pthread_timedjoin_np(thread, nullptr, &until) == 0;
  KSLockScope<KSNonRecursiveMutex> hold(fMutex);
  if (joined) {
    if (!fStarted) fThread = pthread_t{};
    return true;
  }
  // Still joinable: a later Wait or the destructor joins it.
  fStarted = true;
  return false;
}

void KSThread::Exit() { pthread_exit(nullptr); }

bool KSThread::IsStarted() const {
  KSLockScope<KSNonRecursiveMutex> hold(fMutex);
  return fStarted;
}

void* KSThread::InternalThreadFunction(void* object) {
  auto* self = static_cast<KSThread*>(object);
  ExitGuard guard{self};
  self->ThreadFunction();
  return nullptr;
}

// This may delete the object, so nothing may touch it afterwards.
void KSThread::InternalExitHandler(KSThread* object) { object->Unref(); }

}  // namespace kestrel
