// A real recording made through krel-proxy (an xterm printing for some seconds, its mot
// file compressed in parts, so that it holds several gzip members or zstd frames), read
// as gzip and as zstd (each part re-compressed), and the ways users met it damaged: cut
// inside its compressed data (a full disk, a copy that stopped), a member lost (the
// first, or one in the middle), two members swapped, another file's member put in
// between, a changed check value or byte, junk after the end. The decompressor reads
// some of them without a complaint; then only the frames tell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Rec/control/RecordingFixture.h"
#include "support/TestSupport.h"

namespace damage_test {

// The plain head of a compressed recording file (up to its StartOfCompressedData frame)
// and its gzip members or zstd frames, each whole.
struct Members {
  std::string method;  // "gzip" or "zstd"
  std::string head;
  std::vector<std::string> parts;
  std::vector<std::string> plain;  // what each part decompresses to
  std::vector<size_t> plainBytes;
  std::string Joined() const {
    std::string all = head;
    for (const std::string& p : parts) all += p;
    return all;
  }
};

inline const std::string& GzipMagic() {
  static const std::string magic("\x1f\x8b\x08", 3);
  return magic;
}
inline const std::string& ZstdMagic() {
  static const std::string magic("\x28\xb5\x2f\xfd", 4);
  return magic;
}

// One gzip member at the start of `data`: its length, 0 when there is none whole.
inline size_t InflateMember(const char* data, size_t size, std::string* plain) {
  z_stream z = {};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return 0;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  std::string sink(1 << 16, '\0');
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(sink.data());
    z.avail_out = static_cast<uInt>(sink.size());
    rc = inflate(&z, Z_NO_FLUSH);
    plain->append(sink.data(), sink.size() - z.avail_out);
  }
  const size_t used = size - z.avail_in;
  inflateEnd(&z);
  return rc == Z_STREAM_END ? used : 0;
}

// One zstd frame at the start of `data`: its length, 0 when there is none whole.
inline size_t DecompressFrame(const char* data, size_t size, std::string* plain) {
  const size_t length = ZSTD_findFrameCompressedSize(data, size);
  if (ZSTD_isError(length)) return 0;
  ZSTD_DCtx* z = ZSTD_createDCtx();
  ZSTD_inBuffer in = {data, length, 0};
  std::string sink(ZSTD_DStreamOutSize(), '\0');
  size_t rc = 1;
  while (in.pos < in.size || rc != 0) {
    ZSTD_outBuffer out = {sink.data(), sink.size(), 0};
    rc = ZSTD_decompressStream(z, &out, &in);
    if (ZSTD_isError(rc)) break;
    plain->append(sink.data(), out.pos);
    if (rc != 0 && in.pos == in.size && out.pos == 0) break;
  }
  ZSTD_freeDCtx(z);
  return rc == 0 ? length : 0;
}

// Splits at the members' ends as zlib or libzstd finds them; parts is empty when the
// data after the head are not whole members.
inline Members SplitMembers(const std::string& bytes) {
  Members m;
  const size_t gz = bytes.find(GzipMagic()), zst = bytes.find(ZstdMagic());
  const size_t start = std::min(gz, zst);
  if (start == std::string::npos) return m;
  m.method = start == gz ? "gzip" : "zstd";
  m.head = bytes.substr(0, start);
  for (size_t at = start; at < bytes.size();) {
    std::string plain;
    const size_t used = m.method == "gzip" ? InflateMember(bytes.data() + at, bytes.size() - at, &plain)
                                           : DecompressFrame(bytes.data() + at, bytes.size() - at, &plain);
    if (used == 0) return {};
    m.parts.push_back(bytes.substr(at, used));
    m.plainBytes.push_back(plain.size());
    m.plain.push_back(std::move(plain));
    at += used;
  }
  return m;
}

