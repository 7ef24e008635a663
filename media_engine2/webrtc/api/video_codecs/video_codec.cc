#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

#include <strings.h>

#include <cstring>

namespace webrtc {

const char* CodecTypeToName(VideoCodecType type) {
  switch (type) {
    case kVideoCodecVP8:
      return "VP8";
    case kVideoCodecVP9:
      return "VP9";
    case kVideoCodecH264:
      return "H264";
    case kVideoCodecI420:
      return "I420";
    case kVideoCodecH265:
      return "H265";
    default:
      return "Generic";
  }
}

VideoCodecType CodecTypeFromName(const std::string& name) {
  static const struct {
    const char* name;
    VideoCodecType type;
  } kNames[] = {{"VP8", kVideoCodecVP8},   {"VP9", kVideoCodecVP9},
                {"H264", kVideoCodecH264}, {"H265", kVideoCodecH265},
                {"I420", kVideoCodecI420}, {"Multiplex", kVideoCodecMultiplex}};
  for (const auto& entry : kNames) {
    if (strcasecmp(name.c_str(), entry.name) == 0) return entry.type;
  }
  return kVideoCodecGeneric;
}

VideoCodecType CodecTypeFromPayloadType(int payload_type) {
  return payload_type == 107 || payload_type == 109 || payload_type == 127 ? kVideoCodecH264
                                                                           : kVideoCodecGeneric;
}

bool VideoCodecVP8::operator==(const VideoCodecVP8& o) const {
  return complexity == o.complexity && numberOfTemporalLayers == o.numberOfTemporalLayers &&
         denoisingOn == o.denoisingOn && automaticResizeOn == o.automaticResizeOn &&
         frameDroppingOn == o.frameDroppingOn && keyFrameInterval == o.keyFrameInterval;
}

bool VideoCodecVP9::operator==(const VideoCodecVP9& o) const {
  return complexity == o.complexity && numberOfTemporalLayers == o.numberOfTemporalLayers &&
         denoisingOn == o.denoisingOn && frameDroppingOn == o.frameDroppingOn &&
         keyFrameInterval == o.keyFrameInterval && adaptiveQpMode == o.adaptiveQpMode &&
         automaticResizeOn == o.automaticResizeOn &&
         numberOfSpatialLayers == o.numberOfSpatialLayers && flexibleMode == o.flexibleMode;
}

namespace {
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t length) {
  if (length == 0) return true;
  if (a == nullptr || b == nullptr) return a == b;
  return memcmp(a, b, length) == 0;
}
}  // namespace

bool VideoCodecH264::operator==(const VideoCodecH264& o) const {
  return frameDroppingOn == o.frameDroppingOn && keyFrameInterval == o.keyFrameInterval &&
         spsLen == o.spsLen && ppsLen == o.ppsLen && profile == o.profile &&
         SameBytes(spsData, o.spsData, spsLen) && SameBytes(ppsData, o.ppsData, ppsLen);
}

bool SimulcastStream::operator==(const SimulcastStream& o) const {
  return width == o.width && height == o.height &&
         numberOfTemporalLayers == o.numberOfTemporalLayers && maxBitrate == o.maxBitrate &&
         targetBitrate == o.targetBitrate && minBitrate == o.minBitrate && qpMax == o.qpMax &&
         active == o.active;
}

