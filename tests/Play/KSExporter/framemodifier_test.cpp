// Frame modifiers: the registry's order, the overlay descriptions (files, positions,
// parse errors) and the overlay drawn into frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Play/KSExporter/KSExporter_FrameModifier.h"
#include "support/TestSupport.h"

using namespace kestrel;
using krel_test::TempDir;

namespace {

std::vector<int> gCalls;

class Recorder : public KSExporter_FrameModifier_Plugin {
 public:
  explicit Recorder(int id) : fId(id) {}
  void ModifyFrame(unsigned long long, unsigned long long, kestrel::Time, int,
                   KSExporter_CaptureArea_struct*, KSExporter_PpmImage*, KvError*) override {
    gCalls.push_back(fId);
  }
  int fId;
};

std::string PpmFile(int cols, int rows, unsigned char value) {
  return "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n" +
         std::string(static_cast<size_t>(cols) * rows * 3, static_cast<char>(value));
}

class Overlays : public testing::Test {
 protected:
  void SetUp() override {
    chdir_ = get_current_dir_name();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    krel_test::WriteFile("logo.ppm", PpmFile(4, 8, 200));
    krel_test::WriteFile("mylogo.ppm", PpmFile(2, 2, 100));
    krel_test::WriteFile("broken.ppm", "P6\n4 8\n255\nxx");
  }
  void TearDown() override {
    if (chdir(chdir_) != 0) ADD_FAILURE();
    free(chdir_);
    KSExporter_FrameModifier_ResetRegistry();
  }
  // Parses one description; returns stderr.
  std::string Parse(KSExporter_FrameModifier_Overlay* o, const char* text) {
    KvError err = nullptr;
    testing::internal::CaptureStderr();
    o->GetParametersFromCommandlineArg(text, &err);
    KvError_Release(&err);
    return testing::internal::GetCapturedStderr();
  }
  TempDir dir;
  char* chdir_ = nullptr;
};

}  // namespace

TEST(FrameModifierRegistry, PositionsKeepWindowsFirstOverlaysInOrderCursorLast) {
  KvError err = nullptr;
  gCalls.clear();
  auto windows = KSExporter_FrameModifier_RegisterPlugin(new Recorder(1),
                                                         KSExporter_FrameModifier_Plugin::kFront,
                                                         nullptr, &err);
  auto cursor = KSExporter_FrameModifier_RegisterPlugin(
      new Recorder(9), KSExporter_FrameModifier_Plugin::kAfter, windows, &err);
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(2), KSExporter_FrameModifier_Plugin::kBefore,
                                          cursor, &err);
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(3), KSExporter_FrameModifier_Plugin::kBefore,
                                          cursor, &err);
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(0), KSExporter_FrameModifier_Plugin::kBefore,
                                          windows, &err);
  KSExporter_FrameModifier_RegisterPlugin(new Recorder(10), KSExporter_FrameModifier_Plugin::kAppend,
                                          nullptr, &err);
  KSExporter_CaptureArea_struct area = {};
  KSExporter_PpmImage image;
  KSExporter_FrameModifier_ModifyFrame(0, 0, kestrel::Time(), 0, &area, &image, &err);
  EXPECT_EQ(gCalls, (std::vector<int>{0, 1, 2, 3, 9, 10}));
  KSExporter_FrameModifier_ResetRegistry();
}

TEST_F(Overlays, DescriptionsAndTheirErrors) {
  struct {
    const char* text;
    bool enabled;
    std::string message;
  } cases[] = {
      {"image(logo.ppm),pos(10,-5)", true, ""},
      {" image ( my logo.ppm ) ", true, ""},
      {"size(3)", false,
       "Parse error in overlay config string near position 6 : expected ',' but got '3'.\n"},
      {"pos(1,2", false,
       "Parse error in overlay config string near position -1 : expected ')' but got ''.\n"},
      {"image(logo.ppm", false,
       "Parse error in overlay config string near position -1 : unexpected end of string\n"},
      {"9(x)", false,
       "Parse error in overlay config string near position 1 : identifier expected, but got '9' "
       "instead\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    KSExporter_FrameModifier_Overlay o;
    std::string log = Parse(&o, c.text);
    EXPECT_EQ(o.enabled, c.enabled);
    if (!c.message.empty()) EXPECT_EQ(log, c.message);
  }
  KSExporter_FrameModifier_Overlay spaced;
  Parse(&spaced, "image(my logo.ppm)");
  EXPECT_EQ(spaced.imagePath, "mylogo.ppm");
  EXPECT_EQ(spaced.image.cols, 2);
  EXPECT_FALSE(spaced.image.HasAlpha());
}

TEST_F(Overlays, AMalformedImageDisablesOnlyThatOverlay) {
  KSExporter_FrameModifier_Overlay broken;
  std::string log = Parse(&broken, "image(broken.ppm)");
  EXPECT_FALSE(broken.enabled);
  EXPECT_NE(log.find("broken.ppm"), std::string::npos);
  KSExporter_FrameModifier_Overlay missing;
  Parse(&missing, "image(nothere.ppm)");
  EXPECT_FALSE(missing.enabled);
}

TEST_F(Overlays, TheLogoLandsOpaqueFromItsSixthRow) {
  KvError err = nullptr;
  auto* o = new KSExporter_FrameModifier_Overlay();
  Parse(o, "image(logo.ppm),pos(10,-5)");
  ASSERT_TRUE(o->enabled);
  EXPECT_EQ(o->x, 10);
  EXPECT_EQ(o->y, -5);
  o->Register(&err);
  KSExporter_PpmImage* frame = KSExporter_CreatePpmImage(20, 10, 255, &err);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 20; x++) PPM_ASSIGN(frame->pixels[y][x], 1, 2, 3);
  KSExporter_CaptureArea_struct area = {0, 0, 20, 10, 0, 0, 0, 20, 10};
  KSExporter_FrameModifier_ModifyFrame(0, 0, kestrel::Time(), 0, &area, frame, &err);
  // Logo rows 5..7 land on frame rows 0..2, columns 10..13.
  EXPECT_EQ(frame->pixels[0][10].r, 200u);
  EXPECT_EQ(frame->pixels[2][13].b, 200u);
  EXPECT_EQ(frame->pixels[3][10].r, 1u);
  EXPECT_EQ(frame->pixels[0][9].r, 1u);
  EXPECT_EQ(frame->pixels[0][14].r, 1u);
  KSExporter_DeletePpmImage(frame);
}
