// Root object class of the library, the one creation path, and the intrusive
// handle through which retained objects and interfaces are held.
// Core types, strings and collections.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace core {

// Declares a class's own name for messages: a static StaticClassName and the
// ClassName() override. Place it in the public section of a TObject class.
#define QUILL_CLASS_NAME(Name)                              \
  static constexpr std::string_view StaticClassName{#Name}; \
  std::string_view ClassName() const override {             \
    return StaticClassName;                                 \
  }

// The root of the library's class tree. Objects are not copyable; they are passed by pointer or
// held through Ref<T> (retained objects) or std::unique_ptr<T> (owned ones).
class TObject {
 public:
  static constexpr std::string_view StaticClassName{"TObject"};

  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  // The class name used in messages ("Cannot assign a %s to a %s.").
  virtual std::string_view ClassName() const { return StaticClassName; }

  // Runs after the most derived constructor has returned (see New<T>).
  virtual void AfterConstruction() {}

  // Drops the object the way its class requires: plain objects are deleted,
  // retained objects (TRetainable) are released. DisposeAndNil calls it.
  virtual void Dispose() { delete this; }
};

// The one creation path for classes with an after-construction step
// (TRetainable, TSafeThread): constructs T, then runs AfterConstruction.
// A retained object comes back with the creator's strong reference (count 1).
template <class T, class... Args>
T* New(Args&&... args) {
  T* obj = new T(std::forward<Args>(args)...);
  obj->AfterConstruction();
  return obj;
}

// ClassNameOf<T>(): the static class name of T, "TObject" when T declares none.
template <class T>
constexpr std::string_view ClassNameOf() {
  if constexpr (requires { T::StaticClassName; }) {
    return T::StaticClassName;
  } else {
    return "TObject";
  }
}

// Intrusive handle over anything with _AddRef/_Release (TRetainable and every
// interface derived from IRetainable). Copying retains, destruction releases.
// Ref(p) takes a new reference; Ref<T>::Adopt(p) takes over one the caller
// already holds (the creator's count from New<T>, an out result of
// QueryInterface).
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->_AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& other) noexcept : p_(other.Detach()) {}
  ~Ref() { reset(); }

  Ref& operator=(const Ref& other) {
    Ref(other).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref(std::move(other)).swap(*this);
    return *this;
  }
  Ref& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }

  // Gives up the reference without releasing it.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->_Release();
  }
  void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// New<T> wrapped in a handle that adopts the creator's reference.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Adopt(New<T>(std::forward<Args>(args)...));
}

}  // namespace core