bool VideoEncoderOptions::operator==(const VideoEncoderOptions& o) const {
  return use_hardware_encoder == o.use_hardware_encoder &&
         av_enc_codec_type == o.av_enc_codec_type &&
         av_enc_common_buffer_in_level == o.av_enc_common_buffer_in_level &&
         av_enc_common_buffer_out_level == o.av_enc_common_buffer_out_level &&
         av_enc_common_buffer_size == o.av_enc_common_buffer_size &&
         av_enc_common_format_constraint == o.av_enc_common_format_constraint &&
         av_enc_common_low_latency == o.av_enc_common_low_latency &&
         av_enc_common_max_bit_rate == o.av_enc_common_max_bit_rate &&
         av_enc_common_mean_bit_rate == o.av_enc_common_mean_bit_rate &&
         av_enc_common_mean_bit_rate_interval == o.av_enc_common_mean_bit_rate_interval &&
         av_enc_common_min_bit_rate == o.av_enc_common_min_bit_rate &&
         av_enc_common_quality == o.av_enc_common_quality &&
         av_enc_common_quality_vs_speed == o.av_enc_common_quality_vs_speed &&
         av_enc_common_rate_control_mode == o.av_enc_common_rate_control_mode &&
         av_enc_common_real_time == o.av_enc_common_real_time &&
         av_enc_common_stream_end_handling == o.av_enc_common_stream_end_handling &&
         av_enc_mux_output_stream_type == o.av_enc_mux_output_stream_type &&
         av_enc_input_video_system == o.av_enc_input_video_system &&
         av_enc_video_cbr_motion_tradeoff == o.av_enc_video_cbr_motion_tradeoff &&
         av_enc_video_coded_video_access_unit_size == o.av_enc_video_coded_video_access_unit_size &&
         av_enc_video_default_upper_field_dominant == o.av_enc_video_default_upper_field_dominant &&
         av_enc_video_display_dimension == o.av_enc_video_display_dimension &&
         av_enc_video_encode_dimension == o.av_enc_video_encode_dimension &&
         av_enc_video_encode_offset_origin == o.av_enc_video_encode_offset_origin &&
         av_enc_video_field_swap == o.av_enc_video_field_swap &&
         av_enc_video_force_source_scan_type == o.av_enc_video_force_source_scan_type &&
         av_enc_video_header_drop_frame == o.av_enc_video_header_drop_frame &&
         av_enc_video_header_frames == o.av_enc_video_header_frames &&
         av_enc_video_header_hours == o.av_enc_video_header_hours &&
         av_enc_video_header_minutes == o.av_enc_video_header_minutes &&
         av_enc_video_header_seconds == o.av_enc_video_header_seconds &&
         av_enc_video_input_chroma_resolution == o.av_enc_video_input_chroma_resolution &&
         av_enc_video_input_chroma_subsampling == o.av_enc_video_input_chroma_subsampling &&
         av_enc_video_input_color_lighting == o.av_enc_video_input_color_lighting &&
         av_enc_video_input_color_nominal_range == o.av_enc_video_input_color_nominal_range &&
         av_enc_video_input_color_primaries == o.av_enc_video_input_color_primaries &&
         av_enc_video_input_color_transfer_function ==
             o.av_enc_video_input_color_transfer_function &&
         av_enc_video_input_color_transfer_matrix == o.av_enc_video_input_color_transfer_matrix &&
         av_enc_video_inverse_telecine_enable == o.av_enc_video_inverse_telecine_enable &&
         av_enc_video_inverse_telecine_threshold == o.av_enc_video_inverse_telecine_threshold &&
         av_enc_video_max_keyframe_distance == o.av_enc_video_max_keyframe_distance &&
         av_enc_video_no_of_fields_to_encode == o.av_enc_video_no_of_fields_to_encode &&
         av_enc_video_no_of_fields_to_skip == o.av_enc_video_no_of_fields_to_skip &&
         av_enc_video_output_chroma_resolution == o.av_enc_video_output_chroma_resolution &&
         av_enc_video_output_chroma_subsampling == o.av_enc_video_output_chroma_subsampling &&
         av_enc_video_output_color_lighting == o.av_enc_video_output_color_lighting &&
         av_enc_video_output_color_nominal_range == o.av_enc_video_output_color_nominal_range &&
         av_enc_video_output_color_primaries == o.av_enc_video_output_color_primaries &&
         av_enc_video_output_color_transfer_function ==
             o.av_enc_video_output_color_transfer_function &&
         av_enc_video_output_color_transfer_matrix == o.av_enc_video_output_color_transfer_matrix &&
         av_enc_video_output_frame_rate == o.av_enc_video_output_frame_rate &&
         av_enc_video_output_frame_rate_conversion == o.av_enc_video_output_frame_rate_conversion &&
         av_enc_video_output_scan_type == o.av_enc_video_output_scan_type &&
         av_enc_video_pixel_aspect_ratio == o.av_enc_video_pixel_aspect_ratio &&
         av_enc_video_source_film_content == o.av_enc_video_source_film_content &&
         av_enc_video_source_is_bw == o.av_enc_video_source_is_bw &&
         av_enc_mpv_add_seq_end_code == o.av_enc_mpv_add_seq_end_code &&
         av_enc_mpv_default_b_picture_count == o.av_enc_mpv_default_b_picture_count &&
         av_enc_mpv_frame_field_mode == o.av_enc_mpv_frame_field_mode &&
         av_enc_mpv_generate_header_pic_disp_ext == o.av_enc_mpv_generate_header_pic_disp_ext &&
         av_enc_mpv_generate_header_pic_ext == o.av_enc_mpv_generate_header_pic_ext &&
         av_enc_mpv_generate_header_seq_disp_ext == o.av_enc_mpv_generate_header_seq_disp_ext &&
         av_enc_mpv_generate_header_seq_ext == o.av_enc_mpv_generate_header_seq_ext &&
         av_enc_mpv_generate_header_seq_scale_ext == o.av_enc_mpv_generate_header_seq_scale_ext &&
         av_enc_mpvgop_open == o.av_enc_mpvgop_open &&
         av_enc_mpvgops_in_seq == o.av_enc_mpvgops_in_seq &&
         av_enc_mpvgop_size == o.av_enc_mpvgop_size &&
         av_enc_mpv_intra_dc_precision == o.av_enc_mpv_intra_dc_precision &&
         av_enc_mpv_intra_vlc_table == o.av_enc_mpv_intra_vlc_table &&
         av_enc_mpv_level == o.av_enc_mpv_level && av_enc_mpv_profile == o.av_enc_mpv_profile &&
         av_enc_mpvq_scale_type == o.av_enc_mpvq_scale_type &&
         av_enc_mpv_quant_matrix_chroma_intra == o.av_enc_mpv_quant_matrix_chroma_intra &&
         av_enc_mpv_quant_matrix_chroma_non_intra == o.av_enc_mpv_quant_matrix_chroma_non_intra &&
         av_enc_mpv_quant_matrix_intra == o.av_enc_mpv_quant_matrix_intra &&
         av_enc_mpv_quant_matrix_non_intra == o.av_enc_mpv_quant_matrix_non_intra &&
         av_enc_mpv_scan_pattern == o.av_enc_mpv_scan_pattern &&
         av_enc_mpv_scene_detection == o.av_enc_mpv_scene_detection &&
         av_enc_mpv_use_concealment_motion_vectors == o.av_enc_mpv_use_concealment_motion_vectors;
}

