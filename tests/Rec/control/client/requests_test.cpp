// The bytes XScribCtrl puts on the wire, caught by Xlib's before-flush hook on a
// connection to a krel-proxy on Xvfb (which also answers the requests with replies);
// and what the library does against a server without the extension.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Rec/control/client/XScribCtrl.h"
#include "Rec/control/client/ScribCtrlWire.h"
#include "Rec/proxy/ProxyFixture.h"
#include "Rec/proxy/XTestClient.h"

extern "C" {
#include <X11/extensions/Xext.h>
}
#include <X11/Xlibint.h>  // after gtest and the standard headers: its min, max, None
#undef min
#undef max

using krel_test::Proxy;
using krel_test::TempDir;
using krel_test::XConn;
using krel_test::Xvfb;

namespace {

// Member order matters: proxy is constructed from real's display name and a path in tmp, so both
// come first, and destruction runs the other way, ending the proxy before the server and directory
// it uses.
struct Servers {
  TempDir tmp;
  Xvfb real{"800x600x24"};
  Proxy proxy{{"-display", real.display()}, tmp / "err"};
};
Servers* gServers = nullptr;

std::string gSent;     // every byte flushed on the connection under test
int gErrors = 0;       // X errors of that connection
int gMissing = 0;      // calls of the missing-extension handler

// Appends by length because requests hold zero bytes, and joins a request whose bytes arrive over
// several calls.
void OnFlush(Display*, XExtCodes*, const char* data, long len) { gSent.append(data, len); }
// Returning keeps the test running; Xlib's default handler would print the error and exit the
// process.
int OnError(Display*, XErrorEvent*) {
  ++gErrors;
  return 0;
}
int OnMissing(Display*, const char* name, const char*) {
  if (std::string(name) == "ScribCtrl") ++gMissing;
  return 0;
}

// The ScribCtrl requests (whole, header included) in what was flushed.
std::vector<std::string> ScribCtrlRequests(Display* dpy) {
  // The server assigns the major opcode, so it is asked for here. The query's own bytes also land
  // in gSent, where the opcode comparison below passes over them.
  int major, event, error;
  std::vector<std::string> out;
  if (!XQueryExtension(dpy, "ScribCtrl", &major, &event, &error)) return out;
  size_t at = 0;
  // Hops from header to header: opcode, minor code, then a 16-bit length in 4-byte units, so a
  // length of 3 moves on by 12 bytes. This works only if gSent begins at a request boundary.
  while (at + 4 <= gSent.size()) {
    size_t words = ScribCtrl_Get16(gSent.data(), static_cast<unsigned>(at) + 2);
    if (words == 0) words = ScribCtrl_Get32(gSent.data(), static_cast<unsigned>(at) + 4);
    // A zero length would keep the loop in place for ever, and a request cut off at the end is not
    // returned.
    if (words == 0 || at + 4 * words > gSent.size()) break;
    // Extension opcodes start at 128, which a signed char would hold as a negative number; without
    // the cast they would not equal major.
    if (static_cast<uint8_t>(gSent[at]) == major) out.push_back(gSent.substr(at, 4 * words));
    at += 4 * words;
  }
  return out;
}

class XScribCtrlRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gServers = new Servers; }
  static void TearDownTestSuite() {
    delete gServers;
    gServers = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(gServers->proxy.display().empty()) << gServers->proxy.errors();
    fConn = std::make_unique<XConn>(gServers->proxy.display());
    ASSERT_NE(fConn->dpy, nullptr);
    XSetErrorHandler(OnError);
    // Completes what opening the connection left pending, so its bytes and errors come before the
    // resets below and before the hook is installed.
    XSync(dpy(), False);
    gSent.clear();
    gErrors = 0;
    // XAddExtension only allocates a record inside Xlib and sends nothing; its number is what the
    // hook is registered under.
    XESetBeforeFlush(dpy(), XAddExtension(dpy())->extension, OnFlush);
  }
  Display* dpy() { return fConn->dpy; }
  // The one ScribCtrl request sent since SetUp.
  std::string Only() {
    // Flushes the buffered request through OnFlush and waits for the server, so gSent is complete
    // before it is parsed. The request XSync itself makes is a core one and is filtered out.
    XSync(dpy(), False);
    std::vector<std::string> r = ScribCtrlRequests(dpy());
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? std::string(4, '\0') : r.back();
  }
  static uint32_t L(const std::string& r, unsigned at) { return ScribCtrl_Get32(r.data(), at); }
  static uint16_t S(const std::string& r, unsigned at) { return ScribCtrl_Get16(r.data(), at); }
  static uint8_t B(const std::string& r, unsigned at) { return static_cast<uint8_t>(r[at]); }

  std::unique_ptr<XConn> fConn;
};

