// A playback back-end for tests: a device that grants the rate named by
// KREL_TEST_GRANTED_RATE (the asked rate when unset) and plays every byte at once.
// Installed as libKSSoundPlay_Alsa.so of a test installation.
#include <stdlib.h>

#include "Play/KSSoundPlay/KSSoundPlay_ApiWrapper.h"

namespace {

class TestRateDevice : public kestrel::KSSoundPlay_ApiWrapper {
 public:
  bool Open(std::string, kestrel::Ptr<kestrel::KSSoundPlay_ApiWrapper_DeviceConfig> config, KvError*) override {
    const char* rate = getenv("KREL_TEST_GRANTED_RATE");
    if (rate) config->fSampleRate = atoi(rate);
    fOpen = true;
    fWritten = 0;
    return true;
  }
  int Write(void*, unsigned long size, KvError*) override {
    if (!fOpen) return -1;
    fWritten += size;
    return static_cast<int>(size);
  }
  bool GetPlayedBytesSinceOpen(unsigned long long* bytes, KvError*) override {
    *bytes = fWritten;
    return fOpen;
  }
  void Drain(KvError*) override {}
  bool IsBufferEmpty(KvError*) override { return true; }
  void StopImmediately(KvError*) override {}
  void Close(KvError*) override { fOpen = false; }

 private:
  bool fOpen = false;
  unsigned long long fWritten = 0;
};

}  // namespace

KSSOUNDPLAY_PLUGIN_ENTRY(TestRateDevice)
