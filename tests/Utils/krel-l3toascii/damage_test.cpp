// The command line, exit codes and the handling of files that are not recordings or
// are damaged: each gives a clear message on stderr and a non-zero exit, after every
// whole frame before the damage has been printed. All through the real program.
#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FixtureFiles.h"
#include "ToolRun.h"
#include "support/TestSupport.h"

namespace {

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;
using l3toascii_test::Compression;
using l3toascii_test::Dump;
using l3toascii_test::Fixture;
using l3toascii_test::RunTool;
using l3toascii_test::Tool;
using l3toascii_test::WriteAllFramesFile;

const char kUsage[] =
    "usage: krel-l3toascii [options] filename\n\t--suppress-framenum: don't show the frame number.\n";


bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Byte offsets just after each frame-end word of a plain recording (escaped words are
// data, not frame ends).
std::vector<size_t> FrameEnds(const std::string& bytes) {
  std::vector<size_t> ends;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    uint32_t w;
    memcpy(&w, bytes.data() + i, 4);
    if (w == 0x65656565u)
      i += 4;
    else if (w == 0x7c7c7c7cu)
      ends.push_back(i + 4);
  }
  return ends;
}

// "--help", wherever it stands, prints the usage on standard output and ends with 0; the
// file named beside it is not opened (a FIFO without a writer would block the dump).
TEST(CommandLine, HelpPrintsTheUsageAndOpensNoFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo.scrib").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--help", dir / "fifo.scrib"}, {"--suppress-framenum", "--help"}}) {
    Dump d = RunTool(args);
    EXPECT_EQ(d.code(), 0) << d.err;
    EXPECT_EQ(d.out, kUsage);
    EXPECT_EQ(d.err, "");
  }
}

TEST(CommandLine, ExitCodesAndMessages) {
  TempDir dir;
  std::string missing = dir / "no-such-file.scrib";
  Dump none = RunTool({});
  EXPECT_EQ(none.code(), 2);
  EXPECT_EQ(none.err, std::string("not enough parameters\n") + kUsage);
  EXPECT_EQ(none.out, "");

  Dump gone = RunTool({"--suppress-framenum", missing});
  EXPECT_EQ(gone.code(), 3);
  EXPECT_TRUE(StartsWith(gone.err, "could not open file \"" + missing + "\"\n")) << gone.err;
  EXPECT_NE(gone.err.find("No such file"), std::string::npos) << gone.err;
  EXPECT_EQ(gone.out, "");

  Dump directory = RunTool({dir.path()});
  EXPECT_EQ(directory.code(), 3);
  EXPECT_TRUE(StartsWith(directory.err, "could not open file \"" + dir.path() + "\"\n")) << directory.err;
  EXPECT_NE(directory.err.find("directory"), std::string::npos) << directory.err;
  EXPECT_EQ(directory.out, "");

  // A device or a FIFO in a file's place is refused at once (a FIFO without a writer
  // would block the dump for ever, /dev/zero would feed it without end).
  ASSERT_EQ(symlink("/dev/zero", (dir / "zero.scrib").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.scrib").c_str(), 0600), 0);
  for (const char* name : {"zero.scrib", "fifo.scrib"}) {
    std::string path = dir / name;
    Dump d = RunTool({path});
    EXPECT_EQ(d.code(), 3) << name;
    EXPECT_EQ(d.err, "could not open file \"" + path + "\"\nkrel-l3toascii: " + path +
                         ": it is not a regular file\n");
    EXPECT_EQ(d.out, "");
  }
}

// The last argument is the file even when it spells an option: a lone "--pipelined"
// asks for the file "--pipelined" in the pipelined mode, which needs an X display for
// the playback pipeline; without one it is refused clearly, before any output.
TEST(CommandLine, PipelinedModeIsRefusedClearly) {
  TempDir dir;
  std::string file = dir / "rec.scrib";
  WriteAllFramesFile(file);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--pipelined"}, std::vector<std::string>{"--pipelined", file},
        std::vector<std::string>{"--suppress-framenum", "--pipelined", file}}) {
    Dump d = RunTool(args, {"DISPLAY="});
    EXPECT_EQ(d.code(), 3);
    EXPECT_NE(d.err.find("pipelined"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("DISPLAY"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find(args.back()), std::string::npos) << d.err;
    EXPECT_EQ(d.out, "");
  }
}

// The tool dumps one file: given more, it would dump only the last one and say
// nothing of the others. Every file named besides the last is refused before any
// output, options among them or not.
TEST(CommandLine, MoreThanOneFileIsRefusedClearly) {
  TempDir dir;
  const std::string a = dir / "a.scrib", b = dir / "b.scrib";
  WriteAllFramesFile(a);
  WriteAllFramesFile(b);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{a, b}, std::vector<std::string>{"--suppress-framenum", a, b},
        std::vector<std::string>{a, "--suppress-framenum", b}}) {
    Dump d = RunTool(args);
    EXPECT_EQ(d.code(), 2) << d.err;
    EXPECT_EQ(d.err, "krel-l3toascii: one file at a time: \"" + a +
                         "\" comes before the file to dump; dump each file with a call of its own\n" + kUsage);
    EXPECT_EQ(d.out, "");
  }
}

