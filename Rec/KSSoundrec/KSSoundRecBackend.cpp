// The capture back-end dispatchers, the capture-instant estimate for back-ends that
// cannot stamp their counts, the plug-in loader, and the accessors a back-end uses.
#include "Rec/KSSoundrec/KSSoundRec.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "base/KvPaths.h"

// Passes the recording loop's requests on to the back-end through function tables: the factory's
// table for opening, the wrapper's own for what follows. A missing table entry gives a fixed
// failure value instead of a call. If a back-end has just a plain byte total, two readings between
// three clock readings are reduced to one count with an estimated instant. The plug-in loader
// turns a back-end name into a factory that can be opened like a built-in one. In the other
// direction, the accessors give a back-end the wanted configuration and running totals, and a
// place to store the delivered format.
KSSoundRec_ApiWrapper_struct* KSSoundRec_ApiWrapper_OpenAndConfigureSoundDevice(
    KSSoundRec_ApiWrapper_Factory_struct* factory, KSSoundRec_Recording_struct* rec, KvError* err) {
  if (!factory || !factory->fFunctions.fOpenAndConfigureSoundDevice) return nullptr;
  return factory->fFunctions.fOpenAndConfigureSoundDevice(factory, rec, err);
}

// A missing wrapper looks like a device error to the caller, as both are negative.
int64_t KSSoundRec_ApiWrapper_ReadPcmData(KSSoundRec_ApiWrapper_struct* w, void* buffer, int64_t size, KvError* err) {
  if (!w || !w->fFunctions.fReadPcmData) return -1;
  return w->fFunctions.fReadPcmData(w, buffer, size, err);
}

// Does nothing without a wrapper, so clean-up may call it even if the open failed.
void KSSoundRec_ApiWrapper_ClosePcmData(KSSoundRec_ApiWrapper_struct* w, KvError* err) {
  if (w && w->fFunctions.fClosePcmData) w->fFunctions.fClosePcmData(w, err);
}

// -1 means that no back-end could be asked, as distinct from 0 for an empty buffer.
int64_t KSSoundRec_ApiWrapper_CurrentlyBuffered(KSSoundRec_ApiWrapper_struct* w, KvError* err) {
  if (!w || !w->fFunctions.fCurrentlyBuffered) return -1;
  return w->fFunctions.fCurrentlyBuffered(w, err);
}

// A count was reached somewhere between the clock readings around it, so the shorter bracket has
// the smaller error, at most half its length. With t0 = 10.000, t1 = 10.004 and t2 = 10.006 the
// brackets are 4 ms and 2 ms, so b1 is returned with the instant 10.005.
int KSSoundRec_ApiWrapper_BracketedEstimate(struct timeval t0, struct timeval t1, struct timeval t2, uint64_t b0,
                                            uint64_t b1, uint64_t* bytes, struct timeval* instant) {
  timediff d1 = KvTimeDiff(t1, t0), d2 = KvTimeDiff(t2, t1);
  if (!KvTimeIsNull(t1) && !KvTimeIsNull(t2) && KvTimeCompareDiff(d2, d1) < 0) {
    *bytes = b1;
    *instant = KvTimeAdd(t1, KvTimeMul(d2, 0.5));
    return 1;
  }
  // Reached on a tie, when the first bracket is shorter, or when the second has no valid end.
  if (!KvTimeIsNull(t0) && !KvTimeIsNull(t1)) {
    *bytes = b0;
    *instant = KvTimeAdd(t0, KvTimeMul(d1, 0.5));
    return 1;
  }
  *bytes = 0;
  *instant = KvTimeNull();
  return 0;
}

