// Playback sessions and video channels.
#include "Play/engine/KSPlayPlaybackSession.h"

#include "Play/engine/KvPlayControl.h"

kestrel::Ptr<kestrel::KSPlayPlaybackSession> KSPlayMainPlaybackSession;
kestrel::Ptr<kestrel::KSPlayPlaybackVideoChannel> KSPlayMainVideoChannel;

namespace kestrel {

KSPlayPlaybackVideoChannel::KSPlayPlaybackVideoChannel(const Ptr<KSPlayPlaybackSession>& session)
    : KSObject(kWeakPtrsAllowed) {
  fReplayState = &KvPlayInternalState;
  // The state takes a counted pointer to the channel while it is being made.
  KSInhibitOnZero_Scope scope(this);
  fPrecompressionState = new KSPlayPC_State(Ptr<KSPlayPlaybackVideoChannel>(this));
  // With the pipeline configured, pool and mapper both stay null, which the destructor and users
  // of the getters have to allow for.
  if (!KvPlayConfig.pipelined) {
    fFontStructPool = new KSPlayFontStruct_Pool();
    fFontStructPool->SetDisplay(KvPlayDisplay, false);
    fGcFontMapper = new KSPlayL3_Gc_To_FontStructPooled_Mapper();
  }
  // Held weakly, because the session's list already owns its channels and a counted pointer back
  // would close a cycle.
  fSession = session;
}

KSPlayPlaybackVideoChannel::~KSPlayPlaybackVideoChannel() {
  if (fFontStructPool) {
    KvError err = nullptr;
    // Has to run while the pool is still held, before its reference is dropped below. An error is
    // released unreported, since a destructor has no caller to hand it to.
    fFontStructPool->DeleteAllFontStructs_Pooled(&err);
    KvError_Release(&err);
  }
  fReplayState = nullptr;
  fSession.SetToNull();
  fGcFontMapper = nullptr;
  fFontStructPool = nullptr;
  fPrecompressionState = nullptr;
}

KSPlayPlaybackSession::~KSPlayPlaybackSession() { fChannels.clear(); }

Ptr<KSPlayPlaybackVideoChannel> KSPlayPlaybackSession::AddNewVideoChannel() {
  Ptr<KSPlayPlaybackVideoChannel> channel = new KSPlayPlaybackVideoChannel(Ptr<KSPlayPlaybackSession>(this));
  // The list keeps its own reference, so the channel lives on when the caller drops the returned
  // pointer.
  fChannels.push_back(channel);
  return channel;
}

Ptr<KSPlayPlaybackVideoChannel> KSPlayPlaybackSession::GetFirstVideoChannel() const {
  return fChannels.empty() ? Ptr<KSPlayPlaybackVideoChannel>() : fChannels.front();
}

}  // namespace kestrel
