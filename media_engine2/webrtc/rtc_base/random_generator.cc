#include "media_engine2/webrtc/rtc_base/random_generator.h"

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

RandomGenerator::RandomGenerator(uint64_t seed)
    : state_(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}

uint32_t RandomGenerator::NextInRange(uint32_t low, uint32_t high) {
  RTC_DCHECK_LE(low, high);
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const uint32_t x = static_cast<uint32_t>(state_) * 1332534557u;
  const uint64_t range = static_cast<uint64_t>(high) - low + 1;
  return low + static_cast<uint32_t>((range * x) >> 32);
}

}  // namespace webrtc
