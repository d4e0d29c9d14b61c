// XInput 2 hierarchy changes from a hostile client: the proxy serves XInput from
// devices of its own, so the requests that once crashed it are replayed byte by byte
// by a raw client of either byte order, on Xvfb and on X.Org. The proxy must answer
// every request, keep its own devices as they were, and end cleanly on SIGTERM (in
// the sanitizer build without a report).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProxyFixture.h"
#include "Rec/proxy/XI2Hierarchy.h"
#include "Rec/proxy/XTestClient.h"
#include "support/XorgServer.h"

using krel_test::Proxy;
using krel_test::ServerKind;
using krel_test::TempDir;
using krel_test::XI2Client;

namespace {

constexpr int kBadValue = 2, kBadAccess = 10;
// Device ids the requests name: the proxy's own (2 and on), masters clients add after
// them, and ids of no device.
constexpr uint16_t kLastId = 24;

std::string DeviceList(const std::string& display) {
  std::string out, err;
  EXPECT_EQ(krel_test::Run({"xinput", "list", "--short"}, &out, &err, {"DISPLAY=" + display}), 0) << err;
  return out;
}

// The ids of the devices xinput lists, or of the one named.
std::vector<uint16_t> DeviceIds(const std::string& display, const std::string& name = "") {
  std::string out, err;
  std::vector<std::string> cmd = {"xinput", "list", "--id-only"};
  if (!name.empty()) cmd.push_back(name);
  EXPECT_EQ(krel_test::Run(cmd, &out, &err, {"DISPLAY=" + display}), 0) << err;
  std::vector<uint16_t> ids;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    // A floating device's id comes after a mark ("∼ 8").
    const std::string line = out.substr(at, end - at);
    const size_t digits = line.find_last_not_of("0123456789") + 1;
    if (digits < line.size()) ids.push_back(uint16_t(std::stoi(line.substr(digits))));
    at = end + 1;
  }
  return ids;
}

// Every device id queried, warped and focused: each request answered.
void TouchEveryDevice(XI2Client& c) {
  for (uint16_t id = 0; id <= kLastId; id++) {
    SCOPED_TRACE("device " + std::to_string(id));
    ASSERT_NE(c.QueryPointer(id), -1) << "no answer to XIQueryPointer";
    ASSERT_NE(c.WarpPointer(id), -1) << "no answer to XIWarpPointer";
    ASSERT_NE(c.SetFocus(id), -1) << "no answer to XISetFocus";
  }
}

struct Sequence {
  const char* name;
  // Sends the changes to the proxy at display, whose own devices are those of ids;
  // checks what it answered.
  std::function<void(XI2Client&, const std::string& display, const std::vector<uint16_t>& ids)> send;
};

