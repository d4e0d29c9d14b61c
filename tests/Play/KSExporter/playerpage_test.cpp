// The SWF bit library and the FLV player page: the stage size rewrite of the real
// templates (checked with mediainfo), the page (checked with tidy), and its failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "Play/KSExporter/KSExporter_Config.h"
#include "Play/KSExporter/KSExporter_PlayerPage.h"
#include "Play/KSExporter/KSSwf.h"
#include "FullFilesystem.h"
#include "support/TestSupport.h"

using namespace kestrel;
using krel_test::TempDir;

namespace {

// Returns the bytes that reached the disk. The file is read only after the close, which also
// writes the last, partly filled byte: 65 bits come back as 9 bytes.
std::string Bytes(const std::function<void(KSSwf_OutputFile*)>& write) {
  TempDir dir;
  KvError err = nullptr;
  KvUtils_WriteStream* s = KvUtils_OpenWriteStream((dir / "b").c_str(), 0, 0, &err);
  KSSwf_OutputFile* h = KSSwf_OutputFile_Open(s, &err);
  write(h);
  KSSwf_OutputFile_Close(h, 1, &err);
  return krel_test::ReadFile(dir / "b");
}

// The file has a fixed name in the caller's directory, so a second reader there replaces the first
// one's bytes.
KSSwf_InputFile* Reader(const std::string& bytes, TempDir& dir) {
  krel_test::WriteFile(dir / "in", bytes);
  KvError err = nullptr;
  return KSSwf_InputFile_Open(KvUtils_OpenReadStream((dir / "in").c_str(), &err), &err);
}

// Bytes 4 to 7 are little-endian, so 10 01 00 00 (hex) gives 272. The casts through unsigned char
// stop bytes from 0x80 up from sign-extending, and the top byte is widened so that shifting by 24
// cannot reach an int's sign bit.
uint32_t FileLength(const std::string& swf) {
  return static_cast<unsigned char>(swf[4]) | static_cast<unsigned char>(swf[5]) << 8 |
         static_cast<unsigned char>(swf[6]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(swf[7])) << 24;
}

// The generator takes its file names and options from cfg_ globals, so the fixture points them at
// its own temporary directory. cfg_outputfileName borrows the buffer of out, and TearDown unhooks
// it before out is destroyed.
class Page : public testing::Test {
 protected:
  void SetUp() override {
    out = dir / "demo.flv";
    cfg_outputfileName = out.c_str();
    cfg_thisMethodDir = std::string(getenv("KREL_DIR")) + "/lib/exporter/methods/FLV";
    cfg_player_controllerMode = 0;
  }
  void TearDown() override {
    cfg_outputfileName = nullptr;
    cfg_affiliate_id = nullptr;
    cfg_player_controllerMode = 0;
  }
  // The closing newline of mediainfo is kept, so expected sizes end in one; a failed run shows up
  // as a mismatch.
  std::string Media(const std::string& path, const std::string& inform) {
    std::string o;
    krel_test::Run({"mediainfo", "--Inform=" + inform, path}, &o);
    return o;
  }
  TempDir dir;
  std::string out;
};

}  // namespace

TEST(Swf, BitFields) {
  EXPECT_EQ(Bytes([](KSSwf_OutputFile* h) {
              KvError err = nullptr;
              // 15 in five bits is 01111. The byte write that follows starts on a byte boundary,
              // so three zero bits fill it up to 01111000, which is 0x78.
              KSSwf_Write_UB(h, 15, 5, &err);
              KSSwf_Write_UI8(h, 7, &err);
            }),
            "\x78\x07");
  EXPECT_EQ(Bytes([](KSSwf_OutputFile* h) {
              KvError err = nullptr;
              KSSwf_Write_SB(h, -3, 3, &err);
              KSSwf_Write_FB(h, 20, 1.5, &err);
              // The 23 bits so far are padded to three bytes; -2 follows low byte first. The
              // expected string states its length because it holds zero bytes.
              KSSwf_Write_SI16(h, -2, &err);
            }),
            std::string("\xa3\x00\x00\xfe\xff", 5));  // 101 | 0001 1000 0000 0000 0000, pad
  TempDir dir;
  KvError err = nullptr;
  KSSwf_InputFile* h = Reader(std::string("\xa0\x05\x00", 3), dir);
  unsigned u = 99;
  int s = 0;
  // A field of zero bits is valid: it succeeds, consumes nothing and stores 0 over the 99.
  EXPECT_EQ(KSSwf_Read_UB(h, &u, 0, &err), 0);
  EXPECT_EQ(u, 0u);
  EXPECT_EQ(KSSwf_Read_SB(h, &s, 3, &err), 0);
  EXPECT_EQ(s, -3);
  uint16_t v = 0;
  EXPECT_EQ(KSSwf_Read_UI16(h, &v, &err), 0);  // leaves the bit mode: the next byte
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(KSSwf_Read_UB(h, &u, 9, &err), -1);  // one byte left
  KSSwf_InputFile_Close(h, 1, &err);
  EXPECT_EQ(KSSwf_RequiredNumberOfBits_For_SB(-3), 3);
  EXPECT_EQ(KSSwf_RequiredNumberOfBits_For_SB(0), 1);
  EXPECT_EQ(KSSwf_RequiredNumberOfBits_For_UB(0), 0);
  // 34000 exceeds 32767, so it takes 16 bits and a sign bit.
  EXPECT_EQ(KSSwf_RequiredNumberOfBits_For_SB(34000), 17);
}

