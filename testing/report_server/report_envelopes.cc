#include "testing/report_server/report_envelopes.h"

#include <protobuf-c/protobuf-c.h>

#include <utility>

#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"

namespace qovix {
namespace testing {

std::string protobufFieldOne(const std::string& bytes) {
  size_t at = 0;
  auto varint = [&](uint64_t* out) {
    *out = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const auto byte = static_cast<uint8_t>(bytes[at++]);
      *out |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  };
  while (at < bytes.size()) {
    uint64_t key = 0;
    uint64_t length = 0;
    if (!varint(&key)) return std::string();
    switch (key & 7) {
      case 0:
        if (!varint(&length)) return std::string();
        break;
      case 1:
        at += 8;
        break;
      case 5:
        at += 4;
        break;
      case 2:
        if (!varint(&length) || length > bytes.size() - at) return std::string();
        if ((key >> 3) == 1) return bytes.substr(at, length);
        at += length;
        break;
      default:
        return std::string();
    }
  }
  return std::string();
}

std::vector<ArrivedReportEvent> reportEventsIn(const std::vector<ReceivedReport>& packets) {
  std::vector<ArrivedReportEvent> out;
  for (const ReceivedReport& packet : packets) {
    auto* envelope = reinterpret_cast<Io__Qovix__Pb__Message__Message*>(protobuf_c_message_unpack(
        &io__qovix__pb__message__message__descriptor, nullptr, packet.payload.size(),
        reinterpret_cast<const uint8_t*>(packet.payload.data())));
    if (envelope == nullptr) continue;
    ArrivedReportEvent arrived;
    arrived.id = envelope->id;
    arrived.envelope = packet.payload;
    arrived.message.assign(reinterpret_cast<const char*>(envelope->msg.data), envelope->msg.len);
    protobuf_c_message_free_unpacked(&envelope->base, nullptr);
    arrived.sid = protobufFieldOne(arrived.message);
    out.push_back(std::move(arrived));
  }
  return out;
}

}  // namespace testing
}  // namespace qovix
