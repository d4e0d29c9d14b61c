// Key recording end to end: keys typed on the real server into a mirrored window are
// recorded as the mode says, and the keyboard's layout, group and indicators go into
// the key and mot files, with layout files the XKB tools read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "RecordingFixture.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XKBfile.h>
#include <X11/extensions/XKM.h>
#include <X11/extensions/XInput.h>
#include <X11/keysym.h>

using namespace krel_test;

namespace {

// The recording's files whose names begin with prefix ("key.", "mot.", "xkm."), by path.
std::vector<std::string> Files(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& n : WithPrefix(ListDir(dir), prefix)) out.push_back(dir + "/" + n);
  return out;
}

class KeyRecording : public ::testing::Test {
 protected:
  void StartProxy(const std::vector<std::string>& extra_args = {}, const std::string& resources = "") {
    ctrl.reset();
    xev.reset();
    proxy.reset();
    dir = tmp / ("rec" + std::to_string(++runs));
    ASSERT_EQ(Xrdb(real.display(), "krel*rec.doSoundRecording: False\n" + resources), 0);
    std::vector<std::string> args = {"-display", real.display()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    proxy = std::make_unique<Proxy>(args, tmp / "err");
    ASSERT_FALSE(proxy->display().empty()) << proxy->errors();
    // A window under the pointer, so that it has the keyboard focus.
    xev = std::make_unique<XConn>(proxy->display());
    Window w = XCreateSimpleWindow(xev->dpy, DefaultRootWindow(xev->dpy), 0, 0, 300, 200, 0, 0, 0);
    XSelectInput(xev->dpy, w, KeyPressMask | ExposureMask);
    XMapWindow(xev->dpy, w);
    XEvent ev;
    XWindowEvent(xev->dpy, w, ExposureMask, &ev);
    ASSERT_EQ(Xdotool(real.display(), {"mousemove", "60", "70"}), 0);
    ctrl = std::make_unique<ControlClient>(proxy->display());
    ASSERT_TRUE(ctrl->ok());
    XScribCtrl_SelectInput(ctrl->dpy(), ScribCtrl_NotifyMask);
    session = XScribCtrl_CreateRecordingSession(ctrl->dpy(), 0);
    ASSERT_NE(session, 0u);
  }
  void StartRecording() {
    XScribCtrl_StartRecording(ctrl->dpy(), session, dir.c_str(), 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingStarted)) << proxy->errors();
  }
  // Types on the real server and waits until the window on the proxy has the keys.
  void Type(const std::vector<std::string>& args, int presses) {
    std::vector<std::string> a = args;
    ASSERT_EQ(Xdotool(real.display(), a), 0);
    int seen = 0;
    ASSERT_TRUE(WaitFor([&] {
      while (XPending(xev->dpy)) {
        XEvent ev;
        XNextEvent(xev->dpy, &ev);
        seen += ev.type == KeyPress;
      }
      return seen >= presses;
    }));
  }
  void Finish() {
    XScribCtrl_FinishRecording(ctrl->dpy(), session);
    ASSERT_TRUE(ctrl->Notify(ScribCtrl_RecordingFinished)) << proxy->errors();
  }
  std::string Mot() {
    std::string all;
    for (const auto& f : Files(dir, "mot.")) all += Dump(f);
    return all;
  }
  std::string Key() {
    std::string all;
    for (const auto& f : Files(dir, "key.")) all += Dump(f);
    return all;
  }

  TempDir tmp;
  Xvfb real{"1024x768x24"};
  std::string dir = tmp / "rec";
  std::unique_ptr<Proxy> proxy;
  std::unique_ptr<XConn> xev;
  std::unique_ptr<ControlClient> ctrl;
  uint32_t session = 0;
  int runs = 0;
};

