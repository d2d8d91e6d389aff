// Sanitizer settings of the unit tests, read by the sanitizer runtimes of an instrumented build
// (and never called otherwise), so that a test run by hand behaves as under ctest.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" KESTRELBOX_SOURCE_DIR "/tests/sanitizers/lsan.supp:print_suppressions=0";
}

extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
