// Reports the thread sanitizer must not raise for test_system.
//
// The reference count of an exception shared through std::exception_ptr is
// changed inside libstdc++, which is not built with the sanitizer: when the
// last reference is dropped on another thread than the one that read the
// exception, the sanitizer sees the free without the ordering the atomic count
// gives it and reports a race that cannot happen. Only that free is excused.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
