// prodround through the real program: rounding of products, unreadable and surplus
// arguments, too few arguments.
#include <gtest/gtest.h>

#include "Utils/SmallTools.h"

using smalltools_test::RunTool;
using smalltools_test::ToolPath;

namespace {

struct Case {
  std::vector<std::string> args;
  const char* out;
};

TEST(Prodround, PrintsTheRoundedProductAndExitsZero) {
  const Case cases[] = {
      {{"2", "1.25"}, "3\n"},       // 2.5 rounds up
      {{"0.5", "3"}, "2\n"},        // 1.5 rounds up
      {{"-2.5", "1"}, "-2\n"},      // negative halves move toward zero
      {{"-1.2", "1"}, "0\n"},       // -0.7 truncates to 0
      {{"25", "4"}, "100\n"},
      {{"1e3", "0.0305"}, "31\n"},  // 30.5
      {{"abc", "7"}, "0\n"},        // unreadable counts as 0
      {{"3", "x"}, "0\n"},          // 0 + 0.5 truncates to 0
      {{"2", "3", "99"}, "6\n"},    // surplus ignored
      {{"1e300", "1e300"}, "9223372036854775807\n"},
      {{"-1e300", "1e300"}, "-9223372036854775808\n"},
      {{"nan", "1"}, "0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = RunTool(ToolPath("bin", "prodround"), c.args);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Prodround, TooFewArgumentsGoToStandardErrorWithExitZero) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"4"}, {}}) {
    auto r = RunTool(ToolPath("bin", "prodround"), args);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "too few args\n");
  }
}

}  // namespace
