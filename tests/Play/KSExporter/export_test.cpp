// The export run through real processes: krel-exporter started as a child, test method
// scripts that log their command lines and drain the pipes, the real shared
// framebuffer.sh starting an Xvfb on a free display number.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ExporterTestSupport.h"
#include "FlvTestSupport.h"
#include "Rec/control/RecordingFixture.h"

namespace {

using namespace exporter_test;

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    app = tmp / "app";
    logs = tmp / "logs";
    rec = tmp / "rec";
    std::filesystem::create_directories(logs);
  }

  // The exporter's arguments for method `method` with the test installation.
  std::vector<std::string> Args(const std::string& method, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {rec, tmp / "out.avi", "-method", method, "-app-dir", app,
                                  "-display-number", std::to_string(FreeDisplayNumber())};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  std::vector<std::string> EncoderArgs() { return ReadLines(logs + "/encoder.args"); }

  // The arguments of an export of `recording` into the FLV file `out` by the internal
  // encoder, on the default display number unless `extra` names one.
  static std::vector<std::string> FlvArgs(const std::string& recording, const std::string& out,
                                          std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {recording, out, "-method", "FLV", "-internal-encoder", "flv",
                                  "-frames-per-second", "10"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  krel_test::TempDir tmp;
  std::string app, logs, rec;
};

// The encoder's command line for each option set. The test encoder logs its arguments
// and ends at once, which ends the export with code 1 before any replay.
TEST_F(Export, EncoderCommandLines) {
  WriteRecording(rec, 2);
  TestMethod quick;
  quick.encoder = "exit";
  quick.serverDelay = -1;
  for (const char* m : {"AVI", "MPEG2", "DV", "OTHER"}) WriteTestMethod(app, m, logs, quick);
  struct Case {
    const char* method;
    std::vector<std::string> options;
    std::vector<std::vector<std::string>> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"AVI",
       {},
       {{"--input-frames-per-second", "25.000000"},
        {"--output-frames-per-second", "25.000000"},
        {"--output-sound-bitrate", "32.000000"},
        {"--no-sound"},
        {"--special-mpeg-bframes", "0"},
        {"--output-bitrate", "4000"},
        {"--input-resolution", "320x240"},
        // The encoder writes under the in-progress name; the exporter renames it at success.
        {"--output-file", tmp / "_out.avi"},
        {"--tempdir", "/var/tmp"}},
       {"--output-resolution", "--output-codec", "--sound-pipe"}},
      {"AVI", {"-output-sound-bitrate", "64"}, {{"--output-sound-bitrate", "64.000000"}}, {}},
      {"AVI",
       {"-output-codec", "msmpeg4"},
       {{"--special-mpeg-bframes", "0"}, {"--output-bitrate", "2000"}, {"--output-codec", "msmpeg4"}},
       {}},
      {"AVI", {"-output-codec", "mpeg4"}, {{"--output-bitrate", "2000"}}, {"--special-mpeg-bframes"}},
      {"AVI", {"-output-codec", "huffyuv"}, {}, {"--output-bitrate", "--special-mpeg-bframes"}},
      {"MPEG2",
       {"-special-mpeg-target", "ntsc-dvd"},
       {{"--input-frames-per-second", "29.970000"}, {"--special-mpeg-target", "ntsc-dvd"}},
       {}},
      {"MPEG2",
       {"-special-mpeg-target", "ntsc-dvd", "-frames-per-second", "20"},
       {{"--input-frames-per-second", "20.000000"}},
       {}},
      {"MPEG2", {}, {{"--special-mpeg-target", "pal-dvd"}, {"--input-frames-per-second", "25.000000"}}, {}},
      {"DV", {}, {{"--special-dv-target", "pal"}}, {"--special-mpeg-target"}},
      {"OTHER", {}, {}, {"--special-mpeg-bframes", "--output-bitrate", "--special-dv-target"}},
      {"AVI",
       {"-even-width", "-output-resolution", "641x480"},
       {{"--input-resolution", "642x480"}, {"--output-resolution", "642x480"}},
       {}},
      {"AVI",
       {"-output-resolution", "641x481"},
       {{"--input-resolution", "641x481"}, {"--output-resolution", "641x481"}},
       {}},
      {"AVI",
       {"-output-bitrate", "900", "-output-min-bitrate", "100", "-output-max-bitrate", "1200",
        "-capture-frames-per-second", "5", "-output-frames-per-second", "10"},
       {{"--output-bitrate", "900"},
        {"--output-min-bitrate", "100"},
        {"--output-max-bitrate", "1200"},
        {"--input-frames-per-second", "5.000000"},
        {"--output-frames-per-second", "10.000000"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + Joined(c.options));
    std::filesystem::remove(logs + "/encoder.args");
    Outcome o = RunExporter(Args(c.method, c.options));
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("ended early"), std::string::npos) << o.err;
    std::vector<std::string> args = EncoderArgs();
    ASSERT_FALSE(args.empty());
    EXPECT_TRUE(HasSequence(args, {"--video-pipe"})) << Joined(args);
    for (const auto& seq : c.present) EXPECT_TRUE(HasSequence(args, seq)) << Joined(seq) << " in " << Joined(args);
    for (const auto& word : c.absent) EXPECT_FALSE(HasSequence(args, {word})) << word << " in " << Joined(args);
  }
}

TEST_F(Export, SoundArgumentsFollowTheRecordedSound) {
  WriteRecording(rec, 2);
  soundplay_test::Format f;
  f.rate = 22050;
  WriteSound(rec, 2, f);
  TestMethod quick;
  quick.encoder = "exit";
  quick.serverDelay = -1;
  WriteTestMethod(app, "AVI", logs, quick);
  struct Case {
    std::vector<std::string> options;
    bool sound;
    std::string channels;
  } cases[] = {
      {{}, true, "2"},
      {{"-output-sound-channels", "1"}, true, "1"},
      {{"-no-sound"}, false, ""},
      // A changed speed exports no sound, even with an external WAV file.
      {{"-speed-factor", "2", "-ext-sound", tmp / "none.wav"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Joined(c.options));
    Outcome o = RunExporter(Args("AVI", c.options));
    EXPECT_EQ(o.code, 1);
    std::vector<std::string> args = EncoderArgs();
    if (!c.sound) {
      EXPECT_TRUE(HasSequence(args, {"--no-sound"})) << Joined(args);
      EXPECT_FALSE(HasSequence(args, {"--sound-pipe"})) << Joined(args);
      continue;
    }
    EXPECT_FALSE(HasSequence(args, {"--no-sound"})) << Joined(args);
    EXPECT_TRUE(HasSequence(args, {"--sound-pipe"})) << Joined(args);
    EXPECT_TRUE(HasSequence(args, {"--input-sound-samples-per-second", "22050", "--input-sound-channels",
                                   c.channels, "--input-bits-per-sound-sample", "16",
                                   "--input-sound-signedness", "signed", "--input-sound-endianness",
                                   "little", "--input-sound-scale", "linear",
                                   "--input-sound-compression-method", "none"}))
        << Joined(args);
  }
}

// A whole export: the server's command line, one capture per frame up to the end time,
// and the frames in the video pipe.
TEST_F(Export, CapturesEveryFrameUpToTheEndTime) {
  WriteRecording(rec, 11);
  // Side input with errors is reported but changes nothing.
  krel_test::WriteFile(rec + "/a.xml", "<root/>");
  WriteTestMethod(app, "LOG", logs);
  const int display = FreeDisplayNumber();
  std::vector<std::string> args = {rec, tmp / "out", "-method", "LOG", "-app-dir", app,
                                   "-display-number", std::to_string(display),
                                   "-frames-per-second", "10", "-rel-end-time", "10"};
  const std::string logRoot = tmp / "log";
  Outcome o = RunExporter(args, {"KREL_ENABLE_LOG=1", "KREL_LOGDIR=" + logRoot});
  ASSERT_EQ(o.code, 0) << o.err << o.out;
  EXPECT_NE(o.err.find("the toplevel element has the tagname \"root\""), std::string::npos) << o.err;
  // The scripts it runs are news for whoever traces the run, in the log, not on the terminal.
  const std::string script = "cfg_framebufferScript: " + app + "/lib/exporter/methods/LOG/framebuffer.sh\n";
  EXPECT_EQ(o.out.find("cfg_framebufferScript"), std::string::npos) << o.out;
  std::string logged;
  for (const auto& e : std::filesystem::directory_iterator(logRoot))
    logged += krel_test::ReadFile(e.path() / "KSLog-KSExporter.txt");
  EXPECT_NE(logged.find(script), std::string::npos) << logged;
  EXPECT_EQ(ReadLines(logs + "/framebuffer.args"),
            (std::vector<std::string>{"--display-num", std::to_string(display), "--screen", "0", "320x240x24",
                                      "--default-visual", "0", "24,4,ff0000.ff00.ff,8"}));
  std::vector<std::string> captures = ReadLines(logs + "/capture.log");
  ASSERT_EQ(captures.size(), 101u);
  EXPECT_EQ(captures.front(), "--frameNumber 0 --soundSampleNumber 0");
  EXPECT_EQ(captures.back(), "--frameNumber 100 --soundSampleNumber 0");
  EXPECT_EQ(krel_test::ReadFile(logs + "/video.bin"), std::string(101, 'F'));
  // Its progress towards the totals, and the video named at the end.
  EXPECT_NE(o.err.find("frame = 0, playtime=00:00:00.000, rectime= 00:00:00.000 of 101 frames, 00:00:10.000"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("frame = 100, playtime=00:00:10.000, rectime= 00:00:10.000 of 101 frames, 00:00:10.000"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("\nksexporter: the video is written to \"" + tmp / "out" + "\"\n"), std::string::npos)
      << o.err;
  // The server it started has gone, and so have the pipes.
  struct stat st;
  EXPECT_NE(stat(("/tmp/.X11-unix/X" + std::to_string(display)).c_str(), &st), 0);
  for (const auto& line : ReadLines(logs + "/encoder.args"))
    if (line.rfind("/tmp/", 0) == 0) EXPECT_NE(stat(line.c_str(), &st), 0) << line;
}

// A damaged time in the middle of a 2-s recording, one word set to 0x7fffffff, would
// have the export capture frames up to the year 2038: it is skipped, and the export
// writes the frames of the recording's length only.
TEST_F(Export, ADamagedTimeIsSkippedAndTheFramesEndWithTheRecording) {
  WriteRecording(rec, 2, RecordingSpec(), [](int step, KvL3OutFile_struct* out, KvError* err) {
    timeval damaged = {0x7fffffff, 0};
    if (step == 10) KvL3WriteTimeSync(out, &damaged, err);
  });
  WriteTestMethod(app, "LOG", logs);
  // Bounded, so that a runaway export fails the test instead of hanging it.
  std::vector<std::string> args = Args("LOG", {"-frames-per-second", "10"});
  args.insert(args.begin(), {"timeout", "-s", "KILL", "120", Exporter()});
  Outcome o;
  int status = krel_test::Run(args, &o.out, &o.err);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << o.err << o.out;
  std::vector<std::string> captures = ReadLines(logs + "/capture.log");
  EXPECT_EQ(captures.size(), 21u);
  EXPECT_EQ(krel_test::ReadFile(logs + "/video.bin"), std::string(captures.size(), 'F'));
}

TEST_F(Export, AFailingCaptureScriptEndsTheExport) {
  WriteRecording(rec, 2);
  TestMethod m;
  m.captureExit = 2;
  WriteTestMethod(app, "LOG", logs, m);
  Outcome o = RunExporter(Args("LOG"));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("external capture of a frame failed with status 512. -> abort\n"), std::string::npos)
      << o.out;
}

// Recorded sound that cannot start: the silence writer fills the whole range with zero
// bytes, and the frames are captured as without sound.
TEST_F(Export, SoundThatCannotStartBecomesSilence) {
  WriteRecording(rec, 10.5);
  soundplay_test::Format f;
  f.rate = 44100;
  WriteSound(rec, 10.5, f);
  // Without its data file the described sound cannot be loaded, so it never starts.
  std::filesystem::remove(rec + "/" + soundplay_test::Name("sdd", At(0)));
  WriteTestMethod(app, "LOG", logs);
  Outcome o = RunExporter(Args("LOG", {"-frames-per-second", "2"}));
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string sound = krel_test::ReadFile(logs + "/sound.bin");
  EXPECT_EQ(sound.size(), 1852200u);
  EXPECT_EQ(sound.find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(krel_test::ReadFile(logs + "/video.bin"), std::string(22, 'F'));
}

TEST_F(Export, AnEncoderThatCannotRunEndsTheExportAtOnce) {
  WriteRecording(rec, 2);
  TestMethod m;
  m.serverDelay = -1;
  WriteTestMethod(app, "LOG", logs, m);
  // Executable, but its interpreter is missing: the exec fails in the child.
  WriteScript(app + "/lib/exporter/methods/LOG/encoder.sh", "");
  krel_test::WriteFile(app + "/lib/exporter/methods/LOG/encoder.sh", "#!/nonexistent/interpreter\n");
  Outcome o = RunExporter(Args("LOG"));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("ended early with exit code 1"), std::string::npos) << o.err;
  EXPECT_LT(o.seconds, 20);
}

TEST_F(Export, AnEncoderThatFailsAtTheEndFailsTheExport) {
  WriteRecording(rec, 1);
  TestMethod m;
  m.encoderExit = 3;
  WriteTestMethod(app, "LOG", logs, m);
  Outcome o = RunExporter(Args("LOG"));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("/LOG/encoder.sh\" failed with exit code 3\n"), std::string::npos) << o.err;
}

// An encoder that gives up in the middle of a long export, with and without sound, by a
// capture of the exporter's own and by the real MP4 method: the export stops within a
// second of the encoder's end, says how the encoder ended and what it said last, and
// leaves no cut video under the output's name or its in-progress name.
TEST_F(Export, AnEncoderThatEndsEarlyStopsTheExportWithItsExitAndLastMessages) {
  WriteRecording(rec, 30);
  soundplay_test::Format f;
  f.rate = 44100;
  WriteSound(rec, 30, f);
  TestMethod m;
  m.encoder = "giveup";
  m.encoderExit = 3;
  m.captureScript = false;
  WriteTestMethod(app, "GIVEUP", logs, m);
  // The real encoder script, with a codec ffmpeg does not know.
  std::filesystem::create_directories(app + "/lib/exporter/methods/BADCODEC");
  WriteScript(app + "/lib/exporter/methods/BADCODEC/framebuffer.sh", "exec '" + Methods() + "/framebuffer.sh' \"$@\"\n");
  WriteScript(app + "/lib/exporter/methods/BADCODEC/encoder.sh",
              "exec '" + Methods() + "/ffmpeg-encoder.sh' MP4 \"$@\"\n");
  struct Case {
    const char* method;
    std::vector<std::string> extra;
    const char* exit;     // how the encoder ended, as the export says it
    const char* message;  // the encoder's last message
  } cases[] = {
      {"GIVEUP", {"-no-sound"}, "ended early with exit code 3", "encoder: no space left for the video"},
      {"GIVEUP", {}, "ended early with exit code 3", "encoder: no space left for the video"},
      {"BADCODEC", {"-output-codec", "nosuchcodec"}, "ended early with exit code 1", "nosuchcodec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + Joined(c.extra));
    std::filesystem::remove(logs + "/ended");
    const std::string out = tmp / "out.mp4", unfinished = tmp / "_out.mp4";
    std::vector<std::string> args = {rec, out, "-method", c.method, "-app-dir", app,
                                     "-display-number", std::to_string(FreeDisplayNumber())};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome o = RunExporter(args);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(std::string("/encoder.sh\" ") + c.exit + "\n"), std::string::npos) << o.err;
    const size_t last = o.err.find("ksexporter: the encoder's last messages:\n");
    ASSERT_NE(last, std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.message, last), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("external capture"), std::string::npos) << o.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(unfinished));
    // Far less than the 30 s the export would have taken.
    EXPECT_LT(o.seconds, 15) << o.err;
    if (std::string(c.method) == "GIVEUP") {
      const double ended = atof(krel_test::ReadFile(logs + "/ended").c_str());
      const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      // The export ended a second after the encoder at most; RunExporter returned just now.
      EXPECT_LT(now - ended, 2.5) << o.err;
    }
  }
}

// An encoder that stops reading and still ends with 0 leaves the image writers of the
// last frames unable to write: their frames are missing, and the export must say so.
TEST_F(Export, FramesThatNeverReachedTheEncoderFailTheExport) {
  WriteRecording(rec, 2);
  TestMethod m;
  m.encoder = "first";
  WriteTestMethod(app, "PPM", logs, m);
  // Few frames: every writer is still running when the last frame has been taken.
  Outcome o = RunExporter(Args("PPM", {"-internal-capture-frame-method", "ppmtopipe",
                                       "-frames-per-second", "2", "-no-sound"}));
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.out.find("Capturing a frame failed. -> abort"), std::string::npos) << o.out;
}

