// The installed methods AVI, MPEG2, DV, MP4 and WebM end to end: a recording exported
// through the real scripts (Xvfb, ffmpeg), checked with ffprobe and a full decode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ExporterTestSupport.h"
#include "FullFilesystem.h"

namespace {

using namespace exporter_test;

// ffprobe's "key=value" lines of the first video and audio streams and the format.
std::map<std::string, std::string> Probe(const std::string& file, const std::string& stream,
                                         std::string* warnings) {
  std::string out, err;
  krel_test::Run({"ffprobe", "-v", "warning", "-count_frames", "-select_streams", stream, "-show_entries",
                  "stream=codec_name,width,height,nb_read_frames,sample_rate,channels",
                  "-of", "default=noprint_wrappers=1", file},
                 &out, &err);
  *warnings += err;
  std::map<std::string, std::string> values;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

struct MethodCase {
  const char* method;
  const char* file;
  const char* videoCodec;
  int width, height;
  const char* audioCodec;
  double fps;
  const char* soundRate;
};

class Methods : public ::testing::TestWithParam<MethodCase> {};

TEST_P(Methods, ExportsARecordingThatDecodesCleanly) {
  const MethodCase& c = GetParam();
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  const double seconds = 1;
  WriteRecording(rec, seconds);
  soundplay_test::Format f;
  f.rate = 44100;
  WriteSound(rec, seconds, f);
  const std::string out = tmp / c.file;
  Outcome o = RunExporter({rec, out, "-method", c.method, "-display-number", std::to_string(FreeDisplayNumber()),
                           "-tempdir", tmp.path()});
  ASSERT_EQ(o.code, 0) << o.err;
  // Every method tells its progress towards the totals, and names the video at the end.
  EXPECT_NE(o.err.find("frame = 25, playtime=00:00:01.000, rectime= 00:00:01.000 of 26 frames, 00:00:01.000"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\nksexporter: the video is written to \"" + out + "\"\n"), std::string::npos) << o.err;

  std::string warnings;
  auto video = Probe(out, "v:0", &warnings);
  auto audio = Probe(out, "a:0", &warnings);
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(video["codec_name"], c.videoCodec);
  EXPECT_EQ(video["width"], std::to_string(c.width));
  EXPECT_EQ(video["height"], std::to_string(c.height));
  EXPECT_NEAR(atof(video["nb_read_frames"].c_str()), seconds * c.fps, 1.0);
  EXPECT_EQ(audio["codec_name"], c.audioCodec);
  EXPECT_EQ(audio["sample_rate"], c.soundRate);
  EXPECT_EQ(audio["channels"], "2");

  std::string decodeErr;
  krel_test::Run({"ffmpeg", "-nostdin", "-v", "warning", "-i", out, "-f", "null", "-"}, nullptr, &decodeErr);
  EXPECT_EQ(decodeErr, "");
  if (std::string(c.method) == "MP4") {
    // The index comes first: a browser plays what has arrived.
    const std::string bytes = krel_test::ReadFile(out);
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  }
}

INSTANTIATE_TEST_SUITE_P(All, Methods,
                         ::testing::Values(MethodCase{"AVI", "out.avi", "mpeg4", 320, 240, "mp3", 25, "44100"},
                                           MethodCase{"MPEG2", "out.mpg", "mpeg2video", 720, 576, "ac3", 25, "44100"},
                                           MethodCase{"DV", "out.mov", "dvvideo", 720, 576, "pcm_s16le", 25, "44100"},
                                           MethodCase{"MP4", "out.mp4", "h264", 320, 240, "aac", 25, "44100"},
                                           MethodCase{"WebM", "out.webm", "vp9", 320, 240, "opus", 25, "48000"}),
                         [](const auto& info) { return std::string(info.param.method); });

// The output size: the frames come as the screen is, and the encoder makes the size
// asked for, an odd side padded to the even one 4:2:0 needs; the frame rate is the one
// asked for.
TEST(MethodsOutput, TheSizeAndRateAskedForAreTheVideos) {
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  WriteRecording(rec, 1);
  const struct {
    const char* method;
    const char* file;
    const char* size;
    const char* width;
    const char* height;
  } cases[] = {{"MP4", "out.mp4", "161x120", "162", "120"},
               {"WebM", "out.webm", "160x90", "160", "90"},
               {"AVI", "out.avi", "160x120", "160", "120"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string out = tmp / c.file;
    const Outcome o = RunExporter({rec, out, "-method", c.method, "-output-resolution", c.size, "-frames-per-second",
                                   "10", "-display-number", std::to_string(FreeDisplayNumber())});
    ASSERT_EQ(o.code, 0) << o.err;
    std::string warnings;
    auto video = Probe(out, "v:0", &warnings);
    EXPECT_EQ(video["width"], c.width);
    EXPECT_EQ(video["height"], c.height);
    EXPECT_NEAR(atof(video["nb_read_frames"].c_str()), 10, 1.0);
  }
}

// The threads of a process other than its first one.
std::vector<pid_t> OtherThreadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::stoi(e.path().filename());
    if (tid != pid) threads.push_back(tid);
  }
  return threads;
}

// The lines of a log that the exporter itself wrote (its messages name it or say that
// the export aborts) and the lines of Xlib giving up on a lost server.
std::vector<std::string> ExporterLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.find("ksexporter") != std::string::npos || line.find("abort") != std::string::npos ||
        line.find("XIO") != std::string::npos)
      lines.push_back(line);
  return lines;
}

