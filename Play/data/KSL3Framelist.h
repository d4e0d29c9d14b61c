// Frame lists: runs of layer-3 frames in memory, framed as in a recording file (a word
// with the body length in words, a word with the type, the body), so that one thread
// can read a recording ahead and another replay it. Besides plain frames a list holds
// in-memory frames whose bodies are live C++ objects (strings, counted pointers); the
// list copies them when its buffer grows and destroys them when it goes.
//
// A list is filled by one thread, handed over through a Ptr and then only read: it has
// no lock. Pointers into the buffer (AppendReserveData, AppendCppObject, AppendPod) stay
// valid only until the next append.
#pragma once

#include <X11/Xlib.h>
#include <stdint.h>

#include <list>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "base/KvError.h"
#include "objects/KSCommand.h"
#include "objects/KSObject.h"

struct KvL3InFile_struct;

// The header of a frame inside a list; the body follows it directly. Declared by the
// recording reader (which hands such pointers out) at global scope.
struct KSL3Frame {
  uint32_t fLength;  // body words, the header not counted
  uint32_t fType;

  void SetFrameType(uint32_t type) { fType = type; }
  // Stores the words from the end of the header to end as the length.
  void Finish(const uint32_t* end) { fLength = uint32_t(end - Body()); }
  uint32_t* Body() { return reinterpret_cast<uint32_t*>(this) + 2; }
  const uint32_t* Body() const { return reinterpret_cast<const uint32_t*>(this) + 2; }
  const uint32_t* BodyEnd() const { return Body() + fLength; }
  // The object an in-memory frame holds: objects sit at the first suitably aligned
  // word of the body (the writer pads before them, see KSL3Framelist::AppendCppObject).
  template <class T>
  T* Object() {
    uintptr_t at = reinterpret_cast<uintptr_t>(Body());
    at = (at + alignof(T) - 1) & ~uintptr_t(alignof(T) - 1);
    return reinterpret_cast<T*>(at);
  }
  template <class T>
  const T* Object() const {
    return const_cast<KSL3Frame*>(this)->Object<T>();
  }
};

namespace kestrel {

// Types of the frames that exist only inside frame lists: all of 0x1f000..0x1ffff, a
// range no recorded frame uses.
enum : uint32_t {
  KSL3_InMemory_ChangeFilename = 0x1f000,
  KSL3_InMemory_ChangeDir = 0x1f001,
  KSL3_InMemory_ByteOrder = 0x1f002,
  KSL3_InMemory_DrawPreparedString = 0x1f100,
  KSL3_InMemory_DrawPreparedImageString = 0x1f101,
  KSL3_InMemory_DrawString = 0x1f102,
  KSL3_InMemory_DrawString16 = 0x1f103,
  KSL3_InMemory_DrawImageString = 0x1f104,
  KSL3_InMemory_DrawImageString16 = 0x1f105,
};

inline bool KSL3_IsInMemoryFrameType(uint32_t type) { return (type & ~0xfffu) == 0x1f000u; }

// The byte order of the values of copied frames. A list is written on this machine and
// its in-memory frames hold its values, but frames copied as stored (AppendFrameFromL3)
// keep the order of the file they came from. The list says so with a ByteOrder frame
// holding this record ahead of the first such frame, and the reader of the list
// translates the copied frames (and only them) as the file's reader did.
struct KSL3_ByteOrder {
  // As in the input record: stored byte i goes to byte permutation[i] of the value.
  uint8_t permutation16[2] = {0, 1};
  uint8_t permutation32[4] = {0, 1, 2, 3};
  uint8_t permutation64[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  uint8_t translate16 = 0, translate32 = 0, translate64 = 0;

  // This machine's order for a null input.
  static KSL3_ByteOrder Of(const KvL3InFile_struct* file);
  void ApplyTo(KvL3InFile_struct* file) const;
  // The stored form of a 32-bit value, so that translating it gives the value back.
  uint32_t Stored(uint32_t value) const;
  bool operator==(const KSL3_ByteOrder& o) const;
};

// The fields of a recorded text-drawing frame ahead of its characters.
struct KSL3_PodFramepart_DrawString_CommonWithLength {
  uint32_t gc;
  uint32_t drawable;
  int32_t x;
  int32_t y;
  uint32_t length;  // characters
};
static_assert(sizeof(KSL3_PodFramepart_DrawString_CommonWithLength) == 20);

class KSL3Framelist : public KSObject {
 public:
  // The player's feeder starts its lists at this many words.
  static constexpr size_t kDefaultCapacity = 0x10000;

  // Destroys the T at a word offset of a buffer (the list's destructor and growth).
  template <class T>
  class DestructorCommand : public Command1<unsigned int*> {
   public:
    explicit DestructorCommand(uint64_t offset) : fOffset(offset) {}
    void Do(unsigned int* buffer) override { reinterpret_cast<T*>(buffer + fOffset)->~T(); }

   private:
    uint64_t fOffset;
  };

  // Copy-constructs the T of the old buffer at the same offset of a new one (growth).
  template <class T>
  class CopyCommand : public Command2<unsigned int*, unsigned int*> {
   public:
    explicit CopyCommand(uint64_t offset) : fOffset(offset) {}
    void Do(unsigned int* to, unsigned int* from) override {
      new (to + fOffset) T(*reinterpret_cast<const T*>(from + fOffset));
    }

