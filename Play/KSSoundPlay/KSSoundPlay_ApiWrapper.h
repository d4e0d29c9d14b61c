// The seam between the sound playback library and its back-end plug-ins: the abstract
// playback device, the factory each plug-in exports, the device configuration that
// carries the sample format both ways, and the loader.
//
// A plug-in is the shared library "libKSSoundPlay_<api>.so" in lib/KSSoundPlay of the
// installation; it exports KSSoundPlay_Plugin_CreateApiWrapperFactory with C linkage,
// which returns a new factory whose count is still 0. Plug-ins bind to these classes
// in the loading program, which therefore exports its dynamic symbols.
#pragma once

#include <stdint.h>

#include <iosfwd>
#include <string>

#include "base/KvError.h"
#include "objects/KSObject.h"

namespace kestrel {

// The sample format handed to a device's Open and adjusted by it.
class KSSoundPlay_ApiWrapper_DeviceConfig : public KSObject {
 public:
  // True when bits, padded bits, signedness, endian and scale are equal.
  bool IsCompatiblePlaybackSampleFormat(Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> other) const;
  // Called on a candidate: true when it serves `wanted` better than `best`. At least
  // the wanted bits beat fewer; among those with enough the smaller wins, among those
  // with too few the larger; ties keep the best so far.
  bool IsBetterSampleFormatCandidate(Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> best,
                                     Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> wanted) const;
  // Copies the five format fields (channels and rate stay).
  void SetSampleFormatFrom(Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> other);
  int32_t GetBytesPerAllChannelsSample() const;

  int32_t fBitsPerSample = 0;
  int32_t fBitsPerSampleWithPadding = 0;
  int32_t fSignedness = 0;
  int32_t fEndian = 0;
  int32_t fScale = 0;
  int32_t fChannels = 0;
  int32_t fSampleRate = 0;
};

std::ostream& operator<<(std::ostream& out, const KSSoundPlay_ApiWrapper_DeviceConfig& config);

// A playback device. Write returns the bytes taken (possibly fewer, possibly 0) or -1.
class KSSoundPlay_ApiWrapper : public KSObject {
 public:
  ~KSSoundPlay_ApiWrapper() override;
  virtual bool Open(std::string deviceName, Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> config,
                    KvError* err) = 0;
  virtual int Write(void* buffer, unsigned long size, KvError* err) = 0;
  virtual bool GetPlayedBytesSinceOpen(unsigned long long* bytes, KvError* err) = 0;
  virtual void Drain(KvError* err) = 0;
  virtual bool IsBufferEmpty(KvError* err) = 0;
  virtual void StopImmediately(KvError* err) = 0;
  virtual void Close(KvError* err) = 0;
};

class KSSoundPlay_ApiWrapper_Factory : public KSObject {
 public:
  ~KSSoundPlay_ApiWrapper_Factory() override;
  virtual Ptr<KSSoundPlay_ApiWrapper> CreateApiWrapper() = 0;
};

// What each plug-in instantiates for its device class.
template <class T>
class KSSoundPlay_ApiWrapper_SpecificFactory : public KSSoundPlay_ApiWrapper_Factory {
 public:
  Ptr<KSSoundPlay_ApiWrapper> CreateApiWrapper() override { return Ptr<KSSoundPlay_ApiWrapper>(new T); }
};

// Loads "libKSSoundPlay_<apiName>.so" (again on every call; the dynamic loader keeps
// one copy) and returns a new factory, or null after printing the loader's complaint.
// The error record is not set.
KSSoundPlay_ApiWrapper_Factory* KSSoundPlay_PluginLoader_GetOrCreateFactory(const char* apiName,
                                                                            KvError* err);
void KSSoundPlay_PluginLoader_ShowDLError(const char* apiName);

}  // namespace kestrel

extern "C" {
typedef kestrel::KSSoundPlay_ApiWrapper_Factory* (*KSSoundPlay_Plugin_CreateApiWrapperFactory_Proc)();
}

// The entry point of a plug-in whose device class is T: a new factory, count still 0.
#define KSSOUNDPLAY_PLUGIN_ENTRY(T)                                                         \
  extern "C" kestrel::KSSoundPlay_ApiWrapper_Factory* KSSoundPlay_Plugin_CreateApiWrapperFactory() { \
    return new kestrel::KSSoundPlay_ApiWrapper_SpecificFactory<T>;                          \
  }
