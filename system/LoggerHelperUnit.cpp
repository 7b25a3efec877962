#include "system/LoggerHelperUnit.h"

#include <atomic>
#include <mutex>

namespace sys {

namespace {

// The registration: the service with the registry's one strong reference,
// guarded by the mutex; the flag mirrors "a service is registered" so that
// Log without a service takes no lock.
constinit std::atomic<bool> g_registered{false};
constinit std::mutex g_registry_mutex;
constinit TLoggerService* g_registered_service = nullptr;

// Replaces the registration with Service (already retained by the caller) and
// returns the one it replaced, whose reference the caller drops.
TLoggerService* SwapRegistration(TLoggerService* Service) {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  TLoggerService* old = g_registered_service;
  g_registered_service = Service;
  g_registered.store(Service != nullptr, std::memory_order_release);
  return old;
}

}  // namespace

void TLoggerService::RegisterService(TLoggerService* Service) {
  if (Service != nullptr) Service->Retain();
  TLoggerService* old = SwapRegistration(Service);
  // Outside the lock: the last release may run a destructor that logs.
  core::TRetainable::Release(old);
}

void TLoggerService::UnregisterService(TLoggerService* Service) {
  TLoggerService* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    if (Service != nullptr && Service != g_registered_service) return;
    old = g_registered_service;
    g_registered_service = nullptr;
    g_registered.store(false, std::memory_order_release);
  }
  core::TRetainable::Release(old);
}

TLoggerService* TLoggerService::GetService() {
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  return g_registered_service;
}

void TLoggerService::Log(std::string_view Text, TLoggingSeverity Severity) {
  if (!g_registered.load(std::memory_order_acquire)) return;
  core::Ref<TLoggerService> service;
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    service = core::Ref<TLoggerService>(g_registered_service);
  }
  if (service) service->LogMessage(Text, Severity);
}

}  // namespace sys
