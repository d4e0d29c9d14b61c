// Helpers of the input visualisation tests: compiled keymaps made by xkbcomp, from a
// live Xvfb or from a small keymap text.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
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

// A suite on one Xvfb whose keymap is compiled into Xkm() (in a UTF-8 locale, as the
// key texts follow it).
class XvfbKeymapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setlocale(LC_ALL, "");
    sXvfb = new Xvfb();
    sDir = new TempDir();
    ASSERT_TRUE(XkmFromDisplay(sXvfb->display(), *sDir / "f.xkm"));
  }
  static void TearDownTestSuite() {
    delete sDir;
    delete sXvfb;
    sDir = nullptr;
    sXvfb = nullptr;
  }
  static std::string Xkm() { return *sDir / "f.xkm"; }
  static inline Xvfb* sXvfb = nullptr;
  static inline TempDir* sDir = nullptr;
};

}  // namespace krel_test
