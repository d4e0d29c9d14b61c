// What the capture recorder learns from the RECORD extension: a forked copy of the
// program ("xrecord-processor") runs the blocking XRecordEnableContext on a connection
// of its own and sends every intercepted item through a framed non-blocking pipe; the
// recorder reads the pipe from its select loop between captured frames.
//
// Pipe frame (host byte order): uint32 type 0; uint64 id base, uint64 server time,
// uint64 client sequence, int32 category, int32 client swapped, 8 bytes without meaning,
// uint64 data length (4-byte words); uint64 stored words n; int64 seconds, int64
// microseconds of receipt; n words of protocol data.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <sys/time.h>

#include <cstdint>
#include <set>
#include <vector>

#include "base/KSNonBlockingPipe.h"
#include "base/KvError.h"

struct KvL3OutFile_struct;

namespace kestrel {

class KSCapRec_RecordInterceptData {
 public:
  KSCapRec_RecordInterceptData() = default;
  // Keeps at most maxWords words of the item's data; the full length is kept apart.
  KSCapRec_RecordInterceptData(const XRecordInterceptData* data, unsigned long maxWords, struct timeval received);
  void WriteToNonBlockingPipe(KSNonBlockingPipe pipe, KvError* err) const;
  // False when the frame ends before the item is whole.
  bool ReadFromNonBlockingPipe(KSNonBlockingPipe pipe, KvError* err);
  void WriteToL3File(KvL3OutFile_struct* file, KvError* err) const;

  // A HideCursor (29) or ShowCursor (30) request of XFIXES: the minor code and the
  // window in the client's byte order made native; 0 when the item is none (or holds
  // too few words to be one).
  int XFixesCursorRequest(int xfixesMajor, uint32_t* window) const;

  unsigned long fIdBase = 0;
  unsigned long fServerTime = 0;
  unsigned long fClientSeq = 0;
  int fCategory = 0;
  int fClientSwapped = 0;
  unsigned long fDataLength = 0;  // in 4-byte words
  std::vector<uint32_t> fData;    // the stored words
  struct timeval fReceived = {0, 0};
};

// The screen windows whose cursor an application hid: repeated in every key file.
class KSCapRecRecordingState {
 public:
  void Reset() { fHidden.clear(); }
  void IndicateXFixesHideCursor(uint32_t window) { fHidden.insert(window); }
  void IndicateXFixesShowCursor(uint32_t window) { fHidden.erase(window); }
  void WriteToKeyfile(KvL3OutFile_struct* file, KvError* err) const;
  const std::set<uint32_t>& Hidden() const { return fHidden; }

 private:
  std::set<uint32_t> fHidden;
};

}  // namespace kestrel