TEST(NotARecording, IsRefusedWithoutOutput) {
  TempDir dir;
  std::string random(4096, '\0');
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"text", "hello, world\nthis is not a recording\n"},
      // Four blanks read as the magic-cookie frame type; the cookie itself is wrong.
      {"blanks", "    indented text ||||"},
      {"random", random},
  };
  for (const auto& [name, content] : cases) {
    std::string file = dir / name;
    WriteFile(file, content);
    Dump d = RunTool({file});
    EXPECT_EQ(d.code(), 4) << name << ": " << d.err;
    EXPECT_NE(d.err.find("not a recording"), std::string::npos) << name << ": " << d.err;
    EXPECT_NE(d.err.find(file), std::string::npos) << name;
    EXPECT_EQ(d.out, "") << name;
  }
}

// Cut after a whole frame, the dump is the full one up to that frame and the tool
// reports the missing end; cut inside a frame, it prints the same and reports the cut.
TEST(Truncated, CutsPrintOnlyTheWholeFramesBeforeThem) {
  TempDir dir;
  std::string full = dir / "full.scrib";
  WriteAllFramesFile(full);
  std::string bytes = ReadFile(full);
  Dump whole = RunTool({full});
  ASSERT_EQ(whole.code(), 0) << whole.err;
  std::vector<size_t> ends = FrameEnds(bytes);
  ASSERT_GT(ends.size(), 100u);
  ASSERT_EQ(ends.back(), bytes.size());

  std::string cut = dir / "cut.scrib";
  std::string previous;
  // The header frames one by one, then a sample of the rest (each cut is a process).
  std::vector<size_t> frames;
  for (size_t k = 1; k + 1 < ends.size(); k += k < 8 ? 1 : 13) frames.push_back(k);
  frames.push_back(ends.size() - 1);
  for (size_t k : frames) {
    WriteFile(cut, bytes.substr(0, ends[k - 1]));
    Dump atEnd = RunTool({cut});
    EXPECT_EQ(atEnd.code(), 5) << "after frame " << k;
    EXPECT_NE(atEnd.err.find("without an EndOfFile frame"), std::string::npos) << atEnd.err;
    EXPECT_TRUE(StartsWith(whole.out, atEnd.out)) << "after frame " << k;
    // Every frame but the byte-order frame prints at least one line.
    if (k != 3) EXPECT_GT(atEnd.out.size(), previous.size()) << "after frame " << k;
    previous = atEnd.out;

    // Inside the next frame: a whole number of words, and a cut word.
    for (size_t inside : {ends[k - 1] + 4, ends[k] - 2}) {
      if (inside >= ends[k]) continue;
      WriteFile(cut, bytes.substr(0, inside));
      Dump mid = RunTool({cut});
      EXPECT_EQ(mid.code(), 5) << "inside frame " << k + 1;
      EXPECT_NE(mid.err.find("truncated"), std::string::npos) << mid.err;
      EXPECT_EQ(mid.out, atEnd.out) << "inside frame " << k + 1 << " at byte " << inside;
    }
  }
}

