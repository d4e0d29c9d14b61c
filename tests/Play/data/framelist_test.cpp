// Frame lists: framing, growth, and the objects that in-memory frames carry through
// growths and destruction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Play/data/KSL3Framelist.h"

using ::KSL3Frame;
using kestrel::KSL3Framelist;
using kestrel::Ptr;

namespace {

std::vector<KSL3Frame*> Frames(const Ptr<KSL3Framelist>& list) {
  std::vector<KSL3Frame*> frames;
  for (auto it = list->begin(); !(it == list->end()); ++it) frames.push_back(*it);
  return frames;
}

TEST(Framelist, FramesFollowEachOtherWithTheirLengths) {
  Ptr<KSL3Framelist> list(new KSL3Framelist(16));
  const uint32_t a[] = {1, 2, 3};
  list->AppendFrame(0x12221, a, 3);
  list->StartAppendFrame(0x3);
  list->FinishAppendFrame();
  list->StartAppendFrame(0x4);
  list->AppendByteData("hello", 5);
  list->FinishAppendFrame();
  auto frames = Frames(list);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->fType, 0x12221u);
  EXPECT_EQ(frames[0]->fLength, 3u);
  EXPECT_EQ(frames[0]->Body()[2], 3u);
  EXPECT_EQ(frames[1]->fLength, 0u);
  EXPECT_EQ(frames[2]->fLength, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames[2]->Body()), 5), "hello");
  EXPECT_EQ(list->GetSizeInBytes(), (5u + 2u + 4u) * 4u);
}

// Growth doubles, or takes twice the capacity plus the shortage when one append needs
// more than the capacity again; frames written before move along.
TEST(Framelist, GrowthDoublesOrMakesRoomForTheShortage) {
  struct Case {
    size_t capacity, words, expected;
  } cases[] = {
      {16, 13, 32},                      // just past the limit (14 + 2 > 14): doubles
      {16, 100, 2 * (16 + (2 + 100 - 14))},  // larger than twice the capacity
  };
  for (const Case& c : cases) {
    Ptr<KSL3Framelist> list(new KSL3Framelist(c.capacity));
    std::vector<uint32_t> body(c.words);
    for (size_t i = 0; i < body.size(); ++i) body[i] = uint32_t(i * 7);
    list->AppendFrame(0x1, body.data(), body.size());
    EXPECT_EQ(list->GetCapacityWords(), c.expected) << c.words;
    auto frames = Frames(list);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0]->fLength, c.words);
    EXPECT_EQ(frames[0]->Body()[c.words - 1], uint32_t((c.words - 1) * 7));
  }
}

TEST(Framelist, DrawStringOfFiveCharactersHasSevenBodyWords) {
  Ptr<KSL3Framelist> list(new KSL3Framelist());
  kestrel::KSL3_PodFramepart_DrawString_CommonWithLength pod{11, 22, -3, 4, 5};
  kestrel::KSL3_Write_InMemory_DrawString(list, pod, "abcde");
  XChar2b wide[2] = {{0, 'x'}, {1, 'y'}};
  pod.length = 2;
  kestrel::KSL3_Write_InMemory_DrawImageString16(list, pod, wide);
  pod.length = 0;
  kestrel::KSL3_Write_InMemory_DrawImageString(list, pod, "");
  auto frames = Frames(list);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->fType, uint32_t(kestrel::KSL3_InMemory_DrawString));
  EXPECT_EQ(frames[0]->fLength, 7u);
  EXPECT_EQ(frames[0]->Body()[0], 11u);
  EXPECT_EQ(int32_t(frames[0]->Body()[2]), -3);
  EXPECT_EQ(std::string(kestrel::KSL3_InMemory_TextOf(frames[0]), 5), "abcde");
  EXPECT_EQ(frames[1]->fType, uint32_t(kestrel::KSL3_InMemory_DrawImageString16));
  EXPECT_EQ(frames[1]->fLength, 6u);
  EXPECT_EQ(frames[1]->Body()[4], 2u);
  EXPECT_EQ(frames[2]->fLength, 5u);  // no characters: the text part alone
}

// Counts its live copies, so that a lost or doubled destruction shows.
struct Tracked {
  static int sLive;
  explicit Tracked(int v) : value(v) { ++sLive; }
  Tracked(const Tracked& o) : value(o.value) { ++sLive; }
  ~Tracked() { --sLive; }
  int64_t value;
  double pad;
};
int Tracked::sLive = 0;

class Counted : public kestrel::KSObject {};

struct HoldsPtr {
  uint32_t words[4];
  Ptr<Counted> object;
};

// Strings short enough for the library's inline buffer and longer ones, counted
// pointers and tracked objects survive several growths and go exactly once; every
// object sits on an 8-byte boundary whatever word the frame started at.
TEST(Framelist, ObjectsSurviveGrowthsAndAreReleasedOnce) {
  Ptr<Counted> counted(new Counted());
  int base_count = counted->GetRefCount();
  const std::string long_dir(300, 'd');
  {
    Ptr<KSL3Framelist> list(new KSL3Framelist(8));
    const uint32_t odd[] = {9};
    list->AppendFrame(0x1, odd, 1);  // the next frame starts on an odd word
    kestrel::KSL3_Write_InMemory_ChangeDir(list, "/short");
    kestrel::KSL3_Write_InMemory_ChangeDir(list, long_dir);
    kestrel::KSL3_Write_InMemory_ChangeFilename(list, "/rec/mot.1");
    list->StartAppendFrame(0x1f100);
    list->AppendCppObject<HoldsPtr>(HoldsPtr{{1, 2, 3, 4}, counted});
    list->FinishAppendFrame();
    list->StartAppendFrame(0x1f999);
    list->AppendCppObject<Tracked>(42);
    list->FinishAppendFrame();
    EXPECT_EQ(Tracked::sLive, 1);
    EXPECT_EQ(counted->GetRefCount(), base_count + 1);
    std::vector<uint32_t> big(5000, 7);
    list->AppendFrame(0x2, big.data(), big.size());
    list->AppendFrame(0x2, big.data(), big.size());
    list->AppendFrame(0x2, big.data(), big.size());
    EXPECT_EQ(list->GetObjectCount(), 5u);
    EXPECT_EQ(Tracked::sLive, 1);
    EXPECT_EQ(counted->GetRefCount(), base_count + 1);
    auto frames = Frames(list);
    ASSERT_EQ(frames.size(), 9u);
    for (int i = 1; i <= 5; ++i)
      EXPECT_EQ(reinterpret_cast<uintptr_t>(frames[i]->Object<std::string>()) % 8, 0u) << i;
    EXPECT_EQ(*frames[1]->Object<std::string>(), "/short");
    EXPECT_EQ(*frames[2]->Object<std::string>(), long_dir);
    EXPECT_EQ(*frames[3]->Object<std::string>(), "/rec/mot.1");
    EXPECT_EQ(frames[4]->Object<HoldsPtr>()->object.Get(), counted.Get());
    EXPECT_EQ(frames[4]->Object<HoldsPtr>()->words[3], 4u);
    EXPECT_EQ(frames[5]->Object<Tracked>()->value, 42);
  }
  EXPECT_EQ(Tracked::sLive, 0);
  EXPECT_EQ(counted->GetRefCount(), base_count);
}

}  // namespace
