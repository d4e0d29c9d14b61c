/*
 * Keeps a table of open directory descriptors with their display names, and turns a prefixed
 * descriptor number back into its entry. Holding fills an entry. Resolving and showing both parse
 * through HeldOf and take the path as given when no entry matches. Releasing empties the entry, so
 * its names become ordinary paths again.
 */
#include "base/KvHeldDir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

struct Held {
  int fd = -1;
  char* shown = nullptr;
};

// A fixed table: resolving runs in forks between fork and exec, and must neither
// allocate nor lock.
Held gHeld[KVUTILS_MAX_HELD_DIRS];

const size_t kPrefixLength = sizeof KVUTILS_HELD_DIR_PREFIX - 1;

// The entry of fd; with -1, a free one.
Held* Find(int fd) {
  for (Held& h : gHeld)
    if (h.fd == fd) return &h;
  return nullptr;
}

// The held entry path begins with, and in *rest what follows its name ("" or "/…").
Held* HeldOf(const char* path, const char** rest) {
  if (!path || strncmp(path, KVUTILS_HELD_DIR_PREFIX, kPrefixLength) != 0) return nullptr;
  const char* p = path + kPrefixLength;
  if (*p < '0' || *p > '9') return nullptr;
  // Digits stop being read once the value passes 1000000, so a long number cannot overflow.
  long fd = 0;
  while (*p >= '0' && *p <= '9' && fd <= 1000000) fd = fd * 10 + (*p++ - '0');
  if (*p != '\0' && *p != '/') return nullptr;
  Held* h = fd <= 1000000 ? Find(static_cast<int>(fd)) : nullptr;
  if (h) *rest = p;
  return h;
}

}  // namespace

extern "C" {

char* KvUtils_HoldDirectory(int fd, const char* shown, KvError* err) {
  if (fd < 0) return nullptr;
  Held* free_slot = Find(fd) ? nullptr : Find(-1);
  if (!free_slot) return nullptr;
  char* shown_copy = Kvmem_strdup(shown ? shown : "", err);
  std::string name = KVUTILS_HELD_DIR_PREFIX + std::to_string(fd);
  char* out = Kvmem_strdup(name.c_str(), err);
  if (!shown_copy || !out) {
    free(shown_copy);
    free(out);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  // The entry is filled only after both copies succeeded, so a failure leaves the table unchanged.
  free_slot->fd = fd;
  free_slot->shown = shown_copy;
  return out;
}

void KvUtils_ReleaseHeldDirectory(int fd) {
  // Free entries carry -1, so a negative fd must not reach Find.
  Held* h = fd >= 0 ? Find(fd) : nullptr;
  if (!h) return;
  close(fd);
  free(h->shown);
  h->shown = nullptr;
  h->fd = -1;
}

int KvUtils_IsHeldDirectory(int fd) { return fd >= 0 && Find(fd) ? 1 : 0; }

// Leading slashes are dropped because openat ignores the descriptor for an absolute path:
// "@held-dir:7//a/b" gives 7 and "a/b".
int KvUtils_ResolveHeldPath(const char* path, const char** relative) {
  const char* rest = nullptr;
  Held* h = HeldOf(path, &rest);
  if (!h) {
    *relative = path;
    return AT_FDCWD;
  }
  while (*rest == '/') ++rest;
  *relative = *rest ? rest : ".";
  return h->fd;
}

char* KvUtils_ShownPath(const char* path, KvError* err) {
  if (!path) return nullptr;
  const char* rest = nullptr;
  Held* h = HeldOf(path, &rest);
  if (!h) return Kvmem_strdup(path, err);
  // rest keeps its slash: "/rec" shown for 7 turns "@held-dir:7/a" into "/rec/a".
  return Kvmem_strdup((std::string(h->shown) + rest).c_str(), err);
}

}  // extern "C"
