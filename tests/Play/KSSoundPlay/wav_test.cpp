// External WAV files (recognition, header analysis, loading and playing from a start)
// and the descriptions of a recording's or a WAV file's sound.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Play/KSSoundPlay/KSSoundPlay_ExternalSound.h"
#include "Play/KSSoundPlay/PlaybackTestUtil.h"
#include "Play/KSSoundPlay/SoundPlayTestUtil.h"

namespace kestrel {
namespace {

using soundplay_test::T;

// The low n bytes of v, least significant first, with anything above them dropped: LE(48000, 4) is
// 80 BB 00 00 in hex. n may be 8 at most, as a shift by 64 is undefined.
std::string LE(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// The size field normally follows from the body; an explicit size lets a header claim more than is
// there. UINT64_MAX marks "not given". No pad byte follows an odd body, so the next chunk starts
// directly behind it.
std::string Chunk(const std::string& id, const std::string& body, uint64_t size = UINT64_MAX) {
  return id + LE(size == UINT64_MAX ? body.size() : size, 4) + body;
}

// Block size and byte rate are derived, with the bits rounded up to whole bytes: stereo at 24 bits
// gives 2 * 3 = 6 bytes a block. The body is 16 bytes, so the whole chunk takes 24.
std::string Fmt(int tag, int channels, int rate, int bits) {
  int block = channels * ((bits + 7) / 8);
  return Chunk("fmt ", LE(tag, 2) + LE(channels, 2) + LE(rate, 4) + LE(rate * block, 4) + LE(block, 2) +
                           LE(bits, 2));
}

// The 4 added to the size is for "WAVE", which the RIFF size includes; the first eight bytes are
// not counted.
std::string Riff(const std::string& chunks) { return "RIFF" + LE(chunks.size() + 4, 4) + "WAVE" + chunks; }

// Standard error of a call, captured through a file.
template <class F>
std::string Stderr(F call) {
  // Text buffered before the call must go to the real standard error, not into the capture.
  fflush(stderr);
  FILE* tmp = tmpfile();
  int saved = dup(2);
  dup2(fileno(tmp), 2);
  call();
  // Flushed while descriptor 2 still points at the file; later the text would reach the terminal
  // and be missing from the result.
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // At most 4096 bytes are returned. The duplicated descriptor shares its file offset with tmp, so
  // the rewind is needed to read from the beginning.
  std::string out(4096, '\0');
  rewind(tmp);
  out.resize(fread(out.data(), 1, out.size(), tmp));
  fclose(tmp);
  return out;
}

// The cast gives null for another kind of object, so this is for objects already known to come
// from a WAV file.
Ptr<KSSoundPlay_ExternalSoundObject_WAV> Wav(const Ptr<KSSoundPlay_ExternalSoundObject>& o) {
  return Ptr<KSSoundPlay_ExternalSoundObject_WAV>(dynamic_cast<KSSoundPlay_ExternalSoundObject_WAV*>(o.Get()));
}

// Every file in the table begins with a proper RIFF/WAVE header, so an object is expected even
// where the format is refused; IsOK() tells the two apart.
TEST(Wav, HeadersAreRecognisedAndAnalysed) {
  krel_test::TempDir dir;
  const std::string data8 = std::string(100, '\x80');
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    int bits, padded;
    KvL3SoundDataSignedness sign;
    // An offset of 44 is 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header;
    // with the data first it is 12 + 8 = 20. A sample covers all channels: 400 bytes / (2 channels
    // * 2 bytes) = 100.
    uint64_t dataOffset, samples;
  } cases[] = {
      {"pcm16", Riff(Fmt(1, 2, 48000, 16) + Chunk("data", std::string(400, 'a'))), true, 16, 16,
       KvL3SoundDataSigned, 44, 100},
      {"list", Riff(Fmt(1, 2, 48000, 16) + Chunk("LIST", "INFOICMT" + LE(3, 4) + "abc") + Chunk("data", std::string(400, 'a'))),
       true, 16, 16, KvL3SoundDataSigned, 44 + 8 + 15, 100},
      {"unsigned8", Riff(Fmt(1, 1, 8000, 8) + Chunk("data", data8)), true, 8, 8, KvL3SoundDataUnsigned, 44, 100},
      {"signed24", Riff(Fmt(1, 2, 48000, 24) + Chunk("data", std::string(600, 'a'))), true, 24, 24,
       KvL3SoundDataSigned, 44, 100},
      {"dataFirst", Riff(Chunk("data", std::string(400, 'a')) + Fmt(1, 2, 48000, 16)), true, 16, 16,
       KvL3SoundDataSigned, 20, 100},
      {"float", Riff(Fmt(3, 2, 48000, 32) + Chunk("data", std::string(400, 'a'))), false, 0, 0,
       KvL3SoundDataUnsigned, 0, 0},
      {"noChannels", Riff(Fmt(1, 0, 48000, 16) + Chunk("data", std::string(400, 'a'))), false, 0, 0,
       KvL3SoundDataUnsigned, 0, 0},
      {"noRate", Riff(Fmt(1, 2, 0, 16) + Chunk("data", std::string(400, 'a'))), false, 0, 0,
       KvL3SoundDataUnsigned, 0, 0},
      {"noData", Riff(Fmt(1, 2, 48000, 16)), false, 0, 0, KvL3SoundDataUnsigned, 0, 0},
      {"cutFmt", Riff(Fmt(1, 2, 48000, 16)).substr(0, 30), false, 0, 0, KvL3SoundDataUnsigned, 0, 0},
      // A chunk size that would wrap a 32-bit offset back into the header.
      {"hugeChunk", Riff(Chunk("LIST", "", 0xFFFFFFF8u) + Fmt(1, 2, 48000, 16) + Chunk("data", std::string(400, 'a'))),
       false, 0, 0, KvL3SoundDataUnsigned, 0, 0},
  };
  for (const Case& c : cases) {
    std::string path = dir / (std::string(c.name) + ".wav");
    krel_test::WriteFile(path, c.bytes);
    KvError err = nullptr;
    Ptr<KSSoundPlay_ExternalSoundObject> o;
    // What was found is a note in the log; the user's terminal hears nothing of it.
    soundplay_test::LogCapture logs;
    std::string said = Stderr([&] { o = KSSoundPlay_ExternalSoundObject::Create(path, &err); });
    EXPECT_EQ(said, "") << c.name;
    EXPECT_NE(logs.Text().find("WAV detected\n"), std::string::npos) << c.name << ": " << logs.Text();
    // Fatal, because the checks below dereference the object.
    ASSERT_TRUE(o) << c.name;
    EXPECT_EQ(o->IsOK(), c.ok) << c.name;
    EXPECT_EQ(o->GetSampleCount(), c.samples) << c.name;
    // A refused file must report no samples, but its format and data offset are not looked at.
    if (!c.ok) continue;
    KSSoundPlay_DataFormat f = o->GetDataFormat();
    EXPECT_EQ(f.fBitsPerSample, c.bits) << c.name;
    EXPECT_EQ(f.fBitsPerSampleWithPadding, c.padded) << c.name;
    EXPECT_EQ(f.fSignedness, c.sign) << c.name;
    EXPECT_EQ(f.fCompressionMethodName, "none");
    EXPECT_EQ(Wav(o)->fDataOffset, c.dataOffset) << c.name;
  }

  // Not a WAV file, or too short to tell: no object and not a word.
  for (std::string bytes : {std::string("RIFF\4\0\0\0WAV"), std::string("RIFX") + LE(4, 4) + "WAVE" + "xxxxxxxx", std::string()}) {
    std::string path = dir / "other.wav";
    krel_test::WriteFile(path, bytes);
    KvError err = nullptr;
    Ptr<KSSoundPlay_ExternalSoundObject> o;
    EXPECT_EQ(Stderr([&] { o = KSSoundPlay_ExternalSoundObject::Create(path, &err); }), "");
    EXPECT_FALSE(o);
  }
  KvError err = nullptr;
  EXPECT_FALSE(KSSoundPlay_ExternalSoundObject::Create(dir / "missing.wav", &err));
}

// Gives each test a fresh half second of 48 kHz, 16-bit stereo made by sox: 24000 samples of 4
// bytes, which the tests expect behind a 44-byte header.
class ExternalSound : public ::testing::Test {
 protected:
  // A fatal failure here, such as sox not running, keeps the test body from running.
  void SetUp() override {
    path = dir / "tone.wav";
    std::string out, errText;
    ASSERT_EQ(krel_test::Run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "0.5", "sine",
                              "440"},
                             &out, &errText),
              0)
        << errText;
    bytes = krel_test::ReadFile(path);
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so the load ends while dir still
    // exists.
    soundplay_test::EndLoad();
    KvError_Release(&err);
  }
  krel_test::TempDir dir;
  std::string path, bytes;
  KvError err = nullptr;
};