// The old rectangle takes 5 + 4 * 15 = 65 bits, so 9 bytes. 34000 twips need 17 bits, which makes
// 5 + 4 * 17 = 73 bits, so 10 bytes: the file grows by one and its length field must follow.
TEST(Swf, AFifteenBitRectGrowsByOneByteFor1700x1000) {
  // FWS, version 10, a RECT of 15 bits per value (0, 16000, 0, 12000 twips), then a body.
  std::string rect = Bytes([](KSSwf_OutputFile* h) {
    KvError err = nullptr;
    KSSwf_Write_UB(h, 15, 5, &err);
    for (int v : {0, 16000, 0, 12000}) KSSwf_Write_SB(h, v, 15, &err);
  });
  ASSERT_EQ(rect.size(), 9u);
  const std::string body = "\x00\x19\x01\x00\x40\x00\x00\x00";
  std::string swf = std::string("FWS\x0a", 4) + std::string(4, '\0') + rect + body;
  swf[4] = static_cast<char>(swf.size());
  TempDir dir;
  krel_test::WriteFile(dir / "t.swf", swf);
  KvError err = nullptr;
  KvUtils_ReadStream* in = KvUtils_OpenReadStream((dir / "t.swf").c_str(), &err);
  KvUtils_WriteStream* out = KvUtils_OpenWriteStream((dir / "o.swf").c_str(), 0, 0, &err);
  // The size is passed in twips, 20 to a pixel, and both streams stay the caller's to close.
  ASSERT_EQ(KSSwf_SetResolution(in, out, 1700 * 20, 1000 * 20, &err), 0);
  KvUtils_CloseReadStream(in, &err);
  KvUtils_CloseWriteStream(out, 0, &err);
  std::string o = krel_test::ReadFile(dir / "o.swf");
  EXPECT_EQ(o.size(), swf.size() + 1);
  EXPECT_EQ(FileLength(o), FileLength(swf) + 1);
  EXPECT_EQ(o.substr(18), body);
  KSSwf_InputFile* h = Reader(o.substr(8), dir);
  KSSwf_Rect r;
  ASSERT_EQ(KSSwf_ReadRectangle(h, &r, &err), 0);
  EXPECT_EQ(r.xMax, 34000);
  EXPECT_EQ(r.yMax, 20000);
  KSSwf_InputFile_Close(h, 1, &err);
  // Not an uncompressed SWF: refused.
  krel_test::WriteFile(dir / "c.swf", "CWS\x0a....");
  in = KvUtils_OpenReadStream((dir / "c.swf").c_str(), &err);
  out = KvUtils_OpenWriteStream((dir / "p.swf").c_str(), 0, 0, &err);
  EXPECT_EQ(KSSwf_SetResolution(in, out, 20, 20, &err), -1);
  KvUtils_CloseReadStream(in, &err);
  KvUtils_CloseWriteStream(out, 0, &err);
}

// In controller mode 0 the movie is larger than the show size, 800 + 20 by 600 + 80. The page must
// carry the same 820x680 as the rewritten SWF, while showWidth and showHeight keep 800x600.
TEST_F(Page, PlayerAndPageForAnEightHundredBySixHundredScreen) {
  KvError err = nullptr;
  KSExporter_GenerateFLVPlayer(800, 600, -1, -1, -1, -1, -1, -1, &err);
  const std::string swf = dir / "demo.swf", html = dir / "demo.html";
  EXPECT_EQ(Media(swf, "Video;%Width%x%Height%"), "820x680\n");
  const std::string bytes = krel_test::ReadFile(swf);
  EXPECT_EQ(FileLength(bytes), bytes.size());
  std::string page = krel_test::ReadFile(html);
  for (const char* s : {"data=\"demo.swf\"", "width=\"820\"", "height=\"680\"", "flv=demo.flv",
                        "showWidth=800", "showHeight=600", "autoplay=off", "controller=on"})
    EXPECT_NE(page.find(s), std::string::npos) << s;
  std::string tidyOut, tidyErr;
  // tidy ends with 0 only when it found neither errors nor warnings.
  EXPECT_EQ(krel_test::Run({"tidy", "-q", "-e", html}, &tidyOut, &tidyErr), 0);
  EXPECT_EQ(tidyOut + tidyErr, "");

  // Controller "none": the bare display, as large as the show size.
  cfg_player_controllerMode = 3;
  KSExporter_GenerateFLVPlayer(800, 600, -1, -1, -1, -1, -1, -1, &err);
  EXPECT_EQ(Media(swf, "Video;%Width%x%Height%"), "800x600\n");
  page = krel_test::ReadFile(html);
  EXPECT_NE(page.find("controller=off"), std::string::npos);
  EXPECT_NE(page.find("width=\"800\""), std::string::npos);
}

