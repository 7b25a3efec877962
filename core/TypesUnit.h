// Reference-counted objects with weak references and listeners, the cyclic
// link, the free functions that drop objects, nullable values and the memory
// helpers. Core types, strings and collections.
//
// Lifetime model: a TRetainable starts with one strong reference (its
// creator's) and frees itself when the last strong reference is released. The
// counts live in a separate TRefCounter shared with the object's TWeakRefs,
// so a weak reference can always tell whether its target lives. A retained
// object ends only through a release: its destructor is protected, and
// Dispose() (what DisposeAndNil and Ref<T> use) releases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Exceptions.h"
#include "core/Object.h"

namespace core {

// ---------------------------------------------------------------------------
// Interface identifiers

// A COM-style interface identifier, built at compile time from its text form
// "{2E584679-9097-4ABF-B8FC-7607017C6DC0}".
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  static constexpr TGUID FromString(std::string_view text);
  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

namespace detail {
constexpr uint32_t HexDigit(char c) {
  return c >= '0' && c <= '9'   ? uint32_t(c - '0')
         : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                : throw "TGUID: not a hexadecimal digit";
}
constexpr uint32_t HexField(std::string_view text, size_t pos, size_t digits) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) v = v * 16 + HexDigit(text[pos + i]);
  return v;
}
}  // namespace detail

constexpr TGUID TGUID::FromString(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    throw "TGUID: malformed identifier";
  TGUID g;
  g.D1 = detail::HexField(text, 1, 8);
  g.D2 = static_cast<uint16_t>(detail::HexField(text, 10, 4));
  g.D3 = static_cast<uint16_t>(detail::HexField(text, 15, 4));
  g.D4[0] = static_cast<uint8_t>(detail::HexField(text, 20, 2));
  g.D4[1] = static_cast<uint8_t>(detail::HexField(text, 22, 2));
  for (int i = 0; i < 6; ++i)
    g.D4[2 + i] = static_cast<uint8_t>(detail::HexField(text, 25 + 2 * i, 2));
  return g;
}

// QueryInterface results.
constexpr int32_t S_OK = 0;
constexpr int32_t E_NOINTERFACE = static_cast<int32_t>(0x80004002u);

class TWeakRef;
class TRetainable;

// The COM-style base interface.
class IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromString("{00000000-0000-0000-C000-000000000046}");
  // S_OK with *Obj set to the interface (one more strong reference) when the
  // object implements IID; E_NOINTERFACE with *Obj cleared otherwise.
  virtual int32_t QueryInterface(const TGUID& IID, void** Obj) = 0;
  // Adds a strong reference; returns the new count.
  virtual int32_t _AddRef() = 0;
  // Drops a strong reference (the object may be freed); returns the new count.
  virtual int32_t _Release() = 0;

 protected:
  ~IUnknown() = default;
};

// The interface every TRetainable answers. Interfaces of the library derive
// from it virtually: class IFoo : public virtual IRetainable { ... }.
class IRetainable : public virtual IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromString("{2E584679-9097-4ABF-B8FC-7607017C6DC0}");
  virtual int32_t GetRefCount() const = 0;
  virtual int32_t GetWeakCount() const = 0;
  virtual int32_t Retain() = 0;
  // A new weak reference to the object; the caller owns it.
  virtual TWeakRef* GetWeakRef() = 0;

  int32_t RefCount() const { return GetRefCount(); }
  int32_t WeakCount() const { return GetWeakCount(); }

 protected:
  ~IRetainable() = default;
};

// ---------------------------------------------------------------------------
// Exceptions of the unit

QUILL_EXCEPTION(ERetainableException, Exception);
QUILL_EXCEPTION(ECyclicRefException, Exception);
QUILL_EXCEPTION(TNotRetainableException, Exception);

// ---------------------------------------------------------------------------
// Counts

// The shared counts of one TRetainable. Freed by whoever brings WeakCount to
// 0, which may be long after the object itself.
class TRefCounter final {
 public:
  explicit TRefCounter(TRetainable* target, bool embedded = false)
      : Target(target), Embedded(embedded) {}
  TRefCounter(const TRefCounter&) = delete;
  TRefCounter& operator=(const TRefCounter&) = delete;

