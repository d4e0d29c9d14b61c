// KSReCompress through the real program: recordings written with the file format's own
// writers and by a real krel-proxy, rewritten with other compressions, and compared
// frame by frame through krel-l3toascii; directories, refused outputs and bad command
// lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "Rec/control/RecordingFixture.h"
#include "Utils/SmallTools.h"
#include "Utils/krel-l3toascii/FixtureFiles.h"
#include "recfile/KvL3Header.h"

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;
using l3toascii_test::Compression;
using l3toascii_test::WriteAllFramesFile;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;
using smalltools_test::ToolResult;

namespace fs = std::filesystem;

namespace {

const Compression kGzip = {"gzip", "gzip -c"};

ToolResult ReCompress(const std::vector<std::string>& args) {
  return RunTool(ToolPath("bin", "KSReCompress"), args);
}

// The frame lines of a dump, without the StartOfCompressedData line and the frame
// numbers (which count that frame too).
// Paths of sub-files are shown relative to "DIR". A file without EndOfFile is reported
// as cut by the dump (code 5).
std::vector<std::string> Frames(const std::string& file, std::string* method = nullptr,
                                int dumpCode = 0) {
  ToolResult d = RunTool(ToolPath("bin", "krel-l3toascii"), {file}, {"TZ=UTC"});
  EXPECT_EQ(d.code(), dumpCode) << d.err;
  const std::string dir = fs::path(file).parent_path().string() + "/";
  std::vector<std::string> lines;
  std::istringstream in(d.out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("StartOfCompressedData", 0) == 0) {
      if (method) *method = line;
      continue;
    }
    for (size_t at; (at = line.find(dir)) != std::string::npos;) line.replace(at, dir.size(), "DIR/");
    if (line.rfind("Frame #", 0) != 0) lines.push_back(line);
  }
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

// Equal dumps, or the first line where they part.
::testing::AssertionResult SameFrames(const std::vector<std::string>& a,
                                      const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i])
      return ::testing::AssertionFailure() << "line " << i << ": \"" << a[i] << "\" vs \"" << b[i] << "\"";
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << a.size() << " lines vs " << b.size();
  return ::testing::AssertionSuccess();
}

