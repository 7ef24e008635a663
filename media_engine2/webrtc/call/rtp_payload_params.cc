#include "media_engine2/webrtc/call/rtp_payload_params.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/helpers.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {

constexpr uint8_t kTimingFlagsNotTriggered = 0;
constexpr uint8_t kTimingFlagsInvalid = 0xFF;
constexpr int16_t kNoPictureId = -1;
constexpr int16_t kNoTl0PicIdx = -1;

uint16_t SaturatedDelta(int64_t later_ms, int64_t earlier_ms) {
  return static_cast<uint16_t>(
      std::min<int64_t>(std::max<int64_t>(later_ms - earlier_ms, 0), 0xFFFF));
}

void PopulateVp8(const CodecSpecificInfoVP8& info, VideoPacketHeader* header) {
  VideoHeaderVp8& vp8 = header->ResetCodecHeader<VideoHeaderVp8>();
  vp8.picture_id = kNoPictureId;
  vp8.tl0_pic_idx = kNoTl0PicIdx;
  vp8.temporal_idx = kNoTemporalIdx;
  vp8.key_idx = -1;
  vp8.non_reference = info.nonReference;
  vp8.temporal_idx = info.temporalIdx;
  vp8.layer_sync = info.layerSync;
  vp8.key_idx = info.keyIdx;
  header->simulcast_idx = info.simulcastIdx;
}

void PopulateVp9(const CodecSpecificInfoVP9& info, VideoPacketHeader* header) {
  VideoHeaderVp9& vp9 = header->ResetCodecHeader<VideoHeaderVp9>();
  vp9.picture_id = kNoPictureId;
  vp9.tl0_pic_idx = kNoTl0PicIdx;
  vp9.max_picture_id = 0x7FFF;
  vp9.end_of_picture = true;
  vp9.inter_pic_predicted = info.inter_pic_predicted;
  vp9.flexible_mode = info.flexible_mode;
  vp9.ss_data_available = info.ss_data_available;
  vp9.temporal_idx = info.temporal_idx;
  vp9.spatial_idx = info.spatial_idx;
  vp9.temporal_up_switch = info.temporal_up_switch;
  vp9.inter_layer_predicted = info.inter_layer_predicted;
  vp9.gof_idx = info.gof_idx;
  vp9.num_spatial_layers = info.num_spatial_layers;
  if (info.ss_data_available) {
    vp9.spatial_layer_resolution_present = info.spatial_layer_resolution_present;
    if (info.spatial_layer_resolution_present) {
      const int layers = std::min<int>(info.num_spatial_layers, kMaxVp9NumberOfSpatialLayers);
      for (int i = 0; i < layers; ++i) {
        vp9.width[i] = info.width[i];
        vp9.height[i] = info.height[i];
      }
    }
    // Both sides hold at most 255 frames of three references each.
    const size_t frames = std::min<size_t>(info.gof.num_frames_in_gof, kMaxVp9FramesInGof);
    vp9.gof.num_frames_in_gof = static_cast<uint8_t>(frames);
    for (size_t i = 0; i < frames; ++i) {
      vp9.gof.temporal_idx[i] = info.gof.temporal_idx[i];
      vp9.gof.temporal_up_switch[i] = info.gof.temporal_up_switch[i];
      const uint8_t refs = std::min<uint8_t>(info.gof.num_ref_pics[i], kMaxVp9RefPics);
      vp9.gof.num_ref_pics[i] = refs;
      for (uint8_t r = 0; r < refs; ++r) vp9.gof.pid_diff[i][r] = info.gof.pid_diff[i][r];
    }
  }
  const uint8_t refs = std::min<uint8_t>(info.num_ref_pics, kMaxVp9RefPics);
  vp9.num_ref_pics = refs;
  for (uint8_t r = 0; r < refs; ++r) vp9.pid_diff[r] = info.p_diff[r];
  vp9.end_of_picture = info.end_of_picture;
}

void PopulateCodecSpecifics(const CodecSpecificInfo& info, VideoPacketHeader* header) {
  header->codec = info.codecType;
  header->frame_id = info.frame_id;
  header->frame_number = info.frame_number;
  header->ref_frame_number = info.ref_frame_number;
  switch (info.codecType) {
    case kVideoCodecGeneric:
    case kVideoCodecMultiplex:
      header->codec = kVideoCodecGeneric;
      header->simulcast_idx = info.codecSpecific.generic.simulcast_idx;
      return;
    case kVideoCodecVP8:
      PopulateVp8(info.codecSpecific.VP8, header);
      return;
    case kVideoCodecVP9:
      PopulateVp9(info.codecSpecific.VP9, header);
      return;
    case kVideoCodecH264: {
      VideoHeaderH264& h264 = header->ResetCodecHeader<VideoHeaderH264>();
      h264.packetization_mode = info.codecSpecific.H264.packetization_mode;
      header->simulcast_idx = info.codecSpecific.H264.simulcast_idx;
      return;
    }
    case kVideoCodecI420:
    case kVideoCodecH265:
      return;
  }
}

}  // namespace

RtpPayloadParams::RtpPayloadParams(uint32_t ssrc, const RtpPayloadState* state)
    : ssrc_(ssrc),
      generic_picture_id_experiment_(field_trial::IsEnabled("WebRTC-GenericPictureId")) {
  for (auto& row : last_shared_frame_id_) std::fill(std::begin(row), std::end(row), -1);
  if (state != nullptr) {
    state_.picture_id = state->picture_id;
    state_.tl0_pic_idx = state->tl0_pic_idx;
  } else {
    // Random starting points keep streams that reuse an SSRC from colliding
    // with numbers a receiver still remembers.
    uint16_t random[2] = {};
    RTC_CHECK(rtc::Rng().Generate(random, sizeof(random))) << "secure random source failed";
    state_.picture_id = static_cast<int16_t>(random[0] & 0x7FFF);
    state_.tl0_pic_idx = static_cast<uint8_t>(random[1] & 0xFF);
  }
}

