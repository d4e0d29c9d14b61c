/*
 * Checks how reference-counted objects live and die: counting through Ptr, the OnZero hook, weak
 * pointers, singletons, and command objects called through their bases. A heap object starts at
 * count 0 and its last Ptr triggers OnZero, which deletes it by default; an object outside the
 * heap, or a member of another, starts at 100, so balanced pointers never bring it to zero. Weak
 * pointers reach their target through a proxy that outlives it, and promotion gives an empty Ptr
 * once the target is gone or its count has reached zero. Live-instance counters make each
 * destruction visible, and several tests repeat the same steps from many threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <atomic>
#include <barrier>
#include <sstream>
#include <thread>
#include <vector>

#include "base/KvAssert.h"
#include "objects/KSCommand.h"
#include "objects/KSObject.h"
#include "objects/KSSingleton.h"
#include "objects/KSWeakPtr.h"

using namespace kestrel;

namespace {

// Tests compare this with a value taken at their start, not with zero, because the static instance
// below is counted for the whole run.
std::atomic<int> gLive{0};

// Counts live instances so tests can see exactly when objects are destroyed.
class Counted : public virtual KSObject {
 public:
  explicit Counted(EAllowWeakPtrs allow = kWeakPtrsNotAllowed) : KSObject(allow) { ++gLive; }
  ~Counted() override { --gLive; }
  int fValue = 0;
};

class WeakTarget : public Counted {
 public:
  // KSObject is a virtual base, so the most derived class constructs it and the initialiser in
  // Counted is skipped. Without naming KSObject here, the permission for weak pointers would not
  // reach it.
  WeakTarget() : KSObject(kWeakPtrsAllowed), Counted(kWeakPtrsAllowed) {}
};

// Objects with KSObject members, and a class with the KSObject part deep inside the
// block (virtual inheritance puts it at the end).
class Holder : public virtual KSObject {
 public:
  // Pushes the member away from the start of the block, so it cannot be mistaken for the heap
  // object itself.
  char fPadding[200] = {};
  Counted fMember;
};

// Both halves inherit virtually, so a Diamond has a single KSObject part and a single count.
class Left : public virtual KSObject {
 public:
  char fLeft[64] = {};
};
class Right : public virtual KSObject {
 public:
  char fRight[64] = {};
};
class Diamond : public Left, public Right {
 public:
  Counted fInner;
};

Counted gStatic;

// A pool-like OnZero: the object is kept and can be handed out again.
class Recyclable : public KSObject {
 public:
  // Only counts the call and does not delete, so tests must delete these objects themselves. The
  // counter is mutable because OnZero is const.
  void OnZero() const override { ++fRecycled; }
  mutable int fRecycled = 0;
};

}  // namespace

TEST(ObjectCount, NonHeapObjectsStartAt100AndSurviveTheirPointers) {
  int before = gLive;
  {
    Counted local;
    Holder* heapHolder = new Holder;
    struct Case {
      const char* what;
      const KSObject* object;
    } cases[] = {{"local", &local}, {"static", &gStatic}, {"member of heap object", &heapHolder->fMember}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // The member lies in heap memory, yet it is not a heap object of its own: deleting it
      // separately would be wrong, so it starts at 100 like the local and the static one.
      EXPECT_EQ(c.object->GetRefCount(), 100);
      {
        Ptr<const KSObject> a(c.object);
        Ptr<const KSObject> b = a;
        // 100 plus one for each of the two pointers; when they go, the count falls back to 100 and
        // OnZero is not reached.
        EXPECT_EQ(c.object->GetRefCount(), 102);
      }
      EXPECT_EQ(c.object->GetRefCount(), 100);
    }
    EXPECT_EQ(heapHolder->GetRefCount(), 0);
    // The holder starts at 0, so this pointer is its only owner and deletes it, together with its
    // member, at the end of the scope.
    Ptr<Holder> owner(heapHolder);
    EXPECT_EQ(gLive, before + 2);  // the local and the holder's member
  }
  EXPECT_EQ(gLive, before);
}

TEST(ObjectCount, HeapObjectIsDeletedByItsLastPointer) {
  int before = gLive;
  Counted* raw = new Counted;
  EXPECT_EQ(raw->GetRefCount(), 0);
  {
    Ptr<Counted> a(raw);
    EXPECT_EQ(raw->GetRefCount(), 1);
    Ptr<KSObject> b(a);  // converting copy
    EXPECT_EQ(raw->GetRefCount(), 2);
    // Only the first of two references goes, so the object must survive until b leaves the scope.
    a.SetToNull();
    EXPECT_EQ(gLive, before + 1);
  }
  EXPECT_EQ(gLive, before);
}

TEST(ObjectCount, KSObjectPartDeepInsideTheBlockIsStillHeap) {
  int before = gLive;
  Diamond* d = new Diamond;
  // The KSObject part does not begin where the allocated block does, so recognising a heap object
  // by comparing the two addresses would fail here.
  EXPECT_EQ(static_cast<KSObject*>(d)->GetRefCount(), 0);
  EXPECT_EQ(d->fInner.GetRefCount(), 100);
  { Ptr<Left> p(d); }
  EXPECT_EQ(gLive, before);
}

TEST(ObjectCount, PlacementNewGivesANonHeapObject) {
  alignas(Counted) unsigned char buf[sizeof(Counted)];
  Counted* c = new (buf) Counted;
  // The class was built with a new expression, but in a stack buffer, so it must count as a
  // non-heap object; otherwise the pointer below would try to delete part of the stack.
  EXPECT_EQ(c->GetRefCount(), 100);
  { Ptr<Counted> p(c); }
  EXPECT_EQ(c->fValue, 0);
  // The storage is not from the heap, so only the destructor runs, which also brings the live
  // count back.
  c->~Counted();
}

TEST(ObjectCount, ObjectsBuiltConcurrentlyOnManyThreadsAreClassifiedByTheirOwnThread) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Heap and stack objects alternate on eight threads at once. If the record of a heap
        // allocation were shared between threads, one thread's new could be credited to another's
        // local.
        Counted* heap = new Counted;
        Counted local;
        if (heap->GetRefCount() != 0 || local.GetRefCount() != 100) ++wrong;
        Ptr<Counted> p(heap);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ObjectOnZero, OverrideCanRecycleTheObject) {
  Recyclable* r = new Recyclable;
  { Ptr<Recyclable> p(r); }
  EXPECT_EQ(r->fRecycled, 1);
  // The count is back at 0 while the object still exists, so the next Ptr can take it up like a
  // new one.
  EXPECT_EQ(r->GetRefCount(), 0);
  { Ptr<Recyclable> p(r); }  // handed out again
  EXPECT_EQ(r->fRecycled, 2);
  delete r;
}

TEST(ObjectOnZero, InhibitScopeKeepsTheObjectAndEndingItDoesNotCallOnZero) {
  Recyclable* r = new Recyclable;
  {
    // While the scope lives, a count that falls to zero does not call OnZero. Its end restores the
    // permission but does not make up for the missed call, so fRecycled stays 0 until the next
    // release.
    KSInhibitOnZero_Scope inhibit(r);
    EXPECT_FALSE(r->GetPermissionToCallOnZero());
    { Ptr<Recyclable> p(r); }
    EXPECT_EQ(r->GetRefCount(), 0);
  }
  EXPECT_TRUE(r->GetPermissionToCallOnZero());
  EXPECT_EQ(r->fRecycled, 0);
  { Ptr<Recyclable> p(r); }
  EXPECT_EQ(r->fRecycled, 1);

  r->SetPermissionToCallOnZero(false);
  { Ptr<Recyclable> p(r); }
  EXPECT_EQ(r->fRecycled, 1);
  r->SetPermissionToCallOnZero(true);
  // With OnZero overridden nothing else frees the object.
  delete r;

  KSInhibitOnZero_Scope nothing(nullptr);  // a null object is fine at both ends
}

// A release without a reference is a fault of the caller that would free or recycle a
// live object; the count checks it, and with the checks fatal (as in every test) the
// process aborts. In a child, which sets the checks up itself.
TEST(ObjectOnZero, ReleasingMoreOftenThanReferencedAborts) {
  // The pointer in the next line takes the count to 1 and back to 0, so a further Unref is one too
  // many.
  Recyclable* r = new Recyclable;
  { Ptr<Recyclable> p(r); }
  EXPECT_EQ(r->fRecycled, 1);
  // The block runs in a child process, so neither the environment changes nor the extra release
  // touches this one. The text is matched against what the child writes to stderr.
  EXPECT_DEATH(
      {
        setenv("KREL_ASSERT_ENABLE", "1", 1);
        setenv("KREL_ASSERT_ABORT_ON_FAILURE", "1", 1);
        KSAssert_Init();
        r->Unref();
      },
      "released more often than it was referenced");
  EXPECT_EQ(r->GetRefCount(), 0);  // the parent's object is untouched
  delete r;
}

TEST(ObjectDescribe, DefaultsAndPrettyToStream) {
  Counted c;
  EXPECT_EQ(c.AsInt(), 0);
  EXPECT_EQ(c.AsString(), "");
  EXPECT_EQ(c.AsFloat(), 0.0);
  std::ostringstream out;
  out << std::dec;
  c.PrettyToStream(out, 2);
  std::ostringstream expected;
  // Two tabs for the indent of 2, then the address in hex. The cast matters: the virtual KSObject
  // base may lie at another address than the Counted object.
  expected << "\t\t" << std::hex << reinterpret_cast<uintptr_t>(static_cast<KSObject*>(&c)) << "\n";
  EXPECT_EQ(out.str(), expected.str());
  out << 10;
  // A stream still in hex would print 10 as "a".
  EXPECT_EQ(out.str().substr(out.str().size() - 2), "10");  // stream left in decimal
}

TEST(Ptr, SelfAssignmentAndClearingEmptyPointers) {
  int before = gLive;
  Ptr<Counted> p(new Counted);
  // Releasing the old target before taking the new one would delete the object here, as p holds
  // the only reference.
  p = p;
  EXPECT_EQ(gLive, before + 1);
  EXPECT_EQ(p->GetRefCount(), 1);
  Ptr<Counted> empty;
  empty.SetToNull();
  EXPECT_TRUE(empty.IsNull());
  EXPECT_EQ(empty.GetPtrWithRef(), nullptr);
  // The raw pointer carries a reference of its own, hence 2. It keeps the object alive after p is
  // cleared, and the caller has to give it back with Unref.
  Counted* withRef = p.GetPtrWithRef();
  EXPECT_EQ(withRef->GetRefCount(), 2);
  p = nullptr;
  EXPECT_EQ(gLive, before + 1);
  withRef->Unref();
  EXPECT_EQ(gLive, before);
}

TEST(Ptr, OnePointerCopiedAndAssignedFromEightThreads) {
  int before = gLive;
  {
    // All threads read and write this one Ptr object, not copies of it, so loading the address and
    // raising the count must act as one step.
    Ptr<Counted> shared(new Counted);
    Ptr<Counted> others[2] = {Ptr<Counted>(new Counted), Ptr<Counted>(new Counted)};
    std::vector<std::thread> threads;
    std::atomic<int> empties{0};
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20000; ++i) {
          // The offset t puts neighbouring threads on different cases at the same i: copying,
          // assigning a long-lived object, assigning a fresh one, and a round trip through a local
          // pointer.
          switch ((i + t) % 4) {
            case 0: {
              Ptr<Counted> copy = shared;
              if (copy) (void)copy->fValue;  // must be a live object
              else ++empties;
              break;
            }
            case 1: shared = others[(i / 4) % 2]; break;
            case 2: shared = Ptr<Counted>(new Counted); break;
            case 3: {
              Ptr<Counted> mine;
              mine = shared;
              shared = mine;
              break;
            }
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    // Nobody assigns null to shared, so an empty copy would mean that a thread saw a half-finished
    // assignment.
    EXPECT_EQ(empties, 0);
    bool sharedIsOther = shared.Get() == others[0].Get() || shared.Get() == others[1].Get();
    // Each of the two long-lived objects is held once by its array slot, which gives 2, plus 1 if
    // shared ended up on one of them. A higher or lower sum means that references were leaked or
    // lost.
    EXPECT_EQ(others[0]->GetRefCount() + others[1]->GetRefCount(), 2 + (sharedIsOther ? 1 : 0));
    EXPECT_EQ(shared->GetRefCount(), sharedIsOther ? 2 : 1);
  }
  EXPECT_EQ(gLive, before);
}

TEST(WeakPtr, PromotesWhileTheTargetLivesAndEmptyAfterwards) {
  int before = gLive;
  KSWeakPtr<WeakTarget> w;
  EXPECT_TRUE(Ptr<WeakTarget>(w).IsNull());  // never bound
  {
    Ptr<WeakTarget> p(new WeakTarget);
    w = p;
    Ptr<WeakTarget> promoted = w;
    EXPECT_EQ(promoted.Get(), p.Get());
    // One reference for p and one for promoted; the weak pointer itself adds none.
    EXPECT_EQ(p->GetRefCount(), 2);
    KSWeakPtr<Counted> base(p);  // bound through a base class
    EXPECT_EQ(Ptr<Counted>(base).Get(), static_cast<Counted*>(p.Get()));
  }
  EXPECT_EQ(gLive, before);
  EXPECT_TRUE(w.IsBound());  // the proxy outlives the target
  EXPECT_TRUE(Ptr<WeakTarget>(w).IsNull());
  KSWeakPtr<WeakTarget> copy(w);
  EXPECT_TRUE(copy.Promote().IsNull());

  // A weak pointer whose target died can be bound again, here through a raw pointer.
  Ptr<WeakTarget> fresh(new WeakTarget);
  w = fresh.Get();  // raw-pointer binding
  EXPECT_EQ(w.Promote().Get(), fresh.Get());
  w.SetToNull();
  EXPECT_TRUE(w.Promote().IsNull());
}

TEST(WeakPtr, TargetsWithoutWeakPointersAndDeletedTargetsStayUnbound) {
  Ptr<Counted> plain(new Counted);
  KSWeakPtr<Counted> w(plain);
  // Counted forbids weak pointers by default, so binding quietly leaves w empty although the
  // object is alive.
  EXPECT_FALSE(w.IsBound());
  EXPECT_TRUE(Ptr<Counted>(w).IsNull());

  WeakTarget* local = new WeakTarget;
  KSWeakPtr<WeakTarget> before;
  before = local;
  // The destructor alone has to cut the weak pointer off, since no count ever fell to zero.
  delete local;  // destroyed without counted pointers
  EXPECT_TRUE(before.Promote().IsNull());
}

TEST(WeakPtr, LocalTargetEndsWithItsScope) {
  KSWeakPtr<WeakTarget> w;
  {
    WeakTarget local;
    w = &local;
    // Promotion works for a local object too: its count starts at 100, so the temporary Ptr goes
    // without triggering OnZero.
    EXPECT_EQ(w.Promote().Get(), &local);
  }
  EXPECT_TRUE(w.Promote().IsNull());
}

TEST(WeakPtr, RecycledObjectIsNotReachableThroughOldWeakPointers) {
  class RecyclableTarget : public KSObject {
   public:
    RecyclableTarget() : KSObject(kWeakPtrsAllowed) {}
    void OnZero() const override { ++fRecycled; }
    mutable int fRecycled = 0;
  };
  auto* r = new RecyclableTarget;
  KSWeakPtr<RecyclableTarget> w;
  { Ptr<RecyclableTarget> p(r); w = p; }
  EXPECT_EQ(r->fRecycled, 1);
  // Reaching zero ends weak access for good: the permission is withdrawn, and the old weak pointer
  // stays empty even while a new Ptr holds the recycled object.
  EXPECT_FALSE(r->GetWeakPtrsAllowed());
  { Ptr<RecyclableTarget> again(r); EXPECT_TRUE(w.Promote().IsNull()); }
  delete r;
}

// The last release and a promotion race; whoever wins, the object is deleted exactly
// once and a successful promotion always yields a live object.
TEST(WeakPtr, PromotionRacingTheLastReleaseNeverRevivesOrDeletesTwice) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Sanitizers slow each round down a lot, so fewer rounds keep the run short.
  const int rounds = 2000;
#else
  const int rounds = 20000;
#endif
  int before = gLive;
  std::atomic<int> promoted{0};
  Ptr<WeakTarget> owner;
  KSWeakPtr<WeakTarget> w;
  // Each round: the main thread sets up, then releaser and promoter start together.
  std::barrier sync(3);
  // Between the two barrier calls of a round, owner belongs to this thread alone. The first call
  // makes the main thread's setup visible, and the second hands owner back.
  std::thread releaser([&] {
    for (int round = 0; round < rounds; ++round) {
      sync.arrive_and_wait();
      owner.SetToNull();
      sync.arrive_and_wait();
    }
  });
  std::thread promoter([&] {
    for (int round = 0; round < rounds; ++round) {
      sync.arrive_and_wait();
      for (int i = 0; i < 3; ++i) {
        // Each promoted pointer ends within its loop pass, before the second barrier, so the main
        // thread can demand that the target is gone. If the owner was released first, this pointer
        // performs the deletion.
        Ptr<WeakTarget> p = w;
        if (p) {
          p->fValue = round;
          ++promoted;
        }
      }
      sync.arrive_and_wait();
    }
  });
  for (int round = 0; round < rounds; ++round) {
    owner = Ptr<WeakTarget>(new WeakTarget);
    w = owner;
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    // Both other threads have passed the second barrier, so no strong reference is left: the weak
    // pointer must be empty and the live count back at its start.
    ASSERT_TRUE(w.Promote().IsNull());
    ASSERT_EQ(gLive, before);
  }
  releaser.join();
  promoter.join();
  // If no promotion ever succeeded, the race was not exercised and the checks above would prove
  // little.
  EXPECT_GT(promoted, 0);
}

TEST(WeakPtr, OneWeakPointerBoundAndPromotedFromManyThreads) {
  Ptr<WeakTarget> targets[3] = {Ptr<WeakTarget>(new WeakTarget), Ptr<WeakTarget>(new WeakTarget),
                                Ptr<WeakTarget>(new WeakTarget)};
  KSWeakPtr<WeakTarget> w(targets[0]);
  std::atomic<int> strangers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // Even threads keep rebinding the one weak pointer, alternating between a Ptr and a raw
        // pointer as the source, while odd threads promote it.
        if (t % 2 == 0) {
          if (i % 2) w = targets[(i + t) % 3];
          else w = targets[(i + t) % 3].Get();
        } else {
          Ptr<WeakTarget> p = w;
          // The weak pointer is bound from the start and the array keeps all three targets alive,
          // so an empty result is as wrong as an unknown address.
          if (p != targets[0] && p != targets[1] && p != targets[2]) ++strangers;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(strangers, 0);
  // Only the array's own references may remain; a higher count means that a promotion leaked one.
  for (auto& t : targets) EXPECT_EQ(t->GetRefCount(), 1);
}

// An object whose count reached zero is on its way to OnZero (here held back by an
// inhibit scope, as a racing last release would be): a weak pointer must not revive it.
TEST(WeakPtr, ObjectAtCountZeroIsNotRevived) {
  WeakTarget* t = new WeakTarget;
  KSWeakPtr<WeakTarget> w;
  {
    KSInhibitOnZero_Scope inhibit(t);
    Ptr<WeakTarget> p(t);
    w = p;
    // The count falls to 0, but the inhibit scope holds OnZero back, so the object still exists.
    // Promotion must therefore refuse because of the count, and leave it at 0.
    p.SetToNull();
    EXPECT_EQ(t->GetRefCount(), 0);
    EXPECT_TRUE(w.Promote().IsNull());
    EXPECT_EQ(t->GetRefCount(), 0);
  }
  delete t;
}

namespace {
std::atomic<int> gSingletonsMade{0};
class TheOne : public Singleton<TheOne> {
 public:
  TheOne() {
    ++gSingletonsMade;
    // Gives way in the middle of construction, so that other threads get the chance to ask for the
    // instance before it is finished.
    std::this_thread::yield();
  }
};
}  // namespace

TEST(Singleton, ConcurrentFirstUseCreatesOneInstanceAndResetMakesANewOne) {
  std::vector<std::thread> threads;
  std::vector<TheOne*> seen(8);
  std::atomic<bool> go{false};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // The threads spin until all have been created, so that their first calls fall close
      // together.
      while (!go) {}
      seen[t] = TheOne::GetInstance();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(gSingletonsMade, 1);
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);

  // Keeps the first instance alive across the reset. This also means its address cannot be reused,
  // so the comparison with the second one is meaningful.
  Ptr<TheOne> keep(TheOne::GetInstance());
  TheOne::ResetInstance();
  TheOne* second = TheOne::GetInstance();
  EXPECT_EQ(gSingletonsMade, 2);
  EXPECT_NE(second, keep.Get());
  EXPECT_EQ(keep->GetRefCount(), 1);  // the old one lives on through keep
}

TEST(Command, JobsRunThroughTheirBase) {
  struct Add : Command2<int*, int> {
    void Do(int* a, int b) override { *a += b; }
  };
  struct Touch : Command1<int*> {
    void Do(int* a) override { *a = 7; }
  };
  int v = 0;
  Ptr<Command1<int*>> t(new Touch);
  t->Do(&v);
  Ptr<Command2<int*, int>> a(new Add);
  a->Do(&v, 3);
  // Touch sets 7 and Add then adds 3, so 10 also shows that both ran, in this order.
  EXPECT_EQ(v, 10);
}

TEST(Command, ResultJobsFoldAChainWithFunc2Or) {
  struct Says : CommandR2<bool, int, int> {
    explicit Says(bool r) : fResult(r) {}
    bool Do(int, int) override { return fResult; }
    bool fResult;
  };
  Func2Or<bool, bool, bool> orOf;
  struct Case {
    std::vector<bool> chain;
    bool handled;
  };
  // The fold starts from false: an empty chain stays unhandled, and {false, true, false} goes
  // false, true, true, so a later false does not undo an earlier success.
  for (const Case& c : std::vector<Case>{{{}, false}, {{false, false}, false},
                                         {{false, true, false}, true}, {{true}, true}}) {
    bool handled = false;
    for (bool r : c.chain) {
      Ptr<CommandR2<bool, int, int>> link(new Says(r));
      // The link is called while the arguments are evaluated, so every link runs, even after an
      // earlier one has returned true.
      handled = orOf.Do(handled, link->Do(1, 2));
    }
    EXPECT_EQ(handled, c.handled) << c.chain.size();
  }
}
