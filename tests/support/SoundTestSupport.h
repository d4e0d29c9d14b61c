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
#include <memory>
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
    fDaemon = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                 "--load=module-null-sink sink_name=knull",
                                 "--load=module-native-protocol-unix auth-anonymous=1 socket=" + fSocket},
        "", std::vector<std::string>{"HOME=" + fHome.path(), "XDG_RUNTIME_DIR=" + fRun.path()});
    // Ready once a client gets an answer.
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(fSocket) && Run({"pactl", "info"}, nullptr, nullptr, Env()) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("pulseaudio did not start");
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
  std::unique_ptr<BackgroundProgram> fDaemon;  // goes first, before its directories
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
