// Layer 1: a compressor starter that compresses its input in parts, several at once.
//
// One gzip takes full-window images at about the rate a browser draws them, and a busy
// machine makes it fall behind. gzip reads concatenated members as one stream, so the
// input is cut into parts of KvL1_PartBytes (a part that waits for its end longer than
// KvL1_PartAgeUsecs ends early, so that the file never lags far behind), each compressed by
// its own run of the command, at most `parallel` at once, and their outputs go to the
// file writer in the order of the parts.
//
// Whatever the command or the file writer do, what this process holds is bounded and
// nothing waits on one of them:
// - A part keeps its input until its run ended well, and its output goes on only then:
//   a run that fails (killed, ended early, or took and gave nothing for the stall time
//   while it had work, and used no processor time in its second half) is killed and run
//   again from the start of its part, at most kRunsPerPart times, and nothing of a
//   failed run ever reaches the file.
// - The input no run took yet and the outputs waiting for their turn stay below
//   kWaitingBytes: at the bound no more input is read (the writing process then sees a
//   compressor that takes nothing, and rescues its file after its patience, unless the
//   runs go on taking) and only the first part's output is read on (it is at most
//   about its input's size). The input the runs took is kept for at most `parallel`
//   parts: all held stays below parallel x KvL1_PartBytes + kWaitingBytes + one part's
//   output (56 MiB at 4 at once).
// - The pipe to the file writer is non-blocking: a file writer that stops reading holds
//   up no part.
// - A run that ended is reaped at once, whatever its place in the order.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "base/KvChildManager.h"
#include "base/KvProcStat.h"
#include "base/KvTime.h"
#include "base/KvSyscall.h"
#include "recfile/KvL1.h"
#include "recfile/KvL1Internal.h"

namespace {

constexpr size_t kReadBytes = 256u << 10;
// The parts' input no run took yet and their waiting output, at most (the first part's
// output aside).
constexpr uint64_t kWaitingBytes = 16u << 20;
// Runs of the command one part gets before the file fails.
constexpr int kRunsPerPart = 3;
// How often a run that closed its output but was not reaped yet is looked at again.
constexpr int kReapPollMsecs = 50;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// One part and the current run of the command that compresses it.
struct CommandPart {
  uint64_t first = 0;  // the offset of its first byte in the input, for messages
  pid_t pid = -1;      // -1: no run yet (or to be run again)
  int in = -1;         // the run's standard input, -1 once it took all of the part
  int out = -1;        // its standard output, -1 at its end
  std::string input;   // every byte of the part
  size_t taken = 0;    // of which the run took this many
  int64_t startedUsecs = 0;   // when its first byte came
  int64_t progressUsecs = 0;  // when the run last took or gave bytes, or had no work
  long long cpuTicks = -1;    // the run's processor time halfway through the stall time
  int64_t cpuSampledFor = -1; // the progressUsecs that sample belongs to
  std::string output;  // the run's output; once it ended well, what is not yet written on
  size_t outputAt = 0;
  bool full = false;   // takes no more input
  bool ended = false;  // the run ended well: its output is complete
  bool heldToStall = false; // the run is held to the stall time at this turn of the loop
  int runs = 0;
};

// Runs the command on new pipes; false when it cannot be started.
bool StartRun(const char* command, CommandPart* part) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  KvError local = nullptr;
  if (KvUtils_Pipe(in, O_CLOEXEC, &local) != 0 || KvUtils_Pipe(out, O_CLOEXEC, &local) != 0) {
    KvL1_LogError("compressing in parts: cannot make the pipes of a run", &local);
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) CloseFd(*fd);
    return false;
  }
  // The run's ends above the standard descriptors (this process may have been given
  // 0 or 1 for a pipe), close-on-exec like every other one: no run holds another one's
  // pipe open.
  for (int* fd : {&in[0], &out[1]}) {
    if (*fd > 2) continue;
    int moved = fcntl(*fd, F_DUPFD_CLOEXEC, 3);
    close(*fd);
    *fd = moved;
  }
  pid_t pid = in[0] >= 0 && out[1] >= 0 ? KvL1_SpawnCommandLine(command, in[0], out[1]) : -1;
  int cause = errno;
  CloseFd(in[0]);
  CloseFd(out[1]);
  if (pid < 0) {
    KvL1_Log("compressing in parts: cannot start \"%s\": %s.\n", command, strerror(cause));
    CloseFd(in[1]);
    CloseFd(out[0]);
    return false;
  }
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  part->pid = pid;
  part->in = in[1];
  part->out = out[0];
  part->taken = 0;
  part->output.clear();
  part->outputAt = 0;
  part->progressUsecs = KvTimeMonotonicUsecs();
  part->cpuTicks = -1;
  part->cpuSampledFor = -1;
  part->runs++;
  return true;
}

