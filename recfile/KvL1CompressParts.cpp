// Layer 1: a compressor starter that compresses its input in parts, several at once.
//
// One gzip takes full-window images at about the rate a browser draws them, and a busy
// machine makes it fall behind. gzip reads concatenated members as one stream, so the
// input is cut into parts of kPartBytes (a part that waits for its end longer than
// kPartAgeUsecs ends early, so that the file never lags far behind), each compressed by
// its own run of the command, at most `parallel` at once, and their outputs go to the
// file writer in the order of the parts. Cut at fixed offsets, a stream's parts do not
// depend on how many run at once.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "base/KvChildManager.h"
#include "base/KvTime.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"

namespace {

constexpr uint64_t kPartBytes = 8u << 20;
constexpr int64_t kPartAgeUsecs = 2000000;
constexpr size_t kReadBytes = 256u << 10;
// Input that waits here for the parts' commands, at most.
constexpr size_t kWaitingBytes = 32u << 20;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// One part and the run of the command that compresses it.
struct Part {
  pid_t pid = -1;
  int in = -1;   // the command's standard input, -1 once the part ended
  int out = -1;  // its standard output, -1 at its end
  uint64_t fed = 0;
  int64_t startedUsecs = 0;
  std::string pending;  // input not yet taken by the command
  size_t pendingAt = 0;
  std::string output;  // compressed bytes not yet written on
  size_t outputAt = 0;
  bool broken = false;  // its command did not take all of it
  bool full = false;    // takes no more input
};

// Runs the command on new pipes; false when it cannot be started.
bool StartPart(const char* command, Part* part) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  KvError local = nullptr;
  if (KvUtils_Pipe(in, O_CLOEXEC, &local) != 0 || KvUtils_Pipe(out, O_CLOEXEC, &local) != 0) {
    KvError_Release(&local);
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) CloseFd(*fd);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // Every other descriptor is close-on-exec: no part holds another one's pipe open.
    // Copies above the standard ones first: a pipe may have been given 0 or 1.
    signal(SIGPIPE, SIG_DFL);
    int from = fcntl(in[0], F_DUPFD, 3), to = fcntl(out[1], F_DUPFD, 3);
    dup2(from, 0);
    dup2(to, 1);
    close(from);
    close(to);
    KvL1_ExecCommandLine(command, &local);
    _exit(KvL1_CompressorExecErrorExitCode);
  }
  CloseFd(in[0]);
  CloseFd(out[1]);
  if (pid < 0) {
    CloseFd(in[1]);
    CloseFd(out[0]);
    return false;
  }
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  part->pid = pid;
  part->in = in[1];
  part->out = out[0];
  return true;
}

// The command's status as the single compressor's would be.
int32_t Reap(pid_t pid) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  if (r == pid && WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Non-blocking write of what the part's command has not taken. A command that stopped
// reading ends its part, which then fails.
void Feed(Part& p) {
  while (p.pendingAt < p.pending.size()) {
    ssize_t w = write(p.in, p.pending.data() + p.pendingAt, p.pending.size() - p.pendingAt);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (w <= 0) {
      p.broken = true;
      CloseFd(p.in);
      break;
    }
    p.pendingAt += static_cast<size_t>(w);
  }
  p.pending.clear();
  p.pendingAt = 0;
}

}  // namespace

