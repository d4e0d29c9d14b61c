/*
 * Gives a long task a handler at all times: a null one is replaced by a default whose delay
 * sleeps, skipping zero or negative waits.
 */
#include "Rec/caprec/KSLongControllingTask.h"

namespace kestrel {

void KSGUIHandlerForLongControllingTask::UserDelay(timediff d) {
  if (d.td_sec > 0 || (d.td_sec == 0 && d.td_usec > 0)) KvTimeDelay(d);
}

KSLongControllingTask::KSLongControllingTask() : fGUIHandler(new KSGUIHandlerForLongControllingTask) {}

void KSLongControllingTask::SetGUIHandler(KSGUIHandlerForLongControllingTask* handler) {
  fGUIHandler = handler ? handler : new KSGUIHandlerForLongControllingTask;
}

}  // namespace kestrel
