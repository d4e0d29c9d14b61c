/*
 * Takes the state, parent and processor time of a process out of one read of its stat line, held
 * in a stack buffer.
 */
#include "base/KvProcStat.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern "C" int KvUtils_ReadProcStat(int pid, int* ppid, char* state, uint64_t* cpuTicks) {
  char path[64], text[1024];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The command name in parentheses may hold anything, blanks and ')' too: the fields
  // follow its last ')'.
  const char* close = strrchr(text, ')');
  char letter = 0;
  int parent = 0;
  unsigned long long utime = 0, stime = 0;
  // Two fields, state and parent, are enough for success; a line that ends before the times leaves
  // both at 0, so *cpuTicks becomes 0.
  if (!close || sscanf(close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &letter, &parent,
                       &utime, &stime) < 2)
    return 0;
  if (ppid) *ppid = parent;
  if (state) *state = letter;
  if (cpuTicks) *cpuTicks = uint64_t(utime + stime);
  return 1;
}