  int32_t IncStrong() { return StrongCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t IncWeak() { return WeakCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Drops one strong count; at 0 also drops the object's own weak count,
  // unless the counter shares its object's block (the object's deletion
  // drops it then). Returns the new strong count.
  static int32_t ReleaseStrong(TRefCounter* counter);
  // Drops one weak count and frees the counter at 0. Returns the new count.
  static int32_t ReleaseWeak(TRefCounter* counter);
  // The target with one new strong reference, or nullptr once the strong
  // count has reached 0 (lock-free; a dying object is never revived).
  TRetainable* TryRetain();
  // The target while the strong count is above 0; takes no reference.
  TRetainable* PeekTarget() const;

  std::atomic<int32_t> StrongCount{1};
  std::atomic<int32_t> WeakCount{1};
  TRetainable* const Target;
  // In the header of its object's allocation (TRetainable::operator new):
  // the block is freed with the last weak count, after the object is gone.
  const bool Embedded;
};

class TCyclicRefBase;
class TRetainableList;

// ---------------------------------------------------------------------------
// TRetainable

// Base class of objects shared between owners. Create with New<T> or
// MakeRef<T>; drop with TRetainable::Release, DisposeAndNil or a Ref<T>.
// Derived classes keep their destructors protected.
class TRetainable : public TObject, public virtual IRetainable {
 public:
  QUILL_CLASS_NAME(TRetainable)

  TRetainable();

  // IUnknown / IRetainable
  int32_t QueryInterface(const TGUID& IID, void** Obj) override;
  int32_t _AddRef() override { return Retain(); }
  int32_t _Release() override;
  int32_t GetRefCount() const override {
    return Counter->StrongCount.load(std::memory_order_relaxed);
  }
  int32_t GetWeakCount() const override {
    return Counter->WeakCount.load(std::memory_order_relaxed);
  }
  int32_t Retain() override { return Counter->IncStrong(); }
  TWeakRef* GetWeakRef() override;

  // Drops one strong reference of Obj (nullptr gives 0) and frees the object
  // when it was the last; listeners are told first. Raises
  // ERetainableException ("Calling release on already freed object " +
  // ClassName) when the count goes below 0. Returns the new strong count.
  static int32_t Release(TRetainable* Obj, std::string_view ClassName = StaticClassName);

  // Clears the variable first, then releases. nullptr does nothing; an object
  // that is not a TRetainable raises TNotRetainableException and the variable
  // is left unchanged.
  template <class T>
  static void ReleaseAndNil(T*& Obj);

  // Retains Listener and appends it to the listener list.
  void AddListener(TCyclicRefBase* Listener);
  // Appends Listener (already retained by the caller) to the listener list.
  void AppendListener(TCyclicRefBase* Listener);
  bool HasListeners() const { return Listeners.load(std::memory_order_acquire) != nullptr; }

  void AfterConstruction() override;
  // A retained object is dropped by releasing it.
  void Dispose() override { Release(this); }

  // A retainable made with new (New<T>, MakeRef<T>) gets its counter in the
  // same allocation, in a header before the object: one allocation instead
  // of two. The block is freed when the object is destroyed and no weak
  // reference is left. Placement new builds in the caller's storage.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Ptr) noexcept;
  static void* operator new(std::size_t, void* Where) noexcept { return Where; }
  static void operator delete(void*, void*) noexcept {}

 protected:
  ~TRetainable() override;

  // Returns the interface pointer for IID, or nullptr. Classes implementing
  // further interfaces override it with InterfaceOf<I...>() and fall back to
  // TRetainable::GetInterface.
  virtual void* GetInterface(const TGUID& IID);
  template <class... Interfaces>
  void* InterfaceOf(const TGUID& IID);

  void NotifyListeners();

 private:
  void EnsureListeners();

  TRefCounter* Counter;
  TRefCounter* ConstructionGuard;
  std::atomic<TRetainableList*> Listeners{nullptr};
  std::atomic<std::recursive_mutex*> ListenerLock{nullptr};
};

// A plain list of retained objects that releases each of them (through
// DisposeAndNil, in index order) when it is cleared or destroyed.
class TRetainableList final : public TObject {
 public:
  QUILL_CLASS_NAME(TRetainableList)
  ~TRetainableList() override { Clear(); }
  void Clear();
  void Add(TRetainable* Item) { Items.push_back(Item); }
  size_t Count() const { return Items.size(); }
  TRetainable* operator[](size_t i) const { return Items[i]; }

 private:
  std::vector<TRetainable*> Items;
};

// ---------------------------------------------------------------------------
// TWeakRef

// A weak reference: yields a strong reference to its target only while the
// target lives. Owned by whoever asked for it; never keeps the target alive.
class TWeakRef final : public TObject {
 public:
  QUILL_CLASS_NAME(TWeakRef)

  // Takes over one weak count the caller has already added on Counter.
  explicit TWeakRef(TRefCounter* counter) : Counter(counter) {}
  ~TWeakRef() override;

  // The target with a new strong reference the caller must release, or nullptr.
  TRetainable* RetainTarget() { return Counter->TryRetain(); }
  // The target as an interface holding that strong reference, or empty.
  Ref<IRetainable> GetTarget();
  // The target while it lives, without a reference.
  TRetainable* PeekTarget() const { return Counter->PeekTarget(); }

  // A weak reference that never yields a target (Marked set).
  static TWeakRef* NewEmpty();

  bool GetMarked() const { return Marked; }
  void SetMarked(bool value) { Marked = value; }

 private:
  TRefCounter* Counter;
  bool Marked = false;
};

// ---------------------------------------------------------------------------
// TCyclicRefBase

// A link holding one side of a pair strongly and the other weakly, able to
// swap the two when the weak side's last outside reference goes while the
// strong side is still held elsewhere (it listens on the weak side).
class TCyclicRefBase : public TRetainable {
 public:
  QUILL_CLASS_NAME(TCyclicRefBase)

  // Raises ECyclicRefException "Master must be specified" for nullptr.
  explicit TCyclicRefBase(IRetainable* Master);

  // Raises ECyclicRefException "Slave must be specified" for nullptr.
  void SetSlave(IRetainable* Slave);
  void ClearSlave();
  // Drops the strong link once (when there is a slave) and marks the link detached.
  void Detach();
  Ref<IRetainable> GetMaster();
  Ref<IRetainable> GetSlave();
  // The listener callback: swaps when the strong side is held elsewhere too.
  void CheckSwap();

  bool GetSwapped() const { return Swapped; }
  bool GetDetached() const { return Detached; }
  bool GetHasSlave() const { return HasSlave; }

 protected:
  ~TCyclicRefBase() override;

 private:
  void Swap();

  Ref<IRetainable> StrongLink;
  TWeakRef* WeakLink = nullptr;
  bool Swapped = false;
  bool Detached = false;
  bool HasSlave = false;
};

// ---------------------------------------------------------------------------
// Free functions

// Drops any object held in a variable: a TCyclicRefBase is detached first, a
// TRetainable is released, any other object freed; the variable becomes
// nullptr (after the release). nullptr does nothing.
void DisposeObject(TObject* Obj);
template <class T>
void DisposeAndNil(T*& Obj) {
  if (Obj == nullptr) return;
  if constexpr (std::is_base_of_v<TObject, T>) {
    DisposeObject(Obj);
  } else {
    delete Obj;
  }
  Obj = nullptr;
}
template <class T>
void DisposeAndNil(Ref<T>& Obj) {
  Obj.reset();
}

// Moves Obj's reference into an interface (the strong count is unchanged);
// nullptr gives an empty interface.
Ref<IRetainable> RetainableToInterface(TRetainable* Obj);
// The object implementing Intf, retained once more (the caller releases it);
// nullptr for an empty interface.
TRetainable* AsObject(IRetainable* Intf);
// Raises ERetainableException "AsObject must be called on interface, but
// called on " + class name for an object; nullptr for nullptr.
TRetainable* AsObject(TObject* Obj);
// Retains Obj when it is not nullptr.
void SafeRetain(TRetainable* Obj);
// Appends every item of Source to Dest in order and retains each.
template <class T>
void AppendRetained(const std::vector<T*>& Source, std::vector<T*>& Dest) {
  for (T* item : Source) {
    Dest.push_back(item);
    SafeRetain(item);
  }
}
// A weak reference (Marked set) to the object a listener method is bound to.
// Raises Exception "Passed listener method has nil instance" for nullptr and
// "Listener method has to belong to TRetainable object" for an object that is
// not a TRetainable.
TWeakRef* MethodWeakRef(TObject* MethodInstance);
template <class C, class M, class B>
TWeakRef* MethodWeakRef(C* Instance, M B::*) {
  return MethodWeakRef(static_cast<TObject*>(Instance));
}

// The hook through which the library reaches the plug-in's debug log:
// (Text, Log (nullptr = the default log), Level (unused), Flags (0 = the log's
// own flags)); true when a line was written. Installed by the plug-in.
using TWriteDebugLogHook = bool (*)(std::string_view Text, void* Log, int32_t Level,
                                    uint32_t Flags);
void SetWriteDebugLogHook(TWriteDebugLogHook Hook);
// Writes Text to the default debug log with the log's own flags; does nothing
// when no log is open (no hook installed, or the hook declines).
void DebugLogText(std::string_view Text);

// ---------------------------------------------------------------------------
// Nullable values

using TDateTime = double;  // days since 1899-12-30, time of day as the fraction
using TDate = double;      // a day count of the same scale
using TInt64Array = std::vector<int64_t>;

// An object holding one value; a nullptr variable stands for a missing value.
// Owned by the variable's holder (not reference-counted).
template <class T>
class TNullable : public TObject {
 public:
  explicit TNullable(T value) : Value(std::move(value)) {}
  // Obj's value, or Default for nullptr. Returns a copy.
  static T ValueOrDefault(const TNullable* Obj, T Default) {
    return Obj != nullptr ? Obj->Value : std::move(Default);
  }
  T Value;
};

class TNullableInt64 : public TNullable<int64_t> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableInt64)
  int64_t GetValue() const { return Value; }
};
class TNullableAnsiString : public TNullable<std::string> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableAnsiString)
  const std::string& GetValue() const { return Value; }
};
class TNullableTDate : public TNullable<TDate> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableTDate)
};
class TNullableTDateTime : public TNullable<TDateTime> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableTDateTime)
};
// Adds nothing to the date-time instance.
class TNullableTFloatingDateTime : public TNullableTDateTime {
 public:
  using TNullableTDateTime::TNullableTDateTime;
  QUILL_CLASS_NAME(TNullableTFloatingDateTime)
};
class TNullableInteger : public TNullable<int32_t> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableInteger)
};
class TNullableBoolean : public TNullable<bool> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableBoolean)
};
class TNullableDouble : public TNullable<double> {
 public:
  using TNullable::TNullable;
  QUILL_CLASS_NAME(TNullableDouble)
};

