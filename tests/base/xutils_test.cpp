// gtest goes before the X headers, whose None and Bool macros clash with it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/TestSupport.h"

#include "base/KvXUtils.h"

namespace {

// Takes ownership of a malloc'd string: copies it, then frees it, so a caller can compare the text
// without leaking. Null becomes "<null>" instead of crashing the std::string constructor, and a
// row that wrongly yields null fails with readable text; free accepts null as well.
std::string Take(char* s) {
  std::string out = s ? s : "<null>";
  free(s);
  return out;
}

TEST(XColour, ConversionsKeepChannelsAndCutPixel) {
  XColor c;
  c.pixel = 0x1234567890abcdefUL;
  c.red = 0xffff;
  c.green = 0x8001;
  c.blue = 1;
  c.flags = DoRed | DoBlue;
  xColorItem item = KvUtils_XColor_to_xColorItem(&c);
  // The wire item holds a 32-bit pixel, so the upper half 0x12345678 is dropped and 0x90abcdef
  // stays.
  EXPECT_EQ(item.pixel, 0x90abcdefU);
  EXPECT_EQ(item.red, 0xffff);
  EXPECT_EQ(item.green, 0x8001);
  EXPECT_EQ(item.blue, 1);
  EXPECT_EQ(item.flags, DoRed | DoBlue);

  item.pixel = 0xfffffffeU;  // must not sign-extend
  XColor back = KvUtils_xColorItem_to_XColor(&item);
  // Passing through a signed 32-bit value would give 0xfffffffffffffffe here.
  EXPECT_EQ(back.pixel, 0xfffffffeUL);
  EXPECT_EQ(back.red, 0xffff);
  EXPECT_EQ(back.green, 0x8001);
  EXPECT_EQ(back.blue, 1);
  EXPECT_EQ(back.flags, DoRed | DoBlue);

  KvUtils_InitXColor(&back);
  EXPECT_EQ(back.pixel, 0UL);
  EXPECT_EQ(back.red + back.green + back.blue + back.flags, 0);
}

TEST(XColour, EqualityIgnoresPixelAndFlags) {
  // The initialisers follow XColor's member order: pixel, red, green, blue, flags, pad. The two
  // colours therefore differ in pixel and flags only.
  XColor a = {1, 10, 20, 30, DoRed, 0};
  XColor b = {2, 10, 20, 30, DoGreen, 0};
  EXPECT_TRUE(KvUtils_EqualXColorRGB(&a, &b));
  b.blue = 31;
  EXPECT_FALSE(KvUtils_EqualXColorRGB(&a, &b));
  b.blue = 30;
  b.red = 11;
  EXPECT_FALSE(KvUtils_EqualXColorRGB(&a, &b));
}

TEST(VisualMask, ShiftAndMaxval) {
  // The shift is the index of the lowest set bit, and maxval is the run of ones starting there,
  // moved down to bit 0. For 0x7e0, bits 5 to 10 are set, which gives shift 5 and six ones, 63.
  // For 0x50, bits 4 and 6 are set, so the run is one bit long and maxval is 1. A zero mask gives
  // 0 for both.
  struct Row {
    unsigned long mask;
    int shift;
    unsigned long maxval;
  } rows[] = {
      {0xff0000, 16, 255}, {0xff00, 8, 255},    {0xff, 0, 255},     {0x3e0, 5, 31},
      {0x1f, 0, 31},       {0xf800, 11, 31},    {0x7e0, 5, 63},     {0, 0, 0},
      {0x1, 0, 1},         {0x8000000000000000UL, 63, 1},          {0x3ff00000, 20, 1023},
      {0x50, 4, 1},  // only the first run of set bits counts
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mask);
    EXPECT_EQ(KvUtils_GetShiftOfMask(r.mask), r.shift);
    EXPECT_EQ(KvUtils_GetMaxvalOfMask(r.mask), r.maxval);
  }
}

