/*
 * Checks a growable byte buffer: how its capacity grows, how it treats bytes beyond its end, and
 * how it exchanges data with descriptors and zlib. The fixture gives a test an empty buffer s and
 * an error slot err that the calls share. Content is compared through Contents, while length and
 * capacity are read straight from the struct where the allocation itself matters.
 */
#include "base/KSDynString.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Goes by pointer and length, so NUL bytes survive; a buffer without data yet gives an empty
// string.
std::string Contents(const KSDynString* s) {
  char* data = nullptr;
  uint64_t length = 0;
  KSDynString_GetData(s, &data, &length);
  return std::string(data ? data : "", length);
}

class DynStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = KSDynString_New(&err);
    ASSERT_NE(s, nullptr);
  }
  // The slot must still be null here, so the calls on descriptor 999 must report failure by their
  // result alone.
  void TearDown() override {
    KSDynString_Delete(s);
    EXPECT_EQ(err, nullptr);
  }
  KvError err = nullptr;
  KSDynString* s = nullptr;
};

// When an append does not fit, the new capacity is the larger of twice the old one and the length
// needed: 11 bytes in 10 give 20, but 111 bytes in 20 give 111, as 40 would not do.
TEST_F(DynStringTest, GrowthRule) {
  EXPECT_EQ(s->data, nullptr);
  EXPECT_EQ(s->capacity, 0u);
  struct Step {
    uint64_t append, length, capacity;
  } steps[] = {{10, 10, 10}, {1, 11, 20}, {100, 111, 111}, {1, 112, 222}, {0, 112, 222}};
  std::string want;
  for (const Step& st : steps) {
    // The letter depends on the length so far (a, k, l, h), so a piece put in the wrong place
    // shows.
    std::string piece(st.append, static_cast<char>('a' + want.size() % 26));
    KSDynString_AppendData(s, piece.data(), piece.size(), &err);
    want += piece;
    EXPECT_EQ(KSDynString_GetSize(s), st.length);
    EXPECT_EQ(s->capacity, st.capacity);
  }
  EXPECT_EQ(Contents(s), want);
  KSDynString_AppendChar(s, '\0', &err);  // bytes, not text
  EXPECT_EQ(Contents(s), want + std::string(1, '\0'));
  // Twice 222 is only 444, so the capacity becomes exactly the 1000 asked for.
  KSDynString_PrepareForSize(s, 1000, &err);
  EXPECT_EQ(s->capacity, 1000u);
  EXPECT_EQ(Contents(s), want + std::string(1, '\0'));
  KSDynString_Grow(s, &err);
  EXPECT_EQ(s->capacity, 2000u);
}

// Doubling zero would stay at zero, so an explicit grow starts at 64.
TEST_F(DynStringTest, GrowFromSmall) {
  KSDynString_Grow(s, &err);
  EXPECT_EQ(s->capacity, 64u);
  KSDynString_Grow(s, &err);
  EXPECT_EQ(s->capacity, 128u);
}

TEST_F(DynStringTest, AppendAnotherAndItself) {
  KSDynString* o = KSDynString_sprintf(&err, "%s", "xyz");
  KSDynString_Append(s, o, &err);
  // The three bytes fill the capacity, so this append must enlarge the very buffer it copies from.
  KSDynString_Append(s, s, &err);
  EXPECT_EQ(Contents(s), "xyzxyz");
  KSDynString_Delete(o);
}

TEST_F(DynStringTest, SetAndGetAt) {
  KSDynString_SetDataAt(s, 5, "ab", 2, &err);
  EXPECT_EQ(Contents(s), std::string(5, '\0') + "ab");
  KSDynString_SetDataAt(s, 1, "Q", 1, &err);  // inside: length stays
  EXPECT_EQ(Contents(s), std::string(1, '\0') + "Q" + std::string(3, '\0') + "ab");
  KSDynString* t = KSDynString_New(&err);
  KSDynString_AppendData(t, "01234", 5, &err);
  // Filled with x so that the zeros expected past the end are seen to be written, not left over.
  char out[4] = {'x', 'x', 'x', 'x'};
  KSDynString_GetDataAt(t, 3, out, 4);
  EXPECT_EQ(std::string(out, 4), std::string("34") + std::string(2, '\0'));
  KSDynString_GetDataAt(t, 9, out, 4);
  EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
  KSDynString_Delete(t);
}

