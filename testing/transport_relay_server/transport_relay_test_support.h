#ifndef TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_TEST_SUPPORT_H_
#define TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_TEST_SUPPORT_H_

// Client records for the transport relay stand-in's tests, written field by
// field from the message tables (never with the SDK's packer).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testing/wire_reader/record_builder.h"

namespace qovix {
namespace testing {
namespace relay_test {

// The details every login carries, as a client fills them.
inline std::map<uint32_t, std::string> loginDetails() {
  return {{1, "1.1.2"}, {5, "session-1"}, {11, "5"}, {13, "1"},
          {14, "room"}, {18, "3"},        {24, "0"}, {29, "23"}};
}

inline std::vector<uint8_t> login(uint32_t cid, uint32_t uid,
                                  const std::map<uint32_t, std::string>& details = loginDetails(),
                                  const std::string& ticket = "ticket-1") {
  RecordBuilder record(1, 71);
  record.u32(cid).u32(uid).u32(11).u64(1700000000000ull);
  record.u16(static_cast<uint16_t>(details.size()));
  for (const auto& entry : details) record.entry(entry.first, entry.second);
  return record.text(ticket).bytes();
}

inline std::vector<uint8_t> ping(uint32_t cid, uint32_t uid, uint64_t tick, uint32_t reserved = 0) {
  return RecordBuilder(1, 146)
      .u32(cid)
      .u32(uid)
      .u16(1)
      .u32(3)
      .u16(1)
      .u8(28)
      .u32(10)
      .u16(1)
      .u8(29)
      .u32(20)
      .u64(tick)
      .u32(reserved)
      .bytes();
}

inline std::vector<uint8_t> audio(uint32_t cid, uint32_t uid, uint16_t seq,
                                  const std::string& payload) {
  return RecordBuilder(1, 25)
      .u32(cid)
      .u32(uid)
      .u16(seq)
      .u16(0)
      .u16(static_cast<uint16_t>(payload.size() + 7))
      .u8(1)
      .u32(960u * seq)
      .text(payload)
      .bytes();
}

inline std::vector<uint8_t> dataStream(uint16_t uri, uint32_t cid, uint32_t uid, uint16_t stream_id,
                                       const std::string& payload) {
  return RecordBuilder(1, uri).u32(cid).u32(uid).u16(stream_id).u32(1).u32(2).text(payload).bytes();
}

// A peer receive report with `rates.size()` entries (video high), empty
// maps; `length` overrides the length word.
inline std::string peerReport(const std::vector<uint16_t>& rates, int length = -1) {
  std::vector<uint8_t> body;
  auto u16 = [&body](uint16_t v) {
    body.push_back(static_cast<uint8_t>(v));
    body.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (int slot = 0; slot < 10; ++slot) u16(static_cast<uint16_t>(slot * 3));
  u16(static_cast<uint16_t>(rates.size()));
  for (uint16_t rate : rates) {
    u16(rate);
    body.push_back(2);
    body.push_back(2);
    u16(0);
  }
  u16(0);
  u16(0);
  const size_t total = body.size() + 2;
  const size_t word = length >= 0 ? static_cast<size_t>(length) : total;
  std::string out = {static_cast<char>(word & 0xff), static_cast<char>(word >> 8)};
  out.append(body.begin(), body.end());
  return out;
}

inline std::vector<uint8_t> peerFeedback(uint32_t cid, uint32_t uid, uint32_t peer, uint16_t type,
                                         const std::string& payload) {
  return RecordBuilder(1, 143).u32(cid).u32(uid).u32(peer).u16(type).text(payload).bytes();
}

}  // namespace relay_test
}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_TEST_SUPPORT_H_
