#include "sek_sdk/src/facilities/pravik/report/report_packet.h"

#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {

void ReportPacketHeader::pack(commons::Packer& out) const {
  out.putUint8(version)
      .putUint8(flags)
      .putUint32(sequence)
      .putUint32(time)
      .putUint32(word4)
      .putUint32(word5);
}

uint8_t reportVersionForMode(int mode) { return mode == kReportMode0 ? 4 : 6; }

uint8_t reportFlags(bool acknowledged, int priority) {
  return acknowledged ? static_cast<uint8_t>(priority * 2 + 1) : 0;
}

int buildReportPacket(int mode, const ReportPacketHeader& header, const std::string& payload,
                      std::string* packet) {
  packet->clear();
  if (payload.empty()) return kReportPacketEmptyPayload;
  const size_t header_size = kReportPacketHeaderSize + (mode == kReportMode2 ? 2 : 0);
  if (payload.size() > kMaxReportPacketSize - header_size) return kReportPacketTooBig;

  commons::Packer out;
  header.pack(out);
  if (mode == kReportMode2) out.putUint16(static_cast<uint16_t>(payload.size()));
  packet->reserve(header_size + payload.size());
  packet->assign(reinterpret_cast<const char*>(out.data()), out.position());
  packet->append(payload);
  const size_t total = packet->size();
  (*packet)[0] = static_cast<char>(total & 0xFF);
  (*packet)[1] = static_cast<char>(total >> 8);
  return kReportPacketOk;
}

bool readReportAck(const uint8_t* data, size_t size, ReportAck* ack) {
  if (data == nullptr || size < kReportPacketHeaderSize) return false;
  commons::Unpacker in(data, size);
  const uint16_t total = in.getUint16();
  if (total < kReportPacketHeaderSize || total > size) return false;
  in.skip(2);  // version, flags
  ack->totalLength = total;
  ack->sequence = in.getUint32();
  return in.ok();
}

}  // namespace rtc
}  // namespace qovix