// An export that a signal ends while the encoder writes (kill sends SIGTERM to the
// An output the encoder could never write (its directory missing, on a read-only mount,
// on a full disk) ends the export before any encoder starts, with the output's name and
// the cause, not with a failed frame capture after the encoder's own complaint; a disk
// that fills while the encoder writes fails the export the same way, never reported as
// a video written. The mounts need root; without it those cases are skipped.
TEST(MethodsOutput, AnOutputThatCannotBeWrittenIsNamedWithItsCauseBeforeTheEncoderStarts) {
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  WriteRecording(rec, 1);
  const std::string ro = tmp / "ro";
  std::filesystem::create_directory(ro);
  const bool roMounted = mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  struct Unmount {
    std::string path;
    bool mounted;
    ~Unmount() {
      if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
  } unmountRo{ro, roMounted};
  FullFilesystem full(tmp / "full");
  // Room for the start of a video only: the disk fills while the encoder writes.
  const std::string small = tmp / "small";
  std::filesystem::create_directory(small);
  const bool smallMounted = mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") == 0;
  Unmount unmountSmall{small, smallMounted};
  const struct {
    const char* place;
    std::string out;
    bool available;
    std::string cause;
    bool beforeTheEncoder;
  } cases[] = {
      {"a missing directory", tmp / "missing/out.avi", true,
       "the directory \"" + tmp / "missing" + "\" does not exist", true},
      {"a read-only mount", ro + "/out.avi", roMounted, "read-only file system", true},
      {"a full disk", full / "out.avi", full.Mounted(), "no space left on device", true},
      // ffmpeg ends with exit code 0 when it could not write the end of the video.
      {"a disk that fills", small + "/out.avi", smallMounted, "no space left on device", false},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    if (!c.available) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.place;
      continue;
    }
    Outcome o = RunExporter({rec, c.out, "-method", "AVI", "-display-number", std::to_string(FreeDisplayNumber()),
                             "-tempdir", tmp.path()});
    const std::string said = o.out + o.err;
    EXPECT_EQ(o.code, 1) << said;
    EXPECT_NE(said.find("ksexporter: cannot write the video \"" + c.out + "\": " + c.cause), std::string::npos)
        << said;
    EXPECT_EQ(said.find("external capture"), std::string::npos) << said;
    EXPECT_EQ(said.find("the video is written"), std::string::npos) << said;
    // No cut video is left, under its name or its in-progress name.
    EXPECT_FALSE(std::filesystem::exists(c.out)) << said;
    const size_t slash = c.out.rfind('/');
    EXPECT_FALSE(std::filesystem::exists(c.out.substr(0, slash + 1) + "_" + c.out.substr(slash + 1))) << said;
    if (c.beforeTheEncoder) {
      // No encoder ran: no frame was exported, nothing of ffmpeg's is there.
      EXPECT_EQ(said.find("frame = "), std::string::npos) << said;
      EXPECT_EQ(said.find("ffmpeg"), std::string::npos) << said;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "not tried, mounting a tmpfs needs root: " << skipped;
}

// exporter, and any of its threads may take it; Ctrl-C sends SIGINT to every process of
// the terminal's group, the encoder's ffmpeg too, which then closes the video it has
// begun) leaves no cut video, under the output name or under its in-progress name, and
// says only that it was interrupted: the children it ends itself on the way out fail,
// and that is no failure of the export.
TEST(MethodsInterrupted, AnInterruptedExportLeavesNoCutVideo) {
  enum Target { kProcess, kGroup, kOtherThread };
  struct Case {
    const char* method;
    const char* file;
    int signal;
    Target target;
  } cases[] = {{"AVI", "out.avi", SIGTERM, kProcess},
               {"AVI", "out.avi", SIGINT, kGroup},
               {"MPEG2", "out.mpg", SIGTERM, kProcess},
               {"MPEG2", "out.mpg", SIGINT, kGroup},
               {"MPEG2", "out.mpg", SIGTERM, kOtherThread},
               {"AVI", "out.avi", SIGHUP, kOtherThread}};
  const char* targetNames[] = {"", " to the group", " to another thread"};
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  // Without sound the encoder writes the output directly, from the first frame on.
  WriteRecording(rec, 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + strsignal(c.signal) + targetNames[c.target]);
    const std::string out = tmp / c.file, unfinished = tmp / (std::string("_") + c.file);
    const std::string log = tmp / "log";
    // timeout(1) runs the exporter in a process group of its own, as a shell's job.
    pid_t pid = StartExporter({rec, out, "-method", c.method, "-display-number", std::to_string(FreeDisplayNumber()),
                               "-tempdir", tmp.path()},
                              log);
    auto Size = [](const std::string& f) {
      std::error_code ec;
      auto n = std::filesystem::file_size(f, ec);
      return ec ? 0 : n;
    };
    ASSERT_TRUE(krel_test::WaitFor([&] { return Size(out) > 0 || Size(unfinished) > 0; }, krel_test::kExportWait)) << krel_test::ReadFile(log);
    if (c.target == kGroup) {
      kill(-pid, c.signal);
    } else {
      std::vector<pid_t> exporter = krel_test::ChildrenOf(pid);
      ASSERT_EQ(exporter.size(), 1u);
      if (c.target == kProcess) {
        kill(exporter[0], c.signal);
      } else {
        // The player's clock thread runs from the first frame on.
        std::vector<pid_t> threads;
        ASSERT_TRUE(krel_test::WaitFor([&] { return !(threads = OtherThreadsOf(exporter[0])).empty(); }));
        ASSERT_EQ(syscall(SYS_tgkill, exporter[0], threads[0], c.signal), 0) << strerror(errno);
      }
    }
    const auto signalled = std::chrono::steady_clock::now();
    const int code = WaitForExit(pid);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    const std::string said = krel_test::ReadFile(log);
    EXPECT_NE(code, 0) << said;
    // The encoder it ends gets the end of its pipes at once; no wait runs out (5 s).
    EXPECT_LT(took, 4.0) << said;
    EXPECT_NE(code, 124) << "the export did not end by itself";
    // Only the group's signal also reaches the capture, whose end the export may see first.
    if (c.target != kGroup) {
      EXPECT_EQ(code, 128 + c.signal) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(out)) << said;
    EXPECT_FALSE(std::filesystem::exists(unfinished)) << said;
    const std::vector<std::string> lines = ExporterLines(said);
    EXPECT_FALSE(lines.empty()) << said;
    for (const std::string& line : lines) EXPECT_NE(line.find("interrupted"), std::string::npos) << said;
  }
}

}  // namespace