const Sequence kSequences[] = {
    // Found by a fuzz of random hierarchy changes: a pair added disabled has no
    // sprite and no paired pointer; querying its pointer or focusing its keyboard
    // crashed the proxy (and a stock Xvfb), removing it too.
    {"a master pair added disabled, then queried, focused and removed",
     [](XI2Client& c, const std::string&, const std::vector<uint16_t>&) {
       EXPECT_EQ(c.ChangeHierarchy({c.AddMaster("hostile", false, false)}), kBadValue);
       // A change of length 0 is read again for every change the request counts.
       std::vector<uint8_t> again = c.AddMaster("again", false, false);
       again[2] = again[3] = 0;
       EXPECT_EQ(c.ChangeHierarchy({again}), kBadValue);
       TouchEveryDevice(c);
       for (uint16_t id = 2; id <= kLastId; id++)
         for (uint8_t mode : {uint8_t(1), uint8_t(2)}) c.ChangeHierarchy({c.RemoveMaster(id, mode, 2, 3)});
     }},
    // The proxy's devices stand for the real server's: they stay where they are.
    {"the proxy's slaves floated and attached, its masters removed",
     [](XI2Client& c, const std::string&, const std::vector<uint16_t>& ids) {
       for (uint16_t id : ids) {
         SCOPED_TRACE("device " + std::to_string(id));
         EXPECT_EQ(c.ChangeHierarchy({c.DetachSlave(id)}), kBadAccess);
         EXPECT_EQ(c.ChangeHierarchy({c.AttachSlave(id, 2)}), kBadAccess);
         EXPECT_EQ(c.ChangeHierarchy({c.AttachSlave(id, 3)}), kBadAccess);
         EXPECT_EQ(c.ChangeHierarchy({c.RemoveMaster(id, 2, 0, 0)}), kBadAccess);
       }
       TouchEveryDevice(c);
     }},
    // The server passes over a change it does not know and serves the ones after
    // it: those are refused as well. A pair added disabled was one the server freed
    // at its end while a slave still named it as master.
    {"changes behind one the server does not know",
     [](XI2Client& c, const std::string&, const std::vector<uint16_t>& ids) {
       for (uint16_t type : {uint16_t(0), uint16_t(5), uint16_t(0xffff)}) {
         SCOPED_TRACE("unknown change " + std::to_string(type));
         EXPECT_EQ(c.ChangeHierarchy({c.UnknownChange(type), c.AddMaster("behind", false, false)}), kBadValue);
         for (uint16_t id : ids) {
           SCOPED_TRACE("device " + std::to_string(id));
           EXPECT_EQ(c.ChangeHierarchy({c.UnknownChange(type), c.DetachSlave(id)}), kBadAccess);
           EXPECT_EQ(c.ChangeHierarchy({c.UnknownChange(type), c.RemoveMaster(id, 2, 0, 0)}), kBadAccess);
         }
       }
       TouchEveryDevice(c);
     }},
    // A client's own pair is its own: added, its devices used, removed again, the
    // proxy's devices refused to it on the way.
    {"a master pair of the client's, the proxy's slaves attached to it",
     [](XI2Client& c, const std::string& display, const std::vector<uint16_t>& ids) {
       ASSERT_EQ(c.ChangeHierarchy({c.AddMaster("own", true, true)}), 0);
       const std::vector<uint16_t> own = DeviceIds(display, "own pointer");
       ASSERT_EQ(own.size(), 1u);
       for (uint16_t slave : ids) {
         if (slave <= 3) continue;  // the masters
         EXPECT_EQ(c.ChangeHierarchy({c.AttachSlave(slave, own[0])}), kBadAccess);
       }
       TouchEveryDevice(c);
       EXPECT_EQ(c.QueryPointer(own[0]), 0);
       EXPECT_EQ(c.ChangeHierarchy({c.RemoveMaster(own[0], 1, 2, 3)}), 0);
       TouchEveryDevice(c);
     }},
};

// Every sequence in both byte orders against the proxy; then its devices are as they
// were and SIGTERM ends it cleanly.
void ServeTheSequences(Proxy& proxy) {
  const std::string devices = DeviceList(proxy.display());
  const std::vector<uint16_t> ids = DeviceIds(proxy.display());
  ASSERT_GE(ids.size(), 6u) << devices;
  for (const Sequence& s : kSequences) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(std::string(s.name) + (big ? ", MSB first" : ", LSB first"));
      XI2Client c(proxy.display(), big);
      ASSERT_TRUE(c.ready()) << proxy.errors();
      s.send(c, proxy.display(), ids);
      ASSERT_NE(c.QueryPointer(2), -1) << proxy.errors();
    }
  }
  EXPECT_EQ(DeviceList(proxy.display()), devices);
  krel_test::ExpectCleanTermination(proxy, 20000);
}

class XI2Hierarchy : public ::testing::TestWithParam<ServerKind> {};

TEST_P(XI2Hierarchy, HostileChangesAreAnsweredAndLeaveTheProxysDevices) {
  signal(SIGPIPE, SIG_IGN);  // a proxy that died shows as a missing answer
  TempDir tmp;
  krel_test::RealServer real(GetParam());
  Proxy proxy({"-display", real.display()}, tmp / "err", {"HOME=" + tmp.path()});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  ServeTheSequences(proxy);
}

// Without keyboard synchronisation the proxy mirrors the real server's floating
// devices as floating devices of its own: they are the proxy's as well.
TEST(XI2Hierarchy, MirroredDevicesStayTheProxys) {
  signal(SIGPIPE, SIG_IGN);
  krel_test::ProxyOnConfiguredServer s("krel*proxy.syncKeyboardConfig: False\n", {}, [](const std::string& real) {
    for (const char* name : {"Xvfb keyboard", "Xvfb mouse"})
      ASSERT_EQ(krel_test::Run({"xinput", "float", name}, nullptr, nullptr, {"DISPLAY=" + real}), 0);
  });
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  ASSERT_NE(DeviceList(s.P()).find("Xvfb mouse"), std::string::npos) << DeviceList(s.P());
  ServeTheSequences(*s.proxy);
}

