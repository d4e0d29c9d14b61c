// Shared inside the layer only: host access, the layer's log sections and small helpers.
#pragma once

#include <stdlib.h>
#include <sys/time.h>

#include "Rec/xlib/KvXlib.h"
#include "base/KSLog.h"
#include "recfile/KvL3Write.h"

namespace kvxlib {

const KvXlibHost& Host();
// The open file, or null.
inline KvL3OutFile_struct* File() {
  const KvXlibHost& h = Host();
  return h.GetRecordingFile ? h.GetRecordingFile(h.data) : nullptr;
}
inline bool RecordCursor() {
  const KvXlibHost& h = Host();
  return h.RecordCursor ? h.RecordCursor(h.data) != 0 : true;
}
// The real display for the registry's own requests.
Display* RealDisplay();
void RememberDisplay(Display* d);

extern KSLogSection gLogXID;
extern KSLogSection gLogCheckList;
extern KSLogSection gLogXlib;
extern KSLogSection gLogReparent;
extern KSLogSection gLogBaseColormap;

inline bool LogOn(KSLogSection s) { return s && KSLog_Enabled && s->enabled; }

// True for null and the two constant records, which are never counted.
inline bool IsConstant(KvXlibXID r) {
  return r == nullptr || r == KvXlib_None || r == KvXlib_ParentRelative;
}
inline bool IsType(KvXlibXID r, int type) { return r && r->type == type; }

// Registry walks used by the describing passes.
KvXlibXID ListFirst();
KvXlibXID ListNextOf(KvXlibXID r);  // null after the last

// Gives a record a new native ID, moving its map entry with it.
void Rekey(KvXlibXID r, uint64_t native_id);

// Key-file mode.
bool KeyFileMode();

// A compression setting: the method's name and the compressor program, both copied, or
// neither (off). A copy that fails leaves it off.
struct CompressionSetting {
  char* name = nullptr;
  char* program = nullptr;
  void Disable() {
    free(name);
    free(program);
    name = program = nullptr;
  }
  void Enable(const char* n, const char* p, KvError* err) {
    Disable();
    char* a = Kvmem_strdup(n, err);
    char* b = a ? Kvmem_strdup(p, err) : nullptr;
    if (!b) {
      free(a);
      return;
    }
    name = a;
    program = b;
  }
  bool On() const { return name && program; }
};

}  // namespace kvxlib
