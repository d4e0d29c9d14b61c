// A small tmpfs filled to its last byte, for the writers' handling of a full disk: a
// file can still be created there, but no byte can be written into it. Mounting needs
// root; without it the test is skipped.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/TestSupport.h"

namespace exporter_test {

class FullFilesystem {
 public:
  explicit FullFilesystem(const std::string& path) : fPath(path) {
    std::filesystem::create_directories(path);
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") != 0) return;
    fMounted = true;
    const int fd = open((path + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    static const char block[4096] = {};
    while (fd >= 0 && write(fd, block, sizeof block) > 0) {
    }
    while (fd >= 0 && write(fd, block, 1) > 0) {
    }
    if (fd >= 0) close(fd);
  }
  ~FullFilesystem() {
    if (fMounted) umount2(fPath.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return fMounted; }
  std::string operator/(const std::string& name) const { return fPath + "/" + name; }

 private:
  std::string fPath;
  bool fMounted = false;
};

}  // namespace exporter_test