inline std::string GzipOf(const std::string& plain) {
  z_stream z = {};
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, plain.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// A frame with its checksum, as the recorder writes them.
inline std::string ZstdOf(const std::string& plain) {
  ZSTD_CCtx* z = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  const size_t n = ZSTD_compress2(z, out.data(), out.size(), plain.data(), plain.size());
  ZSTD_freeCCtx(z);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// The same file compressed with `method`: each part re-compressed, the method named in
// the head (both names have four letters, so the frame keeps its length).
inline Members InMethod(const Members& m, const std::string& method) {
  if (m.method == method || m.parts.empty()) return m;
  Members to = m;
  to.method = method;
  const size_t name = to.head.rfind(m.method);
  if (name != std::string::npos) to.head.replace(name, m.method.size(), method);
  for (size_t i = 0; i < to.parts.size(); ++i)
    to.parts[i] = method == "gzip" ? GzipOf(to.plain[i]) : ZstdOf(to.plain[i]);
  return to;
}

enum class Damage {
  kCut,
  kMemberLost,
  kUnknownFrameType,
  kMembersSwapped,
  kForeignMember,
  kCheckValueChanged,
  kByteChanged,
  kJunkAfterTheEnd,
};

struct DamageCase {
  Damage damage;
  const char* name;
  const char* method = "gzip";
};
inline void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name << "_" << c.method; }
inline std::string CaseName(const DamageCase& c) { return std::string(c.name) + "_" + c.method; }

inline const std::vector<DamageCase>& DamageCases() {
  // The damage to the frames themselves reads alike in either method: zstd has the
  // damages of the compressed data only.
  static const std::vector<DamageCase> cases = {
      {Damage::kCut, "cut"},
      {Damage::kMemberLost, "member_lost"},
      {Damage::kUnknownFrameType, "unknown_frame_type"},
      {Damage::kMembersSwapped, "members_swapped"},
      {Damage::kForeignMember, "foreign_member"},
      {Damage::kCheckValueChanged, "check_value_changed"},
      {Damage::kByteChanged, "byte_changed"},
      {Damage::kJunkAfterTheEnd, "junk_after_the_end"},
      {Damage::kCut, "cut", "zstd"},
      {Damage::kMembersSwapped, "members_swapped", "zstd"},
      {Damage::kCheckValueChanged, "check_value_changed", "zstd"},
      {Damage::kByteChanged, "byte_changed", "zstd"},
      {Damage::kJunkAfterTheEnd, "junk_after_the_end", "zstd"},
  };
  return cases;
}

// The numbers of the frames that the lines of `text` holding `marker` name ("frame
// #12"), in order.
inline std::vector<int> FramesNamed(const std::string& text, const std::string& marker) {
  std::vector<int> frames;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(marker) == std::string::npos) continue;
    for (size_t at = line.find("frame #"); at != std::string::npos; at = line.find("frame #", at + 7))
      frames.push_back(std::atoi(line.c_str() + at + 7));
  }
  return frames;
}