TEST_F(XScribCtrlRequests, AnswersOfTheProxy) {
  int major = 0, minor = -1;
  ASSERT_TRUE(XScribCtrl_QueryExtension(dpy(), nullptr, nullptr));
  ASSERT_EQ(XScribCtrl_QueryVersion(dpy(), &major, &minor), 1);
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, 0);
  char* name = nullptr;
  char* same = XScribCtrl_GetBaseDisplay(dpy(), &name);
  ASSERT_NE(name, nullptr);
  // The result and the out parameter are the same block, so it is freed once.
  EXPECT_EQ(name, same);
  EXPECT_EQ(std::string(name), gServers->real.display());
  free(name);
  XScribCtrl_SelectInput(dpy(), ScribCtrl_NotifyMask | ScribCtrl_UserColorMask);
  EXPECT_EQ(XScribCtrl_InputSelected(dpy()), 3u);
  EXPECT_EQ(XScribCtrl_DeepSync(dpy()), 1);
  // Errors arrive asynchronously; the round trip delivers them before the count is checked.
  XSync(dpy(), False);
  EXPECT_EQ(gErrors, 0);
}

TEST_F(XScribCtrlRequests, MotionKeyRatioGoesAsSixteenDotSixteen) {
  XScribCtrl_SetMotionKeyRatio(dpy(), 7, 2.5f);
  std::string r = Only();
  EXPECT_EQ(B(r, 1), X_ScribCtrl_SetMotionKeyRatio);
  EXPECT_EQ(S(r, 2), 3);
  EXPECT_EQ(L(r, 4), 7u);
  // 2.5 * 65536 = 163840.
  EXPECT_EQ(L(r, 8), 163840u);
}

TEST_F(XScribCtrlRequests, StartRecordingFlagsAndDirectory) {
  // Mode 0 gives 0x08, mode 1 adds 0x10, and modes 2 and 5 set no bit. The last row turns on all
  // four switches at once for 0x27, so it checks their bits together, not which switch owns which.
  struct {
    int mode, endless, sound, mute, others;
    uint16_t flags;
  } cases[] = {{0, 0, 0, 0, 0, 0x08}, {1, 0, 0, 0, 0, 0x18}, {2, 0, 0, 0, 0, 0x00},
               {5, 0, 0, 0, 0, 0x00}, {5, 1, 1, 1, 1, 0x27}};
  for (const auto& k : cases) {
    // Only() expects a single request, so the previous round's must go first.
    gSent.clear();
    XScribCtrl_StartRecording(dpy(), 3, "/tmp/rec", k.mode, 600, k.endless, k.sound, k.mute,
                              k.others);
    std::string r = Only();
    SCOPED_TRACE("mode " + std::to_string(k.mode));
    EXPECT_EQ(S(r, 2), 4 + 2);
    EXPECT_EQ(L(r, 4), 3u);
    EXPECT_EQ(S(r, 8), k.flags);
    EXPECT_EQ(S(r, 10), 8);
    EXPECT_EQ(L(r, 12), 600u);
    // The path is exactly 8 bytes, two words, so no padding follows and the rest of the request
    // can be compared whole.
    EXPECT_EQ(r.substr(16), "/tmp/rec");
  }
}