TEST(BitMatch, CountsAgreeingLowBits) {
  // The result is the number of equal bits from bit 0 up to the first difference, capped by count
  // and by 64. 0b1011 and 0b0011 first differ at bit 3, which gives 3, or 2 when only two bits are
  // asked for. A count of 100 on equal values gives 64.
  struct Row {
    uint64_t a, b;
    unsigned count, expected;
  } rows[] = {
      {0b1011, 0b0011, 64, 3},
      {0b1011, 0b0011, 2, 2},
      {0x5555, 0x5555, 100, 64},
      {0x5555, 0x5555, 64, 64},
      {0x5555, 0x5555, 0, 0},
      {1, 0, 64, 0},
      {0, 0x8000000000000000ULL, 64, 63},
      {0, 0x8000000000000000ULL, 200, 63},
      {~0ULL, ~0ULL, 65, 64},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.a << " " << r.b << " " << r.count);
    EXPECT_EQ(KSUtils_MatchBitCount64LSB(r.a, r.b, r.count), r.expected);
  }
}

TEST(Strings, TrimBlanks) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"  a b\t ", "a b"}, {"\t \t", ""}, {"", ""}, {"x", "x"}, {" \tx\ty\t ", "x\ty"},
      {"a\n", "a\n"},  // only blanks and tabs
  };
  for (const Row& r : rows) {
    KvError err = nullptr;
    // An input of blanks alone must give an allocated empty string: a null result would reach the
    // comparison as "<null>" and fail the row.
    EXPECT_EQ(Take(KvUtils_trimBlanks(r.in, &err)), r.out);
    EXPECT_EQ(err, nullptr);
  }
  KvError err = nullptr;
  // Null input is no error: it gives null back and leaves err untouched.
  EXPECT_EQ(KvUtils_trimBlanks(nullptr, &err), nullptr);
  EXPECT_EQ(KvUtils_strdup(nullptr, &err), nullptr);
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(Take(KvUtils_strdup("copy", &err)), "copy");
}

