#include "core/TypesUnit.h"

#include <sched.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <typeinfo>

namespace core {

namespace {

// The header before every retainable allocated with new: room for the
// object's counter, and whether the object took it.
struct alignas(std::max_align_t) TRetainableHeader {
  alignas(TRefCounter) unsigned char Counter[sizeof(TRefCounter)];
  bool Used;
};
constexpr size_t kHeaderSize = sizeof(TRetainableHeader);
static_assert(kHeaderSize % alignof(std::max_align_t) == 0);
static_assert(offsetof(TRetainableHeader, Counter) == 0);

TRetainableHeader* HeaderOf(void* Object) {
  return reinterpret_cast<TRetainableHeader*>(static_cast<char*>(Object) - kHeaderSize);
}

// The object this thread allocated last and has not constructed yet: its
// TRetainable base takes the counter room of that block.
struct TPendingBlock {
  char* Begin = nullptr;
  size_t Size = 0;
};
thread_local TPendingBlock pending_block;

// The counter of Self: in the header of its block when Self is the object
// allocated last, else a block of its own (placement new, or another
// retainable built while the outer one was still between new and its base).
TRefCounter* CounterFor(TRetainable* Self) {
  char* const at = reinterpret_cast<char*>(Self);
  const TPendingBlock block = pending_block;
  if (block.Begin != nullptr && at >= block.Begin && at < block.Begin + block.Size) {
    pending_block = {};
    TRetainableHeader* header = HeaderOf(block.Begin);
    if (!header->Used) {
      header->Used = true;
      return new (header->Counter) TRefCounter(Self, true);
    }
  }
  return new TRefCounter(Self);
}

}  // namespace

// ---------------------------------------------------------------------------
// TRefCounter

int32_t TRefCounter::ReleaseStrong(TRefCounter* counter) {
  // The only reference and no weak one: nobody else can see the counter,
  // so no atomic read-modify-write is needed.
  if (counter->StrongCount.load(std::memory_order_acquire) == 1 &&
      counter->WeakCount.load(std::memory_order_acquire) == 1) {
    counter->StrongCount.store(0, std::memory_order_relaxed);
    if (!counter->Embedded) ReleaseWeak(counter);
    return 0;
  }
  const int32_t result = counter->StrongCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (result == 0 && !counter->Embedded) ReleaseWeak(counter);
  return result;
}

int32_t TRefCounter::ReleaseWeak(TRefCounter* counter) {
  const int32_t result = counter->WeakCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (result == 0) {
    if (counter->Embedded) {
      // The counter begins its object's block.
      counter->~TRefCounter();
      ::operator delete(static_cast<void*>(counter));
    } else {
      delete counter;
    }
  }
  return result;
}

TRetainable* TRefCounter::TryRetain() {
  int32_t current = StrongCount.load(std::memory_order_acquire);
  for (;;) {
    // A count of 0 (or below, after an over-release) never comes back.
    if (current <= 0) return nullptr;
    if (StrongCount.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel,
                                          std::memory_order_acquire))
      return Target;
  }
}

TRetainable* TRefCounter::PeekTarget() const {
  return StrongCount.load(std::memory_order_acquire) > 0 ? Target : nullptr;
}

// ---------------------------------------------------------------------------
// TRetainable

void* TRetainable::operator new(std::size_t Size) {
  void* block = ::operator new(kHeaderSize + Size);
  auto* header = new (block) TRetainableHeader;
  header->Used = false;
  char* object = static_cast<char*>(block) + kHeaderSize;
  pending_block = {object, Size};
  return object;
}

void TRetainable::operator delete(void* Ptr) noexcept {
  if (Ptr == nullptr) return;
  if (pending_block.Begin == Ptr) pending_block = {};
  TRetainableHeader* header = HeaderOf(Ptr);
  if (header->Used) {
    // The object's own weak count; the last weak count frees the block. With
    // no weak reference left none can come, the object being gone.
    TRefCounter* counter = std::launder(reinterpret_cast<TRefCounter*>(header->Counter));
    if (counter->WeakCount.load(std::memory_order_acquire) == 1) {
      counter->~TRefCounter();
      ::operator delete(static_cast<void*>(header));
    } else {
      TRefCounter::ReleaseWeak(counter);
    }
  } else {
    ::operator delete(static_cast<void*>(header));
  }
}

TRetainable::TRetainable() : Counter(CounterFor(this)), ConstructionGuard(Counter) {}

