/*
 * Keeps an ownership tree in which each owner's list and its components' owner pointers change
 * together, through InsertComponent and RemoveComponent. Destroying an owner destroys what it
 * still owns, newest first.
 */
#include "core/Component.h"

#include <algorithm>

namespace core {

TComponent::TComponent(TComponent* AOwner) {
  // The owner's Notification runs here before any derived constructor body, so it sees a component
  // that is only partly built.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // Unlinking first clears the child's owner pointer, so its destructor does not call back into
    // this list.
    RemoveComponent(last);
    DisposeAndNil(last);
  }
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

int32_t TComponent::QueryInterface(const TGUID& IID, void** Obj) {
  void* found = GetInterface(IID);
  if (Obj != nullptr) *Obj = found;
  return found != nullptr ? S_OK : E_NOINTERFACE;
}

void* TComponent::GetInterface(const TGUID& IID) {
  // The cast must come before the conversion to void*, which loses the type needed to adjust the
  // address.
  if (IID == IUnknown::IID) return static_cast<IUnknown*>(this);
  return nullptr;
}

TComponent* TComponent::Components(int32_t Index) const {
  if (Index < 0 || Index >= ComponentCount()) throw EListError::IndexError(Index);
  return components_[size_t(Index)];
}

int32_t TComponent::IndexOfComponent(const TComponent* Component) const {
  const auto it = std::find(components_.begin(), components_.end(), Component);
  return it == components_.end() ? -1 : int32_t(it - components_.begin());
}

void TComponent::InsertComponent(TComponent* Component) {
  if (Component == nullptr || Component->owner_ == this) return;
  // Leaving the old owner first keeps a component in one list at most.
  if (Component->owner_ != nullptr) Component->owner_->RemoveComponent(Component);
  components_.push_back(Component);
  Component->owner_ = this;
  Notification(Component, opInsert);
}

void TComponent::RemoveComponent(TComponent* Component) {
  const int32_t index = IndexOfComponent(Component);
  // A null or foreign component ends here, before it is dereferenced.
  if (index < 0) return;
  components_.erase(components_.begin() + index);
  Component->owner_ = nullptr;
  Notification(Component, opRemove);
}

void TComponent::Notification(TComponent*, TOperation) {}

}  // namespace core