// A recording of StartGraphic, one frame of `type` holding `words`, Flush and EndOfFile:
// the frame is frame #8.
void WriteOneFrameFile(const std::string& file, uint32_t type, const std::vector<uint32_t>& words) {
  Fixture f(file);
  f.Header();
  KvL3WriteStartGraphic(f.out(), f.err());
  KvL3StartFrame(f.out(), type, f.err());
  for (uint32_t w : words) KvL3_WriteUINT32(KvL3GetL2OutFile(f.out()), w, f.err());
  KvL3EndFrame(f.out(), f.err());
  KvL3WriteFlush(f.out(), f.err());
  f.Close();
}

// Frames whose stored counts disagree with their contents, and a frame type that no
// recording holds: reported with the frame's number, and the dump goes on.
TEST(Corrupted, FramesThatDisagreeWithTheirFieldsAreReported) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint32_t> words;
    const char* message;
    const char* printed;
  };
  const std::vector<Case> cases = {
      // DrawPoints claiming one point while three are stored.
      {"long", 0x12211, {10, 5, 1, 0, 0x00020001, 0x00040003, 0x00060005}, "holds 8 bytes more",
       "DrawPoints: drawable=0010, gc=0005, npoints=1, mode=0\n\tPoint#0000: (1, 2)\n"},
      // ClearArea with its window alone.
      {"short", 0x12233, {10}, "ends before all its fields", "ClearArea: window=0010"},
      {"foreign", 0x00abcdef, {1, 2}, "no recording holds", "Unknown frame type 0x00abcdef\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string file = dir / c.name;
    WriteOneFrameFile(file, c.type, c.words);
    Dump d = RunTool({"--suppress-framenum", file});
    EXPECT_EQ(d.code(), 5) << c.name << ": " << d.err;
    EXPECT_NE(d.err.find("frame #8"), std::string::npos) << c.name << ": " << d.err;
    EXPECT_NE(d.err.find(c.message), std::string::npos) << c.name << ": " << d.err;
    EXPECT_NE(d.out.find(std::string("StartGraphic:\n") + c.printed), std::string::npos) << c.name << ": "
                                                                                          << d.out;
    EXPECT_TRUE(EndsWith(d.out, "Flush:\nEndOfFile:\n")) << c.name << ": " << d.out;
  }
}

// A frame that holds not even its type (a lost gzip member can leave two frame ends in
// a row) ends the reading: the tool names it, after every frame before it.
TEST(Corrupted, AFrameWithoutItsTypeIsNamed) {
  TempDir dir;
  const std::string whole = dir / "whole.scrib", file = dir / "rec.scrib";
  WriteAllFramesFile(whole);
  const std::string bytes = ReadFile(whole);
  const std::vector<size_t> ends = FrameEnds(bytes);
  ASSERT_GT(ends.size(), 20u);
  // After frame 10: an empty frame, which is frame 10 as the dispatch counts (the
  // byte-order frame is taken by the reader).
  WriteFile(file, bytes.substr(0, ends[9]) + "||||" + bytes.substr(ends[9]));
  Dump d = RunTool({file});
  EXPECT_EQ(d.code(), 5) << d.err;
  EXPECT_EQ(d.err, "krel-l3toascii: " + file + ": frame #11 ends before all its fields\n");
  EXPECT_TRUE(StartsWith(RunTool({whole}).out, d.out));
}

// Damage the tool finds in a frame's fields, and damage behind it that only the reader
// of the frames sees (swapped gzip members give both): each is named. Other tools check
// fewer fields and name the later one.
TEST(Corrupted, DamageBehindTheFirstIsNamedToo) {
  TempDir dir;
  const std::string whole = dir / "whole.scrib", file = dir / "rec.scrib";
  // DrawPoints claiming one point while three are stored.
  WriteOneFrameFile(whole, 0x12211, {10, 5, 1, 0, 0x00020001, 0x00040003, 0x00060005});
  const std::string bytes = ReadFile(whole);
  const std::vector<size_t> ends = FrameEnds(bytes);
  ASSERT_GT(ends.size(), 8u);
  // An empty frame after DrawPoints.
  WriteFile(file, bytes.substr(0, ends[7]) + "||||" + bytes.substr(ends[7]));
  Dump d = RunTool({file});
  EXPECT_EQ(d.code(), 5) << d.err;
  EXPECT_EQ(d.err, "krel-l3toascii: " + file + ": frame #8 (type 0x00012211) holds 8 bytes more than its fields\n" +
                       "krel-l3toascii: " + file + ": frame #9 ends before all its fields\n");
}

