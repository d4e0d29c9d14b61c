/* Preloaded into a program and its children: a disk that takes its time. Every write
 * to a file below the directory KREL_TEST_SLOWDISK_DIR (write, pwrite, writev, the
 * flush of a stdio stream, fsync) first waits KREL_TEST_SLOWDISK_MS milliseconds (1000
 * when unset), as on a stalled network mount or a dying USB stick; what is written and
 * where stays as it was. Pipes, sockets and files elsewhere are not slowed. With
 * KREL_TEST_SLOWDISK_LOG set, each slowed call appends "<thread id> <seconds since the
 * epoch> <path>" to that file, so that a test can tell which process or thread waited for
 * the disk (a process's main thread has the process's id). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

static void Log(const char* path) {
  const char* log = getenv("KREL_TEST_SLOWDISK_LOG");
  char line[4200];
  struct timespec now;
  int fd, n;
  if (!log || !*log) return;
  fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  clock_gettime(CLOCK_REALTIME, &now);
  n = snprintf(line, sizeof line, "%d %ld.%06ld %s\n", (int)gettid(), (long)now.tv_sec, now.tv_nsec / 1000L, path);
  if (n > 0) REAL("write", ssize_t (*)(int, const void*, size_t))(fd, line, (size_t)n);
  close(fd);
}

static int Below(int fd) {
  const char* dir = getenv("KREL_TEST_SLOWDISK_DIR");
  char link[64], path[4096];
  struct stat st;
  size_t n;
  ssize_t got;
  if (!dir || !*dir || fd < 0) return 0;
  /* Only files: the test's directory holds no pipes or sockets a program talks over. */
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  got = readlink(link, path, sizeof path - 1);
  if (got <= 0) return 0;
  path[got] = '\0';
  n = strlen(dir);
  while (n > 1 && dir[n - 1] == '/') n--;
  if (strncmp(path, dir, n) != 0 || (path[n] != '/' && path[n] != '\0')) return 0;
  Log(path);
  return 1;
}

/* The whole delay, also when a signal comes meanwhile: a write to a disk is not cut
 * short by one. errno is kept. */
static void Delay(int fd) {
  int saved = errno;
  if (Below(fd)) {
    const char* ms = getenv("KREL_TEST_SLOWDISK_MS");
    long wait = ms && *ms ? atol(ms) : 1000;
    struct timespec left = {wait / 1000, (wait % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  errno = saved;
}

ssize_t write(int fd, const void* buf, size_t count) {
  Delay(fd);
  return REAL("write", ssize_t (*)(int, const void*, size_t))(fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  Delay(fd);
  return REAL("pwrite", ssize_t (*)(int, const void*, size_t, off_t))(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) {
  Delay(fd);
  return REAL("pwrite64", ssize_t (*)(int, const void*, size_t, off_t))(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  Delay(fd);
  return REAL("writev", ssize_t (*)(int, const struct iovec*, int))(fd, iov, count);
}

int fsync(int fd) {
  Delay(fd);
  return REAL("fsync", int (*)(int))(fd);
}

int fdatasync(int fd) {
  Delay(fd);
  return REAL("fdatasync", int (*)(int))(fd);
}

/* stdio writes through the C library's own internal calls, which a preloaded library
 * does not see: its flushes stand for them. */
int fflush(FILE* f) {
  if (f) Delay(fileno(f));
  return REAL("fflush", int (*)(FILE*))(f);
}

int fclose(FILE* f) {
  if (f) Delay(fileno(f));
  return REAL("fclose", int (*)(FILE*))(f);
}
