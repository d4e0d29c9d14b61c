/*
 * Compares, ranks and copies the sample formats a playback device can offer, and loads the plug-in
 * that supplies the device. A search over candidates can keep the best one by
 * IsBetterSampleFormatCandidate and take it over with SetSampleFormatFrom. The loader goes from
 * the API name to a path, a library handle, an exported function and a new factory, and returns
 * null at the first step that fails.
 */
#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <ostream>
#include <vector>

#include "Play/KSSoundPlay/KSSoundPlay_Format.h"
#include "base/KvPaths.h"

namespace kestrel {

bool KSSoundPlay_ApiWrapper_DeviceConfig::IsCompatiblePlaybackSampleFormat(
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> other) const {
  return fBitsPerSample == other->fBitsPerSample &&
         fBitsPerSampleWithPadding == other->fBitsPerSampleWithPadding &&
         fSignedness == other->fSignedness && fEndian == other->fEndian && fScale == other->fScale;
}

bool KSSoundPlay_ApiWrapper_DeviceConfig::IsBetterSampleFormatCandidate(
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> best,
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> wanted) const {
  int32_t c = fBitsPerSample, b = best->fBitsPerSample, w = wanted->fBitsPerSample;
  // With 16 bits wanted, 24 beats 8 and also beats 32, while 8 never beats 24: a best that has
  // enough bits is larger than any candidate below the wanted size, so this one comparison covers
  // both cases.
  if (c < w) return c > b;
  if (b < w) return true;
  return c < b;
}

void KSSoundPlay_ApiWrapper_DeviceConfig::SetSampleFormatFrom(
    Ptr<KSSoundPlay_ApiWrapper_DeviceConfig> other) {
  fBitsPerSample = other->fBitsPerSample;
  fBitsPerSampleWithPadding = other->fBitsPerSampleWithPadding;
  fSignedness = other->fSignedness;
  fEndian = other->fEndian;
  fScale = other->fScale;
}

int32_t KSSoundPlay_ApiWrapper_DeviceConfig::GetBytesPerAllChannelsSample() const {
  // Padded bits are rounded up to whole bytes per channel: 24 bits padded to 32 in stereo take 4 x
  // 2 = 8 bytes.
  return ((fBitsPerSampleWithPadding + 7) / 8) * fChannels;
}

std::ostream& operator<<(std::ostream& out, const KSSoundPlay_ApiWrapper_DeviceConfig& c) {
  out << "KSSoundPlay_ApiWrapper_DeviceConfig: {\n"
      << "\tfBitsPerSample = " << c.fBitsPerSample << "\n"
      << "\tfBitsPerSampleWithPadding = " << c.fBitsPerSampleWithPadding << "\n"
      << "\tfSignedness = " << c.fSignedness << "\n"
      << "\tfEndian = " << c.fEndian << "\n"
      << "\tfScale = " << c.fScale << "\n"
      << "\tfChannels = " << c.fChannels << "\n"
      << "\tfSampleRate = " << c.fSampleRate << "\n"
      << "}\n";
  return out;
}

// Defined here and not in the header, so that the classes' virtual tables are emitted in the
// loading program, where plug-ins bind to them.
KSSoundPlay_ApiWrapper::~KSSoundPlay_ApiWrapper() = default;
KSSoundPlay_ApiWrapper_Factory::~KSSoundPlay_ApiWrapper_Factory() = default;

void KSSoundPlay_PluginLoader_ShowDLError(const char* apiName) {
  // dlerror clears the message as it returns it, so it is called once and the result kept.
  const char* message = dlerror();
  if (message) {
    fprintf(stderr, "Error when loading SoundPlay-Plugin \"%s\": \"%s\"\n", apiName, message);
    fflush(stderr);
  }
}

KSSoundPlay_ApiWrapper_Factory* KSSoundPlay_PluginLoader_GetOrCreateFactory(const char* apiName,
                                                                            KvError* err) {
  std::vector<char> name(strlen(apiName) + 100);
  snprintf(name.data(), name.size(), "libKSSoundPlay_%s.so", apiName);
  // The loader reports its failures on standard error only: a missing plug-in leaves
  // the library without a factory, which the player notices when it opens a device.
  KvError local = nullptr;
  char* path = KSUtils_GetKrelSharedlibInSubDirFullname(name.data(), "KSSoundPlay", &local);
  KSLog_ReportAndReleaseError(KSSoundPlay_LogSection, "KSSoundPlay_PluginLoader_GetOrCreateFactory", &local);
  if (!path) return nullptr;
  // RTLD_NOW resolves the functions at once, so a plug-in with an undefined symbol fails here and
  // not during playback. The handle is not closed after success, because the code of the factory
  // and its devices lives in the library.
  void* handle = dlopen(path, RTLD_GLOBAL | RTLD_NOW);
  free(path);
  if (!handle) {
    KSSoundPlay_PluginLoader_ShowDLError(apiName);
    return nullptr;
  }
  auto create = reinterpret_cast<KSSoundPlay_Plugin_CreateApiWrapperFactory_Proc>(
      dlsym(handle, "KSSoundPlay_Plugin_CreateApiWrapperFactory"));
  if (!create) {
    KSSoundPlay_PluginLoader_ShowDLError(apiName);
    return nullptr;
  }
  return create();
}

}  // namespace kestrel