TEST_F(DynStringTest, Sprintf) {
  std::string text(3000, 'k');
  KSDynString* f = KSDynString_sprintf(&err, "%s", text.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->length, 3000u);
  // Capacity equals length, so it counts no terminating NUL.
  EXPECT_EQ(f->capacity, 3000u);
  EXPECT_EQ(Contents(f), text);
  KSDynString_Delete(f);
  f = KSDynString_sprintf(&err, "%d-%s", 12, "ab");
  EXPECT_EQ(Contents(f), "12-ab");
  EXPECT_EQ(f->capacity, 5u);
  KSDynString_Delete(f);
  f = KSDynString_sprintf(&err, "%s", "");
  EXPECT_EQ(f->length, 0u);
  KSDynString_Delete(f);
}

TEST_F(DynStringTest, AppendFromPipeGrowsFrom64) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string data(100, '\0');
  for (int i = 0; i < 100; ++i) data[i] = static_cast<char>(i * 3);
  ASSERT_EQ(write(p[1], data.data(), 100), 100);
  // Without this the read would wait for more data instead of meeting the end of file.
  close(p[1]);
  EXPECT_EQ(KSDynString_AppendFromFileDescriptor(s, p[0], &err), 0);
  EXPECT_EQ(s->length, 100u);
  // Starting from nothing, 100 bytes take two steps: 64, then 128.
  EXPECT_EQ(s->capacity, 128u);
  EXPECT_EQ(Contents(s), data);
  close(p[0]);
  // A failing read is returned as such.
  EXPECT_LT(KSDynString_AppendFromFileDescriptor(s, 999, &err), 0);
  EXPECT_EQ(Contents(s), data);
}

TEST_F(DynStringTest, WriteToDescriptor) {
  std::string data(200000, 'w');
  KSDynString_AppendData(s, data.data(), data.size(), &err);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // Nobody reads until the write has returned; 200000 bytes exceed a pipe's usual 64 KiB and would
  // block forever.
  fcntl(p[0], F_SETPIPE_SZ, 1 << 20);
  EXPECT_EQ(KSDynString_WriteToFileDescriptor(s, p[1], &err), 200000);
  close(p[1]);
  KSDynString* back = KSDynString_New(&err);
  KSDynString_AppendFromFileDescriptor(back, p[0], &err);
  EXPECT_EQ(Contents(back), data);
  KSDynString_Delete(back);
  close(p[0]);
  // A failing write gives 0, whereas a failing read gives a negative result.
  EXPECT_EQ(KSDynString_WriteToFileDescriptor(s, 999, &err), 0);
}

// Holds at most 1 MiB of output; a broken or larger stream gives a marker that fails the
// comparison.
std::string Inflate(const std::string& z) {
  std::vector<unsigned char> out(1 << 20);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK) return "<bad>";
  return std::string(reinterpret_cast<char*>(out.data()), n);
}

TEST_F(DynStringTest, CompressWithZlib) {
  KSDynString* z = KSDynString_CompressWithZlib(s, 9, &err);
  ASSERT_NE(z, nullptr);
  // Even no input makes a complete stream: header, empty block and checksum. The length is
  // explicit because the literal contains NULs.
  EXPECT_EQ(Contents(z), std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  KSDynString_Delete(z);
  std::string data;
  // The index is unsigned because 49999 squared, about 2.5 billion, would overflow an int.
  for (unsigned i = 0; i < 50000; ++i) data += static_cast<char>((i * i) >> 3);
  KSDynString_AppendData(s, data.data(), data.size(), &err);
  z = KSDynString_CompressWithZlib(s, 1, &err);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(Inflate(Contents(z)), data);
  KSDynString_Delete(z);
  EXPECT_EQ(KSDynString_DecompressWithZlib(), nullptr);
}

}  // namespace
