// The repair and filler side of RTPSender: NACKed packets resent (over RTX
// when configured), RTX packets built, and the pacer's padding budget filled
// with redundant payloads over RTX, then with padding packets.

#include <algorithm>
#include <memory>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {

constexpr size_t kRtxHeaderSize = 2;
constexpr size_t kMaxPaddingLength = 224;
constexpr size_t kMinAudioPaddingLength = 50;
constexpr int64_t kTimestampTicksPerMs = 90;
constexpr int64_t kNackRttMarginMs = 5;
constexpr size_t kPaddingPacketCapacity = 1500;
// Block head, two-byte element head, 16-byte value, fill to a word.
constexpr size_t kMidRoom = 4 + 2 + 16 + 2;

}  // namespace

void RTPSender::OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers,
                               int64_t avg_rtt) {
  packet_history_.SetRtt(avg_rtt + kNackRttMarginMs);
  for (uint16_t sequence_number : nack_sequence_numbers) {
    if (ReSendPacket(sequence_number) < 0) {
      RTC_LOG(LS_WARNING) << "Failed resending RTP packet " << sequence_number
                          << ", Discard rest of packets.";
      return;
    }
  }
}

int32_t RTPSender::ReSendPacket(uint16_t sequence_number) {
  const absl::optional<RtpPacketHistory::PacketState> state =
      packet_history_.GetPacketState(sequence_number, true);
  if (!state) return 0;
  const size_t packet_size = state->packet_size;

  bool skip_limiter = false;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    // The lowest bit of the content type marks screenshare.
    skip_limiter = unlimited_screenshare_retransmission_ && last_video_content_type_ &&
                   (*last_video_content_type_ & 1) != 0;
  }
  if (!skip_limiter && retransmission_rate_limiter_ != nullptr &&
      !retransmission_rate_limiter_->TryUseRate(packet_size)) {
    return -1;
  }

  if (paced_sender_ != nullptr) {
    paced_sender_->InsertPacket(RtpPacketSender::kNormalPriority, state->ssrc, sequence_number,
                                state->capture_time_ms + clock_delta_ms_, packet_size, true);
    return static_cast<int32_t>(packet_size);
  }

  std::unique_ptr<RtpPacketToSend> packet =
      packet_history_.GetPacketAndSetSendTime(sequence_number, true);
  if (packet == nullptr) return 0;
  const bool over_rtx = (RtxStatus() & kRtxRetransmitted) != 0;
  if (!PrepareAndSendPacket(std::move(packet), over_rtx, true, PacedPacketInfo())) return -1;
  return static_cast<int32_t>(packet_size);
}

std::unique_ptr<RtpPacketToSend> RTPSender::BuildRtxPacket(const RtpPacketToSend& packet) {
  std::unique_ptr<RtpPacketToSend> rtx_packet;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (!sending_media_) return nullptr;
    auto mapped = rtx_payload_type_map_.find(static_cast<int8_t>(packet.PayloadType()));
    if (mapped == rtx_payload_type_map_.end()) return nullptr;
    if (!ssrc_rtx_) {
      RTC_LOG(LS_ERROR) << "RTX SSRC unset.";
      return nullptr;
    }
    const bool write_mid =
        !mid_.empty() && rtp_header_extension_map_.IsRegistered(kRtpExtensionMid);
    // A MID the media packet did not carry needs room in the header.
    rtx_packet = std::make_unique<RtpPacketToSend>(
        rtp_header_extension_map_, packet.size() + kRtxHeaderSize + (write_mid ? kMidRoom : 0));
    rtx_packet->CopyFrom(packet);
    rtx_packet->SetPayloadType(static_cast<uint8_t>(mapped->second));
    rtx_packet->SetSequenceNumber(sequence_number_rtx_++);
    rtx_packet->SetSsrc(*ssrc_rtx_);
    if (write_mid) rtx_packet->SetExtension<MediaId>(mid_);
  }
  uint8_t* payload = rtx_packet->AllocatePayload(packet.payload_size() + kRtxHeaderSize);
  if (payload == nullptr) return nullptr;
  WriteBigEndian16(payload, packet.SequenceNumber());
  std::copy(packet.payload().begin(), packet.payload().end(), payload + kRtxHeaderSize);
  rtx_packet->set_application_data(packet.application_data());
  return rtx_packet;
}

size_t RTPSender::TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) {
  if (bytes == 0) return 0;
  size_t bytes_sent = TrySendRedundantPayloads(bytes, pacing_info);
  if (bytes_sent < bytes) bytes_sent += SendPadData(bytes - bytes_sent, pacing_info);
  return bytes_sent;
}