// Compressed data that their decompressor rejects are damage too, even when every
// frame came through.
TEST(Corrupted, CompressedDataTheDecompressorRejects) {
  struct Case {
    Compression compression;
    size_t checkFromEnd;  // where the trailer's check value lies, counted from the end
  } cases[] = {
      {Compression{"gzip", "/usr/bin/gzip"}, 6},
      {Compression{"zstd", "/usr/bin/zstd -q -c"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression.method);
    TempDir dir;
    std::string file = dir / "rec.scrib";
    WriteAllFramesFile(file, c.compression);
    std::string bytes = ReadFile(file);
    Dump whole = RunTool({file});
    ASSERT_EQ(whole.code(), 0) << whole.err;
    EXPECT_NE(whole.out.find("EndOfFile"), std::string::npos);

    // The trailer's check value: the decompressor fails, and the frame where the data
    // end is named. gunzip hands on every frame first; zstd keeps the last block back.
    std::string badSum = bytes;
    badSum[badSum.size() - c.checkFromEnd] ^= 0x5a;
    WriteFile(file, badSum);
    Dump sum = RunTool({file});
    EXPECT_EQ(sum.code(), 5) << sum.err;
    EXPECT_NE(sum.err.find("the compressed data are damaged"), std::string::npos) << sum.err;
    EXPECT_NE(sum.err.find("decompressor"), std::string::npos) << sum.err;
    if (std::string(c.compression.method) == "gzip")
      EXPECT_EQ(sum.out, whole.out);
    else
      EXPECT_TRUE(StartsWith(whole.out, sum.out));

    // Junk after the compressed data.
    WriteFile(file, bytes + "junk after the end");
    Dump junk = RunTool({file});
    EXPECT_EQ(junk.code(), 5) << junk.err;
    EXPECT_NE(junk.err.find("the compressed data are damaged"), std::string::npos) << junk.err;

    // Compressed data cut short.
    WriteFile(file, bytes.substr(0, bytes.size() * 2 / 3));
    Dump cut = RunTool({file});
    EXPECT_EQ(cut.code(), 5) << cut.err;
    EXPECT_NE(cut.err.find("truncated"), std::string::npos) << cut.err;
    EXPECT_TRUE(StartsWith(whole.out, cut.out));
    EXPECT_NE(cut.out.find("StartOfCompressedData: method=\"" + std::string(c.compression.method) + "\"\n"),
              std::string::npos);
    EXPECT_LT(cut.out.size(), whole.out.size());
  }
}

// The motion file of a recording still being written: under its in-progress name, its
// compressed stream stopping where the recorder has got to, no end marker beside it.
// Named either way, the tool says the recording is still being recorded instead of
// passing on the decompressor's complaint; once the recording has ended (the end
// marker is there) the same bytes are damage again.
TEST(StillBeingRecorded, TheInProgressMotionFileIsRefusedWithTheReason) {
  TempDir dir;
  const std::string finalName = dir / "mot.1700000000.000000.scrib";
  const std::string inProgress = dir / "_mot.1700000000.000000.scrib";
  WriteAllFramesFile(inProgress, Compression{"gzip", "/usr/bin/gzip"});
  const std::string bytes = ReadFile(inProgress);
  WriteFile(inProgress, bytes.substr(0, bytes.size() / 2));
  WriteFile(dir / "key.1700000000.000000.scrib", "");
  for (const std::string& name : {inProgress, finalName}) {
    SCOPED_TRACE(name);
    Dump d = RunTool({name});
    EXPECT_EQ(d.code(), 3) << d.err;
    EXPECT_EQ(d.err, "krel-l3toascii: \"" + name +
                         "\" is still being recorded: its end is not written yet; dump it once the recording has "
                         "ended\n");
    EXPECT_EQ(d.out, "");
  }
  WriteFile(dir / "end.1700000010.000000.scrib", "");
  Dump ended = RunTool({inProgress});
  EXPECT_EQ(ended.code(), 5) << ended.err;
}

// A file that names a method without a known decompressor is not fed to gunzip.
TEST(Corrupted, UnknownCompressionMethodStopsAfterItsFrame) {
  TempDir dir;
  std::string file = dir / "rec.scrib";
  WriteAllFramesFile(file, Compression{"squash9", "/usr/bin/gzip"});
  Dump d = RunTool({"--suppress-framenum", file});
  EXPECT_EQ(d.code(), 5) << d.err;
  EXPECT_NE(d.err.find("\"squash9\""), std::string::npos) << d.err;
  EXPECT_TRUE(EndsWith(d.out, "EndOfHeader:\nStartOfCompressedData: method=\"squash9\"\n"))
      << d.out;
}

}  // namespace

