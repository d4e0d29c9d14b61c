// The client-side sound configuration that SetSoundRecordingConfig sends.
#include "Rec/control/client/XScribCtrl.h"

#include <cstdlib>
#include <cstring>

namespace {

char* Copy(const char* s) { return strdup(s ? s : ""); }

// Replaces *field by a copy of v; keeps the old string when no copy can be made.
char* Replace(char** field, const char* v) {
  char* copy = Copy(v);
  if (!copy) return nullptr;
  free(*field);
  *field = copy;
  return copy;
}

}  // namespace

extern "C" {

XScribCtrl_SoundRecConfig* XScribCtrl_CreateSoundRecConfig(void) {
  auto* c = static_cast<XScribCtrl_SoundRecConfig*>(calloc(1, sizeof(XScribCtrl_SoundRecConfig)));
  if (!c) return nullptr;
  c->samplingRate = 22050;
  c->channels = 1;
  c->bitsPerSample = 16;
  c->outputBitrate = 20000;
  c->recLevelUpdateRate = 10000;
  c->deviceName = Copy("default");
  c->soundApiName = Copy("");
  c->compressionMethod = Copy("none");
  c->compressionProgram = Copy("");
  c->fadeOutTimeBeforePause = KvTimeDiffMsecs(50);
  c->fadeInTimeAfterResume = KvTimeDiffMsecs(50);
  c->splitSoundFiles = 0;
  c->timeBetweenSplits_ControlFile = KvTimeDiffSecs(120);
  c->timeBetweenSplits_DataFile = KvTimeDiffSecs(60);
  if (!c->deviceName || !c->soundApiName || !c->compressionMethod || !c->compressionProgram) {
    XScribCtrl_FreeSoundRecConfig(c);
    return nullptr;
  }
  return c;
}

void XScribCtrl_FreeSoundRecConfig(XScribCtrl_SoundRecConfig* c) {
  if (!c) return;
  free(c->deviceName);
  free(c->soundApiName);
  free(c->compressionMethod);
  free(c->compressionProgram);
  free(c);
}

void XScribCtrl_SoundRecConfig_SetSamplingRate(XScribCtrl_SoundRecConfig* c, int32_t v) {
  c->samplingRate = v;
}
void XScribCtrl_SoundRecConfig_SetChannels(XScribCtrl_SoundRecConfig* c, int32_t v) {
  c->channels = v;
}
void XScribCtrl_SoundRecConfig_SetBitsPerSample(XScribCtrl_SoundRecConfig* c, int32_t v) {
  c->bitsPerSample = v;
}
void XScribCtrl_SoundRecConfig_SetOutputBitrate(XScribCtrl_SoundRecConfig* c, int32_t v) {
  c->outputBitrate = v;
}
void XScribCtrl_SoundRecConfig_SetRecLevelUpdateRate(XScribCtrl_SoundRecConfig* c, int32_t v) {
  c->recLevelUpdateRate = v;
}
void XScribCtrl_SoundRecConfig_SetFadeOutTimeBeforePause(XScribCtrl_SoundRecConfig* c, timediff v) {
  c->fadeOutTimeBeforePause = v;
}
void XScribCtrl_SoundRecConfig_SetFadeInTimeAfterResume(XScribCtrl_SoundRecConfig* c, timediff v) {
  c->fadeInTimeAfterResume = v;
}
void XScribCtrl_SoundRecConfig_SetSplitSoundFiles(XScribCtrl_SoundRecConfig* c, int32_t v) {
  c->splitSoundFiles = v;
}
void XScribCtrl_SoundRecConfig_SetTimeBetweenSplits_ControlFile(XScribCtrl_SoundRecConfig* c,
                                                                timediff v) {
  c->timeBetweenSplits_ControlFile = v;
}
void XScribCtrl_SoundRecConfig_SetTimeBetweenSplits_DataFile(XScribCtrl_SoundRecConfig* c,
                                                             timediff v) {
  c->timeBetweenSplits_DataFile = v;
}
char* XScribCtrl_SoundRecConfig_SetDeviceName(XScribCtrl_SoundRecConfig* c, const char* v) {
  return Replace(&c->deviceName, v);
}
char* XScribCtrl_SoundRecConfig_SetSoundApiName(XScribCtrl_SoundRecConfig* c, const char* v) {
  return Replace(&c->soundApiName, v);
}
char* XScribCtrl_SoundRecConfig_SetCompressionMethod(XScribCtrl_SoundRecConfig* c, const char* v) {
  return Replace(&c->compressionMethod, v);
}
char* XScribCtrl_SoundRecConfig_SetCompressionProgram(XScribCtrl_SoundRecConfig* c,
                                                      const char* v) {
  return Replace(&c->compressionProgram, v);
}

}  // extern "C"
