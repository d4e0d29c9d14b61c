// Golden dumps: fixture files written by the recording writers, dumped by the real
// krel-l3toascii with TZ=UTC. golden/all-frames.txt was checked line by line against
// the frame-line templates of the dump tool (see golden/README).
#include <gtest/gtest.h>

#include <ctype.h>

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
using l3toascii_test::RunTool;
using l3toascii_test::WriteAllFramesFile;

std::string GoldenPath(const std::string& name) {
  return std::string(getenv("KREL_TEST_DATA")) + "/golden/" + name;
}
std::string Golden(const std::string& name) { return ReadFile(GoldenPath(name)); }

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
  return s;
}

std::string WithoutFrameNumbers(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 7, "Frame #") != 0) out.append(text, start, end - start);
    start = end;
  }
  return out;
}

// The fixture directory, with the continuation file of the first ContDir frame.
class GoldenDump : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "cnt.1700000001.000000.scrib", "/var/rec/next-directory");
  }
  std::string Normalised(const std::string& text) { return Replace(text, dir_.path(), "@DIR@"); }
  TempDir dir_;
};

TEST_F(GoldenDump, PlainFileMatchesGolden) {
  std::string file = dir_ / "0000000001.000000.scrib";
  WriteAllFramesFile(file);
  Dump d = RunTool({file});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  // KREL_UPDATE_GOLDEN=1 rewrites the golden file, which must then be checked again by
  // hand before it is committed.
  if (getenv("KREL_UPDATE_GOLDEN")) WriteFile(GoldenPath("all-frames.txt"), Normalised(d.out));
  EXPECT_EQ(Normalised(d.out), Golden("all-frames.txt"));
}

TEST_F(GoldenDump, SuppressedFrameNumbersLeaveEverythingElse) {
  std::string file = dir_ / "rec.scrib";
  WriteAllFramesFile(file);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--suppress-framenum", file},
        std::vector<std::string>{"--suppress-framenum", "--no-such-option", file},
        std::vector<std::string>{"--suppress-framenum", "--suppress-framenum", file}}) {
    Dump d = RunTool(args);
    EXPECT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(d.out.find("Frame #"), std::string::npos);
    EXPECT_EQ(Normalised(d.out), WithoutFrameNumbers(Golden("all-frames.txt")));
  }
}

// A compressed file reads through the decompressor of its own method: the dump is the
// plain one with the StartOfCompressedData line after the header. Frame numbers count
// that frame too, so they are left out of the comparison.
struct CompressionCase {
  const char* method;
  const char* compressor;
};

class CompressedDump : public GoldenDump, public ::testing::WithParamInterface<CompressionCase> {};

TEST_P(CompressedDump, DiffersFromPlainOnlyInStartOfCompressedData) {
  const CompressionCase& c = GetParam();
  std::string plain = dir_ / "plain.scrib";
  std::string packed = dir_ / "packed.scrib";
  WriteAllFramesFile(plain);
  WriteAllFramesFile(packed, Compression{c.method, c.compressor});
  Dump p = RunTool({"--suppress-framenum", plain});
  Dump z = RunTool({"--suppress-framenum", packed});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(z.status, 0) << z.err;
  EXPECT_EQ(z.err, "");
  const std::string anchor = "EndOfHeader:\n";
  std::string expected = p.out;
  size_t at = expected.find(anchor);
  ASSERT_NE(at, std::string::npos);
  expected.insert(at + anchor.size(), std::string("StartOfCompressedData: method=\"") + c.method + "\"\n");
  EXPECT_EQ(Replace(z.out, packed, plain), expected);
}

INSTANTIATE_TEST_SUITE_P(Methods, CompressedDump,
                         ::testing::Values(CompressionCase{"gzip", "/usr/bin/gzip"},
                                           CompressionCase{"bzip2", "/usr/bin/bzip2"},
                                           CompressionCase{"xz", "/usr/bin/xz"}),
                         [](const auto& info) { return std::string(info.param.method); });


// Files that the recorders wrote in test runs (motion and key files of the proxy, a
// motion file of the capture recorder with its images, a control file of the sound
// recorder), a re-compressed file and a file cut before its end, each with the dump it
// gave, messages and exit code included (golden/recordings, see golden/README).
struct RecordingCase {
  const char* file;
  int code;
  const char* err;  // @DIR@ for the directory of the files
};