// Where the dump tool, which checks every frame's fields itself, finds the mot file
// damaged: the frames another tool may name; *said gets what it said.
inline std::vector<int> DumpedFrames(const std::string& mot, std::string* said = nullptr) {
  std::string out, err;
  const int status = krel_test::Run({krel_test::DumpTool(), mot}, &out, &err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status << err;
  if (said) *said = err;
  return FramesNamed(err, mot);
}

// A tool's report of the damage: it names the file, and the first frame it names is
// one where the dump finds damage too. (A tool that reads fewer fields than the dump
// may find a later damage first; behind the first damage, what the frames hold is
// chance, and readers that take different fields may differ about it.)
inline ::testing::AssertionResult NamesTheDamage(const std::string& report, const std::string& mot) {
  const std::string marker = "\"" + mot + "\" is damaged: ";
  const std::vector<int> named = FramesNamed(report, marker);
  if (named.empty()) return ::testing::AssertionFailure() << "no frame of " << marker << " in:\n" << report;
  std::string said;
  const std::vector<int> dumped = DumpedFrames(mot, &said);
  const int first = *std::min_element(named.begin(), named.end());
  if (std::find(dumped.begin(), dumped.end(), first) == dumped.end())
    return ::testing::AssertionFailure() << "frame #" << first << " is not among the dump's "
                                         << ::testing::PrintToString(dumped) << " (" << said << ") in:\n"
                                         << report;
  return ::testing::AssertionSuccess();
}

// The one recording of a test program, made on first use: a directory with its key,
// mot, glyph and layout files and the end marker.
class ProxyRecording {
 public:
  static const ProxyRecording& Get() {
    static const ProxyRecording made;
    return made;
  }
  const std::string& dir() const { return fDir; }
  std::string mot() const { return fDir + "/" + fMot; }
  std::string key() const { return fDir + "/" + fKey; }
  const std::string& motName() const { return fMot; }

  // A whole copy of the recording in `to`, its compressed files in `method`.
  void CopyIn(const std::string& to, const std::string& method) const {
    std::filesystem::copy(fDir, to, std::filesystem::copy_options::recursive);
    for (const std::string& name : krel_test::ListDir(to)) {
      // The files of frames: layouts and markers stay as they are.
      if (name.rfind("mot.", 0) != 0 && name.rfind("key.", 0) != 0 && name.rfind("gly.", 0) != 0) continue;
      Members each = SplitMembers(krel_test::ReadFile(to + "/" + name));
      if (!each.parts.empty()) krel_test::WriteFile(to + "/" + name, InMethod(each, method).Joined());
    }
  }

  // A copy of the recording in `to`, its compressed files in `method`, with its mot file
  // damaged as `damage` says; false when this recording offers no such damage that shows
  // in its frames.
  [[nodiscard]] bool CopyDamaged(const std::string& to, Damage damage, const std::string& method = "gzip") const {
    CopyIn(to, method);
    const std::string mot = to + "/" + fMot;
    const std::string bytes = krel_test::ReadFile(mot);
    Members m = SplitMembers(bytes);
    // The first member whose loss joins two frames into one that the dump tool finds.
    auto loseOne = [&](size_t from, size_t to) {
      for (size_t lost = from; lost < to; ++lost) {
        Members without = m;
        without.parts.erase(without.parts.begin() + static_cast<long>(lost));
        krel_test::WriteFile(mot, without.Joined());
        const int status = krel_test::Run({krel_test::DumpTool(), mot});
        if (WIFEXITED(status) && WEXITSTATUS(status) == 5) return true;
      }
      return false;
    };
    // The last part that holds more than the EndOfFile frame.
    size_t last = m.parts.size() - 1;
    while (last > 1 && m.plainBytes[last] <= 8) --last;
    switch (damage) {
      case Damage::kCut:
        // In the middle of the second member: the decompressor gives what it has, then fails.
        krel_test::WriteFile(mot, bytes.substr(0, m.head.size() + m.parts[0].size() + m.parts[1].size() / 2));
        return true;
      case Damage::kMemberLost:
        // A member in the middle. A part the compressor ended because its input paused
        // often ends with a whole frame, and the next one begins with one: its loss
        // leaves whole frames, which nobody can tell from the recording.
        return loseOne(1, m.parts.size() - 1);
      case Damage::kUnknownFrameType: {
        // A frame in the middle of a member gets a type no recording holds, as the
        // frames read when a member is lost and the next one begins inside a frame.
        std::string& plain = m.plain[last];
        for (size_t i = 0; i + 8 <= plain.size(); i += 4) {
          uint32_t w;
          memcpy(&w, plain.data() + i, 4);
          if (w == 0x65656565u) {
            i += 4;
          } else if (w == 0x7c7c7c7cu && i > plain.size() / 2 && i + 64 < plain.size()) {
            const uint32_t type = 0x00abcdefu;
            memcpy(plain.data() + i + 4, &type, 4);
            m.parts[last] = method == "gzip" ? GzipOf(plain) : ZstdOf(plain);
            break;
          }
        }
        break;
      }
      case Damage::kMembersSwapped: {
        // The member with the file's end and the one before it. The last parts may hold
        // no more than the EndOfFile frame (8 bytes), or nothing (the file was closed
        // right after a part ended): they go with the last one that holds frames, so
        // that the EndOfFile frame stays whole in front of the member put behind it.
        std::rotate(m.parts.begin() + static_cast<long>(last) - 1, m.parts.begin() + static_cast<long>(last),
                    m.parts.end());
        break;
      }
      case Damage::kForeignMember:
        m.parts.insert(m.parts.begin() + 1, SplitMembers(krel_test::ReadFile(to + "/" + fKey)).parts.at(0));
        break;
      case Damage::kCheckValueChanged:
        // The last member's: gzip's CRC-32 (before the 4 length bytes), zstd's checksum
        // (the frame's last 4 bytes). Every frame decompresses, then the check fails.
        m.parts.back()[m.parts.back().size() - (method == "gzip" ? 6 : 1)] ^= 0x5a;
        break;
      case Damage::kByteChanged:
        m.parts[last][m.parts[last].size() / 2] ^= 0x5a;
        break;
      case Damage::kJunkAfterTheEnd:
        m.parts.push_back("junk after the end of the data\n");
        break;
    }
    krel_test::WriteFile(mot, m.Joined());
    return true;
  }

 private:
  ProxyRecording() : fDir(fTmp / "rec") {
    {
      // gzip, as recordings made before zstd became the default are.
      krel_test::RecordingProxy proxy(fTmp, "krel*compressMethod: gzip\n", {"-autostart", fDir});
      if (proxy.display().empty()) ADD_FAILURE() << proxy.proxy().errors();
      // Output in bursts for about eight seconds: the compressor's parts end every two
      // seconds, so the mot file holds four members, and three at least on a busy
      // machine (a lost one needs one on either side).
      const int rc = krel_test::Run({"xterm", "-display", proxy.display(), "-e", "sh", "-c",
                                     "for i in 1 2 3 4 5 6 7 8; do seq 1 300; sleep 1; done"});
      if (rc != 0) ADD_FAILURE() << "xterm: " << rc;
      const int status = proxy.Terminate(15000);
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) ADD_FAILURE() << status << proxy.proxy().errors();
    }
    const std::vector<std::string> names = krel_test::ListDir(fDir);
    const std::vector<std::string> mots = krel_test::WithPrefix(names, "mot.");
    const std::vector<std::string> keys = krel_test::WithPrefix(names, "key.");
    if (mots.size() != 1 || keys.size() != 1) {
      ADD_FAILURE() << ::testing::PrintToString(names);
      return;
    }
    fMot = mots[0];
    fKey = keys[0];
    const size_t members = SplitMembers(krel_test::ReadFile(mot())).parts.size();
    if (members < 3) ADD_FAILURE() << "the mot file holds " << members << " compressed members";
  }

  krel_test::TempDir fTmp;
  std::string fDir, fMot, fKey;
};

}  // namespace damage_test
