/*
 * Writes time values to a framed pipe and reads them back through stream-like operators. Each
 * value is copied through a fixed-width integer array, and an interval is passed on as its two
 * times. Reader and writer must use the same types in the same order, as no type mark is written.
 */
#include "objects/KSTimePipe.h"

#include <cstdint>

#include "base/KvError.h"

namespace kestrel {

namespace {
// The peer decides what a short frame means; a failed append or read is not ours to
// report here.
void Append(KSNonBlockingPipe_struct& pipe, const void* data, size_t size) {
  KvError err = nullptr;
  KSNonBlockingPipe_Enqueue(&pipe, data, size, &err);
  // The result is dropped, but an error object set by the call still has to be released.
  KvError_Release(&err);
}
void Take(KSNonBlockingPipe_struct& pipe, void* data, size_t size) {
  KvError err = nullptr;
  KSNonBlockingPipe_Read(&pipe, data, size, &err);
  KvError_Release(&err);
}
}  // namespace

KSNonBlockingPipe_struct& operator<<(KSNonBlockingPipe_struct& pipe, const TimeDiff& d) {
  int32_t words[2] = {d.fSec, d.fUSec};
  Append(pipe, words, sizeof words);
  return pipe;
}

KSNonBlockingPipe_struct& operator<<(KSNonBlockingPipe_struct& pipe, const Time& t) {
  int64_t words[2] = {t.fSec, t.fUSec};
  Append(pipe, words, sizeof words);
  return pipe;
}

KSNonBlockingPipe_struct& operator<<(KSNonBlockingPipe_struct& pipe, const TimeInterval& i) {
  // Sent field by field, because TimeInterval is a counted object with more in it than its two
  // times.
  return pipe << i.fStart << i.fEnd;
}

KSNonBlockingPipe_struct& operator>>(KSNonBlockingPipe_struct& pipe, TimeDiff& d) {
  // Filled with the present values, so that bytes the read does not deliver leave them unchanged
  // when copied back.
  int32_t words[2] = {d.fSec, d.fUSec};
  Take(pipe, words, sizeof words);
  d.fSec = words[0];
  d.fUSec = words[1];
  return pipe;
}

KSNonBlockingPipe_struct& operator>>(KSNonBlockingPipe_struct& pipe, Time& t) {
  int64_t words[2] = {t.fSec, t.fUSec};
  Take(pipe, words, sizeof words);
  t.fSec = words[0];
  t.fUSec = words[1];
  return pipe;
}

KSNonBlockingPipe_struct& operator>>(KSNonBlockingPipe_struct& pipe, TimeInterval& i) {
  return pipe >> i.fStart >> i.fEnd;
}

}  // namespace kestrel
