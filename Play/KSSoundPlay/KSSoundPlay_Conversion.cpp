/*
 * Converts between recording times and sample numbers through a table of sync points, each holding
 * a time, a sample number and the rate that follows it. Slot 0 is kept for the start of the sound,
 * and the sync points are appended after it in ascending order, which the binary searches rely on.
 * PostProcess then trims the table, fills slot 0 and computes the rates, so it has to run before a
 * lookup. A lookup narrows the table to one item and goes on from there in a straight line at that
 * item's rate. The table can also be sent through a pipe, where reader and writer must keep the
 * same field order.
 */
#include "Play/KSSoundPlay/KSSoundPlay_Conversion.h"

#include <cmath>
#include <new>

#include "Play/KSSoundPlay/KSSoundPlay_Format.h"
#include "Play/KSSoundPlay/KSSoundPlay_PipeIO.h"
#include "base/KvAssert.h"

namespace kestrel {

using namespace soundplay_pipe;

namespace {

std::unique_ptr<KSSoundPlay_SampleTimeConversionItem[]> NewItems(uint64_t n, KvError* err) {
  // The nothrow form turns a failed allocation into a null result and an error record instead of
  // an exception.
  std::unique_ptr<KSSoundPlay_SampleTimeConversionItem[]> items(
      new (std::nothrow) KSSoundPlay_SampleTimeConversionItem[n]);
  if (!items) Kvmem_SetOutOfMemError(err);
  return items;
}

// For a rate of 44100 the limits are 8820 and 220500. With a positive nominal rate the result is
// positive too, even for sync points that run backwards, so it can be divided by.
double Clamp(double v, double rate) {
  if (v < rate / 5) v = rate / 5;
  if (v > rate * 5) v = rate * 5;
  return v;
}

// The rate from item a to item b, clamped; the nominal rate when no time lies between.
double RateBetween(const KSSoundPlay_SampleTimeConversionItem& a,
                   const KSSoundPlay_SampleTimeConversionItem& b, double rate) {
  double dt = KSSoundPlay_SecondsBetween(a.fRecTime, b.fRecTime);
  // Two points with the same time, or in reverse order, give no usable quotient.
  if (dt <= 0) return rate;
  // The unsigned difference is reinterpreted as signed: from sample 300 to sample 100 it is -200
  // and not a huge positive number, and Clamp then raises the rate to the lower limit.
  double samples = static_cast<double>(static_cast<int64_t>(b.fSampleNum - a.fSampleNum));
  return Clamp(samples / dt, rate);
}

void PutInterval(KSNonBlockingPipe pipe, const Ptr<TimeInterval>& interval, KvError* err) {
  // The flag goes first, because it tells GetInterval whether two times follow.
  PutU32(pipe, interval ? 1 : 0, err);
  if (interval) {
    PutTime(pipe, interval->fStart, err);
    PutTime(pipe, interval->fEnd, err);
  }
}

void GetInterval(KSNonBlockingPipe pipe, Ptr<TimeInterval>* interval, KvError* err) {
  // Starts at 0, so that a read that delivers nothing counts as no interval.
  uint32_t present = 0;
  Get(pipe, &present, err);
  if (!present) {
    *interval = nullptr;
    return;
  }
  Time start, end;
  GetTime(pipe, &start, err);
  GetTime(pipe, &end, err);
  *interval = Ptr<TimeInterval>(new TimeInterval(start, end));
}

}  // namespace

void KSSoundPlay_PrepareConvArrayForAppendOneItem(KSSoundPlay_SampleTimeConversionData* table,
                                                  KvError* err) {
  if (table->fCount < table->fCapacity) return;
  // Capacity grows 2, 4, 8 and so on, which keeps the copying cheap over many appends.
  uint64_t capacity = table->fCapacity ? table->fCapacity * 2 : 2;
  auto items = NewItems(capacity, err);
  // On failure the old items and capacity stay valid; Append sees that there is still no room and
  // drops the new item.
  if (!items) return;
  for (uint64_t i = 0; i < table->fCount; ++i) items[i] = table->fConversionItems[i];
  KSSOUNDPLAY_LOG(
      "KSSoundPlay_PrepareConvArrayForAppendOneItem: t1: before delete, change and set new: "
      "conv->fConversionItems = %p\n",
      static_cast<void*>(table->fConversionItems.get()));
  table->fConversionItems = std::move(items);
  table->fCapacity = capacity;
  KSSOUNDPLAY_LOG(
      "KSSoundPlay_PrepareConvArrayForAppendOneItem: t1a: after delete, change and set new: "
      "conv->fConversionItems = %p\n",
      static_cast<void*>(table->fConversionItems.get()));
}

void KSSoundPlay_SampleTimeConversionData::Append(const KSSoundPlay_SampleTimeConversionItem& item,
                                                  KvError* err) {
  KSSoundPlay_PrepareConvArrayForAppendOneItem(this, err);
  if (fCount >= fCapacity) return;  // no memory for it
  fConversionItems[fCount++] = item;
}

void KSSoundPlay_SampleTimeConversionData::Clear() {
  if (fConversionItems) {
    KSSOUNDPLAY_LOG(
        "KSSoundPlay_Cleanup: t1: before delete and change: this->fConversionItems = %p\n",
        static_cast<void*>(fConversionItems.get()));
    fConversionItems.reset();
    KSSOUNDPLAY_LOG(
        "KSSoundPlay_Cleanup: t1a: after delete and change: this->fConversionItems = %p\n",
        static_cast<void*>(fConversionItems.get()));
  }
  fCapacity = 0;
  fCount = 0;
}

void KSSoundPlay_SampleTimeConversionData::Reset(uint64_t capacity, uint64_t count, KvError* err) {
  Clear();
  fConversionItems = NewItems(capacity, err);
  // The old table is already gone here, so a failed allocation leaves an empty one with capacity
  // 0.
  if (!fConversionItems) return;
  fCapacity = capacity;
  // The counted slots hold default items for the caller to fill; a count of 1 sets slot 0 aside
  // for the start item.
  fCount = count <= capacity ? count : capacity;
}

void KSSoundPlay_SampleTimeConversionData::PostProcess(double rate, uint64_t firstSampleNum,
                                                       const Time& firstSampleRecTime,
                                                       uint64_t afterLastSampleNum) {
  if (fCount < 2) return;  // a load never ends with fewer; nothing to complete
  KSSoundPlay_SampleTimeConversionItem* items = fConversionItems.get();

  // Sync points beyond the end of the sound (written just before the recording
  // stopped) would stretch the last interval: drop them.
  if (items[fCount - 1].fSampleNum > afterLastSampleNum) {
    // With the end at 1000 and items at 0, 400, 900 and 1200, k stops at the 900 and three items
    // remain. Slot 0 is not tested, since it is filled only further down.
    uint64_t k = fCount - 1;
    while (k >= 1 && items[k].fSampleNum > afterLastSampleNum) --k;
    fCount = k + 1;
  }

  // Each inner item gets the rate up to its successor. Item 0 and the last item are handled
  // separately below.
  for (uint64_t i = 1; i + 1 < fCount; ++i) {
    items[i].fSamplesPerSecond = RateBetween(items[i], items[i + 1], rate);
  }

  // The start item: item 1 always exists, the table was made with room for it.
  KSAssert(fCapacity >= 2, "the start item is filled from item 1");
  // Item 1 can be read even if trimming left a count of 1, because trimming lowers only the count
  // and not the storage. A sync point later than the first sample leaves a gap at the start, which
  // item 0 covers.
  if (firstSampleNum < items[1].fSampleNum) {
    items[0].fRecTime = firstSampleRecTime;
    items[0].fSampleNum = firstSampleNum;
    items[0].fPrecedingTimewarp = nullptr;
    items[0].fFollowingTimewarp = nullptr;
    items[0].fSamplesPerSecond = RateBetween(items[0], items[1], rate);
  } else {
    items[0] = items[1];
  }

  // The last item has no successor: its rate is the one of the last ten seconds.
  KSSoundPlay_SampleTimeConversionItem& last = items[fCount - 1];
  if (last.fSampleNum < afterLastSampleNum) {
    uint64_t k = fCount - 1;
    // Walks back to the first item at least 10 s before the last one. With items at 0, 4, 9, 15
    // and 20 s it stops at 9 s and measures over 11 s; a shorter table ends at item 0. A single
    // item is measured against itself, which gives the nominal rate.
    while (k > 0) {
      --k;
      if (KSSoundPlay_SecondsBetween(items[k].fRecTime, last.fRecTime) >= 10) break;
    }
    last.fSamplesPerSecond = RateBetween(items[k], last, rate);
  } else {
    last.fSamplesPerSecond = rate;
  }
}

uint64_t KSSoundPlay_SampleTimeConversionData::RecTimeToSampleNum(const Time& t) const {
  if (fCount == 0) return 0;
  const KSSoundPlay_SampleTimeConversionItem* items = fConversionItems.get();
  uint64_t lo = 0, hi = fCount - 1;
  while (lo < hi) {
    uint64_t mid = (lo + hi) / 2;
    if (t == items[mid].fRecTime) {
      lo = hi = mid;
    } else if (t > items[mid].fRecTime) {
      // With neighbouring bounds mid equals lo, so lo = mid would loop forever; the search ends on
      // the lower item instead.
      if (hi - lo == 1) hi = lo;
      else lo = mid;
    } else {
      hi = mid;
    }
  }
  const KSSoundPlay_SampleTimeConversionItem& item = items[lo];
  // Adding 0.5 before cutting rounds a positive offset to the nearest sample. An item at 1 s with
  // sample 48000 and rate 48000 gives 24000 for t = 1.5 s, so the result is sample 72000. A time
  // before the item gives a negative offset.
  double offset = std::trunc(KSSoundPlay_SecondsBetween(item.fRecTime, t) * item.fSamplesPerSecond + 0.5);
  double result = static_cast<double>(item.fSampleNum) + offset;
  if (result <= 0) return 0;
  // As a double this limit is 2^64, which no longer fits; converting it would be undefined, so the
  // result is capped first.
  if (result >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(result);
}

Time KSSoundPlay_SampleTimeConversionData::SampleNumToRecTime(uint64_t s) const {
  if (fCount == 0) return Time();
  const KSSoundPlay_SampleTimeConversionItem* items = fConversionItems.get();
  uint64_t lo = 0, hi = fCount - 1;
  uint64_t found = lo;
  bool haveFound = false;
  while (lo < hi && !haveFound) {
    uint64_t mid = (lo + hi) / 2;
    if (s < items[mid].fSampleNum) {
      hi = mid;
    } else if (s == items[mid].fSampleNum) {
      found = mid;
      // The flag ends the loop here, because the bounds have not met.
      haveFound = true;
    } else if (hi - lo == 1) {
      found = lo;
      haveFound = true;
    } else {
      lo = mid;
    }
  }
  if (!haveFound) found = lo;
  const KSSoundPlay_SampleTimeConversionItem& item = items[found];
  // An item without a rate cannot be divided by, so its own time is the answer.
  if (item.fSamplesPerSecond <= 0) return item.fRecTime;
  // Signed: a sample before the item's lies before its time, not centuries after.
  double samples = static_cast<double>(static_cast<int64_t>(s - item.fSampleNum));
  return KSSoundPlay_AddSeconds(item.fRecTime, samples / item.fSamplesPerSecond);
}

void KSSoundPlay_SampleTimeConversionItem::Serialize(KSNonBlockingPipe pipe, KvError* err) const {
  // This order is the wire format, and Deserialize has to read the fields in the same order.
  PutTime(pipe, fRecTime, err);
  PutU64(pipe, fSampleNum, err);
  PutDouble(pipe, fSamplesPerSecond, err);
  PutInterval(pipe, fPrecedingTimewarp, err);
  PutInterval(pipe, fFollowingTimewarp, err);
}

void KSSoundPlay_SampleTimeConversionItem::Deserialize(KSNonBlockingPipe pipe, KvError* err) {
  GetTime(pipe, &fRecTime, err);
  Get(pipe, &fSampleNum, err);
  Get(pipe, &fSamplesPerSecond, err);
  GetInterval(pipe, &fPrecedingTimewarp, err);
  GetInterval(pipe, &fFollowingTimewarp, err);
}

void KSSoundPlay_SampleTimeConversionData::Serialize(KSNonBlockingPipe pipe, KvError* err) const {
  PutU64(pipe, fCount, err);
  for (uint64_t i = 0; i < fCount; ++i) fConversionItems[i].Serialize(pipe, err);
}

bool KSSoundPlay_SampleTimeConversionData::Deserialize(KSNonBlockingPipe pipe, KvError* err) {
  uint64_t count = 0;
  Get(pipe, &count, err);
  // The count comes from the peer: it may not ask for more items than the frame
  // could possibly carry, and it never sizes an allocation before that check.
  if (count > FrameBytesLeft(pipe) / kMinItemWireBytes) {
    Clear();
    return false;
  }
  // Storage that is large enough is reused and its items overwritten. New storage gets 16 spare
  // slots, so that the next appends need no reallocation.
  if (fCapacity < count) {
    Reset(count + 16, 0, err);
    if (!fConversionItems) return false;
  }
  fCount = count;
  for (uint64_t i = 0; i < count; ++i) {
    // A broken item keeps what was read of it; the next one is read regardless.
    KvError itemErr = nullptr;
    fConversionItems[i].Deserialize(pipe, &itemErr);
    KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_SampleTimeConversionData::Deserialize: item", &itemErr);
  }
  // True means only that the count was accepted and storage was there; errors of single items go
  // to the log and not to the caller.
  return true;
}

}  // namespace kestrel
