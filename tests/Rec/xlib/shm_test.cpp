// The shared-memory heap and shared pixmaps on a real Xvfb with MIT-SHM: which segments
// the heap makes (read back from /proc/sysvipc/shm), that blocks never overlap, and that
// a shared pixmap's image shows what the server drew.
#include "XlibTestSupport.h"

#include <stdlib.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "Rec/xlib/ScribShmAlloc.h"

namespace xlib_test {
namespace {

struct SysvSegment {
  std::string perms;
  uint64_t size = 0;
};

// The system's list of shared-memory segments by id.
std::map<int, SysvSegment> Segments() {
  std::map<int, SysvSegment> out;
  std::ifstream in("/proc/sysvipc/shm");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long key;
    int id;
    SysvSegment s;
    if (f >> key >> id >> s.perms >> s.size) out[id] = s;
  }
  return out;
}

// Every test gets a connection of its own, so its heap starts empty.
class ShmTest : public XlibTest {
 protected:
  void SetUp() override {
    XlibTest::SetUp();
    shm = XOpenDisplay(DisplayString(dpy));
    ASSERT_NE(shm, nullptr);
  }
  void TearDown() override {
    XCloseDisplay(shm);
    XlibTest::TearDown();
  }
  Display* shm = nullptr;
};

TEST_F(ShmTest, SegmentsGrowFromOneMebibyteAndBigBlocksGetTheirOwn) {
  ScribShmSegment* seg = nullptr;
  void* small = ScribShmAlloc(shm, 100, &seg);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(seg, nullptr);
  std::map<int, SysvSegment> now = Segments();
  ASSERT_TRUE(now.count(seg->info.shmid));
  EXPECT_EQ(now[seg->info.shmid].size, 0x100000u);
  // The mode bits; 01000 above them says the segment goes with its last detach.
  EXPECT_EQ(std::stoi(now[seg->info.shmid].perms, nullptr, 8) & 0777, 0600);
  EXPECT_NE(std::stoi(now[seg->info.shmid].perms, nullptr, 8) & 01000, 0);
  EXPECT_EQ(ScribShmAlloc_NextTopSegmentSize(shm), 0x155554u);
  EXPECT_GE(static_cast<char*>(small), seg->info.shmaddr);
  EXPECT_LT(static_cast<char*>(small) + 100, seg->end);

  ScribShmSegment* own = nullptr;
  void* big = ScribShmAlloc(shm, 9 << 20, &own);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(own, seg);
  int id = own->info.shmid;
  ASSERT_TRUE(Segments().count(id));
  EXPECT_EQ(Segments()[id].size, 0x901000u);
  memset(big, 0x5a, 9 << 20);
  ScribShmFree(shm, big);
  EXPECT_FALSE(Segments().count(id));  // detached here and by the server: gone
  EXPECT_TRUE(Segments().count(seg->info.shmid));
  ScribShmFree(shm, small);
}

TEST_F(ShmTest, SegmentSizesStopAtThirtyMebibytes) {
  ScribShmSetMallocState(shm);
  EXPECT_EQ(ScribShmDL_mallopt(1, 96), 0);
  EXPECT_EQ(ScribShmDL_mallopt(1, 64), 1);
  EXPECT_EQ(ScribShmDL_mallopt(-3, 0), 1);  // every block in a segment of its own
  std::vector<void*> blocks;
  uint64_t previous = ScribShmAlloc_NextTopSegmentSize(shm);
  for (int i = 0; i < 16; ++i) {
    ScribShmSegment* seg = nullptr;
    blocks.push_back(ScribShmAlloc(shm, 64, &seg));
    ASSERT_NE(blocks.back(), nullptr);
    uint64_t next = ScribShmAlloc_NextTopSegmentSize(shm);
    EXPECT_EQ(next, std::min<uint64_t>(previous / 3 * 4, 0x1e00000u)) << i;
    previous = next;
  }
  EXPECT_EQ(previous, 0x1e00000u);
  for (void* b : blocks) ScribShmFree(shm, b);
}

TEST_F(ShmTest, BlocksNeverOverlapThroughFreesAndMerges) {
  std::mt19937 rng(17);
  struct Block {
    unsigned char* p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Block> live;
  auto check = [&](const Block& b) {
    for (size_t i = 0; i < b.n; i += 7)
      if (b.p[i] != b.fill) return false;
    return b.p[b.n - 1] == b.fill;
  };
  for (int round = 0; round < 4000; ++round) {
    if (!live.empty() && rng() % 3 == 0) {
      size_t i = rng() % live.size();
      ASSERT_TRUE(check(live[i])) << round;
      ScribShmFree(shm, live[i].p);
      live.erase(live.begin() + static_cast<long>(i));
      continue;
    }
    size_t n = 1 + rng() % (rng() % 8 == 0 ? 200000 : 300);
    ScribShmSegment* seg = nullptr;
    auto* p = static_cast<unsigned char*>(ScribShmAlloc(shm, n, &seg));
    ASSERT_NE(p, nullptr) << round;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    ASSERT_TRUE(p >= reinterpret_cast<unsigned char*>(seg->info.shmaddr) &&
                p + n <= reinterpret_cast<unsigned char*>(seg->end));
    unsigned char fill = static_cast<unsigned char>(round);
    memset(p, fill, n);
    live.push_back({p, n, fill});
  }
  for (const Block& b : live) {
    EXPECT_TRUE(check(b));
    ScribShmFree(shm, b.p);
  }
}

TEST_F(ShmTest, ASharedPixmapShowsWhatTheServerDrew) {
  KvError err = nullptr;
  ASSERT_EQ(ScribShm_UseSharedMemory(shm, &err), 1);
  Window r = DefaultRootWindow(shm);
  ScribShmPixmap* p = ScribShm_CreatePixmap(shm, r, 20, 10, DefaultDepth(shm, 0), &err);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(ScribShm_PixmapIsSharedMem(p), 1);
  GC gc = XCreateGC(shm, ScribShm_GetXlibPixmap(p), 0, nullptr);
  XSetForeground(shm, gc, 0x123456);
  XFillRectangle(shm, ScribShm_GetXlibPixmap(p), gc, 2, 2, 5, 5);
  XSync(shm, False);
  EXPECT_EQ(XGetPixel(p->shared_image, 4, 4), 0x123456u);
  EXPECT_EQ(XGetPixel(p->shared_image, 15, 8), 0u);
  XFreeGC(shm, gc);

  // A bitmap copied into a shared pixmap: foreground where the bit is set.
  char bits[2] = {0x01, 0x02};  // rows of 8 pixels: (0, 0) and (1, 1) set
  ScribShmPixmap* b = ScribShm_CreatePixmapFromBitmapData(shm, r, bits, 8, 2, 0xff0000, 0x0000ff,
                                                          DefaultDepth(shm, 0), &err);
  ASSERT_EQ(ScribShm_PixmapIsSharedMem(b), 1);
  XImage* img = XGetImage(shm, ScribShm_GetXlibPixmap(b), 0, 0, 8, 2, AllPlanes, ZPixmap);
  EXPECT_EQ(XGetPixel(img, 0, 0), 0xff0000u);
  EXPECT_EQ(XGetPixel(img, 1, 1), 0xff0000u);
  EXPECT_EQ(XGetPixel(img, 1, 0), 0x0000ffu);
  XDestroyImage(img);
  ScribShm_FreePixmap(shm, b);
  ScribShm_FreePixmap(shm, p);
  EXPECT_EQ(ScribShm_CountPixmaps(shm), 0);
  EXPECT_EQ(err, nullptr);
}

}  // namespace
}  // namespace xlib_test
