// A real X.Org server for tests: the dummy video driver, a configuration of the test's
// own, and either no input devices beside the XTEST pair or a desktop's worth of them
// from the server's inputtest driver, which a test drives through a socket to press
// keys, click and turn the wheel "on the real display". Desktop servers differ from
// Xvfb where programs notice: other device ids and classes (scroll valuators, a
// "Power Button" keyboard before the real one), evdev keycodes, hardware-like events.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace krel_test {

// One device of the inputtest driver, driven through the socket it listens on. The
// wire format is the driver's: fixed-size native-endian records, each starting with
// its own length and type; the driver answers the version handshake and the sync.
class InputTestDevice {
 public:
  // Connects and exchanges versions; throws when the device does not answer in time.
  explicit InputTestDevice(const std::string& socketPath) {
    // The driver listens only once the server has turned the device on.
    bool connected = WaitFor([&] {
      if (fFd >= 0) close(fFd);
      fFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      if (socketPath.size() >= sizeof addr.sun_path) return false;
      memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
      return connect(fFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }, 10000);
    if (!connected) throw std::runtime_error("no inputtest device at " + socketPath);
    ClientVersion v = {{sizeof v, kEventClientVersion}, 1, 1};
    Send(&v, sizeof v);
    ServerVersion answer = {};
    if (!Receive(&answer, sizeof answer) || answer.header.type != kResponseServerVersion ||
        answer.major != 1)
      throw std::runtime_error("inputtest device at " + socketPath + " refused the handshake");
  }
  ~InputTestDevice() {
    if (fFd >= 0) close(fFd);
  }
  InputTestDevice(const InputTestDevice&) = delete;
  InputTestDevice& operator=(const InputTestDevice&) = delete;

  // An X keycode (evdev numbering, as the server's keymap has it) goes down or up.
  void Key(int keycode, bool press) {
    KeyEvent e = {{sizeof e, kEventKey}, keycode, press ? 1u : 0u};
    Send(&e, sizeof e);
  }
  void TapKey(int keycode) {
    Key(keycode, true);
    Key(keycode, false);
  }
  void Button(int button, bool press) {
    ButtonEvent e = {};
    e.header = {sizeof e, kEventButton};
    e.button = button;
    e.isPress = press ? 1 : 0;
    Send(&e, sizeof e);
  }
  void Click(int button) {
    Button(button, true);
    Button(button, false);
  }
  // Relative motion in pixels (a "Pointer" device).
  void Move(double dx, double dy) { Motion({{0, dx}, {1, dy}}); }
  // Wheel clicks as a real mouse sends them: the scroll valuators, 120 to a click
  // (positive is down or right); the server makes the core buttons 4-7 from them.
  void Wheel(int down, int right = 0) {
    std::vector<std::pair<int, double>> axes;
    if (right != 0) axes.push_back({2, 120.0 * right});
    if (down != 0) axes.push_back({3, 120.0 * down});
    Motion(axes);
  }
  // Returns once the server has handled every event sent so far; false when it did not
  // answer within ms.
  bool Sync(int ms = 10000) {
    Header e = {sizeof e, kEventWaitForSync};
    Send(&e, sizeof e);
    Header answer = {};
    return Receive(&answer, sizeof answer, ms) && answer.type == kResponseSyncFinished;
  }

 private:
  // The driver's records (hw/xfree86/drivers/inputtest in the server's source).
  enum : uint32_t { kResponseServerVersion = 0, kResponseSyncFinished = 1 };
  enum : uint32_t {
    kEventClientVersion = 0,
    kEventWaitForSync = 1,
    kEventMotion = 2,
    kEventButton = 4,
    kEventKey = 5,
  };
  static constexpr int kValuators = 64;
  struct Header {
    uint32_t length;
    uint32_t type;
  };
  struct Valuators {
    uint32_t hasUnaccelerated;
    uint8_t mask[kValuators / 8];
    double values[kValuators];
    double unaccelerated[kValuators];
  };
  struct ClientVersion {
    Header header;
    uint16_t major, minor;
  };
  struct ServerVersion {
    Header header;
    uint16_t major, minor;
  };
  struct MotionEvent {
    Header header;
    uint32_t isAbsolute;
    Valuators valuators;
  };
  struct ButtonEvent {
    Header header;
    int32_t isAbsolute;
    int32_t button;
    uint32_t isPress;
    Valuators valuators;
  };
  struct KeyEvent {
    Header header;
    int32_t keycode;
    uint32_t isPress;
  };
  static_assert(sizeof(MotionEvent) == 1056 && sizeof(ButtonEvent) == 1064 &&
                sizeof(KeyEvent) == 16);

  void Motion(const std::vector<std::pair<int, double>>& axes) {
    auto e = std::make_unique<MotionEvent>();
    *e = {};
    e->header = {sizeof *e, kEventMotion};
    for (const auto& [axis, value] : axes) {
      e->valuators.mask[axis / 8] |= 1 << (axis % 8);
      e->valuators.values[axis] = value;
    }
    Send(e.get(), sizeof *e);
  }
  void Send(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = send(fFd, p, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("the inputtest device hung up");
      p += n;
      size -= n;
    }
  }
  bool Receive(void* data, size_t size, int ms = 10000) {
    char* p = static_cast<char*>(data);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (size > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd pfd = {fFd, POLLIN, 0};
      int r = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      ssize_t n = recv(fFd, p, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= n;
    }
    return true;
  }

  int fFd = -1;
};

// Which input devices an X.Org server for tests has besides the XTEST pair that every
// server has (ids 4 and 5 under the masters 2 and 3).
enum class XorgDevices {
  kNone,
  // A desktop's kind: id 6 "Power Button" (a keyboard, as a desktop's ACPI button
  // is), 7 "Touchpad" (a relative pointer with scroll valuators), 8 "Keyboard".
  kDesktop,
};

// A real X.Org server with the dummy video driver on a display number it picks itself
// (-displayfd), killed by its pid. It runs as root without a virtual terminal: as a
// server of a seat other than seat0 it never opens the console, and the machine's own
// input devices, which the hot-plug backend would add, are ignored.
class XorgDummy {
 public:
  explicit XorgDummy(XorgDevices devices = XorgDevices::kNone, int width = 1024, int height = 768)
      : fDevices(devices) {
    mkdir(fDir.operator/("conf.d").c_str(), 0755);
    WriteFile(fDir / "conf.d/10-no-hotplug.conf",
              "Section \"InputClass\"\n"
              "  Identifier \"none of the machine's own devices\"\n"
              "  Option \"Ignore\" \"on\"\n"
              "EndSection\n");
    WriteFile(fDir / "xorg.conf", Config(width, height));
    fDisplay = StartDisplayServer({"Xorg", "-config", fDir / "xorg.conf", "-configdir",
                                   fDir / "conf.d", "-logfile", fDir / "Xorg.log", "-noreset",
                                   "-nolisten", "tcp", "-seat", "seat1", "-novtswitch"},
                                  &fPid);
    if (fDisplay.empty())
      throw std::runtime_error("Xorg did not start; its log:\n" + ReadFile(fDir / "Xorg.log"));
  }
  ~XorgDummy() { Stop(); }
  XorgDummy(const XorgDummy&) = delete;
  XorgDummy& operator=(const XorgDummy&) = delete;

  const std::string& display() const { return fDisplay; }
  pid_t pid() const { return fPid; }
  XorgDevices devices() const { return fDevices; }
  std::string log() const { return ReadFile(fDir / "Xorg.log"); }
  void Stop() { StopDisplayServer(&fPid); }

  // The desktop kind's devices, connected on first use (none on a kNone server).
  InputTestDevice& keyboard() { return Device(fKeyboard, "Keyboard"); }
  InputTestDevice& touchpad() { return Device(fTouchpad, "Touchpad"); }
  InputTestDevice& powerButton() { return Device(fPowerButton, "Power Button"); }

 private:
  struct DeviceSpec {
    const char* name;
    const char* type;
  };
  static constexpr DeviceSpec kDesktopDevices[] = {
      {"Power Button", "Keyboard"}, {"Touchpad", "Pointer"}, {"Keyboard", "Keyboard"}};

  std::string SocketPath(const std::string& name) const {
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '-');
    return fDir / (file + ".socket");
  }

  InputTestDevice& Device(std::unique_ptr<InputTestDevice>& slot, const std::string& name) {
    if (fDevices != XorgDevices::kDesktop)
      throw std::logic_error("an X.Org server without input devices has no " + name);
    if (!slot) slot = std::make_unique<InputTestDevice>(SocketPath(name));
    return *slot;
  }

  std::string Config(int width, int height) const {
    std::string mode = std::to_string(width) + "x" + std::to_string(height);
    // A mode line for any size: the dummy driver takes what the monitor allows, and
    // the monitor allows nearly anything.
    std::string modeline = "  Modeline \"" + mode + "\" " + std::to_string(width * height * 60 / 1000000 + 1) +
                           " " + std::to_string(width) + " " + std::to_string(width + 8) + " " +
                           std::to_string(width + 16) + " " + std::to_string(width + 24) + " " +
                           std::to_string(height) + " " + std::to_string(height + 1) + " " +
                           std::to_string(height + 2) + " " + std::to_string(height + 3) + "\n";
    std::string c =
        "Section \"ServerFlags\"\n"
        "  Option \"AutoAddGPU\" \"off\"\n"
        "  Option \"DontVTSwitch\" \"on\"\n"
        "EndSection\n"
        "Section \"Device\"\n"
        "  Identifier \"dummy\"\n"
        "  Driver \"dummy\"\n"
        "  VideoRam 65536\n"
        "EndSection\n"
        "Section \"Monitor\"\n"
        "  Identifier \"monitor\"\n"
        "  HorizSync 1.0-2000.0\n"
        "  VertRefresh 1.0-500.0\n" +
        modeline +
        "EndSection\n"
        "Section \"Screen\"\n"
        "  Identifier \"screen\"\n"
        "  Device \"dummy\"\n"
        "  Monitor \"monitor\"\n"
        "  DefaultDepth 24\n"
        "  SubSection \"Display\"\n"
        "    Depth 24\n"
        "    Virtual " + std::to_string(width) + " " + std::to_string(height) + "\n"
        "    Modes \"" + mode + "\"\n"
        "  EndSubSection\n"
        "EndSection\n";
    std::string layout =
        "Section \"ServerLayout\"\n"
        "  Identifier \"layout\"\n"
        "  Screen \"screen\"\n";
    if (fDevices == XorgDevices::kDesktop) {
      for (const auto& d : kDesktopDevices) {
        c += std::string("Section \"InputDevice\"\n") + "  Identifier \"" + d.name + "\"\n" +
             "  Driver \"inputtest\"\n" + "  Option \"SocketPath\" \"" + SocketPath(d.name) + "\"\n" +
             "  Option \"DeviceType\" \"" + d.type + "\"\n" + "EndSection\n";
        layout += std::string("  InputDevice \"") + d.name + "\"\n";
      }
    }
    return c + layout + "EndSection\n";
  }

  TempDir fDir;
  XorgDevices fDevices;
  pid_t fPid = -1;
  std::string fDisplay;
  std::unique_ptr<InputTestDevice> fKeyboard, fTouchpad, fPowerButton;
};

// The kinds of real server that tests of whole programs run on.
enum class ServerKind { kXvfb, kXorg, kXorgDesktop };

inline const char* ServerKindName(ServerKind kind) {
  switch (kind) {
    case ServerKind::kXvfb: return "Xvfb";
    case ServerKind::kXorg: return "Xorg";
    case ServerKind::kXorgDesktop: return "XorgDesktop";
  }
  return "?";
}

// A real server of one of those kinds (1024x768, depth 24).
class RealServer {
 public:
  explicit RealServer(ServerKind kind) : fKind(kind) {
    if (kind == ServerKind::kXvfb)
      fXvfb = std::make_unique<Xvfb>("1024x768x24");
    else
      fXorg = std::make_unique<XorgDummy>(kind == ServerKind::kXorg ? XorgDevices::kNone : XorgDevices::kDesktop);
  }
  const std::string& display() const { return fXvfb ? fXvfb->display() : fXorg->display(); }
  ServerKind kind() const { return fKind; }
  // The server's own input devices; null when it has none but XTEST's.
  XorgDummy* devices() { return fKind == ServerKind::kXorgDesktop ? fXorg.get() : nullptr; }

 private:
  ServerKind fKind;
  std::unique_ptr<Xvfb> fXvfb;
  std::unique_ptr<XorgDummy> fXorg;
};

}  // namespace krel_test
