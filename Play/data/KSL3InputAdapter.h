// A passive frame-list source read as a recording input: the six functions of a
// KvL3InputSource over the lists of the source, so that the frame interpreter and the
// dump tool read a pipeline as they read a file. Entry: IKSL3PassiveDataSource::
// OpenAsL3Input. All six functions run on the reading thread.
//
// Copied frames are read in the byte order of the file they came from (the lists'
// ByteOrder frames say which, and are not handed on), in-memory frames in this
// machine's: the input's translation is set for each frame before it is handed out.
#pragma once

#include <stdint.h>

#include "Play/data/KSL3DataPipe.h"
#include "Play/data/KSL3Framelist.h"
#include "recfile/KvL3.h"

namespace kestrel {

class KSL3PassiveDataSource_AdapterForL3InputSource : public KSObject {
 public:
  explicit KSL3PassiveDataSource_AdapterForL3InputSource(const Ptr<IKSL3PassiveDataSource>& source)
      : fSource(source) {}
  ~KSL3PassiveDataSource_AdapterForL3InputSource() override = default;

  // The first call fills the record and takes one reference on the adapter, which the
  // close function gives back; later calls (until close) and an adapter without a
  // source answer null.
  KvL3InputSource* GetKvL3InputSource();

 private:
  static void Read(KvL3InFile_struct*, void* self, void* dst, int n, int* got, KvError*);
  static void ReadUINT32Data(KvL3InFile_struct*, void* self, uint32_t* dst, int count, int* got,
                             KvError*);
  static void IndicateOpen(KvL3InFile_struct*, void* self, KvError*);
  static void Close(KvL3InFile_struct*, void* self, KvError*);
  static void TurnOnDecompression(KvL3InFile_struct*, void*, const char*, KvError*) {}
  static int NextFrame(KvL3InFile_struct*, void* self, uint32_t* type, KSL3Frame** frame,
                       KvError*);
  int NextFrame(KvL3InFile_struct* file, uint32_t* type, KSL3Frame** frame);
  // The next frame of the lists, null at the end of the stream.
  KSL3Frame* NextListFrame();
  void ClearFrame();

  Ptr<IKSL3PassiveDataSource> fSource;
  KvL3InputSource fInputSource{};
  Ptr<KSL3Framelist> fCurrentList;
  Ptr<KSL3Framelist> fPreviousList;
  KSL3Framelist::iterator fNext;
  KSL3Framelist::iterator fListEnd;
  KSL3Frame* fLastFrame = nullptr;
  const uint8_t* fReadPos = nullptr;
  const uint8_t* fBodyEnd = nullptr;
  // The byte order of the copied frames of the current list.
  KSL3_ByteOrder fCopiedOrder;
};

}  // namespace kestrel