TRetainable::~TRetainable() {
  // Set only when construction failed (or never completed): no weak reference
  // can exist yet, so the counter goes with the object (an embedded one with
  // its block, in operator delete).
  if (TRefCounter* guard = ConstructionGuard) {
    ConstructionGuard = nullptr;
    if (!guard->Embedded) delete guard;
  }
  // Nothing else can reach a dying object: plain loads do.
  if (TRetainableList* list = Listeners.load(std::memory_order_acquire)) {
    Listeners.store(nullptr, std::memory_order_relaxed);
    delete list;
  }
  if (std::recursive_mutex* lock = ListenerLock.load(std::memory_order_acquire)) {
    ListenerLock.store(nullptr, std::memory_order_relaxed);
    delete lock;
  }
}

void TRetainable::AfterConstruction() {
  ConstructionGuard = nullptr;
}

void* TRetainable::GetInterface(const TGUID& IID) {
  if (IID == IRetainable::IID) return static_cast<IRetainable*>(this);
  if (IID == IUnknown::IID) return static_cast<IUnknown*>(this);
  return nullptr;
}

int32_t TRetainable::QueryInterface(const TGUID& IID, void** Obj) {
  void* intf = GetInterface(IID);
  if (intf == nullptr) {
    if (Obj != nullptr) *Obj = nullptr;
    return E_NOINTERFACE;
  }
  Retain();
  if (Obj != nullptr) *Obj = intf;
  return S_OK;
}

int32_t TRetainable::_Release() {
  return Release(this, ClassName());
}

TWeakRef* TRetainable::GetWeakRef() {
  Counter->IncWeak();
  return new TWeakRef(Counter);
}

int32_t TRetainable::Release(TRetainable* Obj, std::string_view ClassName) {
  if (Obj == nullptr) return 0;
  TRefCounter* counter = Obj->Counter;
  int32_t result;
  if (Obj->HasListeners()) {
    std::recursive_mutex* lock = Obj->ListenerLock.load(std::memory_order_acquire);
    while (lock == nullptr) {  // published right after the list, by the thread that made it
      sched_yield();
      lock = Obj->ListenerLock.load(std::memory_order_acquire);
    }
    std::lock_guard<std::recursive_mutex> guard(*lock);
    if (counter->StrongCount.load(std::memory_order_acquire) == 1) Obj->NotifyListeners();
    result = TRefCounter::ReleaseStrong(counter);
  } else {
    result = TRefCounter::ReleaseStrong(counter);
  }
  if (result == 0) {
    // Created outside New<T>: the counter went with the last weak count
    // already, so the destructor must not free it again.
    Obj->ConstructionGuard = nullptr;
    delete Obj;
  } else if (result < 0) {
    std::string message = "Calling release on already freed object ";
    message.append(ClassName);
    throw ERetainableException(std::move(message));
  }
  return result;
}

void TRetainable::EnsureListeners() {
  if (Listeners.load(std::memory_order_acquire) == nullptr) {
    auto* fresh = new TRetainableList();
    TRetainableList* expected = nullptr;
    if (Listeners.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      ListenerLock.store(new std::recursive_mutex(), std::memory_order_release);
    } else {
      DisposeAndNil(fresh);
    }
  }
  while (ListenerLock.load(std::memory_order_acquire) == nullptr) sched_yield();
}

void TRetainable::AddListener(TCyclicRefBase* Listener) {
  Listener->Retain();
  AppendListener(Listener);
}

void TRetainable::AppendListener(TCyclicRefBase* Listener) {
  EnsureListeners();
  std::lock_guard<std::recursive_mutex> guard(*ListenerLock.load(std::memory_order_acquire));
  Listeners.load(std::memory_order_acquire)->Add(Listener);
}

void TRetainable::NotifyListeners() {
  TRetainableList* list = Listeners.load(std::memory_order_acquire);
  if (list == nullptr) return;
  // By index: a listener's swap may re-enter this object on the same thread.
  for (size_t i = 0; i < list->Count(); ++i) static_cast<TCyclicRefBase*>((*list)[i])->CheckSwap();
}

void TRetainableList::Clear() {
  for (TRetainable*& item : Items) DisposeAndNil(item);
  Items.clear();
}

// ---------------------------------------------------------------------------
// TWeakRef

TWeakRef::~TWeakRef() {
  TRefCounter::ReleaseWeak(Counter);
}

Ref<IRetainable> TWeakRef::GetTarget() {
  return RetainableToInterface(RetainTarget());
}

TWeakRef* TWeakRef::NewEmpty() {
  TRetainable* temporary = New<TRetainable>();
  TWeakRef* result = temporary->GetWeakRef();
  result->SetMarked(true);
  DisposeAndNil(temporary);
  return result;
}

// ---------------------------------------------------------------------------
// TCyclicRefBase

TCyclicRefBase::TCyclicRefBase(IRetainable* Master) {
  if (Master == nullptr) throw ECyclicRefException("Master must be specified");
  WeakLink = Master->GetWeakRef();
}