TEST(Strings, NumbersHoldEvery64BitValue) {
  // The rows sit on the edges of the 32-bit and 64-bit ranges. INT64_MIN has no positive
  // counterpart in int64_t, so a conversion that simply negates its argument first would overflow.
  struct Row {
    int64_t n;
    const char* text;
  } rows[] = {
      {0, "0"},
      {-1, "-1"},
      {2147483647, "2147483647"},
      {-2147483648LL, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const Row& r : rows) {
    KvError err = nullptr;
    EXPECT_EQ(Take(KvUtils_IntToNewString(r.n, &err)), r.text);
    EXPECT_EQ(Take(KSUtils_itoa(r.n)), r.text);
    EXPECT_EQ(err, nullptr);
  }
}

TEST(Strings, DeallocateListSkipsNullEntries) {
  // Run under the sanitizer builds, this catches double frees and leaks.
  char** list = static_cast<char**>(malloc(4 * sizeof(char*)));
  list[0] = strdup("a");
  list[1] = nullptr;
  list[2] = strdup("c");
  list[3] = strdup("beyond the count, the caller's");
  // The call frees the array as well as its first three entries, so the fourth pointer has to be
  // read out beforehand.
  char* keep = list[3];
  KvUtils_DeallocateStringList(list, 3);
  free(keep);
  KvUtils_DeallocateStringList(nullptr, 0);
}

TEST(Strings, PutenvValueOutlivesCaller) {
  KvError err = nullptr;
  {
    // A plain putenv keeps the caller's pointer in the environment. Here the buffer is overwritten
    // in place with the same length and then destroyed, so getenv finds the old text only if the
    // function stored a copy.
    std::string value = "first value";
    ASSERT_EQ(KSUtils_putenv("KREL_XUTILS_TEST_VAR", value.c_str(), &err), 0);
    value.assign(value.size(), 'X');
  }
  EXPECT_STREQ(getenv("KREL_XUTILS_TEST_VAR"), "first value");
  ASSERT_EQ(KSUtils_putenv("KREL_XUTILS_TEST_VAR", "second", &err), 0);
  EXPECT_STREQ(getenv("KREL_XUTILS_TEST_VAR"), "second");
  EXPECT_EQ(err, nullptr);
  // The environment belongs to the whole process, so the variable is removed before other tests
  // run.
  unsetenv("KREL_XUTILS_TEST_VAR");
}

// Window facts checked against a real X server with two screens of different depth.
class XWindowFacts : public testing::Test {
 protected:
  void SetUp() override {
    // Screen 0 gets depth 24, and the extra arguments add screen 1 with depth 16, so a wrong
    // screen also shows up as a wrong depth.
    fServer = std::make_unique<krel_test::Xvfb>("640x480x24",
                                                std::vector<std::string>{"-screen", "1", "320x200x16"});
    fDisplay = XOpenDisplay(fServer->display().c_str());
    ASSERT_NE(fDisplay, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when fDisplay is still null. The
    // server is a member and ends after this, so the connection closes while the server is still
    // up.
    if (fDisplay) XCloseDisplay(fDisplay);
  }
  std::unique_ptr<krel_test::Xvfb> fServer;
  Display* fDisplay = nullptr;
};

TEST_F(XWindowFacts, ScreenAndDepthOfWindows) {
  ASSERT_EQ(ScreenCount(fDisplay), 2);
  Window root0 = RootWindow(fDisplay, 0);
  Window root1 = RootWindow(fDisplay, 1);
  // A simple window inherits its parent's depth, so this child must report screen 1 and depth 16.
  Window child1 = XCreateSimpleWindow(fDisplay, root1, 0, 0, 10, 10, 0, 0, 0);
  Pixmap pixmap = XCreatePixmap(fDisplay, root0, 4, 4, 1);
  XSync(fDisplay, False);

  EXPECT_EQ(ScreenNumberOfWindow(fDisplay, root0), 0);
  EXPECT_EQ(ScreenNumberOfWindow(fDisplay, root1), 1);
  EXPECT_EQ(ScreenNumberOfWindow(fDisplay, child1), 1);
  EXPECT_EQ(DepthOfWindow(fDisplay, root0), 24);
  EXPECT_EQ(DepthOfWindow(fDisplay, child1), 16);

  // Attributes of a pixmap or a destroyed window cannot be read: the fallbacks apply.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The handler set above swallows the errors provoked from here on; Xlib's default handler would
  // end the process.
  Window gone = XCreateSimpleWindow(fDisplay, root1, 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(fDisplay, gone);
  XSync(fDisplay, False);
  // The window lived on screen 1 with depth 16, so the answers 0 and 24 can only be the fallbacks.
  // Likewise the pixmap's own depth is 1, not 24.
  EXPECT_EQ(ScreenNumberOfWindow(fDisplay, gone), 0);
  EXPECT_EQ(DepthOfWindow(fDisplay, gone), 24);
  EXPECT_EQ(DepthOfWindow(fDisplay, pixmap), 24);
  // Null brings back Xlib's default handler, so later tests do not silently lose X errors.
  XSetErrorHandler(nullptr);
}

TEST_F(XWindowFacts, SameDisplayByConnectionOrName) {
  Display* second = XOpenDisplay(fServer->display().c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(KvUtils_SameDisplay(fDisplay, fDisplay));
  // Two connections to one server have different Display pointers, so comparing pointers alone is
  // not enough.
  EXPECT_TRUE(KvUtils_SameDisplay(fDisplay, second));
  EXPECT_FALSE(KvUtils_SameDisplay(fDisplay, nullptr));
  EXPECT_FALSE(KvUtils_SameDisplay(nullptr, second));
  // Two nulls do not count as the same display, although the pointers are equal.
  EXPECT_FALSE(KvUtils_SameDisplay(nullptr, nullptr));

  krel_test::Xvfb other("320x200x24");
  Display* third = XOpenDisplay(other.display().c_str());
  ASSERT_NE(third, nullptr);
  EXPECT_FALSE(KvUtils_SameDisplay(fDisplay, third));
  XCloseDisplay(third);
  XCloseDisplay(second);
}

}  // namespace