// "Device Enabled" of a device: 1, 0, or -1 when it cannot be read.
int EnabledProperty(Display* d, int id) {
  Atom type;
  int format;
  unsigned long items, left;
  unsigned char* data = nullptr;
  const Atom enabled = XInternAtom(d, "Device Enabled", False);
  if (XIGetProperty(d, id, enabled, 0, 1, False, XA_INTEGER, &type, &format, &items, &left, &data) != Success)
    return -1;
  const int on = type == XA_INTEGER && format == 8 && items == 1 ? data[0] : -1;
  XFree(data);
  return on;
}

int gErrors = 0;
int CountError(Display*, XErrorEvent*) {
  gErrors++;
  return 0;
}

// The ways a client switches a device off: the XI2 and the XI1 property request,
// the XI1 device control, and the xinput program. Each says whether it was refused.
struct SwitchOff {
  const char* name;
  std::function<bool(Display*, const std::string& display, int id)> send;
};

const SwitchOff kSwitchOffs[] = {
    {"XIChangeProperty",
     [](Display* d, const std::string&, int id) {
       unsigned char off = 0;
       gErrors = 0;
       XIChangeProperty(d, id, XInternAtom(d, "Device Enabled", False), XA_INTEGER, 8, PropModeReplace, &off, 1);
       XSync(d, False);
       return gErrors > 0;
     }},
    {"ChangeDeviceProperty",
     [](Display* d, const std::string&, int id) {
       unsigned char off = 0;
       gErrors = 0;
       XDevice* dev = XOpenDevice(d, XID(id));
       XSync(d, False);
       if (!dev) return true;  // XInput 1 has no master devices
       gErrors = 0;
       XChangeDeviceProperty(d, dev, XInternAtom(d, "Device Enabled", False), XA_INTEGER, 8, PropModeReplace, &off, 1);
       XSync(d, False);
       const bool refused = gErrors > 0;
       XCloseDevice(d, dev);
       return refused;
     }},
    {"ChangeDeviceControl",
     [](Display* d, const std::string&, int id) {
       gErrors = 0;
       XDevice* dev = XOpenDevice(d, XID(id));
       XSync(d, False);
       if (!dev) return true;
       XDeviceEnableControl control = {DEVICE_ENABLE, sizeof control, False};
       gErrors = 0;
       const int status = XChangeDeviceControl(d, dev, DEVICE_ENABLE, reinterpret_cast<XDeviceControl*>(&control));
       XSync(d, False);
       XCloseDevice(d, dev);
       return gErrors > 0 || status != Success;
     }},
    {"xinput disable",
     [](Display*, const std::string& display, int id) {
       std::string out, err;
       return krel_test::Run({"xinput", "disable", std::to_string(id)}, &out, &err, {"DISPLAY=" + display}) != 0;
     }},
};

// Where the proxy's screen begins on the real root: inside the border of the proxy's
// top-level window.
std::pair<int, int> ProxyScreenOrigin(const std::string& real) {
  krel_test::XConn c(real);
  std::pair<int, int> at = {-1, -1};
  if (!c.dpy) return at;
  Window root, parent, *top = nullptr, *inner = nullptr, child;
  unsigned ntop = 0, ninner = 0;
  if (XQueryTree(c.dpy, DefaultRootWindow(c.dpy), &root, &parent, &top, &ntop) && ntop == 1 &&
      XQueryTree(c.dpy, top[0], &root, &parent, &inner, &ninner) && ninner == 1)
    XTranslateCoordinates(c.dpy, inner[0], root, 0, 0, &at.first, &at.second, &child);
  if (top) XFree(top);
  if (inner) XFree(inner);
  return at;
}

