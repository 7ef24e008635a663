#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_HELPERS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_HELPERS_H_

#include <cstddef>
#include <cstdint>

namespace rtc {

// Source of cryptographically strong random bytes.
// Thread: any.
class SecureRandomGenerator {
 public:
  virtual ~SecureRandomGenerator() = default;
  // The system source needs no seed: answers true and ignores the bytes.
  virtual bool Seed(const void* seed, size_t length);
  // Fills `buffer`; false when the crypto library could not.
  virtual bool Generate(void* buffer, size_t length);
};

// The process-wide generator, made on first use and never destroyed.
SecureRandomGenerator& Rng();

// Random identifiers (stream identifiers and the like). A failure of the
// random source is fatal.
uint32_t RandomId32();
uint32_t RandomId32NonZero();

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_HELPERS_H_
