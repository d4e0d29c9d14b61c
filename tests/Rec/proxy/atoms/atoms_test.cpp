// Atoms translate by name between the proxy's atom table and a real server:
// None and unknown atoms give None with a "has no name" entry in the
// translation log, names unknown on the other side are made there, and every
// translation logs what it did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// An atom's name is asked of the real server once: later translations of it, either
// way and in lists, cost no round trip (a client re-reading the keyboard's names
// after a keymap change meets the same hundred atoms each time) and log as the first
// did. An atom without a name is asked again: it may be made in between. A new
// server generation of the proxy renumbers its atoms, so what was learnt is dropped.
// (Xlib keeps some names of its own, so a few atoms can pass without requests
// either way: the next test shows it with more than Xlib keeps.)
TEST_F(AtomTranslation, EachNameIsAskedOnce) {
  Atom native = XInternAtom(other, "KREL_TEST_ASKED_ONCE", False);
  XSync(other, False);
  unsigned client = KSAtom_GetClientAtomIDFromXlibAtomID(native);
  ASSERT_NE(client, 0u);
  unsigned proxyOnly = AtomStubs_ProxyAtom("KREL_TEST_PROXY_ASKED_ONCE");
  uint64_t proxyOnlyNative = KSAtom_GetXlibAtomIDFromClientAtomID(proxyOnly);
  ASSERT_NE(proxyOnlyNative, 0u);

  const unsigned long before = AtomStubs_RequestsSent();
  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(native), client);
  EXPECT_EQ(KSAtom_GetXlibAtomIDFromClientAtomID(client), native);
  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(proxyOnlyNative), proxyOnly);
  EXPECT_EQ(KSAtom_GetXlibAtomIDFromClientAtomID(proxyOnly), proxyOnlyNative);
  const uint64_t list[] = {native, proxyOnlyNative};
  uint32_t got[2] = {0, 0};
  KSAtom_GetClientAtomIDsFromXlibAtomIDs(2, list, got);
  EXPECT_EQ(got[0], client);
  EXPECT_EQ(got[1], proxyOnly);
  EXPECT_EQ(AtomStubs_RequestsSent(), before) << "a known atom was asked again";
  const std::string known = "NativeToClient: NativeAtom " + std::to_string(native) +
                            ": name = \"KREL_TEST_ASKED_ONCE\", ClientAtom " + std::to_string(client) + "\n";
  std::string log = Log();
  size_t first = log.find(known);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(log.find(known, first + 1), std::string::npos) << log;

  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(0x3ffffffe), 0u);
  const unsigned long afterUnknown = AtomStubs_RequestsSent();
  EXPECT_GT(afterUnknown, before);
  EXPECT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(0x3ffffffe), 0u);
  EXPECT_GT(AtomStubs_RequestsSent(), afterUnknown) << "an atom without a name was taken as known";

  // The new generation's table numbers its atoms in another order.
  AtomStubs_NewGeneration();
  AtomStubs_ProxyAtom("KREL_TEST_MADE_FIRST_NOW");
  EXPECT_STREQ(AtomStubs_ProxyName(KSAtom_GetClientAtomIDFromXlibAtomID(native)), "KREL_TEST_ASKED_ONCE");
  EXPECT_EQ(KSAtom_GetXlibAtomIDFromClientAtomID(AtomStubs_ProxyAtom("KREL_TEST_ASKED_ONCE")), native);
}

// Many atoms, more than Xlib keeps and than the first table holds: each keeps its
// partner, and the second translation of all of them costs no request.
TEST_F(AtomTranslation, ManyAtomsKeepTheirPartners) {
  std::vector<uint64_t> natives;
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    names.push_back("KREL_TEST_MANY_" + std::to_string(i));
    natives.push_back(XInternAtom(other, names.back().c_str(), False));
  }
  XSync(other, False);
  std::vector<uint32_t> clients(natives.size());
  KSAtom_GetClientAtomIDsFromXlibAtomIDs((int)natives.size(), natives.data(), clients.data());
  const unsigned long before = AtomStubs_RequestsSent();
  for (size_t i = 0; i < natives.size(); ++i) {
    ASSERT_STREQ(AtomStubs_ProxyName(clients[i]), names[i].c_str());
    ASSERT_EQ(KSAtom_GetClientAtomIDFromXlibAtomID(natives[i]), clients[i]);
    ASSERT_EQ(KSAtom_GetXlibAtomIDFromClientAtomID(clients[i]), natives[i]);
  }
  EXPECT_EQ(AtomStubs_RequestsSent(), before);
}

}  // namespace
