/* Shared plumbing of the frame families (C++ only, not part of the C interface): a
 * frame writer that brackets one frame, and a field reader that keeps the "a field
 * that did not come whole leaves its out-parameter alone" rule in one place.
 *
 * Buffers whose size comes from a file are never allocated from the stored number
 * alone: they grow as bytes really arrive, and a size that no real frame can have is
 * refused, so a damaged frame costs at most its own size. */
#ifndef KREL_RECFILE_KVL3FRAMESIO_H
#define KREL_RECFILE_KVL3FRAMESIO_H

#ifndef __cplusplus
#error "KvL3FramesIO.h is internal to the frame implementations"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sys/time.h>

#include "recfile/KvL3.h"

namespace kvl3frames {

// Arrays of elements that a frame ends inside keep their stored count (with zeroed
// missing elements) up to this size: the largest X request (BIG-REQUESTS) is 16 MiB,
// so no recorded array is bigger. Beyond it the count shrinks to what really came.
constexpr uint64_t kMaxPaddedArrayBytes = 16u << 20;
// No single buffer handed out by a reader is larger than this.
constexpr uint64_t kMaxBufferBytes = 1ull << 30;

class Writer {
 public:
  Writer(KvL3OutFile_struct* file, uint32_t type, KvError* err)
      : l2_(KvL3GetL2OutFile(file)), err_(err) {
    KvL2StartFrame(l2_, type, err_);
  }
  ~Writer() { KvL2EndFrame(l2_, err_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  KvL2OutFile_struct* l2() const { return l2_; }
  KvError* err() const { return err_; }

  void Bytes(const void* p, uint64_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      int piece = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
      KvL2WriteByteData(l2_, c, piece, err_);
      c += piece;
      n -= static_cast<uint64_t>(piece);
    }
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) { Bytes(&v, 2); }
  void I16(int16_t v) { Bytes(&v, 2); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  void I32(int32_t v) { Bytes(&v, 4); }
  void U64(uint64_t v) { Bytes(&v, 8); }
  void Time(int64_t sec, int64_t usec) {
    U32(static_cast<uint32_t>(sec));
    U32(static_cast<uint32_t>(usec));
  }
  void Time(const struct timeval* tv) {
    if (tv)
      Time(tv->tv_sec, tv->tv_usec);
    else
      Time(0, 0);
  }
  void Counted(const char* s) { KvL3_WriteCountedString(l2_, s, err_); }

 private:
  KvL2OutFile_struct* l2_;
  KvError* err_;
};

class Reader {
 public:
  Reader(KvL3InFile_struct* file, KvError* err) : f_(file), err_(err) {}

  KvL3InFile_struct* file() const { return f_; }
  KvError* err() const { return err_; }

  // Up to n bytes; returns how many came (fewer is noted as a short frame).
  uint64_t Some(void* dst, uint64_t n) {
    char* c = static_cast<char*>(dst);
    uint64_t total = 0;
    while (total < n) {
      uint64_t left = n - total;
      int piece = left > (1u << 30) ? (1 << 30) : static_cast<int>(left);
      int got = 0;
      KvL3_Read(f_, c + total, piece, &got, err_);
      if (got <= 0) break;
      total += static_cast<uint64_t>(got);
      if (got < piece) break;
    }
    // Every caller wants all n: fewer means the frame holds less than its fields.
    if (total < n) KvL3NoteShortField(f_);
    return total;
  }
  bool Bytes(void* dst, uint64_t n) { return Some(dst, n) == n; }

  bool U8(uint8_t* out) { return Bytes(out, 1); }
  bool U16(uint16_t* out) {
    uint16_t v;
    if (!Bytes(&v, 2)) return false;
    *out = KvL3_TranslateUINT16(f_, v);
    return true;
  }
  bool I16(int16_t* out) {
    uint16_t v;
    if (!U16(&v)) return false;
    *out = static_cast<int16_t>(v);
    return true;
  }
  bool U32(uint32_t* out) {
    uint32_t v;
    if (!Bytes(&v, 4)) return false;
    *out = KvL3_TranslateUINT32(f_, v);
    return true;
  }
  bool I32(int32_t* out) {
    uint32_t v;
    if (!U32(&v)) return false;
    *out = static_cast<int32_t>(v);
    return true;
  }
  bool U64(uint64_t* out) {
    uint64_t v;
    if (!Bytes(&v, 8)) return false;
    *out = KvL3_TranslateUINT64(f_, v);
    return true;
  }
  // A uint32 widened into an unsigned long without sign extension.
  bool ULong(unsigned long* out) {
    uint32_t v;
    if (!U32(&v)) return false;
    *out = v;
    return true;
  }
  // A 32-bit value widened into a long with sign extension (event masks).
  bool SLong(long* out) {
    int32_t v;
    if (!I32(&v)) return false;
    *out = v;
    return true;
  }
  bool Int(int* out) {
    int32_t v;
    if (!I32(&v)) return false;
    *out = v;
    return true;
  }
  // Seconds then microseconds, each widened without sign; a field that is short ends
  // the value and leaves the rest unchanged.
  bool Time(struct timeval* tv) {
    uint32_t v;
    if (!U32(&v)) return false;
    tv->tv_sec = static_cast<time_t>(v);
    if (!U32(&v)) return false;
    tv->tv_usec = static_cast<suseconds_t>(v);
    return true;
  }
  int Counted(char** out) { return KvL3_ReadCountedString(f_, out, err_); }

  // Exactly n bytes into a new buffer of max(n, pad_to) bytes (zeros after the data),
  // grown as the data arrives. Null when they do not all come, when the size is beyond
  // any real frame, or when memory runs out (err then holds the out-of-memory record).
  char* Block(uint64_t n, uint64_t pad_to = 0, uint64_t lead = 0);

  // A count and that many 32-bit words, turned into host order, in a new buffer. Null
  // when the count does not come, is negative (it has no meaning for a list) or the words
  // do not all come; *n holds the count whenever it came.
  uint32_t* WordList(int32_t* n);

  // count elements of elem_size bytes, each read by read_one (which returns false when
  // the element did not come whole). See ReadElementArray for the rules.
  template <typename T, typename F>
  bool Elements(int32_t* count, T** out, F read_one);

 private:
  KvL3InFile_struct* f_;
  KvError* err_;
};

inline char* Reader::Block(uint64_t n, uint64_t pad_to, uint64_t lead) {
  uint64_t want = lead + n;
  if (want < n || want > kMaxBufferBytes) return nullptr;
  uint64_t full = want > pad_to ? want : pad_to;
  if (full > kMaxBufferBytes) return nullptr;
  // Start small and double: a stored length only costs memory once the bytes it
  // promises have arrived.
  uint64_t cap = n < (64u << 10) ? n : (64u << 10);
  if (lead == 0 && cap < full && full <= (64u << 10)) cap = full;
  if (cap == 0) cap = 1;
  char* buf = static_cast<char*>(Kvmem_alloc(cap, err_));
  if (!buf) return nullptr;
  uint64_t have = 0;
  while (have < n) {
    if (have == cap) {
      uint64_t ncap = cap * 2 < n ? cap * 2 : n;
      char* nb = static_cast<char*>(std::realloc(buf, ncap));
      if (!nb) {
        std::free(buf);
        Kvmem_SetOutOfMemError(err_);
        return nullptr;
      }
      buf = nb;
      cap = ncap;
    }
    uint64_t room = (n < cap ? n : cap) - have;
    uint64_t got = Some(buf + have, room);
    have += got;
    if (got < room) {
      std::free(buf);
      return nullptr;
    }
  }
  if (lead == 0 && full <= cap) {
    if (cap > n) std::memset(buf + n, 0, cap - n);
    return buf;
  }
  char* out = static_cast<char*>(lead == 0 ? std::realloc(buf, full) : std::malloc(full));
  if (!out) {
    std::free(buf);
    Kvmem_SetOutOfMemError(err_);
    return nullptr;
  }
  if (lead != 0) {
    std::memset(out, 0, lead);
    if (n) std::memcpy(out + lead, buf, n);
    std::free(buf);
  }
  if (full > want) std::memset(out + want, 0, full - want);
  return out;
}

// Value lists under a mask (GC values, window attributes): a table names, in stored
// order, each member's mask bit, its C type and where it sits in the struct. Every
// member is stored as 32 bits, whatever its width in memory.
enum MemberKind { kInt, kULong, kSLong, kId };
struct MaskedMember {
  unsigned long bit;
  MemberKind kind;
  size_t offset;
};

inline uint32_t GetMember(const void* s, const MaskedMember& m) {
  const char* p = static_cast<const char*>(s) + m.offset;
  switch (m.kind) {
    case kInt: return static_cast<uint32_t>(*reinterpret_cast<const int*>(p));
    case kULong: return static_cast<uint32_t>(*reinterpret_cast<const unsigned long*>(p));
    case kSLong: return static_cast<uint32_t>(*reinterpret_cast<const long*>(p));
    case kId: return *reinterpret_cast<const uint32_t*>(p);
  }
  return 0;
}

inline void SetMember(void* s, const MaskedMember& m, uint32_t v) {
  char* p = static_cast<char*>(s) + m.offset;
  switch (m.kind) {
    case kInt: *reinterpret_cast<int*>(p) = static_cast<int32_t>(v); break;
    case kULong: *reinterpret_cast<unsigned long*>(p) = v; break;
    case kSLong: *reinterpret_cast<long*>(p) = static_cast<int32_t>(v); break;
    case kId: *reinterpret_cast<uint32_t*>(p) = v; break;
  }
}

// The mask and then the members it names, into block; returns how many words it filled.
template <size_t N>
int PackMasked(uint32_t* block, uint32_t mask, const void* s, const MaskedMember (&members)[N]) {
  int n = 0;
  block[n++] = mask;
  for (const MaskedMember& m : members)
    if (mask & m.bit) block[n++] = GetMember(s, m);
  return n;
}

// The members mask names, in table order; a member that does not come whole ends the
// list (false) and leaves it and the ones after it unchanged.
template <size_t N>
bool ReadMasked(Reader& r, uint32_t mask, void* s, const MaskedMember (&members)[N]) {
  for (const MaskedMember& m : members) {
    if (!(mask & m.bit)) continue;
    uint32_t v;
    if (!r.U32(&v)) return false;
    SetMember(s, m, v);
  }
  return true;
}

// Frames made only of 32-bit fields (ids, counts, coordinates), written in the order given.
inline void WriteIds(KvL3OutFile_struct* file, uint32_t type, std::initializer_list<uint32_t> ids, KvError* err) {
  Writer w(file, type, err);
  for (uint32_t v : ids) w.U32(v);
}

// Their readers: each out-parameter is set only when its field came whole, and the first
// short field ends the frame (0).
template <typename T>
int ReadWords(KvL3InFile_struct* file, std::initializer_list<T*> outs, KvError* err) {
  static_assert(sizeof(T) == 4, "32-bit fields only");
  Reader r(file, err);
  for (T* o : outs) {
    uint32_t v;
    if (!r.U32(&v)) return 0;
    *o = static_cast<T>(v);
  }
  return 1;
}
inline int ReadIds(KvL3InFile_struct* file, std::initializer_list<uint32_t*> outs, KvError* err) {
  return ReadWords<uint32_t>(file, outs, err);
}
inline int ReadInts(KvL3InFile_struct* file, std::initializer_list<int32_t*> outs, KvError* err) {
  return ReadWords<int32_t>(file, outs, err);
}

inline uint32_t* Reader::WordList(int32_t* n) {
  if (!I32(n)) return nullptr;
  if (*n < 0) return nullptr;
  char* buf = Block(static_cast<uint64_t>(*n) * 4);
  if (!buf) return nullptr;
  uint32_t* words = reinterpret_cast<uint32_t*>(buf);
  for (int32_t i = 0; i < *n; ++i) {
    uint32_t v;
    std::memcpy(&v, &words[i], 4);
    v = KvL3_TranslateUINT32(f_, v);
    std::memcpy(&words[i], &v, 4);
  }
  return words;
}

// Element arrays after their count: a negative count gives a zeroed one-element buffer
// and reads nothing (the count keeps its value). Otherwise elements are read in order
// until the count is reached or one does not come whole; a missing element ends the
// reading. The buffer handed out holds *count elements (one byte for 0) with the
// missing ones zero — unless a count beyond any real request was cut short, in which
// case *count shrinks to the elements that came. Fails only when memory runs out.
template <typename T, typename F>
bool Reader::Elements(int32_t* count, T** out, F read_one) {
  int32_t n = *count;
  if (n < 0) {
    T* one = static_cast<T*>(Kvmem_alloc(sizeof(T), err_));
    if (!one) return false;
    std::memset(one, 0, sizeof(T));
    *out = one;
    return true;
  }
  uint64_t want = static_cast<uint64_t>(n);
  uint64_t cap = want < 4096 ? want : 4096;
  T* buf = static_cast<T*>(Kvmem_alloc(cap ? cap * sizeof(T) : 1, err_));
  if (!buf) return false;
  uint64_t have = 0;
  while (have < want) {
    if (have == cap) {
      uint64_t ncap = cap * 2 < want ? cap * 2 : want;
      T* nb = static_cast<T*>(std::realloc(buf, ncap * sizeof(T)));
      if (!nb) {
        std::free(buf);
        Kvmem_SetOutOfMemError(err_);
        return false;
      }
      buf = nb;
      cap = ncap;
    }
    if (!read_one(&buf[have])) break;
    ++have;
  }
  if (have < want) {
    if (want * sizeof(T) <= kMaxPaddedArrayBytes) {
      if (cap < want) {
        T* nb = static_cast<T*>(std::realloc(buf, want * sizeof(T)));
        if (!nb) {
          std::free(buf);
          Kvmem_SetOutOfMemError(err_);
          return false;
        }
        buf = nb;
      }
      std::memset(static_cast<void*>(buf + have), 0, (want - have) * sizeof(T));
    } else {
      *count = static_cast<int32_t>(have);
    }
  }
  *out = buf;
  return true;
}

}  // namespace kvl3frames

#endif