TEST_F(KeyRecording, EachModeRecordsWhatItSays) {
  struct Row {
    const char* name;
    bool option;  // -enable-keyrec instead of SetKeyRecMode
    int mode;
    std::vector<std::string> present, absent;
  } rows[] = {
      {"option", true, 1, {"TimeSync", "KeyPress: buttonKeyMask=0000, keycode=0038", "KeyRelease: buttonKeyMask=0000, keycode=0026"}, {}},
      {"mode 1", false, 1, {"KeyRecMode_Enabled: buttonKeyMask", "KeyPress: buttonKeyMask=0000, keycode=0038"}, {}},
      {"mode 2", false, 2,
       {"KeyRecMode_EnabledWithoutKeycode: keysPressedCount=0", "KeyPressWithoutKeycode: keysPressedCount=1.",
        "KeyReleaseWithoutKeycode: keysPressedCount=0."},
       {"KeyPress:"}},
      {"mode 0", false, 0, {}, {"KeyPress", "KeyRelease"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    StartProxy(r.option ? std::vector<std::string>{"-enable-keyrec"} : std::vector<std::string>{});
    StartRecording();
    if (!r.option) XScribCtrl_SetKeyRecMode(ctrl->dpy(), 0, r.mode);
    XSync(ctrl->dpy(), False);
    Type({"key", "a"}, 1);
    Finish();
    std::string mot = Mot();
    for (const auto& p : r.present) EXPECT_NE(mot.find(p), std::string::npos) << p << "\n" << mot;
    for (const auto& a : r.absent) EXPECT_EQ(mot.find(a), std::string::npos) << a << "\n" << mot;
  }
}

// A client of the proxy that switches its devices off (xinput disable, as desktop
// settings panels do) is refused: the keys and buttons of the real server are still
// recorded.
TEST_F(KeyRecording, KeysAndButtonsAreRecordedAfterAClientTriedToSwitchTheDevicesOff) {
  StartProxy({"-enable-keyrec"});
  StartRecording();
  for (const char* id : {"6", "7"})
    EXPECT_NE(krel_test::Run({"xinput", "disable", id}, nullptr, nullptr, {"DISPLAY=" + proxy->display()}), 0)
        << "xinput disable " << id;
  Type({"key", "a"}, 1);
  ASSERT_EQ(Xdotool(real.display(), {"click", "1"}), 0);
  Type({"key", "b"}, 1);  // after the click: the click is in the recording by now
  Finish();
  const std::string mot = Mot();
  EXPECT_NE(mot.find("KeyPress: buttonKeyMask=0000, keycode=0038"), std::string::npos) << mot;
  EXPECT_NE(mot.find("ButtonPressed:"), std::string::npos) << mot;
}

// The first key file names layout 1 with the group, the mode and the lit indicators;
// layout changes on the real server (setxkbmap, or new names alone) add layout files
// that xkbcomp reads; Caps Lock and a group lock are recorded in the mot file.
TEST_F(KeyRecording, LayoutsGroupAndIndicators) {
  ASSERT_EQ(Xdotool(real.display(), {"key", "Caps_Lock"}), 0);  // lit before the start
  StartProxy({}, "krel*proxy.syncKeyboardConfig: True\n");
  StartRecording();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/xkm.1.0.scrib"); }, 10000));
  std::string out, err;
  EXPECT_EQ(krel_test::Run({"xkbcomp", "-xkb", dir + "/xkm.1.0.scrib", tmp / "out.xkb"}, &out, &err), 0) << err;
  EXPECT_NE(ReadFile(tmp / "out.xkb").find("xkb_keymap"), std::string::npos);

  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real.display(), "de"}), 0);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/xkm.2.0.scrib"); }, 10000));
  // New group names alone are a layout change too.
  {
    XConn r(real.display());
    XkbDescPtr xkb = XkbGetMap(r.dpy, 0, XkbUseCoreKbd);
    ASSERT_TRUE(xkb);
    ASSERT_EQ(XkbGetNames(r.dpy, XkbGroupNamesMask, xkb), Success);
    xkb->names->groups[0] = XInternAtom(r.dpy, "Kestrel", False);
    XkbSetNames(r.dpy, XkbGroupNamesMask, 0, 0, xkb);
    XkbFreeKeyboard(xkb, 0, True);
    XSync(r.dpy, False);
  }
  size_t before = Files(dir, "xkm.").size();
  ASSERT_TRUE(WaitFor([&] { return Files(dir, "xkm.").size() > before; }, 10000));
  // So is a new compatibility map alone.
  {
    XConn r(real.display());
    XkbDescPtr xkb = XkbGetMap(r.dpy, 0, XkbUseCoreKbd);
    ASSERT_TRUE(xkb);
    ASSERT_EQ(XkbGetCompatMap(r.dpy, XkbAllCompatMask, xkb), Success);
    XkbSetCompatMap(r.dpy, XkbGroupCompatMask, xkb, False);
    XkbFreeKeyboard(xkb, 0, True);
    XSync(r.dpy, False);
  }
  before = Files(dir, "xkm.").size();
  ASSERT_TRUE(WaitFor([&] { return Files(dir, "xkm.").size() > before; }, 10000));

  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real.display(), "us,de"}), 0);
  {
    XConn r(real.display());
    XkbLockGroup(r.dpy, XkbUseCoreKbd, 1);
    XSync(r.dpy, False);
  }
  ASSERT_EQ(Xdotool(real.display(), {"key", "Caps_Lock"}), 0);
  Type({"key", "a"}, 1);  // everything before it has been handled
  Finish();

  std::string key = Dump(Files(dir, "key.")[0]);
  EXPECT_NE(key.find("KeyboardLayout: xkmFileNumber_major=1, xkmFileNumber_minor=0"), std::string::npos) << key;
  EXPECT_NE(key.find("KeysymGroup: keysymGroup=0"), std::string::npos) << key;
  EXPECT_NE(key.find("KeyRecMode_Disabled"), std::string::npos) << key;
  EXPECT_NE(key.find("KeyboardIndicatorOn: indicatorNumber="), std::string::npos) << key;
  std::string mot = Mot();
  EXPECT_NE(mot.find("KeyboardLayout: xkmFileNumber_major=2, xkmFileNumber_minor=0"), std::string::npos);
  EXPECT_NE(mot.find("KeysymGroup: keysymGroup=1"), std::string::npos);
  EXPECT_NE(mot.find("KeyboardIndicatorOff: indicatorNumber="), std::string::npos);
  for (const auto& f : Files(dir, "xkm.")) EXPECT_EQ(f.find("/_"), std::string::npos) << f;
  ASSERT_EQ(krel_test::Run({"setxkbmap", "-display", real.display(), "us"}), 0);
}

