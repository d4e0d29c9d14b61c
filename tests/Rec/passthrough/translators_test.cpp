// The identifier translators: the primitives, the generated walkers on
// hand-made messages in both byte orders, the XInput 2 wire layout, and the
// generator's reproducibility.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>
#include <cstring>
#include <string>
#include <vector>

#include "Rec/passthrough/KSIdTransPrim.h"
#include "Rec/passthrough/KSXI2Wire.h"
#include "support/TestSupport.h"

namespace {

// A fake proxy: windows and atoms of the client are the native ones + 0x1000.
uint32_t WinC2N(uint32_t w) { return w == 0x99 ? 0 : w + 0x1000; }
uint32_t WinN2C(uint32_t w) { return w - 0x1000; }
int Bases(int* native_first, int* proxy_first) {
  *native_first = 70;
  *proxy_first = 66;
  return 1;
}

struct Host {
  Host() {
    KSIdTrans_Host = KSIdTransHost{};
    KSIdTrans_Host.windowClientToNative = WinC2N;
    KSIdTrans_Host.windowNativeToClient = WinN2C;
    KSIdTrans_Host.atomClientToNative = WinC2N;
    KSIdTrans_Host.atomNativeToClient = WinN2C;
    KSIdTrans_Host.xinputEventBases = Bases;
  }
  ~Host() { KSIdTrans_Host = KSIdTransHost{}; }
};

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v, bool swapped) {
  if (swapped) v = uint16_t(v << 8 | v >> 8);
  memcpy(&b[at], &v, 2);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool swapped) {
  if (swapped) v = __builtin_bswap32(v);
  memcpy(&b[at], &v, 4);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  memcpy(&v, &b[at], 4);
  return v;
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  memcpy(&v, &b[at], 2);
  return v;
}

int State(KvError err) { return err ? int(err->type) : 0; }

TEST(Primitives, PopcountAndPointAndEventClass) {
  Host host;
  EXPECT_EQ(KSXcbAutogenUtils_popcount(0), 0u);
  EXPECT_EQ(KSXcbAutogenUtils_popcount(0xff), 8u);
  EXPECT_EQ(KSXcbAutogenUtils_popcount(~0ull), 64u);

  // A swapped POINT keeps x and y in their places, each swapped.
  uint8_t point[4] = {0x01, 0x02, 0x03, 0x04};
  KvError err = nullptr;
  EXPECT_EQ(KSDDX_idtrans_POINT_ClientToNative(nullptr, point, point + 4, 1, &err), 4u);
  EXPECT_EQ(point[0], 0x02);
  EXPECT_EQ(point[1], 0x01);
  EXPECT_EQ(point[2], 0x04);
  EXPECT_EQ(point[3], 0x03);

  // An event class moves only its low byte (the event type) between the bases.
  uint32_t cls = 0x00070042;  // device 7, proxy event type 0x42
  EXPECT_EQ(KSDDX_idtrans_Input_EventClass_ClientToNative(nullptr, reinterpret_cast<uint8_t*>(&cls),
                                                          reinterpret_cast<uint8_t*>(&cls) + 4, 0, &err),
            4u);
  EXPECT_EQ(cls, 0x00070046u);
  EXPECT_EQ(KSDDX_idtrans_Input_EventClass_NativeToClient(nullptr, reinterpret_cast<uint8_t*>(&cls),
                                                          reinterpret_cast<uint8_t*>(&cls) + 4, 0, &err),
            4u);
  EXPECT_EQ(cls, 0x00070042u);

  // Every primitive checks its bounds, the event type base included.
  uint8_t one = 5;
  EXPECT_EQ(KSDDX_idtrans_Input_EventTypeBase_ClientToNative(nullptr, &one, &one, 0, &err), 0u);
  EXPECT_EQ(State(err), 98);
  KvError_Release(&err);
  EXPECT_EQ(KSDDX_idtrans_WINDOW_ClientToNative(nullptr, point, point + 3, 0, &err), 0u);
  EXPECT_EQ(State(err), 98);
  KvError_Release(&err);

  // A radio group is one byte: bounds only, in both directions.
  uint8_t group = 3;
  EXPECT_EQ(KSDDX_idtrans_xkb_RadioGroup_ClientToNative(nullptr, &group, &group + 1, 1, &err), 1u);
  EXPECT_EQ(KSDDX_idtrans_xkb_RadioGroup_NativeToClient(nullptr, &group, &group + 1, 1, &err), 1u);
  EXPECT_EQ(group, 3);
  EXPECT_EQ(State(err), 0);
  EXPECT_EQ(KSDDX_idtrans_xkb_RadioGroup_NativeToClient(nullptr, &group, &group, 0, &err), 0u);
  EXPECT_EQ(State(err), 98);
  KvError_Release(&err);
}

// RandR GetScreenResources (minor 8): major, minor, length 2, window.
std::vector<uint8_t> GetScreenResources(uint32_t window, bool swapped, uint16_t words = 2) {
  std::vector<uint8_t> r(8);
  r[0] = 140;
  r[1] = 8;
  Put16(r, 2, words, swapped);
  Put32(r, 4, window, swapped);
  return r;
}