TEST_F(ExternalSound, LoadsAndPlaysFromTheStart) {
  KSSoundPlay_InternalState* s = KSSoundPlay_GetInternalState();
  Time actual;
  // The WAV begins at 2 s, so the start at 2.25 s is sample 0.25 * 48000 = 12000 and the stop at
  // 2.4 s is near 0.4 * 48000 = 19200.
  ASSERT_EQ(KSSoundPlay_Load_ExternalSound(path, T(2), T(2.25), T(2.4), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(actual, T(2.25));
  EXPECT_TRUE(s->fIsExternalSound);
  EXPECT_EQ(s->fAfterLastSampleNum, 24000u);
  EXPECT_EQ(s->fStartSampleNum, 12000u);
  // The table ends at the last sample (count - 1) at begin + count / rate: one sample
  // short over the whole file.
  EXPECT_NEAR(static_cast<double>(s->fStopSampleNum), 19200, 1);
  EXPECT_STREQ(s->fSoundDataFileName, "tone.wav");
  EXPECT_STREQ(s->fDirName, dir.path().c_str());
  // The data read runs on to the end of the file, past the stop sample; only the start decides
  // where it begins.
  EXPECT_EQ(soundplay_test::ReadAll(s), bytes.substr(44 + 12000 * 4));

  // A start before the WAV's begin plays from its first sample, after leading silence.
  ASSERT_EQ(KSSoundPlay_Load_ExternalSound(path, T(2), T(0), Time(), 1.0, nullptr, &actual, &err), 0);
  EXPECT_EQ(actual, T(2));
  // Two seconds of silence are 2 * 48000 samples. They are only counted here; the data read below
  // holds none of them.
  EXPECT_EQ(s->fExportLeadingSamples, 96000u);
  EXPECT_EQ(soundplay_test::ReadAll(s), bytes.substr(44));

  // Each refusal has its own status: 1 for a start behind the WAV's end at 2.5 s, 3 for the factor
  // 3.0, and 4 for a WAV whose format cannot be used.
  EXPECT_EQ(KSSoundPlay_Load_ExternalSound(path, T(2), T(3), Time(), 1.0, nullptr, &actual, &err), 1);
  EXPECT_EQ(KSSoundPlay_Load_ExternalSound(path, T(2), T(2), Time(), 3.0, nullptr, &actual, &err), 3);
  krel_test::WriteFile(dir / "float.wav", Riff(Fmt(3, 2, 48000, 32) + Chunk("data", std::string(400, 'a'))));
  EXPECT_EQ(KSSoundPlay_Load_ExternalSound(dir / "float.wav", T(2), T(2), Time(), 1.0, nullptr, &actual, &err), 4);
}

TEST_F(ExternalSound, DescriptionStartsAtTheEarlierTime) {
  KSSoundPlay_SoundInfo_struct* infos = nullptr;
  int count = -1;
  KSSoundPlay_GetSoundInfoFromExternalSound(path, T(2), T(0), &infos, &count, &err);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(infos[0].fStartTime, T(0));
  // The 2 s before the WAV's begin count as samples too, so the end lies at 96000 + 24000.
  EXPECT_EQ(infos[0].fAfterLastSampleNum, 96000u + 24000u);
  EXPECT_EQ(infos[0].fDataFormat.fSamplingRate, 48000);
  EXPECT_EQ(infos[0].fControlFilePath, nullptr);
  EXPECT_STREQ(infos[0].fDataFilePath, path.c_str());
  KSSoundPlay_FreeSoundInfo(infos, count, &err);

  KSSoundPlay_GetSoundInfoFromExternalSound(path, T(0), T(2), &infos, &count, &err);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(infos[0].fStartTime, T(0));
  EXPECT_EQ(infos[0].fAfterLastSampleNum, 24000u);
  KSSoundPlay_FreeSoundInfo(infos, count, &err);

  // infos and count still hold values from the call before, so this also shows that a failure
  // resets both.
  KSSoundPlay_GetSoundInfoFromExternalSound(dir / "missing.wav", T(0), T(2), &infos, &count, &err);
  EXPECT_EQ(infos, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(SoundInfo, OneRecordPerUsableControlFileNewestReadFirst) {
  krel_test::TempDir dir;
  soundplay_test::Format f;
  using soundplay_test::Name;
  // The three control files share one data file, each starting further into it: t = 20 gives
  // sample 10 * 48000 = 480000, t = 30 gives 960000.
  for (int t : {10, 20, 30}) {
    soundplay_test::ControlFile(dir / Name("sdc", T(t)))
        .Header(Name("sdd", T(10)), T(10), T(t), static_cast<uint64_t>(t - 10) * 48000, 0, f, t == 30 ? "oggvorbis" : "none")
        .Sync(static_cast<uint64_t>(t - 10) * 48000, T(t));
  }
  // This one has a header but no time sync, and the expected count of three leaves it out.
  soundplay_test::ControlFile(dir / Name("sdc", T(40))).Header(Name("sdd", T(10)), T(10), T(40), 0, 0, f);
  // The control file of 30 s is written again, now with an end; the others have none and must
  // report 0.
  soundplay_test::ControlFile(dir / Name("sdc", T(30)))
      .Header(Name("sdd", T(10)), T(10), T(30), 960000, 0, f, "oggvorbis")
      .Sync(960000, T(30))
      .AfterLast(1000000);
  // The order in which the directory lists the usable ones.
  std::vector<std::string> listed;
  // readdir promises no sorted order, so the test records the order it gets and expects the
  // records in reverse. The directory must not change between this listing and the call.
  DIR* d = opendir(dir.path().c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("sdc.", 0) == 0 && n != Name("sdc", T(40))) listed.push_back(dir / n);
  }
  closedir(d);

  KSSoundPlay_SoundInfo_struct* infos = nullptr;
  int count = 0;
  KvError err = nullptr;
  KSSoundPlay_GetSoundInfo(dir.path().c_str(), &infos, &count, &err);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(infos[i].fControlFilePath), listed[2 - i]);
    EXPECT_STREQ(infos[i].fDataFilePath, (dir / Name("sdd", T(10))).c_str());
    // Found by name, since the file with the end may stand at any position.
    bool last = listed[2 - i] == dir / Name("sdc", T(30));
    EXPECT_EQ(infos[i].fAfterLastSampleNum, last ? 1000000u : 0u);
    EXPECT_EQ(infos[i].fDataFormat.fCompressionMethod,
              last ? eKSSoundPlayCompressionMethod_OggVorbis : eKSSoundPlayCompressionMethod_None);
  }
  KSSoundPlay_FreeSoundInfo(infos, count, &err);

  KSSoundPlay_GetSoundInfo((dir / "missing").c_str(), &infos, &count, &err);
  EXPECT_EQ(infos, nullptr);
  EXPECT_EQ(count, 0);
  KvError_Release(&err);
}

TEST(Wav, RandomHeadersAreAnalysedSafely) {
  // The fixed seed makes a failing round repeatable.
  unsigned seed = 4711;
  const char* ids[] = {"fmt ", "data", "LIST", "fact"};
  int ok = 0;
  for (int round = 0; round < 5000; ++round) {
    std::string chunks;
    for (int c = rand_r(&seed) % 5; c > 0; --c) {
      const char* id = ids[rand_r(&seed) % 4];
      std::string body(static_cast<size_t>(rand_r(&seed) % 40), '\0');
      // About three bytes in four are 0 to 2, which makes small, plausible field values far more
      // frequent than evenly random bytes would.
      for (char& b : body) b = static_cast<char>(rand_r(&seed) % 4 ? rand_r(&seed) % 3 : rand_r(&seed));
      // About half of the format chunks are well formed, so that enough rounds get past the format
      // check.
      if (id == std::string("fmt ") && rand_r(&seed) % 2) {
        chunks += Fmt(1, 1 + rand_r(&seed) % 2, 8000, 8 * (1 + rand_r(&seed) % 4));
        continue;
      }
      // About one chunk in eight claims an unrelated size. Doubling the random number reaches
      // sizes above 2^31 and still fits the four-byte field.
      uint64_t size = rand_r(&seed) % 8 ? body.size() : static_cast<uint32_t>(rand_r(&seed)) * 2u;
      chunks += Chunk(id, body, size);
    }
    // Keeps 4 to 203 bytes at most, so the cut may fall inside a chunk or even the RIFF header,
    // while the size fields still describe the uncut file.
    std::string bytes = Riff(chunks).substr(0, static_cast<size_t>(rand_r(&seed)) % 200 + 4);
    KSSoundPlay_ExternalSoundObject_WAV wav;
    // Called directly rather than through Create(), so the analysis also gets inputs too short to
    // be recognised as WAV.
    wav.AnalyzeHeader(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (!wav.fOK) continue;
    ++ok;
    // Only a usable PCM format with a data chunk inside the header passes.
    EXPECT_EQ(wav.fFormatTag, 1);
    EXPECT_TRUE(wav.fFileFormat.IsUsable());
    EXPECT_LT(wav.fDataOffset, bytes.size());
  }
  // Without this the loop could pass with every header refused and the checks above never run.
  EXPECT_GT(ok, 50);
}

}  // namespace
}  // namespace kestrel
