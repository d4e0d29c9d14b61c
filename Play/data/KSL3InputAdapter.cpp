/*
 * Feeds frame lists pulled from a passive source to the recording reader through a table of
 * callbacks. NextFrame fetches a frame, sets the input's translation for it and points the read
 * position at its body, which Read and ReadUINT32Data then use up. The list of the frame handed
 * out is held until the next one is asked for, since the reader works on pointers into it. Opening
 * starts the source; closing finishes it, drops the lists and gives back the reference that kept
 * the adapter alive.
 */
#include "Play/data/KSL3InputAdapter.h"

#include <string.h>

#include <algorithm>

namespace kestrel {

KvL3InFile_struct* IKSL3PassiveDataSource::OpenAsL3Input(const std::string& name, KvError* err) {
  Ptr<KSL3PassiveDataSource_AdapterForL3InputSource> adapter(
      new KSL3PassiveDataSource_AdapterForL3InputSource(Ptr<IKSL3PassiveDataSource>(this)));
  // The local Ptr holds one reference and this call adds one for the input, so the adapter
  // outlives this function when the open succeeds.
  KvL3InputSource* source = adapter->GetKvL3InputSource();
  if (!source) return nullptr;
  KvL3InFile_struct* file = KvL3OpenInputFromInputSource(*source, name.c_str(), err);
  if (!file) {
    // The input never took over the adapter's reference.
    adapter->Unref();
  }
  return file;
}

KvL3InputSource* KSL3PassiveDataSource_AdapterForL3InputSource::GetKvL3InputSource() {
  // userData doubles as the mark of a record in use: it is set below and cleared by Close.
  if (!fSource || fInputSource.userData) return nullptr;
  fInputSource.L3InputSource_Read = Read;
  fInputSource.L3InputSource_ReadUINT32Data = ReadUINT32Data;
  fInputSource.L3InputSource_IndicateOpen = IndicateOpen;
  fInputSource.L3InputSource_Close = Close;
  fInputSource.L3InputSource_TurnOnDecompression = TurnOnDecompression;
  fInputSource.L3InputSource_NextFrame = NextFrame;
  fInputSource.userData = this;
  Ref();
  return &fInputSource;
}

void KSL3PassiveDataSource_AdapterForL3InputSource::Read(KvL3InFile_struct*, void* self, void* dst,
                                                          int n, int* got, KvError*) {
  auto* a = static_cast<KSL3PassiveDataSource_AdapterForL3InputSource*>(self);
  // Before the first frame and after the last, fReadPos is null and 0 bytes are returned. A
  // 12-byte body read 8 bytes at a time gives 8, 4 and then 0; a read does not run on into the
  // next frame.
  size_t left = a->fReadPos ? size_t(a->fBodyEnd - a->fReadPos) : 0;
  size_t count = n > 0 ? std::min(size_t(n), left) : 0;
  if (count) memcpy(dst, a->fReadPos, count);
  if (a->fReadPos) a->fReadPos += count;
  if (got) *got = int(count);
}

void KSL3PassiveDataSource_AdapterForL3InputSource::ReadUINT32Data(KvL3InFile_struct*, void* self,
                                                                    uint32_t* dst, int count,
                                                                    int* got, KvError*) {
  auto* a = static_cast<KSL3PassiveDataSource_AdapterForL3InputSource*>(self);
  // Counts whole words only: 9 bytes left give 2 words.
  size_t left = a->fReadPos ? size_t(a->fBodyEnd - a->fReadPos) / 4 : 0;
  size_t words = count > 0 ? std::min(size_t(count), left) : 0;
  if (words) memcpy(dst, a->fReadPos, words * 4);
  if (a->fReadPos) a->fReadPos += words * 4;
  if (got) *got = int(words);
}

void KSL3PassiveDataSource_AdapterForL3InputSource::IndicateOpen(KvL3InFile_struct*, void* self,
                                                                  KvError*) {
  auto* a = static_cast<KSL3PassiveDataSource_AdapterForL3InputSource*>(self);
  if (Ptr<IKSL3PassiveDataSource> source = a->fSource) source->Start();
}

void KSL3PassiveDataSource_AdapterForL3InputSource::Close(KvL3InFile_struct*, void* self, KvError*) {
  auto* a = static_cast<KSL3PassiveDataSource_AdapterForL3InputSource*>(self);
  if (Ptr<IKSL3PassiveDataSource> source = a->fSource) source->Finish();
  a->fInputSource.userData = nullptr;
  a->ClearFrame();
  // Iterators hold references to their list as well, so they are reset along with the two list
  // pointers.
  a->fNext = KSL3Framelist::iterator();
  a->fListEnd = KSL3Framelist::iterator();
  a->fCurrentList = nullptr;
  a->fPreviousList = nullptr;
  // Must come last, as it may destroy the adapter.
  a->Unref();
}

int KSL3PassiveDataSource_AdapterForL3InputSource::NextFrame(KvL3InFile_struct* file, void* self,
                                                             uint32_t* type, KSL3Frame** frame,
                                                             KvError*) {
  return static_cast<KSL3PassiveDataSource_AdapterForL3InputSource*>(self)->NextFrame(file, type, frame);
}

void KSL3PassiveDataSource_AdapterForL3InputSource::ClearFrame() {
  fLastFrame = nullptr;
  fReadPos = fBodyEnd = nullptr;
}

// Returns 1 with a frame and 0 at the end of the stream, where type is left untouched.
int KSL3PassiveDataSource_AdapterForL3InputSource::NextFrame(KvL3InFile_struct* file, uint32_t* type,
                                                             KSL3Frame** frame) {
  for (;;) {
    KSL3Frame* f = NextListFrame();
    if (!f) {
      if (frame) *frame = nullptr;
      return 0;
    }
    if (f->fType == KSL3_InMemory_ByteOrder) {
      // The record has 17 bytes, so a body of 5 words can hold it, while one of 4 is passed over
      // and leaves the order as it was.
      if (f->fLength * 4 >= sizeof(KSL3_ByteOrder)) fCopiedOrder = *f->Object<KSL3_ByteOrder>();
      continue;
    }
    // The input translates the type too: it gets the type as the frame's file stored it.
    const KSL3_ByteOrder host;
    // An in-memory frame between copied ones uses the identity without touching fCopiedOrder,
    // which the next copied frame needs again.
    const KSL3_ByteOrder& order = KSL3_IsInMemoryFrameType(f->fType) ? host : fCopiedOrder;
    order.ApplyTo(file);
    // Only the type handed out separately is in stored form; the fType inside the frame keeps its
    // plain value.
    if (type) *type = order.Stored(f->fType);
    if (frame) *frame = f;
    return 1;
  }
}

KSL3Frame* KSL3PassiveDataSource_AdapterForL3InputSource::NextListFrame() {
  while (!fCurrentList) {
    // The frame handed out last is used up once the next one is asked for; letting its
    // list go now (not after the next list came) matters: frames may hold objects whose
    // release the producer waits for.
    fPreviousList = nullptr;
    ClearFrame();
    Ptr<IKSL3PassiveDataSource> source = fSource;
    if (!source) return nullptr;
    IKSL3PassiveDataSource::EGetState state = IKSL3PassiveDataSource::kTimeout;
    Ptr<KSL3Framelist> list;
    // A timeout only means that nothing has come yet, so the wait goes on in steps of a second
    // until there is a list or an end.
    do {
      list = source->Get(Time::Now_10msecFastThreadSafe() + TimeDiff::Secs(1), state);
    } while (state == IKSL3PassiveDataSource::kTimeout);
    if (state != IKSL3PassiveDataSource::kGot || !list) return nullptr;
    // Each list starts in this machine's order, as its writer did.
    fCopiedOrder = KSL3_ByteOrder();
    fCurrentList = list;
    fNext = list->begin();
    fListEnd = list->end();
    // An empty list has no frame to return, so the loop goes round for another.
    if (fNext == fListEnd) {
      fNext = fListEnd = KSL3Framelist::iterator();
      fCurrentList = nullptr;
    }
  }
  KSL3Frame* f = *fNext;
  fLastFrame = f;
  fReadPos = reinterpret_cast<const uint8_t*>(f->Body());
  fBodyEnd = reinterpret_cast<const uint8_t*>(f->BodyEnd());
  ++fNext;
  // After its last frame the list moves to fPreviousList, which keeps f and the read positions
  // valid until the next call. The null fCurrentList makes that call fetch a new list.
  if (fNext == fListEnd) {
    fPreviousList = fCurrentList;
    fCurrentList = nullptr;
    fNext = fListEnd = KSL3Framelist::iterator();
  }
  return f;
}

}  // namespace kestrel