RtpPayloadParams::RtpPayloadParams(const RtpPayloadParams&) = default;
RtpPayloadParams& RtpPayloadParams::operator=(const RtpPayloadParams&) = default;
RtpPayloadParams::~RtpPayloadParams() = default;

VideoPacketHeader RtpPayloadParams::GetRtpVideoHeader(const EncodedImage& image,
                                                      const CodecSpecificInfo* codec_specific_info,
                                                      int64_t shared_frame_id) {
  VideoPacketHeader header;
  if (codec_specific_info != nullptr) PopulateCodecSpecifics(*codec_specific_info, &header);

  header.rotation = image.rotation;
  header.content_type = static_cast<uint8_t>(image.content_type_);
  header.playout_delay.min_ms = image.min_playout_delay_ms;
  header.playout_delay.max_ms = image.max_playout_delay_ms;
  header.end_to_end_times[0] = image.e2e_first_time_ms;
  header.end_to_end_times[1] = image.e2e_second_time_ms;

  if (image.timing_flags == kTimingFlagsNotTriggered || image.timing_flags == kTimingFlagsInvalid) {
    header.video_timing.flags = kTimingFlagsInvalid;
  } else {
    header.video_timing.encode_start_delta_ms =
        SaturatedDelta(image.encode_start_ms, image.capture_time_ms);
    header.video_timing.encode_finish_delta_ms =
        SaturatedDelta(image.encode_finish_ms, image.capture_time_ms);
    header.video_timing.packetization_finish_delta_ms = 0;
    header.video_timing.pacer_exit_delta_ms = 0;
    header.video_timing.network_timestamp_delta_ms = 0;
    header.video_timing.network2_timestamp_delta_ms = 0;
    header.video_timing.flags = image.timing_flags;
  }

  const bool first_frame_in_picture =
      codec_specific_info != nullptr && codec_specific_info->codecType == kVideoCodecVP9
          ? codec_specific_info->codecSpecific.VP9.first_frame_in_picture
          : true;
  SetCodecSpecific(&header, first_frame_in_picture);
  if (header.codec == kVideoCodecVP8) {
    SetGenericVp8(shared_frame_id, image.frame_type == kVideoFrameKey, &header);
  }
  return header;
}

void RtpPayloadParams::SetCodecSpecific(VideoPacketHeader* header, bool first_frame_in_picture) {
  if (first_frame_in_picture) state_.picture_id = (state_.picture_id + 1) & 0x7FFF;
  if (header->codec == kVideoCodecVP8) {
    VideoHeaderVp8& vp8 = header->MutableCodecHeader<VideoHeaderVp8>();
    vp8.picture_id = state_.picture_id;
    if (vp8.temporal_idx != kNoTemporalIdx) {
      if (vp8.temporal_idx == 0) ++state_.tl0_pic_idx;
      vp8.tl0_pic_idx = state_.tl0_pic_idx;
    }
  } else if (header->codec == kVideoCodecVP9) {
    VideoHeaderVp9& vp9 = header->MutableCodecHeader<VideoHeaderVp9>();
    vp9.picture_id = state_.picture_id;
    if (vp9.temporal_idx != kNoTemporalIdx || vp9.spatial_idx != kNoTemporalIdx) {
      if (first_frame_in_picture && (vp9.temporal_idx == 0 || vp9.temporal_idx == kNoTemporalIdx)) {
        ++state_.tl0_pic_idx;
      }
      vp9.tl0_pic_idx = state_.tl0_pic_idx;
    }
  } else if (header->codec == kVideoCodecGeneric && generic_picture_id_experiment_) {
    header->InitGeneric();
    header->generic->frame_id = state_.picture_id;
  }
}

void RtpPayloadParams::SetGenericVp8(int64_t shared_frame_id, bool is_key_frame,
                                     VideoPacketHeader* header) {
  const VideoHeaderVp8& vp8 = header->CodecHeader<VideoHeaderVp8>();
  const int temporal_index = vp8.temporal_idx == kNoTemporalIdx ? 0 : vp8.temporal_idx;
  if (temporal_index >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING)
        << "Temporal and/or spatial index is too high to be used with generic frame descriptor.";
    return;
  }
  int64_t* last_ids = last_shared_frame_id_[0];
  header->InitGeneric();
  VideoPacketHeader::GenericDescriptorInfo& generic = *header->generic;
  generic.frame_id = shared_frame_id;
  generic.spatial_index = 0;
  generic.temporal_index = temporal_index;

  if (is_key_frame) {
    std::fill(last_ids, last_ids + kMaxTemporalLayers, -1);
  } else if (vp8.layer_sync) {
    const int64_t tl0_frame_id = last_ids[0];
    for (int i = 1; i < kMaxTemporalLayers; ++i) {
      if (last_ids[i] < tl0_frame_id) last_ids[i] = -1;
    }
    // Without a base-layer frame seen yet there is nothing to depend on.
    if (tl0_frame_id != -1) generic.dependencies.push_back(tl0_frame_id);
  } else {
    for (int i = 0; i <= temporal_index; ++i) {
      if (last_ids[i] != -1) generic.dependencies.push_back(last_ids[i]);
    }
  }
  last_ids[temporal_index] = shared_frame_id;
}

}  // namespace webrtc
