#include "media_engine2/webrtc/modules/video_coding/frame_object.h"

#include <cstring>
#include <limits>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/modules/video_coding/packet_buffer.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

namespace {

constexpr uint8_t kNoTimingFlags = 0xFF;

}  // namespace

size_t RtpFrameObject::TailRoom(uint8_t payload_type) {
  return EncodedImage::GetBufferPaddingBytes(CodecTypeFromPayloadType(payload_type));
}

RtpFrameObject::RtpFrameObject(PacketBuffer* packet_buffer, uint16_t first_seq_num,
                               uint16_t last_seq_num, size_t frame_size, int times_nacked,
                               int64_t received_time_ms)
    : packet_buffer_(packet_buffer),
      first_seq_num_(first_seq_num),
      last_seq_num_(last_seq_num),
      received_time_ms_(received_time_ms),
      times_nacked_(times_nacked),
      min_receive_ms_(std::numeric_limits<int64_t>::max()) {
  video_header_.Reset();
  VCMPacket* first_packet = packet_buffer_->GetPacket(first_seq_num);
  RTC_CHECK(first_packet) << "first_packet";

  for (uint16_t seq = first_seq_num;; ++seq) {
    const VCMPacket* packet = packet_buffer_->GetPacket(seq);
    RTC_CHECK(packet) << "packet";
    frame_number_ = packet->video_header.frame_number;
    ref_frame_number_ = packet->video_header.ref_frame_number;
    AccountPacket(*packet);
    if (seq == last_seq_num) break;
  }

  frame_type_ = first_packet->frameType;
  codec_type_ = first_packet->codec;

  const VCMPacket* last_packet = packet_buffer_->GetPacket(last_seq_num);
  RTC_CHECK(last_packet) << "last_packet";
  RTC_CHECK(last_packet->markerBit) << "last_packet->markerBit";

  first_packet->video_header.video_flag = last_packet->video_header.video_flag;
  video_header_ = first_packet->video_header;
  CopyCodecSpecific(&first_packet->video_header);

  complete_frame = true;
  payload_type = first_packet->payloadType;
  rtp_timestamp = first_packet->timestamp;
  ntp_time_ms = first_packet->ntp_time_ms_;
  EncodedImage::frame_type = first_packet->frameType;
  min_playout_delay_ms = first_packet->video_header.playout_delay.min_ms;
  max_playout_delay_ms = first_packet->video_header.playout_delay.max_ms;

  const size_t size = frame_size + TailRoom(payload_type);
  AdoptBuffer(new uint8_t[size](), frame_size, size);
  GetBitstream(buffer);

  encoded_width = static_cast<uint32_t>(first_packet->width);
  encoded_height = static_cast<uint32_t>(first_packet->height);
  rotation = static_cast<VideoRotation>(last_packet->video_header.rotation);
  content_type_ = static_cast<VideoContentType>(last_packet->video_header.content_type);
  rotation_set = true;
  CopyTimingFrom(*last_packet);
}

