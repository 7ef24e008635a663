#ifndef BENCH_QUICK_MODE_H_
#define BENCH_QUICK_MODE_H_

// Quick mode: with QOVIX_BENCH_QUICK set (to anything but "" or "0") a
// program runs each of its parts once and briefly, to show that it starts,
// finds its peers and runs through; its figures mean nothing. CI runs every
// benchmark so (scripts/bench.sh, which also hands the benchmark library a
// minimal time per benchmark).

#include <cstdlib>
#include <cstring>

namespace qovix {
namespace bench {

inline bool quickMode() {
  static const bool kQuick = [] {
    const char* value = std::getenv("QOVIX_BENCH_QUICK");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
  }();
  return kQuick;
}

// `full` normally, `quick` in quick mode.
template <typename T>
T quickOr(T quick, T full) {
  return quickMode() ? quick : full;
}

// A benchmark's repetitions: one in quick mode.
inline int repetitions(int full) { return quickOr(1, full); }

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_QUICK_MODE_H_
