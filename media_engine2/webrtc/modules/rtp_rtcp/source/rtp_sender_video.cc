#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_video.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_utility.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

constexpr uint8_t kNoTemporalIdx = 0xFF;
constexpr int64_t kMaxUnretransmittableFrameIntervalMs = 33 * 4;
constexpr uint8_t kNoTimingFlags = 0xFF;

FecProtectionParams DefaultFecParams() {
  FecProtectionParams params;
  params.fec_rate = 0;
  params.max_fec_frames = 1;
  params.fec_mask_type = 0;
  return params;
}

uint8_t TemporalIdOf(const VideoPacketHeader* header) {
  if (header == nullptr) return kNoTemporalIdx;
  if (header->codec == kVideoCodecVP9 && header->HoldsCodecHeader<VideoHeaderVp9>()) {
    return header->CodecHeader<VideoHeaderVp9>().temporal_idx;
  }
  if (header->codec == kVideoCodecVP8) {
    // Marked VP8 without its part: a zero-filled part, so layer 0.
    return header->HoldsCodecHeader<VideoHeaderVp8>()
               ? header->CodecHeader<VideoHeaderVp8>().temporal_idx
               : 0;
  }
  return kNoTemporalIdx;
}

}  // namespace

RTPSenderVideo::RTPSenderVideo(Clock* clock, RTPSender* rtp_sender, FlexfecSender* flexfec_sender,
                               std::unique_ptr<RsFecFrameGenerator> rsfec_generator)
    : clock_(clock),
      rtp_sender_(rtp_sender),
      flexfec_sender_(flexfec_sender),
      rsfec_generator_(std::move(rsfec_generator)),
      delta_fec_params_(DefaultFecParams()),
      key_fec_params_(DefaultFecParams()),
      fec_bitrate_(1000, 8000.0f),
      video_bitrate_(1000, 8000.0f) {}

RTPSenderVideo::~RTPSenderVideo() = default;

std::unique_ptr<Payload> RTPSenderVideo::CreateVideoPayload(const char* name,
                                                            int8_t /*payload_type*/) {
  if (name == nullptr) return nullptr;
  VideoPayload video;
  video.video_codec_type = kVideoCodecGeneric;
  if (StringCompare(name, "VP8", 3)) {
    video.video_codec_type = kVideoCodecVP8;
  } else if (StringCompare(name, "VP9", 3)) {
    video.video_codec_type = kVideoCodecVP9;
  } else if (StringCompare(name, "H264", 4)) {
    video.video_codec_type = kVideoCodecH264;
  } else if (StringCompare(name, "H265", 4)) {
    video.video_codec_type = kVideoCodecH265;
  }
  return std::make_unique<Payload>(name, PayloadUnion(video));
}

int32_t RTPSenderVideo::VideoCodecType() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return video_type_;
}

void RTPSenderVideo::SetVideoCodecType(int32_t codec_type) {
  rtc::ScopedMutexLock lock(&send_lock_);
  video_type_ = codec_type;
}

size_t RTPSenderVideo::AddFrameExtensions(RtpPacketToSend* packet, FrameType frame_type,
                                          const VideoPacketHeader* video_header) {
  if (video_header == nullptr) return 0;
  const size_t before = packet->headers_size();
  const int32_t rotation = video_header->rotation;
  if (frame_type == kVideoFrameKey || rotation != 0 || rotation != last_rotation_) {
    packet->SetExtension<VideoOrientation>(rotation);
  }
  last_rotation_ = rotation;
  if (frame_type == kVideoFrameKey) {
    if (video_header->video_flag != 0) {
      packet->SetExtension<VideoFlag>(static_cast<uint32_t>(video_header->video_flag));
    }
    if (video_header->content_type != 0) {
      packet->SetExtension<VideoContentTypeExtension>(video_header->content_type);
    }
  }
  if (video_header->video_timing.flags != kNoTimingFlags) {
    packet->SetExtension<VideoTimingExtension>(video_header->video_timing);
  }
  if (send_end_to_end_time_) {
    packet->SetExtension<VideoMetadataEndToEndTime>(
        static_cast<uint64_t>(video_header->end_to_end_times[0]),
        static_cast<uint64_t>(video_header->end_to_end_times[1]), uint64_t{0});
  }
  return packet->headers_size() - before;
}