// No client switches a device off, however it asks: each device stays enabled and
// where it was, and keys and buttons of the real server's own devices
// (X.Org's inputtest devices, else its XTEST) still reach the proxy's clients.
TEST_P(XI2Hierarchy, NoClientSwitchesOffADevice) {
  signal(SIGPIPE, SIG_IGN);
  TempDir tmp;
  krel_test::RealServer real(GetParam());
  Proxy proxy({"-display", real.display()}, tmp / "err", {"HOME=" + tmp.path()});
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  // A client's own master pair is not switched off either: half a pair switched off
  // and on again left the server's keyboard code a pointer without keyboard master.
  // It stays to the proxy's end.
  ASSERT_EQ(krel_test::Run({"xinput", "create-master", "own"}, nullptr, nullptr, {"DISPLAY=" + proxy.display()}), 0);
  const std::string devices = DeviceList(proxy.display());
  const std::vector<uint16_t> ids = DeviceIds(proxy.display());
  ASSERT_GE(ids.size(), 10u) << devices;

  krel_test::XConn c(proxy.display());
  ASSERT_TRUE(c.dpy);
  XSetErrorHandler(CountError);
  for (const SwitchOff& s : kSwitchOffs)
    for (uint16_t id : ids) {
      SCOPED_TRACE(std::string(s.name) + ", device " + std::to_string(id));
      EXPECT_TRUE(s.send(c.dpy, proxy.display(), id)) << "not refused";
      EXPECT_EQ(EnabledProperty(c.dpy, id), 1);
    }
  XSetErrorHandler(nullptr);
  EXPECT_EQ(DeviceList(proxy.display()), devices);

  // A window under the real pointer takes what is pressed on the real server.
  const Window w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 0, 0, 300, 300, 0, 0, 0);
  XSelectInput(c.dpy, w, KeyPressMask | ButtonPressMask | StructureNotifyMask);
  XMapWindow(c.dpy, w);
  XSync(c.dpy, False);
  const auto [ox, oy] = ProxyScreenOrigin(real.display());
  ASSERT_GE(ox, 0);
  ASSERT_EQ(krel_test::Xdotool(real.display(), {"mousemove", std::to_string(ox + 100), std::to_string(oy + 100)}), 0);
  krel_test::XorgDummy* own = real.devices();
  bool mapped = false, key = false, button = false;
  const bool arrived = krel_test::WaitFor(
      [&] {
        while (XPending(c.dpy)) {
          XEvent e;
          XNextEvent(c.dpy, &e);
          mapped |= e.type == MapNotify;
          key |= e.type == KeyPress;
          button |= e.type == ButtonPress;
        }
        if (!mapped) return false;
        // Pressed again until they arrive: the proxy takes the pointer's move first.
        if (!key) {
          if (own) {
            own->keyboard().TapKey(38);
          } else {
            krel_test::Xdotool(real.display(), {"key", "a"});
          }
        }
        if (!button) {
          if (own) {
            own->touchpad().Click(1);
          } else {
            krel_test::Xdotool(real.display(), {"click", "1"});
          }
        }
        return key && button;
      },
      10000, 200);
  EXPECT_TRUE(arrived) << "mapped " << mapped << ", a key " << key << ", a button " << button << "\n"
                       << DeviceList(proxy.display());
  c.Close();
  krel_test::ExpectCleanTermination(proxy, 20000);
}

int Xinput(const std::string& display, std::vector<std::string> args) {
  args.insert(args.begin(), "xinput");
  std::string out, err;
  return krel_test::Run(args, &out, &err, {"DISPLAY=" + display});
}

// A recording from the proxy's start while a client changes the hierarchy, refused
// and served alike (its own pairs stay to the end): SIGTERM ends the proxy and
// finishes the recording, whose every file the dump tool reads whole.
TEST(XI2Hierarchy, ARecordingThroughAClientsPairsEndsWhole) {
  signal(SIGPIPE, SIG_IGN);
  TempDir tmp;
  const std::string rec = tmp / "rec";
  krel_test::ProxyOnConfiguredServer s("krel*rec.doSoundRecording: False\n", {"-autostart", rec});
  ASSERT_FALSE(s.P().empty()) << s.proxy->errors();
  {
    XI2Client c(s.P(), false);
    ASSERT_TRUE(c.ready());
    EXPECT_EQ(c.ChangeHierarchy({c.UnknownChange(5), c.AddMaster("behind", true, false)}), kBadValue);
    EXPECT_EQ(c.ChangeHierarchy({c.AddMaster("own", true, true)}), 0);
    EXPECT_EQ(Xinput(s.P(), {"create-master", "other"}), 0);
    TouchEveryDevice(c);
  }
  krel_test::ExpectCleanTermination(*s.proxy, 20000);
  // The session's end was written; its motion and key files read to their end.
  const char* krel = getenv("KREL_DIR");
  const std::vector<std::string> names = krel_test::ListDir(rec);
  int ends = 0, read = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ends += name.rfind("end.", 0) == 0;
    if (name.rfind("mot.", 0) != 0 && name.rfind("key.", 0) != 0) continue;
    std::string out, err;
    EXPECT_EQ(krel_test::Run({std::string(krel ? krel : "/opt/Kestrel") + "/bin/krel-l3toascii", rec + "/" + name},
                             &out, &err),
              0)
        << err;
    read++;
  }
  EXPECT_EQ(ends, 1) << ::testing::PrintToString(names);
  EXPECT_EQ(read, 2) << ::testing::PrintToString(names);
}

