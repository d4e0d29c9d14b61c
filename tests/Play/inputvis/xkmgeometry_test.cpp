// Damaged and hostile geometry sections in a compiled keymap from a recording: a real
// keymap from xkbcomp gets a hand-written geometry section, and the keymap must load
// or be refused, never crash the reader or stall it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XKBgeom.h>
#include <X11/extensions/XKM.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Play/inputvis/InputVisTestSupport.h"
#include "Play/inputvis/KSKbdVis.h"
#include "Play/inputvis/KSXKB.h"

using namespace kestrel;
using namespace krel_test;

namespace {

const char* kKeymap = R"X(xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us" };
  xkb_geometry { include "pc(pc105)" };
};)X";

// The records of a geometry section, in the file's own (native) byte order.
class GeometryWriter {
 public:
  template <typename T>
  GeometryWriter& Put(T value) {
    fBytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  GeometryWriter& Zeros(size_t n) {
    fBytes.append(n, '\0');
    return *this;
  }
  // A counted string padded to four bytes.
  GeometryWriter& Text(const std::string& text) {
    Put(uint16_t(text.size()));
    fBytes += text;
    return Zeros((4 - (2 + text.size()) % 4) % 4);
  }
  // The geometry's head: name, sizes, the base and label colour indexes, counts and
  // label font, and the colours.
  GeometryWriter& Head(uint16_t shapes, uint16_t sections, uint16_t colors = 1, uint8_t colorIndex = 0) {
    Text("hostile").Put(uint16_t(100)).Put(uint16_t(50)).Put(colorIndex).Put(colorIndex);
    Put(uint16_t(0)).Put(colors).Put(shapes).Put(sections);
    Put(uint16_t(0)).Put(uint16_t(0)).Put(uint16_t(0));
    Text("fixed");
    for (int i = 0; i < colors; ++i) Text(i == 0 ? "black" : "grey" + std::to_string(i));
    return *this;
  }
  // A shape record whose outlines have no points.
  GeometryWriter& Shape(const std::string& name, uint8_t outlines, uint8_t outlineIndex = XkbNoShape) {
    Text(name).Put(outlines).Put(outlineIndex).Put(outlineIndex).Zeros(1);
    for (int i = 0; i < outlines; ++i) Put(uint8_t(0)).Zeros(3);
    return *this;
  }
  // A section record whose rows have no keys.
  GeometryWriter& Section(const std::string& name, uint8_t rows) {
    Text(name).Zeros(11).Put(rows).Put(uint8_t(0)).Put(uint8_t(0)).Zeros(2);
    for (int i = 0; i < rows; ++i) Zeros(4).Put(uint8_t(0)).Zeros(3);
    return *this;
  }
  const std::string& Bytes() const { return fBytes; }

 private:
  std::string fBytes;
};

// The keymap with its geometry replaced: the section goes at the end of the file and
// its table-of-contents entry (repeated at the section's start) points there.
std::string WithGeometry(const std::string& xkm, const std::string& body) {
  const uint8_t entries = uint8_t(xkm[7]);
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = 12 + 8 * i;
    uint16_t entry[4];
    memcpy(entry, &xkm[at], sizeof entry);
    if (entry[0] != XkmGeometryIndex) continue;
    entry[2] = uint16_t(8 + body.size());  // the field is 16 bits; a longer body wraps it
    entry[3] = uint16_t(xkm.size());
    std::string out = xkm;
    memcpy(&out[at], entry, sizeof entry);
    out.append(reinterpret_cast<const char*>(entry), sizeof entry);
    return out + body;
  }
  return "";
}

class XkmGeometry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sDir = new TempDir();
    ASSERT_TRUE(XkmFromText(kKeymap, sDir->path(), *sDir / "real.xkm"));
    sXkm = new std::string(ReadFile(*sDir / "real.xkm"));
    ASSERT_EQ(sXkm->compare(0, 4, std::string("\x0fmkx", 4)), 0) << "a little-endian xkm";
  }
  void SetUp() override { ASSERT_TRUE(sXkm && sXkm->size() > 12); }
  static void TearDownTestSuite() {
    delete sXkm;
    delete sDir;
  }
  static TempDir* sDir;
  static std::string* sXkm;
};
TempDir* XkmGeometry::sDir = nullptr;
std::string* XkmGeometry::sXkm = nullptr;