// ---------------------------------------------------------------------------
// Memory and pointer helpers

// Fills Len bytes from P with 0; Len 0 writes nothing.
inline void ZeroMemory(void* P, size_t Len) {
  if (Len != 0) std::memset(P, 0, Len);
}
// ZeroMemory on the memory of a variable.
template <class T>
void ZeroBuffer(T& Buffer, size_t Len) {
  static_assert(std::is_trivially_copyable_v<T>, "ZeroBuffer clears plain data only");
  ZeroMemory(static_cast<void*>(&Buffer), Len);
}
// P := Size zeroed bytes from the process's allocator (std::free releases them);
// nullptr when the allocation fails.
void AllocZeroMemory(void*& P, size_t Size);
inline TObject* UIntToObj(uintptr_t Value) {
  return reinterpret_cast<TObject*>(Value);
}
inline void* UIntToPointer(uintptr_t Value) {
  return reinterpret_cast<void*>(Value);
}
inline uintptr_t ObjToUInt(const void* Obj) {
  return reinterpret_cast<uintptr_t>(Obj);
}
inline uintptr_t PtrToUInt(const void* P) {
  return reinterpret_cast<uintptr_t>(P);
}
// P2 minus P1 in bytes.
inline intptr_t PtrDiff(const void* P1, const void* P2) {
  return static_cast<intptr_t>(PtrToUInt(P2) - PtrToUInt(P1));
}

// ---------------------------------------------------------------------------
// Inline definitions

template <class T>
void TRetainable::ReleaseAndNil(T*& Obj) {
  if (Obj == nullptr) return;
  TRetainable* retainable = nullptr;
  if constexpr (std::is_polymorphic_v<T>) retainable = dynamic_cast<TRetainable*>(Obj);
  if (retainable == nullptr)
    throw TNotRetainableException("Non retainable object passed to ReleaseAndNil");
  Obj = nullptr;
  Release(retainable, ClassNameOf<T>());
}

template <class... Interfaces>
void* TRetainable::InterfaceOf(const TGUID& IID) {
  void* result = nullptr;
  ((result == nullptr && IID == Interfaces::IID
        ? (result = static_cast<Interfaces*>(dynamic_cast<Interfaces*>(this)), 0)
        : 0),
   ...);
  return result;
}

// Typed QueryInterface: the object's interface I with a new strong reference,
// or empty when it does not implement I.
template <class I>
Ref<I> Supports(IUnknown* Obj) {
  void* p = nullptr;
  if (Obj == nullptr || Obj->QueryInterface(I::IID, &p) != S_OK) return {};
  return Ref<I>::Adopt(static_cast<I*>(p));
}

}  // namespace core
