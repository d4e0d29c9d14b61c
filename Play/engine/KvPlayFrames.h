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

struct KvL3InFile_struct;

namespace kestrel {

struct KvPlayFrame {
  KvL3InFile_struct* input;
  uint32_t type;
  int* found_start_time;
  int result;  // 1 unless the frame ends the replay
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
