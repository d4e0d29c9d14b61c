// Atoms translate by name between the proxy's atom table and a real server:
// None and unknown atoms give None with a "has no name" entry in the
// translation log, names unknown on the other side are made there, and every
// translation logs what it did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

#include "Rec/proxy/Atoms.h"
#include "support/TestSupport.h"
#include "tests/Rec/proxy/atoms/AtomStubs.h"

using krel_test::TempDir;
using krel_test::Xvfb;

namespace {

struct AtomTranslation : ::testing::Test {
  TempDir tmp;
  Xvfb real;
  Display* other = nullptr;  // a client of its own on the real server
  void SetUp() override {
    setenv("KREL_ENABLE_LOG", "1", 1);
    setenv("KREL_LOGDIR", tmp.path().c_str(), 1);
    ASSERT_TRUE(AtomStubs_Start(real.display().c_str()));
    other = XOpenDisplay(real.display().c_str());
    ASSERT_TRUE(other);
  }
  void TearDown() override {
    if (other) XCloseDisplay(other);
  }
  std::string Log() {
    return krel_test::ReadFile(tmp / (std::to_string(getpid()) + "/KSLog-KSDDX_idtrans_xkb.txt"));
  }
};

TEST_F(AtomTranslation, NativeToClient) {
  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(0), 0u);
  EXPECT_EQ(Log(), "NativeToClient: NativeAtom 0: has no name\n");

  // An atom the real server never handed out has no name either; asking
  // costs no error message of the proxy.
  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(0x3fffffff), 0u);
  EXPECT_NE(Log().find("NativeToClient: NativeAtom 1073741823: has no name\n"),
            std::string::npos);

  // A name new to the proxy is made there.
  Atom native = XInternAtom(other, "KREL_TEST_NATIVE_ONLY", False);
  XSync(other, False);
  unsigned client = KSAtom_GetClientAtomIDFromXlibAtomID(native);
  ASSERT_NE(client, 0u);
  EXPECT_STREQ(AtomStubs_ProxyName(client), "KREL_TEST_NATIVE_ONLY");
  EXPECT_NE(Log().find("NativeToClient: NativeAtom " + std::to_string(native) +
                       ": name = \"KREL_TEST_NATIVE_ONLY\", ClientAtom " +
                       std::to_string(client) + "\n"),
            std::string::npos);
}

TEST_F(AtomTranslation, ClientToNative) {
  EXPECT_EQ(KSAtom_GetXlibAtomIDFromClientAtomID(0), 0u);
  EXPECT_EQ(KSAtom_GetXlibAtomIDFromClientAtomID(0x3fffffff), 0u);
  EXPECT_EQ(Log(),
            "ClientToNative: ClientAtom 0: has no name\n"
            "ClientToNative: ClientAtom 1073741823: has no name\n");

  // A proxy atom unknown to the real server is created there.
  ASSERT_EQ(XInternAtom(other, "KREL_TEST_PROXY_ONLY", True), None);
  unsigned client = AtomStubs_ProxyAtom("KREL_TEST_PROXY_ONLY");
  uint64_t native = KSAtom_GetXlibAtomIDFromClientAtomID(client);
  EXPECT_NE(native, 0u);
  EXPECT_EQ(XInternAtom(other, "KREL_TEST_PROXY_ONLY", True), native);
  EXPECT_NE(Log().find("ClientToNative: ClientAtom " + std::to_string(client) +
                       ": name = \"KREL_TEST_PROXY_ONLY\", NativeAtom " +
                       std::to_string(native) + "\n"),
            std::string::npos);

  // Predeclared atoms agree on both sides by name, whatever their numbers.
  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(XInternAtom(other, "WM_NAME", True)),
            AtomStubs_ProxyAtom("WM_NAME"));
}

}  // namespace
