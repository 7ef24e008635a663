#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_STATISTICS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_STATISTICS_H_

// Plain statistics records that the RTP/RTCP module, the receive statistics
// and the stream statistics proxies pass between them. Copyable values.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

// The content of one reception report block as computed locally.
struct RtcpStatistics {
  uint8_t fraction_lost = 0;  // 0..255, 255: everything lost
  int32_t packets_lost = 0;   // cumulative
  // Sequence wraps in the high 16 bits, highest sequence number in the low.
  uint32_t extended_highest_sequence_number = 0;
  uint32_t jitter = 0;  // RTP timestamp units
};

// Bytes and packets of one kind of RTP packet.
struct RtpPacketCounter {
  // Counts one packet of `packet_length` bytes with the given header and
  // padding; the rest is payload.
  void AddPacket(size_t packet_length, size_t header_length, size_t padding_length) {
    ++packets;
    header_bytes += static_cast<uint32_t>(header_length);
    padding_bytes += static_cast<uint32_t>(padding_length);
    payload_bytes += static_cast<uint32_t>(packet_length - header_length - padding_length);
  }
  void Add(const RtpPacketCounter& other) {
    header_bytes += other.header_bytes;
    payload_bytes += other.payload_bytes;
    padding_bytes += other.padding_bytes;
    packets += other.packets;
  }
  uint32_t TotalBytes() const { return header_bytes + payload_bytes + padding_bytes; }

  uint32_t header_bytes = 0;
  uint32_t payload_bytes = 0;
  uint32_t padding_bytes = 0;
  uint32_t packets = 0;
};

// Counters of one RTP stream.
struct StreamDataCounters {
  int64_t first_packet_time_ms = -1;  // -1 until the first packet
  RtpPacketCounter transmitted;       // every counted packet
  RtpPacketCounter retransmitted;
  RtpPacketCounter fec;
};

// RTCP feedback handled by a receiver or sent by a sender. The names are
// also the keys under "rtcp_packet_type_counts" in the SDK's statistics.
struct RtcpPacketTypeCounter {
  int64_t first_packet_time_ms = -1;  // -1 until the first RTCP block
  uint32_t nack_packets = 0;
  uint32_t fir_packets = 0;
  uint32_t pli_packets = 0;
  uint32_t nack_requests = 0;
  uint32_t unique_nack_requests = 0;
  uint32_t transport_feedback_packets = 0;
};

// A report block of a received RTCP sender or receiver report, as stored.
struct RtcpReportBlock {
  uint32_t sender_ssrc = 0;  // the reporter: sender of the SR/RR
  uint32_t source_ssrc = 0;  // the stream reported on
  uint8_t fraction_lost = 0;
  int32_t packets_lost = 0;
  uint32_t extended_highest_sequence_number = 0;
  uint32_t jitter = 0;
  uint32_t last_sender_report_timestamp = 0;
  uint32_t delay_since_last_sender_report = 0;
};
using ReportBlockList = std::vector<RtcpReportBlock>;

// Key and delta frames sent by one stream.
struct FrameCounts {
  int32_t key_frames = 0;
  int32_t delta_frames = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_STATISTICS_H_