TEST(ReCompress, ChangesTheCompressionAndKeepsEveryFrame) {
  TempDir t;
  WriteAllFramesFile(t / "in", kGzip);
  std::string inMethod;
  std::vector<std::string> original = Frames(t / "in", &inMethod);
  ASSERT_EQ(inMethod, "StartOfCompressedData: method=\"gzip\"");
  ASSERT_GT(original.size(), 50u);

  auto r = ReCompress({"--compress-name", "none", t / "in", t / "plain"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::string method;
  EXPECT_TRUE(SameFrames(Frames(t / "plain", &method), original));
  EXPECT_EQ(method, "");

  r = ReCompress({"--compress-name", "xz", "--compress-prog", "xz -c", t / "in", t / "xz"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(SameFrames(Frames(t / "xz", &method), original));
  EXPECT_EQ(method, "StartOfCompressedData: method=\"xz\"");
  EXPECT_EQ(ReadFile(t / "xz").find("\xfd" "7zXZ") != std::string::npos, true);

  // A name without a program takes the configured compressor (gzip has one built in).
  r = ReCompress({"--compress-name", "gzip", t / "xz", t / "gz"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(SameFrames(Frames(t / "gz", &method), original));
  EXPECT_EQ(method, "StartOfCompressedData: method=\"gzip\"");

  // zstd, the default method, has its compressor built in too, and reads back whole into
  // each of the others.
  r = ReCompress({"--compress-name", "zstd", t / "in", t / "zst"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(SameFrames(Frames(t / "zst", &method), original));
  EXPECT_EQ(method, "StartOfCompressedData: method=\"zstd\"");
  EXPECT_NE(ReadFile(t / "zst").find("\x28\xb5\x2f\xfd"), std::string::npos);
  for (const char* to : {"gzip", "none"}) {
    SCOPED_TRACE(to);
    const std::string out = t / (std::string("from-zst-") + to);
    r = ReCompress({"--compress-name", to, t / "zst", out});
    ASSERT_EQ(r.code(), 0) << r.err;
    method.clear();
    EXPECT_TRUE(SameFrames(Frames(out, &method), original));
    EXPECT_EQ(method, std::string(to) == "none" ? "" : "StartOfCompressedData: method=\"gzip\"");
  }

  // ... and a name without any known compressor is refused, not passed through.
  r = ReCompress({"--compress-name", "nosuchmethod", t / "in", t / "refused"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("compression_method_name=nosuchmethod"), std::string::npos) << r.err;
}

void WriteRepetitiveFile(const std::string& path, Compression c);

// Without a compression option the copy keeps the input's method: a gzip or zstd
// recording does not come out many times its size. A method this program has no
// compressor for comes out uncompressed, whole, and says so.
TEST(ReCompress, WithoutACompressionOptionTheInputsMethodIsKept) {
  TempDir t;
  WriteRepetitiveFile(t / "gzip", kGzip);
  WriteRepetitiveFile(t / "plain", {nullptr, nullptr});
  ASSERT_EQ(ReCompress({"--compress-name", "zstd", t / "gzip", t / "zstd"}).code(), 0);
  ASSERT_EQ(ReCompress({"--compress-name", "xz", "--compress-prog", "xz -c", t / "gzip", t / "xz"}).code(), 0);
  const uint64_t plainSize = fs::file_size(t / "plain");
  struct Case {
    std::string input, method, says;
  } cases[] = {
      {"gzip", "StartOfCompressedData: method=\"gzip\"", ""},
      {"zstd", "StartOfCompressedData: method=\"zstd\"", ""},
      {"plain", "", ""},
      {"xz", "", "KSReCompress: no compression program known for the method \"xz\" of \"" + t / "xz" +
                     "\": its copy is written uncompressed"},
  };
  std::string method;
  const std::vector<std::string> original = Frames(t / "plain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string out = t / (c.input + ".copy");
    auto r = ReCompress({t / c.input, out});
    ASSERT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(r.err.empty(), c.says.empty()) << r.err;
    method.clear();
    EXPECT_TRUE(SameFrames(Frames(out, &method), original));
    EXPECT_EQ(method, c.method);
    if (!c.method.empty()) EXPECT_LT(fs::file_size(out) * 10, plainSize) << fs::file_size(out);
  }
  // A program given without a method is no reason to change the input's.
  auto r = ReCompress({"--compress-prog", "xz -c", t / "gzip", t / "gzip.prog"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(SameFrames(Frames(t / "gzip.prog", &method), original));
  EXPECT_EQ(method, "StartOfCompressedData: method=\"gzip\"");
}

TEST(ReCompress, ReadsThroughTheDecompressorGivenForAMethod) {
  TempDir t;
  WriteAllFramesFile(t / "in", kGzip);
  std::string script = t / "my-gunzip";
  WriteFile(script, "#!/bin/sh\ntouch '" + (t / "used") + "'\nexec gzip -d\n");
  chmod(script.c_str(), 0755);
  auto r = ReCompress({"--decompress-method", "gzip", script, t / "in", t / "out"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(fs::exists(t / "used"));
  EXPECT_TRUE(SameFrames(Frames(t / "out"), Frames(t / "in")));

  // A method without a decompressor ends the program and names the method.
  r = ReCompress({"--compress-name", "none", t / "in", t / "out2"});
  ASSERT_EQ(r.code(), 0);
  l3toascii_test::Fixture f(t / "odd", {"odd", "gzip -c"});
  f.Header();
  f.Close();
  r = ReCompress({t / "odd", t / "odd-out"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("compression_method_name=odd\nfatal error: unknown compression method used in input-file\n"),
            std::string::npos)
      << r.err;
}

TEST(ReCompress, DropsEndOfFileAndSwitchFramesOnRequest) {
  TempDir t;
  WriteAllFramesFile(t / "in");
  std::vector<std::string> in = Frames(t / "in");
  ASSERT_EQ(Count(in, "EndOfFile:"), 1);
  ASSERT_GE(Count(in, "WillSwitchToFile:"), 1);
  auto r = ReCompress({"--ignore-eof-and-switch", t / "in", t / "out"});
  ASSERT_EQ(r.code(), 0) << r.err;
  std::vector<std::string> out = Frames(t / "out", nullptr, 5);
  EXPECT_EQ(Count(out, "EndOfFile:"), 0);
  EXPECT_EQ(Count(out, "WillSwitchToFile:"), 0);
  std::vector<std::string> expected;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == "EndOfFile:") continue;
    if (in[i] == "WillSwitchToFile:") {
      ++i;  // and its switchid line
      continue;
    }
    expected.push_back(in[i]);
  }
  EXPECT_TRUE(SameFrames(out, expected));
}

TEST(ReCompress, DirectoriesAndOutputsThatAlreadyExist) {
  TempDir t;
  fs::create_directories(t / "rec/sub");
  WriteAllFramesFile(t / "rec/key.20240101-120000", kGzip);
  WriteAllFramesFile(t / "rec/sub/mot.20240101-120000", kGzip);
  std::string sound(70000, '\0');
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>(i * 7);
  WriteFile(t / "rec/sdd.0001", sound);

  auto r = ReCompress({"--compress-name", "none", t / "rec", t / "out"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ReadFile(t / "out/sdd.0001"), sound);
  EXPECT_TRUE(SameFrames(Frames(t / "out/key.20240101-120000"), Frames(t / "rec/key.20240101-120000")));
  EXPECT_TRUE(SameFrames(Frames(t / "out/sub/mot.20240101-120000"), Frames(t / "rec/sub/mot.20240101-120000")));

  r = ReCompress({"--compress-name", "none", t / "rec", t / "out"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_NE(r.err.find("fatal error: could not open output-file\nusage: "), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(t / "out/sdd.0001"), sound);
  // An empty directory made for the output is filled.
  fs::create_directory(t / "empty");
  r = ReCompress({"--compress-name", "none", t / "rec", t / "empty"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(ReadFile(t / "empty/sdd.0001"), sound);
}

// A damaged input (cut inside a frame or before its EndOfFile, compressed data the
// decompressor rejects, a file that is no recording) ends the program with exit code 1
// and the output keeps its in-progress name: a rewritten file under the final name must
// be as whole as its input.
TEST(ReCompress, DamagedInputFailsAndTheOutputKeepsItsInProgressName) {
  TempDir t;
  WriteAllFramesFile(t / "plain");
  WriteAllFramesFile(t / "packed", kGzip);
  const std::string plain = ReadFile(t / "plain"), packed = ReadFile(t / "packed");
  std::string badCookie = plain;
  const size_t cookie = badCookie.find(KvL3_MagicCookie);
  ASSERT_NE(cookie, std::string::npos);
  badCookie[cookie] = 'X';
  WriteAllFramesFile(t / "zstd", Compression{"zstd", "zstd -q -c"});
  const std::string zstd = ReadFile(t / "zstd");
  // A frame in the middle given a type no recording holds.
  std::string unknownType = plain;
  {
    int ends = 0;
    for (size_t i = 0; i + 8 <= unknownType.size(); i += 4) {
      uint32_t w;
      memcpy(&w, unknownType.data() + i, 4);
      if (w == 0x65656565u) i += 4;
      else if (w == 0x7c7c7c7cu && ++ends == 20) {
        const uint32_t type = 0x00abcdefu;
        memcpy(unknownType.data() + i + 4, &type, 4);
        break;
      }
    }
  }
  // The EndOfFile frame with words in its body, as the zeros of a zip bomb read.
  const std::string longEnd = plain.substr(0, plain.size() - 4) + std::string(64, '\0') + "||||";
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"cut-in-a-frame", plain.substr(0, plain.size() / 2 + 2), "is damaged: truncated: the data end inside frame #"},
      {"cut-before-the-end", plain.substr(0, plain.size() - 8), "input-file ends without an EndOfFile frame"},
      {"cut-compressed", packed.substr(0, packed.size() * 2 / 3), "input-file"},
      {"cut-zstd", zstd.substr(0, zstd.size() * 2 / 3), "is damaged: "},
      {"zstd-checksum-changed", zstd.substr(0, zstd.size() - 1) + char(zstd.back() ^ 0x5a),
       "is damaged: after frame #"},
      {"gzip-crc-changed", packed.substr(0, packed.size() - 6) + char(packed[packed.size() - 6] ^ 0x5a) +
                               packed.substr(packed.size() - 5),
       "is damaged: after frame #"},
      {"junk-after-gzip", packed + "junk", "is damaged: after frame #"},
      {"unknown-frame-type", unknownType, "which no recording holds"},
      {"end-of-file-with-a-body", longEnd, "(type 0x00000000) holds bytes more than its fields"},
      {"damaged-cookie", badCookie, "input-file is no recording file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = t / c.name, out = t / (std::string("out-") + c.name);
    WriteFile(in, c.content);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--ignore-eof-and-switch"}}) {
      std::vector<std::string> args = options;
      args.push_back(in);
      args.push_back(out);
      auto r = ReCompress(args);
      EXPECT_EQ(r.code(), 1) << r.err;
      EXPECT_NE(r.err.find("input-file=" + in + "\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      // The command line was right: no usage after the damage.
      EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
      EXPECT_TRUE(fs::exists(t / ("_out-" + std::string(c.name))));
      fs::remove(t / ("_out-" + std::string(c.name)));
    }
  }
  // Whole files still pass, plain and compressed.
  EXPECT_EQ(ReCompress({t / "plain", t / "plain-out"}).code(), 0);
  EXPECT_EQ(ReCompress({t / "packed", t / "packed-out"}).code(), 0);
}

TEST(ReCompress, BadCommandLinesGiveTheirMessageAndTheUsage) {
  TempDir t;
  WriteAllFramesFile(t / "in");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--compress-name"}, "missing arg for option --compress-name"},
      {{"--compress-prog"}, "missing arg for option --compress-prog"},
      {{"--config-file"}, "missing arg for option --config-file"},
      {{"--decompress-method", "gzip"}, "missing args for option --decompress-method"},
      {{t / "in"}, "missing output"},
      {{t / "in", t / "a", t / "b"}, "illegal args after input and output"},
      {{t / "in", "-out"}, "output file starts with \"-\""},
      {{}, "could not open input-file"},
      {{t / "missing", t / "out"}, "could not open input-file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = ReCompress(c.args);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    std::string head = "fatal error: " + c.message + "\nusage: " + ToolPath("bin", "KSReCompress") +
                       " [options] input output\n";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--compress-drawsegments"), std::string::npos);
    EXPECT_EQ(r.err.find("--fix-motkey-ratio"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(t / "out"));
}

// "--help" prints the usage on standard output and ends with 0; nothing is read or
// written, even with an input and an output named after it.
TEST(ReCompress, HelpPrintsTheUsageAndWritesNothing) {
  TempDir t;
  WriteAllFramesFile(t / "in");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--compress-name", "gzip", "--help", t / "in", t / "out"}}) {
    auto r = ReCompress(args);
    EXPECT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: " + ToolPath("bin", "KSReCompress") + " [options] input output\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--compress-name name"), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(t / "out"));
  EXPECT_FALSE(fs::exists(t / "_out"));
}

// A recording of many equal frames: a few hundred bytes when compressed, large when not.
void WriteRepetitiveFile(const std::string& path, Compression c) {
  l3toascii_test::Fixture f(path, c);
  f.Header();
  const struct timeval t = {1700000001, 5};
  for (int i = 0; i < 4000; ++i) KvL3WriteWillSwitchToFile(f.out(), &t, f.err());
  f.Close();
}

std::vector<std::string> KeyFiles(const std::string& dir) {
  std::vector<std::string> keys;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.rfind("key.", 0) == 0) keys.push_back(name);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(ReCompress, FixingTheMotionKeyRatioDeletesKeyFiles) {
  struct Case {
    const char* what;
    bool withKeys;
    std::vector<std::string> options;
    bool fixes;
    std::vector<std::string> keysLeft;
  };
  const std::vector<std::string> all = {"key.20240101-000001", "key.20240101-000002",
                                        "key.20240101-000003"};
  const Case cases[] = {
      // Uncompressed key data grow far more than motion data: every key file after
      // the first would pull the ratio below the input's and goes.
      {"ratio drops", true, {"--compress-name", "none"}, true, {"key.20240101-000001"}},
      // The same compression keeps the ratio: nothing to fix.
      {"ratio kept", true, {"--compress-name", "gzip", "--compress-prog", "gzip -c"}, false, all},
      {"no key files", false, {"--compress-name", "none"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    fs::create_directory(t / "rec");
    for (int i = 1; i <= 3; ++i) {
      std::string stamp = "20240101-00000" + std::to_string(i);
      if (c.withKeys) WriteRepetitiveFile(t / ("rec/key." + stamp), kGzip);
      WriteAllFramesFile(t / ("rec/mot." + stamp));
    }
    std::vector<std::string> args = {"--fix-motkey-ratio"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(t / "rec");
    args.push_back(t / "out");
    auto r = ReCompress(args);
    ASSERT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(r.out.rfind("mot-key-ratio of input = ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nmot-key-ratio of recompressed output = "), std::string::npos) << r.out;
    bool fixed = r.out.find("fixing...\n") != std::string::npos;
    EXPECT_EQ(fixed, c.fixes) << r.out;
    if (c.fixes)
      EXPECT_NE(r.out.find("smaller than 80% of the mot-key ratio of input\n"), std::string::npos);
    EXPECT_EQ(KeyFiles(t / "out"), c.keysLeft);
    EXPECT_EQ(KeyFiles(t / "rec"), c.withKeys ? all : std::vector<std::string>{});
  }
}

// A directory as krel-proxy leaves it holds files that are no recording files besides
// the key, mot and glyph files: keyboard layouts (XKM) and the empty end marker. They
// come over byte for byte; every recording file comes over with the same frames, under
// another compression as well as without one.
TEST(ReCompress, ADirectoryRecordedByTheProxyComesOverWhole) {
  TempDir t;
  const std::string rec = t / "rec";
  {
    krel_test::RecordingProxy proxy(t, "", {"-autostart", rec});
    ASSERT_FALSE(proxy.display().empty()) << proxy.proxy().errors();
    ASSERT_EQ(krel_test::Run({"xterm", "-display", proxy.display(), "-e", "sh", "-c", "seq 1 200; sleep 1"}), 0);
    int status = proxy.Terminate(15000);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << proxy.proxy().errors();
  }
  std::vector<std::string> names = krel_test::ListDir(rec);
  for (const char* kind : {"key.", "mot.", "gly.", "xkm.", "end."})
    ASSERT_FALSE(krel_test::WithPrefix(names, kind).empty()) << kind << " " << ::testing::PrintToString(names);
  ASSERT_TRUE(krel_test::WithPrefix(names, "_").empty()) << ::testing::PrintToString(names);

  const std::vector<std::string> compressions[] = {
      {"--compress-name", "gzip", "--compress-prog", "gzip -c"},
      {"--compress-name", "none"},
  };
  for (const auto& options : compressions) {
    SCOPED_TRACE(options[1]);
    const std::string out = t / ("out-" + options[1]);
    std::vector<std::string> args = options;
    args.push_back(rec);
    args.push_back(out);
    auto r = ReCompress(args);
    ASSERT_EQ(r.code(), 0) << r.err;
    EXPECT_EQ(krel_test::ListDir(out), names);
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const std::string from = rec + "/" + name, to = out + "/" + name;
      bool recording = name.rfind("key.", 0) == 0 || name.rfind("mot.", 0) == 0 || name.rfind("gly.", 0) == 0;
      if (!recording) {
        EXPECT_EQ(ReadFile(to), ReadFile(from));
        continue;
      }
      std::string method;
      std::vector<std::string> copied = Frames(to, &method);
      EXPECT_TRUE(SameFrames(copied, Frames(from)));
      EXPECT_GT(copied.size(), 3u);
      if (options[1] == "none") EXPECT_EQ(method, "");
    }
    // The rewritten mot file holds the xterm's last line.
    const std::string mot = krel_test::WithPrefix(names, "mot.")[0];
    EXPECT_NE(krel_test::Dump(out + "/" + mot).find("string=\"200\""), std::string::npos);
  }
}

// The tool bounded in time and in what it may write: a run that hangs is killed after
// 60 s, and no file it writes grows past 20 MB (SIGXFSZ ends it), so that an input that
// streams endlessly cannot fill the machine's disk.
ToolResult ReCompressBounded(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"sh", "-c", "ulimit -f 20480; exec timeout -s KILL 60 \"$@\"", "sh",
                                   ToolPath("bin", "KSReCompress")};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolResult r;
  r.status = krel_test::Run(argv, &r.out, &r.err);
  return r;
}

// A recording directory as a finished recording leaves it: a key file, a mot file and
// the empty end marker.
void WriteSmallRecording(const std::string& dir) {
  fs::create_directories(dir);
  WriteAllFramesFile(dir + "/key.0001700000.000001.scrib", kGzip);
  WriteAllFramesFile(dir + "/mot.0001700000.000001.scrib", kGzip);
  WriteFile(dir + "/end.0001700009.000000.scrib", "");
}

// A directory made by someone else may hold, under the names of a recording's files,
// what no recorder writes: FIFOs, devices, links to files elsewhere (a secret, /dev/zero)
// and markers far larger than a marker. Each is refused with its name and a reason
// before anything is written (a hang, an endless copy, a copy of a link's target would
// otherwise follow), and no output is left behind.
TEST(ReCompress, EntriesThatAreNoRegularFilesOrDamagedMarkersAreRefused) {
  TempDir t;
  WriteFile(t / "secret", "the secret\n");
  chmod((t / "secret").c_str(), 0600);
  WriteAllFramesFile(t / "elsewhere.scrib", kGzip);
  const std::string end = "end.0001700009.000000.scrib";
  struct Case {
    const char* what;
    std::string name;  // the entry put into the recording directory
    std::function<bool(const std::string& path)> make;
    const char* message;
  } cases[] = {
      {"a FIFO as the end marker", end, [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
       "input-file is no regular file"},
      {"a FIFO as a mot file", "mot.0001700005.000000.scrib",
       [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, "input-file is no regular file"},
      {"a link to a secret as sound data", "sdd.0001700000.000001.scrib",
       [&](const std::string& p) { return symlink((t / "secret").c_str(), p.c_str()) == 0; },
       "input-file is no regular file"},
      {"a link to a recording elsewhere", "key.0001700005.000000.scrib",
       [&](const std::string& p) { return symlink((t / "elsewhere.scrib").c_str(), p.c_str()) == 0; },
       "input-file is no regular file"},
      {"a link to /dev/zero as the end marker", end,
       [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }, "input-file is no regular file"},
      {"a link to a directory elsewhere", "sub",
       [&](const std::string& p) { return symlink(t.path().c_str(), p.c_str()) == 0; },
       "input-file is no regular file"},
      {"an end marker of 100 bytes", end,
       [](const std::string& p) {
         WriteFile(p, std::string(100, 'x'));
         return true;
       },
       "input-file is too large for its kind: it is damaged"},
      {"a continuation marker of 10 kB", "cnt.0001700009.000000.scrib",
       [](const std::string& p) {
         WriteFile(p, std::string(10000, '/'));
         return true;
       },
       "input-file is too large for its kind: it is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rec = t / "rec", out = t / "out";
    fs::remove_all(rec);
    WriteSmallRecording(rec);
    fs::remove(rec + "/" + c.name);
    ASSERT_TRUE(c.make(rec + "/" + c.name));
    auto r = ReCompressBounded({"--compress-name", "none", rec, out});
    EXPECT_EQ(r.code(), 1) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find("input-file=" + rec + "/" + c.name + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << "no partial copy";
    EXPECT_FALSE(fs::exists(fs::symlink_status(t / "_out"))) << "no partial copy";
    fs::remove_all(out);
    fs::remove_all(t / "_out");
  }
  EXPECT_EQ(ReadFile(t / "secret"), "the secret\n");
  // A device node in place of the end marker, where root may make one.
  if (geteuid() == 0) {
    const std::string rec = t / "rec";
    fs::remove_all(rec);
    WriteSmallRecording(rec);
    fs::remove(rec + "/" + end);
    ASSERT_EQ(mknod((rec + "/" + end).c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
    auto r = ReCompressBounded({rec, t / "out"});
    EXPECT_EQ(r.code(), 1) << r.status << "\n" << r.err;
    EXPECT_NE(r.err.find("input-file is no regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(t / "out"));
  }
  // A FIFO given as the input itself.
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0644), 0);
  auto r = ReCompressBounded({t / "fifo", t / "fifo-out"});
  EXPECT_EQ(r.code(), 1) << r.status << "\n" << r.err;
  EXPECT_NE(r.err.find("could not open input-file"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(t / "fifo-out"));
  EXPECT_FALSE(fs::exists(t / "_fifo-out"));
  // The same directory without the stranger comes over whole.
  fs::remove_all(t / "rec");
  WriteSmallRecording(t / "rec");
  r = ReCompressBounded({"--compress-name", "none", t / "rec", t / "out"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(krel_test::ListDir(t / "out"), krel_test::ListDir(t / "rec"));
}

// A compressor lost while recording leaves the compressed mot file cut under its
// in-progress name and what it had not written out in the plain "raw_mot." rescue file.
// Both come over byte for byte, since neither can be rewritten without losing what the
// players read from it; the other files are re-compressed as ever.
TEST(ReCompress, TheDirectoryALostCompressorLeftComesOverWhole) {
  TempDir t;
  const std::string rec = t / "rec";
  const std::string id = "0001700000.000001.scrib";
  fs::create_directories(rec);
  WriteAllFramesFile(rec + "/key." + id, kGzip);
  WriteAllFramesFile(t / "whole-mot", kGzip);
  const std::string whole = ReadFile(t / "whole-mot");
  WriteFile(rec + "/_mot." + id, whole.substr(0, whole.size() * 2 / 3));
  WriteAllFramesFile(rec + "/raw_mot." + id);
  WriteFile(rec + "/end.0001700009.000000.scrib", "");
  const std::vector<std::string> names = krel_test::ListDir(rec);

  auto r = ReCompressBounded({"--compress-name", "none", rec, t / "out"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(krel_test::ListDir(t / "out"), names);
  for (const std::string& name : {"_mot." + id, "raw_mot." + id, std::string("end.0001700009.000000.scrib")})
    EXPECT_EQ(ReadFile(t / ("out/" + name)), ReadFile(rec + "/" + name)) << name;
  std::string method;
  EXPECT_TRUE(SameFrames(Frames(t / ("out/key." + id), &method), Frames(rec + "/key." + id)));
  EXPECT_EQ(method, "");
  EXPECT_FALSE(fs::exists(t / "_out"));
}

}  // namespace

namespace {

int gWatchedPipe = -1;
void WatchPipe(int fd, int on, void*) { gWatchedPipe = on ? fd : -1; }
void LostPipe(int, int, int, int, const char*, void*) { ADD_FAILURE() << "the compressor was lost"; }

// The gzip members of a file's compressed part (after its plain header).
int GzipMembers(const std::string& path) {
  std::string out;
  krel_test::Run({"python3", "-c",
                  "import sys, zlib\n"
                  "d = open(sys.argv[1], 'rb').read()\n"
                  "d = d[d.find(b'\\x1f\\x8b\\x08'):]\n"
                  "n = 0\n"
                  "while d:\n"
                  "    o = zlib.decompressobj(31)\n"
                  "    o.decompress(d)\n"
                  "    if not o.eof: break\n"
                  "    d = o.unused_data\n"
                  "    n += 1\n"
                  "print(n)\n",
                  path},
                 &out);
  return out.empty() ? -1 : std::stoi(out);
}

// A mot file written as the proxy writes it (behind a compressor queue, through gzip)
// is compressed in parts, one gzip member each: the dump tool reads it to its end as
// the same frames as a plain file, and it comes over whole.
TEST(ReCompress, AFileCompressedInPartsComesOverWhole) {
  TempDir t;
  const std::string rec = t / "rec", plain = t / "plain", name = "/mot.0001700000.000001.scrib";
  fs::create_directories(rec);
  fs::create_directories(plain);
  {
    l3toascii_test::Fixture f(plain + name);
    f.Header();
    l3toascii_test::WriteEveryFrame(f);
    l3toascii_test::WriteEveryFrame(f);
    f.Close();
  }
  {
    l3toascii_test::Fixture f(rec + name, {"gzip", "/usr/bin/gzip"});
    KvL1_CompressorQueueHooks hooks = {WatchPipe, LostPipe, nullptr, nullptr, nullptr};
    KvL1SetCompressorQueue(KvL3GetL1OutFile(f.out()), 64u << 20, 2000000, &hooks, f.err());
    f.Header();
    l3toascii_test::WriteEveryFrame(f);
    KvL3Flush(f.out(), f.err());
    // The first part ends a while after its first bytes came, and its member reaches the
    // file; the next one takes the rest.
    const std::string growing = rec + "/_" + name.substr(1);
    const auto header = fs::file_size(growing);
    ASSERT_TRUE(krel_test::WaitFor(
        [&] {
          if (gWatchedPipe >= 0) KvL1_WriteQueuedCompressorData(gWatchedPipe);
          std::error_code ec;
          return fs::file_size(growing, ec) > header && !ec;
        },
        10000));
    l3toascii_test::WriteEveryFrame(f);
    f.Close();
  }
  ASSERT_TRUE(krel_test::WaitFor(
      [&] {
        if (gWatchedPipe >= 0) KvL1_WriteQueuedCompressorData(gWatchedPipe);
        KvChildManager_ForcePoll();
        return fs::exists(rec + name);
      },
      10000));
  EXPECT_GE(GzipMembers(rec + name), 2);
  std::vector<std::string> frames = Frames(plain + name);
  ASSERT_GT(frames.size(), 10u);
  EXPECT_EQ(frames.back(), "EndOfFile:");
  EXPECT_EQ(Frames(rec + name), frames);

  const std::string out = t / "out";
  auto r = ReCompress({"--compress-name", "none", rec, out});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(Frames(out + name), frames);
}

}  // namespace
