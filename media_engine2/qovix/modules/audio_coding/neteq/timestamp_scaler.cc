#include "media_engine2/qovix/modules/audio_coding/neteq/timestamp_scaler.h"

namespace webrtc {

void TimestampScaler::ToInternal(Packet* packet) {
  if (!packet) return;
  packet->timestamp = ToInternal(packet->timestamp, packet->payload_type);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
  for (Packet& packet : *packet_list) ToInternal(&packet);
}

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
  const DecoderDatabase::DecoderInfo* info = decoder_database_.GetDecoderInfo(rtp_payload_type);
  if (!info) return external_timestamp;
  if (!(info->IsComfortNoise() || info->IsDtmf())) {
    numerator_ = info->SampleRateHz();
    denominator_ =
        info->GetFormat().clockrate_hz == 0 ? numerator_ : info->GetFormat().clockrate_hz;
  }
  if (numerator_ == denominator_ || denominator_ == 0) return external_timestamp;
  if (!first_packet_received_) {
    external_ref_ = external_timestamp;
    internal_ref_ = external_timestamp;
    first_packet_received_ = true;
  }
  const int64_t external_diff =
      static_cast<int64_t>(external_timestamp) - static_cast<int64_t>(external_ref_);
  internal_ref_ += static_cast<uint32_t>((external_diff * numerator_) / denominator_);
  external_ref_ = external_timestamp;
  return internal_ref_;
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
  if (!first_packet_received_ || numerator_ == denominator_ || numerator_ == 0) {
    return internal_timestamp;
  }
  const int64_t internal_diff =
      static_cast<int64_t>(internal_timestamp) - static_cast<int64_t>(internal_ref_);
  return external_ref_ + static_cast<uint32_t>((internal_diff * denominator_) / numerator_);
}

}  // namespace webrtc
