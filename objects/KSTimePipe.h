// Time objects in frames of the framed non-blocking pipe, in host byte order:
// TimeDiff as two int32 (8 bytes), Time as two int64 (16 bytes), TimeInterval as its
// start and end Time (32 bytes). Pipe errors are dropped; on reading, the part of a
// value whose bytes are missing from the frame keeps what it held before.
#pragma once

#include "base/KSNonBlockingPipe.h"
#include "objects/KSTime.h"

namespace kestrel {

KSNonBlockingPipe_struct& operator<<(KSNonBlockingPipe_struct& pipe, const TimeDiff& d);
KSNonBlockingPipe_struct& operator<<(KSNonBlockingPipe_struct& pipe, const Time& t);
KSNonBlockingPipe_struct& operator<<(KSNonBlockingPipe_struct& pipe, const TimeInterval& i);
KSNonBlockingPipe_struct& operator>>(KSNonBlockingPipe_struct& pipe, TimeDiff& d);
KSNonBlockingPipe_struct& operator>>(KSNonBlockingPipe_struct& pipe, Time& t);
KSNonBlockingPipe_struct& operator>>(KSNonBlockingPipe_struct& pipe, TimeInterval& i);

}  // namespace kestrel