// A real server tells every keyboard device's change of keymap to every client that
// listens to keymap changes: one change of the core keyboard comes as several notices
// (one per keyboard device), yet it is one layout of the recording. The key set free
// again is the first layout again, which has its file.
TEST_F(KeyRecording, OneLayoutFileForEachChangeOfTheCoreKeyboard) {
  StartProxy({}, "krel*proxy.syncKeyboardConfig: True\n");
  StartRecording();
  XScribCtrl_SetKeyRecMode(ctrl->dpy(), 0, 1);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/xkm.1.0.scrib"); }, 10000));
  XConn r(real.display());
  ASSERT_TRUE(r.dpy);
  const KeyCode spare = SpareKeycode(r.dpy);
  ASSERT_NE(spare, 0);
  int devices = 0;
  XDeviceInfo* list = XListInputDevices(r.dpy, &devices);
  int keyboards = 0;
  for (int i = 0; i < devices; ++i) keyboards += list[i].use == IsXKeyboard || list[i].use == IsXExtensionKeyboard;
  XFreeDeviceList(list);
  ASSERT_GT(keyboards, 1) << "a server with one keyboard device shows nothing here";
  auto writerRuns = [&] {
    for (pid_t child : ChildrenOf(proxy->pid()))
      if (ReadFile("/proc/" + std::to_string(child) + "/comm") == "krel-xkm-writer\n") return true;
    return false;
  };
  for (KeySym sym : {KeySym(XK_udiaeresis), KeySym(NoSymbol)}) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(r.dpy, spare, 2, syms, 1);
    XSync(r.dpy, False);
    // The change's layout may still be being written when the recording finishes:
    // its frame must come all the same.
    if (sym != NoSymbol)
      ASSERT_TRUE(WaitFor([&] { return writerRuns() || Files(dir, "xkm.").size() > 1; }, 10000, 2));
  }
  // A key from another keyboard device than the last one gives the core keyboard that
  // device's keymap, of the same names and keys: no new layout.
  Type({"key", "a"}, 1);
  Finish();
  EXPECT_EQ(Files(dir, "xkm.").size(), 2u);
  std::string mot = Mot();
  size_t frames = 0;
  for (size_t at = 0; (at = mot.find("KeyboardLayout:", at)) != std::string::npos; ++at) ++frames;
  EXPECT_EQ(frames, 2u) << mot;
}

