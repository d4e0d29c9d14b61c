/*
 * Turns control and timing values into frames and back, with one Writer or Reader on the stack for
 * each call. A write function gives its frame type to the Writer and appends the fields in call
 * order; the frame ends with the Writer's scope. A read function is given no type, so the caller
 * must already know which frame it stands at and pick the matching reader. Nothing in the fields
 * labels them, so both sides have to keep the same order.
 */
#include "recfile/KvL3FramesControl.h"

#include "recfile/KvL3FramesIO.h"

using kvl3frames::Reader;
using kvl3frames::Writer;

namespace {

// Creating the Writer and letting it go out of scope is the whole job: the frame has a type and no
// fields.
void WriteEmpty(KvL3OutFile_struct* file, uint32_t type, KvError* err) { Writer w(file, type, err); }

void WriteTime(KvL3OutFile_struct* file, uint32_t type, const struct timeval* t, KvError* err) {
  Writer w(file, type, err);
  w.Time(t);
}

// Time values are read as far as the frame holds them: a recorder killed mid-frame
// still leaves a usable time mark.
int ReadTime(KvL3InFile_struct* file, struct timeval* t, KvError* err) {
  Reader r(file, err);
  // The result is dropped on purpose, so the 1 returned does not prove that a time was read. If
  // the frame ends after the seconds, the seconds are new and the microseconds are still the
  // caller's, so callers should set the value beforehand.
  r.Time(t);
  return 1;
}

}  // namespace