TEST_F(XScribCtrlRequests, SoundConfigAppendsTheApiNameOnlyWhenThereIsOne) {
  XScribCtrl_SoundRecConfig* c = XScribCtrl_CreateSoundRecConfig();
  ASSERT_NE(c, nullptr);
  XScribCtrl_SoundRecConfig_SetSplitSoundFiles(c, 1);
  XScribCtrl_SoundRecConfig_SetSoundApiName(c, "pulse");
  XScribCtrl_SetSoundRecordingConfig(dpy(), 9, c);
  std::string r = Only();
  // fixed part, "default" (8), "none" (4), "" (0), then 2 + 5 bytes padded to 8
  ASSERT_EQ(S(r, 2), 16 + 2 + 1 + 0 + 2);
  EXPECT_EQ(L(r, 4), 9u);
  EXPECT_EQ(L(r, 8), 3u) << "split files and an API name";
  // Only the split flag and the API name were set above; the other values checked here are those
  // the new configuration came with.
  EXPECT_EQ(L(r, 12), 22050u);
  EXPECT_EQ(B(r, 16), 1);
  EXPECT_EQ(B(r, 17), 16);
  EXPECT_EQ(S(r, 18), 7);
  EXPECT_EQ(L(r, 20), 20000u);
  EXPECT_EQ(L(r, 24), 10000u);
  EXPECT_EQ(S(r, 28), 4);
  EXPECT_EQ(S(r, 30), 0);
  EXPECT_EQ(L(r, 32), 0u);
  EXPECT_EQ(L(r, 36), 50000u);
  EXPECT_EQ(L(r, 48), 120u);
  EXPECT_EQ(L(r, 56), 60u);
  // The fixed part is 16 words, so the strings start at byte 64. The explicit length keeps the
  // padding zero in the comparison.
  EXPECT_EQ(r.substr(64, 8), std::string("default\0", 8));
  EXPECT_EQ(r.substr(72, 4), "none");
  EXPECT_EQ(S(r, 76), 5);
  EXPECT_EQ(r.substr(78), std::string("pulse\0", 6));

  gSent.clear();
  // An empty name drops the whole tail, its length field included: 19 words instead of 21. The
  // split flag set earlier stays.
  XScribCtrl_SoundRecConfig_SetSoundApiName(c, "");
  XScribCtrl_SetSoundRecordingConfig(dpy(), 9, c);
  r = Only();
  EXPECT_EQ(S(r, 2), 16 + 2 + 1);
  EXPECT_EQ(L(r, 8), 1u) << "flag 2 cleared";
  XScribCtrl_FreeSoundRecConfig(c);
}

TEST_F(XScribCtrlRequests, StartGUISendsXauthorityAsItsOnlyEnvironmentString) {
  const char* saved = getenv("XAUTHORITY");
  // Copied now, since changing the environment may invalidate the pointer from getenv; afterwards
  // saved only tells whether the variable was set.
  std::string keep = saved ? saved : "";
  unsetenv("XAUTHORITY");
  XScribCtrl_StartGUI(dpy(), 4, 1000, 100, 1);
  std::string r = Only();
  EXPECT_EQ(S(r, 2), 6);
  EXPECT_EQ(L(r, 16), 1u);
  EXPECT_EQ(L(r, 20), 0u) << "count";

  gSent.clear();
  setenv("XAUTHORITY", "/home/u/.Xauthority", 1);
  XScribCtrl_StartGUI(dpy(), 4, 1000, 100, 7);
  r = Only();
  std::string entry = "XAUTHORITY=/home/u/.Xauthority";
  // The entry has 30 bytes, padded to 8 words; with 6 fixed words and one for its length the
  // request is 15 words long.
  EXPECT_EQ(S(r, 2), 6 + 1 + (entry.size() + 3) / 4);
  EXPECT_EQ(L(r, 16), 1u) << "keepalive as 0 or 1";
  EXPECT_EQ(L(r, 20), 1u);
  EXPECT_EQ(L(r, 24), entry.size());
  EXPECT_EQ(r.substr(28, entry.size()), entry);
  if (saved) setenv("XAUTHORITY", keep.c_str(), 1);
  else unsetenv("XAUTHORITY");
}

