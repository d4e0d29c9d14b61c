// The cursor tint: which configured colours win for what is pressed, and how an ARGB
// cursor pixel is tinted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Play/inputvis/KSPlay_ButtonKeyState.h"
#include "Play/inputvis/KSPlay_KeyButtonVisualization.h"

using namespace kestrel;

namespace {

// XColor channels are 16 bits wide, so 65535 is full intensity and 0x2000 corresponds to 0x20 in
// an 8-bit pixel. The other members, pixel among them, start at zero.
XColor Rgb(unsigned short r, unsigned short g, unsigned short b) {
  XColor c{};
  c.red = r;
  c.green = g;
  c.blue = b;
  return c;
}

// The leading 1 is what separates a configured colour from a zeroed record: a group whose colour
// is left zeroed is expected to tint nothing, even though its zeroed priority would be the
// smallest.
KSXtConfig_KeyButtonVisualizationColor Colour(XColor c, int prio) { return {1, c, prio}; }

const XColor kRed = Rgb(65535, 0, 0), kBlue = Rgb(0, 0, 65535), kGreen = Rgb(0, 65535, 0);

// The tint's foreground red, green and blue (or "none").
std::string Foreground(const Ptr<KSPlay_KeyButtonVisualization>& v) {
  // The start value 1,2,3 matches none of the configured colours, so getting "1,2,3" back means
  // that the tint left the foreground alone.
  XColor c = Rgb(1, 2, 3);
  v->ModifyCursorForegroundColor(c);
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// Each row configures a few groups, presses buttons and keys, and names the foreground that must
// win. A smaller number beats a larger one; at equal numbers a button's or key's own group goes
// before the any group, buttons go before keys, and button 1 before button 3.
TEST(Tint, TheSmallestPriorityWinsThenTheFirstCombined) {
  struct Case {
    const char* name;
    std::function<void(KSXtConfig_KeyButtonVisualizationConfig&)> configure;
    std::vector<int> buttons, keys;
    // A count, not a keycode: these keys have no number to look up a group of their own.
    int keysWithoutKeycode;
    const char* foreground;
  } cases[] = {
      {"button 1 prio 10 over any button 1000",
       [](auto& c) {
         c.buttons[1].foreground = Colour(kRed, 10);
         c.anyButton.foreground = Colour(kBlue, 1000);
       },
       {1}, {}, 0, "65535,0,0"},
      {"equal priorities: the button's own group first",
       [](auto& c) {
         c.buttons[1].foreground = Colour(kRed, 1000);
         c.anyButton.foreground = Colour(kBlue, 1000);
       },
       {1}, {}, 0, "65535,0,0"},
      {"button before key",
       [](auto& c) {
         c.buttons[1].foreground = Colour(kRed, 5);
         c.keys[38].foreground = Colour(kBlue, 5);
       },
       {1}, {38}, 0, "65535,0,0"},
      {"buttons 1 and 3 equal",
       [](auto& c) {
         c.buttons[1].foreground = Colour(kRed, 5);
         c.buttons[3].foreground = Colour(kBlue, 5);
       },
       {1, 3}, {}, 0, "65535,0,0"},
      {"button 3 lower",
       [](auto& c) {
         // Button 1 would win a tie, so only the smaller number, 4 against 5, can make blue win
         // here.
         c.buttons[1].foreground = Colour(kRed, 5);
         c.buttons[3].foreground = Colour(kBlue, 4);
       },
       {1, 3}, {}, 0, "0,0,65535"},
      {"keys without keycode take the any-key group",
       [](auto& c) { c.anyKey.foreground = Colour(kGreen, 1000); }, {}, {}, 2, "0,65535,0"},
      {"count 0 and nothing pressed: no colour",
       [](auto& c) { c.anyKey.foreground = Colour(kGreen, 1000); }, {}, {}, 0, "1,2,3"},
      {"numbers beyond 255 contribute nothing",
       [](auto& c) { c.anyButton.foreground = Colour(kGreen, 1000); }, {300}, {}, 0, "1,2,3"},
  };
  for (const auto& c : cases) {
    // Record and state are made anew for each row, so no colour or press carries over into the
    // next one.
    auto record = std::make_unique<KSXtConfig_KeyButtonVisualizationConfig>();
    *record = {};
    c.configure(*record);
    Ptr<KSPlay_KeyButtonVisualizationConfig> config = new KSPlay_KeyButtonVisualizationConfig(*record);
    Ptr<KSPlay_ButtonKeyState> state = new KSPlay_ButtonKeyState();
    // The number goes in unchecked, so the row with button 300 tests that the lookup itself copes
    // with a number past 255.
    for (int b : c.buttons) state->IndicateButtonPressed(kestrel::Time(), 0, 0, 0, 0, uint32_t(b), nullptr);
    for (int k : c.keys) state->IndicateKeyPress(kestrel::Time(), 0, uint32_t(k), nullptr);
    // A count of 0 makes no call at all: that row sees a state in which nothing was ever pressed.
    if (c.keysWithoutKeycode) state->IndicateKeyPressWithoutKeycode(kestrel::Time(), uint32_t(c.keysWithoutKeycode), nullptr);
    EXPECT_EQ(Foreground(config->GetVisualizationForPressedButtonsAndKeys(*state)), c.foreground) << c.name;
  }
}

TEST(Tint, BackgroundOnlyKeepsTheForeground) {
  KSXtConfig_KeyButtonVisualization group{};
  group.background = Colour(kBlue, 1000);
  Ptr<KSPlay_KeyButtonVisualization> v = new KSPlay_KeyButtonVisualization(group);
  EXPECT_EQ(Foreground(v), "1,2,3");
  XColor bg = Rgb(1, 2, 3);
  // A tint replaces the colour channels only; the pixel value must come through as it was.
  bg.pixel = 77;
  v->ModifyCursorBackgroundColor(bg);
  EXPECT_EQ(bg.blue, 65535);
  EXPECT_EQ(bg.pixel, 77u);
  // White stays white under a background-only tint.
  unsigned a = 255, r = 255, g = 255, b = 255;
  v->ModifyARGBCursorPixelColor(a, r, g, b);
  EXPECT_EQ(std::vector<unsigned>({a, r, g, b}), std::vector<unsigned>({255, 255, 255, 255}));
}

// The lighter the pixel, the more it takes of the foreground; the darker, the more of the
// background. White becomes the foreground and black the background. Grey 128 under red alone is
// about half way: green and blue keep 64, and red gets 64 + 128 = 192.
TEST(Tint, ArgbPixelsTakeTheirShareByLightness) {
  struct Case {
    XColor fg, bg;
    bool hasFg, hasBg;
    unsigned in[3], out[3];
  } cases[] = {
      {kRed, {}, true, false, {0, 0, 0}, {0, 0, 0}},
      {kRed, {}, true, false, {128, 128, 128}, {192, 64, 64}},
      {Rgb(65280, 0, 0), {}, true, false, {255, 255, 255}, {255, 0, 0}},
      // A full channel on white would give 256: clamped.
      {kRed, {}, true, false, {255, 255, 255}, {255, 0, 0}},
      {Rgb(0x2000, 0x4000, 0x8000), Rgb(0x1000, 0x3000, 0x5000), true, true, {255, 255, 255}, {0x20, 0x40, 0x80}},
      {Rgb(0x2000, 0x4000, 0x8000), Rgb(0x1000, 0x3000, 0x5000), true, true, {0, 0, 0}, {0x10, 0x30, 0x50}},
  };
  for (const auto& c : cases) {
    KSXtConfig_KeyButtonVisualization group{};
    // A colour the row does not have stays zeroed, which means no tint and not a black one: with
    // red alone, black stays black because no background is set.
    if (c.hasFg) group.foreground = Colour(c.fg, 1000);
    if (c.hasBg) group.background = Colour(c.bg, 1000);
    Ptr<KSPlay_KeyButtonVisualization> v = new KSPlay_KeyButtonVisualization(group);
    // Alpha 200 differs from every channel value in the table and must come back unchanged.
    unsigned a = 200, r = c.in[0], g = c.in[1], b = c.in[2];
    v->ModifyARGBCursorPixelColor(a, r, g, b);
    EXPECT_EQ(std::vector<unsigned>({a, r, g, b}), std::vector<unsigned>({200, c.out[0], c.out[1], c.out[2]}))
        << c.in[0];
  }
}

}  // namespace