size_t RTPSender::TrySendRedundantPayloads(size_t bytes, const PacedPacketInfo& pacing_info) {
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (!sending_media_ || (rtx_ & kRtxRedundantPayloads) == 0) return 0;
  }
  int64_t bytes_left = static_cast<int64_t>(bytes);
  while (bytes_left > 0) {
    std::unique_ptr<RtpPacketToSend> packet =
        packet_history_.GetBestFittingPacket(static_cast<size_t>(bytes_left));
    // A stored packet without payload pays nothing off the budget: resending
    // it would loop for ever.
    if (packet == nullptr || packet->payload_size() == 0) break;
    const size_t payload_size = packet->payload_size();
    if (!PrepareAndSendPacket(std::move(packet), true, false, pacing_info)) break;
    bytes_left -= static_cast<int64_t>(payload_size);
  }
  return static_cast<size_t>(static_cast<int64_t>(bytes) - bytes_left);
}

size_t RTPSender::SendPadData(size_t bytes, const PacedPacketInfo& pacing_info) {
  const size_t header_length = RtpHeaderLength();
  size_t padding_bytes_in_packet;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    const size_t room = max_packet_size_ > header_length ? max_packet_size_ - header_length : 0;
    padding_bytes_in_packet = std::min(room, kMaxPaddingLength);
  }
  if (audio_configured_) {
    padding_bytes_in_packet = bytes <= kMinAudioPaddingLength
                                  ? kMinAudioPaddingLength
                                  : std::min(bytes, padding_bytes_in_packet);
  }
  if (padding_bytes_in_packet == 0) return 0;

  size_t bytes_sent = 0;
  while (bytes_sent < bytes) {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    uint32_t ssrc;
    uint16_t sequence_number;
    uint8_t payload_type;
    int64_t capture_time_ms;
    uint32_t timestamp;
    bool over_rtx;
    std::unique_ptr<RtpPacketToSend> padding_packet;
    {
      rtc::ScopedMutexLock lock(&send_lock_);
      if (!sending_media_) break;
      timestamp = last_rtp_timestamp_;
      capture_time_ms = capture_time_ms_;
      if (rtx_ == kRtxOff) {
        // Padding must not split a video frame.
        if (last_payload_type_ == -1) break;
        if (!audio_configured_ && !last_packet_marker_bit_) break;
        if (!ssrc_) {
          RTC_LOG(LS_ERROR) << "SSRC unset.";
          return 0;
        }
        ssrc = *ssrc_;
        sequence_number = sequence_number_++;
        payload_type = static_cast<uint8_t>(last_payload_type_);
        over_rtx = false;
      } else {
        // Without media sent yet, the receiver's estimator needs timing.
        if (!media_has_been_sent_ &&
            !rtp_header_extension_map_.IsRegistered(kRtpExtensionAbsoluteSendTime) &&
            !(rtp_header_extension_map_.IsRegistered(kRtpExtensionTransportSequenceNumber) &&
              transport_sequence_number_allocator_ != nullptr)) {
          break;
        }
        if (last_timestamp_time_ms_ > 0) {
          timestamp +=
              static_cast<uint32_t>((now_ms - last_timestamp_time_ms_) * kTimestampTicksPerMs);
          capture_time_ms += now_ms - last_timestamp_time_ms_;
        }
        if (!ssrc_rtx_) {
          RTC_LOG(LS_ERROR) << "RTX SSRC unset.";
          return 0;
        }
        // Padding over RTX takes the RTX payload type of the lowest media
        // payload type; without any mapping it has no payload type to carry.
        if (rtx_payload_type_map_.empty()) {
          RTC_LOG(LS_ERROR) << "Padding over RTX without an RTX payload type refused.";
          return 0;
        }
        ssrc = *ssrc_rtx_;
        sequence_number = sequence_number_rtx_++;
        payload_type = static_cast<uint8_t>(rtx_payload_type_map_.begin()->second);
        over_rtx = true;
      }
      padding_packet =
          std::make_unique<RtpPacketToSend>(rtp_header_extension_map_, kPaddingPacketCapacity);
    }
    padding_packet->SetPayloadType(payload_type);
    padding_packet->SetMarker(false);
    padding_packet->SetSequenceNumber(sequence_number);
    padding_packet->SetTimestamp(timestamp);
    padding_packet->SetSsrc(ssrc);
    if (capture_time_ms > 0) {
      padding_packet->SetExtension<TransmissionTimeOffset>(
          static_cast<int32_t>((now_ms - capture_time_ms) * kTimestampTicksPerMs));
    }
    padding_packet->SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(now_ms));

    PacketOptions options;
    options.is_retransmit = false;
    bool has_transport_seq_num;
    {
      rtc::ScopedMutexLock lock(&send_lock_);
      has_transport_seq_num =
          AssignTransportSequenceNumber(padding_packet.get(), &options.packet_id);
    }
    if (!has_transport_seq_num) options.packet_id = -1;
    padding_packet->SetPadding(padding_bytes_in_packet);
    if (has_transport_seq_num) {
      AddPacketToTransportFeedback(static_cast<uint16_t>(options.packet_id), *padding_packet,
                                   pacing_info);
    }
    if (!SendPacketToNetwork(*padding_packet, options, pacing_info)) break;
    bytes_sent += padding_bytes_in_packet;
    UpdateRtpStats(*padding_packet, over_rtx, false);
  }
  return bytes_sent;
}

}  // namespace webrtc
