// The sound path's pieces that need no replay: the silence's size, and a sound writer
// whose reader has gone for good.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "Play/KSExporter/KSExporter_Sound.h"

namespace {

TEST(ExporterSound, SilenceCoversTheRangeInWholeSamples) {
  struct Case {
    double rate;
    int channels, bits;
    double seconds;
    unsigned long long bytes;
  } cases[] = {
      {44100, 2, 16, 10.5, 1852200},  // 463050 samples of 4 bytes
      {8000, 1, 8, 1.0, 8000},        // 8-bit sound: one byte a sample
      {22050, 2, 16, 0.00003, 4},     // 0.66 samples round to one
      {22050, 2, 16, 0.00002, 0},     // 0.44 round to none
      {48000, 2, 24, 1.0, 288000},
      {48000, 2, 16, -1.0, 0},        // an empty range writes nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(kestrel::KSExporter_SilenceByteCount(c.rate, c.channels, c.bits, c.seconds), c.bytes)
        << c.rate << " " << c.seconds;
}

// A writing child (the sound library's export child or the silence writer) whose pipe
// cannot take the bytes ends instead of being offered them forever.
TEST(ExporterSound, AWriterThatCannotWriteEnds) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);  // the reader has gone
  signal(SIGPIPE, SIG_IGN);
  kestrel::debug_mainPid = getpid();
  for (int fd : {p[1], -1}) {
    SCOPED_TRACE(fd);
    pid_t child = fork();
    if (child == 0) {
      kestrel::soundPipeWriteFd = fd;
      for (int i = 0; i < 1000; i++) kestrel::KSExporter_WriteSound("ab", 2, nullptr, nullptr);
      _exit(0);  // only reached when the writer went on offering
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  // In the exporter's own process the failure is only returned.
  kestrel::soundPipeWriteFd = p[1];
  EXPECT_EQ(kestrel::KSExporter_WriteSound("ab", 2, nullptr, nullptr), -1);
  EXPECT_EQ(kestrel::soundPipeWriteFd, -1);
}

}  // namespace