   private:
    uint64_t fOffset;
  };

  // A frame position inside a list; keeps the list alive.
  class iterator {
   public:
    iterator() = default;
    iterator(const Ptr<KSL3Framelist>& list, uint32_t* pos) : fList(list), fPos(pos) {}
    KSL3Frame* operator*() const { return reinterpret_cast<KSL3Frame*>(fPos); }
    KSL3Frame* operator->() const { return **this; }
    iterator& operator++() {
      fPos += 2 + (**this)->fLength;
      return *this;
    }
    bool operator==(const iterator& o) const { return fPos == o.fPos; }
    uint32_t* Position() const { return fPos; }

   private:
    Ptr<KSL3Framelist> fList;
    uint32_t* fPos = nullptr;
  };

  explicit KSL3Framelist(size_t capacityWords = kDefaultCapacity);
  ~KSL3Framelist() override;
  KSL3Framelist(const KSL3Framelist&) = delete;
  KSL3Framelist& operator=(const KSL3Framelist&) = delete;

  void StartAppendFrame(uint32_t type);
  void FinishAppendFrame();
  uint32_t* AppendReserveData(size_t words);
  void AppendData(const uint32_t* words, size_t n);
  // Copies len bytes and advances to the next whole word; pad bytes are left unwritten.
  void AppendByteData(const void* bytes, size_t len);
  void AppendFrame(uint32_t type, const uint32_t* words, size_t n);
  // A frame of the given type whose body is the rest of the input's current frame, as
  // stored; preceded by a ByteOrder frame when the input's byte order is not the one
  // this list's copied frames had so far. Frames of in-memory types are not copied.
  void AppendFrameFromL3(uint32_t type, KvL3InFile_struct* file, KvError* err);
  // The rest of the input's current frame appended to the frame being built.
  void AppendDataFromL3(KvL3InFile_struct* file, KvError* err);

  // Constructs a T inside the frame being built, at the next 8-byte boundary (objects
  // hold 64-bit fields and pointers), and registers its copy and destructor commands.
  template <class T, class... Args>
  T* AppendCppObject(Args&&... args) {
    void* at = AppendAlignedSpace(sizeof(T), alignof(T));
    T* object = new (at) T(std::forward<Args>(args)...);
    uint64_t offset = uint64_t(reinterpret_cast<uint32_t*>(at) - fData);
    fCopyCommands.push_back(new CopyCommand<T>(offset));
    fDestructorCommands.push_back(new DestructorCommand<T>(offset));
    return object;
  }

  // A plain record placed as AppendCppObject places objects; it needs no commands as
  // growth copies it with the words. Zero-filled.
  template <class T>
  T* AppendPod() {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return new (AppendAlignedSpace(sizeof(T), alignof(T))) T();
  }

  iterator begin() { return iterator(Ptr<KSL3Framelist>(this), fData); }
  iterator end() { return iterator(Ptr<KSL3Framelist>(this), fWritePos); }

  // Bytes of the frames written so far, headers included.
  size_t GetSizeInBytes() const { return size_t(fWritePos - fData) * 4; }
  size_t GetCapacityWords() const { return size_t(fDataEnd - fData); }
  size_t GetObjectCount() const { return fDestructorCommands.size(); }

 private:
  // Grows so that words up to neededEnd fit below the write limit.
  void GrowData(uint32_t* neededEnd);
  void EnsureRoom(size_t words) {
    if (fWritePos + words > fWriteLimit) GrowData(fWritePos + words);
  }
  void* AppendAlignedSpace(size_t bytes, size_t alignment);
  static uint32_t* Allocate(size_t words);

  uint32_t* fData = nullptr;
  uint32_t* fDataEnd = nullptr;
  uint32_t* fWriteLimit = nullptr;
  uint32_t* fWritePos = nullptr;
  uint32_t* fCurFrame = nullptr;
  KSL3_ByteOrder fCopiedOrder;
  std::list<Ptr<Command1<unsigned int*>>> fDestructorCommands;
  std::list<Ptr<Command2<unsigned int*, unsigned int*>>> fCopyCommands;
};

// In-memory frame writers.
void KSL3_Write_InMemory_DrawString(Ptr<KSL3Framelist> list,
                                    const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                    const char* chars);
void KSL3_Write_InMemory_DrawString16(Ptr<KSL3Framelist> list,
                                      const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                      const XChar2b* chars);
void KSL3_Write_InMemory_DrawImageString(Ptr<KSL3Framelist> list,
                                         const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                         const char* chars);
void KSL3_Write_InMemory_DrawImageString16(Ptr<KSL3Framelist> list,
                                           const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                           const XChar2b* chars);
void KSL3_Write_InMemory_ChangeFilename(Ptr<KSL3Framelist> list, const std::string& name);
void KSL3_Write_InMemory_ChangeDir(Ptr<KSL3Framelist> list, const std::string& dir);

// The characters behind the text part of an in-memory text frame (0x1f102..0x1f105).
inline const char* KSL3_InMemory_TextOf(const KSL3Frame* frame) {
  return reinterpret_cast<const char*>(frame->Body() + 5);
}

}  // namespace kestrel
