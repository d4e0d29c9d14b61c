// The keyboard image without drawing: the element tree from crafted geometries and
// from the Xvfb keymap, zoom, key labels and colours.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <clocale>
#include <cmath>

#include "Play/inputvis/InputVisTestSupport.h"
#include "Play/inputvis/KbdVisTestSupport.h"
#include "Play/inputvis/KSKbdVis.h"

using namespace kestrel;
using namespace kestrel::kbd_vis;
using namespace krel_test;

namespace {

// Loads keyboards into the image and checks the resulting element tree, the transforms, the key
// labels and the colours without drawing anything. The first tests build small geometries with
// CraftedGeometry, hand them over with Take() and look up elements by name, keycode or index. The
// later ones use the keymap of an Xvfb, where real symbols give the labels. Positions are read
// from the local transform of an element, so they are relative to its parent.
Vector2d Origin(const Ptr<GeomElement>& e) { return e->GetLocalTrans().translation(); }

// Gives null when the element of that name is not a Key, so tests can reach the label fields of
// Key.
Ptr<Key> KeyNamed(const KSKbdVis& vis, const std::string& name) {
  return Ptr<Key>(dynamic_cast<Key*>(vis.GetKeyByName(name).Get()));
}

TEST(KbdVisTree, KeycodeTableFollowsTheNames) {
  CraftedGeometry g;
  int shape = g.AddShape("NORM", {{18, 18}});
  g.AddColor("grey");
  g.AddRow(g.AddSection("alpha", 0, 0), {{"AC01", 0, shape}, {"AC02", 5, shape}});
  g.NameKey(10, "AC01");
  g.NameKey(20, "AC01");
  g.NameKey(38, "AC02");
  g.fDesc->names->num_keys = 0;  // one byte: 0 means all 256
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(g.Take());
  EXPECT_EQ(vis->GetKeycodeTableSize(), 256u);
  // Aliases of one name: the element keeps the highest keycode.
  Ptr<GenericKey> a = vis->GetKeyByName("AC01");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetKeycode(), 20);
  EXPECT_EQ(vis->GetKeyByKeycode(10).Get(), a.Get());
  EXPECT_EQ(vis->GetKeyByKeycode(38)->GetName(), "AC02");
  EXPECT_FALSE(vis->GetKeyByKeycode(300));
  EXPECT_FALSE(vis->GetKeyByKeycode(-1));
  // Gaps 0 and 5 with shape bounds x2 = 18.
  EXPECT_EQ(Origin(a), Vector2d(0, 0));
  EXPECT_EQ(Origin(vis->GetKeyByName("AC02")), Vector2d(23, 0));
  // Key changes mark the element once; unknown keycodes are ignored.
  vis->SetKeyPressed(38, true);
  vis->SetKeyPressed(38, true);
  // Keycode 10 belongs to AC01, which is not pressed, so releasing it changes nothing.
  vis->SetKeyReleased(10);
  vis->SetKeyPressed(300, true);
  vis->SetKeyPressed(-1, true);
  EXPECT_EQ(vis->GetChangedCount(), 1u);
}

