#include "Play/KSExporter/KSExporter_ImageWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "Play/KSExporter/KSExporter_Capture.h"
#include "base/KSDynString.h"
#include "base/KvChildManager.h"
#include "base/KvSyscall.h"

namespace kestrel {

namespace {

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

pid_t WaitRetrying(pid_t pid, int* status) {
  pid_t r;
  do {
    r = waitpid(pid, status, 0);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

ImageWriter::ImageWriter(int outputFd, KSExporter_PpmImage* image, Ptr<ImageWriter> previous)
    : fOutputFd(outputFd), fImage(image), fPrevious(std::move(previous)) {
  // The predecessor learns of this writer from the creator (SetNextWriter), once a
  // counted pointer to it exists.
  if (fPrevious) fReadFdFromPrevious = fPrevious->TakeReadFdOfNotificationPipeToNext();
}

ImageWriter::~ImageWriter() {
  CloseIfOpen(&fReadFdFromPrevious);
  CloseIfOpen(&fNotifyPipe[0]);
  CloseIfOpen(&fNotifyPipe[1]);
}

void ImageWriter::SetNextWriter(Ptr<ImageWriter> next) { fNext = std::move(next); }

int ImageWriter::TakeReadFdOfNotificationPipeToNext() {
  int fd = fNotifyPipe[0];
  fNotifyPipe[0] = -1;
  return fd;
}

void ImageWriter::Start(KvError* err) {
  if (pipe2(fNotifyPipe, O_CLOEXEC) != 0) {
    fNotifyPipe[0] = fNotifyPipe[1] = -1;
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, errno, "notification pipe", nullptr, -1, err);
  }
  // Forked, not started with KvChildManager_Spawn: the child writes the image with this
  // process's code and never execs.
  pid_t pid = fork();
  if (pid == 0) {
    KvError childErr = nullptr;
    KvChildManager_IndicateForkAndBeingChild("ImageWriter", &childErr);
    CloseIfOpen(&fNotifyPipe[0]);
    const int keep[] = {0, 1, 2, fNotifyPipe[1], fReadFdFromPrevious, fOutputFd};
    KvUtils_CloseAllFilehandlesExcept(keep, 6, &childErr);
    // A closed video pipe must end this child with a failure status, not a signal
    // that could be mistaken for anything else.
    signal(SIGPIPE, SIG_IGN);
    ChildprocessAction();
    _exit(0);
  }
  if (pid < 0) {
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, errno, "fork", nullptr, -1, err);
    CloseIfOpen(&fNotifyPipe[1]);
    CloseIfOpen(&fReadFdFromPrevious);
    fSuccess = false;
    return;
  }
  fChildPid = pid;
  CloseIfOpen(&fNotifyPipe[1]);
  CloseIfOpen(&fReadFdFromPrevious);
  // The child has what it needs of its predecessor; dropping the link here keeps the
  // writers from holding each other alive for ever.
  fPrevious = nullptr;
}

void ImageWriter::WaitForFinish() {
  if (fChildPid == 0) return;
  int status = 0;
  pid_t r = WaitRetrying(fChildPid, &status);
  fChildPid = 0;
  fSuccess = r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  fNext = nullptr;
}

void ImageWriter::WaitForWritePermission() {
  if (fReadFdFromPrevious < 0) return;
  char byte;
  while (read(fReadFdFromPrevious, &byte, 1) < 0 && errno == EINTR) {
  }
  CloseIfOpen(&fReadFdFromPrevious);
}

void ImageWriter::IndicateFinishedWithWriting() {
  if (fNotifyPipe[1] < 0) return;
  const char f = 'f';
  while (write(fNotifyPipe[1], &f, 1) < 0 && errno == EINTR) {
  }
  CloseIfOpen(&fNotifyPipe[1]);
}

void OrigSizeImageWriter::ChildprocessAction() {
  WaitForWritePermission();
  KvError err = nullptr;
  KSExporter_WritePpmImage(fOutputFd, fImage, &err);
  IndicateFinishedWithWriting();
}

void ScaledImageWriter::ChildprocessAction() {
  unsigned w = fWidth, h = fHeight;
  KSExporter_AdjustOutputSize(&w, &h);
  KvError err = nullptr;
  KSDynString* bytes = KSDynString_New(&err);
  if (!bytes) _exit(1);
  KSDynString_PrepareForSize(bytes, KSExporter_MaxWrittenSize(static_cast<int>(w), static_cast<int>(h), fImage->maxval) + 256, &err);
  if (!KSExporter_ScaleImage(fImage, w, h, bytes, &err)) _exit(1);
  char* data = nullptr;
  uint64_t size = 0;
  KSDynString_GetData(bytes, &data, &size);
  WaitForWritePermission();
  bool ok = WriteAll(fOutputFd, data, static_cast<size_t>(size));
  IndicateFinishedWithWriting();
  if (!ok) {
    perror("ScaledImageWriter: write failed");
    _exit(1);
  }
}

bool KSExporter_ScaleImage(const KSExporter_PpmImage* image, unsigned width, unsigned height,
                           KSDynString* out, KvError* err) {
  int toScaler[2], fromScaler[2];
  if (pipe2(toScaler, O_CLOEXEC) != 0) {
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, errno, "scaler pipe", nullptr, -1, err);
    return false;
  }
  // Forked, not started with KvChildManager_Spawn: the child writes the image with this
  // process's code and never execs.
  pid_t writer = fork();
  if (writer == 0) {
    close(toScaler[0]);
    signal(SIGPIPE, SIG_IGN);
    KvError childErr = nullptr;
    KSExporter_WritePpmImage(toScaler[1], image, &childErr);
    _exit(0);
  }
  close(toScaler[1]);
  if (writer < 0 || pipe2(fromScaler, O_CLOEXEC) != 0) {
    close(toScaler[0]);
    if (writer > 0) {
      int st;
      WaitRetrying(writer, &st);
    }
    KvError_SetFromErrno(KvErrorGroup_OpenForWriting, errno, "scaler pipe", nullptr, -1, err);
    return false;
  }
  const std::string w = std::to_string(width), h = std::to_string(height);
  char* argv[] = {const_cast<char*>(cfg_pnmScale.c_str()), const_cast<char*>("-xsize"),
                  const_cast<char*>(w.c_str()), const_cast<char*>("-ysize"),
                  const_cast<char*>(h.c_str()), nullptr};
  // The scaler is a program of its own: SIGPIPE is default for it even where this
  // process ignores it.
  KvChildManager_Program program = {argv[0], argv, {toScaler[0], fromScaler[1], KvChildManager_Inherit}, 1,
                                    KvChildManager_ReapedByCaller, 0};
  const pid_t scaler = KvChildManager_Spawn(&program, nullptr, nullptr);
  const int startCause = scaler < 0 ? errno : 0;
  close(toScaler[0]);
  close(fromScaler[1]);
  // Everything is read before anything is parsed: the children end meanwhile, and their
  // SIGCHLD must not cut a read short (the reads are repeated when interrupted).
  KvError readErr = nullptr;
  bool readFailed = false;
  if (scaler > 0) {
    ssize_t r;
    while ((r = KSDynString_AppendFromFileDescriptor(out, fromScaler[0], &readErr)) > 0) {
    }
    readFailed = r < 0;
  }
  close(fromScaler[0]);
  int status = 0;
  WaitRetrying(writer, &status);
  int scalerStatus = 0;
  if (scaler > 0) WaitRetrying(scaler, &scalerStatus);
  char* data = nullptr;
  uint64_t size = 0;
  KSDynString_GetData(out, &data, &size);
  if (scaler > 0 && !readFailed && size > 0 && WIFEXITED(scalerStatus) &&
      WEXITSTATUS(scalerStatus) == 0) {
    KvError_Release(&readErr);
    return true;
  }
  // A frame the scaler did not deliver whole is never passed on as if it were.
  if (scaler < 0)
    fprintf(stderr, "ksexporter: cannot start the scaler \"%s\": %s\n", cfg_pnmScale.c_str(),
            strerror(startCause));
  else if (readFailed)
    fprintf(stderr, "ksexporter: reading the output of the scaler \"%s\" failed\n",
            cfg_pnmScale.c_str());
  else if (WIFEXITED(scalerStatus))
    fprintf(stderr, "ksexporter: the scaler \"%s\" could not scale a frame to %ux%u (exit code %d)\n",
            cfg_pnmScale.c_str(), width, height, WEXITSTATUS(scalerStatus));
  else
    fprintf(stderr, "ksexporter: the scaler \"%s\" ended by signal %d\n", cfg_pnmScale.c_str(),
            WTERMSIG(scalerStatus));
  if (readErr) {
    KvError_Release(err);
    *err = readErr;
  } else {
    KvError_SetFromErrno(KvErrorGroup_OpenForReading, EIO, cfg_pnmScale.c_str(), nullptr, -1, err);
  }
  return false;
}

}  // namespace kestrel
