/*
 * Checks directory listings against real temporary directories, using plain file calls to change
 * them behind the handle's back. A Directory answers from a listing that stays as read until
 * Reload, and handles given the same DirectoryCache and the same path string share one
 * DirectoryImpl. The tests therefore follow one order: ask once so that the listing is fixed,
 * change the disk, then ask again. Clearing the cache affects later lookups but not handles that
 * already hold a listing.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "objects/KSDirectory.h"
#include "support/TestSupport.h"

using namespace kestrel;
using krel_test::TempDir;
using krel_test::WriteFile;

namespace {
// Works on a copy and sorts it, because the order in which a file system returns names is not
// fixed.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
}  // namespace

TEST(Directory, ListsARealDirectoryWithDotEntries) {
  TempDir dir;
  WriteFile(dir / "key.0000000001.000000", "k");
  WriteFile(dir / "_motion.0000000001.000000", "m");
  mkdir((dir / "sub").c_str(), 0755);

  Directory d(dir.path());
  EXPECT_EQ(d.GetName(), dir.path());
  EXPECT_TRUE(d.Exists());
  EXPECT_EQ(Sorted(d.GetEntries()),
            (std::vector<std::string>{".", "..", "_motion.0000000001.000000", "key.0000000001.000000", "sub"}));
  EXPECT_TRUE(d.Contains("key.0000000001.000000"));
  EXPECT_TRUE(d.Contains("sub"));
  EXPECT_FALSE(d.Contains("motion.0000000001.000000"));  // exact names only
}

// The listing is compared unsorted with a raw readdir pass over the unchanged directory, so
// sorting or filtering inside Directory would fail here.
TEST(Directory, EntriesComeInReaddirOrder) {
  TempDir dir;
  for (int i = 0; i < 20; ++i) WriteFile(dir / ("f" + std::to_string(i)), "");
  std::vector<std::string> expected;
  DIR* raw = opendir(dir.path().c_str());
  ASSERT_NE(raw, nullptr);
  while (struct dirent* e = readdir(raw)) expected.push_back(e->d_name);
  closedir(raw);
  EXPECT_EQ(Directory(dir.path()).GetEntries(), expected);
}

TEST(Directory, EmptyDirectoryHoldsDotAndDotDot) {
  TempDir dir;
  Directory d(dir.path());
  EXPECT_EQ(Sorted(d.GetEntries()), (std::vector<std::string>{".", ".."}));
}

TEST(Directory, UnreadablePathsGiveAnEmptyListingWithoutError) {
  TempDir dir;
  WriteFile(dir / "plain", "x");
  // Three ways to fail: a path that does not exist, a regular file, and an empty path.
  for (const std::string& path : {dir / "missing", dir / "plain", std::string()}) {
    SCOPED_TRACE(path);
    Directory d(path);
    EXPECT_FALSE(d.Exists());
    EXPECT_TRUE(d.GetEntries().empty());
    // Even "." is missing, which tells an unreadable path from an empty directory, whose listing
    // holds "." and "..".
    EXPECT_FALSE(d.Contains("."));
    EXPECT_FALSE(d.Contains("x"));
  }
}

TEST(Directory, ListingIsFrozenUntilReload) {
  TempDir dir;
  WriteFile(dir / "a", "");
  Directory d(dir.path());
  EXPECT_TRUE(d.Contains("a"));
  // One name goes and one comes, so a stale listing is visible in both directions.
  unlink((dir / "a").c_str());
  WriteFile(dir / "b", "");
  EXPECT_TRUE(d.Contains("a"));
  EXPECT_FALSE(d.Contains("b"));
  d.Reload();
  EXPECT_FALSE(d.Contains("a"));
  EXPECT_TRUE(d.Contains("b"));
  // The two iterators come from separate GetEntries calls, so both calls must refer to the same
  // vector; returning it by value would pair iterators of different containers.
  EXPECT_EQ(std::count(d.GetEntries().begin(), d.GetEntries().end(), "a"), 0);
}

TEST(DirectoryCache, HandlesOnTheSamePathShareOneListing) {
  TempDir dir;
  Ptr<DirectoryCache> cache(new DirectoryCache);
  Directory one(dir.path(), cache);
  Directory two(dir.path(), cache);
  // This fixes the shared listing before the file exists, so the later hit can only come from the
  // reload.
  EXPECT_FALSE(one.Contains("new"));
  WriteFile(dir / "new", "");
  two.Reload();
  EXPECT_TRUE(one.Contains("new"));  // the reload through two is seen by one

  // Without a cache each handle reads for itself.
  Directory three(dir.path());
  Directory four(dir.path());
  EXPECT_TRUE(three.Contains("new"));
  WriteFile(dir / "newer", "");
  four.Reload();
  EXPECT_TRUE(four.Contains("newer"));
  EXPECT_FALSE(three.Contains("newer"));

  // Another spelling of the same directory is another listing.
  Directory spelled(dir.path() + "/.", cache);
  EXPECT_TRUE(spelled.Contains("newer"));
  // The cache is keyed by the path text as given, without resolving it, so "/." at the end makes a
  // separate entry.
  EXPECT_TRUE(cache->GetDir(dir.path() + "/.").Get() != cache->GetDir(dir.path()).Get());
}

TEST(DirectoryCache, ClearLetsNewHandlesReadAgainWhileOldOnesKeepTheirListing) {
  TempDir dir;
  Ptr<DirectoryCache> cache(new DirectoryCache);
  Directory old(dir.path(), cache);
  EXPECT_FALSE(old.Contains("later"));
  WriteFile(dir / "later", "");
  // A new handle takes over the cached listing, which predates the file.
  EXPECT_FALSE(Directory(dir.path(), cache).Contains("later"));
  cache->Clear();
  EXPECT_TRUE(cache->GetDir(dir.path()).IsNull());
  EXPECT_TRUE(Directory(dir.path(), cache).Contains("later"));
  // The old handle keeps its own reference to the listing, so Clear neither frees nor refreshes
  // it.
  EXPECT_FALSE(old.Contains("later"));
}

TEST(DirectoryCache, AddDirKeepsAnExistingEntry) {
  TempDir dir;
  Ptr<DirectoryCache> cache(new DirectoryCache);
  // Two separate listings of one path: the second AddDir must leave the first in place, and
  // comparing addresses shows which one was kept.
  Ptr<DirectoryImpl> first(new DirectoryImpl(dir.path()));
  Ptr<DirectoryImpl> second(new DirectoryImpl(dir.path()));
  cache->AddDir(first);
  cache->AddDir(second);
  EXPECT_EQ(cache->GetDir(dir.path()).Get(), first.Get());
  EXPECT_TRUE(cache->GetDir("/elsewhere").IsNull());
}