// One point spans a rectangle from the origin, two points are opposite corners, and more points
// are taken as they are. A last point equal to the first is dropped, since a polygon closes by
// itself.
TEST(KbdVisTree, OutlinesBecomePolygons) {
  CraftedGeometry g;
  g.AddShape("ONE", {{20, 10}});
  g.AddShape("TWO", {{2, 3}, {8, 9}});
  g.AddShape("CLOSED", {{0, 0}, {10, 0}, {10, 10}, {0, 0}});
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(g.Take());
  using P = std::vector<Vector2d>;
  EXPECT_EQ(vis->GetShapeByIdx(0)->GetPrimaryOutline()->fPoints, (P{{0, 0}, {0, 10}, {20, 10}, {20, 0}}));
  EXPECT_EQ(vis->GetShapeByIdx(1)->GetPrimaryOutline()->fPoints, (P{{2, 3}, {2, 9}, {8, 9}, {8, 3}}));
  EXPECT_EQ(vis->GetShapeByIdx(2)->GetPrimaryOutline()->fPoints, (P{{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_FALSE(vis->GetShapeByIdx(3));
}

TEST(KbdVisTree, SectionsTurnDoodadsSlotAndPrioritiesOrder) {
  CraftedGeometry g;
  int shape = g.AddShape("NORM", {{18, 18}});
  XkbSectionPtr turned = g.AddSection("turned", 100, 200, 900, 5);
  // AE01 is 18 wide and AE02 has a gap of 3, which puts AE02 at 21. There is no shape 77, so AE02
  // adds no width and AE03 starts at 21 too.
  g.AddRow(turned, {{"AE01", 0, shape}, {"AE02", 3, 77}, {"AE03", 0, shape}});
  g.AddDoodad(turned, "none", 0);
  g.AddDoodad(turned, "seven", 7);
  g.AddDoodad(turned, "solid", XkbSolidDoodad)->shape.shape_ndx = 0;
  g.AddSection("low", 0, 0, 0, 2);  // moves the section array: `turned` is stale now
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(g.Take());
  ASSERT_EQ(vis->GetSections().size(), 2u);
  // The list of sections keeps the order of the geometry, so the turned section is first here
  // despite its higher priority; only the sorted children follow the priorities.
  Ptr<Section> s = vis->GetSections()[0];
  // 90 degrees: x' = y, y' = -x, the position turned with it.
  const Transform& t = s->GetLocalTrans();
  EXPECT_NEAR(t.linear()(0, 1), 1.0, 1e-12);
  EXPECT_NEAR(t.linear()(1, 0), -1.0, 1e-12);
  // Left 200 and top 100 are the point (200,100), which the quarter turn takes to (100,-200).
  EXPECT_NEAR(t.translation().x(), 100, 1e-9);
  EXPECT_NEAR(t.translation().y(), -200, 1e-9);
  // Doodad types outside 1..5 leave empty slots.
  ASSERT_EQ(s->GetDoodads().size(), 3u);
  EXPECT_FALSE(s->GetDoodads()[0]);
  EXPECT_FALSE(s->GetDoodads()[1]);
  EXPECT_TRUE(dynamic_cast<SolidDoodad*>(s->GetDoodads()[2].Get()));
  // A key without a shape moves the row on by its gap alone.
  EXPECT_EQ(Origin(vis->GetKeyByName("AE02")), Vector2d(21, 0));
  EXPECT_EQ(Origin(vis->GetKeyByName("AE03")), Vector2d(21, 0));
  // Priority 2 draws before priority 5.
  const auto& order = vis->GetToplevelContainer()->GetSortedChildren();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].Get(), vis->GetSections()[1].Get());
}

// An indicator number leads to its doodad through the name they share. The same image loads two
// keyboards in turn, and the second load must replace the mapping of the first and start with no
// changes counted.
TEST(KbdVisTree, IndicatorsMapToTheCurrentKeyboardsDoodads) {
  Ptr<KSKbdVis> vis = new KSKbdVis();
  Ptr<IndicatorDoodad> first;
  for (int round = 0; round < 2; ++round) {
    CraftedGeometry g;
    g.AddShape("LED", {{4, 4}});
    g.fDesc->names->indicators[1] = CraftedGeometry::Atom("Caps Lock");
    g.AddDoodad(nullptr, "Caps Lock", XkbIndicatorDoodad)->indicator.shape_ndx = 0;
    vis->LoadKeyboard(g.Take());
    Ptr<IndicatorDoodad> caps = vis->GetIndicatorByNumber(1);
    ASSERT_TRUE(caps) << round;
    EXPECT_FALSE(vis->GetIndicatorByNumber(0));
    // Holding the first doodad keeps it alive, so the second cannot get the same address and the
    // comparison below means something.
    if (round == 0) first = caps;
    else EXPECT_NE(caps.Get(), first.Get());
    vis->SetIndicatorOn(1);
    vis->SetIndicatorOn(1);
    // XKB has 32 indicators, so number 40 is ignored.
    vis->SetIndicatorOn(40);
    EXPECT_TRUE(caps->IsOn());
    EXPECT_EQ(vis->GetChangedCount(), 1u);
  }
}

// A width or height of zero would leave nothing to divide by when zooming. Such a geometry gives
// no container, and the default size of 5000 by 1500 is reported.
TEST(KbdVisTree, GeometryWithoutExtentIsNoGeometry) {
  for (auto [w, h] : {std::pair{0, 500}, std::pair{1000, 0}}) {
    CraftedGeometry g((unsigned short)w, (unsigned short)h);
    g.AddRow(g.AddSection("alpha", 0, 0), {{"AC01", 0, 0}});
    Ptr<KSKbdVis> vis = new KSKbdVis();
    vis->LoadKeyboard(g.Take());
    EXPECT_FALSE(vis->GetToplevelContainer());
    unsigned width, height;
    vis->GetDimensions(width, height);
    EXPECT_EQ(width, 5000u);
    EXPECT_EQ(height, 1500u);
  }
}

TEST(KbdVisZoom, ZoomFitsAndPivots) {
  CraftedGeometry g(4700, 1600);
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(g.Take());
  // Loading fits the keyboard into 1024 by 768: the smaller of 0.218 for the width and 0.48 for
  // the height wins.
  EXPECT_NEAR(vis->GetToplevelTransform().linear()(0, 0), std::min(1024.0 / 4700, 768.0 / 1600), 1e-12);
  struct Case {
    unsigned w, h;
    // In the first case the width limits the zoom, 0.106 against 200/1600 = 0.125. In the second
    // the height does, 150/1600 = 0.09375 against 0.106.
    double zoom;
  } cases[] = {{500, 200, 500.0 / 4700}, {500, 150, 0.09375}};
  for (const auto& c : cases) {
    vis->ZoomToMaxWidthHeight_PreserveAspect(c.w, c.h);
    EXPECT_NEAR(vis->GetToplevelTransform().linear()(0, 0), c.zoom, 1e-12);
    EXPECT_NEAR(vis->GetToplevelTransform().linear()(1, 1), c.zoom, 1e-12);
  }
  EXPECT_NEAR(500.0 / 4700, 0.10638, 1e-5);
  // 1600 * 500 / 4700 is 170.2, given as whole pixels.
  EXPECT_EQ(vis->GetHeightForWidth(500), 170u);
  // Moves the image off the origin, so that the pivot check also covers an existing translation.
  vis->PanByPixels(7, 3);
  const Vector2d pivot(100, 50);
  // The point of the keyboard under the pivot pixel; zooming in or out must leave it there.
  const Vector2d unit = vis->GetToplevelTransform().inverse() * pivot;
  vis->ZoomIn(2, 100, 50);
  EXPECT_TRUE((vis->GetToplevelTransform() * unit - pivot).norm() < 1e-9);
  vis->ZoomOut(2, 100, 50);
  EXPECT_TRUE((vis->GetToplevelTransform() * unit - pivot).norm() < 1e-9);
  vis->ClearKeyboard();
  unsigned width, height;
  vis->GetDimensions(width, height);
  EXPECT_EQ(width, 5000u);
  EXPECT_EQ(height, 1500u);
  // Back to the default size: 1024/5000 = 0.2048 is smaller than 768/1500 = 0.512.
  EXPECT_NEAR(vis->GetToplevelTransform().linear()(0, 0), 0.2048, 1e-12);
}

// The side suffix and the keypad prefix are cut off, but only if some text remains, so KP_ and _R
// alone stay whole.
TEST(KbdVisLabels, RewriteTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"Control_R", "Control"}, {"KP_Delete", "Delete"}, {"Escape", "Esc"}, {"Shift_L", "Shift"},
      {"KP_Enter", "Enter"},    {"KP_", "KP_"},          {"_R", "_R"},      {"a", "a"}};
  for (auto [in, out] : cases) {
    std::string label = in;
    Key::RewriteKeylabel(label);
    EXPECT_EQ(label, out) << in;
  }
}