TEST_F(Export, AServerThatStartsLateIsFound) {
  WriteRecording(rec, 1);
  TestMethod m;
  m.serverDelay = 3;
  WriteTestMethod(app, "LOG", logs, m);
  Outcome o = RunExporter(Args("LOG"));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_GT(o.seconds, 3);
}

TEST_F(Export, AServerScriptThatFailsEndsTheWait) {
  WriteRecording(rec, 1);
  TestMethod m;
  m.encoder = "wait";
  WriteTestMethod(app, "LOG", logs, m);
  WriteScript(app + "/lib/exporter/methods/LOG/framebuffer.sh", "exit 3\n");
  Outcome o = RunExporter(Args("LOG"));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("framebuffer script"), std::string::npos) << o.err;
  EXPECT_LT(o.seconds, 20);
}

// A display that already has a server belongs to someone else: a number the user named
// stops the export instead of drawing onto that server.
TEST_F(Export, AnOccupiedDisplayIsNeverUsed) {
  WriteRecording(rec, 1);
  TestMethod m;
  m.serverDelay = -1;
  m.encoder = "wait";
  WriteTestMethod(app, "LOG", logs, m);
  krel_test::Xvfb other;
  std::vector<std::string> args = Args("LOG");
  args.back() = other.display().substr(1);
  Outcome o = RunExporter(args);
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("already has an X server"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(logs + "/framebuffer.args"));
}