RtpFrameObject::RtpFrameObject(RsfecBlock, PacketBuffer* packet_buffer, uint16_t first_seq_num,
                               uint16_t last_seq_num, size_t frame_size, int64_t received_time_ms)
    : packet_buffer_(packet_buffer),
      first_seq_num_(first_seq_num),
      last_seq_num_(last_seq_num),
      received_time_ms_(received_time_ms),
      times_nacked_(0),
      min_receive_ms_(std::numeric_limits<int64_t>::max()) {
  video_header_.Reset();
  const VCMPacket* reference = nullptr;
  for (uint16_t seq = first_seq_num;; ++seq) {
    const VCMPacket* packet = packet_buffer_->GetPacket(seq);
    if (packet != nullptr && packet->dataPtr != nullptr && packet->sizeBytes > 0) {
      reference = packet;
      break;
    }
    if (seq == last_seq_num) break;
  }
  RTC_CHECK(reference) << "reference packet";
  const VideoPacketHeader& ref_header = reference->video_header;
  const int n = ref_header.fec_packet_count;
  const int m = ref_header.fec_parity_count;
  const int k = n - m;

  const size_t size = frame_size + TailRoom(reference->payloadType);
  uint8_t* data = new uint8_t[size]();
  size_t written = 0;
  for (uint16_t seq = first_seq_num;; ++seq) {
    const VCMPacket* packet = packet_buffer_->GetPacket(seq);
    if (static_cast<int>(rsfec_packet_indices_.size()) >= k) break;
    // Only packets of the reference packet's block are taken.
    const bool same_block = packet != nullptr && packet->dataPtr != nullptr &&
                            packet->sizeBytes > 0 && packet->timestamp == reference->timestamp &&
                            packet->video_header.fec_packet_count == n &&
                            packet->video_header.fec_parity_count == m;
    if (same_block && packet->sizeBytes <= frame_size - written) {
      AccountPacket(*packet);
      rsfec_packet_indices_.push_back(static_cast<uint16_t>(packet->video_header.packet_index));
      rsfec_packet_lengths_.push_back(static_cast<uint16_t>(packet->sizeBytes));
      std::memcpy(data + written, packet->dataPtr, packet->sizeBytes);
      written += packet->sizeBytes;
    }
    if (seq == last_seq_num) break;
  }
  AdoptBuffer(data, written, size);

  rsfec_data_packet_count_ = k;
  rsfec_parity_packet_count_ = m;
  is_rsfec_ = true;
  frame_type_ = reference->frameType;
  codec_type_ = reference->codec;
  video_header_ = ref_header;
  ref_frame_number_ = ref_header.ref_frame_number;
  CopyCodecSpecific(&ref_header);
  complete_frame = true;

  if (codec_type_ == kVideoCodecH265) {
    payload_type = 109;
  } else if (codec_type_ != kVideoCodecGeneric) {
    payload_type = 107;
  } else {
    payload_type = reference->payloadType;
  }
  rtp_timestamp = reference->timestamp;
  ntp_time_ms = reference->ntp_time_ms_;
  EncodedImage::frame_type = reference->frameType;
  frame_number_ = ref_header.frame_number;
  min_playout_delay_ms = ref_header.playout_delay.min_ms;
  max_playout_delay_ms = ref_header.playout_delay.max_ms;
  rotation = static_cast<VideoRotation>(ref_header.rotation);
  rotation_set = true;
  content_type_ = static_cast<VideoContentType>(ref_header.content_type);
  CopyTimingFrom(*reference);
}

RtpFrameObject::~RtpFrameObject() = default;

bool RtpFrameObject::GetBitstream(uint8_t* destination) const {
  return packet_buffer_->GetBitstream(*this, destination);
}

void RtpFrameObject::AccountPacket(const VCMPacket& packet) {
  if (packet.receive_time_ms < min_receive_ms_) min_receive_ms_ = packet.receive_time_ms;
  if (packet.receive_time_ms > max_receive_ms_) max_receive_ms_ = packet.receive_time_ms;
  const VideoPacketHeader& header = packet.video_header;
  const uint64_t sent = static_cast<uint64_t>(header.end_to_end_times[2]);
  const uint64_t local = static_cast<uint64_t>(header.receive_time_ms);
  if (sent == 0 || sent >= local) return;
  const int64_t delta = static_cast<int64_t>(local - sent);
  e2e_mean_delta_ms = (e2e_mean_delta_ms * e2e_samples_ + delta) / (e2e_samples_ + 1);
  ++e2e_samples_;
  if (e2e_second_time_ms == 0) {
    e2e_second_time_ms = header.end_to_end_times[1];
    e2e_first_time_ms = header.end_to_end_times[0];
  }
}

void RtpFrameObject::CopyTimingFrom(const VCMPacket& packet) {
  const VideoPacketTiming& timing = packet.video_header.video_timing;
  if (timing.flags != kNoTimingFlags) {
    encode_start_ms = ntp_time_ms + timing.encode_start_delta_ms;
    encode_finish_ms = ntp_time_ms + timing.encode_finish_delta_ms;
    packetization_finish_ms = ntp_time_ms + timing.packetization_finish_delta_ms;
    pacer_exit_ms = ntp_time_ms + timing.pacer_exit_delta_ms;
    network_timestamp_ms = ntp_time_ms + timing.network_timestamp_delta_ms;
    network2_timestamp_ms = ntp_time_ms + timing.network2_timestamp_delta_ms;
  }
  receive_start_ms = min_receive_ms_;
  receive_finish_ms = max_receive_ms_;
  timing_flags = timing.flags;
}

}  // namespace webrtc
