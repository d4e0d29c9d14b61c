// The FLV writer on its own: Screen Video packets and tiles, the key-frame rule, the
// metadata, timestamps, the refused sizes, the sound byte and the MP3 frame reader.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FlvTestSupport.h"
#include "FullFilesystem.h"
#include "Play/KSExporter/KSExporter_ChangeTiles.h"
#include "Play/KSExporter/KSExporter_Config.h"
#include "Play/KSExporter/KSExporter_FLVEncoder.h"
#include "Play/KSExporter/KSExporter_Sound.h"
#include "Play/KSExporter/KSExporter_TilePacker.h"
#include "Play/KSExporter/KSMp3.h"
#include "base/KvFile.h"
#include "support/TestSupport.h"

using namespace kestrel;
using krel_test::TempDir;

namespace {

KSExporter_PpmImage* Image(int cols, int rows, unsigned value) {
  KvError err = nullptr;
  KSExporter_PpmImage* image = KSExporter_CreatePpmImage(cols, rows, 255, &err);
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < cols; x++) PPM_ASSIGN(image->pixels[y][x], value, value / 2, y);
  return image;
}

uint32_t Mix(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
  uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca6bu ^ (c + 0x165667b1u) * 0xc2b2ae35u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  return h ^ h >> 13;
}

// A screen as a recorded desktop shows it: bands of background, a terminal that has
// scrolled up by `lines` lines of glyphs, and a clock whose hand stands at `tick`.
KSExporter_PpmImage* Desktop(int cols, int rows, int lines, int tick) {
  KSExporter_PpmImage* image = Image(cols, rows, 0);
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < cols; x++) PPM_ASSIGN(image->pixels[y][x], 40 + y / 32 * 8, 90, 120 + x / 64 * 4);
  const int tx = cols / 10, ty = rows / 8, tw = cols / 2, th = rows / 2;
  for (int y = ty; y < ty + th; y++)
    for (int x = tx; x < tx + tw; x++)
      if (y < ty + 8)
        PPM_ASSIGN(image->pixels[y][x], 30, 60, 150 + (x - tx) * 100 / tw);
      else
        PPM_ASSIGN(image->pixels[y][x], 0, 0, 0);
  for (int line = 0; (line + 1) * 10 <= th - 8; line++) {
    const int text = line + lines;
    const int length = static_cast<int>(Mix(text) % static_cast<uint32_t>(tw / 6 + 1));
    for (int j = 0; j < length && (j + 1) * 6 <= tw; j++) {
      const uint32_t c = Mix(text, j) % 7 == 0 ? 0 : 'a' + Mix(text, j, 1) % 26;
      if (!c) continue;
      for (int gy = 1; gy < 9; gy++)
        for (int gx = 0; gx < 5; gx++)
          if (Mix(c, gx, gy) & 1)
            PPM_ASSIGN(image->pixels[ty + 8 + line * 10 + gy][tx + j * 6 + gx], 200,
                       text % 5 == 0 ? 250 : 200, 200);
    }
  }
  const int side = std::max(std::min(cols, rows) / 4, 8), cx = cols - side - 2, cy = 2;
  static const int kHand[12][2] = {{0, -3}, {1, -2}, {2, -1}, {3, 0}, {2, 1}, {1, 2},
                                   {0, 3}, {-1, 2}, {-2, 1}, {-3, 0}, {-2, -1}, {-1, -2}};
  const int hx = cx + side / 2 + kHand[tick % 12][0] * side / 8;
  const int hy = cy + side / 2 + kHand[tick % 12][1] * side / 8;
  for (int y = cy; y < cy + side && y < rows; y++)
    for (int x = std::max(cx, 0); x < cx + side; x++) {
      const bool hand = std::abs(x - hx) < side / 10 + 1 && std::abs(y - hy) < side / 10 + 1;
      PPM_ASSIGN(image->pixels[y][x], hand ? 20 : 240, hand ? 20 : 240, hand ? 60 : 230);
    }
  return image;
}

// The samples, red, green and blue, top row first.
std::string Rgb(const KSExporter_PpmImage* image) {
  std::string s;
  for (int y = 0; y < image->rows; y++)
    for (int x = 0; x < image->cols; x++)
      s += {static_cast<char>(image->pixels[y][x].r), static_cast<char>(image->pixels[y][x].g),
            static_cast<char>(image->pixels[y][x].b)};
  return s;
}