namespace {

// A reader that stops early (a pager that quits) ends the dump quietly.
TEST(Output, ClosedPipeEndsTheDumpQuietly) {
  TempDir dir;
  std::string file = dir / "long.scrib";
  {
    Fixture f(file);
    f.Header();
    for (int i = 0; i < 400; ++i) l3toascii_test::WriteEveryFrame(f);  // beyond the output buffer
    f.Close();
  }
  std::string out, err;
  int status = krel_test::Run({"/bin/bash", "-c", "\"$1\" \"$2\" 2>\"$3\" | head -c 100 >/dev/null; echo ${PIPESTATUS[0]}",
                    "sh", Tool(), file, dir / "stderr"},
                   &out, &err);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "1\n");
  EXPECT_EQ(ReadFile(dir / "stderr"), "");
}

}  // namespace

namespace {

// Damage anywhere: bytes overwritten at random places never crash the tool or hang
// it; it ends with success (a changed value cannot be told from a recorded one) or a
// damage report, and every line it printed is a whole line.
TEST(Corrupted, RandomlyDamagedBytesNeverCrashTheTool) {
  TempDir dir;
  std::string file = dir / "rec.scrib";
  WriteAllFramesFile(file);
  const std::string bytes = ReadFile(file);
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int round = 0; round < 40; ++round) {
    std::string damaged = bytes;
    int changes = 1 + static_cast<int>(next() % 4);
    for (int c = 0; c < changes; ++c) {
      size_t at = 64 + next() % (damaged.size() - 64);  // past the magic cookie
      // Half of the damage writes the words the framing reserves.
      static const char* const kWords[] = {"||||", "eeee"};
      if (next() % 2 && at + 4 <= damaged.size())
        damaged.replace(at & ~size_t{3}, 4, kWords[next() % 2]);
      else
        damaged[at] = static_cast<char>(next());
    }
    WriteFile(file, damaged);
    Dump d = RunTool({file});
    ASSERT_TRUE(WIFEXITED(d.status)) << "round " << round << ": status " << d.status;
    EXPECT_TRUE(d.code() == 0 || d.code() == 5) << "round " << round << ": " << d.code() << " " << d.err;
    if (d.code() == 5) EXPECT_NE(d.err, "") << "round " << round;
    EXPECT_TRUE(d.out.empty() || d.out.back() == '\n') << "round " << round;
  }
}

// What cannot be opened is named with its reason, exit code 3, and nothing is dumped.
struct CannotOpenCase {
  const char* what;
  const char* reason;
  // Makes what is named in dir and returns its name.
  std::string (*make)(const std::string& dir);
};

class CannotOpen : public ::testing::TestWithParam<CannotOpenCase> {};

TEST_P(CannotOpen, SaysWhy) {
  const CannotOpenCase& c = GetParam();
  TempDir dir;
  const std::string name = c.make(dir.path());
  Dump d = RunTool({name});
  EXPECT_EQ(d.code(), 3);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.err, "could not open file \"" + name + "\"\nkrel-l3toascii: " + name + ": " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Names, CannotOpen,
    ::testing::Values(
        CannotOpenCase{"Missing", "No such file or directory",
                       [](const std::string& d) { return d + "/none.scrib"; }},
        CannotOpenCase{"LinkToNothing", "No such file or directory",
                       [](const std::string& d) {
                         EXPECT_EQ(symlink("none.scrib", (d + "/link.scrib").c_str()), 0);
                         return d + "/link.scrib";
                       }},
        CannotOpenCase{"Directory", "it is a directory", [](const std::string& d) { return d; }},
        // Refused at once: opening a FIFO would wait for a writer.
        CannotOpenCase{"Fifo", "it is not a regular file",
                       [](const std::string& d) {
                         EXPECT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
                         return d + "/fifo";
                       }}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
