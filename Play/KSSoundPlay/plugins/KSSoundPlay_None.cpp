// The back-end for playing without sound: it never opens a device, so the player
// knows at once that there is nothing to play on.
#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"

namespace kestrel {

class KSSoundPlay_ApiWrapper_None : public KSSoundPlay_ApiWrapper {
 public:
  bool Open(std::string, Ptr<KSSoundPlay_ApiWrapper_DeviceConfig>, KvError*) override { return false; }
  int Write(void*, unsigned long, KvError*) override { return -1; }
  bool GetPlayedBytesSinceOpen(unsigned long long*, KvError*) override { return false; }
  void Drain(KvError*) override {}
  bool IsBufferEmpty(KvError*) override { return true; }
  void StopImmediately(KvError*) override {}
  void Close(KvError*) override {}
};

}  // namespace kestrel

KSSOUNDPLAY_PLUGIN_ENTRY(kestrel::KSSoundPlay_ApiWrapper_None)
