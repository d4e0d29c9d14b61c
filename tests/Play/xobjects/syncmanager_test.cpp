// The display sync manager against a real server: objects stay kept until Xlib's
// request numbers show the server has processed their requests, and too many kept
// objects force one synchronisation.
// The fixture header first: GoogleTest before the X headers.
#include "XObjectsTestSupport.h"

#include "Play/xobjects/KSPlaySyncManager.h"

namespace xobjects_test {
namespace {

using kestrel::KSObject;
using kestrel::KSPlaySyncManager;
using kestrel::Ptr;

class SyncManagerTest : public XObjectsTest {
 protected:
  // A heap object whose only other holder would be the manager.
  static Ptr<KSObject> NewObject() { return Ptr<KSObject>(new KSObject); }
  static bool Kept(const Ptr<KSObject>& o) { return o->GetRefCount() > 1; }
};

TEST_F(SyncManagerTest, ObjectsStayUntilTheServerHasProcessedTheirRequests) {
  Ptr<KSPlaySyncManager> manager(new KSPlaySyncManager(dpy()));
  XSync(dpy(), False);
  Ptr<KSObject> early = NewObject();
  manager->KeepaliveUntilRequestsProcessed(early);
  EXPECT_FALSE(Kept(early)) << "nothing was outstanding";

  // Five objects, each after a request of its own; a reply after the third tells Xlib
  // that the server has processed the first three requests.
  std::vector<Ptr<KSObject>> objects;
  for (int i = 0; i < 5; ++i) {
    if (i == 3) {
      Window focus;
      int revert;
      XGetInputFocus(dpy(), &focus, &revert);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(Kept(objects[size_t(k)])) << "released only at a hand-over";
    }
    XNoOp(dpy());
    objects.push_back(NewObject());
    manager->KeepaliveUntilRequestsProcessed(objects.back());
  }
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(Kept(objects[size_t(k)])) << k;
  EXPECT_TRUE(Kept(objects[3]));
  EXPECT_TRUE(Kept(objects[4]));
  EXPECT_EQ(manager->GetKeepaliveObjectsCount(), 2u);
  Ptr<KSObject> late = objects[4];
  objects.clear();

  manager->SetMaxKeepaliveObjects(0);
  EXPECT_FALSE(Kept(late)) << "a maximum of 0 synchronises at once";
  EXPECT_EQ(manager->GetKeepaliveObjectsCount(), 0u);
}

TEST_F(SyncManagerTest, TheObjectAboveTheMaximumCausesOneSync) {
  Ptr<KSPlaySyncManager> manager(new KSPlaySyncManager(dpy()));
  XNoOp(dpy());
  std::vector<Ptr<KSObject>> objects;
  for (int i = 0; i < 1000; ++i) {
    objects.push_back(NewObject());
    manager->KeepaliveUntilRequestsProcessed(objects.back());
  }
  EXPECT_EQ(manager->GetKeepaliveObjectsCount(), 1000u);
  unsigned long before = XNextRequest(dpy());
  objects.push_back(NewObject());
  manager->KeepaliveUntilRequestsProcessed(objects.back());
  EXPECT_EQ(XNextRequest(dpy()) - before, 1u) << "one XSync: one round-trip request";
  EXPECT_EQ(XLastKnownRequestProcessed(dpy()), XNextRequest(dpy()) - 1);
  EXPECT_EQ(manager->GetKeepaliveObjectsCount(), 0u);
  for (auto& o : objects) EXPECT_FALSE(Kept(o));
}

TEST_F(SyncManagerTest, DestroyingTheManagerReleasesWhatItKeeps) {
  Ptr<KSPlaySyncManager> manager(new KSPlaySyncManager(dpy()));
  XNoOp(dpy());
  Ptr<KSObject> o = NewObject();
  manager->KeepaliveUntilRequestsProcessed(o);
  EXPECT_TRUE(Kept(o));
  manager = nullptr;
  EXPECT_FALSE(Kept(o));
  EXPECT_EQ(XLastKnownRequestProcessed(dpy()), XNextRequest(dpy()) - 1);
}

}  // namespace
}  // namespace xobjects_test