// A client of the proxy that changes the keymap in a loop (as an input method does)
// gets one layout writer at a time, not one per change: layout files for the burst,
// the last one with the settled keymap, and frames only for files that exist.
TEST_F(KeyRecording, AKeymapChangedInALoopGetsOneWriterAtATime) {
  StartProxy({}, "krel*proxy.syncKeyboardConfig: True\n");
  StartRecording();
  XScribCtrl_SetKeyRecMode(ctrl->dpy(), 0, 1);
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/xkm.1.0.scrib"); }, 10000));
  XConn c(proxy->display());
  ASSERT_TRUE(c.dpy);
  const KeyCode spare = SpareKeycode(c.dpy);
  ASSERT_NE(spare, 0);
  const size_t idle_children = ChildrenOf(proxy->pid()).size();
  size_t most_children = idle_children;
  for (int i = 0; i < 600; ++i) {
    KeySym sym = i == 599 ? XK_ccedilla : (i % 2 ? XK_EuroSign : XK_udiaeresis);
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(c.dpy, spare, 2, syms, 1);
    XSync(c.dpy, False);
    if (i % 10 == 0) most_children = std::max(most_children, ChildrenOf(proxy->pid()).size());
  }
  // The settled keymap gets its layout file.
  auto settled = [&] {
    auto files = Files(dir, "xkm.");
    std::string newest;
    unsigned highest = 0;
    for (const auto& f : files) {
      unsigned n = 0;
      if (sscanf(f.c_str() + f.rfind("/xkm.") + 5, "%u", &n) == 1 && n > highest) highest = n, newest = f;
    }
    std::string out, err;
    if (newest.empty() || krel_test::Run({"xkbcomp", "-xkb", newest, tmp / "settled.xkb"}, &out, &err) != 0) return false;
    return ReadFile(tmp / "settled.xkb").find("ccedilla") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(settled, 10000));
  // Far fewer layout files than changes: the fault was one writer and one file per
  // change (600). A sanitized proxy on a busy machine wrote up to 18 in 4.3 s; a quiet
  // one writes about one every 500 ms while the changes go on.
  Type({"key", "a"}, 1);
  Finish();
  EXPECT_LE(most_children, idle_children + 1);
  EXPECT_LE(Files(dir, "xkm.").size(), 60u);
  std::string mot = Mot();
  EXPECT_EQ(mot.find("XKM-file writing"), std::string::npos) << mot;
  std::regex frame("KeyboardLayout: xkmFileNumber_major=([0-9]+)");
  size_t frames = 0;
  for (std::sregex_iterator it(mot.begin(), mot.end(), frame), end; it != end; ++it, ++frames)
    EXPECT_TRUE(std::filesystem::exists(dir + "/xkm." + (*it)[1].str() + ".0.scrib")) << (*it)[0];
  EXPECT_GE(frames, 1u);
}

// The keysym the layout file gives a keycode's first level in its first group; empty
// when the file or the key is not there (a spare key has no name to find it by in
// xkbcomp's text).
std::string KeysymOf(const std::string& file, unsigned key) {
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) return "";
  // Its atoms are libxkbfile's own, without a display.
  XkbInitAtoms(nullptr);
  XkbFileInfo info = {};
  XkmReadFile(f, XkmKeymapLegal, 0, &info);
  fclose(f);
  XkbDescPtr xkb = info.xkb;
  std::string sym;
  // Kept to the test's end, where the leak checker finds them still reachable:
  // libxkbfile's description of an XKM file frees parts twice, and libX11 makes the
  // name of a Unicode keysym anew for each call and leaves it to its caller.
  static auto* kept = new std::vector<const void*>;
  kept->push_back(xkb);
  if (xkb && xkb->map && key >= xkb->min_key_code && key <= xkb->max_key_code && XkbKeyNumSyms(xkb, key))
    if (const char* name = XKeysymToString(XkbKeySymEntry(xkb, key, 0, 0))) {
      sym = name;
      kept->push_back(name);
    }
  return sym;
}

