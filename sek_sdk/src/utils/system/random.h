#ifndef SEK_SDK_SRC_UTILS_SYSTEM_RANDOM_H_
#define SEK_SDK_SRC_UTILS_SYSTEM_RANDOM_H_

#include <cstdint>
#include <random>

namespace qovix {
namespace commons {

// The process-wide 64-bit Mersenne Twister, created on first use and seeded
// once from /dev/urandom plus the monotonic clock. Draw from it only through
// uniformIntFromEngine(), which serialises the draws of all threads.
std::mt19937_64& getRandomEngine();

// A uniform integer in [lo, hi], both included; lo >= hi gives lo.
// Thread-safe when `engine` is the process-wide engine.
int64_t uniformIntFromEngine(std::mt19937_64& engine, int64_t lo, int64_t hi);
// Shorthand for the process-wide engine.
int64_t uniformIntFromEngine(int64_t lo, int64_t hi);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_SYSTEM_RANDOM_H_