bool RTPSenderVideo::SendVideo(int32_t codec_type, FrameType frame_type, int8_t payload_type,
                               uint32_t rtp_timestamp, int64_t capture_time_ms,
                               const uint8_t* payload, size_t size,
                               const RtpFragmentationHeader* fragmentation,
                               const VideoPacketHeader* video_header,
                               int64_t expected_retransmission_time_ms) {
  if (size == 0 || payload == nullptr) return false;
  if ((rtp_timestamp / 10000) % 20 == 5) {
    RTC_LOG(LS_VERBOSE) << "cap timestamp: " << rtp_timestamp;
  }

  std::unique_ptr<RtpPacketToSend> rtp_header = rtp_sender_->AllocatePacket();
  if (rtp_header == nullptr) return false;
  rtp_header->SetPayloadType(static_cast<uint8_t>(payload_type));
  rtp_header->SetTimestamp(rtp_timestamp);
  rtp_header->set_capture_time_ms(capture_time_ms);
  if (video_header != nullptr) rtp_header->set_video_header_byte_2(video_header->stream_byte);
  auto last_packet = std::make_unique<RtpPacketToSend>(*rtp_header);

  size_t extensions_size = 0;
  bool use_rsfec = false;
  bool h264_as_generic = false;
  size_t fec_packet_overhead = 0;
  int red_payload_type = -1;
  int retransmission_settings = 0;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    extensions_size = AddFrameExtensions(last_packet.get(), frame_type, video_header);
    use_rsfec = rsfec_payload_type_ >= 0 && rsfec_generator_ != nullptr &&
                (codec_type == kVideoCodecGeneric || codec_type == kVideoCodecH264);
    h264_as_generic = use_rsfec && rsfec_payload_type_ == kRsfecGenericPayloadType;

    const FecProtectionParams& params =
        frame_type == kVideoFrameKey ? key_fec_params_ : delta_fec_params_;
    if (flexfec_sender_ != nullptr) flexfec_sender_->SetFecParameters(params);
    if (ulpfec_payload_type_ >= 0) ulpfec_generator_.SetFecParameters(params);
    if (use_rsfec) rsfec_generator_->SetFecParameters(params, rsfec_min_level_);

    if (flexfec_sender_ != nullptr) {
      fec_packet_overhead = flexfec_sender_->MaxPacketOverhead();
    } else if (use_rsfec) {
      fec_packet_overhead = extensions_size + (h264_as_generic ? 1 : 2);
    } else {
      if (red_payload_type_ >= 0) fec_packet_overhead += 1;  // the RED header byte
      if (ulpfec_payload_type_ >= 0) {
        fec_packet_overhead +=
            ulpfec_generator_.MaxPacketOverhead() + (rtp_sender_->RtpHeaderLength() - 12);
      }
    }
    red_payload_type = red_payload_type_;
    retransmission_settings = retransmission_settings_;
  }

  const size_t rtx_overhead = rtp_sender_->RtxStatus() != RTPSender::kRtxOff ? 2 : 0;
  const size_t reserved = fec_packet_overhead + rtx_overhead + rtp_header->headers_size() +
                          (use_rsfec ? extensions_size : 0);
  const size_t max_packet_size = rtp_sender_->MaxRtpPacketSize();
  if (reserved >= max_packet_size) {
    RTC_LOG(LS_ERROR) << "No room for payload in a " << max_packet_size << "-byte packet.";
    return false;
  }

  RtpPacketizerConfig config;
  config.codec_type = static_cast<webrtc::VideoCodecType>(codec_type);
  config.max_payload_len = static_cast<uint32_t>(max_packet_size - reserved);
  config.last_packet_reduction_len = use_rsfec ? 0 : static_cast<uint32_t>(extensions_size);
  config.rtp_video_header = video_header;
  config.frame_type = frame_type;
  config.h264_as_generic = h264_as_generic;
  std::unique_ptr<RtpPacketizer> packetizer = RtpPacketizer::Create(config);
  if (packetizer == nullptr) return false;

  const uint8_t temporal_id = TemporalIdOf(video_header);
  RtpPacketHistory::StorageType storage = RtpPacketHistory::kDontRetransmit;
  if (retransmission_settings == kRetransmitAllPackets) {
    storage = RtpPacketHistory::kAllowRetransmission;
  } else if (retransmission_settings != kRetransmitOff) {
    rtc::ScopedMutexLock lock(&stats_lock_);
    if ((retransmission_settings & kConditionallyRetransmitHigherLayers) &&
        UpdateConditionalRetransmit(temporal_id, expected_retransmission_time_ms)) {
      retransmission_settings |= kRetransmitHigherLayers;
    }
    const bool allow = temporal_id == kNoTemporalIdx ||
                       (temporal_id == 0 && (retransmission_settings & kRetransmitBaseLayer)) ||
                       (temporal_id > 0 && (retransmission_settings & kRetransmitHigherLayers));
    if (allow) storage = RtpPacketHistory::kAllowRetransmission;
  }

  const size_t num_packets = packetizer->SetPayloadData(payload, size, fragmentation);
  if (num_packets == 0) return false;

  bool first_frame = false;
  {
    rtc::ScopedMutexLock lock(&first_frame_lock_);
    first_frame = !first_frame_sent_;
    first_frame_sent_ = true;
  }

  int32_t frame_id = 0;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (video_header != nullptr && video_header->frame_id >= 0) {
      frame_id = video_header->frame_id;
    } else {
      frame_id = frame_counter_++;
    }
  }

  const bool protect_frame = temporal_id == 0 || temporal_id == kNoTemporalIdx;
  for (size_t i = 0; i < num_packets; ++i) {
    const bool last = i + 1 == num_packets;
    std::unique_ptr<RtpPacketToSend> packet;
    if (last) {
      packet.reset(last_packet.release());  // the frame's extensions are on it
    } else if (use_rsfec) {
      packet = std::make_unique<RtpPacketToSend>(*last_packet);
    } else {
      packet = std::make_unique<RtpPacketToSend>(*rtp_header);
    }
    if (!packetizer->NextPacket(packet.get()) || !rtp_sender_->AssignSequenceNumber(packet.get())) {
      return false;  // packets already sent stay sent
    }
    if (video_header != nullptr) {
      if (video_header->ref_frame_number >= 0) {
        packet->SetExtension<VideoRefFrameNumber>(
            static_cast<uint32_t>(video_header->ref_frame_number));
      }
      packet->set_video_header_byte_1(video_header->info_byte);
      packet->set_capture_time_with_offset_ms(capture_time_ms +
                                              video_header->video_timing.encode_finish_delta_ms);
      packet->set_header_time_1_ms(video_header->end_to_end_times[0]);
      packet->set_header_time_2_ms(video_header->end_to_end_times[1]);
    } else {
      packet->set_capture_time_with_offset_ms(capture_time_ms);
    }
    packet->set_packets_in_frame(static_cast<int32_t>(num_packets));
    packet->set_packet_index(static_cast<int32_t>(i));
    packet->set_frame_type(frame_type);
    packet->set_frame_id(frame_id);
    packet->set_packetized_wall_ms(rtc::WallClockMillis());

    bool protect_packet = protect_frame;
    rtc::ArrayView<uint8_t> timing =
        packet->AllocateExtension(kRtpExtensionVideoTiming, VideoTimingExtension::kValueSizeBytes);
    if (packet->HasExtension(kRtpExtensionVideoTiming) && !timing.empty()) {
      const int64_t delta = std::min<int64_t>(
          std::max<int64_t>(clock_->TimeInMilliseconds() - capture_time_ms, 0), 0xFFFF);
      timing[VideoTimingExtension::kPacketizationFinishDeltaOffset] =
          static_cast<uint8_t>(delta >> 8);
      timing[VideoTimingExtension::kPacketizationFinishDeltaOffset + 1] =
          static_cast<uint8_t>(delta & 0xFF);
      protect_packet = false;  // timing packets are rewritten on the way out
    }

    const uint16_t sequence_number = packet->SequenceNumber();
    if (flexfec_sender_ != nullptr) {
      SendFlexfec(std::move(packet), storage, protect_packet);
    } else if (use_rsfec) {
      SendRsfec(std::move(packet), storage, protect_packet, frame_type);
    } else if (red_payload_type < 0) {
      SendPlain(std::move(packet), storage);
    } else {
      SendRed(std::move(packet), storage, protect_packet, last);
    }
    (void)sequence_number;

    if (first_frame) {
      if (i == 0) RTC_LOG(LS_INFO) << "Sent first RTP packet of the first video frame (pre-pacer)";
      if (last) RTC_LOG(LS_INFO) << "Sent last RTP packet of the first video frame (pre-pacer)";
    }
  }
  return true;
}

