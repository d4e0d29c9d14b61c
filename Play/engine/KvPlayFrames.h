// The frame interpreter's tables: every frame family lists its codes with one replaying
// function each; KvPlay_ProcessNextFrame dispatches over all of them. A function reads
// its frame's body with the recording format's reader, checks the recorded ids through
// the X-object layer (which reports refusals itself) and replays it; buffers a reader
// allocated are freed on every path.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Play/engine/KvPlayControl.h"
#include "base/KvError.h"
#include "objects/KSCondition.h"
#include "objects/KSObject.h"

struct KvL3InFile_struct;
struct KSL3Frame;
struct KvL3_XGCValues_struct;
struct KvL3_XSetWindowAttributes_struct;

namespace kestrel {

struct KvPlayFrame {
  KvL3InFile_struct* input;
  uint32_t type;
  int* found_start_time;
  int result;  // 1 unless the frame ends the replay
  KSL3Frame* frame = nullptr;  // the frame's record, for the in-memory frames of the pipeline
};

typedef void (*KvPlayFrameFunction)(KvPlayFrame& frame, KvError* err);

struct KvPlayFrameEntry {
  uint32_t type;
  const char* name;
  KvPlayFrameFunction function;
};

// The families: time, files and display (KvPlayFrames.cpp), resources
// (KvPlayFramesResources.cpp), drawing, images, input and sound (KvPlayFramesDrawing.cpp).
std::span<const KvPlayFrameEntry> KvPlayFrames_StructureTable();
std::span<const KvPlayFrameEntry> KvPlayFrames_ResourceTable();
std::span<const KvPlayFrameEntry> KvPlayFrames_DrawingTable();
// The frames that only the playback pipeline makes (KvPlayFramesInMemory.cpp).
std::span<const KvPlayFrameEntry> KvPlayFrames_InMemoryTable();

// The replay of resource frames once their values are known, shared by the recorded
// frames and their in-memory forms (KvPlayFramesResources.cpp).
void KvPlayReplay_CreateGC(uint32_t gc, uint32_t drawable, unsigned long mask,
                           const KvL3_XGCValues_struct& values, KvError* err);
void KvPlayReplay_FreeGC(uint32_t gc, KvError* err);
void KvPlayReplay_ChangeGC(uint32_t gc, unsigned long mask, const KvL3_XGCValues_struct& values,
                           KvError* err);
void KvPlayReplay_CopyGC(uint32_t source, unsigned long mask, uint32_t destination, KvError* err);
void KvPlayReplay_CreateWindow(uint32_t id, uint32_t type, int32_t screen, const Ptr<KSCondition>& condition,
                               uint32_t parent, int32_t x, int32_t y, uint32_t width, uint32_t height,
                               uint32_t border, int32_t depth, uint32_t window_class, uint32_t visual,
                               unsigned long mask, const KvL3_XSetWindowAttributes_struct& attributes,
                               KvError* err);
void KvPlayReplay_DestroyWindow(uint32_t window, KvError* err);
void KvPlayReplay_ReparentWindow(uint32_t window, uint32_t parent, int32_t x, int32_t y, KvError* err);
void KvPlayReplay_CreatePixmap(uint32_t pixmap, uint32_t drawable, uint32_t width, uint32_t height,
                               uint32_t depth, KvError* err);
void KvPlayReplay_CreateBitmapFromData(uint32_t pixmap, uint32_t drawable, const char* data, uint32_t width,
                                       uint32_t height, KvError* err);
void KvPlayReplay_CreatePixmapFromBitmapData(uint32_t pixmap, uint32_t drawable, const char* data,
                                             uint32_t width, uint32_t height, unsigned long fg, unsigned long bg,
                                             unsigned long depth, KvError* err);
void KvPlayReplay_FreePixmap(uint32_t pixmap, KvError* err);

// The recording time that input frames carry: the last time-sync frame's, else the
// recording start.
Time KvPlay_EventTime();

// Frees a reader's buffer when the function returns.
struct KvPlayFreeOnExit {
  void* p;
  ~KvPlayFreeOnExit() { free(p); }
};

}  // namespace kestrel

// The suspended input to continue with at the end of the current one; null when none.
KvL3InFile_struct* KvPlayCtrl_PopFile(void);