// Each file is loaded in a child: a crash or a stall there fails the case instead of
// the whole program. The child exits 0 when the load answered as expected.
TEST_F(XkmGeometry, HostileGeometriesAreRefusedQuickly) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      // One shape name repeated until its outlines pass libX11's 16-bit count.
      {"repeated-shape", [] {
         GeometryWriter w;
         w.Head(258, 0);
         for (int i = 0; i < 258; ++i) w.Shape("BIG", 255);
         return w.Bytes();
       }()},
      // One section name repeated until its rows pass the count.
      {"repeated-section", [] {
         GeometryWriter w;
         w.Head(0, 258);
         for (int i = 0; i < 258; ++i) w.Section("Rows", 255);
         return w.Bytes();
       }()},
      // More distinct shapes than any keyboard has, each looked up by name.
      {"too-many-shapes", [] {
         GeometryWriter w;
         w.Head(40000, 0);
         for (int i = 0; i < 40000; ++i) w.Shape("S" + std::to_string(i), 0);
         return w.Bytes();
       }()},
      // The file ends inside the geometry.
      {"cut-geometry", [] {
         GeometryWriter w;
         w.Head(65535, 0).Shape("BIG", 255);
         return w.Bytes();
       }()},
  };
  for (const Case& k : cases) {
    const std::string path = *sDir / (std::string(k.name) + ".xkm");
    const std::string bytes = WithGeometry(*sXkm, k.body);
    ASSERT_FALSE(bytes.empty());
    WriteFile(path, bytes);
    EXPECT_EXIT(
        {
          alarm(60);  // a stall ends in SIGALRM
          exit(KSXKB::LoadFromXkmFile(path) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << k.name;
    // The file is left as it was.
    EXPECT_EQ(ReadFile(path), bytes) << k.name;
  }
}

// The same hand-written records, repeated within libX11's limits, load with the
// repeated names merged as libX11 merges them: the check reads the geometry as the
// reader does, and a keymap that was always readable stays so.
TEST_F(XkmGeometry, RepeatedNamesWithinTheLimitsLoad) {
  GeometryWriter w;
  w.Head(4, 3).Shape("BIG", 10).Shape("SMALL", 1).Shape("BIG", 20).Shape("BIG", 0);
  w.Section("Rows", 2).Section("Other", 1).Section("Rows", 3);
  const std::string path = *sDir / "merged.xkm";
  WriteFile(path, WithGeometry(*sXkm, w.Bytes()));
  Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(path);
  ASSERT_TRUE(xkb);
  const XkbGeometryPtr geom = xkb->GetXkb()->geom;
  ASSERT_TRUE(geom);
  ASSERT_EQ(geom->num_shapes, 2);
  EXPECT_EQ(geom->shapes[0].num_outlines, 30);
  ASSERT_EQ(geom->num_sections, 2);
  EXPECT_EQ(geom->sections[0].num_rows, 5);
  EXPECT_EQ(geom->sections[1].num_rows, 1);
  // The unchanged keymap loads too.
  EXPECT_TRUE(KSXKB::LoadFromXkmFile(*sDir / "real.xkm"));
}

// Colour and outline indexes of a keymap file past their arrays (or into arrays that
// are empty) are ignored by the keyboard image, which still draws the rest.
TEST_F(XkmGeometry, IndexesPastTheirArraysAreIgnored) {
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"no-colours", GeometryWriter().Head(1, 0, 0, 5).Shape("KEY", 1).Bytes()},
      {"colour-past-the-end", GeometryWriter().Head(1, 0, 2, 200).Shape("KEY", 1).Bytes()},
      {"no-outlines", GeometryWriter().Head(1, 0).Shape("KEY", 0, 5).Bytes()},
      {"outline-past-the-end", GeometryWriter().Head(1, 0).Shape("KEY", 2, 200).Bytes()},
  };
  for (const Case& k : cases) {
    const std::string path = *sDir / (std::string(k.name) + ".xkm");
    WriteFile(path, WithGeometry(*sXkm, k.body));
    EXPECT_EXIT(
        {
          Ptr<KSXKB> xkb = KSXKB::LoadFromXkmFile(path);
          if (!xkb) exit(1);
          Ptr<KSKbdVis> vis = new KSKbdVis();
          vis->LoadKeyboard(xkb);
          vis->ZoomToMaxWidthHeight_PreserveAspect(500, 150);
          vis->UpdateTransformMatricesIfNecessary();
          exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << k.name;
  }
}

}  // namespace