void RTPSenderVideo::CountSent(WindowedRate* rate, size_t bytes) {
  rtc::ScopedMutexLock lock(&stats_lock_);
  rate->Update(static_cast<uint32_t>(bytes), clock_->TimeInMilliseconds());
}

void RTPSenderVideo::SendPlain(std::unique_ptr<RtpPacketToSend> packet,
                               RtpPacketHistory::StorageType storage) {
  const size_t packet_size = packet->size();
  const uint16_t sequence_number = packet->SequenceNumber();
  if (rtp_sender_->SendToNetwork(std::move(packet), storage, RtpPacketSender::kLowPriority)) {
    CountSent(&video_bitrate_, packet_size);
  } else {
    RTC_LOG(LS_WARNING) << "Failed to send video packet " << sequence_number;
  }
}

void RTPSenderVideo::SendFlexfec(std::unique_ptr<RtpPacketToSend> packet,
                                 RtpPacketHistory::StorageType storage, bool protect) {
  if (protect) flexfec_sender_->AddRtpPacketAndGenerateFec(*packet);
  SendPlain(std::move(packet), storage);
  if (!flexfec_sender_->FecAvailable()) return;
  for (std::unique_ptr<RtpPacketToSend>& fec_packet : flexfec_sender_->GetFecPackets()) {
    const size_t fec_size = fec_packet->size();
    const uint16_t sequence_number = fec_packet->SequenceNumber();
    if (rtp_sender_->SendToNetwork(std::move(fec_packet), RtpPacketHistory::kDontRetransmit,
                                   RtpPacketSender::kLowPriority)) {
      CountSent(&fec_bitrate_, fec_size);
    } else {
      RTC_LOG(LS_WARNING) << "Failed to send FlexFEC packet " << sequence_number;
    }
  }
}

