// A large memory buffer between a writer and a slow reader: Open makes an anonymous
// pipe and a buffering child; the writer writes into the pipe's write end, and the
// child moves the bytes through a ring buffer into the real output, so the writer may
// run ahead of the reader by up to the buffer's size.
//
// The child never blocks on either side (both are non-blocking and select decides);
// it ends after the writer has closed and the ring is drained, or at once when the
// output fails. Close, and the destructor, wait for it: once the last counted pointer
// is gone, everything written has reached the output.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/KvError.h"
#include "objects/KSObject.h"

namespace kestrel {

class KSBufferedPipe : public virtual KSObject {
 public:
  // Where the child writes.
  class OutputManager {
   public:
    virtual ~OutputManager() {}
    // The output descriptor, negative when there is none.
    virtual int Open(KvError* err) = 0;
  };

  KSBufferedPipe();
  ~KSBufferedPipe() override;

  // Takes effect at the next Open.
  void SetMaxBufSize(unsigned long size) { fMaxBufSize = size; }
  // Buffers into the file path (opened by the child, write-only, close-on-exec). The write
  // end, or -1 when the pipe or the child cannot be made.
  int Open(const std::string& path, int flags, KvError* err);
  // Buffers into the descriptor fd (the child's copy; the caller keeps its own).
  int Open(int fd, KvError* err);
  // Closes the write end and waits for the child to drain and end.
  void Close(KvError* err);

  pid_t ChildPid() const { return fChild; }

  // How Open forks; tests replace it to see a failed fork handled.
  static pid_t (*sFork)();

 private:
  int OpenInternal(OutputManager* output, KvError* err);

  int fReadFd = -1;
  int fWriteFd = -1;
  pid_t fChild = 0;
  unsigned long fMaxBufSize = 1048576;
};

class OutputManager_FD : public KSBufferedPipe::OutputManager {
 public:
  explicit OutputManager_FD(int fd) : fFd(fd) {}
  int Open(KvError*) override { return fFd; }

 private:
  int fFd;
};

class OutputManager_File : public KSBufferedPipe::OutputManager {
 public:
  OutputManager_File(const std::string& path, int flags) : fPath(path), fFlags(flags) {}
  int Open(KvError* err) override;

 private:
  std::string fPath;
  int fFlags;
};

// The child's loop (exposed for tests): moves everything from input to output through a
// ring of maxBufSize usable bytes until the input has ended and the ring is empty, or a
// side fails.
void KSBufferedPipe_BufferLoop(int input, int output, unsigned long maxBufSize);

}  // namespace kestrel