// xdotool types characters that are on no key by binding each to a spare key for the
// moment: at a typist's pace one binding after another, and the same few again and
// again. The recording gets a layout file only for a layout it has not got yet (the
// base one, one with each character on the spare key), each key typed on the spare
// key comes after a KeyboardLayout frame of the layout it was typed with, and with key
// recording off those bindings get no layout files at all.
TEST_F(KeyRecording, ASpareKeyBoundAgainAndAgainGetsALayoutFileOnlyForANewLayout) {
  const std::string text = "\u00fc\u20ac\u00fc\u20ac\u00fc\u20ac\u00fc\u20ac";
  for (int mode : {1, 0}) {
    SCOPED_TRACE("key recording mode " + std::to_string(mode));
    StartProxy({}, "krel*proxy.syncKeyboardConfig: True\n");
    StartRecording();
    XScribCtrl_SetKeyRecMode(ctrl->dpy(), 0, mode);
    XSync(ctrl->dpy(), False);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir + "/xkm.1.0.scrib"); }, 10000));
    Type({"type", "--delay", "80", text}, 8);
    Type({"key", "a"}, 1);
    Finish();
    const auto files = Files(dir, "xkm.");
    if (mode == 0) {
      EXPECT_EQ(files.size(), 1u) << "layout files for bindings nothing recorded was typed with";
      continue;
    }
    EXPECT_LE(files.size(), 3u) << "a layout file for each binding, not for each new layout";
    // Every press of the spare key (xdotool's, the one that is not "a") after a frame
    // that names its character's layout.
    XConn r(real.display());
    ASSERT_TRUE(r.dpy);
    const unsigned a = XKeysymToKeycode(r.dpy, XK_a);
    const std::string mot = Mot();
    std::regex frame("KeyboardLayout: xkmFileNumber_major=([0-9]+)|KeyPress: buttonKeyMask=[0-9a-f]+, keycode=([0-9]+)");
    unsigned named = 0;
    size_t presses = 0;
    for (std::sregex_iterator it(mot.begin(), mot.end(), frame), end; it != end; ++it) {
      if ((*it)[1].matched) {
        named = std::stoul((*it)[1].str());
        continue;
      }
      const unsigned spare = std::stoul((*it)[2].str());
      if (spare == a) continue;
      // xdotool binds the keysym of a character's code point where the character's
      // own keysym is not a Latin-1 one.
      const std::vector<std::string> want =
          presses % 2 ? std::vector<std::string>{"EuroSign", "U20AC"} : std::vector<std::string>{"udiaeresis"};
      const std::string got = KeysymOf(dir + "/xkm." + std::to_string(named) + ".0.scrib", spare);
      EXPECT_NE(std::find(want.begin(), want.end(), got), want.end())
          << "press " << presses << " of the spare key comes after a frame of layout " << named << ", which has "
          << (got.empty() ? "nothing" : got) << " on it";
      ++presses;
    }
    EXPECT_EQ(presses, 8u) << mot;
  }
}

TEST_F(KeyRecording, NoLayoutFilesWithoutKeyboardSynchronisation) {
  StartProxy({}, "krel*proxy.syncKeyboardConfig: False\n");
  StartRecording();
  Type({"key", "a"}, 1);
  Finish();
  EXPECT_TRUE(Files(dir, "xkm.").empty());
  EXPECT_EQ(Key().find("KeyboardLayout"), std::string::npos);
}

}  // namespace

namespace {

int gLastError;
int NoteError(Display*, XErrorEvent* e) {
  gLastError = e->error_code;
  return 0;
}

// A control client of user uid makes its calls; the last X error it got (0: none).
int ErrorOfCall(uid_t uid, const std::string& display, const std::function<void(Display*)>& call) {
  return AsUser(uid, [&] {
    Display* d = XOpenDisplay(display.c_str());
    int event_base, error_base;
    if (!d || !XScribCtrl_QueryExtension(d, &event_base, &error_base)) return 99;
    gLastError = 0;
    XSetErrorHandler(NoteError);
    call(d);
    XSync(d, False);
    return gLastError;
  });
}

int ErrorOfNobodysCall(const std::string& display, const std::function<void(Display*)>& call) {
  return ErrorOfCall(65534, display, call);
}

// The key-recording mode is one for every recording: a client of another user may
// neither turn keystroke recording on in root's recording (nor its default, nor clear
// it), nor leave a mode it set while no session existed for root's next session.
TEST_F(KeyRecording, AnotherUsersClientCannotTurnKeyRecordingOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  constexpr int kBadAccess = 10;
  StartProxy();
  StartRecording();
  const std::string p = proxy->display();
  EXPECT_EQ(ErrorOfNobodysCall(p, [](Display* d) { XScribCtrl_SetKeyRecMode(d, 0, 1); }), kBadAccess);
  EXPECT_EQ(ErrorOfNobodysCall(p, [](Display* d) { XScribCtrl_SetKeyRecMode(d, 4, 1); }), kBadAccess);
  EXPECT_EQ(ErrorOfNobodysCall(p, [](Display* d) { XScribCtrl_ClearKeyRecMode(d, 0); }), kBadAccess);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(ctrl->dpy(), 0), 0);
  Type({"key", "a"}, 1);
  Finish();
  EXPECT_EQ(Mot().find("KeyPress"), std::string::npos) << Mot();

