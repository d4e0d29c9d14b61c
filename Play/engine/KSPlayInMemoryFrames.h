// The frames the playback pipeline's feeder writes into frame lists in place of the
// recording frames whose objects it must know: their codes and records. Writer (the
// feeder) and readers (the frame interpreter, the dump tool) are one program, so the
// records are plain structures in host order; each sits at the first 8-byte boundary
// of its frame's body (KSL3Frame::Object), byte data follow it word-aligned.
#pragma once

#include <stdint.h>

#include <string>

#include "Play/data/KSL3Framelist.h"
#include "objects/KSCondition.h"
#include "objects/KSObject.h"
#include "recfile/KvL3FramesGC.h"
#include "recfile/KvL3FramesWindow.h"

namespace kestrel {

class KSPlayPreparedString;
class KSPlayFontStruct_Pooled;

enum : uint32_t {
  KSL3_InMemory_CreateWindow = 0x1f120,
  KSL3_InMemory_CreateScreenWindow = 0x1f121,
  KSL3_InMemory_DestroyWindow = 0x1f122,
  KSL3_InMemory_ReparentWindow = 0x1f123,
  KSL3_InMemory_CreatePixmap = 0x1f130,
  KSL3_InMemory_FreePixmap = 0x1f131,
  KSL3_InMemory_CreateBitmapFromData = 0x1f132,
  KSL3_InMemory_CreatePixmapFromBitmapData = 0x1f133,
  KSL3_InMemory_FreeGC = 0x1f141,
  KSL3_InMemory_ChangeGC = 0x1f142,
  KSL3_InMemory_CopyGC = 0x1f143,
  KSL3_InMemory_CreateGC = 0x1f410,
  // A font the feeder registered: the main thread enters it into its tables, in stream
  // order, so that an id freed by a frame still queued is free when the font comes.
  KSL3_InMemory_RegisterFont = 0x1f150,
  // A message the feeder had for the user; the main thread shows it.
  KSL3_InMemory_Message = 0x1f151,
};

struct KSL3_InMemory_WindowRecord {
  uint32_t window;
  uint32_t parent;
  uint32_t type;  // 0 normal, 1 screen window (only in 0x1f121), 2 screen saver, 3 auxiliary
  int32_t screen;
  int32_t x, y;
  uint32_t width, height, border_width;
  int32_t depth;
  uint32_t window_class;
  uint32_t visual;
  uint64_t mask;
  KvL3_XSetWindowAttributes attributes;
};

// Sets the screen window's condition when the last copy of the frame goes, so that a
// frame dropped unread, or read by a program that never replays (the dump tool), still
// releases a feeder waiting for that screen.
class KSPlayScreenWindowSignal : public KSObject {
 public:
  explicit KSPlayScreenWindowSignal(const Ptr<KSCondition>& condition) : fCondition(condition) {}
  ~KSPlayScreenWindowSignal() override {
    if (fCondition) fCondition->Set(true);
  }
  Ptr<KSCondition> fCondition;
};

struct KSL3_ClassFrame_InMemory_CreateScreenWindow {
  KSL3_InMemory_WindowRecord fWindow;
  Ptr<KSPlayScreenWindowSignal> fSignal;
};

struct KSL3_ClassFrame_InMemory_DrawPreparedString {
  uint32_t gc, drawable;
  int32_t x, y;
  Ptr<KSPlayPreparedString> fPrepared;  // empty when rendering gave nothing
};
struct KSL3_ClassFrame_InMemory_DrawPreparedImageString : KSL3_ClassFrame_InMemory_DrawPreparedString {};

struct KSL3_InMemory_ReparentRecord {
  uint32_t window, parent;
  int32_t x, y;
};

struct KSL3_InMemory_PixmapRecord {
  uint32_t pixmap, drawable, width, height, depth;
};

// Followed by byte_count bytes of bitmap rows.
struct KSL3_InMemory_BitmapRecord {
  uint32_t pixmap, drawable, width, height;
  uint64_t byte_count;
};
struct KSL3_InMemory_PixmapFromBitmapRecord {
  uint32_t pixmap, drawable, width, height;
  uint64_t foreground, background;
  uint32_t depth;
  uint64_t byte_count;
};

struct KSL3_InMemory_GCRecord {  // CreateGC; ChangeGC leaves drawable 0
  uint32_t gc, drawable;
  uint64_t mask;
  KvL3_XGCValues values;
};
struct KSL3_InMemory_CopyGCRecord {
  uint32_t source, destination;
  uint64_t mask;
};

struct KSL3_ClassFrame_InMemory_RegisterFont {
  uint32_t font_struct, font, pooled_id;
  int32_t has_pooled;
  Ptr<KSPlayFontStruct_Pooled> fPooled;  // empty without one
};

struct KSL3_ClassFrame_InMemory_Message {
  int32_t kind;
  std::string text;
};

// The id-only frames (DestroyWindow, FreePixmap, FreeGC) carry one word.
inline uint32_t KSL3_InMemory_IdOf(const KSL3Frame* frame) { return frame->Body()[0]; }

// The byte data behind a record of type T.
template <class T>
const char* KSL3_InMemory_BytesAfter(const KSL3Frame* frame) {
  return reinterpret_cast<const char*>(frame->Object<T>()) + ((sizeof(T) + 3) & ~size_t(3));
}

}  // namespace kestrel