// Raw PPM, as the exporter's frame pipe carries it.
std::string Ppm(const KSExporter_PpmImage* image) {
  return "P6\n" + std::to_string(image->cols) + " " + std::to_string(image->rows) + "\n255\n" + Rgb(image);
}

// Writes frames through the writer into a temporary file and reads it back.
class Writer : public testing::Test {
 protected:
  void SetUp() override {
    path = dir / "out.flv";
    cfg_outputfileName = path.c_str();
    debug_mainPid = getpid();
    haveSound = 0;
    cfg_captureFramesPerSecond = 10;
    cfg_speedFactor = 1;
    defaultTileWidth = KSExporter_Encoder_ChangeTiles_GetTileWidth();
    defaultTileHeight = KSExporter_Encoder_ChangeTiles_GetTileHeight();
    defaultMotionKeyRatio = cfg_motionKeyRatio;
  }
  void TearDown() override {
    cfg_outputfileName = nullptr;
    cfg_FLVEncoder_PackBesideReplay = true;
    KSExporter_Encoder_ChangeTiles_SetTileWidth(defaultTileWidth, nullptr);
    KSExporter_Encoder_ChangeTiles_SetTileHeight(defaultTileHeight, nullptr);
    cfg_motionKeyRatio = defaultMotionKeyRatio;
  }
  void SetTiles(int width, int height) {
    KSExporter_Encoder_ChangeTiles_SetTileWidth(width, nullptr);
    KSExporter_Encoder_ChangeTiles_SetTileHeight(height, nullptr);
  }
  // One frame through the writer, in tiles of the configured size.
  void Frame(unsigned long long n, KSExporter_PpmImage* current, KSExporter_PpmImage* previous) {
    KvError err = nullptr;
    KSExporter_Tiles tiles;
    KSExporter_BuildTiles(current, previous, KSExporter_Encoder_ChangeTiles_GetTileWidth(),
                          KSExporter_Encoder_ChangeTiles_GetTileHeight(), &tiles);
    testing::internal::CaptureStderr();  // the progress line
    KSExporter_FLVEncoder_Frame(n, 0, kestrel::Time(), current, previous, &tiles, &err);
    testing::internal::GetCapturedStderr();
    KSExporter_FreeTiles(&tiles);
  }
  flv_test::File Finish() {
    KvError err = nullptr;
    testing::internal::CaptureStderr();  // the progress lines of the frames still packed
    KSExporter_FLVEncoder_Finish(&err);
    testing::internal::GetCapturedStderr();
    return flv_test::Parse(krel_test::ReadFile(path));
  }
  TempDir dir;
  std::string path;
  int defaultTileWidth = 16, defaultTileHeight = 16;
  double defaultMotionKeyRatio = 1.5;
};

}  // namespace

TEST(ScreenVideo, TilesOf100x40StartAtTheBottomAndPartialOnesLieTopAndRight) {
  KSExporter_PpmImage* a = Image(100, 40, 10);
  KSExporter_Tiles tiles;
  KSExporter_BuildTiles(a, a, 16, 16, &tiles);
  EXPECT_EQ(tiles.tileRows, 3);
  EXPECT_EQ(tiles.tileColumns, 7);
  EXPECT_EQ(tiles.anyChanged, 0);
  const KSExporter_Tile& topRight = tiles.tiles[20];
  EXPECT_EQ(topRight.x, 96);
  EXPECT_EQ(topRight.y, 32);
  EXPECT_EQ(topRight.width, 4);
  EXPECT_EQ(topRight.height, 8);
  KvError err = nullptr;
  int written = 0;
  KSDynString* packet = KSExporter_MakeScreenVideoPacket(a, a, &tiles, 1, &written, &err);
  char* bytes = nullptr;
  uint64_t size = 0;
  KSDynString_GetData(packet, &bytes, &size);
  EXPECT_EQ(std::string(bytes, 4), std::string("\x00\x64\x00\x28", 4));
  EXPECT_EQ(written, 21);
  // The first tile: the bottom 16 rows, bottom row first, pixels as blue, green, red.
  const uLong packedSize = static_cast<unsigned char>(bytes[4]) << 8 | static_cast<unsigned char>(bytes[5]);
  std::string raw(16 * 16 * 3, '\0');
  uLongf rawSize = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize,
                       reinterpret_cast<const Bytef*>(bytes + 6), packedSize),
            Z_OK);
  EXPECT_EQ(rawSize, raw.size());
  EXPECT_EQ(raw.substr(0, 3), std::string("\x27\x05\x0a", 3));  // row 39: b=39, g=5, r=10
  KSDynString_Delete(packet);
  KSExporter_FreeTiles(&tiles);
  KSExporter_DeletePpmImage(a);
}

