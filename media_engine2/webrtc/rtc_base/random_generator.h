#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_RANDOM_GENERATOR_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_RANDOM_GENERATOR_H_

#include <cstdint>

namespace webrtc {

// Fast xorshift64* generator; not for anything secret.
class RandomGenerator {
 public:
  // A zero seed would stall the generator and is replaced by a fixed value.
  explicit RandomGenerator(uint64_t seed);

  // Uniform in [low, high]; low must not exceed high.
  uint32_t NextInRange(uint32_t low, uint32_t high);

 private:
  uint64_t state_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_RANDOM_GENERATOR_H_
