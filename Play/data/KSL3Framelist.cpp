/*
 * Builds frames in one growing word buffer that mixes plain words with live C++ objects. A frame
 * is started, filled by append calls and then finished, which measures its length from the header
 * to the write position. An append that runs out of room moves the buffer, so positions are
 * rebased and objects are built again at the same offsets. Frames copied from an input stay in its
 * byte order, and a record of that order goes ahead of them when it differs from the last one. The
 * free functions at the end write whole text and name frames through the same calls.
 */
#include "Play/data/KSL3Framelist.h"

#include <string.h>

#include "base/KvAssert.h"
#include "recfile/KvL3.h"

namespace kestrel {

// Since an untranslated width keeps the identity, two inputs that need no translation compare
// equal even if their permutation bytes differ, and no needless order frame is written.
KSL3_ByteOrder KSL3_ByteOrder::Of(const KvL3InFile_struct* file) {
  KSL3_ByteOrder order;
  if (!file) return order;
  // A width read as stored keeps the identity, whatever the record's permutation holds.
  if ((order.translate16 = file->translate16)) memcpy(order.permutation16, file->permutation16, 2);
  if ((order.translate32 = file->translate32)) memcpy(order.permutation32, file->permutation32, 4);
  if ((order.translate64 = file->translate64)) memcpy(order.permutation64, file->permutation64, 8);
  return order;
}

void KSL3_ByteOrder::ApplyTo(KvL3InFile_struct* file) const {
  if (!file) return;
  memcpy(file->permutation16, permutation16, 2);
  memcpy(file->permutation32, permutation32, 4);
  memcpy(file->permutation64, permutation64, 8);
  file->translate16 = translate16;
  file->translate32 = translate32;
  file->translate64 = translate64;
}

uint32_t KSL3_ByteOrder::Stored(uint32_t value) const {
  if (!translate32) return value;
  uint8_t host[4], stored[4];
  memcpy(host, &value, 4);
  // Runs the reader's mapping backwards: stored byte i is taken from value byte permutation32[i].
  // With the permutation 3, 2, 1, 0 the value 5 becomes 0x05000000, which translation turns back
  // into 5. The mask keeps the index within the four bytes.
  for (int i = 0; i < 4; ++i) stored[i] = host[permutation32[i] & 3];
  memcpy(&value, stored, 4);
  return value;
}

bool KSL3_ByteOrder::operator==(const KSL3_ByteOrder& o) const {
  return translate16 == o.translate16 && translate32 == o.translate32 && translate64 == o.translate64 &&
         memcmp(permutation16, o.permutation16, 2) == 0 && memcmp(permutation32, o.permutation32, 4) == 0 &&
         memcmp(permutation64, o.permutation64, 8) == 0;
}

// The buffer is allocated in 8-byte units, so that an aligned word offset is an
// aligned address (objects are placed by offset and survive growth by offset).
uint32_t* KSL3Framelist::Allocate(size_t words) {
  return reinterpret_cast<uint32_t*>(new uint64_t[(words + 1) / 2]);
}

KSL3Framelist::KSL3Framelist(size_t capacityWords) {
  // Two words stay free behind the write limit for the next frame header.
  if (capacityWords < 4) capacityWords = 4;
  // Rounded up to an even count, 5 to 6 for example, to match the 8-byte units that Allocate hands
  // out.
  capacityWords = (capacityWords + 1) & ~size_t(1);
  fData = Allocate(capacityWords);
  fDataEnd = fData + capacityWords;
  fWriteLimit = fDataEnd - 2;
  fWritePos = fData;
}

KSL3Framelist::~KSL3Framelist() {
  if (fData) {
    // The objects live in the buffer, so they are destroyed before it is freed.
    for (auto& command : fDestructorCommands) command->Do(fData);
    delete[] reinterpret_cast<uint64_t*>(fData);
    fData = nullptr;
  }
  fDestructorCommands.clear();
  fCopyCommands.clear();
}

void KSL3Framelist::GrowData(uint32_t* neededEnd) {
  ptrdiff_t shortage = neededEnd - fWriteLimit;
  if (shortage <= 0) return;
  size_t old_capacity = size_t(fDataEnd - fData);
  // With capacity 4 the limit is 2; a needed end of 8 gives a shortage of 6, more than 4, so the
  // new capacity is 2 * (4 + 6) = 20. A shortage of 4 only doubles it to 8, whose limit of 6 is
  // just the needed end.
  size_t capacity = size_t(shortage) > old_capacity ? 2 * (old_capacity + size_t(shortage))
                                                    : 2 * old_capacity;
  uint32_t* data = Allocate(capacity);
  memcpy(data, fData, old_capacity * 4);
  // The raw copy suits plain words only, as a string may point into itself. Each object is
  // therefore copy-constructed over its copied bytes, which needs the old one alive, so the old
  // ones are destroyed afterwards.
  for (auto& command : fCopyCommands) command->Do(data, fData);
  for (auto& command : fDestructorCommands) command->Do(fData);
  delete[] reinterpret_cast<uint64_t*>(fData);
  // Both positions are offsets from the old fData, so fData is replaced only after them.
  fWritePos = data + (fWritePos - fData);
  if (fCurFrame) fCurFrame = data + (fCurFrame - fData);
  fData = data;
  fDataEnd = data + capacity;
  fWriteLimit = fDataEnd - 2;
}

void KSL3Framelist::StartAppendFrame(uint32_t type) {
  KSAssert(fWritePos + 2 <= fDataEnd, "a frame header always fits behind the write limit");
  fCurFrame = fWritePos;
  // The length stays 0 until FinishAppendFrame, so an iterator would step into the body of an
  // unfinished frame.
  fCurFrame[0] = 0;
  reinterpret_cast<KSL3Frame*>(fCurFrame)->SetFrameType(type);
  fWritePos += 2;
}

void KSL3Framelist::FinishAppendFrame() {
  KSAssert(fCurFrame != nullptr, "FinishAppendFrame needs a frame started");
  // GrowData moves fCurFrame with the buffer, so the header is found even if the body outgrew it.
  // Padding ahead of an object counts in the length.
  reinterpret_cast<KSL3Frame*>(fCurFrame)->Finish(fWritePos);
}

uint32_t* KSL3Framelist::AppendReserveData(size_t words) {
  EnsureRoom(words);
  // Read only after EnsureRoom, which may have moved the write position to a new buffer.
  uint32_t* at = fWritePos;
  fWritePos += words;
  return at;
}

void KSL3Framelist::AppendData(const uint32_t* words, size_t n) {
  // The source must lie outside this list: growth in AppendReserveData frees the old buffer before
  // the copy is made.
  if (n) memcpy(AppendReserveData(n), words, n * 4);
}

void KSL3Framelist::AppendByteData(const void* bytes, size_t len) {
  if (len) memcpy(AppendReserveData((len + 3) / 4), bytes, len);
}

void KSL3Framelist::AppendFrame(uint32_t type, const uint32_t* words, size_t n) {
  StartAppendFrame(type);
  AppendData(words, n);
  FinishAppendFrame();
}

void KSL3Framelist::AppendFrameFromL3(uint32_t type, KvL3InFile_struct* file, KvError* err) {
  // A recorded frame with an in-memory type would be taken for a record of this list
  // (bytes of the file read as a C++ object): no recording has them, so one is dropped.
  if (KSL3_IsInMemoryFrameType(type)) return;
  const KSL3_ByteOrder order = KSL3_ByteOrder::Of(file);
  // fCopiedOrder starts as the identity, so an input in this machine's order adds no order frame.
  // Otherwise the record is finished as a frame of its own before the copied frame starts, and
  // later frames in the same order need none.
  if (!(order == fCopiedOrder)) {
    StartAppendFrame(KSL3_InMemory_ByteOrder);
    *AppendPod<KSL3_ByteOrder>() = order;
    FinishAppendFrame();
    fCopiedOrder = order;
  }
  StartAppendFrame(type);
  AppendDataFromL3(file, err);
  FinishAppendFrame();
}

void KSL3Framelist::AppendDataFromL3(KvL3InFile_struct* file, KvError* err) {
  for (;;) {
    // With no room a read could only return 0 words and would look like the end of the body. The
    // difference is negative when the header itself lies behind the limit. Asking for 4 words past
    // the position makes the shortage positive, so GrowData really grows.
    if (fWriteLimit - fWritePos < 1) GrowData(fWritePos + 4);
    int got = 0;
    KvL3ReadUINT32Data(file, fWritePos, int(fWriteLimit - fWritePos), &got, err);
    // Words appended before an error stay in the frame, so the caller has to look at err.
    if (got <= 0) return;
    fWritePos += got;
  }
}

void* KSL3Framelist::AppendAlignedSpace(size_t bytes, size_t alignment) {
  size_t align_words = alignment > 4 ? alignment / 4 : 1;
  // The pad comes from the word offset, not the address, so it still holds if EnsureRoom moves the
  // buffer. At offset 5 with 8-byte alignment, align_words is 2, the pad is 1 and the object goes
  // to offset 6.
  size_t pad = size_t(fWritePos - fData) % align_words;
  if (pad) pad = align_words - pad;
  size_t words = (bytes + 3) / 4;
  EnsureRoom(pad + words);
  uint32_t* at = fWritePos + pad;
  for (uint32_t* p = fWritePos; p < at; ++p) *p = 0;
  fWritePos = at + words;
  return at;
}

namespace {

// The fixed part fills 5 words, so the characters start where KSL3_InMemory_TextOf looks for them.
// The length counts characters, not bytes: three XChar2b are 6 bytes, hence 2 words and a body of
// 7. No terminating zero is added.
template <class Char>
void WriteText(KSL3Framelist* list, uint32_t type,
               const KSL3_PodFramepart_DrawString_CommonWithLength& pod, const Char* chars) {
  list->StartAppendFrame(type);
  memcpy(list->AppendReserveData(5), &pod, sizeof pod);
  list->AppendByteData(chars, size_t(pod.length) * sizeof(Char));
  list->FinishAppendFrame();
}

// Stores a live std::string rather than its characters, so a reader takes it with
// Object<std::string>() and must copy it to keep it longer than the list.
void WriteString(KSL3Framelist* list, uint32_t type, const std::string& text) {
  list->StartAppendFrame(type);
  list->AppendCppObject<std::string>(text);
  list->FinishAppendFrame();
}

}  // namespace

void KSL3_Write_InMemory_DrawString(Ptr<KSL3Framelist> list,
                                    const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                    const char* chars) {
  WriteText(list.Get(), KSL3_InMemory_DrawString, pod, chars);
}

void KSL3_Write_InMemory_DrawString16(Ptr<KSL3Framelist> list,
                                      const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                      const XChar2b* chars) {
  WriteText(list.Get(), KSL3_InMemory_DrawString16, pod, chars);
}

void KSL3_Write_InMemory_DrawImageString(Ptr<KSL3Framelist> list,
                                         const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                         const char* chars) {
  WriteText(list.Get(), KSL3_InMemory_DrawImageString, pod, chars);
}

void KSL3_Write_InMemory_DrawImageString16(Ptr<KSL3Framelist> list,
                                           const KSL3_PodFramepart_DrawString_CommonWithLength& pod,
                                           const XChar2b* chars) {
  WriteText(list.Get(), KSL3_InMemory_DrawImageString16, pod, chars);
}

void KSL3_Write_InMemory_ChangeFilename(Ptr<KSL3Framelist> list, const std::string& name) {
  WriteString(list.Get(), KSL3_InMemory_ChangeFilename, name);
}

void KSL3_Write_InMemory_ChangeDir(Ptr<KSL3Framelist> list, const std::string& dir) {
  WriteString(list.Get(), KSL3_InMemory_ChangeDir, dir);
}

}  // namespace kestrel