TEST_F(Export, TimesOutsideTheRecordingStop) {
  WriteRecording(rec, 2);
  TestMethod m;
  m.encoder = "wait";
  WriteTestMethod(app, "LOG", logs, m);
  // Each says what would lie inside, and stops before any child is started.
  Outcome o = RunExporter(Args("LOG", {"-rel-start-time", "1:30"}));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("rel-start-time points past end of movie.  abort.\nksexporter: the recording is 2.00 s "
                       "long (pauses left out): rel-start-time takes 0 to 2.00\n"),
            std::string::npos)
      << o.err;
  o = RunExporter(Args("LOG", {"-rel-end-time", "0:0:30.5"}));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("rel-end-time points past end of movie.  abort.\nksexporter: the recording is 2.00 s "
                       "long (pauses left out): rel-end-time takes 0 to 2.00\n"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(std::filesystem::exists(logs + "/framebuffer.args"));
  EXPECT_FALSE(std::filesystem::exists(logs + "/encoder.args"));
}

// An export that fails (no picture of the recording between its times, a screen the
// recording lacks, a motion file that is empty, missing, a pipe or a directory, an end
// time before the start; a cut one exports what it holds, see damaged_test.cpp) leaves
// no file behind: none under the output name, where
// a header-only video could pass for an export, and none under its in-progress name.
TEST_F(Export, AFailedExportLeavesNoOutput) {
  auto EachMot = [](const std::string& dir, const std::function<void(const std::string&)>& f) {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind("mot.", 0) == 0) f(e.path());
  };
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::function<void(const std::string& rec)> damage;
  } cases[] = {
      {"end before start", {"-rel-start-time", "1", "-rel-end-time", "0.5"}, nullptr},
      {"start equals end", {"-rel-start-time", "1", "-rel-end-time", "1"}, nullptr},
      {"missing screen", {"-screen-num", "5"}, nullptr},
      {"empty mot file", {}, [&](const std::string& dir) { EachMot(dir, [](const std::string& m) { krel_test::WriteFile(m, ""); }); }},
      {"key file cut to its header",
       {},
       [](const std::string& dir) {
         for (const auto& e : std::filesystem::directory_iterator(dir))
           if (e.path().filename().string().rfind("key.", 0) == 0)
             std::filesystem::resize_file(e.path(), 160);
       }},
      {"missing mot file", {}, [&](const std::string& dir) { EachMot(dir, [](const std::string& m) { std::filesystem::remove(m); }); }},
      {"mot file is a pipe",
       {},
       [&](const std::string& dir) {
         EachMot(dir, [](const std::string& m) {
           std::filesystem::remove(m);
           mkfifo(m.c_str(), 0600);
         });
       }},
      {"mot file is a directory",
       {},
       [&](const std::string& dir) {
         EachMot(dir, [](const std::string& m) {
           std::filesystem::remove(m);
           std::filesystem::create_directory(m);
         });
       }},
      {"end marker before the start",
       {},
       [](const std::string& dir) {
         for (const auto& e : std::filesystem::directory_iterator(dir))
           if (e.path().filename().string().rfind("end.", 0) == 0)
             std::filesystem::rename(e.path(), dir + "/" + playdata_test::FileName("end", engine_test::kT0 - 100));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(rec);
    WriteRecording(rec, 2);
    if (c.damage) c.damage(rec);
    const std::string out = tmp / "out.flv", unfinished = tmp / "_out.flv";
    std::vector<std::string> args =
        FlvArgs(rec, out, {"-frames-per-second", "4", "-display-number", std::to_string(FreeDisplayNumber())});
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string log = tmp / "log";
    const int code = WaitForExit(StartExporter(args, log));
    EXPECT_NE(code, 0) << krel_test::ReadFile(log);
    EXPECT_NE(code, 124) << "the export did not end by itself";
    EXPECT_FALSE(std::filesystem::exists(out)) << krel_test::ReadFile(log);
    EXPECT_FALSE(std::filesystem::exists(unfinished)) << krel_test::ReadFile(log);
  }
}

// A signal ends the export wherever it reaches it (a terminal's Ctrl-C or its closing,
// a logout, kill): with the signal's own exit status, saying that the export was
// interrupted, and with no video under the output name or its in-progress name. The test
// holds the export where it sends the signal, by not reading its output (the export then
// waits at its next progress line), by a server that never comes or by an encoder that
// waits at the end, so that the signal reaches a running export however slow or quick
// the machine is.
TEST_F(Export, ASignalEndsTheExportWithoutItsVideoWhereverItComes) {
  WriteRecording(rec, 60);
  TestMethod m;
  m.encoder = "write";
  WriteTestMethod(app, "LOG", logs, m);
  // The same with a server script that never starts a server.
  m.serverDelay = -1;
  WriteTestMethod(app, "NOSERVER", logs, m);
  const std::string drained = logs + "/drained", serverStarting = logs + "/framebuffer.args";
  // Side input that the test writes, once the export reads it.
  const std::string sideInput = tmp / "side.xml";
  ASSERT_EQ(mkfifo(sideInput.c_str(), 0600), 0);
  int sideInputWriter = -1;
  enum Hold { kFrame10, kServerStart, kEncoderAtTheEnd, kSideInput };
  struct Case {
    const char* step;
    const char* method;  // "FLV": the internal encoder
    Hold hold;
    int signal;
  } cases[] = {
      {"the reading of its side input", "LOG", kSideInput, SIGTERM},
      {"the start of its own server", "NOSERVER", kServerStart, SIGHUP},
      {"capture for the internal encoder", "FLV", kFrame10, SIGTERM},
      {"capture for the internal encoder", "FLV", kFrame10, SIGHUP},
      {"capture for the encoder script", "LOG", kFrame10, SIGTERM},
      {"capture for the encoder script", "LOG", kFrame10, SIGHUP},
      {"the wait for the encoder script", "LOG", kEncoderAtTheEnd, SIGTERM},
      {"the wait for the encoder script", "LOG", kEncoderAtTheEnd, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ", " + strsignal(c.signal));
    std::filesystem::remove(drained);
    std::filesystem::remove(serverStarting);
    const bool internalEncoder = std::string(c.method) == "FLV";
    const std::string name = internalEncoder ? "out.flv" : "out.avi";
    const std::string out = tmp / name, unfinished = tmp / ("_" + name);
    const std::vector<std::string> rate = {"-frames-per-second", "4"};
    std::vector<std::string> args = internalEncoder
                                        ? FlvArgs(rec, out, {"-display-number", std::to_string(FreeDisplayNumber())})
                                        : Args(c.method);
    args.insert(args.end(), rate.begin(), rate.end());
    if (c.hold == kSideInput) args.insert(args.end(), {"-xml", sideInput});
    HeldOutput said;
    const pid_t pid = StartExporterHeld(args, &said);
    ASSERT_GT(pid, 0);
    const std::function<bool()> held[] = {
        [&] { return said.text.find("frame = 10,") != std::string::npos; },
        // The encoder has begun the output, and the exporter waits for a server.
        [&] { return std::filesystem::exists(serverStarting) && std::filesystem::exists(unfinished); },
        [&] { return std::filesystem::exists(drained); },
        // A writer can open the pipe only while a reader has it open.
        [&] { return (sideInputWriter = open(sideInput.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
    };
    ASSERT_TRUE(said.ReadUntil(held[c.hold])) << said.text;
    std::vector<pid_t> exporter = krel_test::ChildrenOf(pid);
    ASSERT_EQ(exporter.size(), 1u);
    kill(exporter[0], c.signal);
    said.ReadToEnd();
    if (sideInputWriter >= 0) close(sideInputWriter);
    sideInputWriter = -1;
    const int code = WaitForExit(pid);
    EXPECT_EQ(code, 128 + c.signal) << said.text;
    EXPECT_FALSE(std::filesystem::exists(out)) << said.text;
    EXPECT_FALSE(std::filesystem::exists(unfinished)) << said.text;
    EXPECT_NE(said.text.find("ksexporter: export interrupted by signal " + std::to_string(c.signal)),
              std::string::npos)
        << said.text;
    EXPECT_EQ(said.text.find("is written to"), std::string::npos) << said.text;
  }
}

// The first key file of a recording was cut when its compressor died, while the
// recording went on into a second, whole file set: the export plays the recording from
// that file set and names the key file it left out.
TEST_F(Export, AFileSetWithACutKeyFileIsSkippedAndTheRestExported) {
  using playdata_test::FileName;
  WriteRecording(rec, 2);
  // The file set before it: a key file that ends after its header, and a whole motion
  // file that switches to the next set.
  const std::string cut = rec + "/" + FileName("key", engine_test::kT0 - 2);
  KvError err = nullptr;
  KvL3OutFile_struct* out = playdata_test::OpenOutput(cut, &err);
  ASSERT_NE(out, nullptr);
  playdata_test::WriteHeader(out, playdata_test::HeaderSpec(), &err);
  KvL3WriteStartOfCompressedData(out, "gzip", &err);
  KvL3CloseOutput(out, 0, &err);
  playdata_test::WriteContentFile(rec + "/" + FileName("mot", engine_test::kT0 - 2), playdata_test::HeaderSpec(),
                                  [](KvL3OutFile_struct* mot, KvError* e) {
                                    timeval start = TvAt(-2), next = TvAt(0);
                                    KvL3WriteInitTimeSync(mot, &start, e);
                                    for (int i = 0; i <= 19; ++i) engine_test::WriteTimeSync(mot, -2 + i / 10.0, e);
                                    KvL3WriteWillSwitchToFile(mot, &next, e);
                                  });
  recfile_test::ExpectNoError(err);
  WriteTestMethod(app, "LOG", logs);
  Outcome o = RunExporter(Args("LOG", {"-frames-per-second", "10"}));
  ASSERT_EQ(o.code, 0) << o.err << o.out;
  EXPECT_NE(o.err.find("skipping the file set of key file \"" + cut + "\": the key file is cut or empty"),
            std::string::npos)
      << o.err;
  std::vector<std::string> captures = ReadLines(logs + "/capture.log");
  EXPECT_EQ(captures.size(), 21u);

  // Without a whole key file nothing can be played, and the export says why.
  std::filesystem::resize_file(rec + "/" + FileName("key", engine_test::kT0), 160);
  o = RunExporter(Args("LOG", {"-frames-per-second", "10"}));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("because every key file of the recording is cut or empty"), std::string::npos) << o.err;
}

// Values that are no value of their option (no number, a time or rectangle that does not
// read, a video too small to show anything) stop the export before it starts, saying
// which option and what it takes, and nothing is written.
TEST_F(Export, NonsenseValuesStopTheExportBeforeAnythingIsWritten) {
  WriteRecording(rec, 2);
  struct Case {
    std::vector<std::string> option;
    std::string says;
  } cases[] = {
      {{"-frames-per-second", "abc"}, "ksexporter: -frames-per-second abc: not a number, aborting"},
      {{"-frames-per-second", "10fps"}, "ksexporter: -frames-per-second 10fps: not a number, aborting"},
      {{"-rel-start-time", "abc"}, "ksexporter: -rel-start-time abc: not a time"},
      {{"-rel-end-time", "1:x"}, "ksexporter: -rel-end-time 1:x: not a time"},
      {{"-rectangle", "abc"}, "ksexporter: -rectangle abc: not a rectangle"},
      {{"-rectangle", "0x100+5+5"}, "ksexporter: -rectangle 0x100+5+5: not a rectangle"},
      {{"-output-resolution", "7x5"}, "ksexporter: -output-resolution 7x5: the value must lie between 16 and"},
      {{"-output-resolution", "640x480x"}, "output-resolution is incorrectly formatted, aborting"},
      {{"-speed-factor", "fast"}, "ksexporter: -speed-factor fast: not a number, aborting"},
      {{"-screen-num", "one"}, "ksexporter: -screen-num one: not a whole number, aborting"},
      {{"-tile-width", "wide"}, "ksexporter: -tile-width wide: not a whole number, aborting"},
      {{"-sound-timeshift", "later"}, "ksexporter: -sound-timeshift later: not a time"},
      {{"-player-controller-mode", "maybe"}, "ksexporter: -player-controller-mode maybe: not one of"},
      // A misspelt option would export at the default rate.
      {{"-frames-per-secnd", "10"}, "illegal option \"-frames-per-secnd\"\nksexporter: the options above are unknown"},
  };
  const std::string out = tmp / "out.flv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option[0] + " " + c.option[1]);
    Outcome o = RunExporter(FlvArgs(rec, out, c.option));
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(tmp / "_out.flv"));
    std::filesystem::remove(out);
  }
}

// A recording still being made (its motion file under the in-progress name, cut where
// the recorder has got to, no end marker yet) is not exported in part or failed on: the
// exporter says it is still being recorded and writes nothing.
TEST_F(Export, ARecordingStillBeingRecordedIsRefusedWithTheReason) {
  using playdata_test::FileName;
  WriteRecording(rec, 2);
  const std::string mot = rec + "/" + FileName("mot", engine_test::kT0);
  const std::string bytes = krel_test::ReadFile(mot);
  std::filesystem::remove(mot);
  krel_test::WriteFile(rec + "/_" + FileName("mot", engine_test::kT0), bytes.substr(0, bytes.size() / 2));
  for (const auto& e : std::filesystem::directory_iterator(rec))
    if (e.path().filename().string().rfind("end.", 0) == 0) std::filesystem::remove(e.path());
  const std::string out = tmp / "out.flv";
  Outcome o = RunExporter(FlvArgs(rec, out, {"-display-number", std::to_string(FreeDisplayNumber())}));
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("ksexporter: \"" + rec + "\" is still being recorded"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(tmp / "_out.flv"));
}

// A recording paused at its end (the end marker after the pause) reaches its end with
// its last frame: the whole recording, exit code 0, no word of a part.
TEST_F(Export, ARecordingThatEndsInAPauseIsExportedWhole) {
  using playdata_test::FileName;
  WriteRecording(rec, 2);
  for (const auto& e : std::filesystem::directory_iterator(rec))
    if (e.path().filename().string().rfind("end.", 0) == 0) std::filesystem::remove(e.path());
  playdata_test::WriteContentFile(rec + "/" + FileName("twp", engine_test::kT0), playdata_test::HeaderSpec(),
                                  [](KvL3OutFile_struct* out, KvError* err) {
                                    timeval from = TvAt(2), to = TvAt(5);
                                    KvL3WriteTimewarp(out, &from, &to, err);
                                  });
  const kestrel::Time end = At(5);
  krel_test::WriteFile(rec + "/" + FileName("end", end.fSec, end.fUSec), "");
  Outcome o = RunExporter(FlvArgs(rec, tmp / "out.flv", {"-display-number", std::to_string(FreeDisplayNumber())}));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err.find("holds only that part"), std::string::npos) << o.err;
  EXPECT_TRUE(std::filesystem::exists(tmp / "out.flv"));
}

