// Reading FLV files back in the tests: the header flags and every tag with its type,
// timestamp (with the extension byte) and data; and the pictures ffmpeg decodes from a
// file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace flv_test {

struct Tag {
  unsigned type = 0;
  uint32_t timestamp = 0;
  std::string data;
  uint32_t previousTagSize = 0;  // the size field that follows the tag
};

struct File {
  bool valid = false;
  unsigned flags = 0;
  std::vector<Tag> tags;
  std::vector<Tag> Of(unsigned type) const {
    std::vector<Tag> r;
    for (const auto& t : tags)
      if (t.type == type) r.push_back(t);
    return r;
  }
};

inline uint32_t Be(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

inline File Parse(const std::string& s) {
  File f;
  if (s.size() < 13 || s.compare(0, 3, "FLV") != 0) return f;
  f.flags = static_cast<unsigned char>(s[4]);
  size_t at = Be(s, 5, 4) + 4;
  while (at + 11 <= s.size()) {
    Tag t;
    t.type = static_cast<unsigned char>(s[at]);
    const uint32_t size = Be(s, at + 1, 3);
    t.timestamp = Be(s, at + 4, 3) | static_cast<uint32_t>(static_cast<unsigned char>(s[at + 7])) << 24;
    if (at + 11 + size + 4 > s.size()) return f;
    t.data = s.substr(at + 11, size);
    t.previousTagSize = Be(s, at + 11 + size, 4);
    f.tags.push_back(t);
    at += 11 + size + 4;
  }
  f.valid = at == s.size();
  return f;
}

// Every picture of an FLV file as ffmpeg decodes it, in RGB, one after the other (one
// for each video tag).
inline std::string DecodedByFfmpeg(const std::string& flv) {
  std::string out, err;
  const int status = krel_test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", flv, "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"},
                                    &out, &err);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  return out;
}

}  // namespace flv_test
