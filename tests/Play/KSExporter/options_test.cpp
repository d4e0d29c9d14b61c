// The exporter's command line: the duration parser in-process, and the option scan,
// input check and derivation through the real program, whose messages and exit codes
// are the contract with the GUI and with scripts.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Play/KSExporter/KSExporter_Options.h"
#include "support/TestSupport.h"

namespace {

using kestrel::TimeDiff;

TEST(ExporterDuration, ReadsTheFirstFormWhoseNumbersAllRead) {
  struct Case {
    const char* text;
    bool reads;
    TimeDiff expected;
  } cases[] = {
      {"1:30", true, TimeDiff(90, 0)},
      {"0:1:30.5", true, TimeDiff(90, 500000)},
      {"2:00:01", true, TimeDiff(7201, 0)},
      {"12.25", true, TimeDiff(12, 250000)},
      {"10", true, TimeDiff(10, 0)},
      {"abc", false, TimeDiff()},
      {"", false, TimeDiff()},
      {"1:x", false, TimeDiff()},
      // Numbers, but no time.
      {"nan", false, TimeDiff()},
      {"inf", false, TimeDiff()},
      {"1:nan", false, TimeDiff()},
      {"0:0:-inf", false, TimeDiff()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimeDiff out(77, 0);
    int error = 1;
    kestrel::KSExporter_ParseDuration(c.text, &out, &error);
    EXPECT_EQ(error, c.reads ? 0 : 1);
    EXPECT_EQ(out, c.reads ? c.expected : TimeDiff(77, 0)) << out.fSec << "." << out.fUSec;
  }
}

std::string Exporter() { return std::string(getenv("KREL_DIR")) + "/bin/krel-exporter"; }

struct Outcome {
  int code;
  std::string out, err;
};

Outcome RunExporter(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), Exporter());
  Outcome o;
  int status = krel_test::Run(args, &o.out, &o.err, env);
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

// Every case stops before the exporter starts any child: the checks come first.
TEST(ExporterCommandLine, ChecksStopWithTheirMessageAndCode) {
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  std::filesystem::create_directory(rec);
  const std::string out = tmp / "out.avi";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  } cases[] = {
      {{}, 1, "missing inputname\n"},
      {{tmp / "nothing"}, 1, "input \"" + tmp / "nothing" + "\" does not exist or is not readable\n"},
      {{rec, out}, 1, "missing method"},
      {{rec, "-method", "AVI"}, 1, "missing outputname"},
      {{rec, out, "-method"}, 1, "option \"-method\" needs a value, aborting\n"},
      // The unknown option is reported with one dash dropped, and the scan goes on to
      // the malformed size after it.
      {{"--foo", rec, out, "--method", "AVI", "-output-resolution", "640"},
       1,
       "illegal option \"-foo\"\noutput-resolution is incorrectly formatted, aborting\n"},
      // A misspelt option stops the export, after every unknown one has been named.
      {{rec, out, "-method", "AVI", "-frames-per-secnd", "10", "--colour"},
       1,
       "illegal option \"-frames-per-secnd\"\nillegal option \"-colour\"\n"
       "ksexporter: the options above are unknown --> exporting aborted\n"},
      // Method names are exact; the message names those there are.
      {{rec, out, "-method", "avi"},
       1,
       "ksexporter: there is no method \"avi\" in \"" + std::string(getenv("KREL_DIR")) +
           "/lib/exporter/methods\"; the methods are AVI, DV, FLV, MP4, MPEG2, WebM --> exporting aborted\n"},
      {{rec, out, "-method", "FLV"},
       1,
       "ksexporter: the method \"FLV\" has no encoder script of its own (\"" + std::string(getenv("KREL_DIR")) +
           "/lib/exporter/methods/FLV/encoder.sh\"): it exports with the internal encoder, \"-internal-encoder "
           "flv\" --> exporting aborted\n"},
      {{rec, out, "-method", "AVI", "-player-size", "x3"}, 1,
       "player-size is incorrectly formatted, aborting\n"},
      {{rec, out, "-method", "AVI", "-internal-encoder", "swf"}, 8,
       "ksexporter: unknown internal-encoder method \"swf\"\n"},
      {{rec, out, "-method", "AVI", "-internal-capture-frame-method", "ppmtojpeg"}, 8,
       "ksexporter: unknown internal-capture-frame method \"ppmtojpeg\"\n"},
      // A recording alone exports to FLV, but an encoder the user named is still checked.
      {{rec, "-internal-encoder", "xyz"}, 8, "ksexporter: unknown internal-encoder method \"xyz\"\n"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    Outcome o = RunExporter(c.args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
  }
}

// Asking for the usage prints it on standard output and ends with 0 before anything is
// opened: no display (DISPLAY points nowhere), no input (the names do not exist). A
// help word taken as the value of an option is no request for it.
TEST(ExporterCommandLine, HelpPrintsTheUsageAndOpensNothing) {
  krel_test::TempDir tmp;
  const std::string missing = tmp / "missing";
  const std::vector<std::vector<std::string>> asks = {
      {"-help"}, {"--help"}, {"-h"}, {"--h"}, {missing, tmp / "out.avi", "-method", "AVI", "-help"},
  };
  for (const auto& args : asks) {
    SCOPED_TRACE(args.back());
    Outcome o = RunExporter(args, {"DISPLAY=:4711"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_NE(o.out.find("usage: krel-exporter [options]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  -method value\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  -even-width\n"), std::string::npos) << o.out;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "out.avi"));
  Outcome o = RunExporter({missing, "-swf-filename", "-help"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out.find("usage:"), std::string::npos) << o.out;
}

// Values that read as numbers but that no export can work with (it would never end or
// show nothing) stop the scan with the option and the range it takes; so do numbers past
// the int range, which would otherwise wrap.
TEST(ExporterCommandLine, ValuesOutsideTheirRangeStopTheScan) {
  krel_test::TempDir tmp;
  const std::string rec = tmp / "rec";
  std::filesystem::create_directory(rec);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-frames-per-second", "-1"},
      {"-frames-per-second", "nan"},
      {"-frames-per-second", "inf"},
      {"-frames-per-second", "1e9"},
      {"-capture-frames-per-second", "0"},
      {"-output-frames-per-second", "-inf"},
      {"-speed-factor", "0"},
      {"-speed-factor", "nan"},
      {"-speed-factor", "1e6"},
      {"-sound-timefactor", "0"},
      {"-output-resolution", "100000x100000"},
      {"-output-resolution", "0x480"},
      {"-player-size", "640x-5"},
      {"-screen-num", "-1"},
      {"-display-number", "99999999999"},
      {"-output-bitrate", "0"},
      {"-output-sound-channels", "0"},
      {"-output-sound-bitrate", "nan"},
      {"-keep-screen-time", "-1"},
      {"-screen-switch-delay", "-1:30"},
      {"-overlay-windows-graphics-expose-timeout", "-0.001"},
      {"-overlay-windows-graphics-expose-timeout", "1e9"},
  };
  for (const auto& [option, value] : cases) {
    SCOPED_TRACE(option + " " + value);
    Outcome o = RunExporter({rec, tmp / "out.avi", "-method", "AVI", option, value});
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("ksexporter: " + option + " " + value + ": the value must lie between"),
              std::string::npos)
        << o.err;
    // The recording directory is empty: a run that went on would fail at its reading.
    EXPECT_EQ(o.err.find("Could not load the recording"), std::string::npos) << "the scan went on";
  }
}

// An input that is neither a recording directory nor a file that opens is refused with
// its cause before anything starts, and at once: a FIFO is not opened (an open would
// wait for a writer that never comes).
TEST(ExporterCommandLine, AnInputThatIsNoDirectoryOrReadableFileIsRefusedWithItsCause) {
  krel_test::TempDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = tmp / "link";
  ASSERT_EQ(symlink("nothing", link.c_str()), 0);
  const struct {
    std::string input, cause;
  } cases[] = {
      {fifo, "it is not a regular file"},
      {"/dev/null", "it is not a regular file"},
      {tmp / "nothing", strerror(ENOENT)},
      {link, strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Bounded: an exporter that waits on the FIFO is ended (code 124) instead of the test.
    Outcome o;
    const int status = krel_test::Run({"timeout", "60", Exporter(), c.input, tmp / "out.avi", "-method", "AVI"},
                                      &o.out, &o.err);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_NE(o.err.find("input \"" + c.input + "\" does not exist or is not readable\nksexporter: \"" + c.input +
                         "\": " + c.cause + "\n"),
              std::string::npos)
        << o.err;
  }
}

TEST(ExporterCommandLine, APlainFileInputWarnsAndGoesOn) {
  krel_test::TempDir tmp;
  const std::string file = tmp / "rec.file";
  krel_test::WriteFile(file, "not a recording");
  Outcome o = RunExporter({file, tmp / "out.avi", "-method", "AVI"});
  EXPECT_NE(o.err.find("warning: the inputname \"" + file +
                       "\" is a file but should most probably be a directory. \n(A Kestrel "
                       "recording consists of multiple files which are stored in a directory.)\n"),
            std::string::npos)
      << o.err;
  // The derivation ran after the warning; the text is no recording, so the run fails.
  EXPECT_NE(o.err.find("Could not load the recording"), std::string::npos) << o.err;
  EXPECT_EQ(o.code, 1);
}

}  // namespace