VideoCodecVP8 DefaultVp8Settings() {
  VideoCodecVP8 settings{};
  settings.complexity = 0;
  settings.numberOfTemporalLayers = 1;
  settings.denoisingOn = true;
  settings.automaticResizeOn = false;
  settings.frameDroppingOn = true;
  settings.keyFrameInterval = 3000;
  return settings;
}

VideoCodecVP9 DefaultVp9Settings() {
  VideoCodecVP9 settings{};
  settings.complexity = 0;
  settings.numberOfTemporalLayers = 1;
  settings.denoisingOn = true;
  settings.frameDroppingOn = true;
  settings.keyFrameInterval = 3000;
  settings.adaptiveQpMode = true;
  settings.automaticResizeOn = true;
  settings.numberOfSpatialLayers = 1;
  settings.flexibleMode = false;
  settings.interLayerPred = 0;
  return settings;
}

VideoCodecH264 DefaultH264Settings() {
  VideoCodecH264 settings{};
  settings.frameDroppingOn = false;
  settings.keyFrameInterval = 3000;
  settings.backgroundDetectionOn = true;
  settings.spsData = nullptr;
  settings.spsLen = 0;
  settings.ppsData = nullptr;
  settings.ppsLen = 0;
  settings.profile = kProfileConstrainedBaseline;
  return settings;
}

VideoCodecH265 DefaultH265Settings() {
  VideoCodecH265 settings{};
  settings.frameDroppingOn = 1;
  settings.keyFrameInterval = 3000;
  return settings;
}

