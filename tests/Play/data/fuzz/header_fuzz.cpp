// Fuzz target of the header and meta-information readers: the edited bytes are read as
// a header through a cache input, and as the time-warp file and the latest motion file
// of a recording directory whose meta information is then read with the motion file
// scanned.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "Play/data/KSL4Header.h"
#include "Play/data/KSL4MetaInfo.h"
#include "base/KSDynString.h"
#include "recfile/KvL3Write.h"
#include "tests/Play/data/fuzz/FuzzSeed.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory with a key file, and the seed: a motion file with a whole header, pauses,
// time frames and a switch.
struct Fixture {
  Fixture() {
    // tmpfs: every input rewrites two files.
    char tmpl[] = "/dev/shm/krel-headerfuzz.XXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/key.0000000010.000000.scrib").put('\0');
    std::string path = dir + "/seed";
    KvError err = nullptr;
    KvL3OutFile_struct* out =
        KvL3OpenOutput(KvUtils_OpenWriteStream(path.c_str(), 0, 0, &err), 0, path.c_str(), &err);
    KvL3WriteMagicCookie(out, KvL3_MagicCookie, &err);
    KvL3WriteFormatVersion(out, KvL3_FormatVersion, &err);
    KvL3WriteByteOrder(out, &err);
    timeval t = {20, 5}, u = {30, 0};
    KvL3WriteTimeStamp(out, &t, &err);
    KvL3WriteProductNameAndVersion(out, KvL3_ProductName, "1", &err);
    KvL3WriteSwitchedFromFile(out, &t, &err);
    KvL3WriteEndOfHeader(out, &err);
    KvL3WriteStartGraphic(out, &err);
    KvL3WriteInitTimeSync(out, &t, &err);
    KvL3WriteTimewarp(out, &t, &u, &err);
    KvL3WriteTimeSync(out, &u, &err);
    KvL3WriteWillSwitchToFile(out, &u, &err);
    KvL3WriteEndOfFile(out, &err);
    KvL3CloseOutput(out, 0, &err);
    KvError_Release(&err);
    seed = ReadAll(path);
    unlink(path.c_str());
  }
  ~Fixture() {
    for (const char* name : {"key", "twp", "mot"}) unlink((dir + "/" + name + ".0000000010.000000.scrib").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  std::string seed;
};

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  std::string bytes = playdata_fuzz::Edit(fixture.seed, data, size);
  KvError err = nullptr;
  KSDynString* s = KSDynString_New(&err);
  KSDynString_AppendData(s, bytes.data(), bytes.size(), &err);
  KvL3InFile_struct* in = KvL3OpenInputFromCache(s, "fuzz/key.1", &err);
  if (in) {
    kestrel::Ptr<kestrel::layer4::HeaderData> header = kestrel::layer4::ReadHeader(in, &err);
    KvL3CloseInput(in, nullptr);
  }
  KSDynString_Delete(s);
  KvError_Release(&err);

  Put(fixture.dir + "/twp.0000000010.000000.scrib", bytes);
  Put(fixture.dir + "/mot.0000000010.000000.scrib", bytes);
  kestrel::Ptr<kestrel::layer4::MetaInfo> info =
      kestrel::layer4::MetaInfo::Create(fixture.dir, kestrel::Time(15, 0), true, 2, &err);
  if (info) {
    info->RelTimeToAbsTime(kestrel::TimeDiff(3, 0), nullptr);
    info->AbsTimeToRelTime(kestrel::Time(25, 0), nullptr);
  }
  KvError_Release(&err);
  return 0;
}
