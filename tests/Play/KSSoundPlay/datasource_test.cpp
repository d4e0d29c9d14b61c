// Reading a loaded recording's sound from any start sample across data-file switches:
// raw files give exactly their bytes, Ogg Vorbis files exactly what oggdec decodes, a
// 24-in-32 recording seeks by its padded width, Ogg data of a wide recording arrives
// widened, and a data file still under its in-progress name is read.
#include <gtest/gtest.h>
#include <stdio.h>

#include "Play/KSSoundPlay/SoundPlayTestUtil.h"

namespace kestrel {
namespace {

using soundplay_test::ControlFile;
using soundplay_test::Format;
using soundplay_test::Name;

using soundplay_test::T;

struct Layout {
  const char* name;
  int bits;
  int padded;
  bool ogg;
  bool inProgressName;  // the second data file exists only as "_sdd..."
};

// The recorded 16-bit samples of an Ogg decode, as the recording's wider container:
// each sample shifted to the top of the significant bits, little-endian.
std::string Widen(const std::string& pcm16, int bits, int padded) {
  std::string out;
  const int width = padded / 8;
  for (size_t i = 0; i + 1 < pcm16.size(); i += 2) {
    int16_t s = static_cast<int16_t>(static_cast<uint8_t>(pcm16[i]) | static_cast<uint8_t>(pcm16[i + 1]) << 8);
    int64_t v = static_cast<int64_t>(s) << (bits - 16);
    for (int b = 0; b < width; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
  }
  return out;
}

class DataSources : public ::testing::TestWithParam<Layout> {};

TEST_P(DataSources, AnyStartSampleReadsTheRecordedBytesAcrossSwitches) {
  const Layout& p = GetParam();
  krel_test::TempDir dir;
  Format f;
  f.rate = 8000;
  f.channels = 2;
  f.bits = p.bits;
  f.padded = p.padded;
  // Three data files: [0, 3 s), [3 s, 7 s), [7 s, 10 s) of a recording that starts at 10 s.
  const uint64_t bounds[] = {0, 24000, 56000, 80000};
  const int starts[] = {10, 13, 17};
  std::string expected;  // what playing everything from sample 0 yields
  for (int k = 0; k < 3; ++k) {
    std::string name = Name("sdd", T(starts[k]));
    Format fileFormat = f;
    if (p.ogg) fileFormat.bits = fileFormat.padded = 16;  // oggenc takes 16-bit samples
    std::string raw = soundplay_test::Tone(bounds[k + 1] - bounds[k], fileFormat, k, bounds[k]);
    if (p.ogg) {
      std::string rawPath = dir / (name + ".raw");
      krel_test::WriteFile(rawPath, raw);
      ASSERT_TRUE(soundplay_test::OggEncode(rawPath, dir / name, f));
      std::string decoded = soundplay_test::OggDecode(dir / name, dir / (name + ".dec"));
      ASSERT_EQ(decoded.size(), raw.size()) << "oggdec gives every sample back";
      expected += p.padded > 16 ? Widen(decoded, p.bits, p.padded) : decoded;
      unlink(rawPath.c_str());
      unlink((dir / (name + ".dec")).c_str());
    } else {
      krel_test::WriteFile(dir / name, raw);
      expected += raw;
    }
    if (k == 1 && p.inProgressName) rename((dir / name).c_str(), (dir / ("_" + name)).c_str());
  }
  {
    ControlFile c(dir / Name("sdc", T(10)));
    c.Header(Name("sdd", T(10)), T(10), T(10), 0, 0, f, p.ogg ? "oggvorbis" : "none");
    for (int sec = 10; sec <= 20; ++sec) {
      c.Sync(static_cast<uint64_t>(sec - 10) * 8000, T(sec));
      if (sec == 13) c.SwitchData(bounds[1], Name("sdd", T(13)), T(13));
      if (sec == 17) c.SwitchData(bounds[2], Name("sdd", T(17)), T(17));
    }
    c.AfterLast(bounds[3]);
  }

  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  KvError err = nullptr;
  const uint64_t frame = f.FrameBytes();
  ASSERT_EQ(expected.size(), bounds[3] * frame);
  for (uint64_t start : {0ull, 1ull, 23999ull, 24000ull, 30001ull, 56000ull, 79999ull}) {
    Time actual;
    ASSERT_EQ(KSSoundPlay_Load(dir.path().c_str(), T(10 + start / 8000.0), Time(), 1.0, nullptr, &actual,
                               &err),
              0)
        << start;
    ASSERT_EQ(s->fStartSampleNum, start);
    // Every sync point maps to its own sample.
    for (int sec = 11; sec <= 19; ++sec) {
      EXPECT_EQ(s->fSampleTimeConversion.RecTimeToSampleNum(T(sec)), static_cast<uint64_t>(sec - 10) * 8000);
    }
    std::string got = soundplay_test::ReadAll(s, start % 2 ? 4093 : 65536);
    ASSERT_EQ(got.size(), expected.size() - start * frame) << start;
    EXPECT_TRUE(got == expected.substr(start * frame)) << "bytes differ from sample " << start;
    EXPECT_EQ(s->CurrentSource(), nullptr);  // used up: the list ended
  }
  KvError_Release(&err);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DataSources,
                         ::testing::Values(Layout{"Raw16", 16, 16, false, false},
                                           Layout{"Raw24In32", 24, 32, false, false},
                                           Layout{"RawInProgressName", 16, 16, false, true},
                                           Layout{"Ogg16", 16, 16, true, false},
                                           Layout{"Ogg24In32", 24, 32, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DataSource, PrepareOpenAndRelativeStart) {
  KSSoundPlay_InternalState state;
  state.fDataFormat.fChannels = 2;
  state.fDataFormat.fBitsPerSample = 16;
  state.fDataFormat.fBitsPerSampleWithPadding = 16;
  KSSoundPlay_RawDataFile source;
  source.fInternalState = &state;
  source.fSampleNumAtStartOfFile = 1000;
  source.fSampleNumAtSwitchOut = 2000;
  KvError err = nullptr;
  source.PrepareOpen(1500);
  EXPECT_EQ(source.fMaxBytes, 2000u);
  EXPECT_EQ(source.ComputeRelativeStartSampleNum(1500, &err), 500);
  // A start before the file's first sample reads from the file's beginning.
  EXPECT_EQ(source.ComputeRelativeStartSampleNum(10, &err), 0);
  // An unknown end lets the source read to the end of its file.
  source.fSampleNumAtSwitchOut = 0;
  source.PrepareOpen(1500);
  EXPECT_GT(source.fMaxBytes, uint64_t(1) << 60);
  // A 24-bit sample in a 32-bit container takes 4 bytes.
  state.fDataFormat.fBitsPerSample = 24;
  state.fDataFormat.fBitsPerSampleWithPadding = 32;
  source.fSampleNumAtSwitchOut = 2000;
  source.PrepareOpen(1500);
  EXPECT_EQ(source.fMaxBytes, 4000u);
}

}  // namespace
}  // namespace kestrel
