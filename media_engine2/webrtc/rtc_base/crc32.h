#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_CRC32_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace rtc {

// The reflected CRC-32 of IEEE 802.3, chainable: the CRC of a whole buffer is
// Crc32Update(0, ...), and feeding the pieces of a buffer in order gives the
// same value.
uint32_t Crc32Update(uint32_t previous, const void* data, size_t length);

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_CRC32_H_
