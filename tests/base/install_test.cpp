// The build tree's installation directory and what "cmake --install" makes of it hold
// the same directories and files: programs found from one are found from the other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Entries(const fs::path& top) {
  std::set<std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(top))
    // Lexically: fs::relative would follow a link (3rdparty/bin/pnmscale) to its target.
    out.insert(e.path().lexically_relative(top).string() + (e.is_directory() ? "/" : ""));
  return out;
}

TEST(InstallTree, InstallsTheTreeOfTheBuild) {
  const char* build = getenv("KREL_BUILD");
  const char* tree = getenv("KREL_DIR");
  ASSERT_TRUE(build && tree);
  krel_test::TempDir dir;
  std::string out, err;
  int status = krel_test::Run({"cmake", "--install", build, "--prefix", dir.path()}, &out, &err);
  ASSERT_EQ(status, 0) << out << err;
  std::set<std::string> installed = Entries(dir.path()), built = Entries(tree);
  EXPECT_EQ(installed, built);
  for (const char* d : {"bin/", "auxbin/", "lib/", "3rdparty/bin/", "share/pixmaps/"})
    EXPECT_EQ(installed.count(d), 1u) << d;
}

}  // namespace