VideoCodec::VideoCodec() { memset(&codec_specific_, 0, sizeof(codec_specific_)); }

VideoCodec::VideoCodec(const VideoCodec& other)
    : codecType(other.codecType),
      plType(other.plType),
      width(other.width),
      height(other.height),
      startBitrate(other.startBitrate),
      maxBitrate(other.maxBitrate),
      minBitrate(other.minBitrate),
      targetBitrate(other.targetBitrate),
      maxFramerate(other.maxFramerate),
      active(other.active),
      qpMax(other.qpMax),
      numberOfSimulcastStreams(other.numberOfSimulcastStreams),
      mode(other.mode),
      expect_encode_from_texture(other.expect_encode_from_texture),
      is_live_streaming(other.is_live_streaming),
      timing_frame_delay_ms(other.timing_frame_delay_ms),
      timing_frame_outlier_ratio_percent(other.timing_frame_outlier_ratio_percent),
      encoder_options(other.encoder_options),
      codec_specific_(other.codec_specific_) {
  for (int i = 0; i < kMaxSimulcastStreams; ++i) simulcastStream[i] = other.simulcastStream[i];
  for (int i = 0; i < kMaxSpatialLayerCount; ++i) spatialLayers[i] = other.spatialLayers[i];
  TakeParameterSets(other);
}

VideoCodec& VideoCodec::operator=(const VideoCodec& other) {
  if (this != &other) {
    VideoCodec copy(other);
    codecType = copy.codecType;
    plType = copy.plType;
    width = copy.width;
    height = copy.height;
    startBitrate = copy.startBitrate;
    maxBitrate = copy.maxBitrate;
    minBitrate = copy.minBitrate;
    targetBitrate = copy.targetBitrate;
    maxFramerate = copy.maxFramerate;
    active = copy.active;
    qpMax = copy.qpMax;
    numberOfSimulcastStreams = copy.numberOfSimulcastStreams;
    for (int i = 0; i < kMaxSimulcastStreams; ++i) simulcastStream[i] = copy.simulcastStream[i];
    for (int i = 0; i < kMaxSpatialLayerCount; ++i) spatialLayers[i] = copy.spatialLayers[i];
    mode = copy.mode;
    expect_encode_from_texture = copy.expect_encode_from_texture;
    is_live_streaming = copy.is_live_streaming;
    timing_frame_delay_ms = copy.timing_frame_delay_ms;
    timing_frame_outlier_ratio_percent = copy.timing_frame_outlier_ratio_percent;
    encoder_options = copy.encoder_options;
    codec_specific_ = copy.codec_specific_;
    TakeParameterSets(copy);
  }
  return *this;
}

VideoCodec::~VideoCodec() = default;

void VideoCodec::TakeParameterSets(const VideoCodec& other) {
  sps_storage_.clear();
  pps_storage_.clear();
  const bool other_owns = !other.sps_storage_.empty() || !other.pps_storage_.empty();
  if (codecType != kVideoCodecH264 && !other_owns) return;
  const VideoCodecH264& h264 = other.codec_specific_.H264;
  SetH264ParameterSets(h264.spsData, h264.spsLen, h264.ppsData, h264.ppsLen);
}

void VideoCodec::SetH264ParameterSets(const uint8_t* sps, size_t sps_length, const uint8_t* pps,
                                      size_t pps_length) {
  // Copy first: the arguments may point into this codec's own storage.
  std::vector<uint8_t> sps_copy;
  std::vector<uint8_t> pps_copy;
  if (sps != nullptr) sps_copy.assign(sps, sps + sps_length);
  if (pps != nullptr) pps_copy.assign(pps, pps + pps_length);
  sps_storage_ = std::move(sps_copy);
  pps_storage_ = std::move(pps_copy);
  VideoCodecH264& h264 = codec_specific_.H264;
  h264.spsData = sps != nullptr ? sps_storage_.data() : nullptr;
  h264.spsLen = sps != nullptr ? sps_length : 0;
  h264.ppsData = pps != nullptr ? pps_storage_.data() : nullptr;
  h264.ppsLen = pps != nullptr ? pps_length : 0;
}

}  // namespace webrtc
