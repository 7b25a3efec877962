// Components: ownership, notifications, interfaces without counting and
// class references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Component.h"

using namespace core;

namespace {

// Shared by the tests here, so a test that checks it clears it first; entries left by an earlier
// test would break the comparison.
std::vector<std::string> Events;

class TNamed : public TComponent {
 public:
  QUILL_CLASS_NAME(TNamed)
  TNamed(TComponent* AOwner, std::string AName = "x")
      : TComponent(AOwner), Name(std::move(AName)) {}
  ~TNamed() override { Events.push_back("free " + Name); }
  std::string Name;

 protected:
  // The component may be under construction here: only the owner's own
  // fields are read.
  void Notification(TComponent*, TOperation Operation) override {
    // Name belongs to the owner being notified, not to the component that comes or goes: putting
    // "a" into "owner" logs "insert into owner".
    Events.push_back(std::string(Operation == opInsert ? "insert into " : "remove from ") + Name);
  }
};

class IProbe : public virtual IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromString("{6B1E2F0A-3C4D-4E5F-8A9B-0C1D2E3F4A5B}");
  virtual int Probe() = 0;

 protected:
  // Protected and not virtual, so a component cannot be deleted through an IProbe pointer.
  ~IProbe() = default;
};

class TProbed : public TComponent, public virtual IProbe {
 public:
  QUILL_CLASS_NAME(TProbed)
  using TComponent::TComponent;
  int Probe() override { return 5; }

 protected:
  void* GetInterface(const TGUID& IID) override {
    if (void* found = InterfaceOf<IProbe>(IID)) return found;
    // The fallback keeps what TComponent answers itself, such as IUnknown, reachable on a TProbed.
    return TComponent::GetInterface(IID);
  }
};

TEST(Component, OwnerFreesWhatItOwnsNewestFirst) {
  Events.clear();
  auto* owner = New<TNamed>(nullptr, std::string("owner"));
  auto* a = New<TNamed>(owner, std::string("a"));
  New<TNamed>(owner, std::string("b"));
  New<TNamed>(a, std::string("a1"));
  EXPECT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  EXPECT_EQ(a->Owner(), owner);
  DisposeAndNil(owner);
  // The owner's own destructor runs first, then its components go, newest
  // first (its Notification is no longer called from there).
  EXPECT_EQ(Events,
            (std::vector<std::string>{"insert into owner", "insert into owner", "insert into a",
                                      "free owner", "free b", "free a", "free a1"}));
}

TEST(Component, FreedOrMovedComponentsLeaveTheirOwner) {
  Events.clear();
  auto* first = New<TNamed>(nullptr, std::string("first"));
  auto* second = New<TNamed>(nullptr, std::string("second"));
  auto* child = New<TNamed>(first, std::string("child"));
  // The move takes the child out of its old owner before the new one gets it, hence "remove from
  // first" ahead of "insert into second" in the log.
  second->InsertComponent(child);
  EXPECT_EQ(first->ComponentCount(), 0);
  EXPECT_EQ(second->IndexOfComponent(child), 0);
  EXPECT_EQ(child->Owner(), second);
  // The derived destructor body runs before the base one, so "free child" is logged before the
  // owner hears of the removal.
  DisposeAndNil(child);
  EXPECT_EQ(second->ComponentCount(), 0);
  second->RemoveComponent(first);  // not owned: nothing
  EXPECT_THROW(second->Components(0), EListError);
  DisposeAndNil(first);
  DisposeAndNil(second);
  EXPECT_EQ(Events, (std::vector<std::string>{"insert into first", "remove from first",
                                              "insert into second", "free child",
                                              "remove from second", "free first", "free second"}));
}

TEST(Component, InterfacesWithoutCounting) {
  auto* probed = New<TProbed>(nullptr);
  EXPECT_EQ(probed->_AddRef(), -1);
  EXPECT_EQ(probed->_Release(), -1);
  {
    // Leaving this block drops the reference, but with both count methods returning -1 that does
    // not end the component's life; probed is still used below.
    Ref<IProbe> probe = Supports<IProbe>(probed);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->Probe(), 5);
  }
  // Starts non-null so that the check below proves a failed query clears it.
  void* none = probed;
  EXPECT_EQ(probed->QueryInterface(IRetainable::IID, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  auto* plain = New<TComponent>(nullptr);
  EXPECT_FALSE(Supports<IProbe>(plain));
  EXPECT_TRUE(Supports<IUnknown>(plain));
  DisposeAndNil(plain);
  DisposeAndNil(probed);  // the interface references did not free it
}

TEST(Component, ClassReferencesCreateWithTheOwner) {
  auto* owner = New<TComponent>(nullptr);
  const TComponentClass& reference = ComponentClass<TProbed>;
  EXPECT_EQ(reference.Name, "TProbed");
  // The new component belongs to owner, so disposing of owner frees it and made needs no disposal
  // of its own.
  TComponent* made = reference.Create(owner);
  EXPECT_EQ(made->ClassName(), "TProbed");
  EXPECT_EQ(made->Owner(), owner);
  EXPECT_EQ(owner->ComponentCount(), 1);
  DisposeAndNil(owner);
}

}  // namespace
