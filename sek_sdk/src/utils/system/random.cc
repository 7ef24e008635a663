#include "sek_sdk/src/utils/system/random.h"

#include <mutex>

#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace commons {
namespace {

// The engine has no lock of its own; every thread that logs or picks servers
// draws from it, so draws on the shared engine are serialised here.
std::mutex& engineMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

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
    std::lock_guard<std::mutex> lock(engineMutex());
    return dist(engine);
  }
  return dist(engine);
}

int64_t uniformIntFromEngine(int64_t lo, int64_t hi) {
  return uniformIntFromEngine(getRandomEngine(), lo, hi);
}

}  // namespace commons
}  // namespace qovix
