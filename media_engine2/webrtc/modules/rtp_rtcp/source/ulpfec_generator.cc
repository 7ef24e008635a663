#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_generator.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr size_t kMaxMediaPackets = 48;
// Above this rate a block needs more packets so the FEC overhead stays
// reasonable on short frames.
constexpr int kHighProtectionThreshold = 80;
constexpr int kMinMediaPacketsAtHighRate = 4;
// Most overhead (in 1/256) rounding up the FEC packet count may add.
constexpr int kMaxExcessOverhead = 50;
constexpr uint8_t kMarkerBit = 0x80;

}  // namespace

UlpfecGenerator::UlpfecGenerator() : UlpfecGenerator(ForwardErrorCorrection::CreateUlpfec(0)) {}

UlpfecGenerator::UlpfecGenerator(std::unique_ptr<ForwardErrorCorrection> fec)
    : fec_(std::move(fec)) {
  media_packets_.reserve(kMaxMediaPackets);
  generated_fec_packets_.reserve(kMaxMediaPackets);
}

UlpfecGenerator::~UlpfecGenerator() = default;

void UlpfecGenerator::SetFecParameters(const FecProtectionParams& params) {
  new_params_ = params;
  min_num_media_packets_ =
      params.fec_rate > kHighProtectionThreshold ? kMinMediaPacketsAtHighRate : 1;
}

int UlpfecGenerator::AddRtpPacketAndGenerateFec(const uint8_t* data, size_t payload_length,
                                                size_t rtp_header_length) {
  if (media_packets_.empty()) params_ = new_params_;
  const size_t length = rtp_header_length + payload_length;
  if (media_packets_.size() < kMaxMediaPackets) {
    if (length < ForwardErrorCorrection::kRtpHeaderSize ||
        length > ForwardErrorCorrection::kIpPacketSize) {
      // Cannot be protected; it goes out unprotected.
      RTC_LOG(LS_WARNING) << "Media packet " << length << " bytes cannot be protected by FEC.";
    } else {
      ForwardErrorCorrection::PacketRef packet = ForwardErrorCorrection::NewPacket();
      memcpy(packet->data, data, length);
      packet->length = length;
      media_packets_.push_back(std::move(packet));
      last_media_packet_rtp_header_length_ = rtp_header_length;
    }
  }
  if (length < 2 || (data[1] & kMarkerBit) == 0) return 0;

  ++num_protected_frames_;
  const bool complete_frame_limit = num_protected_frames_ == params_.max_fec_frames;
  if (!complete_frame_limit && !(ExcessOverheadBelowMax() && MinimumMediaPacketsReached())) {
    return 0;
  }
  if (media_packets_.empty()) {
    ResetState();
    return 0;
  }
  const int result =
      fec_->EncodeFec(media_packets_, static_cast<uint8_t>(params_.fec_rate),
                      static_cast<FecMaskType>(params_.fec_mask_type), &generated_fec_packets_);
  if (generated_fec_packets_.empty()) ResetState();
  return result;
}

bool UlpfecGenerator::ExcessOverheadBelowMax() const {
  if (media_packets_.empty()) return false;
  const int held = static_cast<int>(media_packets_.size());
  const int num_fec_packets = ForwardErrorCorrection::NumFecPackets(held, params_.fec_rate);
  return num_fec_packets * 256 / held - params_.fec_rate < kMaxExcessOverhead;
}

bool UlpfecGenerator::MinimumMediaPacketsReached() const {
  const int held = static_cast<int>(media_packets_.size());
  const float packets_per_frame = static_cast<float>(held) / num_protected_frames_;
  if (packets_per_frame < 2.0f) return held >= min_num_media_packets_;
  return held >= min_num_media_packets_ + 1;
}

std::vector<RedPacket> UlpfecGenerator::GetUlpfecPacketsAsRed(int red_payload_type,
                                                              int ulpfec_payload_type,
                                                              uint16_t first_seq_num) {
  std::vector<RedPacket> red_packets;
  red_packets.reserve(generated_fec_packets_.size());
  if (!media_packets_.empty()) {
    const ForwardErrorCorrection::Packet& last_media = *media_packets_.back();
    const size_t header_length = last_media_packet_rtp_header_length_;
    uint16_t seq_num = first_seq_num;
    for (const ForwardErrorCorrection::Packet* fec_packet : generated_fec_packets_) {
      RedPacket red;
      red.length = header_length + 1 + fec_packet->length;
      red.header_length = header_length + 1;
      red.data.resize(red.length);
      memcpy(red.data.data(), last_media.data, header_length);
      red.data[1] = static_cast<uint8_t>(red_payload_type & 0x7F);  // marker clear
      WriteBigEndian16(red.data.data() + 2, seq_num++);
      red.data[header_length] = static_cast<uint8_t>(ulpfec_payload_type & 0x7F);
      memcpy(red.data.data() + header_length + 1, fec_packet->data, fec_packet->length);
      red_packets.push_back(std::move(red));
    }
  }
  ResetState();
  return red_packets;
}

void UlpfecGenerator::ResetState() {
  media_packets_.clear();
  last_media_packet_rtp_header_length_ = 0;
  generated_fec_packets_.clear();
  num_protected_frames_ = 0;
}

}  // namespace webrtc
