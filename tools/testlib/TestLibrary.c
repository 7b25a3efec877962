/* A tiny shared library for the tests of the library loader: one function
   with a known answer. */
int quill_test_library_answer(void) {
  return 42;
}