// Each way a terminal or a session manager ends the exporter (Ctrl-C, kill, a closed
// terminal) removes its pipes and their directory and ends its server.
TEST_F(Export, AnInterruptedExportLeavesNoPipesBehind) {
  WriteRecording(rec, 2);
  TestMethod m;
  m.serverDelay = -1;  // the exporter waits for a server that never comes
  m.encoder = "wait";
  WriteTestMethod(app, "LOG", logs, m);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::filesystem::remove(logs + "/framebuffer.args");
    std::filesystem::remove(logs + "/encoder.args");
    pid_t pid = StartExporter(Args("LOG"), "/dev/null");
    // Wait until the exporter waits for its server, with the encoder's pipes logged.
    EXPECT_TRUE(krel_test::WaitFor([&] {
      return std::filesystem::exists(logs + "/framebuffer.args") &&
             HasSequence(EncoderArgs(), {"--output-sound-bitrate", "32.000000"});
    }, 10000)) << "the exporter waiting for its server, its encoder started with its pipes";
    std::vector<std::string> encoder = EncoderArgs();
    ASSERT_GE(encoder.size(), 2u);
    const std::string videoPipe = encoder[1];
    struct stat st;
    ASSERT_EQ(stat(videoPipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string dir = videoPipe.substr(0, videoPipe.rfind('/'));
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<pid_t> exporter = krel_test::ChildrenOf(pid);
    ASSERT_EQ(exporter.size(), 1u);
    kill(exporter[0], sig);
    EXPECT_EQ(WaitForExit(pid), 128 + sig);
    EXPECT_NE(stat(videoPipe.c_str(), &st), 0);
    EXPECT_NE(stat(dir.c_str(), &st), 0);
  }
}

// Another program's server may take the display number after the exporter looked and
// before its own server starts, as the server of an export started at the same moment
// does; while that server starts, it holds the number's lock and socket but does not
// answer yet. The start of the exporter's own server decides: it gives way, and the
// export says that the display already has an X server, ends with code 1 and leaves no
// video.
TEST_F(Export, ADisplayTakenWhileTheServerStartsIsNeverUsed) {
  WriteRecording(rec, 1);
  TestMethod m;
  m.encoder = "wait";
  WriteTestMethod(app, "LOG", logs, m);
  // The server script says that it runs, then starts its server once the other one has
  // taken the number (bounded: 60 s).
  WriteScript(app + "/lib/exporter/methods/LOG/framebuffer.sh",
              "touch '" + logs + "/started'\n"
              "for i in $(seq 600); do [ -e '" + logs + "/go' ] && break; sleep 0.1; done\n"
              "exec '" + Methods() + "/framebuffer.sh' \"$@\"\n");
  std::vector<std::string> args = Args("LOG");
  const std::string number = args.back();
  const std::string log = tmp / "log";
  const pid_t pid = StartExporter(args, log, 60);
  ASSERT_TRUE(krel_test::WaitFor([&] { return std::filesystem::exists(logs + "/started"); }, krel_test::kExportWait))
      << krel_test::ReadFile(log);
  // The other server: its lock names a live process (this test), and its socket takes
  // connections but never answers them.
  struct OtherServer {
    std::string lock, path;
    int fd = -1;
    ~OtherServer() {
      if (fd >= 0) close(fd);
      unlink(path.c_str());
      unlink(lock.c_str());
    }
  } other{"/tmp/.X" + number + "-lock", "/tmp/.X11-unix/X" + number};
  char pidText[16];
  snprintf(pidText, sizeof pidText, "%10d\n", int(getpid()));
  krel_test::WriteFile(other.lock, pidText);
  std::filesystem::create_directories("/tmp/.X11-unix");
  other.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", other.path.c_str());
  ASSERT_EQ(bind(other.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  ASSERT_EQ(listen(other.fd, 512), 0) << strerror(errno);
  krel_test::WriteFile(logs + "/go", "");
  const int code = WaitForExit(pid);
  const std::string said = krel_test::ReadFile(log);
  EXPECT_EQ(code, 1) << said;
  EXPECT_NE(said.find("already has an X server"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(tmp / "out.avi"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "_out.avi"));
}

// Two exports started at once find the same display number free and both start a
// server on it; only one server can have it. Each export must replay into the server it
// started itself, never into the other's: every video equals the one the same export
// writes alone. On the default number the export whose server gave way moves to another
// one; on a number the user named it stops, saying why, and leaves no video.
TEST_F(Export, ExportsStartedTogetherReplayIntoTheirOwnServers) {
  const std::string recs[2] = {tmp / "a", tmp / "b"};
  WriteRecording(recs[0], 2);
  // The second changes its picture every 100 ms, through other colours.
  WriteRecording(recs[1], 2, RecordingSpec(), [](int i, KvL3OutFile_struct* out, KvError* err) {
    engine_test::WriteChange(out, RecordingSpec(), 1 + (4 * i + 2) % 9, err);
  });
  std::string alone[2];
  for (int k = 0; k < 2; k++) {
    const std::string out = tmp / ("alone" + std::to_string(k) + ".flv");
    Outcome o = RunExporter(FlvArgs(recs[k], out, {"-display-number", std::to_string(FreeDisplayNumber())}));
    ASSERT_EQ(o.code, 0) << o.err;
    alone[k] = krel_test::ReadFile(out);
  }
  ASSERT_NE(alone[0], alone[1]);

  auto Together = [&](const std::vector<std::string>& display, int round, int codes[2], std::string logs[2]) {
    pid_t pids[2];
    for (int k = 0; k < 2; k++) {
      const std::string out = tmp / ("together" + std::to_string(k) + ".flv");
      std::filesystem::remove(out);
      logs[k] = tmp / ("log" + std::to_string(round) + "." + std::to_string(k));
      pids[k] = StartExporter(FlvArgs(recs[k], out, display), logs[k]);
    }
    for (int k = 0; k < 2; k++) codes[k] = WaitForExit(pids[k]);
  };
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("default display, round " + std::to_string(round));
    int codes[2];
    std::string logs[2];
    Together({}, round, codes, logs);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(codes[k], 0) << krel_test::ReadFile(logs[k]);
      EXPECT_TRUE(krel_test::ReadFile(tmp / ("together" + std::to_string(k) + ".flv")) == alone[k])
          << "export " << k << " wrote another video than alone";
    }
  }
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("named display, round " + std::to_string(round));
    int codes[2];
    std::string logs[2];
    Together({"-display-number", std::to_string(FreeDisplayNumber())}, 10 + round, codes, logs);
    EXPECT_TRUE(codes[0] == 0 || codes[1] == 0) << krel_test::ReadFile(logs[0]) << krel_test::ReadFile(logs[1]);
    for (int k = 0; k < 2; k++) {
      const std::string out = tmp / ("together" + std::to_string(k) + ".flv");
      if (codes[k] == 0) {
        EXPECT_TRUE(krel_test::ReadFile(out) == alone[k]) << "export " << k << " wrote another video than alone";
      } else {
        EXPECT_EQ(codes[k], 1);
        EXPECT_NE(krel_test::ReadFile(logs[k]).find("already has an X server"), std::string::npos)
            << krel_test::ReadFile(logs[k]);
        EXPECT_FALSE(std::filesystem::exists(out));
      }
    }
  }
}

// A motion file that repeats an earlier one, as a copy or a link under a later name,
// leads the recording back to a file already played: the export ends by itself with
// what came before and says why, instead of replaying the same seconds for ever. That
// video, like the one of a chain whose next file is missing, holds only a part of the
// recording: it is kept, and the exit code (2) and a message say it is a part.
TEST_F(Export, AMotionFileThatLeadsBackEndsTheExport) {
  using playdata_test::FileName;
  struct Case {
    const char* what;
    std::function<void(const std::string& first, const std::string& second)> repeat;
  } cases[] = {
      {"copy", [](const std::string& first, const std::string& second) {
         std::filesystem::copy_file(first, second, std::filesystem::copy_options::overwrite_existing);
       }},
      {"link", [](const std::string& first, const std::string& second) {
         std::filesystem::remove(second);
         std::filesystem::create_symlink(first, second);
       }},
      {"missing", [](const std::string&, const std::string& second) { std::filesystem::remove(second); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(rec);
    // Two motion files: the first switches to the second after 1 s.
    WriteRecording(rec, 2, RecordingSpec(), [](int step, KvL3OutFile_struct* out, KvError* err) {
      if (step != 10) return;
      timeval next = TvAt(1);
      KvL3WriteWillSwitchToFile(out, &next, err);
    });
    const std::string first = rec + "/" + FileName("mot", engine_test::kT0);
    const std::string second = rec + "/" + FileName("mot", engine_test::kT0 + 1);
    playdata_test::WriteContentFile(second, playdata_test::HeaderSpec(), [](KvL3OutFile_struct* out, KvError* err) {
      timeval start = TvAt(1);
      KvL3WriteInitTimeSync(out, &start, err);
      for (int i = 10; i <= 20; ++i) engine_test::WriteTimeSync(out, i / 10.0, err);
      KvL3WriteDeleteAllObjects(out, err);
    });
    c.repeat(first, second);
    const std::string log = tmp / "log";
    const int code = WaitForExit(StartExporter(FlvArgs(rec, tmp / "out.flv", {"-display-number", std::to_string(FreeDisplayNumber())}), log, 60));
    const std::string said = krel_test::ReadFile(log);
    // What lies before the file that leads back is exported.
    EXPECT_EQ(code, 2) << said;
    EXPECT_TRUE(std::filesystem::exists(tmp / "out.flv"));
    if (std::string(c.what) != "missing")
      EXPECT_NE(said.find("which was played already: the replay ends here"), std::string::npos) << said;
    EXPECT_NE(said.find("ksexporter: the replay ended at 1."), std::string::npos) << said;
    EXPECT_NE(said.find("s of the recording's 2.0 s: the video holds only that part"), std::string::npos) << said;
    std::filesystem::remove(tmp / "out.flv");
  }
}

// A window of kW x kH on a real server and krel-proxy in it, as the GUI runs its record
// area (-parent); `extra` follows the proxy's own arguments. The real server has no
// sound recorder.
struct ProxyInAWindow {
  ProxyInAWindow(const std::string& tmp, int x, int y, int kW, int kH, const std::vector<std::string>& extra)
      : real("1024x768x24") {
    krel_test::WriteFile(tmp + "/resources", krel_test::kNoSound);
    resourcesLoaded = krel_test::Run({"xrdb", "-display", real.display(), "-merge", tmp + "/resources"}) == 0;
    host = std::make_unique<krel_test::XConn>(real.display());
    if (!host->dpy) return;
    area = XCreateSimpleWindow(host->dpy, DefaultRootWindow(host->dpy), x, y, kW, kH, 0, 0, 0xffffff);
    XMapWindow(host->dpy, area);
    XSync(host->dpy, False);
    std::vector<std::string> args = {"-display", real.display(), "-parent", std::to_string(area), "-geometry",
                                      std::to_string(kW) + "x" + std::to_string(kH) + "+0+0", "-noreset"};
    args.insert(args.end(), extra.begin(), extra.end());
    proxy = std::make_unique<krel_test::Proxy>(args, tmp + "/proxy-err");
  }
  bool ok() const { return resourcesLoaded && host->dpy && proxy && !proxy->display().empty(); }

  krel_test::Xvfb real;
  bool resourcesLoaded = false;
  std::unique_ptr<krel_test::XConn> host;
  Window area = 0;
  std::unique_ptr<krel_test::Proxy> proxy;
};

// ffprobe's "key=value" lines of a file's first video stream and its format.
std::map<std::string, std::string> ProbeVideo(const std::string& file) {
  std::string out;
  krel_test::Run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                  "stream=nb_read_frames:format=duration", "-of", "default=noprint_wrappers=1", file},
                 &out);
  std::map<std::string, std::string> values;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// krel-proxy writes its TimeSyncs only where a client draws: a stretch in which the
// screen held still has none. Exported over such a stretch, a real recording gives a
// still video of that stretch's length showing what the screen showed, by every method.
TEST_F(Export, AStillStretchExportsAsAStillVideoOfItsLength) {
  KREL_SKIP_WITHOUT_PROXY();
  constexpr int kW = 320, kH = 240;
  // The recording's times are the wall clock's.
  using Clock = std::chrono::system_clock;
  auto Seconds = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  ProxyInAWindow recording(tmp.path(), 0, 0, kW, kH, {"-autostart", rec});
  ASSERT_TRUE(recording.ok()) << (recording.proxy ? recording.proxy->errors() : "");
  krel_test::Proxy& proxy = *recording.proxy;
  krel_test::BackgroundProgram logo({"xlogo", "-fg", "blue", "-geometry", "150x150+20+20"}, proxy.display());
  // The pixels come from the real server; only the count of windows asks the proxy, and
  // nothing asks it during the still stretch.
  auto grab = [&]() -> std::string {
    krel_test::XConn c(proxy.display());
    if (!c.dpy || playdata_test::ViewableTopLevels(c.dpy) < 1) return "";
    return engine_test::Pixels(recording.host->dpy, recording.area, 0, 0, kW, kH);
  };
  const std::string still = krel_test::SettledPicture(grab, krel_test::kExportWait / 2, 1000);
  ASSERT_FALSE(still.empty()) << "the picture never settled";
  const Clock::time_point settled = Clock::now();
  // The still stretch itself: nothing is drawn for these seconds.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const Clock::time_point stillEnd = Clock::now();
  ASSERT_EQ(krel_test::Run({"xsetroot", "-display", proxy.display(), "-solid", "red"}), 0);
  ASSERT_TRUE(krel_test::WaitFor([&] { return grab() != still; }, krel_test::kQuickWait)) << "the red root";
  kill(proxy.pid(), SIGTERM);
  ASSERT_NE(proxy.Wait(krel_test::kChildWait), -1) << proxy.errors();

  // Recording times count from the time of the first key file, which its name holds.
  double begin = 0;
  for (const auto& e : std::filesystem::directory_iterator(rec))
    if (e.path().filename().string().rfind("key.", 0) == 0) {
      const double at = atof(krel_test::FileId(e.path().filename()).c_str());
      if (begin == 0 || at < begin) begin = at;
    }
  ASSERT_GT(begin, 0) << "no key file";
  // Inside the stretch by half a second at either end, in whole tenths.
  const double from = std::ceil((Seconds(settled) - begin + 0.5) * 10) / 10;
  const double to = std::floor((Seconds(stillEnd) - begin - 0.5) * 10) / 10;
  ASSERT_GE(to - from, 2.5);
  char fromText[32], toText[32];
  snprintf(fromText, sizeof fromText, "%.1f", from);
  snprintf(toText, sizeof toText, "%.1f", to);
  const std::vector<std::string> range = {"-rel-start-time", fromText, "-rel-end-time", toText, "-hide-cursor",
                                          "-display-number", std::to_string(FreeDisplayNumber())};
  SCOPED_TRACE(std::string("from ") + fromText + " s to " + toText + " s");

  // FLV writes a picture only where it changes; the length is its duration.
  const std::string flv = tmp / "still.flv";
  std::vector<std::string> args = FlvArgs(rec, flv, range);
  Outcome o = RunExporter(args);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NEAR(atof(ProbeVideo(flv)["duration"].c_str()), to - from, 0.001);
  // Every frame of the stretch was taken, by the count it announced.
  const int frames = int(std::lround((to - from) * 10)) + 1;
  EXPECT_NE(o.err.find("frame = " + std::to_string(frames - 1) + ", playtime=") , std::string::npos) << o.err;
  EXPECT_NE(o.err.find(" of " + std::to_string(frames) + " frames, "), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("frame = " + std::to_string(frames) + ","), std::string::npos) << o.err;
  const std::string pictures = flv_test::DecodedByFfmpeg(flv);
  const size_t frame = size_t(kW) * kH * 3;
  ASSERT_GE(pictures.size(), frame);
  // The window's pixels are 32-bit BGRX.
  std::string expected(frame, '\0');
  for (size_t i = 0; i < size_t(kW) * kH; ++i)
    for (int c = 0; c < 3; ++c) expected[i * 3 + c] = still[i * 4 + 2 - c];
  EXPECT_TRUE(pictures.compare(pictures.size() - frame, frame, expected) == 0) << "the still picture";

  // AVI holds every frame: 25 a second, from the first to the last instant.
  const std::string avi = tmp / "still.avi";
  args = {rec, avi, "-method", "AVI"};
  args.insert(args.end(), range.begin(), range.end());
  o = RunExporter(args);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NEAR(atof(ProbeVideo(avi)["nb_read_frames"].c_str()), (to - from) * 25 + 1, 1.0);
}

// A recording made inside another program's window, as the GUI records its record area
// (krel-proxy -parent, the recording started through the control extension), exports
// showing that area: the video's last frame is what the window showed at the end.
TEST_F(Export, ARecordingMadeInAParentWindowShowsTheRecordArea) {
  KREL_SKIP_WITHOUT_PROXY();
  constexpr int kW = 400, kH = 300;
  ProxyInAWindow recording(tmp.path(), 10, 10, kW, kH, {});
  ASSERT_TRUE(recording.ok()) << (recording.proxy ? recording.proxy->errors() : "");
  krel_test::Proxy& proxy = *recording.proxy;
  Display* const hostDpy = recording.host->dpy;
  const Window area = recording.area;
  krel_test::ControlClient control(proxy.display());
  ASSERT_TRUE(control.ok());
  uint32_t session = control.StartRecording(rec);
  ASSERT_NE(session, 0u) << proxy.errors();
  krel_test::BackgroundProgram logo({"xlogo", "-fg", "blue", "-geometry", "150x150+20+20"}, proxy.display());
  krel_test::BackgroundProgram term({"xterm", "-geometry", "30x6+180+150", "-e", "sh", "-c",
                                     "echo drawn in the record area; exec sleep 100"},
                                    proxy.display());
  // What the window shows once it has stopped changing (two looks a second apart agree)
  // with both clients up.
  auto grab = [&]() -> std::string {
    krel_test::XConn c(proxy.display());
    if (!c.dpy || playdata_test::ViewableTopLevels(c.dpy) < 2) return "";
    return engine_test::Pixels(hostDpy, area, 0, 0, kW, kH);
  };
  std::string shown = krel_test::SettledPicture(grab, krel_test::kExportWait / 2, 1000);
  ASSERT_FALSE(shown.empty())
      << "the picture never settled";
  XScribCtrl_FinishRecording(control.dpy(), session);
  ASSERT_TRUE(control.Notify(ScribCtrl_RecordingFinished, nullptr, 30000));

  const std::string out = tmp / "out.flv";
  Outcome o = RunExporter(FlvArgs(rec, out, {"-hide-cursor", "-display-number", std::to_string(FreeDisplayNumber())}));
  ASSERT_EQ(o.code, 0) << o.err;
  flv_test::File f = flv_test::Parse(krel_test::ReadFile(out));
  ASSERT_TRUE(f.valid);
  std::string raw;
  ASSERT_EQ(krel_test::Run({"ffmpeg", "-v", "warning", "-i", out, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}, &raw), 0);
  const size_t frame = size_t(kW) * kH * 3;
  ASSERT_GE(raw.size(), frame);
  ASSERT_EQ(raw.size() % frame, 0u) << "frames of the record area's size";
  // The window's pixels are 32-bit BGRX.
  std::string expected(frame, '\0');
  for (size_t i = 0; i < size_t(kW) * kH; ++i)
    for (int c = 0; c < 3; ++c) expected[i * 3 + c] = shown[i * 4 + 2 - c];
  EXPECT_TRUE(raw.compare(raw.size() - frame, frame, expected) == 0) << "the last frame shows the record area";
}

}  // namespace