void RTPSenderVideo::SendRsfec(std::unique_ptr<RtpPacketToSend> packet,
                               RtpPacketHistory::StorageType storage, bool protect,
                               FrameType frame_type) {
  std::vector<std::unique_ptr<RtpPacketToSend>> fec_packets;
  if (protect) {
    std::vector<RsFecFrameGenerator::Block> blocks;
    int payload_type = -1;
    bool send_end_to_end_time = true;
    {
      rtc::ScopedMutexLock lock(&send_lock_);
      const int parity = rsfec_generator_->NumFecPackets(packet->packets_in_frame());
      if (parity > 0) {
        rsfec_generator_->AddMediaPacket(*packet);
        packet->set_packets_in_frame(packet->packets_in_frame() + parity);
        packet->set_fec_packet_count(parity);
      }
      blocks = rsfec_generator_->GetFecPackets();
      payload_type = rsfec_payload_type_;
      send_end_to_end_time = send_end_to_end_time_;
    }
    if (!blocks.empty()) {
      const uint16_t first =
          rtp_sender_->AllocateSequenceNumber(static_cast<uint16_t>(blocks.size()));
      std::unique_ptr<RtpPacketToSend> fec_template = rtp_sender_->AllocatePacket();
      if (fec_template != nullptr) {
        fec_template->SetPayloadType(static_cast<uint8_t>(payload_type));
        fec_template->SetTimestamp(packet->Timestamp());
        fec_template->set_capture_time_ms(packet->capture_time_ms());
        const int k = static_cast<int>(blocks.size());
        for (int i = 0; i < k; ++i) {
          auto fec = std::make_unique<RtpPacketToSend>(*fec_template);
          fec->SetSequenceNumber(static_cast<uint16_t>(first + i));
          fec->set_packets_in_frame(packet->packets_in_frame());
          fec->set_frame_type(packet->frame_type());
          fec->set_frame_id(packet->frame_id());
          fec->set_packet_index(packet->packet_index() + 1 + i);
          fec->set_fec_packet_count(k);
          // The frame's extensions travel on every packet of the frame.
          const RtpExtensionType kCopied[] = {kRtpExtensionVideoRotation,
                                              kRtpExtensionVideoContentType,
                                              kRtpExtensionVideoTiming,
                                              kRtpExtensionVideoFlag,
                                              kRtpExtensionVideoMetadataEndToEndTime,
                                              kRtpExtensionVideoRefFrameNumber};
          for (RtpExtensionType type : kCopied) {
            if (type == kRtpExtensionVideoMetadataEndToEndTime && !send_end_to_end_time) continue;
            rtc::ArrayView<const uint8_t> value = packet->FindExtension(type);
            if (value.empty()) continue;
            rtc::ArrayView<uint8_t> room = fec->AllocateExtension(type, value.size());
            if (room.size() == value.size()) std::memcpy(room.data(), value.data(), value.size());
          }
          const bool with_header = payload_type == kRsfecGenericPayloadType;
          const size_t header = with_header ? 2 : 0;
          uint8_t* out = fec->AllocatePayload(header + blocks[i].length);
          if (out == nullptr) continue;
          if (with_header) {
            out[0] = static_cast<uint8_t>(k & 0xFF);
            out[1] = frame_type == kVideoFrameKey ? 1 : 0;
          }
          if (blocks[i].length > 0) std::memcpy(out + header, blocks[i].data, blocks[i].length);
          fec_packets.push_back(std::move(fec));
        }
      }
    }
  }
  packet->set_protection_kind(2);
  const size_t packet_size = packet->size();
  const uint16_t sequence_number = packet->SequenceNumber();
  if (rtp_sender_->SendToNetwork(std::move(packet), storage, RtpPacketSender::kLowPriority)) {
    CountSent(&video_bitrate_, packet_size);
  } else {
    RTC_LOG(LS_WARNING) << "Failed to send media packet " << sequence_number;
  }
  for (std::unique_ptr<RtpPacketToSend>& fec : fec_packets) {
    fec->set_protection_kind(2);
    const size_t fec_size = fec->size();
    const uint16_t fec_sequence_number = fec->SequenceNumber();
    if (rtp_sender_->SendToNetwork(std::move(fec), RtpPacketHistory::kDontRetransmit,
                                   RtpPacketSender::kLowPriority)) {
      CountSent(&fec_bitrate_, fec_size);
    } else {
      RTC_LOG(LS_WARNING) << "Failed to send RSFEC packet " << fec_sequence_number;
    }
  }
}