TEST(Requests, WindowsTranslatedInBothByteOrders) {
  Host host;
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    KvError err = nullptr;
    auto r = GetScreenResources(0x20, swapped);
    EXPECT_EQ(KSDDX_idtrans_RandR_RequestClientToNative(nullptr, r.data(), r.data() + r.size(), swapped, &err), 8u);
    EXPECT_EQ(State(err), 0);
    EXPECT_EQ(Get16(r, 2), 2);           // host order now
    EXPECT_EQ(Get32(r, 4), 0x1020u);     // the native window
    r = GetScreenResources(0x99, swapped);  // a window the proxy does not know
    KSDDX_idtrans_RandR_RequestClientToNative(nullptr, r.data(), r.data() + r.size(), swapped, &err);
    EXPECT_EQ(Get32(r, 4), 0u);
  }
}

TEST(Requests, TooShortFailsLongerPassesUnknownMinorRefused) {
  Host host;
  struct Case {
    const char* what;
    size_t bytes;
    uint8_t minor;
    size_t result;
    int state;
  } cases[] = {
      {"exact", 8, 8, 8, 0},
      {"missing the window", 4, 8, 0, 98},
      {"longer than the fields", 12, 8, 8, 0},
      {"lease request (1.6)", 8, 45, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = GetScreenResources(0x20, false);
    r.resize(12);
    r[1] = c.minor;
    KvError err = nullptr;
    EXPECT_EQ(KSDDX_idtrans_RandR_RequestClientToNative(nullptr, r.data(), r.data() + c.bytes, 0, &err),
              c.result);
    EXPECT_EQ(State(err), c.state);
    KvError_Release(&err);
  }
}

// An XI2 KeyPress as the real server sends it: button mask length 1,
// valuator mask length 1 with mask 0x5 (two axes).
std::vector<uint8_t> KeyPress() {
  std::vector<uint8_t> e(80 + 4 + 4 + 16);
  e[0] = 35;
  e[1] = 131;
  Put32(e, 4, uint32_t((e.size() - 32) / 4), false);
  Put16(e, 8, 2, false);
  Put32(e, 20, 0x1001, false);  // root
  Put32(e, 24, 0x1002, false);  // event
  Put16(e, 48, 1, false);
  Put16(e, 50, 1, false);
  Put32(e, 84, 0x5, false);
  Put32(e, 88, 0x11111111, false);
  Put32(e, 96, 0x22222222, false);
  return e;
}

TEST(WireLayout, DeviceAndRawEventParts) {
  auto e = KeyPress();
  EXPECT_EQ(xcb_wire_input_key_press_button_mask_length(e.data()), 1);
  EXPECT_EQ(xcb_wire_input_key_press_valuator_mask_length(e.data()), 1);
  EXPECT_EQ(xcb_wire_input_key_press_axisvalues_length(e.data()), 2);
  auto it = xcb_wire_input_key_press_axisvalues_iterator(e.data());
  EXPECT_EQ(it.index, 88);
  EXPECT_EQ(it.rem, 2);
  EXPECT_EQ(it.index + 8, 96);

  std::vector<uint8_t> raw(32);
  Put16(raw, 8, 13, false);
  EXPECT_EQ(xcb_wire_input_raw_key_press_axisvalues_length(raw.data()), 0);
  EXPECT_EQ(xcb_wire_input_raw_key_press_axisvalues_iterator(raw.data()).index, 32);
  EXPECT_EQ(xcb_wire_input_raw_key_press_axisvalues_raw_iterator(raw.data()).index, 32);
}

TEST(Events, XI2KeyPressWindowsAndSwappedLengths) {
  Host host;
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    auto e = KeyPress();
    KvError err = nullptr;
    EXPECT_EQ(KSDDX_idtrans_Input_GenericEventNativeToClient(nullptr, e.data(), e.data() + e.size(),
                                                             swapped, &err),
              e.size());
    EXPECT_EQ(State(err), 0);
    uint32_t root = Get32(e, 20), event = Get32(e, 24), axis = Get32(e, 88);
    if (swapped) root = __builtin_bswap32(root), event = __builtin_bswap32(event), axis = __builtin_bswap32(axis);
    EXPECT_EQ(root, 0x1u);
    EXPECT_EQ(event, 0x2u);
    EXPECT_EQ(axis, 0x11111111u);  // the axis values were found where they are
    // Cut short inside the axis values: state 98.
    e = KeyPress();
    EXPECT_EQ(KSDDX_idtrans_Input_GenericEventNativeToClient(nullptr, e.data(), e.data() + 92,
                                                             swapped, &err),
              0u);
    EXPECT_EQ(State(err), 98);
    KvError_Release(&err);
  }
}

