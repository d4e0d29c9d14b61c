// Draw-segment lists of the re-compressor, both ways and per output file.
//
// Compressing: a DrawSegments frame of two or more segments becomes a numbered list
// (CreateSegmentsList_Diffized, on first sight) drawn by reference (DrawSegmentsFromList);
// the lists are freed (FreeSegmentsList) before the file ends. Expanding: list frames
// become the plain DrawSegments frames they stand for.
#pragma once

#include <stdint.h>

#include <X11/Xlib.h>

#include <functional>
#include <vector>

#include "base/KSBigKeyMap.h"
#include "base/KvError.h"
#include "objects/KSObject.h"
#include "recfile/KvL3.h"
#include "recfile/KvL3Segments.h"

// One cached segment array; count 0 marks a free entry.
struct CompressDrawSegmentsEntry {
  XSegment* segments = nullptr;
  int32_t count = 0;
};

// The compression state of one output file. The simple cache decides; the byte map
// answers the same question and every lookup reports whether the two agree.
struct CompressDrawSegmentsState_struct {
  static constexpr uint32_t kMaxID = 0xffff;
  CompressDrawSegmentsEntry cache[kMaxID + 1];  // index = list ID; 0 is never used
  KSBigKeyMapL3ID map = nullptr;                 // segment-array bytes -> list ID
};
typedef CompressDrawSegmentsState_struct CompressDrawSegmentsState;

CompressDrawSegmentsState* InitCompressDrawSegments(KvError* err);
// Reads the input's current DrawSegments frame and writes its replacement.
void CompressDrawSegments(CompressDrawSegmentsState* state, KvL3InFile* in, KvL3OutFile* out,
                          uint32_t type, KvError* err);
// The same for segments already in hand; takes over segments (a malloc'ed array).
void CompressSegments(CompressDrawSegmentsState* state, KvL3OutFile* out, uint32_t drawable,
                      uint32_t gc, XSegment* segments, int32_t count, KvError* err);
// Frees every stored list in the output (ascending IDs) and the state itself.
void FinishCompressDrawSegments(CompressDrawSegmentsState* state, KvL3OutFile* out, KvError* err);

// One expanded segment list.
class SegmentsList : public kestrel::KSObject {
 public:
  explicit SegmentsList(std::vector<XSegment> segments) : fSegments(std::move(segments)) {}
  const std::vector<XSegment>& GetXlibSegments() const { return fSegments; }

 private:
  std::vector<XSegment> fSegments;
};

// Turns the list frames of one input file back into DrawSegments frames. What an
// expanded drawing becomes is the sink's choice: by default a DrawSegments frame in the
// output file.
class DrawsegmentsUncompressor : public kestrel::KSObject {
 public:
  static constexpr uint32_t kMaxID = 0xffffff;
  using Sink = std::function<void(uint32_t drawable, uint32_t gc, const std::vector<XSegment>&,
                                  KvError*)>;

  DrawsegmentsUncompressor() : fLists(1023) {}
  ~DrawsegmentsUncompressor() override = default;

  void SetOutfile(KvL3OutFile* out) { fOut = out; }
  void SetSink(Sink sink) { fSink = std::move(sink); }

  void ProcessL3_CreateSegmentsList_Diffized(uint32_t id, const KvL3_DiffizedXSegment* segments,
                                             int32_t count, KvError* err);
  void ProcessL3_CreateSegmentsList_Absolute(uint32_t id, const XSegment* segments, int32_t count,
                                             KvError* err);
  void ProcessL3_FreeSegmentsList(uint32_t id, KvError* err);
  void ProcessL3_FreeAllSegmentsLists(KvError* err);
  void ProcessL3_DrawSegmentsFromList(uint32_t drawable, uint32_t gc, uint32_t id, KvError* err);

  void StoreSegmentsList(uint32_t id, kestrel::Ptr<SegmentsList> list, KvError* err);
  kestrel::Ptr<SegmentsList> GetSegmentsList(uint32_t id) const;

  // Reads the input's current list frame of the given type and processes it; false for
  // a type that is not a list frame.
  bool ProcessFrame(KvL3InFile* in, uint32_t type, KvError* err);

 private:
  std::vector<kestrel::Ptr<SegmentsList>> fLists;
  KvL3OutFile* fOut = nullptr;
  Sink fSink;
};
