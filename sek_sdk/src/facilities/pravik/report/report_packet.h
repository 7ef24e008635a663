#ifndef SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_PACKET_H_
#define SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_PACKET_H_

// The report formats: the protobuf-c messages of the report envelope, counters,
// cache and call events (proto/), the report packet (this header), the fields
// filled by name (report_field.h), the cache record (report_cache_record.h) and
// the links' statistics (report_link_stats.h). Plain values; any thread.
//
// The report packet that carries one packed envelope to the report servers,
// and the acknowledgement they send back. Little-endian throughout:
//
//   u16 totalLength | u8 version | u8 flags | u32 sequence | u32 time |
//   u32 word4 | u32 word5 | [u16 payloadLength, mode 2 only] | payload

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace commons {
class Packer;
}  // namespace commons

namespace rtc {

// Report modes ("rtc.report_type").
constexpr int kReportMode0 = 0;  // version 4
constexpr int kReportMode1 = 1;  // version 6
constexpr int kReportMode2 = 2;  // version 6 and a payload length

constexpr size_t kReportPacketHeaderSize = 20;
constexpr size_t kMaxReportPacketSize = 65535;

// Results of buildReportPacket.
constexpr int kReportPacketOk = 0;
constexpr int kReportPacketEmptyPayload = -1;
constexpr int kReportPacketTooBig = -2;

struct ReportPacketHeader {
  uint8_t version = 4;
  // priority * 2 + 1 for a report that expects an acknowledgement, else 0.
  uint8_t flags = 0;
  uint32_t sequence = 0;
  uint32_t time = 0;   // Unix seconds, low 32 bits
  uint32_t word4 = 0;  // routing words, 0 when the caller gives none
  uint32_t word5 = 0;

  // Writes version, flags, sequence, time, word4, word5 at the packer's
  // position (after the reserved length field).
  void pack(commons::Packer& out) const;
};

// The version byte of a report mode: 4 in mode 0, else 6.
uint8_t reportVersionForMode(int mode);
// The flags byte: priority * 2 + 1 (low 8 bits) when acknowledged, else 0.
uint8_t reportFlags(bool acknowledged, int priority);

// Builds the packet of `payload` into `packet`. Refuses an empty payload and
// one that would take the packet past 65535 bytes; `packet` is then left
// empty and nothing must be sent.
int buildReportPacket(int mode, const ReportPacketHeader& header, const std::string& payload,
                      std::string* packet);

struct ReportAck {
  uint16_t totalLength = 0;
  uint32_t sequence = 0;
  // What the link statistics count as received: totalLength + 28 (the
  // datagram's IP and UDP headers).
  size_t receivedBytes() const { return static_cast<size_t>(totalLength) + 28; }
};

// Reads an acknowledgement datagram. False (the datagram is dropped) when it
// is shorter than the 20-byte header or its totalLength is below 20 or above
// the datagram's size.
bool readReportAck(const uint8_t* data, size_t size, ReportAck* ack);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_PRAVIK_REPORT_REPORT_PACKET_H_