extern "C" {

void KvL3WriteStartGraphic(KvL3OutFile_struct* file, KvError* err) {
  WriteEmpty(file, KvL3FrameType_StartGraphic, err);
}
void KvL3WriteSync(KvL3OutFile_struct* file, KvError* err) { WriteEmpty(file, KvL3FrameType_Sync, err); }
void KvL3WriteFlush(KvL3OutFile_struct* file, KvError* err) { WriteEmpty(file, KvL3FrameType_Flush, err); }
void KvL3WriteDeleteAllObjects(KvL3OutFile_struct* file, KvError* err) {
  WriteEmpty(file, KvL3FrameType_DeleteAllObjects, err);
}
void KvL3WriteInitTimeSync(KvL3OutFile_struct* file, const struct timeval* time, KvError* err) {
  WriteTime(file, KvL3FrameType_InitTimeSync, time, err);
}
void KvL3WriteTimeSync(KvL3OutFile_struct* file, const struct timeval* time, KvError* err) {
  WriteTime(file, KvL3FrameType_TimeSync, time, err);
}
void KvL3WriteWillSwitchToFile(KvL3OutFile_struct* file, const struct timeval* id, KvError* err) {
  WriteTime(file, KvL3FrameType_WillSwitchToFile, id, err);
}
void KvL3WriteSwitchedFromFile(KvL3OutFile_struct* file, const struct timeval* id, KvError* err) {
  WriteTime(file, KvL3FrameType_SwitchedFromFile, id, err);
}
void KvL3WriteContDir(KvL3OutFile_struct* file, const struct timeval* id, KvError* err) {
  WriteTime(file, KvL3FrameType_ContDir, id, err);
}
void KvL3WriteTimewarp(KvL3OutFile_struct* file, const struct timeval* from, const struct timeval* to,
                       KvError* err) {
  Writer w(file, KvL3FrameType_Timewarp, err);
  w.Time(from);
  w.Time(to);
}
// The value is stored as given, not reduced to 0 or 1.
void KvL3WriteSynchronize(KvL3OutFile_struct* file, int32_t onoff, KvError* err) {
  Writer w(file, KvL3FrameType_Synchronize, err);
  w.I32(onoff);
}
void KvL3WriteScreenDimensions(KvL3OutFile_struct* file, const int32_t (*sizes)[2], int32_t n,
                               KvError* err) {
  Writer w(file, KvL3FrameType_ScreenDimensions, err);
  w.I32(n);
  // Each pair follows the count as width, then height; a count of zero or less writes the count
  // alone.
  for (int32_t i = 0; i < n; ++i) {
    w.U32(static_cast<uint32_t>(sizes[i][0]));
    w.U32(static_cast<uint32_t>(sizes[i][1]));
  }
}
void KvL3WriteSelectScreens(KvL3OutFile_struct* file, const int32_t* screens, int32_t n, KvError* err) {
  Writer w(file, KvL3FrameType_SelectScreens, err);
  w.I32(n);
  // The check keeps a negative count from becoming a huge length: -1 would turn into 2^64 - 4
  // bytes. Widening before the multiplication keeps large counts from overflowing 32 bits; 3
  // screens give 12 bytes.
  if (n > 0) w.Bytes(screens, static_cast<uint64_t>(n) * 4);
}
void KvL3WriteChangeScreenDimension(KvL3OutFile_struct* file, int32_t screen, const int32_t size[2],
                                    KvError* err) {
  Writer w(file, KvL3FrameType_ChangeScreenDimension, err);
  w.I32(screen);
  w.U32(static_cast<uint32_t>(size[0]));
  w.U32(static_cast<uint32_t>(size[1]));
}

int KvL3ReadInitTimeSync(KvL3InFile_struct* file, struct timeval* time, KvError* err) {
  return ReadTime(file, time, err);
}
int KvL3ReadTimeSync(KvL3InFile_struct* file, struct timeval* time, KvError* err) {
  return ReadTime(file, time, err);
}
int KvL3ReadWillSwitchToFile(KvL3InFile_struct* file, struct timeval* id, KvError* err) {
  return ReadTime(file, id, err);
}
int KvL3ReadSwitchedFromFile(KvL3InFile_struct* file, struct timeval* id, KvError* err) {
  return ReadTime(file, id, err);
}
int KvL3ReadContDir(KvL3InFile_struct* file, struct timeval* id, KvError* err) {
  return ReadTime(file, id, err);
}
int KvL3ReadTimewarp(KvL3InFile_struct* file, struct timeval* from, struct timeval* to, KvError* err) {
  Reader r(file, err);
  r.Time(from);
  r.Time(to);
  return 1;
}
int KvL3ReadSynchronize(KvL3InFile_struct* file, int32_t* onoff, KvError* err) {
  Reader r(file, err);
  // Unlike the time readers this one can fail, as a single value leaves nothing usable when it is
  // short.
  return r.I32(onoff) ? 1 : 0;
}
int KvL3ReadScreenDimensions(KvL3InFile_struct* file, int32_t (**sizes)[2], int32_t* n, KvError* err) {
  Reader r(file, err);
  if (!r.I32(n)) return 0;
  // A pair that the frame no longer holds stays zero; the reader does not fail on it.
  using Pair = int32_t[2];
  // Wraps the pair in a struct so that it can serve as the element type; it holds nothing else,
  // which the cast of the finished array relies on.
  struct Holder {
    Pair p;
  };
  Holder* out = nullptr;
  // The count is kept even when fewer pairs are present: a count of 3 with two pairs stored gives
  // a third pair of 0, 0.
  bool ok = r.Elements<Holder>(n, &out, [&](Holder* h) {
    uint32_t v;
    if (!r.U32(&v)) return false;
    h->p[0] = static_cast<int32_t>(v);
    if (!r.U32(&v)) return false;
    h->p[1] = static_cast<int32_t>(v);
    return true;
  });
  // On failure *sizes is left unset although *n may already have changed, so the caller must not
  // free or read it.
  if (!ok) return 0;
  *sizes = reinterpret_cast<int32_t(*)[2]>(out);
  return 1;
}
int KvL3ReadSelectScreens(KvL3InFile_struct* file, int32_t** screens, int32_t* n, KvError* err) {
  Reader r(file, err);
  // Reads the count into *n as well as the list, so no separate count is read first.
  uint32_t* words = r.WordList(n);
  if (!words) return 0;
  *screens = reinterpret_cast<int32_t*>(words);
  return 1;
}
int KvL3ReadChangeScreenDimension(KvL3InFile_struct* file, int32_t* screen, int32_t size[2], KvError* err) {
  Reader r(file, err);
  if (!r.I32(screen)) return 0;
  uint32_t v;
  // Once the screen number is read, a short frame still succeeds. With the width present and the
  // height missing, size[0] is new and size[1] keeps what the caller had put there.
  if (!r.U32(&v)) return 1;
  size[0] = static_cast<int32_t>(v);
  if (!r.U32(&v)) return 1;
  size[1] = static_cast<int32_t>(v);
  return 1;
}

}  // extern "C"
