/*
 * Forks a child that copies a pipe into the real output through a ring buffer, while the parent
 * keeps the pipe's write end. Both public Open calls wrap their target in an output manager and go
 * through OpenInternal, where only the child asks that manager for its descriptor, runs the buffer
 * loop and exits. Close ends the stream by closing the write end and then reaps the child.
 */
#include "Play/KSExporter/KSBufferedPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/KvFile.h"
#include "base/KvSyscall.h"

namespace kestrel {

pid_t (*KSBufferedPipe::sFork)() = fork;

KSBufferedPipe::KSBufferedPipe() = default;

KSBufferedPipe::~KSBufferedPipe() {
  KvError err = nullptr;
  Close(&err);
  KvError_Release(&err);
}

int OutputManager_File::Open(KvError* err) {
  // 0x40000000: no in-progress name, the file is written under its own name.
  return KvUtils_OpenWriteFile(fPath.c_str(), fFlags | O_WRONLY | O_CLOEXEC | 0x40000000, 0, err);
}

int KSBufferedPipe::Open(const std::string& path, int flags, KvError* err) {
  // The manager can live on the stack: the child gets its own copy with the fork and never returns
  // from OpenInternal.
  OutputManager_File output(path, flags);
  return OpenInternal(&output, err);
}

int KSBufferedPipe::Open(int fd, KvError* err) {
  OutputManager_FD output(fd);
  return OpenInternal(&output, err);
}

int KSBufferedPipe::OpenInternal(OutputManager* output, KvError* err) {
  int fds[2];
  int r;
  do {
    r = pipe2(fds, O_CLOEXEC);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    fReadFd = fWriteFd = -1;
    return -1;
  }
  const pid_t pid = sFork();
  if (pid < 0) {
    // Without a child the write end would have no reader.
    close(fds[0]);
    close(fds[1]);
    fReadFd = fWriteFd = -1;
    return -1;
  }
  if (pid == 0) {
    KvUtils_WaitWhileDebugWaitMarkerExists(
        "ksbufferedpipe-subprocess-wait-at-startup-for-debug.txt");
    // The child's copy of the write end must go, or read would not report the end of input after
    // the parent closes its own.
    close(fds[1]);
    KvError childErr = nullptr;
    // A failure here stays in the child: the parent still gets a write end, and its writes hit a
    // broken pipe once the child is gone.
    const int out = output->Open(&childErr);
    if (out >= 0) KSBufferedPipe_BufferLoop(fds[0], out, fMaxBufSize);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which could
    // otherwise take effect twice.
    _exit(0);
  }
  close(fds[0]);
  fReadFd = -1;
  fWriteFd = fds[1];
  fChild = pid;
  return fWriteFd;
}

void KSBufferedPipe::Close(KvError*) {
  if (fWriteFd != -1) {
    // Closed before the wait, since the child drains and exits on end of input; waiting with this
    // end open could hang.
    close(fWriteFd);
    fWriteFd = fReadFd = -1;
  }
  if (fChild) {
    while (waitpid(fChild, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Zero means no child, so a second Close, such as the destructor's, does nothing.
    fChild = 0;
  }
}

namespace {

bool SetNonBlocking(int fd) {
  int flags;
  do {
    flags = fcntl(fd, F_GETFL);
  } while (flags == -1 && errno == EINTR);
  if (flags == -1) return false;
  int r;
  do {
    r = fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  } while (r == -1 && errno == EINTR);
  return r == 0;
}

}  // namespace

void KSBufferedPipe_BufferLoop(int input, int output, unsigned long maxBufSize) {
  // One byte always stays free, so equal positions mean empty.
  const size_t size = maxBufSize + 1;
  std::vector<char> ring(size);
  size_t in = 0, out = 0;
  bool inputEnded = false;
  if (!SetNonBlocking(output) || !SetNonBlocking(input)) {
    close(output);
    close(input);
    return;
  }
  auto empty = [&] { return in == out; };
  auto full = [&] { return (in + 1) % size == out; };
  for (;;) {
    if (empty() && inputEnded) break;
    // A full ring stops watching the input, so the pipe fills up and holds the writer back.
    const bool waitInput = !inputEnded && !full();
    // With nothing to write, a writable output would make select return at once and the loop spin.
    const bool waitOutput = !empty();
    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    int maxFd = -1;
    if (waitInput) {
      FD_SET(input, &readSet);
      FD_SET(input, &exceptSet);
      maxFd = std::max(maxFd, input);
    }
    if (waitOutput) {
      FD_SET(output, &writeSet);
      FD_SET(output, &exceptSet);
      maxFd = std::max(maxFd, output);
    }
    // Set anew on each pass, because select on Linux overwrites it with the time left.
    struct timeval timeout = {1, 0};
    const int n = select(maxFd + 1, &readSet, &writeSet, &exceptSet, &timeout);
    if (n < 0) continue;
    if (waitOutput && (FD_ISSET(output, &writeSet) || FD_ISSET(output, &exceptSet))) {
      // One contiguous piece: up to the input position, or to the ring's end.
      const size_t end = in > out ? in : size;
      const ssize_t w = write(output, &ring[out], end - out);
      if (w < 0 && errno != EAGAIN && errno != EINTR) break;
      if (w > 0) {
        out += size_t(w);
        if (out == size) out = 0;
      }
    }
    if (waitInput && (n == 0 || FD_ISSET(input, &readSet) || FD_ISSET(input, &exceptSet)) &&
        !full()) {
      // Up to one byte before the output position when that lies ahead, else to the end
      // (keeping the free byte when the output position is at the start).
      size_t end = out > in ? out - 1 : (out == 0 ? size - 1 : size);
      if (end > in) {
        const ssize_t r = read(input, &ring[in], end - in);
        if (r == 0) {
          inputEnded = true;
        } else if (r < 0) {
          if (errno != EAGAIN && errno != EINTR) break;
        } else {
          in += size_t(r);
          // With size 5 and both positions at 4, one byte is read up to the ring's end and in
          // wraps from 5 to 0.
          if (in == size && out != 0) in = 0;
        }
      }
    }
  }
  close(input);
}

}  // namespace kestrel
