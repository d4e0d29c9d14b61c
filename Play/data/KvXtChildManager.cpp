/*
 * Reaps children from an Xt timer: initialisation keeps the application context, arms the first
 * timeout and polls once, and the callback polls and arms the next one.
 */
#include "Play/data/KvXtChildManager.h"

#include "base/KvChildManager.h"

namespace {

int gInitialised = 0;
XtAppContext gApp = nullptr;

void PollTimer(XtPointer, XtIntervalId*) {
  KvChildManager_ForcePoll();
  // An Xt timeout fires once, so without this line the polling would end here.
  XtAppAddTimeOut(gApp, KvXtChildManager_PollMsecs, PollTimer, nullptr);
}

}  // namespace

extern "C" {

int KvXtChildManager_Init(XtAppContext app, KvError* err) {
  if (gInitialised) return gInitialised;
  gApp = app;
  KvChildManager_Init(err);
  XtAppAddTimeOut(app, KvXtChildManager_PollMsecs, PollTimer, nullptr);
  gInitialised = 1;
  KvChildManager_ForcePoll();
  return gInitialised;
}

int KvXt_Init(XtAppContext app, KvError* err) { return KvXtChildManager_Init(app, err); }

}  // extern "C"