TEST_F(Writer, KeyFrameAfterTilesWorthOneAndAHalfPictures) {
  SetTiles(16, 16);
  KvError err = nullptr;
  ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(100, 0), kestrel::Time(190, 0), &err));
  // 80x64: 20 tiles; each frame changes the 10 tiles of one half.
  KSExporter_PpmImage* pictures[2] = {Image(80, 64, 1), Image(80, 64, 1)};
  unsigned value = 1;
  KSExporter_PpmImage* previous = pictures[0];
  Frame(0, previous, previous);
  Frame(1, previous, previous);  // nothing changed: no tag
  for (int n = 2; n < 7; n++) {
    KSExporter_PpmImage* current = previous == pictures[0] ? pictures[1] : pictures[0];
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 80; x++) current->pixels[y][x] = previous->pixels[y][x];
    value++;
    for (int y = (n % 2) * 32; y < (n % 2) * 32 + 32; y++)
      for (int x = 0; x < 80; x++) PPM_ASSIGN(current->pixels[y][x], value, value, value);
    Frame(static_cast<unsigned long long>(n), current, previous);
    previous = current;
  }
  flv_test::File f = Finish();
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.flags, 1u);
  EXPECT_TRUE(f.Of(8).empty());
  std::vector<flv_test::Tag> video = f.Of(9);
  ASSERT_EQ(video.size(), 6u);
  std::string kinds;
  for (const auto& t : video) kinds += t.data[0] == 0x13 ? 'K' : t.data[0] == 0x23 ? 'I' : '?';
  EXPECT_EQ(kinds, "KIIIKI");
  EXPECT_EQ(video[1].timestamp, 200u);
  for (const auto& t : f.tags) EXPECT_EQ(t.previousTagSize, t.data.size() + 11);
  // The metadata: an ECMA array of three properties and its end marker; 90 s.
  const flv_test::Tag& meta = f.tags.at(0);
  ASSERT_EQ(meta.type, 18u);
  EXPECT_EQ(meta.data.substr(0, 13), std::string("\x02\x00\x0aonMetaData", 13));
  EXPECT_EQ(meta.data.substr(13, 5), std::string("\x08\x00\x00\x00\x03", 5));
  EXPECT_EQ(meta.data.substr(meta.data.size() - 3), std::string("\x00\x00\x09", 3));
  double duration;
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = bits << 8 | static_cast<unsigned char>(meta.data[18 + 11 + i]);
  memcpy(&duration, &bits, 8);
  EXPECT_EQ(duration, 90.0);
  EXPECT_NE(meta.data.find("width"), std::string::npos);
  KSExporter_DeletePpmImage(pictures[0]);
  KSExporter_DeletePpmImage(pictures[1]);
}

TEST_F(Writer, SpeedFactorShortensTheDurationAndLateTimesKeepTheirUpperBits) {
  cfg_speedFactor = 2;
  KvError err = nullptr;
  ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(0, 0), kestrel::Time(90, 0), &err));
  KSExporter_PpmImage* a = Image(32, 32, 3);
  // Frame 200000 at 10 fps plays at 20000 s: past 2^24 ms.
  Frame(200000, a, a);
  flv_test::File f = Finish();
  ASSERT_EQ(f.Of(9).size(), 1u);
  EXPECT_EQ(f.Of(9)[0].timestamp, 20000000u);
  const std::string& m = f.tags[0].data;
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = bits << 8 | static_cast<unsigned char>(m[29 + i]);
  double duration;
  memcpy(&duration, &bits, 8);
  EXPECT_EQ(duration, 45.0);
  KSExporter_DeletePpmImage(a);
}

