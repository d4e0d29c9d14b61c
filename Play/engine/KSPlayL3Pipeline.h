// The playback pipeline: with the `pipelined` configuration the player reads the
// recording through a feeder thread that runs ahead of the playback clock on an X
// connection of its own. It follows the recording across content files and
// continuation directories, loads glyph data and pre-renders text, re-encodes the frames
// whose objects it must know into in-memory frames (KSPlayInMemoryFrames.h), copies the
// others unchanged and hands them to the main thread in frame lists, which the main
// thread reads as an ordinary recording input ("L3pipeline").
//
// Threads: everything of the feeder below ThreadFunction runs on the feeder thread; the
// main thread builds the pipeline, reads its frames and finishes it. The feeder never
// writes the player's tables: font registrations and messages travel in the stream.
//
// Stopping never waits for ever: finishing the pipeline refuses further lists (which
// releases a feeder blocked on the full queue) and the feeder's Stop sets every screen
// condition it may be waiting on before it joins the thread.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "Play/data/KSL3Pipeline.h"
#include "Play/engine/KSPlayL3Mappers.h"
#include "Play/xobjects/KSPlayFontStructPool.h"
#include "Play/xobjects/KvPlayEngine.h"
#include "objects/KSCondition.h"
#include "objects/KSSpinlock.h"

struct KvL3InFile_struct;

namespace kestrel {

class KSPlayL3Pipeline_Args : public KSObject {
 public:
  std::string fFile;       // the first content file to read
  std::string fDirectory;  // the recording directory
  KvPlay_FileMode fFileMode = KvPlay_FileMode(0);
};

class KSPlayL3PipelineFeeder : public AKSL3ActiveDataSourceWithThread {
 public:
  // Lists start at this many words; one is handed over once it holds more bytes.
  static constexpr size_t kListWords = 0x10000;
  static constexpr size_t kHandOverBytes = 0x500000;

  explicit KSPlayL3PipelineFeeder(const Ptr<KSPlayL3Pipeline_Args>& args);
  ~KSPlayL3PipelineFeeder() override;

  void Stop() override;
  void ThreadFunction() override;

 private:
  bool ProcessFrame();
  bool FlushFramelist();
  void ExecuteCommands();
  int GetPlaybackScreenOfDrawable(unsigned drawable);

  // False when the stream ends with it.
  bool SwitchToFile();
  void ContDir();
  // True for a screen window.
  bool CreateWindow();
  void LoadQueryFont();
  void GeneralFontData();
  void Glyph();
  template <class C>
  void Text(uint32_t type);
  // Passes the messages of a failed step on to the main thread and releases the record.
  void ForwardError(KvError* err);
  void AppendMessage(int kind, const std::string& text);
  static void CollectMessage(int kind, const char* text, void* self);

  std::string fCurrentFile;
  KvPlay_SwitchChain fSwitchChain;
  std::string fDirectory;
  bool fContDirMissing = false;
  KvPlay_FileMode fFileMode;
  KvL3InFile_struct* fInput = nullptr;
  Ptr<KSL3Framelist> fCurrentList;
  Display* fDisplay = nullptr;
  Ptr<KSPlayFontStruct_Pool> fPool;
  Ptr<KSPlayL3_Gc_To_FontStructPooled_Mapper> fGcFontMapper;
  KSPlayL3_Drawable_To_RecScreen_Mapper fDrawableScreenMapper;
  KSPlayL3_RecScreen_To_PlaybackScreen_Mapper fScreenMapper;
  Ptr<IKSL3PassiveDataSink> fReceiver;

  // The screen conditions made so far, for Stop (which runs on another thread).
  KSNonRecursiveSpinlock fConditionsLock;
  std::vector<Ptr<KSCondition>> fConditions KS_GUARDED_BY(fConditionsLock);
};

class KSPlayL3Pipeline : public KSL3Pipeline {
 public:
  explicit KSPlayL3Pipeline(const Ptr<KSPlayL3Pipeline_Args>& args);
};

}  // namespace kestrel