void RTPSenderVideo::SendRed(std::unique_ptr<RtpPacketToSend> media_packet,
                             RtpPacketHistory::StorageType media_storage, bool protect,
                             bool last_in_frame) {
  // RED: one header byte naming the media payload type, then the payload.
  auto red_packet = std::make_unique<RtpPacketToSend>(*media_packet);
  const rtc::ArrayView<const uint8_t> media_payload = media_packet->payload();
  uint8_t* red_payload = red_packet->AllocatePayload(media_payload.size() + 1);
  if (red_payload == nullptr) {
    // No room for the RED byte: this packet is lost, the frame's others
    // still leave at its end.
    RTC_LOG(LS_WARNING) << "Failed to send RED packet " << media_packet->SequenceNumber();
    red_packet.reset();
  } else {
    red_payload[0] = media_packet->PayloadType() & 0x7F;
    if (!media_payload.empty()) {
      std::memcpy(red_payload + 1, media_payload.data(), media_payload.size());
    }
  }

  std::list<std::unique_ptr<RtpPacketToSend>> held;
  std::vector<RedPacket> fec_packets;
  RtpPacketHistory::StorageType fec_storage = RtpPacketHistory::kDontRetransmit;
  {
    rtc::ScopedMutexLock lock(&send_lock_);
    if (red_packet != nullptr) red_packet->SetPayloadType(static_cast<uint8_t>(red_payload_type_));
    if (ulpfec_payload_type_ >= 0) {
      if (protect && red_packet != nullptr) {
        ulpfec_generator_.AddRtpPacketAndGenerateFec(
            media_packet->data(), media_packet->payload_size(), media_packet->headers_size());
      }
      const size_t num_fec = ulpfec_generator_.NumAvailableFecPackets();
      if (num_fec > 0) {
        const uint16_t first = rtp_sender_->AllocateSequenceNumber(static_cast<uint16_t>(num_fec));
        held_fec_packets_ =
            ulpfec_generator_.GetUlpfecPacketsAsRed(red_payload_type_, ulpfec_payload_type_, first);
        held_fec_storage_ = (retransmission_settings_ & kRetransmitFecPackets)
                                ? RtpPacketHistory::kAllowRetransmission
                                : RtpPacketHistory::kDontRetransmit;
      }
    }
    if (red_packet != nullptr) held_red_packets_.push_back(std::move(red_packet));
    if (!last_in_frame) return;  // the frame's packets leave together
    held.swap(held_red_packets_);
    fec_packets.swap(held_fec_packets_);
    fec_storage = held_fec_storage_;
  }

  const int32_t h = static_cast<int32_t>(held.size());
  const int32_t f = static_cast<int32_t>(fec_packets.size());
  const int32_t first_frame_type = held.empty() ? 0 : held.front()->frame_type();
  const int32_t first_frame_id = held.empty() ? 0 : held.front()->frame_id();
  for (std::unique_ptr<RtpPacketToSend>& packet : held) {
    packet->set_packets_in_frame(h + f);
    packet->set_fec_packet_count(f);
    packet->set_protection_kind(1);
    const size_t packet_size = packet->size();
    if (rtp_sender_->SendToNetwork(std::move(packet), media_storage,
                                   RtpPacketSender::kLowPriority)) {
      CountSent(&video_bitrate_, packet_size);
    } else {
      RTC_LOG(LS_WARNING) << "Failed to send RED packet " << media_packet->SequenceNumber();
    }
  }
  for (int32_t k = 0; k < f; ++k) {
    auto fec = std::make_unique<RtpPacketToSend>(*media_packet);
    const RedPacket& red = fec_packets[static_cast<size_t>(k)];
    if (!fec->Parse(red.data.data(), red.length)) {
      // A generator fault must not take the frame down; its media went.
      RTC_LOG(LS_WARNING) << "Dropping a ULPFEC packet that does not parse.";
      continue;
    }
    fec->set_capture_time_ms(media_packet->capture_time_ms());
    fec->set_packets_in_frame(h + f);
    fec->set_packet_index(h + k);
    fec->set_frame_type(first_frame_type);
    fec->set_frame_id(first_frame_id);
    fec->set_fec_packet_count(f);
    fec->set_protection_kind(1);
    const uint16_t sequence_number = fec->SequenceNumber();
    if (rtp_sender_->SendToNetwork(std::move(fec), fec_storage, RtpPacketSender::kLowPriority)) {
      CountSent(&fec_bitrate_, red.length);
    } else {
      RTC_LOG(LS_WARNING) << "Failed to send ULPFEC packet " << sequence_number;
    }
  }
}