class RecordingDump : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecordingDump, MatchesItsGoldenDump) {
  const RecordingCase& c = GetParam();
  const std::string dir = std::string(getenv("KREL_TEST_DATA")) + "/recordings";
  Dump d = RunTool({dir + "/" + c.file});
  EXPECT_EQ(d.code(), c.code);
  EXPECT_EQ(Replace(d.err, dir, "@DIR@"), c.err);
  EXPECT_EQ(Replace(d.out, dir, "@DIR@"), Golden(std::string("recordings/") + c.file + ".txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Recorded, RecordingDump,
    ::testing::Values(RecordingCase{"mot.1798228353.044052.scrib", 0, ""},
                      RecordingCase{"key.1798228353.044052.scrib", 0, ""},
                      RecordingCase{"mot.1798228559.372192.scrib", 0, ""},
                      RecordingCase{"mot.1798228558.584413.scrib", 0, ""},
                      RecordingCase{"mot.1798228359.244831.scrib", 0, ""},
                      RecordingCase{"sdc.1798228338.122519.scrib", 0, ""},
                      RecordingCase{"recompressed.scrib", 0, ""},
                      RecordingCase{"cut.scrib", 5,
                                    "krel-l3toascii: @DIR@/cut.scrib: truncated: the file ends without an "
                                    "EndOfFile frame\n"}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace

namespace {

// The older forms that only readers still know: the image frames without bit orders
// (one of them with its offset in bytes) and the sound header without the data file's
// first sample. Written word by word as those recorders did.
TEST(OlderForms, PrintLikeTheirCurrentForms) {
  TempDir dir;
  std::string file = dir / "old.scrib";
  {
    l3toascii_test::Fixture f(file);
    f.Header();
    KvL3OutFile* o = f.out();
    KvL2OutFile* l2 = KvL3GetL2OutFile(o);
    const unsigned char bytes[4] = {0xa1, 0xb2, 0xc3, 0xd4};
    // visual, drawable, gc, depth, format, offset, width, height, pad, bytes per line.
    const int32_t fields[2][10] = {{40, 10, 5, 8, 2, 0, 4, 1, 8, 4}, {40, 10, 5, 24, 2, 2, 1, 1, 32, 4}};
    const uint32_t types[2] = {0x12235, 0x12234};
    // The image-size rule stores two bytes for the second: the line after its offset.
    const int byteCounts[2] = {4, 2};
    for (int i = 0; i < 2; ++i) {
      KvL3StartFrame(o, types[i], f.err());
      for (int32_t v : fields[i]) KvL3_WriteINT32(l2, v, f.err());
      KvL3_WriteINT32(l2, 7, f.err());   // dest_x
      KvL3_WriteINT32(l2, -8, f.err());  // dest_y
      KvL3_WriteBytes(l2, bytes, byteCounts[i], f.err());
      KvL3EndFrame(o, f.err());
    }
    KvL3StartFrame(o, 0x13101, f.err());
    KvL3_WriteCountedString(l2, "old.raw", f.err());
    for (uint32_t v : {1u, 2u, 3u, 4u, 5u, 6u}) KvL3_WriteUINT32(l2, v, f.err());
    KvL3_WriteUINT64(l2, 99, f.err());
    KvL3EndFrame(o, f.err());
    f.Close();
  }
  Dump d = RunTool({"--suppress-framenum", file});
  EXPECT_EQ(d.status, 0) << d.err;
  EXPECT_EQ(d.err, "");
  const std::string expected =
      "EndOfHeader:\n"
      "CreateAndPutImage: visual=0040, drawable=0010, gc=0005\n"
      "\tdepth=8, format=2, offset=0\n"
      "\twidth=4, height=1, bitmap_pad=8, bytes_per_line=4\n"
      "\tdest_x=7, dest_y=-8\n"
      "\tdata=\n"
      "\t\ta1 b2 c3 d4 \n"
      "CreateAndPutImage: visual=0040, drawable=0010, gc=0005\n"
      "\tdepth=24, format=2, offset=2\n"
      "\twidth=1, height=1, bitmap_pad=32, bytes_per_line=4\n"
      "\tdest_x=7, dest_y=-8\n"
      "\tdata=\n"
      "\t\ta1 b2 \n"
      "Sound_Header:\n"
      "\tdataFileName=\"old.raw\", \n"
      "\tdataFileId=(1.000002), \n"
      "\tstartTime=(3.000004), \n"
      "\tcontrolFileId=(5.000006), \n"
      "\tstartSampleOfControlFile=99,\n"
      "\tstartSampleOfDataFile=0\n"
      "EndOfFile:\n";
  size_t at = d.out.find("EndOfHeader:\n");
  ASSERT_NE(at, std::string::npos) << d.out;
  EXPECT_EQ(d.out.substr(at), expected);
}

}  // namespace
