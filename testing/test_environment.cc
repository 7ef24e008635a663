#include "testing/test_environment.h"

#include <cstdlib>

// Sanitizer settings compiled into every test binary, so a test run by hand
// behaves as it does under CTest.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_stack_use_after_return=1:strict_init_order=1";
}
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "suppressions=" QOVIX_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
extern "C" __attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
  return "suppressions=" QOVIX_TSAN_SUPPRESSIONS ":halt_on_error=1:second_deadlock_stack=1";
}

namespace qovix {
namespace testing {

std::string buildDir() {
  const char* env = std::getenv("QOVIX_BUILD_DIR");
  return env != nullptr && *env != '\0' ? env : QOVIX_BUILD_DIR_DEFAULT;
}

}  // namespace testing
}  // namespace qovix