bool RTPSenderVideo::UpdateConditionalRetransmit(uint8_t temporal_id,
                                                 int64_t expected_retransmission_time_ms) {
  const int64_t now_ms = clock_->TimeInMilliseconds();
  TemporalLayerStats& current = frame_stats_by_temporal_layer_[temporal_id];
  current.frame_rate_fp1000s.Update(1, now_ms);
  const int64_t since_last_frame = now_ms - current.last_frame_time_ms;
  current.last_frame_time_ms = now_ms;
  if (temporal_id == 0 || temporal_id == kNoTemporalIdx) return false;
  // A layer this sparse has no later frame to recover from.
  if (since_last_frame >= kMaxUnretransmittableFrameIntervalMs) return true;

  int64_t expected_next_frame_time = -1;
  for (int lower = temporal_id - 1; lower >= 0; --lower) {
    auto it = frame_stats_by_temporal_layer_.find(lower);
    if (it == frame_stats_by_temporal_layer_.end()) continue;
    absl::optional<uint32_t> rate = it->second.frame_rate_fp1000s.Rate(now_ms);
    if (!rate || *rate == 0) continue;
    const int64_t next = it->second.last_frame_time_ms + 1000000 / *rate;
    if (next - now_ms > -expected_retransmission_time_ms &&
        (expected_next_frame_time == -1 || next < expected_next_frame_time)) {
      expected_next_frame_time = next;
    }
  }
  return expected_next_frame_time == -1 ||
         expected_next_frame_time - now_ms > expected_retransmission_time_ms;
}

