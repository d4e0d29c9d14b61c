// The shared-memory heap and shared pixmaps on a real Xvfb with MIT-SHM: which segments
// the heap makes (read back from /proc/sysvipc/shm), that blocks never overlap, and that
// a shared pixmap's image shows what the server drew.
#include "XlibTestSupport.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "Rec/xlib/ScribShmAlloc.h"

namespace xlib_test {
namespace {

// perms stays text because the kernel prints that column in octal; the checks convert it with base
// 8. size is in bytes.
struct SysvSegment {
  std::string perms;
  uint64_t size = 0;
};

// The system's list of shared-memory segments by id.
std::map<int, SysvSegment> Segments() {
  std::map<int, SysvSegment> out;
  // The list is read afresh on each call. If it cannot be opened the map stays empty, which would
  // satisfy a check that an id is gone, so the tests see the id present before they expect it
  // absent.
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
    // The base SetUp must run first, since dpy supplies the name of the server that this second
    // connection goes to.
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
  // The next size is four thirds of the last, dividing first: 1048576 / 3 = 349525, times 4 is
  // 1398100 = 0x155554. Multiplying first would give 0x155555.
  EXPECT_EQ(ScribShmAlloc_NextTopSegmentSize(shm), 0x155554u);
  EXPECT_GE(static_cast<char*>(small), seg->info.shmaddr);
  EXPECT_LT(static_cast<char*>(small) + 100, seg->end);

  ScribShmSegment* own = nullptr;
  // 9 << 20 is 0x900000 bytes, far more than the first segment holds. The segment is expected to
  // be one 4096-byte page larger than the block, since the heap's own data does not fit into an
  // exact 9 MiB.
  void* big = ScribShmAlloc(shm, 9 << 20, &own);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(own, seg);
  // The id is copied out before the free, so nothing has to be read through own once its segment
  // is gone.
  int id = own->info.shmid;
  ASSERT_TRUE(Segments().count(id));
  EXPECT_EQ(Segments()[id].size, 0x901000u);
  // Writing the whole block proves that the mapping really covers it; a mapping that is too short
  // would fault here.
  memset(big, 0x5a, 9 << 20);
  ScribShmFree(shm, big);
  EXPECT_FALSE(Segments().count(id));  // detached here and by the server: gone
  // The small block is still live, so freeing the big one must leave the first segment alone.
  EXPECT_TRUE(Segments().count(seg->info.shmid));
  ScribShmFree(shm, small);
}

TEST_F(ShmTest, SegmentSizesStopAtThirtyMebibytes) {
  // The ScribShmDL_ calls take no display, so the heap they work on has to be selected first. The
  // tests that use them do this before their first such call.
  ScribShmSetMallocState(shm);
  // A return of 0 means the value was refused and 1 that it was taken: 96 is too large for this
  // option, 64 is not.
  EXPECT_EQ(ScribShmDL_mallopt(1, 96), 0);
  EXPECT_EQ(ScribShmDL_mallopt(1, 64), 1);
  EXPECT_EQ(ScribShmDL_mallopt(-3, 0), 1);  // every block in a segment of its own
  std::vector<void*> blocks;
  uint64_t previous = ScribShmAlloc_NextTopSegmentSize(shm);
  // Growing by a third each time, a size of one mebibyte passes thirty after twelve steps (1.333
  // to the 12th is about 31.6), so sixteen blocks reach the limit and then stay there for a few
  // rounds.
  for (int i = 0; i < 16; ++i) {
    ScribShmSegment* seg = nullptr;
    blocks.push_back(ScribShmAlloc(shm, 64, &seg));
    ASSERT_NE(blocks.back(), nullptr);
    uint64_t next = ScribShmAlloc_NextTopSegmentSize(shm);
    // 0x1e00000 is 30 MiB. Once previous equals it, the minimum yields the same value again, so
    // the check also covers the rounds after the limit is reached.
    EXPECT_EQ(next, std::min<uint64_t>(previous / 3 * 4, 0x1e00000u)) << i;
    previous = next;
  }
  EXPECT_EQ(previous, 0x1e00000u);
  for (void* b : blocks) ScribShmFree(shm, b);
}

TEST_F(ShmTest, BlocksNeverOverlapThroughFreesAndMerges) {
  // The fixed seed repeats the same sequence on every run of a build, so the round number printed
  // on failure can be reached again.
  std::mt19937 rng(17);
  struct Block {
    unsigned char* p;
    size_t n;
    unsigned char fill;
  };
  std::vector<Block> live;
  // Samples every seventh byte and the last one, which keeps thousands of checks cheap. For n =
  // 100 it reads offsets 0, 7, ... 98 and then 99. It needs n of at least 1, as b.n - 1 would wrap
  // for an empty block.
  auto check = [&](const Block& b) {
    for (size_t i = 0; i < b.n; i += 7)
      if (b.p[i] != b.fill) return false;
    return b.p[b.n - 1] == b.fill;
  };
  for (int round = 0; round < 4000; ++round) {
    // About one round in three frees a random block and the others allocate, so the live set keeps
    // growing while holes open up between the blocks for the heap to reuse.
    if (!live.empty() && rng() % 3 == 0) {
      size_t i = rng() % live.size();
      // The contents are checked before the free, because afterwards the heap may write its own
      // links into that memory.
      ASSERT_TRUE(check(live[i])) << round;
      ScribShmFree(shm, live[i].p);
      live.erase(live.begin() + static_cast<long>(i));
      continue;
    }
    // One request in eight may be up to 200000 bytes, the rest up to 300, which mixes small chunks
    // with ones that use up a segment quickly. The added 1 rules out the empty size that check
    // cannot handle.
    size_t n = 1 + rng() % (rng() % 8 == 0 ? 200000 : 300);
    ScribShmSegment* seg = nullptr;
    auto* p = static_cast<unsigned char*>(ScribShmAlloc(shm, n, &seg));
    ASSERT_NE(p, nullptr) << round;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    ASSERT_TRUE(p >= reinterpret_cast<unsigned char*>(seg->info.shmaddr) &&
                p + n <= reinterpret_cast<unsigned char*>(seg->end));
    // The fill is the round number modulo 256, so blocks made in nearby rounds differ; rounds 3
    // and 259 share the value 3.
    unsigned char fill = static_cast<unsigned char>(round);
    memset(p, fill, n);
    live.push_back({p, n, fill});
  }
  for (const Block& b : live) {
    EXPECT_TRUE(check(b));
    ScribShmFree(shm, b.p);
  }
}

// The heap as mallinfo sees it once every block is back: one segment, all of it top.
void ExpectEverythingMergedBack(const char* where) {
  // Small freed chunks can wait unmerged in their bins, where they would count in smblks. Trimming
  // first joins them to their neighbours, so the counts below describe the merged heap.
  ScribShmDL_malloc_trim(0);
  ScribShmMallinfo mi = ScribShmDL_mallinfo();
  // The arena must still be the first segment of one mebibyte, so this helper only suits tests
  // whose blocks all fit into it. keepcost equal to arena then means that no byte is left outside
  // the top.
  EXPECT_EQ(mi.arena, 0x100000u) << where;
  EXPECT_EQ(mi.ordblks, 1u) << where;
  EXPECT_EQ(mi.smblks, 0u) << where;
  EXPECT_EQ(mi.hblks, 0u) << where;
  EXPECT_EQ(mi.uordblks, 0u) << where;
  EXPECT_EQ(mi.keepcost, 0x100000u) << where;
}

// Fills each block with its own byte and checks them all: blocks that overlap, or a
// head written into a neighbour, show up as a wrong byte.
struct Blocks {
  struct Block {
    unsigned char* p;
    size_t n;
  };
  std::vector<Block> all;
  void Add(void* p, size_t n) {
    // The push comes before the memset because the fill is the new count: the first block gets 1,
    // the second 2, matching the i + 1 in Intact. Values would repeat after 256 blocks; the tests
    // add fewer than 50.
    all.push_back({static_cast<unsigned char*>(p), n});
    memset(p, static_cast<int>(all.size()), n);
  }
  bool Intact() const {
    for (size_t i = 0; i < all.size(); ++i)
      for (size_t k = 0; k < all[i].n; ++k)
        if (all[i].p[k] != static_cast<unsigned char>(i + 1)) return false;
    return true;
  }
};

TEST_F(ShmTest, AlignedBlocksAreAlignedUsableAndMergeBackWhenFreed) {
  ScribShmSetMallocState(shm);
  // Something to start behind, so that the blocks do not all begin at the segment.
  void* first = ScribShmDL_malloc(100);
  ASSERT_NE(first, nullptr);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Small alignments are raised to 16, the minimum of the heap, and others go up to the next power
  // of two: 17 becomes 32, 48 becomes 64 and 100 becomes 128.
  struct Case {
    size_t alignment;  // asked
    size_t expected;   // the power of two the block honours
  } cases[] = {{0, 16}, {1, 16}, {8, 16}, {16, 16}, {17, 32}, {32, 32}, {48, 64},
               {64, 64}, {100, 128}, {4096, 4096}, {65536, 65536}};
  // A size of 0 must still give a block of its own that can be freed. With eleven alignments this
  // makes 44 blocks.
  const size_t sizes[] = {0, 1, 100, 5000};
  Blocks blocks;
  std::vector<void*> order;
  for (const Case& c : cases)
    for (size_t n : sizes) {
      void* p = ScribShmDL_memalign(c.alignment, n);
      ASSERT_NE(p, nullptr) << c.alignment << " " << n;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.expected, 0u) << c.alignment << " " << n;
      EXPECT_GE(ScribShmDL_malloc_usable_size(p), n);
      blocks.Add(p, n);
      order.push_back(p);
    }
  void* v = ScribShmDL_valloc(10);
  void* pv = ScribShmDL_pvalloc(10);
  void* pv0 = ScribShmDL_pvalloc(0);
  ASSERT_TRUE(v && pv && pv0);
  for (void* p : {v, pv, pv0}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % page, 0u);
  // pvalloc rounds the size up to whole pages, so a request for 10 bytes must offer a full page.
  // That is why pv is filled with page bytes below, but v with only 10.
  EXPECT_GE(ScribShmDL_malloc_usable_size(pv), page);
  blocks.Add(v, 10);
  blocks.Add(pv, page);
  order.insert(order.end(), {v, pv, pv0});
  EXPECT_TRUE(blocks.Intact());
  // Freed in a shuffled order, every leading and trailing piece merges again.
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  for (void* p : order) ScribShmDL_free(p);
  ScribShmDL_free(first);
  ExpectEverythingMergedBack("after the aligned blocks");
}

// The id of the SysV segment mapped at `p` in this process (the inode column of
// /proc/self/maps), or -1.
int ShmidAt(const void* p) {
  std::ifstream in("/proc/self/maps");
  std::string line;
  const auto at = reinterpret_cast<uintptr_t>(p);
  while (std::getline(in, line)) {
    // Only SysV mappings carry a segment id in the inode column; for an ordinary file the number
    // would mean something else.
    if (line.find("/SYSV") == std::string::npos) continue;
    uintptr_t from = 0, to = 0;
    std::string perms, offset, dev;
    long inode = -1;
    char dash;
    std::istringstream f(line);
    // Addresses are hexadecimal but the inode is decimal, hence the switch back. From "1000-3000
    // rw-s 00000000 00:01 7 /SYSV..." it reads from = 0x1000, to = 0x3000 and inode = 7; address
    // 0x2fff belongs to it, 0x3000 does not.
    f >> std::hex >> from >> dash >> to >> perms >> offset >> dev >> std::dec >> inode;
    if (at >= from && at < to) return static_cast<int>(inode);
  }
  return -1;
}

TEST_F(ShmTest, AnAlignedBigBlockHasItsOwnSegmentAndGivesItBack) {
  ScribShmSetMallocState(shm);
  for (size_t alignment : {size_t{4096}, size_t{1} << 20}) {
    void* p = ScribShmDL_memalign(alignment, 9 << 20);
    ASSERT_NE(p, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    EXPECT_GE(ScribShmDL_malloc_usable_size(p), size_t{9} << 20);
    memset(p, 0x33, 9 << 20);
    ScribShmMallinfo mi = ScribShmDL_mallinfo();
    EXPECT_EQ(mi.hblks, 1u);
    EXPECT_GE(mi.hblkhd, size_t{9} << 20);
    EXPECT_EQ(mi.arena, 0u) << "no top segment for a block of its own";
    // The id has to be looked up while the block is live, since the free removes the mapping that
    // ShmidAt searches for.
    int id = ShmidAt(p);
    ASSERT_NE(id, -1);
    // p is at least page-aligned, so the 16 bytes before it lie in the previous page. A block
    // placed right at the start of the mapping would fail here.
    EXPECT_EQ(ShmidAt(static_cast<char*>(p) - 16), id) << "the whole chunk lies in the segment";
    EXPECT_TRUE(Segments().count(id));
    ScribShmDL_free(p);
    EXPECT_FALSE(Segments().count(id)) << "the segment goes with the block, alignment " << alignment;
    EXPECT_EQ(ScribShmDL_mallinfo().hblks, 0u);
    EXPECT_EQ(ScribShmDL_mallinfo().hblkhd, 0u);
  }
}

TEST_F(ShmTest, IndependentBlocksAreSeparateChunksThatFreeOneByOne) {
  ScribShmSetMallocState(shm);
  // Dirty memory first, so that zeroing is seen.
  void* dirty = ScribShmDL_malloc(20000);
  memset(dirty, 0xee, 20000);
  ScribShmDL_free(dirty);

  // Given no array, the call allocates one from the heap itself, so same is a block to free as
  // well as the five it points to. With an array passed in, as for given below, that array is
  // returned.
  void** same = ScribShmDL_independent_calloc(5, 100, nullptr);
  ASSERT_NE(same, nullptr);
  const size_t sizes[] = {1, 0, 300, 5000, 40};
  void* given[5] = {};
  void** mixed = ScribShmDL_independent_comalloc(5, sizes, given);
  ASSERT_EQ(mixed, given);
  void* zeroSized[3] = {};
  ASSERT_EQ(ScribShmDL_independent_calloc(3, 0, zeroSized), zeroSized);
  // The value 1 is a marker no allocation would return: with a count of 0 the array must come back
  // without being written to.
  void* none[1] = {reinterpret_cast<void*>(1)};
  EXPECT_EQ(ScribShmDL_independent_calloc(0, 100, none), none);
  EXPECT_EQ(none[0], reinterpret_cast<void*>(1)) << "nothing to fill";
  void** empty = ScribShmDL_independent_comalloc(0, sizes, nullptr);
  ASSERT_NE(empty, nullptr) << "an empty array is still a block to free";

  Blocks blocks;
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(same[i], nullptr);
    EXPECT_GE(ScribShmDL_malloc_usable_size(same[i]), 100u);
    // The zero check must come before blocks.Add, which overwrites the block with its fill byte.
    for (int k = 0; k < 100; ++k) ASSERT_EQ(static_cast<unsigned char*>(same[i])[k], 0) << i << " " << k;
    if (i > 0) {
      EXPECT_GT(same[i], same[i - 1]) << "one after the other";
    }
    blocks.Add(same[i], 100);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(ScribShmDL_malloc_usable_size(mixed[i]), sizes[i]);
    blocks.Add(mixed[i], sizes[i]);
  }
  for (void* p : zeroSized) EXPECT_NE(p, nullptr);
  EXPECT_TRUE(zeroSized[0] != zeroSized[1] && zeroSized[1] != zeroSized[2]);
  EXPECT_TRUE(blocks.Intact());

  // Any order, the pointer array among them.
  std::vector<void*> order(same, same + 5);
  // The five pointers were copied out above because same is freed somewhere in the shuffled order,
  // and reading them from it after that would touch freed memory.
  order.push_back(same);
  order.insert(order.end(), given, given + 5);
  order.insert(order.end(), zeroSized, zeroSized + 3);
  order.push_back(empty);
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (void* p : order) ScribShmDL_free(p);
  ExpectEverythingMergedBack("after the independent blocks");
}

TEST_F(ShmTest, SizesThatOverflowFailWithoutTouchingTheHeap) {
  ScribShmSetMallocState(shm);
  // A live, filled block gives the refused calls something to damage: its bytes are compared at
  // the end, and the counters after each case.
  void* keep = ScribShmDL_malloc(1000);
  memset(keep, 0x44, 1000);
  const size_t max = SIZE_MAX;
  // Sizes whose sum or product wraps around to a few bytes.
  const size_t halves[] = {max / 2, max / 2};
  const size_t largest[] = {max};
  void* out[2] = {};
  // With a 64-bit size_t, an alignment of max / 2 + 2 is 2^63 + 1. The next power of two would be
  // 2^64, which does not fit, so that case expects EINVAL where the oversized requests expect
  // ENOMEM.
  struct Case {
    const char* name;
    std::function<void*()> call;
    int error;
  } cases[] = {
      {"memalign of a size near the end", [&] { return ScribShmDL_memalign(64, max - 100); }, ENOMEM},
      {"memalign of the largest size", [&] { return ScribShmDL_memalign(4096, max); }, ENOMEM},
      {"memalign of an alignment beyond half", [&] { return ScribShmDL_memalign(max / 2 + 2, 10); }, EINVAL},
      {"valloc near the end", [&] { return ScribShmDL_valloc(max - 10); }, ENOMEM},
      {"pvalloc rounding past the end", [&] { return ScribShmDL_pvalloc(max); }, ENOMEM},
      {"pvalloc within a page of the end", [&] { return ScribShmDL_pvalloc(max - 5); }, ENOMEM},
      {"independent_calloc count times size",
       [&] { return static_cast<void*>(ScribShmDL_independent_calloc(3, max / 2, out)); }, ENOMEM},
      {"independent_calloc of many 32-byte chunks",  // 2^59 + 1 chunks: 32 bytes in all
       [&] { return static_cast<void*>(ScribShmDL_independent_calloc((max >> 5) + 2, 1, out)); }, ENOMEM},
      {"independent_calloc pointer array",  // 2^61 + 1 pointers: 8 bytes in all
       [&] { return static_cast<void*>(ScribShmDL_independent_calloc((max >> 3) + 2, 1, nullptr)); }, ENOMEM},
      {"independent_comalloc sum",
       [&] { return static_cast<void*>(ScribShmDL_independent_comalloc(2, halves, out)); }, ENOMEM},
      {"independent_comalloc one too large",
       [&] { return static_cast<void*>(ScribShmDL_independent_comalloc(1, largest, out)); }, ENOMEM},
  };
  const ScribShmMallinfo before = ScribShmDL_mallinfo();
  for (const Case& c : cases) {
    // Cleared for each case, so that the code left by the previous refusal cannot pass for this
    // one's.
    errno = 0;
    EXPECT_EQ(c.call(), nullptr) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    ScribShmMallinfo now = ScribShmDL_mallinfo();
    EXPECT_EQ(memcmp(&now, &before, sizeof now), 0) << c.name;
  }
  EXPECT_EQ(out[0], nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char*>(keep)[i], 0x44);
  ScribShmDL_free(keep);
  ExpectEverythingMergedBack("after the refusals");
}

TEST_F(ShmTest, MallinfoCountsTopFastAndFreeChunks) {
  ScribShmSetMallocState(shm);
  ScribShmMallinfo mi = ScribShmDL_mallinfo();
  // Before the first allocation there is no segment, yet the empty top already counts as one
  // ordinary chunk.
  EXPECT_EQ(mi.arena, 0u);
  EXPECT_EQ(mi.ordblks, 1u);
  EXPECT_EQ(mi.uordblks, 0u);
  // A chunk is the requested size plus 8 bytes, rounded up to a multiple of 16: 1000 gives 1008,
  // 200 gives 208 and 3000 gives 3008.
  void* fast = ScribShmDL_malloc(40);       // a 48-byte chunk, fast when freed
  void* a = ScribShmDL_malloc(1000);        // 1008
  void* fence = ScribShmDL_malloc(200);     // keeps a from merging into the top
  void* b = ScribShmDL_malloc(3000);        // 3008
  void* fence2 = ScribShmDL_malloc(200);
  mi = ScribShmDL_mallinfo();
  EXPECT_EQ(mi.arena, 0x100000u);
  // The five chunks take 4480 bytes, which leaves 1048576 - 4480 = 1044096 free. Nothing has been
  // freed yet, so all of that is top and keepcost equals fordblks.
  EXPECT_EQ(mi.uordblks, 48u + 1008 + 208 + 3008 + 208);
  EXPECT_EQ(mi.fordblks + mi.uordblks, mi.arena);
  EXPECT_EQ(mi.keepcost, mi.fordblks);
  EXPECT_EQ(mi.usmblks, 0x100000u);
  ScribShmDL_free(fast);
  ScribShmDL_free(a);
  ScribShmDL_free(b);
  mi = ScribShmDL_mallinfo();
  EXPECT_EQ(mi.smblks, 1u);
  EXPECT_EQ(mi.fsmblks, 48u);
  EXPECT_EQ(mi.ordblks, 3u);  // top, a, b
  // Only the two fences count as used. The freed fast chunk is reported in fsmblks, and the top
  // keeps its size because fence2 separates it from b.
  EXPECT_EQ(mi.uordblks, 208u + 208);
  EXPECT_EQ(mi.keepcost, 0x100000u - 48 - 1008 - 208 - 3008 - 208);
  ScribShmDL_free(fence);  // a, fence and b become one; the fast chunk stays in its bin
  mi = ScribShmDL_mallinfo();
  EXPECT_EQ(mi.ordblks, 2u);
  EXPECT_EQ(mi.smblks, 1u);
  ScribShmDL_free(fence2);
  ExpectEverythingMergedBack("after the counted blocks");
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
  // Drawing requests are only queued, and XGetPixel on the shared image reads memory without
  // asking the server. Without this round trip the pixels could be read before they are drawn.
  XSync(shm, False);
  EXPECT_EQ(XGetPixel(p->shared_image, 4, 4), 0x123456u);
  // The filled square covers 2 to 6 in both directions, so (4, 4) lies inside it and (15, 8)
  // outside.
  EXPECT_EQ(XGetPixel(p->shared_image, 15, 8), 0u);
  XFreeGC(shm, gc);

  // A bitmap copied into a shared pixmap: foreground where the bit is set.
  char bits[2] = {0x01, 0x02};  // rows of 8 pixels: (0, 0) and (1, 1) set
  ScribShmPixmap* b = ScribShm_CreatePixmapFromBitmapData(shm, r, bits, 8, 2, 0xff0000, 0x0000ff,
                                                          DefaultDepth(shm, 0), &err);
  ASSERT_EQ(ScribShm_PixmapIsSharedMem(b), 1);
  // XGetImage waits for a reply, and the server handles earlier requests of the connection first,
  // so no XSync is needed here.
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
