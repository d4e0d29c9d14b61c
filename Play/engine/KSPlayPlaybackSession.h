// Playback sessions and video channels: a session stands for one loaded recording; its
// video channel holds the player objects that outlive single frames (the draw-segment
// lists and the mapper from GCs to pooled fonts). The loader makes the main session and
// channel for every load; unloading releases them.
#pragma once

#include <list>

#include "Play/engine/KSPlayL3Mappers.h"
#include "Play/engine/KSPlayPC_State.h"
#include "Play/xobjects/KSPlayFontStructPool.h"
#include "objects/KSObject.h"
#include "objects/KSWeakPtr.h"

namespace kestrel {

class KSPlayPlaybackSession;

class KSPlayPlaybackVideoChannel : public KSObject {
 public:
  explicit KSPlayPlaybackVideoChannel(const Ptr<KSPlayPlaybackSession>& session);
  ~KSPlayPlaybackVideoChannel() override;

  Ptr<KSPlayPC_State> GetPrecompressionState() const { return fPrecompressionState; }
  // Pooled fonts built from the recording's glyph files; null when the configuration
  // reads through the pipeline.
  Ptr<KSPlayFontStruct_Pool> GetFontStructPool() const { return fFontStructPool; }
  // Null when the configuration reads through the pipeline (its feeder keeps its own).
  Ptr<KSPlayL3_Gc_To_FontStructPooled_Mapper> GetGcFontMapper() const { return fGcFontMapper; }
  Ptr<KSPlayPlaybackSession> GetSession() const { return fSession.Promote(); }

 private:
  Ptr<KSPlayPC_State> fPrecompressionState;
  Ptr<KSPlayFontStruct_Pool> fFontStructPool;
  Ptr<KSPlayL3_Gc_To_FontStructPooled_Mapper> fGcFontMapper;
  KSWeakPtr<KSPlayPlaybackSession> fSession;
  struct KvPlayInternalState_struct* fReplayState = nullptr;
};

class KSPlayPlaybackSession : public KSObject {
 public:
  KSPlayPlaybackSession() : KSObject(kWeakPtrsAllowed) {}
  ~KSPlayPlaybackSession() override;

  Ptr<KSPlayPlaybackVideoChannel> AddNewVideoChannel();
  // Null when the session has no channel.
  Ptr<KSPlayPlaybackVideoChannel> GetFirstVideoChannel() const;

 private:
  std::list<Ptr<KSPlayPlaybackVideoChannel>> fChannels;
};

}  // namespace kestrel

extern kestrel::Ptr<kestrel::KSPlayPlaybackSession> KSPlayMainPlaybackSession;
extern kestrel::Ptr<kestrel::KSPlayPlaybackVideoChannel> KSPlayMainVideoChannel;
