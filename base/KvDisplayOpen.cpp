#include "base/KvDisplayOpen.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Shared by the waiting caller and the opening thread; whoever is last frees it: the
// caller after joining a thread that is done, the thread itself when it was abandoned.
struct Opening {
  std::mutex m;
  std::condition_variable cv;
  bool hasName = false;
  std::string name;
  bool done = false;
  bool abandoned = false;
  Display* display = nullptr;
};

void* OpenOnItsOwn(void* arg) {
  auto* o = static_cast<Opening*>(arg);
  Display* d = XOpenDisplay(o->hasName ? o->name.c_str() : nullptr);
  bool abandoned;
  {
    std::lock_guard<std::mutex> lock(o->m);
    abandoned = o->abandoned;
    o->display = d;
    o->done = true;
    o->cv.notify_all();
  }
  if (abandoned) {
    // Only the connection goes: XCloseDisplay on a server that went meanwhile would run
    // Xlib's I/O error handler, which ends the process of a caller that went on.
    if (d) close(ConnectionNumber(d));
    delete o;
  }
  return nullptr;
}

}  // namespace

extern "C" Display* KvUtils_OpenDisplayWithin(const char* program, const char* name, int seconds,
                                              int (*stopped)(void)) {
  const std::string shown = XDisplayName(name);
  auto* o = new Opening;
  o->hasName = name != nullptr;
  if (name) o->name = name;

  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  int created = pthread_create(&thread, nullptr, OpenOnItsOwn, o);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (created != 0) {
    // No thread: the plain open, unbounded as before, is better than none.
    delete o;
    return XOpenDisplay(name);
  }

  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  std::unique_lock<std::mutex> lock(o->m);
  while (!o->done) {
    o->cv.wait_for(lock, std::chrono::milliseconds(100));
    if (o->done) break;
    const auto waited = std::chrono::steady_clock::now() - start;
    const char* why = nullptr;
    if (stopped && stopped()) {
      fprintf(stderr, "%s: stopped while waiting for the display \"%s\"\n", program, shown.c_str());
      why = "stopped";
    } else if (waited >= std::chrono::seconds(seconds)) {
      fprintf(stderr, "%s: the display \"%s\" does not answer; gave up after %d s\n", program,
              shown.c_str(), seconds);
      why = "gave up";
    } else if (!told && waited >= std::chrono::seconds(2)) {
      fprintf(stderr, "%s: the display \"%s\" does not answer yet; waiting up to %d s\n", program,
              shown.c_str(), seconds);
      told = true;
    }
    fflush(stderr);
    if (why) {
      o->abandoned = true;
      lock.unlock();
      pthread_detach(thread);
      return nullptr;
    }
  }
  Display* d = o->display;
  lock.unlock();
  pthread_join(thread, nullptr);
  delete o;
  return d;
}