// The run's status as the single compressor's would be; -1 while it runs (no wait).
int32_t StatusOf(pid_t pid, bool wait) {
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return -1;
  if (r == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  if (r == pid && WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// The processor time the process has used, in clock ticks; -1 when unknown.
long long CpuTicksOf(pid_t pid) {
  uint64_t ticks = 0;
  return KvUtils_ReadProcStat(static_cast<int>(pid), nullptr, nullptr, &ticks) ? static_cast<long long>(ticks) : -1;
}

// Whether a run that neither took nor gave bytes for the stall time while it had work
// is stalled: it used no processor time since halfway (SampleCpu). One that computes (a
// busy machine gave it little time) is not, and gets another stall time.
void SampleCpu(CommandPart& p) {
  if (p.cpuSampledFor == p.progressUsecs) return;
  p.cpuTicks = CpuTicksOf(p.pid);
  p.cpuSampledFor = p.progressUsecs;
}
bool IsStalled(CommandPart& p, int64_t now) {
  long long ticks = CpuTicksOf(p.pid);
  if (ticks < 0 || p.cpuSampledFor != p.progressUsecs || p.cpuTicks < 0 || ticks == p.cpuTicks) return true;
  p.progressUsecs = now;
  return false;
}

// Non-blocking write of what the run has not taken yet; false when it stopped reading.
bool Feed(CommandPart& p) {
  while (p.in >= 0 && p.taken < p.input.size()) {
    ssize_t w = write(p.in, p.input.data() + p.taken, p.input.size() - p.taken);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (w <= 0) return false;
    p.taken += static_cast<size_t>(w);
    p.progressUsecs = KvTimeMonotonicUsecs();
  }
  return true;
}

// The parts, their runs and the two ends of the starter, turned by Run until the input
// ended and every part's output went on, or the file fails.
class PartsRunner {
 public:
  PartsRunner(const char* command, int in, int out, int parallel, int64_t stallUsecs, const char* name)
      : fCommand(command), fIn(in), fOut(out), fParallel(parallel), fStallUsecs(stallUsecs),
        fName(name), fBuffer(kReadBytes) {}

  int32_t Run() {
    while (fCode == 0) {
      int64_t now = KvTimeMonotonicUsecs();
      CommandPart* feeding = CutInput(now);
      uint64_t waiting = Waiting();
      if (!StartRuns() || (fInputEnded && fParts.empty())) break;
      std::vector<struct pollfd> fds;
      int timeout = Watch(now, feeding, waiting, &fds);
      if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        Fail(255);
        break;
      }
      for (const struct pollfd& f : fds) {
        if (!f.revents) continue;
        if (f.fd == fIn)
          ReadInput(feeding);
        else if (f.fd == fOut)
          WriteFront();
        else
          ServeRun(f);
        if (fCode != 0) break;
      }
      if (fCode != 0) break;
      JudgeRuns();
      DropWritten();
    }
    Stop();
    return fCode;
  }

 private:
  void Fail(int32_t why) {
    if (fCode == 0) fCode = why;
  }

  // The newest part takes the input until it is full; its input waits here for its
  // command, so that the next part can start meanwhile. The part that takes input now,
  // null once the input ended.
  CommandPart* CutInput(int64_t now) {
    CommandPart* feeding = !fParts.empty() && !fParts.back().full ? &fParts.back() : nullptr;
    if (feeding && (feeding->input.size() >= KvL1_PartBytes || fInputEnded ||
                    (!feeding->input.empty() && KvL1_PartIsOld(feeding->startedUsecs, now)))) {
      feeding->full = true;
      feeding = nullptr;
    }
    if (!feeding && !fInputEnded) {
      fParts.emplace_back();
      fParts.back().first = fInputBytes;
      feeding = &fParts.back();
    }
    return feeding;
  }

  // The bytes held to the bound. The first part's output is not: as its run takes the
  // part's input, the bytes move from its input to its output, and counted there they
  // would leave no room at the bound until the part ended. The starter would then take
  // nothing from the writer for all of the first part's run (one that runs again after
  // a stall, or a slow one), longer than the writer's patience.
  uint64_t Waiting() const {
    uint64_t waiting = 0;
    for (const CommandPart& p : fParts) {
      waiting += p.pid > 0 ? p.input.size() - p.taken : p.input.size();
      if (&p != &fParts.front()) waiting += p.output.size() - p.outputAt;
    }
    return waiting;
  }

  // Parts start in order, `parallel` at once; the next part's command waits ready, as
  // the one command of a file would. False when a run cannot be started (the file fails).
  bool StartRuns() {
    int running = 0;
    for (const CommandPart& p : fParts)
      if (p.pid > 0 && !p.ended) ++running;
    for (CommandPart& p : fParts) {
      if (running >= fParallel) break;
      if (p.pid > 0 || p.ended) continue;
      if (!StartRun(fCommand, &p)) {
        Fail(KvL1_CompressorExecErrorExitCode);
        return false;
      }
      ++running;
    }
    return true;
  }

  // The descriptors to wait for and how long at most (-1: no bound): the input below the
  // bound, the runs' pipes, the writer while the first part has output for it, and the
  // times at which a run is sampled or judged or the feeding part ends by its age.
  int Watch(int64_t now, const CommandPart* feeding, uint64_t waiting, std::vector<struct pollfd>* fds) {
    int timeout = -1;
    auto within = [&timeout](int64_t usecs) {
      int ms = usecs > 0 ? static_cast<int>((usecs + 999) / 1000) : 0;
      if (timeout < 0 || ms < timeout) timeout = ms;
    };
    if (!fInputEnded && waiting < kWaitingBytes) fds->push_back({fIn, POLLIN, 0});
    CommandPart* front = fParts.empty() ? nullptr : &fParts.front();
    for (CommandPart& p : fParts) {
      if (p.pid <= 0 || p.ended) continue;
      if (p.in >= 0 && p.taken < p.input.size()) fds->push_back({p.in, POLLOUT, 0});
      if (p.full && p.in >= 0 && p.taken == p.input.size()) CloseFd(p.in);
      // At the bound only the first part's output is read: the others' runs wait, and
      // are not held to the stall time meanwhile; so is a run that waits for input.
      bool read = p.out >= 0 && (&p == front || waiting < kWaitingBytes);
      if (read) fds->push_back({p.out, POLLIN, 0});
      bool hasWork = p.taken < p.input.size() || p.in < 0;
      p.heldToStall = (read || p.out < 0) && hasWork;
      if (!p.heldToStall) p.progressUsecs = now;
      if (p.out < 0) within(kReapPollMsecs * 1000);
      if (p.heldToStall && p.cpuSampledFor != p.progressUsecs) within(p.progressUsecs + fStallUsecs / 2 - now);
      within(p.progressUsecs + fStallUsecs - now);
    }
    if (front && front->ended && front->outputAt < front->output.size()) fds->push_back({fOut, POLLOUT, 0});
    if (feeding && !feeding->input.empty() && KvL1_PartAgeUsecs() > 0)
      within(feeding->startedUsecs + KvL1_PartAgeUsecs() - now);
    if (fds->empty() && timeout < 0) timeout = 100;
    return timeout;
  }

  void ReadInput(CommandPart* feeding) {
    size_t want = kReadBytes;
    if (KvL1_PartBytes - feeding->input.size() < want) want = static_cast<size_t>(KvL1_PartBytes - feeding->input.size());
    ssize_t r = read(fIn, fBuffer.data(), want);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (r < 0) {
      // Not the end of the input: the file would look complete without the rest.
      // The writing process sees its pipe end and rescues what it still holds.
      fprintf(stderr, "krel: compressing %s: reading the input of \"%s\" failed: %s\n", fName ? fName : "a file", fCommand,
              strerror(errno));
      Fail(255);
      return;
    }
    if (r == 0) {
      fInputEnded = true;
      return;
    }
    if (feeding->input.empty()) {
      feeding->startedUsecs = KvTimeMonotonicUsecs();
      // Room for the whole part at once: growing by doubling would hold two copies.
      // Pages not written to take no memory.
      feeding->input.reserve(KvL1_PartBytes);
    }
    feeding->input.append(reinterpret_cast<const char*>(fBuffer.data()), static_cast<size_t>(r));
    fInputBytes += static_cast<uint64_t>(r);
    if (feeding->pid > 0 && !Feed(*feeding)) RunAgain(*feeding, 255, "stopped taking its input");
  }

  // The first part's output, once its run ended well, on to the file writer.
  void WriteFront() {
    CommandPart& front = fParts.front();
    ssize_t w = write(fOut, front.output.data() + front.outputAt, front.output.size() - front.outputAt);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (w <= 0) {
      Fail(255);
      return;
    }
    front.outputAt += static_cast<size_t>(w);
  }

  // A run's input took more, or its output has bytes (or its end).
  void ServeRun(const struct pollfd& f) {
    for (CommandPart& p : fParts) {
      if (p.pid <= 0 || p.ended) continue;
      if (p.in == f.fd && (f.events & POLLOUT) && !Feed(p)) {
        RunAgain(p, 255, "stopped taking its input");
        return;
      }
      if (p.out != f.fd) continue;
      size_t had = p.output.size();
      // gzip's output of a part is hardly larger than the part: room for it once.
      if (p.output.capacity() < KvL1_PartBytes + kReadBytes) p.output.reserve(KvL1_PartBytes + 2 * kReadBytes);
      p.output.resize(had + kReadBytes);
      ssize_t r = read(p.out, &p.output[had], kReadBytes);
      p.output.resize(had + (r > 0 ? static_cast<size_t>(r) : 0));
      if (r > 0) p.progressUsecs = KvTimeMonotonicUsecs();
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) CloseFd(p.out);
    }
  }

  // Runs that closed their output are reaped now, in any order; one that ended before
  // its part did, or badly, runs again. So does one that is stalled: it made no progress
  // while it had work for the stall time.
  void JudgeRuns() {
    int64_t now = KvTimeMonotonicUsecs();
    for (CommandPart& p : fParts) {
      if (p.pid <= 0 || p.ended) continue;
      if (!p.heldToStall) p.progressUsecs = now;
      if (now - p.progressUsecs >= fStallUsecs / 2) SampleCpu(p);
      if (p.out >= 0) {
        if (now - p.progressUsecs >= fStallUsecs && IsStalled(p, now))
          RunAgain(p, -1, "took and gave nothing for the stall time");
        continue;
      }
      int32_t status = StatusOf(p.pid, false);
      if (status < 0) {
        if (now - p.progressUsecs < fStallUsecs || !IsStalled(p, now)) continue;
        RunAgain(p, -1, "closed its output but did not end");
      } else if (status != 0 || !p.full || p.taken < p.input.size()) {
        p.pid = 0;
        RunAgain(p, status, status ? "failed" : "ended before its input");
      } else {
        p.pid = 0;
        p.ended = true;
        CloseFd(p.in);
        std::string().swap(p.input);  // never run again
      }
    }
  }

  // Parts whose bytes went on are done, in order.
  void DropWritten() {
    while (!fParts.empty() && fParts.front().ended && fParts.front().outputAt == fParts.front().output.size())
      fParts.pop_front();
    if (!fParts.empty() && fParts.front().outputAt > (1u << 20)) {
      fParts.front().output.erase(0, fParts.front().outputAt);
      fParts.front().outputAt = 0;
    }
  }

  // The run failed (status: its status, or -1 for one that stalled): it is killed and
  // its part runs again, or the file fails after kRunsPerPart runs.
  void RunAgain(CommandPart& p, int32_t status, const char* why) {
    if (p.pid > 0) {
      kill(p.pid, SIGKILL);
      StatusOf(p.pid, true);
    }
    CloseFd(p.in);
    CloseFd(p.out);
    fprintf(stderr, "krel: compressing %s: the run of \"%s\" for bytes %llu to %llu %s (status %d)%s\n", fName ? fName : "a file",
            fCommand, static_cast<unsigned long long>(p.first),
            static_cast<unsigned long long>(p.first + p.input.size()), why, status,
            p.runs < kRunsPerPart ? ": runs again" : ": the file fails");
    KvL1_Log("compressing %s: part at %llu failed (%s, status %d) after %d runs.\n", fName ? fName : "?",
             static_cast<unsigned long long>(p.first), why, status, p.runs);
    p.pid = -1;
    p.output.clear();
    p.outputAt = 0;
    if (p.runs >= kRunsPerPart) Fail(status > 0 ? status : 255);
  }

  // After a failure the writing process sees its pipe end: the rest of the file is its.
  void Stop() {
    CloseFd(fIn);
    for (CommandPart& p : fParts) {
      CloseFd(p.in);
      CloseFd(p.out);
      if (p.pid > 0 && !p.ended) {
        kill(p.pid, SIGKILL);
        StatusOf(p.pid, true);
      }
    }
  }

  const char* const fCommand;
  int fIn;
  const int fOut;
  const int fParallel;
  const int64_t fStallUsecs;
  const char* const fName;
  std::deque<CommandPart> fParts;
  std::vector<unsigned char> fBuffer;
  bool fInputEnded = false;
  uint64_t fInputBytes = 0;
  int32_t fCode = 0;
};

}  // namespace

int32_t KvL1_CompressInParts(const char* command, int in, int out, int parallel, int64_t stallUsecs,
                             const char* name) {
  signal(SIGPIPE, SIG_IGN);
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  if (stallUsecs <= 0) stallUsecs = 10000000;
  return PartsRunner(command, in, out, parallel, stallUsecs, name).Run();
}