// The clock and count calls must stay interleaved in this order, because t1 both ends the first
// bracket and begins the second. When no reading succeeds the outputs are left untouched.
int KSSoundRec_ApiWrapper_GetTotalRecordedBytesWithTimestamp(KSSoundRec_ApiWrapper_struct* w, uint64_t* bytes,
                                                             struct timeval* instant) {
  if (!w) return 0;
  if (w->fFunctions.fTotalRecordedBytesWithTimestamp) return w->fFunctions.fTotalRecordedBytesWithTimestamp(w, bytes, instant);
  if (!w->fFunctions.fTotalRecordedBytes) return 0;
  uint64_t b0 = 0, b1 = 0;
  struct timeval t0 = KvTimeRecorderNow();
  int ok0 = w->fFunctions.fTotalRecordedBytes(w, &b0);
  struct timeval t1 = KvTimeRecorderNow();
  int ok1 = w->fFunctions.fTotalRecordedBytes(w, &b1);
  struct timeval t2 = KvTimeRecorderNow();
  // A failed reading has no instant: its bracket cannot be chosen.
  if (!ok1) t2 = KvTimeNull();
  // t1 is kept since both brackets need it; a failed reading is marked by its outer instant.
  if (!ok0) t0 = KvTimeNull();
  if (!ok0 && !ok1) return 0;
  return KSSoundRec_ApiWrapper_BracketedEstimate(t0, t1, t2, b0, b1, bytes, instant);
}

// The name is used twice: "PulseAsync" gives the file libKSSoundRec_PulseAsync.so and the symbol
// KSSoundRec_ApiWrapper_PulseAsync_GetOrCreateFactory.
KSSoundRec_ApiWrapper_Factory_struct* KSSoundRec_PluginLoader_GetOrCreateFactory(const char* apiName, KvError* err) {
  std::string library = std::string("libKSSoundRec_") + apiName + ".so";
  char* path = KSUtils_GetKrelSharedlibInSubDirFullname(library.c_str(), "KSSoundRec", err);
  if (!path) return nullptr;
  // Immediate binding makes an unresolved symbol fail here and not in the middle of a recording.
  // The library has to stay loaded after success, because the factory's procedures are code inside
  // it.
  void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  free(path);
  void* getter = nullptr;
  if (handle) {
    std::string symbol = std::string("KSSoundRec_ApiWrapper_") + apiName + "_GetOrCreateFactory";
    getter = dlsym(handle, symbol.c_str());
  }
  // Covers both a failed load and a failed lookup; dlerror gives the text for whichever came last.
  if (!getter) {
    if (const char* text = dlerror()) {
      fprintf(stderr, "Error when loading SoundRec-Plugin \"%s\": \"%s\"\n", apiName, text);
      fflush(stderr);
    }
    return nullptr;
  }
  return ((KSSoundRec_GetOrCreateFactoryProc)getter)();
}

const char* KSSoundRec_Recording_GetDeviceName(KSSoundRec_Recording_struct* rec) {
  return rec->fConfig && rec->fConfig->fDeviceName ? rec->fConfig->fDeviceName : "";
}
// Unlike the device name, the numeric values have no fallback, so the configuration must be set
// before a back-end asks for them.
int KSSoundRec_Recording_GetSamplingRate(KSSoundRec_Recording_struct* rec) { return rec->fConfig->fSamplingRate; }
int KSSoundRec_Recording_GetChannels(KSSoundRec_Recording_struct* rec) { return rec->fConfig->fChannels; }
int KSSoundRec_Recording_GetBitsPerSample(KSSoundRec_Recording_struct* rec) { return rec->fConfig->fBitsPerSample; }
int KSSoundRec_Recording_GetRecLevelUpdateRate(KSSoundRec_Recording_struct* rec) {
  return rec->fConfig->fRecLevelUpdateRate;
}
// Points into the recording itself, so what a back-end writes takes effect at once.
KSSoundRec_RawSoundDataFormat_struct* KSSoundRec_Recording_GetActualFormat(KSSoundRec_Recording_struct* rec) {
  return &rec->fActualRawSoundDataFormat;
}
uint64_t KSSoundRec_Recording_GetTotalBytes(KSSoundRec_Recording_struct* rec) { return rec->fMainLoop.totalBytes; }
int KSSoundRec_Recording_GetBytesPerAllChannelsSample(KSSoundRec_Recording_struct* rec) {
  return rec->fBytesPerAllChannelsSample;
}