// Pure green and pure blue have the same channel sum yet get opposite labels, black and white, so
// the channels cannot count equally in the brightness.
TEST(KbdVisColors, LabelsContrastWithTheirColour) {
  Ptr<KSKbdVis> vis = new KSKbdVis();
  struct Case {
    unsigned short r, g, b, label;
  } cases[] = {{0, 65535, 0, 0}, {0, 0, 65535, 65535}, {65535, 65535, 65535, 0}, {0, 0, 0, 65535}};
  for (const auto& c : cases) {
    XColor x{};
    x.red = c.r;
    x.green = c.g;
    x.blue = c.b;
    Ptr<Color> color = new Color(vis.Get(), x);
    EXPECT_EQ(color->fLabelColor.red, c.label);
    EXPECT_EQ(color->fLabelColor.blue, c.label);
  }
  EXPECT_EQ(vis->GetPressedKeyColor()->fColor.green, 65535);
  EXPECT_EQ(vis->GetPressedKeyColor()->fLabelColor.green, 0);
}

// The Xvfb keyboard: one element per geometry key, labels from its symbols.
class KbdVisXvfb : public krel_test::XvfbKeymapTest {};

TEST_F(KbdVisXvfb, OneElementPerGeometryKeyAndLabelsFromSymbols) {
  Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(*sDir / "f.xkm");
  ASSERT_TRUE(xkb);
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(xkb);
  unsigned width, height;
  vis->GetDimensions(width, height);
  EXPECT_EQ(width, 4700u);
  EXPECT_EQ(height, 1800u);
  size_t geometryKeys = 0, elements = 0;
  const XkbGeometryPtr geom = xkb->GetXkb()->geom;
  for (int s = 0; s < geom->num_sections; ++s)
    for (int r = 0; r < geom->sections[s].num_rows; ++r) geometryKeys += size_t(geom->sections[s].rows[r].num_keys);
  for (const auto& s : vis->GetSections())
    for (unsigned r = 0; r < s->GetRowCount(); ++r) elements += s->GetRowByIdx(r)->GetKeys().size();
  EXPECT_EQ(elements, geometryKeys);
  // Equal counts alone would also hold for an empty tree.
  EXPECT_GT(elements, 100u);

  Ptr<Key> a = KeyNamed(*vis, "AC01");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetKeycode(), 38);
  // A pair shows two labels: index 0 for the plain level and index 1 for the shifted one.
  EXPECT_TRUE(a->fLabelPair);
  EXPECT_EQ(a->fLabels[1], "A");
  Ptr<Key> kp1 = KeyNamed(*vis, "KP1");
  ASSERT_TRUE(kp1);
  EXPECT_EQ(kp1->fLabels[0], "End");
  EXPECT_EQ(kp1->fLabels[1], "1");
  EXPECT_EQ(KeyNamed(*vis, "RCTL")->fLabels[0], "Control");
  EXPECT_EQ(KeyNamed(*vis, "ESC")->fLabels[0], "Esc");
  EXPECT_EQ(KeyNamed(*vis, "KPDL")->fLabels[0], "Delete");
  // Without a description record a key shows its keycode.
  vis->ClearKeyboard();
  // The Ptr keeps the key alive after the image has let go of its keyboard.
  a->ComputeKeylabels();
  EXPECT_EQ(a->fLabelCount, 1u);
  EXPECT_EQ(a->fLabels[0], "38");
}

