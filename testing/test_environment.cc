#include "testing/test_environment.h"

#include <cstdlib>
#include <string>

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

namespace {

// The peers a test starts keep files under the user's cache and config
// folders (GStreamer its plugin registry, PulseAudio's client library its
// runtime link): for every test and its children they lie in the build
// folder instead, so that no test reads or writes the user's home.
__attribute__((constructor)) void keepPeersOutOfTheHome() {
  const std::string home = buildDir() + "/test-home";
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
}

}  // namespace

}  // namespace testing
}  // namespace qovix
