#include "media_engine2/webrtc/rtc_base/helpers.h"

#include "platform/boringssl/boringssl.h"

#include <openssl/rand.h>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"

namespace rtc {

bool SecureRandomGenerator::Seed(const void* /*seed*/, size_t /*length*/) { return true; }

bool SecureRandomGenerator::Generate(void* buffer, size_t length) {
  return RAND_bytes(static_cast<uint8_t*>(buffer), length) > 0;
}

SecureRandomGenerator& Rng() {
  static NoDestructor<SecureRandomGenerator> generator;
  return *generator.get();
}

uint32_t RandomId32() {
  uint32_t id = 0;
  RTC_CHECK(Rng().Generate(&id, sizeof(id)));
  return id;
}

uint32_t RandomId32NonZero() {
  uint32_t id;
  do {
    id = RandomId32();
  } while (id == 0);
  return id;
}

}  // namespace rtc
