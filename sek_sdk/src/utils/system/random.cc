#include "sek_sdk/src/utils/system/random.h"

#include <mutex>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {
namespace {

// The engine has no lock of its own; every thread that logs or picks servers
// draws from it, so draws on the shared engine are serialised here. The
// engine itself is handed out by reference, so no mark can guard it.
// Constant-initialised and never destroyed (a trivial destructor), so draws
// made while the process exits still find it.
Mutex g_engine_mutex;

}  // namespace

std::mt19937_64& getRandomEngine() {
  static std::mt19937_64* engine = [] {
    std::random_device device("/dev/urandom");
    uint64_t d1 = device();
    uint64_t d2 = device();
    uint64_t seed = ((d1 << 32) | (d2 & 0xffffffffu)) + tickMs();
    return new std::mt19937_64(seed);
  }();
  return *engine;
}

int64_t uniformIntFromEngine(std::mt19937_64& engine, int64_t lo, int64_t hi) {
  if (lo >= hi) return lo;
  std::uniform_int_distribution<int64_t> dist(lo, hi);
  if (&engine == &getRandomEngine()) {
    MutexLock lock(&g_engine_mutex);
    return dist(engine);
  }
  return dist(engine);
}

int64_t uniformIntFromEngine(int64_t lo, int64_t hi) {
  return uniformIntFromEngine(getRandomEngine(), lo, hi);
}

}  // namespace commons
}  // namespace qovix
