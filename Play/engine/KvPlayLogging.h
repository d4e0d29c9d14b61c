// The timing log of the player: an entry with a text and the dumps of the time sync, the
// internal state and the play state. The text is built only when the section writes.
#pragma once

#include <sstream>
#include <string>

#include "Play/engine/KvPlayControl.h"

namespace kestrel {

// 1 when the timing section writes entries.
inline bool KvPlay_TimingLogEnabled() { return KvPlayCtrl_Log_Timing && KvPlayCtrl_Log_Timing->enabled; }

// One entry of the section: the text, then the three dumps.
void KvPlay_LogWithDumps(KSLogSection section, const char* function, const std::string& text);

// A damaged part of the recording that the replay skips (a time, a file set): an entry
// in the control section and a message of kind 1 to the host.
void KvPlay_ReportDamage(const std::string& text);

// After reading of an input file ended (its end, a switch to the next file): reports what
// the recording file format found cut or damaged in it, as above, and keeps it for
// KvPlayCtrl_DamagedFiles. Any thread may call it; a feeder's message reaches the host
// through its frames. Inputs that are not files (in-memory frames) have nothing to say.
void KvPlay_ReportInputDamage(KvL3InFile_struct* input);
// Forgets what earlier loads found.
void KvPlay_ForgetDamagedFiles();
// Whether the replay knows frames of this type (it replays them, or they are among those
// a recorder writes that change nothing in a replay): another type means a damaged or
// foreign file. Any thread may ask.
bool KvPlay_IsKnownFrameType(uint32_t type);

#define KVPLAY_TIMING_LOG(expr)                                              \
  do {                                                                       \
    if (::kestrel::KvPlay_TimingLogEnabled()) {                              \
      std::ostringstream kvplayLog_;                                         \
      kvplayLog_ << expr;                                                    \
      ::kestrel::KvPlay_LogWithDumps(KvPlayCtrl_Log_Timing, __func__, kvplayLog_.str()); \
    }                                                                        \
  } while (0)

}  // namespace kestrel
