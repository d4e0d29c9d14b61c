// A real recording made through krel-proxy (an xterm printing for some seconds, its mot
// file compressed in parts, so that it holds several gzip members), and the ways users
// met it damaged: cut inside its compressed data (a full disk, a copy that stopped),
// a gzip member lost, two members swapped, another file's member put in between. gzip
// reads the damaged ones without a complaint; only the frames tell.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Rec/control/RecordingFixture.h"
#include "support/TestSupport.h"

namespace damage_test {

// The plain head of a compressed recording file (up to its StartOfCompressedData frame)
// and its gzip members, each whole.
struct Members {
  std::string head;
  std::vector<std::string> parts;
  std::vector<size_t> plainBytes;  // what each part decompresses to
  std::string Joined() const {
    std::string all = head;
    for (const std::string& p : parts) all += p;
    return all;
  }
};

// Splits at the members' ends as zlib finds them; parts is empty when the data after
// the head are not whole gzip members.
inline Members SplitMembers(const std::string& bytes) {
  Members m;
  const size_t start = bytes.find("\x1f\x8b\x08");
  if (start == std::string::npos) return m;
  m.head = bytes.substr(0, start);
  std::string sink(1 << 16, '\0');
  for (size_t at = start; at < bytes.size();) {
    z_stream z = {};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + at));
    z.avail_in = static_cast<uInt>(bytes.size() - at);
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(sink.data());
      z.avail_out = static_cast<uInt>(sink.size());
      rc = inflate(&z, Z_NO_FLUSH);
    }
    const size_t used = bytes.size() - at - z.avail_in;
    const size_t plain = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    m.parts.push_back(bytes.substr(at, used));
    m.plainBytes.push_back(plain);
    at += used;
  }
  return m;
}

enum class Damage { kCut, kMemberLost, kMembersSwapped, kForeignMember };

struct DamageCase {
  Damage damage;
  const char* name;
};
inline void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

inline const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {Damage::kCut, "cut"},
      {Damage::kMemberLost, "member_lost"},
      {Damage::kMembersSwapped, "members_swapped"},
      {Damage::kForeignMember, "foreign_member"},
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

  // A copy of the recording in `to` with its mot file damaged as `damage` says; false
  // when this recording offers no such damage that shows in its frames.
  [[nodiscard]] bool CopyDamaged(const std::string& to, Damage damage) const {
    std::filesystem::copy(fDir, to, std::filesystem::copy_options::recursive);
    const std::string bytes = krel_test::ReadFile(mot());
    Members m = SplitMembers(bytes);
    switch (damage) {
      case Damage::kCut:
        // In the middle of the second member: gzip gives what it has, then fails.
        krel_test::WriteFile(to + "/" + fMot,
                             bytes.substr(0, m.head.size() + m.parts[0].size() + m.parts[1].size() / 2));
        return true;
      case Damage::kMemberLost:
        // A member in the middle. A part the compressor ended because its input paused
        // often ends with a whole frame, and the next one begins with one: its loss
        // leaves whole frames, which nobody can tell from the recording. The first
        // member whose loss joins two frames into one that the dump tool finds is taken.
        for (size_t lost = 1; lost + 1 < m.parts.size(); ++lost) {
          Members without = m;
          without.parts.erase(without.parts.begin() + static_cast<long>(lost));
          krel_test::WriteFile(to + "/" + fMot, without.Joined());
          const int status = krel_test::Run({krel_test::DumpTool(), to + "/" + fMot});
          if (WIFEXITED(status) && WEXITSTATUS(status) == 5) return true;
        }
        return false;
      case Damage::kMembersSwapped: {
        // The member with the file's end and the one before it. The last parts may hold
        // no more than the EndOfFile frame (8 bytes), or nothing (the file was closed
        // right after a part ended): they go with the last one that holds frames, so
        // that the EndOfFile frame stays whole in front of the member put behind it.
        size_t last = m.parts.size() - 1;
        while (last > 1 && m.plainBytes[last] <= 8) --last;
        std::rotate(m.parts.begin() + static_cast<long>(last) - 1, m.parts.begin() + static_cast<long>(last),
                    m.parts.end());
        break;
      }
      case Damage::kForeignMember:
        m.parts.insert(m.parts.begin() + 1, SplitMembers(krel_test::ReadFile(key())).parts.at(0));
        break;
    }
    krel_test::WriteFile(to + "/" + fMot, m.Joined());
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
    if (members < 3) ADD_FAILURE() << "the mot file holds " << members << " gzip members";
  }

  krel_test::TempDir fTmp;
  std::string fDir, fMot, fKey;
};

}  // namespace damage_test
