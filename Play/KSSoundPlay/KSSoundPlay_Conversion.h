// The table that ties sample numbers to recording times. The recorder writes a sync
// point (sample number, recording time) every now and then; between two points the
// mapping is linear with the rate measured between them, so drift of the sound card's
// clock and recording pauses are followed in both directions.
//
// After a load, item 0 is the start item (the control file's first sample or a copy
// of the first sync point), the others are sync points in file order, and every rate
// lies within [rate / 5, rate x 5] of the nominal sampling rate or equals it.
#pragma once

#include <stdint.h>

#include <memory>

#include "base/KSNonBlockingPipe.h"
#include "base/KvError.h"
#include "objects/KSTime.h"

namespace kestrel {

struct KSSoundPlay_SampleTimeConversionItem {
  Time fRecTime;
  uint64_t fSampleNum = 0;
  // Samples per second of recording time from this item to the next (for the last
  // item: the average of the last ten seconds or so).
  double fSamplesPerSecond = 0;
  Ptr<TimeInterval> fPrecedingTimewarp;  // the latest pause read before this item
  Ptr<TimeInterval> fFollowingTimewarp;  // a pause read between this item and the next

  void Serialize(KSNonBlockingPipe pipe, KvError* err) const;
  void Deserialize(KSNonBlockingPipe pipe, KvError* err);
};

class KSSoundPlay_SampleTimeConversionData {
 public:
  // The smallest wire form of an item: time, sample, rate and two absent pauses.
  static constexpr uint64_t kMinItemWireBytes = 16 + 8 + 8 + 4 + 4;

  KSSoundPlay_SampleTimeConversionData() = default;
  KSSoundPlay_SampleTimeConversionData(const KSSoundPlay_SampleTimeConversionData&) = delete;
  KSSoundPlay_SampleTimeConversionData& operator=(const KSSoundPlay_SampleTimeConversionData&) =
      delete;

  void Append(const KSSoundPlay_SampleTimeConversionItem& item, KvError* err);
  // Releases the items; capacity and count become 0.
  void Clear();
  // Frees the items and makes room for `capacity` empty ones, `count` of them in use.
  void Reset(uint64_t capacity, uint64_t count, KvError* err);

  // Completes the table after a load: drops items past the end, computes every
  // item's rate (clamped to [rate / 5, rate x 5]) and fills the start item.
  void PostProcess(double rate, uint64_t firstSampleNum, const Time& firstSampleRecTime,
                   uint64_t afterLastSampleNum);

  uint64_t RecTimeToSampleNum(const Time& t) const;
  // The null time when the table is empty. A sample before its item counts backwards.
  Time SampleNumToRecTime(uint64_t sampleNum) const;

  void Serialize(KSNonBlockingPipe pipe, KvError* err) const;
  // False (and the table left empty) when the count exceeds what the frame can hold.
  bool Deserialize(KSNonBlockingPipe pipe, KvError* err);

  std::unique_ptr<KSSoundPlay_SampleTimeConversionItem[]> fConversionItems;
  uint64_t fCapacity = 0;
  uint64_t fCount = 0;
};

// Doubles the capacity (2 from 0) when the table is full.
void KSSoundPlay_PrepareConvArrayForAppendOneItem(KSSoundPlay_SampleTimeConversionData* table,
                                                  KvError* err);

}  // namespace kestrel
