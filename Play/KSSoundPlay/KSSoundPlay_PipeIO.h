// The item forms of the sound-player pipe messages, written and read one item per pipe
// call: the framed pipe pads every call to whole 32-bit words, so a byte item takes a
// word and a string its 8-byte length, its bytes and zero padding. Numbers are in host
// order (both ends run on one machine); a Time is 16 bytes (seconds, microseconds,
// both 64-bit), a TimeDiff 8 (both 32-bit), a TimeInterval two Times.
//
// Readers leave their target alone when the frame has no bytes left for it: a short
// message keeps the receiver's previous values.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/KSNonBlockingPipe.h"
#include "objects/KSTime.h"

namespace kestrel::soundplay_pipe {

inline void PutU32(KSNonBlockingPipe p, uint32_t v, KvError* err) {
  KSNonBlockingPipe_Enqueue(p, &v, sizeof v, err);
}
inline void PutI32(KSNonBlockingPipe p, int32_t v, KvError* err) {
  KSNonBlockingPipe_Enqueue(p, &v, sizeof v, err);
}
inline void PutU64(KSNonBlockingPipe p, uint64_t v, KvError* err) {
  KSNonBlockingPipe_Enqueue(p, &v, sizeof v, err);
}
inline void PutDouble(KSNonBlockingPipe p, double v, KvError* err) {
  KSNonBlockingPipe_Enqueue(p, &v, sizeof v, err);
}
inline void PutByte(KSNonBlockingPipe p, uint8_t v, KvError* err) {
  KSNonBlockingPipe_Enqueue(p, &v, sizeof v, err);
}
inline void PutTime(KSNonBlockingPipe p, const Time& t, KvError* err) {
  int64_t v[2] = {t.fSec, t.fUSec};
  KSNonBlockingPipe_Enqueue(p, v, sizeof v, err);
}
inline void PutTimeDiff(KSNonBlockingPipe p, const TimeDiff& d, KvError* err) {
  int32_t v[2] = {d.fSec, d.fUSec};
  KSNonBlockingPipe_Enqueue(p, v, sizeof v, err);
}
// An absent string goes as the empty string.
inline void PutString(KSNonBlockingPipe p, const char* s, KvError* err) {
  KSNonBlockingPipe_EnqueueNullTermString(p, s ? s : "", err);
}
inline void PutString(KSNonBlockingPipe p, const std::string& s, KvError* err) {
  KSNonBlockingPipe_EnqueueString(p, s.data(), s.size(), err);
}

// Bytes the current frame still holds.
inline uint64_t FrameBytesLeft(KSNonBlockingPipe p) {
  if (!p || !p->current) return 0;
  return static_cast<uint64_t>(p->current->fill - p->read_pos) * 4;
}

template <class T>
inline void Get(KSNonBlockingPipe p, T* v, KvError* err) {
  KSNonBlockingPipe_Read(p, v, sizeof *v, err);
}
inline void GetByte(KSNonBlockingPipe p, bool* v, KvError* err) {
  uint8_t b = *v ? 1 : 0;
  KSNonBlockingPipe_Read(p, &b, 1, err);
  *v = b != 0;
}
inline void GetFlag(KSNonBlockingPipe p, bool* v, KvError* err) {
  uint32_t w = *v ? 1 : 0;
  KSNonBlockingPipe_Read(p, &w, 4, err);
  *v = w != 0;
}
inline void GetTime(KSNonBlockingPipe p, Time* t, KvError* err) {
  int64_t v[2] = {t->fSec, t->fUSec};
  KSNonBlockingPipe_Read(p, v, sizeof v, err);
  *t = Time(v[0], v[1]);
}
inline void GetTimeDiff(KSNonBlockingPipe p, TimeDiff* d, KvError* err) {
  int32_t v[2] = {d->fSec, d->fUSec};
  KSNonBlockingPipe_Read(p, v, sizeof v, err);
  *d = TimeDiff(v[0], v[1]);
}
// A new heap string (free()), or null when the frame held none.
inline char* GetCString(KSNonBlockingPipe p, KvError* err) {
  char* s = nullptr;
  KSNonBlockingPipe_ReadString(p, &s, nullptr, err);
  return s;
}
// Replaces *out only when a string came.
inline bool GetString(KSNonBlockingPipe p, std::string* out, KvError* err) {
  char* s = GetCString(p, err);
  if (!s) return false;
  *out = s;
  free(s);
  return true;
}

}  // namespace kestrel::soundplay_pipe
