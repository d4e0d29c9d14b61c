// Sound test platform shared by the recorder's and the player's tests: a private
// PulseAudio daemon with a null sink, and private ALSA configurations.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace krel_test {

inline std::string KrelDir() { return getenv("KREL_DIR") ? getenv("KREL_DIR") : ""; }

// A private PulseAudio daemon with a null sink "knull" (its monitor is the default
// source), reached through PULSE_SERVER; killed by its pid.
class PulseDaemon {
 public:
  PulseDaemon() {
    chmod(fRun.path().c_str(), 0700);
    chmod(fHome.path().c_str(), 0700);
    fSocket = fRun / "native";
    fPid = fork();
    if (fPid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      setenv("HOME", fHome.path().c_str(), 1);
      setenv("XDG_RUNTIME_DIR", fRun.path().c_str(), 1);
      std::string native = "--load=module-native-protocol-unix auth-anonymous=1 socket=" + fSocket;
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
             "--load=module-null-sink sink_name=knull", native.c_str(), (char*)nullptr);
      _exit(127);
    }
    // Ready once a client gets an answer.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(fSocket) && Run({"pactl", "info"}, nullptr, nullptr, Env()) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("pulseaudio did not start");
  }
  ~PulseDaemon() {
    if (fPid > 0) {
      kill(fPid, SIGKILL);
      int status;
      waitpid(fPid, &status, 0);
    }
  }
  std::string Server() const { return "unix:" + fSocket; }
  // The environment a client of this daemon needs.
  std::vector<std::string> Env() const {
    return {"PULSE_SERVER=" + Server(), "HOME=" + fHome.path(), "XDG_RUNTIME_DIR=" + fRun.path()};
  }
  const std::string& home() const { return fHome.path(); }

 private:
  TempDir fRun, fHome;
  std::string fSocket;
  pid_t fPid = -1;
};

// A private HOME whose .asoundrc makes the ALSA device "default" a file plug-in that
// reads `infile`, paced by the slave ("pulse": real time, "null": as fast as asked).
inline void WriteAsoundrc(const std::string& home, const std::string& infile, const std::string& slave) {
  WriteFile(home + "/.asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"" + slave +
                                     "\"\n  file \"/dev/null\"\n  infile \"" + infile + "\"\n  format \"raw\"\n}\n");
}

// A private HOME whose .asoundrc makes "default" a file plug-in that keeps every byte
// played in `outfile` (raw, the end padded to a whole period), paced by the slave
// ("null": as fast as written).
inline void WriteAsoundrcPlaybackFile(const std::string& home, const std::string& outfile,
                                      const std::string& slave = "null") {
  WriteFile(home + "/.asoundrc", "pcm.!default {\n  type file\n  slave.pcm \"" + slave +
                                     "\"\n  file \"" + outfile + "\"\n  format \"raw\"\n}\n");
}

}  // namespace krel_test
