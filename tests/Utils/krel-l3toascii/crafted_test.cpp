// Recordings crafted to cost the dump tool more than they hold: image frames whose
// sizes promise far more than they store, a bzip2 stream followed by garbage, a sound
// configuration byte outside its enumeration. Each runs through the real program under
// a memory limit; output and memory stay proportional to the file, and damage is
// reported as damage.
#include <gtest/gtest.h>
#include <stdint.h>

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
using l3toascii_test::Tool;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The tool with its address space limited to 256 MiB (the sanitizers' shadow memory
// needs more than any limit: there the output size alone tells).
Dump RunLimited(const std::string& file) {
  Dump d;
  std::string limit = kSanitized ? "unlimited" : "262144";
  d.status = krel_test::Run({"/bin/bash", "-c", "ulimit -v " + limit + " && exec \"$0\" --suppress-framenum \"$1\"",
                             Tool(), file},
                            &d.out, &d.err, {"TZ=UTC"});
  return d;
}

// A recording of the header, the frames written by body and EndOfFile.
template <typename F>
void WriteRecording(const std::string& path, F body, Compression c = {nullptr, nullptr}) {
  Fixture f(path, c);
  f.Header();
  body(f.out(), f.err());
  f.Close();
}

// Cursor and glyph images without columns but with a height of up to 2^31 - 1: they
// store no pixel, and show no row.
TEST(CraftedImages, EmptyImagesOfHugeHeightPrintNoRows) {
  TempDir dir;
  std::string file = dir / "empty-images.scrib";
  XImage glyph;
  memset(&glyph, 0, sizeof glyph);
  glyph.width = 0;
  glyph.height = 0x7fffffff;
  WriteRecording(file, [&](KvL3OutFile* o, KvError* e) {
    KvL3WriteSetARGBCursorPosAndImage(o, 7, 1, 10, 20, 0, 1u << 28, 0, 0, nullptr, e);
    KvL3WriteSetARGBCursorPosAndImage(o, 8, 1, 10, 20, 0, 0x7fffffffu, 0, 0, nullptr, e);
    XCharStruct metrics{};
    KvL3WriteGlyph(o, 3, 0, 65, &metrics, &glyph, e);
  });
  ASSERT_LT(ReadFile(file).size(), 1000u);
  Dump d = RunLimited(file);
  EXPECT_EQ(d.code(), 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_LT(d.out.size(), 4000u);
  EXPECT_NE(d.out.find("\twidth = 0, height = 268435456\n\txhot = 0, yhot = 0\n\tpixels = \n"
                       "SetARGBCursorPosAndImage: cursor=0008\n"),
            std::string::npos)
      << d.out.substr(0, 2000);
  EXPECT_NE(d.out.find("\t\twidth=0, height=2147483647\n\t\tglyph={\n\t\t}\n\t}\n"), std::string::npos)
      << d.out.substr(0, 2000);
}

// Images that store a few bytes but name a width of 2^28 (one flipped bit in a real
// file): the reader keeps what is stored, and twenty of them take no gigabytes.
TEST(CraftedImages, HugeWidthsWithoutRowsCostNoMemory) {
  TempDir dir;
  std::string file = dir / "wide-images.scrib";
  const char stored[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  WriteRecording(file, [&](KvL3OutFile* o, KvError* e) {
    for (int i = 0; i < 20; ++i) {
      // No rows at all, then one row of bytes_per_line 8.
      uint32_t height = i % 2;
      KvL3WriteCreateAndPutImage(o, 1, 2, 3, 24, ZPixmap, 0, stored, 1u << 28, height, 32, 8, LSBFirst,
                                 MSBFirst, 0, 0, e);
    }
  });
  Dump d = RunLimited(file);
  EXPECT_EQ(d.code(), 0) << d.err;
  EXPECT_EQ(d.err, "");
  EXPECT_NE(d.out.find("\twidth=268435456, height=1, bitmap_pad=32, bytes_per_line=8\n"), std::string::npos)
      << d.out.substr(0, 2000);
}

// A sound configuration whose scale byte is no scale: printed as an illegal value (under
// the undefined-behaviour sanitizer, loading it as the enumeration aborted the tool).
TEST(CraftedSound, ScaleOutsideItsEnumerationIsPrintedAsIllegal) {
  TempDir dir;
  std::string file = dir / "scale.scrib";
  WriteRecording(file, [&](KvL3OutFile* o, KvError* e) {
    KvL3StartFrame(o, KvL3FrameType_Sound_RawDataConfig, e);
    KvL2OutFile_struct* l2 = KvL3GetL2OutFile(o);
    KvL3_WriteUINT32(l2, 8000, e);
    const uint8_t fields[4] = {1, 8, 0, 255};  // channels, bits, flags, scale
    KvL3_WriteBytes(l2, fields, sizeof fields, e);
    KvL3EndFrame(o, e);
  });
  Dump d = RunLimited(file);
  EXPECT_EQ(d.code(), 0) << d.err;
  EXPECT_NE(d.out.find("\tendianString=little, scale=illegal value\n"), std::string::npos) << d.out;
}

// bunzip2 ignores data after its stream with a warning and exit code 0; gzip and xz
// fail. The dump counts each as damage, after printing every frame.
TEST(CraftedCompression, TrailingGarbageAfterTheCompressedStreamIsDamage) {
  struct Case {
    const char* method;
    const char* compressor;
  };
  for (const Case& c : {Case{"bzip2", "/bin/bzip2"}, Case{"gzip", "/bin/gzip"}, Case{"xz", "/usr/bin/xz"}}) {
    SCOPED_TRACE(c.method);
    if (access(c.compressor, X_OK) != 0) {
      ADD_FAILURE() << c.compressor << " is missing";
      continue;
    }
    TempDir dir;
    std::string file = dir / "rec.scrib";
    WriteRecording(file, [&](KvL3OutFile* o, KvError* e) { KvL3WriteFlush(o, e); },
                   Compression{c.method, c.compressor});
    Dump whole = RunLimited(file);
    ASSERT_EQ(whole.code(), 0) << whole.err;
    ASSERT_EQ(whole.err, "");
    WriteFile(file, ReadFile(file) + "garbage after the compressed data\n");
    Dump d = RunLimited(file);
    EXPECT_EQ(d.code(), 5) << d.err;
    EXPECT_NE(d.err.find("decompressor"), std::string::npos) << d.err;
    EXPECT_EQ(d.out, whole.out);
  }
}

// Frames after the EndOfFile frame are no part of the recording.
TEST(CraftedFraming, FramesAfterEndOfFileAreDamage) {
  TempDir dir;
  std::string file = dir / "after-end.scrib";
  {
    Fixture f(file);
    f.Header();
    KvL3WriteEndOfFile(f.out(), f.err());
    KvL3WriteFlush(f.out(), f.err());
    f.Close(false);
  }
  Dump d = RunLimited(file);
  EXPECT_EQ(d.code(), 5) << d.err;
  EXPECT_NE(d.err.find("follow the EndOfFile frame"), std::string::npos) << d.err;
  EXPECT_NE(d.out.find("EndOfFile:\nFlush:\n"), std::string::npos) << d.out;
}

}  // namespace