uint32_t RTPSenderVideo::VideoBitrateSent() const {
  rtc::ScopedMutexLock lock(&stats_lock_);
  return video_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

uint32_t RTPSenderVideo::FecOverheadRate() const {
  rtc::ScopedMutexLock lock(&stats_lock_);
  return fec_bitrate_.Rate(clock_->TimeInMilliseconds()).value_or(0);
}

absl::optional<uint32_t> RTPSenderVideo::FlexfecSsrc() const {
  if (flexfec_sender_ == nullptr) return absl::nullopt;
  return flexfec_sender_->ssrc();
}

int RTPSenderVideo::RedPayloadType() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return red_payload_type_;
}

int RTPSenderVideo::UlpfecPayloadType() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return ulpfec_payload_type_;
}

int RTPSenderVideo::SelectiveRetransmissions() const {
  rtc::ScopedMutexLock lock(&send_lock_);
  return retransmission_settings_;
}

void RTPSenderVideo::SetSelectiveRetransmissions(uint8_t settings) {
  rtc::ScopedMutexLock lock(&send_lock_);
  retransmission_settings_ = settings;
}

void RTPSenderVideo::SetUlpfecConfig(int red_payload_type, int ulpfec_payload_type) {
  rtc::ScopedMutexLock lock(&send_lock_);
  red_payload_type_ = red_payload_type;
  ulpfec_payload_type_ = ulpfec_payload_type;
  delta_fec_params_ = DefaultFecParams();
  key_fec_params_ = DefaultFecParams();
}

void RTPSenderVideo::SetRsfecConfig(int payload_type, int minimum_level) {
  rtc::ScopedMutexLock lock(&send_lock_);
  rsfec_payload_type_ = payload_type;
  rsfec_min_level_ = minimum_level;
  RTC_LOG(LS_INFO) << "SetRsfecConfig payload type " << payload_type << " minimum level "
                   << minimum_level;
  delta_fec_params_ = DefaultFecParams();
  key_fec_params_ = DefaultFecParams();
}

void RTPSenderVideo::SetFecParameters(const FecProtectionParams& delta_params,
                                      const FecProtectionParams& key_params) {
  rtc::ScopedMutexLock lock(&send_lock_);
  delta_fec_params_ = delta_params;
  key_fec_params_ = key_params;
}

void RTPSenderVideo::SetSendEndToEndTime(bool enabled) {
  rtc::ScopedMutexLock lock(&send_lock_);
  send_end_to_end_time_ = enabled;
}

}  // namespace webrtc