// The file name and the id end up inside URLs in the page, so their special characters are
// percent-encoded: a quote becomes %22, an ampersand %26, an apostrophe %27. The ampersand that
// separates the parameters is written as an HTML entity instead.
TEST_F(Page, NamesAndIdsCannotBreakThePage) {
  const std::string odd = dir / "a\"b<c&d'e.flv";
  cfg_outputfileName = odd.c_str();
  cfg_affiliate_id = "x\"><script>&";
  KvError err = nullptr;
  KSExporter_GenerateFLVPlayer(320, 240, -1, -1, -1, -1, -1, -1, &err);
  const std::string html = dir / "a\"b<c&d'e.html";
  std::string page = krel_test::ReadFile(html);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("a%22b%3Cc%26d%27e.flv"), std::string::npos);
  EXPECT_NE(page.find("&amp;affid=x%22%3E%3Cscript%3E%26"), std::string::npos);
  std::string tidyOut, tidyErr;
  EXPECT_EQ(krel_test::Run({"tidy", "-q", "-e", html}, &tidyOut, &tidyErr), 0);
  EXPECT_EQ(tidyOut + tidyErr, "");
}

// Each EXPECT_EXIT runs the generator in a child process that inherits the cfg_ globals as set
// just before. Its exit leaves the test running, and the files it wrote stay on disk.
TEST_F(Page, AMissingTemplateOrAnUnwritableFileEndsWithItsMessage) {
  KvError err = nullptr;
  const std::string methods = cfg_thisMethodDir;
  cfg_thisMethodDir = dir / "nowhere";
  EXPECT_EXIT(KSExporter_GenerateFLVPlayer(320, 240, -1, -1, -1, -1, -1, -1, &err),
              testing::ExitedWithCode(1), "could not find HTML template");
  cfg_thisMethodDir = methods;
  const std::string blocked = dir / "ro/demo.flv";
  // The directory can be searched but not written. Root ignores permission bits, so the case
  // counts only for other users.
  mkdir((dir / "ro").c_str(), 0500);
  cfg_outputfileName = blocked.c_str();
  if (geteuid() != 0)
    EXPECT_EXIT(KSExporter_GenerateFLVPlayer(320, 240, -1, -1, -1, -1, -1, -1, &err),
                testing::ExitedWithCode(1), "could not open HTML output file");
  cfg_outputfileName = (dir / "nodir/demo.flv").c_str();
  const std::string missingDir = dir / "nodir/demo.flv";
  cfg_outputfileName = missingDir.c_str();
  EXPECT_EXIT(KSExporter_GenerateFLVPlayer(320, 240, -1, -1, -1, -1, -1, -1, &err),
              testing::ExitedWithCode(1), "could not open HTML output file");
  // The SWF template missing: the page is written, then the message.
  const std::string swfless = dir / "swfless";
  std::filesystem::create_directories(swfless + "/templates");
  // Only the page template is copied, so the run passes the first lookup and fails at the second.
  std::filesystem::copy_file(methods + "/templates/ks-load-flv-player.html",
                             swfless + "/templates/ks-load-flv-player.html");
  cfg_thisMethodDir = swfless;
  cfg_outputfileName = out.c_str();
  EXPECT_EXIT(KSExporter_GenerateFLVPlayer(320, 240, -1, -1, -1, -1, -1, -1, &err),
              testing::ExitedWithCode(1), "could not find SWF  template");
  EXPECT_TRUE(std::filesystem::exists(dir / "demo.html"));
}

// The page and the player on a full disk: each stops the export with its message, and
// neither leaves a cut file under its own name.
TEST_F(Page, AFullDiskEndsWithItsMessageAndNoCutFile) {
  exporter_test::FullFilesystem full(dir / "full");
  if (!full.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  KvError err = nullptr;
  const std::string html = full / "demo.html", swf = full / "demo.swf";
  const std::string fineHtml = dir / "fine.html";
  // The page is written before the player. The first case fails at the page and needs no player
  // name; the second puts the page where there is room, so that the player is the one to fail.
  struct Case {
    const char* htmlFile;
    const char* swfFile;
    const char* message;
    std::string lost;
  } cases[] = {
      {html.c_str(), nullptr, "could not write HTML output file", html},
      {fineHtml.c_str(), swf.c_str(), "could not write SWF output file", swf},
  };
  for (const Case& c : cases) {
    cfg_html_filename = c.htmlFile;
    cfg_swf_filename = c.swfFile;
    EXPECT_EXIT(KSExporter_GenerateFLVPlayer(320, 240, -1, -1, -1, -1, -1, -1, &err),
                testing::ExitedWithCode(1), c.message);
    EXPECT_FALSE(std::filesystem::exists(c.lost)) << c.lost;
  }
  // TearDown does not clear these two, and they would be left pointing into strings that end with
  // this test.
  cfg_html_filename = nullptr;
  cfg_swf_filename = nullptr;
}
