#include "media_engine2/webrtc/rtc_base/crc32.h"

#include <array>

namespace rtc {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kPolynomial : value >> 1;
    table[i] = value;
  }
  return table;
}

}  // namespace

uint32_t Crc32Update(uint32_t previous, const void* data, size_t length) {
  static const std::array<uint32_t, 256> kTable = MakeTable();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t value = previous ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) value = kTable[(value ^ bytes[i]) & 0xFF] ^ (value >> 8);
  return value ^ 0xFFFFFFFFu;
}

}  // namespace rtc
