// Keeps objects alive until the X server has processed the requests that use them. A
// prepared string's pixmap serves as clip mask and copy source of requests that may
// still sit in Xlib's output buffer or the server's queue when the drawing call
// returns; released at once, the pixmap would go back to its pool and be drawn into or
// freed before the server got to it. The manager holds such objects until Xlib's
// request numbers show the server has caught up, and synchronises the display when
// more than a maximum number wait. A request counter that runs backwards (a wrap) is
// answered with a synchronisation, which is always safe.
//
// One manager per playback display, held by the engine (KvPlaySyncManager in
// KvPlayEngine.h). Player's thread only: it owns the display connection.
#pragma once

#include <X11/Xlib.h>

#include <deque>

#include "objects/KSObject.h"

namespace kestrel {

class KSPlaySyncManager : public KSObject {
 public:
  struct KeepAlive {
    unsigned long request;  // the last request sent when the object came
    Ptr<KSObject> object;
  };

  explicit KSPlaySyncManager(Display* display);
  // Synchronises first when objects are still kept.
  ~KSPlaySyncManager() override;

  // Keeps object until every request sent so far is processed (not kept when that is
  // already so).
  void KeepaliveUntilRequestsProcessed(const Ptr<KSObject>& object);
  // Releases the objects whose requests are processed.
  void RemoveOldKeepalivers();
  void SyncIfMaxKeepaliveObjectsReached();
  // Sets the maximum and applies it at once.
  void SetMaxKeepaliveObjects(unsigned long max);
  // Waits for the server (XSync) and releases every kept object.
  void SyncDisplay();

  unsigned long GetKeepaliveObjectsCount() const { return fKeepaliveObjectsCount; }
  Display* GetDisplay() const { return fDisplay; }

 private:
  void LogWrap(int type, unsigned long sent, unsigned long processed);

  Display* fDisplay;
  std::deque<KeepAlive> fKept;
  unsigned long fKeepaliveObjectsCount = 0;
  unsigned long fMaxKeepaliveObjects = 1000;
};

}  // namespace kestrel