// The walk as the RandR section logs it: one message with a list of ids, one with a
// list of bytes, a reply with a list of structures; a message cut short in the middle
// of a list leaves the next message's lines at the left margin.
TEST(Logging, FieldsListsAndStructuresAtTheirLevels) {
  krel_test::TempDir tmp;
  pid_t pid = fork();
  if (pid == 0) {
    setenv("KREL_ENABLE_LOG", "1", 1);
    setenv("KREL_LOGDIR", (tmp / "logs").c_str(), 1);
    unsetenv("KREL_LOG_SECTIONS");
    KvError err = nullptr;
    KSLogInit(&err);
    KSDDX_idtrans_RandR_Init(&err);
    Host host;
    // SetCrtcConfig (21) with two outputs.
    std::vector<uint8_t> set(36);
    set[0] = 140, set[1] = 21;
    Put16(set, 2, 9, false);
    Put16(set, 16, 5, false);  // x
    Put32(set, 28, 0x61, false);
    Put32(set, 32, 0x62, false);
    // ChangeOutputProperty (13): three bytes of format 8.
    std::vector<uint8_t> prop(28);
    prop[0] = 140, prop[1] = 13;
    Put16(prop, 2, 7, false);
    prop[16] = 8;
    Put32(prop, 20, 3, false);
    // GetScreenInfo's reply with one screen size.
    std::vector<uint8_t> info(40);
    info[0] = 1;
    Put16(info, 20, 1, false);
    Put16(info, 28, 1, false);
    const uint8_t word[4] = {140, 5, 0, 0};
    int ok = KSDDX_idtrans_RandR_RequestClientToNative(nullptr, set.data(), set.data() + 22, 0, &err) == 0;
    KvError_Release(&err);
    ok &= KSDDX_idtrans_RandR_RequestClientToNative(nullptr, set.data(), set.data() + set.size(), 0, &err) == 36;
    ok &= KSDDX_idtrans_RandR_RequestClientToNative(nullptr, prop.data(), prop.data() + prop.size(), 0, &err) == 27;
    ok &= KSDDX_idtrans_RandR_ReplyNativeToClient(nullptr, info.data(), info.data() + info.size(), 0, word, &err) == 40;
    _exit(ok && !err ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_EQ(status, 0);
  std::string log = krel_test::ReadFile(tmp / "logs" + "/" + std::to_string(pid) + "/KSLog-KSDDX_idtrans_RandR.txt");
  const char* expected[] = {
      R"(\nStart Struct xcb_RandR_SetCrtcConfig_Request : p=0x[0-9a-f]+\n)"
      R"(    Start Field major_opcode : p=0x[0-9a-f]+\n)",
      R"(\n    x: Simple field : value before swap=5\n)",
      R"(\n    Start Field outputs : p=0x[0-9a-f]+\n    Start List : startPtr=0x[0-9a-f]+, listSize=2\n)"
      R"(    End List : p=0x[0-9a-f]+\n    End Field outputs : p=0x[0-9a-f]+\n)"
      R"(End Struct xcb_RandR_SetCrtcConfig_Request : p=0x[0-9a-f]+\nrequestAfterTrans=\n)",
      R"(\n    Start List : startPtr=0x[0-9a-f]+, listSize=3\n    End List \( constant size \)\.\n)",
      R"(\nStart Struct xcb_RandR_GetScreenInfo_Reply : p=0x[0-9a-f]+\n)",
      R"(\n    Start List : startPtr=0x[0-9a-f]+, listSize=1\n        Start Struct xcb_RandR_ScreenSize : p=0x[0-9a-f]+\n)"
      R"(            Start Field width : p=0x[0-9a-f]+\n)",
  };
  for (const char* re : expected) EXPECT_TRUE(std::regex_search(log, std::regex(re))) << re << "\n" << log;
  auto count = [&](const std::string& re) {
    std::regex r(re);
    return std::distance(std::sregex_iterator(log.begin(), log.end(), r), std::sregex_iterator());
  };
  // Both walks of SetCrtcConfig start at the margin, though the first stopped inside
  // its mode field: that one ends neither the field nor the message.
  EXPECT_EQ(count("\nStart Struct xcb_RandR_SetCrtcConfig_Request "), 2);
  EXPECT_EQ(count("Start Struct ") - count("End Struct "), 1);
  EXPECT_EQ(count("Start Field ") - count("End Field "), 1);
  EXPECT_EQ(count("Start List ") - count("End List "), 0);
}

TEST(Generator, RegeneratingGivesTheSameOutput) {
  const char* py = getenv("KREL_XCBGEN_PYTHON");
  const char* xml = getenv("KREL_XCB_XMLDIR");
  const char* gen = getenv("KREL_IDTRANS_GENERATOR");
  const char* built = getenv("KREL_IDTRANS_GENERATED");
  ASSERT_TRUE(py && xml && gen && built);
  krel_test::TempDir tmp;
  std::string out = tmp / "KSIdTrans_RandR.c", err;
  ASSERT_EQ(krel_test::Run({py, gen, xml, "randr.xml", "RandR", "44", "1", out}, nullptr, &err), 0) << err;
  EXPECT_EQ(krel_test::ReadFile(out), krel_test::ReadFile(std::string(built) + "/KSIdTrans_RandR.c"));
}

}  // namespace
