/*
 * Checks string helpers against fixed expectations: splitting, replacing, taking the first line,
 * ICU case handling and runs of tabs. The tests share no state and can run in any order. Many rows
 * are edge cases, such as empty text, an empty separator or a negative count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/KSStringUtils.h"

using namespace kestrel::stringUtils;
using Strings = std::vector<std::string>;

// With n separators in the text there are n + 1 pieces, or 2n + 1 entries when separators are
// kept, so joining the latter restores the text: "a,,b," has three, hence 4 and 7.
TEST(StringSplit, KeepsEmptyPiecesAndTheRestAfterTheLastSeparator) {
  struct Case {
    const char* text;
    const char* sep;
    Strings pieces;
    Strings withSeparators;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b", ""}, {"a", ",", "", ",", "b", ",", ""}},
      {"a,b", ",", {"a", "b"}, {"a", ",", "b"}},
      {"", ",", {""}, {""}},
      {"abc", ",", {"abc"}, {"abc"}},
      {"x::y::", "::", {"x", "y", ""}, {"x", "::", "y", "::", ""}},
      {"a,b", "", {"a,b"}, {"a,b"}},  // an empty separator splits nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " by " + c.sep);
    EXPECT_EQ(SplitString(c.text, c.sep), c.pieces);
    EXPECT_EQ(SplitStringIncludeSeparators(c.text, c.sep), c.withSeparators);
  }
}

// In "aaa" the match at 0 uses up two characters, which leaves one "a" and gives "ba"; an empty
// search text changes nothing.
TEST(StringReplace, NonOverlappingLeftToRight) {
  struct Case {
    const char* text;
    const char* what;
    const char* with;
    const char* result;
  } cases[] = {
      {"aaa", "aa", "b", "ba"},
      {"a.b.c", ".", "::", "a::b::c"},
      {"abc", "", "x", "abc"},
      {"abab", "ab", "abab", "abababab"},  // inserted text is not scanned again
      {"abc", "abc", "", ""},
      {"none here", "zz", "y", "none here"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.what, c.with), c.result) << c.text;
}

TEST(StringFirstLine, BeforeTheFirstLineFeed) {
  EXPECT_EQ(GetFirstLine("one\ntwo\n"), "one");
  EXPECT_EQ(GetFirstLine("\nsecond"), "");
  EXPECT_EQ(GetFirstLine("whole"), "whole");
  EXPECT_EQ(GetFirstLine(""), "");
}

TEST(StringCase, IcuCaseInsensitiveComparisonOfUtf8) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"Recording", "rECORDING", 0},
      {"ÄRGER", "ärger", 0},
      {"ΣΊΣΥΦΟΣ", "σίσυφος", 0},
      {"Straße", "STRASSE", 0},  // full case folding
      {"apple", "Banana", -1},
      {"zebra", "Apple", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int r = CompareCaseInsensitiveUtf8(c.a, c.b);
    // Only the sign matters, so any magnitude is reduced to -1, 0 or 1: 7 gives 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(IsEqualCaseInsensitiveUtf8(c.a, c.b), c.sign == 0);
  }
  EXPECT_EQ(AsLowerUtf8("ÄÖÜ Kestrel"), "äöü kestrel");
}

TEST(StringTabs, CountOfTabs) {
  EXPECT_EQ(Tabs(3), "\t\t\t");
  EXPECT_EQ(Tabs(0), "");
  EXPECT_EQ(Tabs(-2), "");
}
