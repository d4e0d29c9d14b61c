// The build's identity: the version is the CMake project's, revision and release date
// come from the checkout through the generated file, and a tree without git still
// gets sensible values.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// The commit named by a "git describe --always --dirty" text: a bare abbreviated hash,
// or "<tag>-<n>-g<hash>"; a "-dirty" mark is dropped. Empty for a bare tag name.
std::string DescribedCommit(std::string described) {
  const std::string dirty = "-dirty";
  if (described.size() > dirty.size() && described.ends_with(dirty)) described.resize(described.size() - dirty.size());
  std::smatch m;
  if (std::regex_match(described, m, std::regex(R"((?:.*-[0-9]+-g)?([0-9a-f]{7,40}))"))) return m[1].str();
  return "";
}

std::string FirstLine(std::string text) {
  text.resize(std::min(text.size(), text.find('\n')));
  return text;
}

// The revision is the one this build recorded, not the checkout's HEAD of today: a
// commit made since the last build is no fault of the build (the next one follows it,
// which GeneratedFileFollowsEveryCommit shows).
TEST(BuildInfo, VersionAndRevisionComeFromTheBuild) {
  std::smatch m;
  std::string top = ReadFile(SourceDir() + "/CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(top, m, std::regex(R"(project\(Kestrel VERSION ([0-9.]+))")));
  EXPECT_EQ(std::string(KvReleaseVersion), m[1].str());

  std::string head;
  if (!std::filesystem::exists(SourceDir() + "/.git") ||
      krel_test::Run({"git", "-C", SourceDir(), "rev-parse", "--short=12", "HEAD"}, &head) != 0)
    GTEST_SKIP() << "the sources are no git checkout";
  const std::string commit = DescribedCommit(KvBuildRevision);
  ASSERT_FALSE(commit.empty()) << "no commit in the revision \"" << KvBuildRevision << "\"";
  std::string full, err;
  ASSERT_EQ(krel_test::Run({"git", "-C", SourceDir(), "rev-parse", "--verify", "--quiet", commit + "^{commit}"}, &full, &err),
            0)
      << KvBuildRevision << " names no commit of this checkout (HEAD is " << head << ") " << err;
  std::string date;
  ASSERT_EQ(krel_test::Run({"git", "-C", SourceDir(), "log", "-1", "--format=%cs", FirstLine(full)}, &date), 0);
  EXPECT_EQ(std::string(KvReleaseDate), FirstLine(date)) << "the date of " << KvBuildRevision;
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

// The step that every build runs re-reads the checkout: each new commit, and a change
// not yet committed, shows in the revision and date without reconfiguring.
TEST(BuildInfo, GeneratedFileFollowsEveryCommit) {
  TempDir tree;
  const std::string out = tree / "KvBuildRevision.c";
  const std::vector<std::string> env = {"GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@localhost", "GIT_COMMITTER_NAME=t",
                                        "GIT_COMMITTER_EMAIL=t@localhost", "GIT_CONFIG_NOSYSTEM=1",
                                        "HOME=" + tree.path()};
  auto git = [&](std::vector<std::string> args, const std::string& date = "") {
    args.insert(args.begin(), {"git", "-C", tree.path()});
    std::vector<std::string> e = env;
    if (!date.empty()) e.push_back("GIT_COMMITTER_DATE=" + date);
    std::string o, err;
    EXPECT_EQ(krel_test::Run(args, &o, &err, e), 0) << err;
    return FirstLine(o);
  };
  auto generate = [&] {
    std::string err;
    EXPECT_EQ(krel_test::Run({"cmake", "-DSOURCE_DIR=" + tree.path(), "-DOUTPUT=" + out, "-P", Script()}, nullptr, &err),
              0)
        << err;
    return ReadFile(out);
  };
  git({"init", "-q"});
  WriteFile(tree / "CMakeLists.txt", "project(X)\n");
  git({"add", "CMakeLists.txt"});
  git({"commit", "-q", "-m", "first"}, "2024-03-04T12:00:00Z");
  std::string first = git({"rev-parse", "--short=12", "HEAD"});
  std::string text = generate();
  EXPECT_NE(text.find("KvBuildRevision = \"" + first + "\";"), std::string::npos) << text;
  EXPECT_NE(text.find("KvReleaseDate = \"2024-03-04\";"), std::string::npos) << text;

  WriteFile(tree / "CMakeLists.txt", "project(Y)\n");
  text = generate();
  EXPECT_NE(text.find("KvBuildRevision = \"" + first + "-dirty\";"), std::string::npos) << text;

  git({"commit", "-q", "-a", "-m", "second"}, "2024-05-06T12:00:00Z");
  std::string second = git({"rev-parse", "--short=12", "HEAD"});
  ASSERT_NE(second, first);
  text = generate();
  EXPECT_NE(text.find("KvBuildRevision = \"" + second + "\";"), std::string::npos) << text;
  EXPECT_NE(text.find("KvReleaseDate = \"2024-05-06\";"), std::string::npos) << text;
}

}  // namespace
