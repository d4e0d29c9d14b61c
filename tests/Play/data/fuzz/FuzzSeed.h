// The fuzz inputs of the recording-data targets are edits of a valid file built in
// code: the first two bytes cap the file's length, the rest is XORed over the seed from
// its start (bytes beyond the seed are appended). An empty input is the seed itself, so
// small inputs stay close to files the readers must accept.
#pragma once

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace playdata_fuzz {

inline std::string Edit(const std::string& seed, const uint8_t* data, size_t size) {
  std::string file = seed;
  size_t cap = std::string::npos;
  if (size >= 2) {
    cap = static_cast<size_t>(data[0] | data[1] << 8);
    if (cap == 0xFFFF) cap = std::string::npos;
    data += 2;
    size -= 2;
  }
  for (size_t i = 0; i < size; ++i) {
    if (i < file.size())
      file[i] = static_cast<char>(file[i] ^ data[i]);
    else
      file += static_cast<char>(data[i]);
  }
  if (cap < file.size()) file.resize(cap);
  return file;
}

// A memory file holding bytes, and its path.
class MemFile {
 public:
  explicit MemFile(const char* name) : fFd(memfd_create(name, MFD_CLOEXEC)) {
    fPath = "/proc/self/fd/" + std::to_string(fFd);
  }
  ~MemFile() { close(fFd); }
  const std::string& Put(const std::string& bytes) {
    if (ftruncate(fFd, 0) != 0 || pwrite(fFd, bytes.data(), bytes.size(), 0) < 0) fPath.clear();
    return fPath;
  }

 private:
  int fFd;
  std::string fPath;
};

}  // namespace playdata_fuzz
