// retraceLogger: the whole-word test of GLX extension strings, and the real program on
// an X server without GLX_SGI_video_sync (Xvfb) and without any display.
#include <gtest/gtest.h>

#include "Utils/SmallTools.h"
#include "Utils/retraceLogger/GLXExtensionSupported.h"

using krel_test::Xvfb;
using smalltools_test::RunTool;
using smalltools_test::ToolPath;

namespace {

TEST(GLXExtensionSupported, OnlyWholeWordsCount) {
  struct Case {
    const char* extensions;
    int expected;
  };
  const Case cases[] = {
      {"GLX_SGI_video_sync GLX_ARB_multisample", 1},          // at the start
      {"GLX_ARB_multisample GLX_SGI_video_sync GLX_EXT_x", 1},  // after a blank
      {"GLX_ARB_multisample GLX_SGI_video_sync", 1},           // at the end
      {"GLX_SGI_video_sync", 1},                               // alone
      {"GLX_SGI_video_sync ", 1},                              // trailing blank
      {"GLX_SGI_video_sync_x", 0},                             // longer name
      {"GLX_ARB_a GLX_SGI_video_sync_x GLX_ARB_b", 0},
      {"XGLX_SGI_video_sync", 0},                              // inside a name
      {"GLX_SGI_video_sync_x GLX_SGI_video_sync", 1},          // a later whole occurrence
      {"GLX_SGI_video_syn", 0},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions ? c.extensions : "(null)");
    EXPECT_EQ(GLXExtensionSupported(c.extensions, "GLX_SGI_video_sync"), c.expected);
  }
  EXPECT_EQ(GLXExtensionSupported("a b", ""), 0);
  EXPECT_EQ(GLXExtensionSupported("a b", "a b"), 0);
}

// The real program ends on the first failed set-up step: runs are bounded by timeout(1)
// so that a server that does offer the extension cannot hang the test.
TEST(RetraceLogger, WithoutVideoSyncOrDisplayItPrintsErrorAndExits) {
  Xvfb xvfb("640x480x24");
  std::string logger = ToolPath("auxbin", "retraceLogger");
  for (const std::vector<std::string>& env :
       {std::vector<std::string>{"DISPLAY=" + xvfb.display()}, {"DISPLAY"}}) {
    SCOPED_TRACE(env[0]);
    auto r = RunTool("timeout", {"-s", "KILL", "60", logger}, env);
    EXPECT_EQ(r.code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error\n");
  }
}

}  // namespace