// The proxy's X server code with nothing in front of it: Xnest built from the same
// source. A client leaves master pairs in the states it can bring them to; the
// server's end (and its reset when the last client leaves) then frees every device
// without reading one it has freed already.
struct PairState {
  const char* name;
  // Brings the pairs of the server at display into the state; names a device
  // that shows it.
  std::function<std::string(const std::string& display)> make;
};

const PairState kPairStates[] = {
    // Neither paired nor given a sprite, its XTEST slaves attached: the slave of
    // the pointer counted as floating, kept its freed master and the next
    // device's removal read it.
    {"a pair added disabled",
     [](const std::string& display) {
       XI2Client c(display, false);
       EXPECT_EQ(c.ChangeHierarchy({c.AddMaster("off", true, false)}), 0);
       return std::string("off pointer");
     }},
    {"a pair added disabled beside one added enabled, in the other byte order",
     [](const std::string& display) {
       XI2Client c(display, true);
       EXPECT_EQ(c.ChangeHierarchy({c.AddMaster("on", true, true), c.AddMaster("off", false, false)}), 0);
       return std::string("off keyboard");
     }},
    // The keyboard finds no free pointer to pair with when switched on again: its
    // pointer still names it.
    {"a pair whose keyboard was switched off and on again",
     [](const std::string& display) {
       EXPECT_EQ(Xinput(display, {"create-master", "own"}), 0);
       EXPECT_EQ(Xinput(display, {"disable", "own keyboard"}), 0);
       Xinput(display, {"enable", "own keyboard"});
       return std::string("own keyboard");
     }},
    // A keyboard paired again with the pointer of another pair while its own
    // pointer still names it; the other pair's keyboard stays off, unpaired.
    {"a keyboard paired with the pointer of another pair",
     [](const std::string& display) {
       EXPECT_EQ(Xinput(display, {"create-master", "A"}), 0);
       EXPECT_EQ(Xinput(display, {"create-master", "B"}), 0);
       EXPECT_EQ(Xinput(display, {"disable", "A keyboard"}), 0);
       EXPECT_EQ(Xinput(display, {"disable", "B pointer"}), 0);
       EXPECT_EQ(Xinput(display, {"enable", "B pointer"}), 0);
       EXPECT_EQ(Xinput(display, {"enable", "A keyboard"}), 0);
       return std::string("B pointer");
     }},
};

TEST(XI2HierarchyOfTheServer, EveryPairStateEndsAndResetsCleanly) {
  signal(SIGPIPE, SIG_IGN);
  const std::string xnest = KREL_XNEST_BIN;
  if (access(xnest.c_str(), X_OK) != 0) GTEST_SKIP() << "this build has no Xnest";
  krel_test::Xvfb real;
  for (const PairState& state : kPairStates)
    for (bool reset : {false, true}) {
      SCOPED_TRACE(std::string(state.name) + (reset ? ", then a reset" : ", then the end"));
      TempDir tmp;
      // Xnest's own device layer leaks at its end: not what is checked here.
      std::vector<std::string> args = {"-display", real.display()};
      if (!reset) args.push_back("-noreset");
      Proxy server(args, tmp / "err", {"ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1"}, true, xnest);
      ASSERT_FALSE(server.display().empty()) << server.errors();
      {
        // Held open while the state is made: the last client's leaving resets.
        krel_test::XConn holder(server.display());
        ASSERT_TRUE(holder.dpy) << server.errors();
        const std::string shows = state.make(server.display());
        ASSERT_NE(DeviceList(server.display()).find(shows), std::string::npos) << DeviceList(server.display());
      }
      if (reset) {
        // The reset frees the client's pairs (only the core pair is left); a client
        // gets in again afterwards.
        std::string list;
        EXPECT_TRUE(krel_test::WaitFor(
            [&] {
              std::string err;
              if (krel_test::Run({"xinput", "list", "--short"}, &list, &err, {"DISPLAY=" + server.display()}) != 0)
                return false;
              size_t masters = 0;
              for (size_t at = list.find("[master "); at != std::string::npos; at = list.find("[master ", at + 1))
                masters++;
              return masters == 2;
            },
            20000, 100))
            << list << server.errors();
      }
      krel_test::ExpectCleanTermination(server, 20000);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, XI2Hierarchy,
                         ::testing::Values(ServerKind::kXvfb, ServerKind::kXorg, ServerKind::kXorgDesktop),
                         [](const auto& info) { return std::string(krel_test::ServerKindName(info.param)); });

}  // namespace
