// The playback loop of a player process (the executed KSSoundPlay program, or the
// forked copy of an exporting process): opens the device through the selected plug-in
// (or announces the format to the export callbacks), reads blocks from the data
// sources, applies the volume, writes them, reports the audible recording time to the
// parent, and at the end drains, closes and sends the end message.
//
// Always works on the process's own state record and runs on one thread.
#pragma once

#include <signal.h>
#include <stdint.h>

#include "Play/KSSoundPlay/KSSoundPlay.h"

namespace kestrel {

// Report types on the report pipe (player to parent).
enum : uint32_t {
  kKSSoundPlay_Report_End = 0,
  kKSSoundPlay_Report_RecTime = 1,
  kKSSoundPlay_Report_DeviceRate = 2,
  kKSSoundPlay_Report_Pause = 3
};

// Set by the export player's SIGUSR1 handler; cleared when the loop starts. The loop
// then ends as at the end of the sound.
extern volatile sig_atomic_t KSSoundPlay_PlayEndRequested;

// Exit statuses of a player.
enum : int {
  kKSSoundPlay_Play_Ended = 0,
  kKSSoundPlay_Play_DeviceOrDataError = 2,
  kKSSoundPlay_Play_WriteError = 8
};

class KSSoundPlay_Player {
 public:
  KSSoundPlay_Player();
  int Play(KvError* err);
  void GetRecordingTimeAndSendToParent(KvError* err);

  int32_t fIsFirstReport = 1;
  uint64_t fPrevSampleNum = 0;
  Time fPrevReportLocalTime;
  uint64_t fBlockSize = 4096;
  KSSoundPlay_InternalState* fInternalState;
  Ptr<TimeInterval> fLastSentTimewarp;

 private:
  int OpenDevice(KvError* err);
  void AnnounceExport(KvError* err);
  int ReadError(KvError* err);
  int WriteError(KvError* err);
  int Finish(KvError* err);
  void SendFrame(uint32_t type, const void* body, size_t size, KvError* err);
};

// Plays the state record; the status as above.
int KSSoundPlay_Play(KvError* err);

// 0 with the audible recording time (sound time) and sample, and the pauses of the
// table item used; 2 without a device, 3 when the device cannot tell.
int KSSoundPlay_GetRecordingTimeInChild(Time* recTime, unsigned long long* sampleNum,
                                        Ptr<TimeInterval>* precedingTimewarp,
                                        Ptr<TimeInterval>* followingTimewarp, KvError* err);

// Scales every whole sample of the block by `volume` in place. Samples are read in
// their stored width and byte order; signed results are clipped to the significant
// bits' range, unsigned ones (around the middle value) are not.
void KSSoundPlay_AdjustVolume(unsigned char* block, uint64_t length,
                              const KSSoundPlay_RawDataFormat& format, double volume);

}  // namespace kestrel