// The packer's thread gives every frame back, in the order handed in, with the packet a
// compress2 per tile makes; frames without a picture pass between them untouched.
TEST(TilePacker, AThreadGivesTheFramesBackInOrderWithTheBytesOfCompress2) {
  KSExporter_PpmImage* a = Image(100, 40, 10);
  KSExporter_PpmImage* b = Image(100, 40, 200);
  KSExporter_Tiles tiles;
  KSExporter_BuildTiles(b, a, 16, 16, &tiles);
  // The reference: compress2 over each tile's samples, as Screen Video lays them out.
  std::string expected("\x00\x64\x00\x28", 4);
  for (int i = 0; i < tiles.tileCount; i++) {
    const KSExporter_Tile& t = tiles.tiles[i];
    std::string raw;
    for (int r = b->rows - 1 - t.y; r >= b->rows - t.y - t.height; r--)
      for (int c = t.x; c < t.x + t.width; c++)
        raw += {static_cast<char>(b->pixels[r][c].b), static_cast<char>(b->pixels[r][c].g),
                static_cast<char>(b->pixels[r][c].r)};
    std::string packed(compressBound(raw.size()), '\0');
    uLongf n = packed.size();
    compress2(reinterpret_cast<Bytef*>(packed.data()), &n,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), KSExporter_TilePacker::kZlibLevel);
    expected += {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
    expected += packed.substr(0, n);
  }
  KSExporter_TilePacker packer(true);
  std::vector<std::unique_ptr<KSExporter_PackedFrame>> done;
  const int kFrames = 40;
  for (int n = 0; n < kFrames; n++) {
    auto frame = std::make_unique<KSExporter_PackedFrame>();
    frame->frameNumber = n;
    frame->withPicture = n % 3 != 1;
    if (frame->withPicture) KSExporter_TilePacker_Gather(b, &tiles, true, frame.get());
    packer.Hand(std::move(frame), &done);
    EXPECT_LE(n + 1 - done.size(), KSExporter_TilePacker::kMaxInFlight + 1);
  }
  packer.Drain(&done);
  ASSERT_EQ(done.size(), static_cast<size_t>(kFrames));
  for (int n = 0; n < kFrames; n++) {
    EXPECT_EQ(done[n]->frameNumber, static_cast<unsigned long long>(n));
    if (n % 3 == 1) {
      EXPECT_TRUE(done[n]->packet.empty());
      continue;
    }
    EXPECT_EQ(done[n]->tilesWritten, tiles.tileCount);
    EXPECT_TRUE(std::string(done[n]->packet.begin(), done[n]->packet.end()) == expected) << n;
  }
  KSExporter_FreeTiles(&tiles);
  KSExporter_DeletePpmImage(a);
  KSExporter_DeletePpmImage(b);
}

TEST_F(Writer, SizesScreenVideoCannotCarryAreRefused) {
  KvError err = nullptr;
  SetTiles(24, 16);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(KSExporter_FLVEncoder_Init(kestrel::Time(), kestrel::Time(1, 0), &err));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot use tiles of 24x16"), std::string::npos);
  KSExporter_Encoder_ChangeTiles_SetTileWidth(16, &err);
  // The death test's child has no packer thread: the frame is written as it comes.
  cfg_FLVEncoder_PackBesideReplay = false;
  const char* reason = nullptr;
  EXPECT_FALSE(KSExporter_ScreenVideoCanCarry(4096, 10, 16, 16, &reason));
  EXPECT_TRUE(KSExporter_ScreenVideoCanCarry(4095, 4095, 256, 32, &reason));
  ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(), kestrel::Time(1, 0), &err));
  KSExporter_PpmImage* wide = Image(4100, 2, 0);
  KSExporter_Tiles tiles;
  KSExporter_BuildTiles(wide, wide, 16, 16, &tiles);
  EXPECT_EXIT(KSExporter_FLVEncoder_Frame(0, 0, kestrel::Time(), wide, wide, &tiles, &err),
              testing::ExitedWithCode(1), "cannot carry a 4100x2 picture");
  KSExporter_FreeTiles(&tiles);
  KSExporter_DeletePpmImage(wide);
  Finish();
}