TCyclicRefBase::~TCyclicRefBase() {
  DisposeAndNil(WeakLink);
}

void TCyclicRefBase::SetSlave(IRetainable* Slave) {
  if (Slave == nullptr) throw ECyclicRefException("Slave must be specified");
  StrongLink = Ref<IRetainable>(Slave);
  HasSlave = true;
}

void TCyclicRefBase::ClearSlave() {
  HasSlave = false;
  StrongLink = nullptr;
}

void TCyclicRefBase::Detach() {
  if (Detached || !HasSlave) return;
  Detached = true;
  HasSlave = false;
  StrongLink = nullptr;
}

Ref<IRetainable> TCyclicRefBase::GetMaster() {
  if (Swapped) return StrongLink;
  return WeakLink != nullptr ? WeakLink->GetTarget() : Ref<IRetainable>();
}

Ref<IRetainable> TCyclicRefBase::GetSlave() {
  if (!Swapped) return StrongLink;
  return WeakLink != nullptr ? WeakLink->GetTarget() : Ref<IRetainable>();
}

void TCyclicRefBase::CheckSwap() {
  if (StrongLink && StrongLink->RefCount() > 1) Swap();
}

void TCyclicRefBase::Swap() {
  TWeakRef* fresh = StrongLink->GetWeakRef();
  Ref<IRetainable> target = WeakLink != nullptr ? WeakLink->GetTarget() : Ref<IRetainable>();
  StrongLink = std::move(target);
  DisposeAndNil(WeakLink);
  WeakLink = fresh;
  Swapped = !Swapped;
}

// ---------------------------------------------------------------------------
// Free functions

namespace {

// Whether Obj is a TCyclicRefBase. A failing dynamic_cast through virtual
// bases is slow, and lists free many objects of few classes: the answer is
// kept per dynamic type, in a small cache of the thread.
bool IsCyclicLink(TObject* Obj) {
  struct TEntry {
    const std::type_info* Type = nullptr;
    bool Cyclic = false;
  };
  constexpr size_t kEntries = 8;
  thread_local TEntry cache[kEntries];
  thread_local size_t next = 0;
  const std::type_info* type = &typeid(*Obj);
  for (const TEntry& entry : cache)
    if (entry.Type == type) return entry.Cyclic;
  const bool cyclic = dynamic_cast<TCyclicRefBase*>(Obj) != nullptr;
  cache[next] = {type, cyclic};
  next = (next + 1) % kEntries;
  return cyclic;
}

}  // namespace

void DisposeObject(TObject* Obj) {
  if (Obj == nullptr) return;
  if (IsCyclicLink(Obj)) dynamic_cast<TCyclicRefBase*>(Obj)->Detach();
  Obj->Dispose();
}

Ref<IRetainable> RetainableToInterface(TRetainable* Obj) {
  if (Obj == nullptr) return {};
  Ref<IRetainable> result(static_cast<IRetainable*>(Obj));
  TRetainable::Release(Obj);
  return result;
}

TRetainable* AsObject(IRetainable* Intf) {
  if (Intf == nullptr) return nullptr;
  auto* obj = dynamic_cast<TRetainable*>(Intf);
  if (obj != nullptr) obj->Retain();
  return obj;
}

TRetainable* AsObject(TObject* Obj) {
  if (Obj == nullptr) return nullptr;
  std::string message = "AsObject must be called on interface, but called on ";
  message.append(Obj->ClassName());
  throw ERetainableException(std::move(message));
}

void SafeRetain(TRetainable* Obj) {
  if (Obj != nullptr) Obj->Retain();
}

TWeakRef* MethodWeakRef(TObject* MethodInstance) {
  if (MethodInstance == nullptr) throw Exception("Passed listener method has nil instance");
  auto* retainable = dynamic_cast<TRetainable*>(MethodInstance);
  if (retainable == nullptr) throw Exception("Listener method has to belong to TRetainable object");
  TWeakRef* result = retainable->GetWeakRef();
  result->SetMarked(true);
  return result;
}

namespace {
std::atomic<TWriteDebugLogHook> g_write_debug_log{nullptr};
}

void SetWriteDebugLogHook(TWriteDebugLogHook Hook) {
  g_write_debug_log.store(Hook, std::memory_order_release);
}

void DebugLogText(std::string_view Text) {
  if (TWriteDebugLogHook hook = g_write_debug_log.load(std::memory_order_acquire))
    hook(Text, nullptr, 0, 0);
}

// ---------------------------------------------------------------------------
// Memory helpers

void AllocZeroMemory(void*& P, size_t Size) {
  P = nullptr;
  P = std::calloc(Size == 0 ? 1 : Size, 1);
}

}  // namespace core
