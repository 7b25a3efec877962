/*
 * Drives the reference-counting base class through its life cycle: creation, retaining and
 * releasing, weak references, interface queries, cyclic links and listeners, then checks nullable
 * values, memory helpers, the log hook and GUID parsing. The small classes at the top report their
 * destruction through an int owned by the test, so that int has to outlive the object pointing at
 * it. Most checks compare the exact count after a step, so steps within a test depend on the
 * references left by earlier ones. Tests using raw pointers must give back every reference they
 * took, because leaks show up only in the sanitizer build.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/TypesUnit.h"

using namespace core;

namespace {

// Counts destructions so tests can see when an object is freed.
class TProbe : public TRetainable {
 public:
  QUILL_CLASS_NAME(TProbe)
  explicit TProbe(int* destroyed = nullptr) : destroyed_(destroyed) {}

 protected:
  // Protected, so a test cannot delete a probe or put one on the stack; it has to go through the
  // reference count. The pointer may be null for tests that don't track destruction.
  ~TProbe() override {
    if (destroyed_) ++*destroyed_;
  }

 private:
  int* destroyed_;
};

// The counterpart that is not retainable. Its public destructor allows stack objects and plain
// delete, and it writes through the pointer unchecked, so a real counter must be passed.
class TPlain : public TObject {
 public:
  explicit TPlain(int* destroyed) : destroyed_(destroyed) {}
  ~TPlain() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A constructor that raises after the TRetainable part was built.
class TFailing : public TRetainable {
 public:
  // Since the throw comes before construction completes, the language destroys only the finished
  // TRetainable base and then frees the memory; no destructor of this class runs.
  TFailing() { throw Exception("boom"); }
};

// Virtual inheritance lets a class that also reaches IRetainable virtually through another base
// share a single copy of it.
class ISomethingElse : public virtual IRetainable {
 public:
  static constexpr TGUID IID = TGUID::FromString("{11111111-2222-3333-4444-555555555555}");
  virtual int Answer() = 0;
};

class TWithInterface : public TRetainable, public ISomethingElse {
 public:
  int Answer() override { return 42; }

 protected:
  void* GetInterface(const TGUID& IID) override {
    // The class's own interface is tried first and every other IID goes to the base. Without that
    // fallback, interfaces answered by TRetainable would no longer be found.
    if (void* p = InterfaceOf<ISomethingElse>(IID)) return p;
    return TRetainable::GetInterface(IID);
  }
};

// Makes a retainable of its own before the TRetainable part of the class
// deriving from it is built: between that class's allocation and its base.
struct TMakesOneFirst {
  explicit TMakesOneFirst(int* destroyed) : Inner(MakeRef<TProbe>(destroyed)) {}
  Ref<TProbe> Inner;
};

// The order of the bases matters: TMakesOneFirst allocates its probe while this object's memory
// exists but its TRetainable part does not. Destruction runs in reverse, so the inner probe is
// released last.
class TBuiltSecond : public TMakesOneFirst, public TRetainable {
 public:
  TBuiltSecond(int* inner, int* outer) : TMakesOneFirst(inner), destroyed_(outer) {}

 protected:
  ~TBuiltSecond() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Built in the caller's storage with placement new.
class TPlaced : public TRetainable {
 public:
  // Public because the test ends this object with a direct destructor call.
  ~TPlaced() override = default;
};

}  // namespace

TEST(TypesUnit, CountsOfNewObjectWeakRefsAndRelease) {
  int destroyed = 0;
  TProbe* obj = New<TProbe>(&destroyed);
  EXPECT_EQ(obj->GetRefCount(), 1);
  // The weak count starts at 1 with no TWeakRef in existence, so the first weak reference brings
  // it to 2.
  EXPECT_EQ(obj->GetWeakCount(), 1);

  TWeakRef* weak = obj->GetWeakRef();
  EXPECT_EQ(obj->GetWeakCount(), 2);
  EXPECT_FALSE(weak->GetMarked());
  DisposeAndNil(weak);
  EXPECT_EQ(weak, nullptr);
  EXPECT_EQ(obj->GetWeakCount(), 1);

  EXPECT_EQ(obj->Retain(), 2);
  EXPECT_EQ(TRetainable::Release(obj), 1);
  EXPECT_EQ(destroyed, 0);
  // Release returns the count that remains, so 0 means the object is gone. It is static and takes
  // the pointer as an argument, which lets null be passed and answered with 0.
  EXPECT_EQ(TRetainable::Release(obj), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(TRetainable::Release(nullptr), 0);
}

TEST(TypesUnit, WeakRefAfterLastReleaseYieldsNothing) {
  int destroyed = 0;
  TProbe* obj = New<TProbe>(&destroyed);
  TWeakRef* weak = obj->GetWeakRef();
  // RetainTarget hands out a strong reference of its own, raising the count from 1 to 2, so the
  // caller has to release it.
  TRetainable* strong = weak->RetainTarget();
  EXPECT_EQ(strong, obj);
  EXPECT_EQ(obj->GetRefCount(), 2);
  TRetainable::Release(strong);

  TRetainable::Release(obj);
  EXPECT_EQ(destroyed, 1);
  // The weak reference itself stays usable after its target is freed, and each way of asking for
  // the target now reports none.
  EXPECT_EQ(weak->RetainTarget(), nullptr);
  EXPECT_EQ(weak->PeekTarget(), nullptr);
  EXPECT_FALSE(weak->GetTarget());
  delete weak;  // frees the counter (the sanitizer build checks nothing leaks)
}

TEST(TypesUnit, DisposeAndNilAndReleaseAndNil) {
  int destroyed = 0;
  TObject* nothing = nullptr;
  DisposeAndNil(nothing);
  TRetainable::ReleaseAndNil(nothing);
  EXPECT_EQ(nothing, nullptr);

  TObject* plain = new TPlain(&destroyed);
  DisposeAndNil(plain);
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(destroyed, 1);

  TProbe* shared = New<TProbe>(&destroyed);
  shared->Retain();
  TProbe* var = shared;
  // For a retainable object this drops one reference instead of deleting: the count goes from 2 to
  // 1 and destroyed stays at 1.
  DisposeAndNil(var);
  EXPECT_EQ(var, nullptr);
  EXPECT_EQ(shared->GetRefCount(), 1);
  EXPECT_EQ(destroyed, 1);

  TPlain* not_retainable = new TPlain(&destroyed);
  TPlain* keep = not_retainable;
  try {
    // The exception leaves the variable unchanged, so the caller still owns the object and deletes
    // it through keep.
    TRetainable::ReleaseAndNil(not_retainable);
    FAIL() << "expected TNotRetainableException";
  } catch (const TNotRetainableException& e) {
    EXPECT_EQ(e.Message(), "Non retainable object passed to ReleaseAndNil");
  }
  EXPECT_EQ(not_retainable, keep);
  delete keep;

  TRetainable::ReleaseAndNil(shared);
  EXPECT_EQ(shared, nullptr);
  // One for the first plain object, one for keep and one for the shared probe.
  EXPECT_EQ(destroyed, 3);
}

TEST(TypesUnit, InterfacesAndQueryInterface) {
  int destroyed = 0;
  TProbe* obj = New<TProbe>(&destroyed);
  {
    // The interface takes over the reference from New, since the count stays at 1. The raw pointer
    // therefore must not be released separately.
    Ref<IRetainable> intf = RetainableToInterface(obj);
    EXPECT_EQ(intf->RefCount(), 1);

    // Starts as a non-null value so the check below proves that a failed query writes null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(intf->QueryInterface(ISomethingElse::IID, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(intf->RefCount(), 1);
    EXPECT_EQ(intf->QueryInterface(IRetainable::IID, &out), S_OK);
    EXPECT_EQ(intf->RefCount(), 2);
    // Balances the reference that the successful query added.
    static_cast<IRetainable*>(out)->_Release();

    // AsObject also returns a retained pointer, so it needs its own release.
    TRetainable* back = AsObject(intf.get());
    EXPECT_EQ(back, obj);
    EXPECT_EQ(intf->RefCount(), 2);
    TRetainable::Release(back);
  }
  EXPECT_EQ(destroyed, 1);  // dropping the interface freed the object

  Ref<TWithInterface> with = MakeRef<TWithInterface>();
  Ref<ISomethingElse> other = Supports<ISomethingElse>(with.get());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Answer(), 42);
  EXPECT_EQ(with->GetRefCount(), 2);

  EXPECT_EQ(AsObject(static_cast<IRetainable*>(nullptr)), nullptr);
  // Its destructor raises destroyed when the test ends, after the last check on that counter.
  TPlain plain(&destroyed);
  try {
    AsObject(static_cast<TObject*>(&plain));
    FAIL();
  } catch (const ERetainableException& e) {
    EXPECT_EQ(e.Message(), "AsObject must be called on interface, but called on TObject");
  }
}

TEST(TypesUnit, FailingConstructorLeavesNoCounter) {
  // The sanitizer build's leak check proves the counter went with the object.
  EXPECT_THROW(New<TFailing>(), Exception);
}

TEST(TypesUnit, CountersOfNestedAndPlacedObjects) {
  // Weak references outlive both objects, released in either order; the
  // sanitizer build checks that every block is freed once, and only then.
  for (const bool innerFirst : {true, false}) {
    SCOPED_TRACE(innerFirst);
    int inner = 0, outer = 0;
    TBuiltSecond* obj = New<TBuiltSecond>(&inner, &outer);
    TWeakRef* outerWeak = obj->GetWeakRef();
    // Takes the probe's weak count to 2, so its counter has to outlive the probe just as the outer
    // one does.
    TWeakRef* innerWeak = obj->Inner->GetWeakRef();
    EXPECT_EQ(obj->GetRefCount(), 1);
    EXPECT_EQ(obj->Inner->GetRefCount(), 1);
    EXPECT_EQ(obj->Inner->GetWeakCount(), 2);
    // Frees the outer object, whose Inner member then drops the only strong reference to the
    // probe.
    TRetainable::Release(obj);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outerWeak->RetainTarget(), nullptr);
    EXPECT_EQ(innerWeak->PeekTarget(), nullptr);
    // When this runs it also nils the pointer, which makes the later call on innerWeak do nothing.
    // Otherwise the outer reference goes first.
    if (innerFirst) DisposeAndNil(innerWeak);
    DisposeAndNil(outerWeak);
    DisposeAndNil(innerWeak);
  }

  // Placement new never takes the counter room of a block allocated before.
  int destroyed = 0;
  TProbe* before = New<TProbe>(&destroyed);
  alignas(TPlaced) unsigned char storage[sizeof(TPlaced)];
  auto* placed = new (storage) TPlaced();
  EXPECT_EQ(placed->GetRefCount(), 1);
  // The storage belongs to the test's stack frame, so the object is ended by its destructor and
  // not by a release.
  placed->~TPlaced();
  EXPECT_EQ(before->GetRefCount(), 1);
  TRetainable::Release(before);
  EXPECT_EQ(destroyed, 1);
}

TEST(TypesUnit, NewEmptyAndMethodWeakRef) {
  TWeakRef* empty = TWeakRef::NewEmpty();
  EXPECT_TRUE(empty->GetMarked());
  EXPECT_EQ(empty->RetainTarget(), nullptr);
  DisposeAndNil(empty);

  int destroyed = 0;
  Ref<TProbe> obj = MakeRef<TProbe>(&destroyed);
  TWeakRef* weak = MethodWeakRef(obj.get(), &TProbe::Retain);
  // Marked does not mean empty: this reference is marked and still has a target, while the one
  // from GetWeakRef is unmarked.
  EXPECT_TRUE(weak->GetMarked());
  EXPECT_EQ(weak->PeekTarget(), obj.get());
  DisposeAndNil(weak);

  TPlain plain(&destroyed);
  struct Case {
    TObject* instance;
    const char* message;
  } cases[] = {{nullptr, "Passed listener method has nil instance"},
               {&plain, "Listener method has to belong to TRetainable object"}};
  for (const Case& c : cases) {
    try {
      MethodWeakRef(c.instance);
      // A non-fatal failure, so the second case still runs if the first does not throw.
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
      // Pins the exact class, because the catch would also accept a derived exception.
      EXPECT_EQ(e.ClassName(), "Exception");
    }
  }
}

TEST(TypesUnit, AppendRetained) {
  Ref<TProbe> a = MakeRef<TProbe>(), b = MakeRef<TProbe>();
  std::vector<TProbe*> source{a.get(), b.get()}, dest;
  AppendRetained(source, dest);
  ASSERT_EQ(dest.size(), 2u);
  EXPECT_EQ(dest[0], a.get());
  EXPECT_EQ(a->GetRefCount(), 2);
  // Each appended pointer carries its own reference. Iterating by reference lets the call nil the
  // vector's elements themselves.
  for (TProbe*& p : dest) DisposeAndNil(p);
  EXPECT_EQ(b->GetRefCount(), 1);
}

// --- cyclic links and listeners ---------------------------------------------

TEST(TypesUnit, CyclicRefArgumentsAndDetach) {
  try {
    New<TCyclicRefBase>(nullptr);
    FAIL();
  } catch (const ECyclicRefException& e) {
    EXPECT_EQ(e.Message(), "Master must be specified");
  }
  Ref<TProbe> master = MakeRef<TProbe>(), slave = MakeRef<TProbe>();
  Ref<TCyclicRefBase> link = MakeRef<TCyclicRefBase>(master.get());
  try {
    link->SetSlave(nullptr);
    FAIL();
  } catch (const ECyclicRefException& e) {
    EXPECT_EQ(e.Message(), "Slave must be specified");
  }
  EXPECT_FALSE(link->GetHasSlave());

  link->Detach();  // no slave: nothing
  EXPECT_FALSE(link->GetDetached());
  link->SetSlave(slave.get());
  EXPECT_EQ(slave->GetRefCount(), 2);
  // The cast makes both sides pointers to the same base, as the interface part may lie at a
  // different address from the object.
  EXPECT_EQ(link->GetMaster().get(), static_cast<IRetainable*>(master.get()));
  EXPECT_EQ(link->GetSlave().get(), static_cast<IRetainable*>(slave.get()));
  link->Detach();
  EXPECT_TRUE(link->GetDetached());
  EXPECT_EQ(slave->GetRefCount(), 1);
  // A new slave is accepted and retained after a detach, but the link detaches only once, so the
  // count stays at 2.
  link->SetSlave(slave.get());
  link->Detach();  // second detach does nothing
  EXPECT_TRUE(link->GetHasSlave());
  EXPECT_EQ(slave->GetRefCount(), 2);
}

TEST(TypesUnit, ListenerIsToldOnlyByTheLastRelease) {
  int destroyed = 0;
  TProbe* master = New<TProbe>(&destroyed);
  Ref<TProbe> slave = MakeRef<TProbe>(&destroyed);
  TCyclicRefBase* link = New<TCyclicRefBase>(master);
  // Also keeps the link alive during ClearSlave below, when the master's list gives up its
  // reference.
  Ref<TCyclicRefBase> hold(link);  // the test's own reference to the link
  link->SetSlave(slave.get());
  master->AddListener(link);  // the master's list now holds one reference
  EXPECT_TRUE(master->HasListeners());
  EXPECT_EQ(link->GetRefCount(), 3);
  TRetainable::Release(link);

  // RefCount 2: the release does not notify.
  master->Retain();
  // Returning to 1 shows that the link does not count as an owner of the master before the swap.
  EXPECT_EQ(TRetainable::Release(master), 1);
  EXPECT_FALSE(link->GetSwapped());

  // The last release notifies before the count drops: the slave is held
  // elsewhere (RefCount 2), so the link swaps and keeps the master alive.
  EXPECT_EQ(TRetainable::Release(master), 1);
  EXPECT_TRUE(link->GetSwapped());
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(link->GetMaster().get(), static_cast<IRetainable*>(master));
  EXPECT_EQ(link->GetSlave().get(), static_cast<IRetainable*>(slave.get()));

  // Dropping the slave's outside reference frees it: it is only watched now.
  slave = nullptr;
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(link->GetSlave());
  // Clearing the strong link drops the master's last reference; the master's
  // listener list then releases the link.
  link->ClearSlave();
  // The slave and the master are both gone; only hold still owns the link.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(link->GetRefCount(), 1);
}

// --- races (run under ThreadSanitizer too) -----------------------------------

TEST(TypesUnitThreaded, RetainTargetRacingTheLastRelease) {
  for (int round = 0; round < 200; ++round) {
    int destroyed = 0;
    TProbe* obj = New<TProbe>(&destroyed);
    TWeakRef* weak = obj->GetWeakRef();
    // Holds the workers in a spin loop so that their calls overlap with the release below as
    // closely as possible.
    std::atomic<bool> go{false};
    std::atomic<int> got{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        // Each thread gets either null or a full strong reference, so the last release may happen
        // on a worker instead of the main thread.
        if (TRetainable* strong = weak->RetainTarget()) {
          EXPECT_GE(strong->GetRefCount(), 1);
          got.fetch_add(1);
          TRetainable::Release(strong);
        }
      });
    }
    go.store(true);
    TRetainable::Release(obj);
    for (auto& t : threads) t.join();
    // Read only after the joins, because any of the threads may have written this plain int.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(weak->RetainTarget(), nullptr);
    delete weak;
  }
}

TEST(TypesUnitThreaded, TwoThreadsAddTheFirstListener) {
  for (int round = 0; round < 100; ++round) {
    Ref<TProbe> obj = MakeRef<TProbe>();
    Ref<TCyclicRefBase> l1 = MakeRef<TCyclicRefBase>(obj.get());
    Ref<TCyclicRefBase> l2 = MakeRef<TCyclicRefBase>(obj.get());
    std::atomic<bool> go{false};
    std::thread a([&] {
      while (!go.load()) {
      }
      obj->AddListener(l1.get());
    });
    std::thread b([&] {
      while (!go.load()) {
      }
      obj->AddListener(l2.get());
    });
    go.store(true);
    a.join();
    b.join();
    EXPECT_EQ(l1->GetRefCount(), 2);
    EXPECT_EQ(l2->GetRefCount(), 2);
    // Neither link has a slave, so nothing keeps the object alive. A listener lost in the race
    // would not get back to a count of 1 here.
    obj = nullptr;  // the list releases both listeners
    EXPECT_EQ(l1->GetRefCount(), 1);
    EXPECT_EQ(l2->GetRefCount(), 1);
  }
}

// --- nullable values and memory helpers ----------------------------------------

TEST(TypesUnit, NullableValueOrDefault) {
  EXPECT_EQ(TNullableInt64::ValueOrDefault(nullptr, 7), 7);
  EXPECT_EQ(TNullableAnsiString::ValueOrDefault(nullptr, "dflt"), "dflt");
  EXPECT_EQ(TNullableTDateTime::ValueOrDefault(nullptr, 45000.5), 45000.5);
  EXPECT_EQ(TNullableBoolean::ValueOrDefault(nullptr, true), true);

  // The null pointer alone selects the default; a stored 0 or empty string counts as a value.
  TNullableInt64 zero(0);
  EXPECT_EQ(TNullableInt64::ValueOrDefault(&zero, 7), 0);
  EXPECT_EQ(zero.GetValue(), 0);
  TNullableAnsiString empty("");
  EXPECT_EQ(TNullableAnsiString::ValueOrDefault(&empty, "dflt"), "");
  TNullableTFloatingDateTime floating(-1.25);
  // The floating variant is accepted where a TNullableTDateTime is expected, yet reports its own
  // class name. The value -1.25 is exact in binary, so plain equality works.
  EXPECT_EQ(TNullableTDateTime::ValueOrDefault(&floating, 0), -1.25);
  EXPECT_EQ(floating.ClassName(), "TNullableTFloatingDateTime");
}

TEST(TypesUnit, MemoryHelpers) {
  unsigned char buf[8];
  std::memset(buf, 0xAB, sizeof buf);
  ZeroMemory(buf, 0);
  EXPECT_EQ(buf[0], 0xAB);
  // Clears bytes 0 to 2 only, leaving byte 3 at 0xAB.
  ZeroMemory(buf, 3);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 0xAB);

  struct {
    int a;
    int b;
  } rec{1, 2};
  ZeroBuffer(rec, sizeof rec.a);
  EXPECT_EQ(rec.a, 0);
  EXPECT_EQ(rec.b, 2);

  // A junk start value shows that the helper overwrites the pointer. The block is later returned
  // with std::free.
  void* p = reinterpret_cast<void*>(1);
  AllocZeroMemory(p, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0);
  std::free(p);

  // Pointers and objects kept as integers (tags, integer keys) come back as
  // they were; PtrDiff is the second pointer minus the first.
  char* base = reinterpret_cast<char*>(buf);
  EXPECT_EQ(UIntToPointer(PtrToUInt(base + 3)), base + 3);
  TObject object;
  EXPECT_EQ(UIntToObj(ObjToUInt(&object)), &object);
  EXPECT_EQ(PtrDiff(base, base + 10), 10);
  EXPECT_EQ(PtrDiff(base + 10, base), -10);
}

TEST(TypesUnit, DebugLogTextGoesThroughTheHook) {
  // Static because the hook is a lambda without captures, which can still reach variables of
  // static storage. The start value 99 makes a later 0 proof that the hook ran.
  static std::string seen;
  static uint32_t flags_seen = 99;
  DebugLogText("nothing installed");  // no hook: nothing happens
  SetWriteDebugLogHook([](std::string_view text, void* log, int32_t, uint32_t flags) {
    // Copies the text, so the check does not depend on the view after the call.
    seen.assign(text);
    flags_seen = flags;
    return log == nullptr;
  });
  // The explicit length of 13 carries the text past the embedded nul; a bare literal would end
  // after "line".
  DebugLogText(std::string_view("line\0with nul", 13));
  // Removes the hook so later tests do not write into these variables.
  SetWriteDebugLogHook(nullptr);
  EXPECT_EQ(seen, std::string("line\0with nul", 13));
  EXPECT_EQ(flags_seen, 0u);
}

TEST(TypesUnit, GuidText) {
  constexpr TGUID g = TGUID::FromString("{2E584679-9097-4ABF-B8FC-7607017C6DC0}");
  static_assert(g.D1 == 0x2E584679u && g.D2 == 0x9097 && g.D3 == 0x4ABF);
  // D4 holds the last two groups in written order, from B8 at index 0 to C0 at index 7.
  static_assert(g.D4[0] == 0xB8 && g.D4[7] == 0xC0);
  // Checked at compile time, so changing the interface's IID breaks the build.
  static_assert(g == IRetainable::IID);
  EXPECT_FALSE(g == IUnknown::IID);
}
