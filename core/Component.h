// The platform's component: an object with an owner that frees the
// components it owns when it is freed, answering interfaces without counting
// references, and the class references that create components by their
// class. Core types, strings and collections; the daemon, service, timer and
// form classes derive from it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/TypesUnit.h"

namespace core {

class TComponent;

// What a component tells its owner in Notification.
enum TOperation : int32_t { opInsert = 0, opRemove = 1 };

// A class reference of components: the class's name and its virtual
// constructor taking the owner. ComponentClass<T> is the one of class T.
struct TComponentClass {
  std::string_view Name;
  TComponent* (*Create)(TComponent* AOwner);
};

// A plain object (deleted, not released) with an owner. The owner keeps a
// list of the components it owns and frees them, newest first, when it is
// freed; a component freed earlier leaves its owner's list on the way (the
// owner's Notification hears opRemove). Components answer interfaces derived
// from IUnknown through QueryInterface without counting references: their
// _AddRef and _Release do nothing and answer -1, the owner decides their
// lifetime. Not thread-safe: an owner and its components belong to one
// thread at a time.
class TComponent : public TObject, public virtual IUnknown {
 public:
  QUILL_CLASS_NAME(TComponent)

  // A component owned by AOwner (nullptr: none), appended to its list.
  explicit TComponent(TComponent* AOwner);
  // Frees every owned component (DisposeAndNil, newest first), then leaves
  // the owner's list.
  ~TComponent() override;

  // IUnknown without counting: S_OK and the interface for one the class
  // answers (GetInterface), E_NOINTERFACE otherwise.
  int32_t QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  TComponent* Owner() const { return owner_; }
  int32_t ComponentCount() const { return int32_t(components_.size()); }
  // The owned component at Index (0-based); raises EListError outside
  // 0..ComponentCount-1.
  TComponent* Components(int32_t Index) const;
  // Index of Component among the owned ones; -1 when not owned.
  int32_t IndexOfComponent(const TComponent* Component) const;
  // Takes Component over from its current owner (nothing when it already is
  // owned here); the owner hears opInsert.
  void InsertComponent(TComponent* Component);
  // Gives Component up without freeing it (it then has no owner); the owner
  // hears opRemove. Nothing when it is not owned here.
  void RemoveComponent(TComponent* Component);

 protected:
  // Told when an owned component is inserted or removed (also when it is
  // being freed). Nothing by default.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  // The interface pointer of IID, or nullptr. Classes answering interfaces
  // override it with InterfaceOf<I...>(IID) and fall back to this one, which
  // answers IUnknown.
  virtual void* GetInterface(const TGUID& IID);
  template <class... Interfaces>
  void* InterfaceOf(const TGUID& IID) {
    void* result = nullptr;
    ((result == nullptr && IID == Interfaces::IID
          ? (result = static_cast<Interfaces*>(dynamic_cast<Interfaces*>(this)), 0)
          : 0),
     ...);
    return result;
  }

 private:
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
};

// The class reference of component class T (constructed as T(AOwner)).
template <class T>
inline constexpr TComponentClass ComponentClass{
    ClassNameOf<T>(), [](TComponent* AOwner) -> TComponent* { return New<T>(AOwner); }};

}  // namespace core
