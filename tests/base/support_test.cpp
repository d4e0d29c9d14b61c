#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(TestSupport, XvfbAnswers) {
  krel_test::Xvfb x;
  std::string out;
  int status = krel_test::Run({"xdpyinfo", "-display", x.display()}, &out);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("XKEYBOARD"), std::string::npos);
}
