// The playback loop's checks of the device it got, in a test installation: the real
// player child, a back-end (as libKSSoundPlay_Alsa.so) that grants a chosen rate, and
// no OSS back-end at all.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Play/KSSoundPlay/PlaybackTestUtil.h"

namespace {

// The installation directory is read once per process, so the test installation is
// made before anything else runs.
// Plain storage: a constructor function may run before the dynamic initialisers.
char gTestInstallPath[256];

__attribute__((constructor)) void MakeTestInstallation() {
  const char* real = getenv("KREL_DIR");
  const char* build = getenv("KREL_BUILD");
  if (!real || !build) return;
  char dir[] = "/tmp/krel-soundplay-install.XXXXXX";
  if (!mkdtemp(dir)) return;
  snprintf(gTestInstallPath, sizeof gTestInstallPath, "%s", dir);
  const std::string gTestInstall = gTestInstallPath;
  std::filesystem::create_directories(gTestInstall + "/auxbin");
  std::filesystem::create_directories(gTestInstall + "/lib/KSSoundPlay");
  std::filesystem::create_symlink(std::string(real) + "/auxbin/KSSoundPlay", gTestInstall + "/auxbin/KSSoundPlay");
  std::filesystem::create_symlink(std::string(build) + "/tests/plugins/libKSSoundPlay_TestRate.so",
                                  gTestInstall + "/lib/KSSoundPlay/libKSSoundPlay_Alsa.so");
  setenv("KREL_DIR", gTestInstall.c_str(), 1);
}

struct RemoveTestInstallation {
  ~RemoveTestInstallation() {
    std::error_code ignored;
    if (gTestInstallPath[0]) std::filesystem::remove_all(gTestInstallPath, ignored);
  }
} gRemoveTestInstallation;

}  // namespace

namespace soundplay_test {
namespace {

using namespace kestrel;

struct Outcome {
  int exitCode = -1;
  int told = 0;
  std::string stderrText;
  std::string logText;  // the "KSSoundPlay" section, logging on
};

// Plays one second of 48 kHz sound with the API; what the child did.
Outcome PlayWith(EKSSoundPlay_SoundApi api) {
  krel_test::TempDir dir;
  Format f;
  WriteRawRecording(dir.path(), f, Tone(48000, f, 3), T(10));
  KvError err = nullptr;
  Outcome o;
  LogCapture logs;
  {
    StderrCapture capture(dir / "stderr.txt");
    KSSoundPlay_SetSoundApi(api, &err);
    Ptr<CountingReceiver> receiver(new CountingReceiver);
    Time actual;
    EXPECT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(10), Time(), 1.0, receiver, &actual, &err), 0);
    EXPECT_EQ(KSSoundPlay_Start(&err), 0);
    WatchPlayerExit(&o.exitCode);
    EXPECT_TRUE(WaitForPlaybackEnd(30));
    for (int i = 0; i < 300 && o.exitCode == -1; ++i) {
      KvChildManager_Poll();
      usleep(10000);
    }
    o.told = receiver->fCalls;
    o.stderrText = capture.Text();
  }
  o.logText = logs.Text();
  KSSoundPlay_SetSoundApi(eKSSoundPlay_SoundApi_Alsa, &err);
  KvError_Release(&err);
  return o;
}

// A rate that plays is noted in the log only; the one that ends the playback is also
// said on the terminal, where the user learns why there was no sound.
TEST(TestInstallation, ARateWithinTenPercentIsUsedAndAFurtherOneRefused) {
  ASSERT_NE(gTestInstallPath[0], 0);
  struct Case {
    const char* granted;
    int exitCode;
    const char* line;  // null: no rate line at all
    bool onTerminal;
  } cases[] = {
      {"48000", 0, nullptr, false},
      {"44100", 0, "using sample rate 44100 instead of 48000.\n", false},
      {"22050", 2, "using sample rate 22050 instead of 48000.\n", true},
  };
  for (const Case& c : cases) {
    ScopedEnv rate("KREL_TEST_GRANTED_RATE", c.granted);
    Outcome o = PlayWith(eKSSoundPlay_SoundApi_Alsa);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.granted;
    EXPECT_EQ(o.told, 1) << c.granted;
    if (c.line) {
      // Either on the terminal or, when only a note, in the log.
      EXPECT_EQ(o.logText.find(c.line) != std::string::npos, !c.onTerminal) << c.granted << ": " << o.logText;
      EXPECT_EQ(o.stderrText.find(c.line) != std::string::npos, c.onTerminal) << c.granted << ": " << o.stderrText;
    } else {
      EXPECT_EQ(o.stderrText.find("using sample rate"), std::string::npos) << o.stderrText;
      EXPECT_EQ(o.logText.find("using sample rate"), std::string::npos) << o.logText;
    }
  }
}

TEST(TestInstallation, AMissingBackEndIsNamedAndThePlayerEndsWithStatusTwo) {
  ASSERT_NE(gTestInstallPath[0], 0);
  Outcome o = PlayWith(eKSSoundPlay_SoundApi_Oss);
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.told, 1);
  EXPECT_NE(o.stderrText.find("Error when loading SoundPlay-Plugin \"Oss\""), std::string::npos) << o.stderrText;
}

}  // namespace
}  // namespace soundplay_test