// A full disk (or a file-size limit) ends the export at the first failed write, and the
// cut file keeps its in-progress name: no file under the output name could pass for a
// complete export.
TEST_F(Writer, AWriteErrorEndsTheExportAndLeavesNoFileUnderTheOutputName) {
  exporter_test::FullFilesystem full(dir / "full");
  if (!full.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  const std::string target = full / "out.flv";
  cfg_outputfileName = target.c_str();
  KvError err = nullptr;
  // The death test's child has no packer thread: the frame is written as it comes.
  cfg_FLVEncoder_PackBesideReplay = false;
  ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(0, 0), kestrel::Time(9, 0), &err));
  KSExporter_PpmImage* a = Image(64, 32, 3);
  KSExporter_Tiles tiles;
  KSExporter_BuildTiles(a, a, 16, 16, &tiles);
  EXPECT_EXIT(KSExporter_FLVEncoder_Frame(0, 0, kestrel::Time(), a, a, &tiles, &err),
              testing::ExitedWithCode(1), "could not write the output file \"" + target + "\"");
  KSExporter_FreeTiles(&tiles);
  KSExporter_DeletePpmImage(a);
  EXPECT_FALSE(std::filesystem::exists(target));
  // An export that ends before its first picture: header and metadata are no video.
  cfg_outputfileName = path.c_str();
  ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(0, 0), kestrel::Time(9, 0), &err));
  testing::internal::CaptureStderr();
  KSExporter_FLVEncoder_Finish(&err);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no picture reached the output file"),
            std::string::npos);
  EXPECT_TRUE(KvError_IsSet(&err));
  KvError_Release(&err);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// What ffmpeg decodes from the file is every frame the writer was given, to the byte,
// whatever the tile size and however the picture's sides fall on the tiles; the frames
// that changed nothing carry no picture.
TEST_F(Writer, FfmpegDecodesTheFramesTheWriterWasGiven) {
  struct Case {
    int cols, rows, tileWidth, tileHeight;  // tile sides 0: the default
  };
  const Case cases[] = {{100, 40, 16, 16},  {200, 130, 0, 0},   {333, 97, 32, 48},
                        {70, 300, 256, 16}, {130, 66, 64, 64},  {64, 64, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " in tiles of " << c.tileWidth
                                    << "x" << c.tileHeight);
    if (c.tileWidth)
      SetTiles(c.tileWidth, c.tileHeight);
    else
      SetTiles(defaultTileWidth, defaultTileHeight);
    // Key frames come with the ratio too, not only with the first frame.
    cfg_motionKeyRatio = 0.8;
    KvError err = nullptr;
    ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(0, 0), kestrel::Time(3, 0), &err));
    std::vector<KSExporter_PpmImage*> frames;
    for (int n = 0; n < 14; n++) {
      // Every fourth frame shows the one before it.
      frames.push_back(Desktop(c.cols, c.rows, n / 2, n % 4 == 3 ? n - 1 : n));
      Frame(static_cast<unsigned long long>(n), frames.back(), frames[n ? n - 1 : 0]);
    }
    flv_test::File f = Finish();
    ASSERT_TRUE(f.valid);
    const std::vector<flv_test::Tag> video = f.Of(9);
    ASSERT_EQ(video.size(), 11u);  // frames 3, 7 and 11 change nothing
    EXPECT_EQ(video[0].data[0], 0x13);
    EXPECT_NE(std::count_if(video.begin() + 1, video.end(),
                            [](const flv_test::Tag& t) { return t.data[0] == 0x13; }),
              0);
    const std::string decoded = flv_test::DecodedByFfmpeg(path);
    const size_t frameBytes = static_cast<size_t>(c.cols) * c.rows * 3;
    ASSERT_EQ(decoded.size(), video.size() * frameBytes);
    for (size_t k = 0; k < video.size(); k++) {
      const size_t n = video[k].timestamp / 100;
      ASSERT_LT(n, frames.size());
      EXPECT_TRUE(decoded.compare(k * frameBytes, frameBytes, Rgb(frames[n])) == 0)
          << "picture " << k << " (frame " << n << ")";
    }
    for (KSExporter_PpmImage* image : frames) KSExporter_DeletePpmImage(image);
  }
}