int32_t KvL1_CompressInParts(const char* command, int in, int out, int parallel) {
  signal(SIGPIPE, SIG_IGN);
  std::deque<Part> parts;
  std::vector<unsigned char> buffer(kReadBytes);
  bool inputEnded = false;
  int32_t code = 0;
  auto fail = [&](int32_t why) {
    if (code == 0) code = why;
  };
  while (code == 0) {
    // The newest part takes the input until it is full; its input waits here for its
    // command, so that the next part can start meanwhile.
    int64_t now = KvTimeMonotonicUsecs();
    Part* feeding = !parts.empty() && !parts.back().full ? &parts.back() : nullptr;
    if (feeding && (feeding->fed >= kPartBytes || inputEnded ||
                    (feeding->fed > 0 && now - feeding->startedUsecs >= kPartAgeUsecs))) {
      feeding->full = true;
      feeding = nullptr;
    }
    if (!feeding && !inputEnded) {
      parts.emplace_back();
      feeding = &parts.back();
    }
    // Parts start in order, `parallel` at once; the next part's command waits ready, as
    // the one command of a file would.
    int running = 0;
    size_t waiting = 0;
    for (Part& p : parts) {
      if (p.pid < 0 && running < parallel && !StartPart(command, &p)) {
        fail(KvL1_CompressorExecErrorExitCode);
        break;
      }
      if (p.pid > 0 && (p.in >= 0 || p.out >= 0)) ++running;
      if (p.pid > 0 && p.full && p.in >= 0 && p.pending.empty()) CloseFd(p.in);
      waiting += p.pending.size() - p.pendingAt;
    }
    if (code != 0) break;
    if (inputEnded && parts.empty()) break;
    // The input is taken as fast as the commands take it, so that the writer sees a
    // compressor that goes on taking bytes.
    bool canRead = !inputEnded && waiting < kWaitingBytes;
    std::vector<struct pollfd> fds;
    if (canRead) fds.push_back({in, POLLIN, 0});
    for (Part& p : parts)
      if (p.pid > 0 && p.in >= 0 && !p.pending.empty()) fds.push_back({p.in, POLLOUT, 0});
    for (Part& p : parts)
      if (p.out >= 0) fds.push_back({p.out, POLLIN, 0});
    Part* front = parts.empty() ? nullptr : &parts.front();
    if (front && front->outputAt < front->output.size()) fds.push_back({out, POLLOUT, 0});
    // A command that closed its output and lives on is looked at again now and then.
    int timeout = fds.empty() ? 100 : -1;
    if (feeding && feeding->fed > 0) {
      int64_t left = feeding->startedUsecs + kPartAgeUsecs - now;
      timeout = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      fail(255);
      break;
    }
    for (const struct pollfd& f : fds) {
      if (!f.revents) continue;
      if (f.fd == in) {
        size_t want = kReadBytes;
        if (feeding && kPartBytes - feeding->fed < want) want = static_cast<size_t>(kPartBytes - feeding->fed);
        ssize_t r = read(in, buffer.data(), want);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {
          inputEnded = true;
          continue;
        }
        if (feeding->fed == 0) feeding->startedUsecs = KvTimeMonotonicUsecs();
        feeding->pending.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(r));
        feeding->fed += static_cast<uint64_t>(r);
        if (feeding->pid > 0) Feed(*feeding);
      } else if (f.fd == out) {
        ssize_t w = write(out, front->output.data() + front->outputAt, front->output.size() - front->outputAt);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) {
          fail(255);
          break;
        }
        front->outputAt += static_cast<size_t>(w);
      } else {
        for (Part& p : parts) {
          if (p.in == f.fd && (f.events & POLLOUT)) Feed(p);
          if (p.out != f.fd) continue;
          size_t had = p.output.size();
          p.output.resize(had + kReadBytes);
          ssize_t r = read(p.out, &p.output[had], kReadBytes);
          p.output.resize(had + (r > 0 ? static_cast<size_t>(r) : 0));
          if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
            CloseFd(p.out);
            // A command that ended before its input did failed, killed or not.
            if (p.in >= 0) {
              int32_t status = Reap(p.pid);
              p.pid = 0;
              fail(status ? status : 255);
            }
          }
        }
      }
    }
    // Parts whose command ended and whose bytes went on are done, in order.
    while (!parts.empty() && parts.front().pid > 0 && parts.front().out < 0 && parts.front().in < 0 &&
           parts.front().outputAt == parts.front().output.size()) {
      int32_t status = Reap(parts.front().pid);
      if (status == 0 && parts.front().broken) status = 255;
      parts.pop_front();
      if (status != 0) fail(status);
    }
    if (!parts.empty() && parts.front().outputAt > (1u << 20)) {
      parts.front().output.erase(0, parts.front().outputAt);
      parts.front().outputAt = 0;
    }
  }
  // After a failure the writing process sees its pipe end: the rest of the file is its.
  CloseFd(in);
  for (Part& p : parts) {
    CloseFd(p.in);
    CloseFd(p.out);
    if (p.pid > 0) {
      kill(p.pid, SIGKILL);
      Reap(p.pid);
    }
  }
  return code;
}
