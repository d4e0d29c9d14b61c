// A long task that runs inside a user interface's loop (the capture recorder's capture
// loop): it keeps the interface alive only through its handler's UserPoll (serve
// pending user input once) and UserDelay (wait, serving input meanwhile). Everything a
// user asks for reaches the task from inside those two calls.
#pragma once

#include "base/KvTime.h"
#include "objects/KSObject.h"

namespace kestrel {

class KSGUIHandlerForLongControllingTask : public KSObject {
 public:
  virtual void UserPoll() {}
  // Without a user interface the wait is a plain sleep.
  virtual void UserDelay(timediff d);
};

class KSLongControllingTask : public KSObject {
 public:
  KSLongControllingTask();
  virtual void SetGUIHandler(KSGUIHandlerForLongControllingTask* handler);

 protected:
  Ptr<KSGUIHandlerForLongControllingTask> fGUIHandler;
};

}  // namespace kestrel
