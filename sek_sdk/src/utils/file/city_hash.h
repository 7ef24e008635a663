#ifndef SEK_SDK_SRC_UTILS_FILE_CITY_HASH_H_
#define SEK_SDK_SRC_UTILS_FILE_CITY_HASH_H_

#include <cstdint>

namespace qovix {
namespace commons {

// CityHash v1.1, 64-bit variant. Not a cryptographic hash. Peers and stored
// data depend on the exact values, so the algorithm must never change.
uint64_t CityHash64(const void* data, uint32_t length);
// CityHash64 of the data mixed with `seed`.
uint64_t CityHash64WithSeed(const void* data, uint32_t length, uint64_t seed);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_FILE_CITY_HASH_H_
