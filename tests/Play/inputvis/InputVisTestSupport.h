// Helpers of the input visualisation tests: compiled keymaps made by xkbcomp, from a
// live Xvfb or from a small keymap text.
#pragma once

#include <string>

#include "support/TestSupport.h"

namespace krel_test {

// Writes the keymap of a live display as a compiled keymap file; true on success.
inline bool XkmFromDisplay(const std::string& display, const std::string& path) {
  std::string out, err;
  return Run({"xkbcomp", "-w", "0", "-xkm", display, path}, &out, &err) == 0;
}

// Compiles a keymap text ("xkb_keymap { ... };") into a compiled keymap file.
inline bool XkmFromText(const std::string& text, const std::string& dir, const std::string& path) {
  const std::string source = dir + "/keymap.xkb";
  WriteFile(source, text);
  std::string out, err;
  return Run({"xkbcomp", "-w", "0", "-xkm", source, path}, &out, &err) == 0;
}

}  // namespace krel_test
