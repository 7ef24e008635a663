#ifndef TESTING_NETWORK_SIM_BACK_CHANNEL_WRITER_H_
#define TESTING_NETWORK_SIM_BACK_CHANNEL_WRITER_H_

// Builds the receiver's back-channel messages (identifier 0xAAAA) the way a
// receiver writes them, for tests of the system's own network controller:
//
//   std::string report = backChannelBandwidthReport(300, {lossItem(0x4000)});
//   std::string map = backChannelPacketMap(1000, {true, true, false});

#include <cstdint>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

inline void appendBe16(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
  out->push_back(static_cast<char>(value & 0xFF));
}

inline void appendBe32(std::string* out, uint32_t value) {
  appendBe16(out, value >> 16);
  appendBe16(out, value & 0xFFFF);
}

// The 5-byte header and the payload; the length field counts the payload.
inline std::string backChannelMessage(int type, const std::string& payload) {
  std::string message("\xAA\xAA", 2);
  message.push_back(static_cast<char>(type));
  message.push_back(static_cast<char>(payload.size() & 0xFF));
  message.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  return message + payload;
}

// Bandwidth-report items.
inline std::string lossItem(uint16_t loss_q15) {
  std::string item(1, static_cast<char>(5 << 1));
  appendBe16(&item, loss_q15);
  return item;
}
inline std::string delayItem(uint32_t x, int32_t delay) {
  std::string item(1, static_cast<char>(7 << 1));
  appendBe32(&item, x);
  appendBe32(&item, 0x80000000u - static_cast<uint32_t>(delay));
  return item;
}
inline std::string roleItem(uint8_t role) {
  std::string item(1, static_cast<char>(13 << 1));
  item.push_back(static_cast<char>(role));
  return item;
}

// Type 4: receive rate in kbps and the items.
inline std::string backChannelBandwidthReport(uint16_t receive_kbps,
                                              const std::vector<std::string>& items) {
  std::string payload;
  appendBe16(&payload, receive_kbps);
  for (const std::string& item : items) payload += item;
  return backChannelMessage(4, payload);
}

// Type 8: which packets from `start_frn` on arrived; `restored` (bit j for
// packet start_frn - k + j, k = `restored_bits`) marks earlier packets
// restored from redundancy.
inline std::string backChannelPacketMap(uint32_t start_frn, const std::vector<bool>& arrived,
                                        uint32_t restored = 0, int restored_bits = 0) {
  std::string payload;
  payload.push_back(static_cast<char>(arrived.size() & 0xFF));
  appendBe32(&payload, start_frn);
  const size_t n = arrived.size();
  std::vector<uint8_t> bits(n / 8 + 2, 0);
  for (size_t i = 0; i < n; ++i) {
    if (arrived[i]) bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  // The redundancy field fills the bits after the map, least significant
  // bit last, extended into a second byte when fewer than 7 bits remain.
  int k = 8 - static_cast<int>(n % 8);
  const bool extended = k < 7;
  if (extended) k += 8;
  uint32_t field = restored_bits > 0 ? (restored << (k - restored_bits)) : 0;
  if (extended) {
    bits[n / 8] |= static_cast<uint8_t>((field >> 8) & ((1u << (k - 8)) - 1));
    bits[n / 8 + 1] = static_cast<uint8_t>(field & 0xFF);
  } else {
    bits[n / 8] |= static_cast<uint8_t>(field & ((1u << k) - 1));
  }
  const size_t used = n / 8 + (extended ? 2 : 1);
  payload.append(reinterpret_cast<const char*>(bits.data()), used);
  return backChannelMessage(8, payload);
}

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_NETWORK_SIM_BACK_CHANNEL_WRITER_H_
