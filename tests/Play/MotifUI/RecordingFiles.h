// The files of a recording directory as the GUI's recording tests look at them.
#pragma once

#include <filesystem>
#include <string>

namespace gui_test {

// The path of the first entry whose name begins with prefix; "" when none does (or
// the directory is missing).
inline std::string FileWithPrefix(const std::string& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path();
  return "";
}

inline bool HasFileWithPrefix(const std::string& dir, const std::string& prefix) {
  return !FileWithPrefix(dir, prefix).empty();
}

// The motion file, under its in-progress name while it is written.
inline bool HasMotFile(const std::string& dir) {
  return HasFileWithPrefix(dir, "mot.") || HasFileWithPrefix(dir, "_mot.");
}

// "dir: name name ..." for failure messages.
inline std::string Listing(const std::string& dir) {
  std::string names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names += e.path().filename().string() + " ";
  return dir + ": " + names;
}

}  // namespace gui_test