// With its default tiles the writer's file of a desktop's frames is no larger than the
// file ffmpeg's own Screen Video encoder makes of the same frames (by more than 5 %).
// The desktop at 10 frames a second: a terminal that lists files every 0.2 s and a clock
// that ticks every second.
TEST_F(Writer, NoLargerThanFfmpegsScreenVideoOfTheSameFrames) {
  KvError err = nullptr;
  ASSERT_TRUE(KSExporter_FLVEncoder_Init(kestrel::Time(0, 0), kestrel::Time(4, 0), &err));
  std::string ppm;
  KSExporter_PpmImage* previous = nullptr;
  for (int n = 0; n < 40; n++) {
    KSExporter_PpmImage* current = Desktop(640, 400, n / 2, n / 10);
    Frame(static_cast<unsigned long long>(n), current, previous ? previous : current);
    ppm += Ppm(current);
    if (previous) KSExporter_DeletePpmImage(previous);
    previous = current;
  }
  KSExporter_DeletePpmImage(previous);
  ASSERT_TRUE(Finish().valid);
  krel_test::WriteFile(dir / "frames.ppm", ppm);
  std::string said;
  ASSERT_EQ(krel_test::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "image2pipe", "-c:v", "ppm",
                            "-framerate", "10", "-i", dir / "frames.ppm", "-c:v", "flashsv",
                            dir / "ffmpeg.flv"},
                           nullptr, &said),
            0)
      << said;
  const auto ours = std::filesystem::file_size(path);
  const auto theirs = std::filesystem::file_size(dir / "ffmpeg.flv");
  EXPECT_LE(static_cast<double>(ours), 1.05 * static_cast<double>(theirs))
      << "ours " << ours << " bytes, ffmpeg's " << theirs;
}

TEST(FlvSound, SoundByteOfRateAndChannels) {
  EXPECT_EQ(KSExporter_FLVSoundByte(44100, 2), 0x2f);
  EXPECT_EQ(KSExporter_FLVSoundByte(44100, 1), 0x2e);
  EXPECT_EQ(KSExporter_FLVSoundByte(22050, 2), 0x2b);
  EXPECT_EQ(KSExporter_FLVSoundByte(22050, 1), 0x2a);
  EXPECT_EQ(KSExporter_FLVSoundByte(11025, 1), 0x26);
}

TEST(Mp3, FramesOfLameOutputAfterGarbageAndUnsizableHeaders) {
  TempDir dir;
  std::string out;
  ASSERT_EQ(krel_test::Run({"sh", "-c",
                            "head -c 88200 /dev/zero | lame --quiet -r -s 44.1 -m m -b 32 --resample 44.1 -t - " +
                                dir / "a.mp3"}),
            0);
  // Garbage, a 0xff not followed by a sync, and a free-format header (bitrate index 0)
  // before the real frames.
  const std::string junk = std::string("abc\xff\x10", 5) + std::string("\xff\xfb\x00\xc4", 4);
  krel_test::WriteFile(dir / "b.mp3", junk + krel_test::ReadFile(dir / "a.mp3"));
  KvError err = nullptr;
  KvUtils_ReadStream* s = KvUtils_OpenReadStream((dir / "b.mp3").c_str(), &err);
  ASSERT_NE(s, nullptr);
  testing::internal::CaptureStderr();
  uint64_t samples = 0;
  int frames = 0;
  while (KSMp3_Frame* f = KSMp3_ReadFrame(s, &err)) {
    EXPECT_EQ(f->sampleRate, 44100u);
    EXPECT_EQ(f->channels, 1);
    // 144 * 32000 / 44100, with the padding byte in some frames
    EXPECT_TRUE(KSDynString_GetSize(f->data) == 104u || KSDynString_GetSize(f->data) == 105u);
    samples += f->samplesPerFrame;
    frames++;
    KSMp3_FreeFrame(f, &err);
  }
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings, "warning: KSMp3_ReadFrame: skippedBytes = 9\n");
  EXPECT_GE(frames, 38);
  EXPECT_EQ(samples, static_cast<uint64_t>(frames) * 1152);
  KvUtils_CloseReadStream(s, &err);

  const unsigned char bad[4] = {0xff, 0xfb, 0xf0, 0x00};  // bitrate index 15
  EXPECT_EQ(KSMp3_DecodeHeader(bad).length, 0u);
  const unsigned char v2[4] = {0xff, 0xf3, 0x40, 0xc0};  // MPEG-2 layer III 32k 22050 mono
  KSMp3_Header h = KSMp3_DecodeHeader(v2);
  EXPECT_EQ(h.sampleRate, 22050u);
  EXPECT_EQ(h.samplesPerFrame, 576u);
  EXPECT_EQ(h.length, 104u);  // 72 * 32000 / 22050
  EXPECT_EQ(h.channels, 1);
}
