#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_receiver.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {

constexpr size_t kMinFlexfecHeaderSize = 20;
constexpr int64_t kPacketLogIntervalMs = 10000;

}  // namespace

FlexfecReceiver::FlexfecReceiver(uint32_t ssrc, uint32_t protected_media_ssrc,
                                 RecoveredPacketReceiver* recovered_packet_receiver, Clock* clock)
    : ssrc_(ssrc),
      protected_media_ssrc_(protected_media_ssrc),
      erasure_code_(ForwardErrorCorrection::CreateFlexfec(ssrc, protected_media_ssrc)),
      recovered_packet_receiver_(recovered_packet_receiver),
      clock_(clock != nullptr ? clock : RealTimeClock()) {}

FlexfecReceiver::~FlexfecReceiver() = default;

void FlexfecReceiver::OnRtpPacket(const RtpPacketReceived& packet) {
  // A packet this receiver (or another) rebuilt is never fed back in.
  if (packet.recovered()) return;
  ForwardErrorCorrection::ReceivedPacket received;
  if (!AddReceivedPacket(packet, &received)) return;
  ProcessReceivedPacket(received);
}

bool FlexfecReceiver::AddReceivedPacket(const RtpPacketReceived& packet,
                                        ForwardErrorCorrection::ReceivedPacket* received) {
  received->ssrc = packet.Ssrc();
  received->seq_num = packet.SequenceNumber();
  const bool is_fec = packet.Ssrc() == ssrc_;
  if (!is_fec && packet.Ssrc() != protected_media_ssrc_) return false;
  if (is_fec && packet.payload_size() < kMinFlexfecHeaderSize) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Truncated FlexFEC packet, discarding.";
    return false;
  }
  // An FEC input holds the FlexFEC header and payload only, a media input
  // the whole packet.
  const uint8_t* bytes = is_fec ? packet.payload().data() : packet.data();
  const size_t size = is_fec ? packet.payload_size() : packet.size();
  // The engine's buffers hold at most one IP packet.
  if (size > ForwardErrorCorrection::kIpPacketSize) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Oversized packet of SSRC " << packet.Ssrc() << " not kept for FlexFEC.";
    return false;
  }
  received->is_fec = is_fec;
  received->pkt = ForwardErrorCorrection::NewPacket();
  received->pkt->length = size;
  memcpy(received->pkt->data, bytes, size);
  if (is_fec) ++packet_counter_.num_fec_packets;
  ++packet_counter_.num_packets;
  if (packet_counter_.first_packet_time_ms == -1) {
    packet_counter_.first_packet_time_ms = clock_->TimeInMilliseconds();
  }
  return true;
}

void FlexfecReceiver::ProcessReceivedPacket(
    const ForwardErrorCorrection::ReceivedPacket& received) {
  erasure_code_->DecodeFec(received, &recovered_packets_);
  // One entry at a time: a re-entrant call from the receiver may change the
  // list.
  while (true) {
    ForwardErrorCorrection::PacketRef pkt;
    for (const auto& recovered : recovered_packets_) {
      // The engine never leaves an empty entry; one is skipped all the same.
      if (recovered == nullptr || !recovered->pkt || recovered->returned) continue;
      // Marked before handing on, so it is never delivered twice.
      recovered->returned = true;
      pkt = recovered->pkt;
      break;
    }
    if (!pkt) return;
    ++packet_counter_.num_recovered_packets;
    recovered_packet_receiver_->OnRecoveredPacket(pkt->data, pkt->length);
    const int64_t now_ms = clock_->TimeInMilliseconds();
    if (last_recovered_packet_ms_ < 0 ||
        now_ms - last_recovered_packet_ms_ > kPacketLogIntervalMs) {
      const uint32_t media_ssrc = pkt->length >= 12 ? ReadBigEndian32(pkt->data + 8) : 0;
      RTC_LOG(LS_VERBOSE) << "Recovered media packet with SSRC: " << media_ssrc
                          << " from FlexFEC stream with SSRC: " << ssrc_ << ".";
      last_recovered_packet_ms_ = now_ms;
    }
  }
}

}  // namespace webrtc
