// The build's identity: the version is the CMake project's, revision and release date
// come from the checkout through the generated file, and a tree without git still
// gets sensible values.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "base/KvBuildInfo.h"
#include "support/TestSupport.h"

using krel_test::ReadFile;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {

std::string SourceDir() {
  return std::filesystem::path(std::getenv("KREL_TEST_DATA")).parent_path().parent_path();
}
std::string Script() { return SourceDir() + "/cmake/KrelBuildIdentity.cmake"; }

TEST(BuildInfo, VersionAndRevisionComeFromTheBuild) {
  std::smatch m;
  std::string top = ReadFile(SourceDir() + "/CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(top, m, std::regex(R"(project\(Kestrel VERSION ([0-9.]+))")));
  EXPECT_EQ(std::string(KvReleaseVersion), m[1].str());

  std::string head;
  if (!std::filesystem::exists(SourceDir() + "/.git") ||
      krel_test::Run({"git", "-C", SourceDir(), "rev-parse", "--short=12", "HEAD"}, &head) != 0)
    GTEST_SKIP() << "the sources are no git checkout";
  head.resize(head.find_first_of("\n") == std::string::npos ? head.size() : head.find('\n'));
  EXPECT_EQ(std::string(KvBuildRevision).rfind(head, 0), 0u) << KvBuildRevision << " vs " << head;
  std::string date;
  ASSERT_EQ(krel_test::Run({"git", "-C", SourceDir(), "log", "-1", "--format=%cs"}, &date), 0);
  EXPECT_EQ(std::string(KvReleaseDate) + "\n", date);
}

// Runs the generator for a copy of the top CMakeLists.txt in a directory that is no
// checkout, as in an unpacked source tarball.
TEST(BuildInfo, GeneratedFileOutsideAGitCheckout) {
  TempDir tree;
  std::string top = tree / "CMakeLists.txt", out = tree / "KvBuildRevision.c";
  WriteFile(top, "project(X)\n");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};  // 2023-11-14 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, top.c_str(), times, 0), 0);
  auto generate = [&](std::vector<std::string> defs) {
    std::vector<std::string> argv = {"cmake", "-DSOURCE_DIR=" + tree.path(), "-DOUTPUT=" + out};
    argv.insert(argv.end(), defs.begin(), defs.end());
    argv.insert(argv.end(), {"-P", Script()});
    std::string err;
    EXPECT_EQ(krel_test::Run(argv, nullptr, &err), 0) << err;
    return ReadFile(out);
  };
  std::string text = generate({});
  EXPECT_NE(text.find("KvBuildRevision = \"unknown (not built from a git checkout)\";"),
            std::string::npos) << text;
  EXPECT_NE(text.find("KvReleaseDate = \"2023-11-14\";"), std::string::npos) << text;

  // An unchanged identity leaves the file alone, so nothing recompiles.
  struct stat before, after;
  ASSERT_EQ(stat(out.c_str(), &before), 0);
  struct timespec old[2] = {{0, UTIME_OMIT}, {1600000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, out.c_str(), old, 0), 0);
  generate({});
  ASSERT_EQ(stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 1600000000);

  // Who packs the sources names them; quotes cannot break the generated C.
  text = generate({"-DREVISION=release \"7\"", "-DRELEASE_DATE=2024-01-02"});
  EXPECT_NE(text.find("KvBuildRevision = \"release \\\"7\\\"\";"), std::string::npos) << text;
  EXPECT_NE(text.find("KvReleaseDate = \"2024-01-02\";"), std::string::npos) << text;
}

}  // namespace
