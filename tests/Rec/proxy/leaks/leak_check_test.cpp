// The sanitized proxy's exit status answers for our leaks only: the GL driver that its
// GLX loads and unloads leaves blocks behind on some Mesa versions, which must not fail
// a run, while a block dropped by code of ours must.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "Rec/proxy/ProxyFixture.h"
#include "support/TestSupport.h"

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

// Runs a GL client and a plain one against a proxy, ends it with SIGTERM and returns
// its exit status.
int ServeAndEnd(const std::vector<std::string>& env, std::string* errors) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err", env);
  if (proxy.display().empty()) {
    *errors = proxy.errors();
    return -1;
  }
  std::string out;
  EXPECT_EQ(krel_test::Run({"glxinfo", "-display", proxy.display()}, &out), 0) << out;
  EXPECT_NE(out.find("OpenGL renderer string"), std::string::npos) << out;
  EXPECT_EQ(krel_test::Run({"xdpyinfo", "-display", proxy.display()}, &out), 0);
  EXPECT_EQ(kill(proxy.pid(), SIGTERM), 0);
  int status = proxy.Wait(30000);
  *errors = proxy.errors();
  return status;
}

std::string AsanOptions(const std::string& extra) {
  const char* now = getenv("ASAN_OPTIONS");
  std::string options = now ? now : "detect_leaks=1";
  return "ASAN_OPTIONS=" + options + ":" + extra;
}

}  // namespace

TEST(ProxyLeakCheck, TheGlDriversBlocksDoNotFailTheExit) {
  std::string errors;
  int status = ServeAndEnd({AsanOptions("detect_leaks=1")}, &errors);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
  EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
  EXPECT_EQ(errors.find("LeakSanitizer"), std::string::npos) << errors;
}

TEST(ProxyLeakCheck, ALeakOfOursStillFailsTheExit) {
  const char* module = getenv("KREL_TEST_LEAK_MODULE");
  ASSERT_NE(module, nullptr);
  std::string errors;
  // The module comes before the sanitizer's runtime in the load order, which the runtime
  // would refuse by default.
  int status = ServeAndEnd({AsanOptions("detect_leaks=1:verify_asan_link_order=0"),
                            std::string("LD_PRELOAD=") + module},
                           &errors);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << errors;
  EXPECT_NE(WEXITSTATUS(status), 0) << errors;
  EXPECT_NE(errors.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << errors;
  EXPECT_NE(errors.find("KrelTestLeakOnPurpose"), std::string::npos) << errors;
  // Only our blocks are reported: the driver's stay suppressed or reachable.
  EXPECT_EQ(errors.find("<unknown module>"), std::string::npos) << errors;
}

// The server's keyboards allocate the filters of their key actions when the first
// such key is pressed (Shift is one): the exit frees them with the keyboards.
TEST(ProxyLeakCheck, AShiftKeyTypedOnTheRealServerLeavesNoLeakAtTheExit) {
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err", {AsanOptions("detect_leaks=1")});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  Display* p = XOpenDisplay(proxy.display().c_str());
  ASSERT_TRUE(p);
  auto shifted = [&] {
    XkbStateRec st;
    return XkbGetState(p, XkbUseCoreKbd, &st) == Success && (st.mods & ShiftMask);
  };
  ASSERT_EQ(krel_test::Xdotool(real.display(), {"keydown", "Shift_L"}), 0);
  EXPECT_TRUE(krel_test::WaitFor(shifted, 10000)) << "the proxy's keyboard never took the Shift key";
  ASSERT_EQ(krel_test::Xdotool(real.display(), {"keyup", "Shift_L"}), 0);
  EXPECT_TRUE(krel_test::WaitFor([&] { return !shifted(); }, 10000));
  XCloseDisplay(p);
  ASSERT_EQ(kill(proxy.pid(), SIGTERM), 0);
  const int status = proxy.Wait(30000);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << proxy.errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << proxy.errors();
  EXPECT_EQ(proxy.errors().find("LeakSanitizer"), std::string::npos) << proxy.errors();
}