TEST_F(XScribCtrlRequests, FixedFieldsFollowTheWireTable) {
  XColor colors[2] = {{5, 1, 2, 3, DoRed | DoBlue, 0}, {6, 4, 5, 6, DoGreen, 0}};
  XScribCtrl_BaseColormap_StoreColors(dpy(), 0x123, colors, 2);
  XScribCtrl_IndicatePixmapHasBeenWrittenToKeyFile(dpy(), 0, 0x1122334455667788ull, 9, 1, 0, 77);
  XScribCtrl_IndicateGlyphHasBeenWrittenToGlyphFile(dpy(), 0, 1, 2, 3, 4, 0x4142);
  XScribCtrl_ReparentToBaseWindow(dpy(), 0x10, 0x11, 0x12, 0x13, -5, 7, 1, 1);
  XScribCtrl_SoundRecordingNotSwitchedDir(dpy(), 1, 2, 5, 3);
  XScribCtrl_IndicateFinalMotFileSize(dpy(), 0, 11, 12, "mot", 1ull << 33);
  XSync(dpy(), False);
  std::vector<std::string> r = ScribCtrlRequests(dpy());
  ASSERT_EQ(r.size(), 6u);
  for (const std::string& q : r)
    EXPECT_TRUE(ScribCtrlWire_LengthOk(B(q, 1), S(q, 2))) << int(B(q, 1));
  // Each colour takes 3 words, so the entries start at bytes 8 and 20: pixel, three 16-bit
  // components, then the flags 10 bytes in.
  EXPECT_EQ(S(r[0], 2), 2 + 6);
  EXPECT_EQ(L(r[0], 8), 5u);
  EXPECT_EQ(S(r[0], 12), 1);
  EXPECT_EQ(B(r[0], 18), DoRed | DoBlue);
  EXPECT_EQ(L(r[0], 20), 6u);
  EXPECT_EQ(ScribCtrl_Get64(r[1].data(), 8), 0x1122334455667788ull);
  EXPECT_EQ(B(r[1], 20), 1);
  EXPECT_EQ(L(r[1], 24), 77u);
  EXPECT_EQ(B(r[2], 24), 0x42) << "low byte first";
  EXPECT_EQ(B(r[2], 25), 0x41);
  // Read back as unsigned, -5 would be 65531.
  EXPECT_EQ(static_cast<int16_t>(S(r[3], 20)), -5);
  EXPECT_EQ(L(r[3], 24), 3u);
  // The last argument, 3, is expected ahead of the 5, which goes out as 1.
  EXPECT_EQ(L(r[4], 12), 3u) << "value 2 before the flag";
  EXPECT_EQ(L(r[4], 16), 1u);
  // 1 << 33 does not fit in 32 bits, so a truncated size would show up as 0.
  EXPECT_EQ(ScribCtrl_Get64(r[5].data(), 24), 1ull << 33);
  EXPECT_EQ(r[5].substr(32, 3), "mot");
}

TEST(XScribCtrlWithoutExtension, NothingIsSentAndTheMissingHandlerRuns) {
  Xvfb plain;
  XConn conn(plain.display());
  ASSERT_NE(conn.dpy, nullptr);
  XSetErrorHandler(OnError);
  XSetExtensionErrorHandler(OnMissing);
  gErrors = 0;
  gMissing = 0;
  int ev = -1, er = -1;
  EXPECT_FALSE(XScribCtrl_QueryExtension(conn.dpy, &ev, &er));
  EXPECT_EQ(gMissing, 0) << "asking is no failure";
  int major = 0, minor = 0;
  EXPECT_EQ(XScribCtrl_QueryVersion(conn.dpy, &major, &minor), 0);
  EXPECT_EQ(XScribCtrl_SelectInput(conn.dpy, 1), 0);
  EXPECT_EQ(XScribCtrl_InputSelected(conn.dpy), 0u);
  EXPECT_EQ(XScribCtrl_DeepSync(conn.dpy), 0);
  EXPECT_EQ(XScribCtrl_CreateRecordingSession(conn.dpy, 0), 0u);
  EXPECT_EQ(XScribCtrl_GetBaseDisplay(conn.dpy, nullptr), nullptr);
  // Starts nonzero to show that the failing call resets it.
  int count = 5;
  EXPECT_EQ(XScribCtrl_ListRecordingSessions(conn.dpy, 0, &count), nullptr);
  EXPECT_EQ(count, 0);
  // One for each call after XScribCtrl_QueryExtension, from QueryVersion to ListRecordingSessions.
  EXPECT_EQ(gMissing, 7);
  // Had a request gone out with an opcode this server does not know, its error would arrive by the
  // end of this round trip.
  XSync(conn.dpy, False);
  EXPECT_EQ(gErrors, 0);
}

}  // namespace