// The keymap has no symbols section, so no keysym can give a label and the key's name takes its
// place.
TEST_F(KbdVisXvfb, KeyWithoutSymbolsShowsItsName) {
  const char* text = R"X(xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_geometry { include "pc(pc105)" };
};)X";
  ASSERT_TRUE(XkmFromText(text, sDir->path(), *sDir / "nosyms.xkm"));
  Ptr<KSKbdVis> vis = new KSKbdVis();
  vis->LoadKeyboard(KSXKB::LoadFromXkmFile(*sDir / "nosyms.xkm"));
  Ptr<Key> a = KeyNamed(*vis, "AC01");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->fLabelCount, 1u);
  EXPECT_EQ(a->fLabels[0], "AC01");
}

TEST_F(KbdVisXvfb, UnparsableColourIsMidGrey) {
  Display* display = XOpenDisplay(sXvfb->display().c_str());
  ASSERT_TRUE(display);
  {
    // The image works with the display, so it lives in an inner block and is gone before the
    // display is closed.
    Ptr<KSKbdVis> vis = new KSKbdVis();
    vis->SetDrawable(display, 0, 0);
    const struct {
      // A name that cannot be parsed gives half of 65535, rounded down to 32767, and that grey
      // still counts as light enough for a black label.
      const char* spec;
      unsigned short red, label;
    } cases[] = {{"no such colour", 32767, 0}, {"white", 65535, 0}, {"black", 0, 65535}};
    for (const auto& c : cases) {
      XkbColorRec rec{0, const_cast<char*>(c.spec)};
      Ptr<Color> color = new Color(vis.Get(), rec);
      vis->ComputePixelsForOneColor(color);
      EXPECT_EQ(color->fColor.red, c.red) << c.spec;
      EXPECT_EQ(color->fLabelColor.red, c.label) << c.spec;
    }
  }
  XCloseDisplay(display);
}

}  // namespace
