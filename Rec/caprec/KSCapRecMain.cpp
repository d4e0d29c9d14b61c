// kscaprec: the capture recorder's program entry.
#include "Rec/caprec/KSCapRec.h"
#include "base/KvFile.h"
#include "base/KvTime.h"

int main(int argc, char** argv) {
  if (kestrel::KSCapRecApplication::PrintUsageIfAsked(argc, argv)) return 0;
  // Only a plain file of this user counts as the marker.
  KvUtils_WaitWhileDebugWaitMarkerExists("kscaprec-wait-at-startup-for-debug.txt");
  // Frame times, file ids and the end marker come from the recorder's clock; the sound
  // recorder is handed its start, so a step of the wall clock moves neither.
  KvTimeRecorderClockStart();
  auto* app = new kestrel::KSCapRecApplication;
  app->Init();
  if (argc > 1) app->ParseArgs(argc, argv);
  app->Run();
  return app->ExitStatus();
}
