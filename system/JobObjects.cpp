/*
 * Keeps one process-wide pointer in an atomic, so threads can read it while another thread swaps
 * it.
 */
#include "system/JobObjects.h"

#include <atomic>

namespace sys {

namespace {
std::atomic<TJobObject*> g_job_object{nullptr};
}  // namespace

TJobObject* JobObject() { return g_job_object.load(std::memory_order_acquire); }

TJobObject* SetJobObject(TJobObject* Value) {
  return g_job_object.exchange(Value, std::memory_order_acq_rel);
}

}  // namespace sys