  // With no session at all nobody reaches every recording there is, and may; root's
  // next session starts with the mode it had before.
  XScribCtrl_DeleteRecordingSession(ctrl->dpy(), session);
  XSync(ctrl->dpy(), False);
  EXPECT_EQ(ErrorOfNobodysCall(p, [](Display* d) {
              XScribCtrl_SetKeyRecMode(d, 4, 1);
              XScribCtrl_SetKeyRecMode(d, 0, 1);
            }), 0);
  session = XScribCtrl_CreateRecordingSession(ctrl->dpy(), 0);
  ASSERT_NE(session, 0u);
  dir = tmp / "rec-after";
  StartRecording();
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(ctrl->dpy(), 0), 0);
  EXPECT_EQ(XScribCtrl_GetKeyRecMode(ctrl->dpy(), 4), 0);
  Type({"key", "a"}, 1);
  Finish();
  EXPECT_EQ(Mot().find("KeyPress"), std::string::npos) << Mot();
}

// The mode a user set never outlives another user's new session, whatever users came
// between, and a refused request leaves everything as it was: sequences of three users
// A, B and C, none of them root, on a proxy without a session; root's modes are 0.
TEST(KeyRecModeUsers, NoUsersModeReachesAnotherUsersSession) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a proxy run by root";
  constexpr uid_t A = 40001, B = 40002, C = 40003;
  constexpr int kBadValue = 2;
  enum What { kCurrent, kDefault, kBadMode, kClear, kSession };
  struct Step {
    uid_t user;
    What what;
    int mode;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    int current, def;  // as root sees them at the end
  } rows[] = {
      {"B between A and C", {{A, kCurrent, 1}, {B, kCurrent, 2}, {C, kSession, 0}}, 0, 0},
      {"B's refused mode between A and C", {{A, kCurrent, 1}, {B, kBadMode, 7}, {C, kSession, 0}}, 0, 0},
      {"B's refused mode, then B's session", {{A, kCurrent, 1}, {B, kBadMode, 7}, {B, kSession, 0}}, 0, 0},
      {"A's default, B's mode, C's session",
       {{A, kDefault, 1}, {B, kCurrent, 2}, {C, kSession, 0}}, 0, 0},
      {"A's default taken by B's clear, C's session",
       {{A, kDefault, 2}, {B, kClear, 0}, {C, kSession, 0}}, 0, 0},
      {"B's mode stays in B's session", {{A, kCurrent, 1}, {B, kCurrent, 2}, {B, kSession, 0}}, 2, 0},
      {"A's mode stays in A's session after B's refusal",
       {{A, kCurrent, 1}, {B, kBadMode, 7}, {A, kSession, 0}}, 1, 0},
  };
  TempDir tmp;
  Xvfb real;
  Proxy proxy({"-display", real.display()}, tmp / "err");
  ASSERT_FALSE(proxy.display().empty()) << proxy.errors();
  const std::string p = proxy.display();
  XConn root(p);
  int event_base, error_base;
  ASSERT_TRUE(XScribCtrl_QueryExtension(root.dpy, &event_base, &error_base));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& s : r.steps) {
      int error = ErrorOfCall(s.user, p, [&](Display* d) {
        switch (s.what) {
          case kCurrent: XScribCtrl_SetKeyRecMode(d, 0, s.mode); break;
          case kDefault: XScribCtrl_SetKeyRecMode(d, 4, s.mode); break;
          case kBadMode: XScribCtrl_SetKeyRecMode(d, 0, s.mode); break;
          case kClear: XScribCtrl_ClearKeyRecMode(d, 0); break;
          case kSession:
            if (!XScribCtrl_CreateRecordingSession(d, 0)) gLastError = 99;
            break;
        }
      });
      EXPECT_EQ(error, s.what == kBadMode ? kBadValue : 0) << "user " << s.user << " step " << s.what;
    }
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(root.dpy, 0), r.current);
    EXPECT_EQ(XScribCtrl_GetKeyRecMode(root.dpy, 4), r.def);
    // Root's modes and no session for the next row.
    int count = 0;
    uint32_t* ids = XScribCtrl_ListRecordingSessions(root.dpy, 0, &count);
    for (int i = 0; i < count; i++) XScribCtrl_DeleteRecordingSession(root.dpy, ids[i]);
    free(ids);
    XScribCtrl_SetKeyRecMode(root.dpy, 4, 0);
    XScribCtrl_SetKeyRecMode(root.dpy, 0, 0);
    XSync(root.dpy, False);
    ASSERT_EQ(XScribCtrl_GetKeyRecMode(root.dpy, 0), 0);
  }
}

}  // namespace
