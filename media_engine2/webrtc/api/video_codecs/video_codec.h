#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_CODEC_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_CODEC_H_

// Codec settings handed to every video encoder and decoder at set-up.
// Bitrates in here are kbps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"

namespace webrtc {

// "VP8", "VP9", "H264", "I420", "H265"; "Generic" for everything else
// (multiplex included).
const char* CodecTypeToName(VideoCodecType type);
// Case-insensitive; 0 (generic) for unknown names.
VideoCodecType CodecTypeFromName(const std::string& name);
// 107, 109 and 127 carry H.264; every other payload type reads as generic.
VideoCodecType CodecTypeFromPayloadType(int payload_type);

enum VideoCodecMode { kRealtimeVideo = 0, kScreensharing = 1 };

struct VideoCodecVP8 {
  bool operator==(const VideoCodecVP8& other) const;
  bool operator!=(const VideoCodecVP8& other) const { return !(*this == other); }
  int32_t complexity;
  uint8_t numberOfTemporalLayers;
  bool denoisingOn;
  bool automaticResizeOn;
  bool frameDroppingOn;
  int32_t keyFrameInterval;  // frames
};

struct VideoCodecVP9 {
  // Every field but interLayerPred.
  bool operator==(const VideoCodecVP9& other) const;
  bool operator!=(const VideoCodecVP9& other) const { return !(*this == other); }
  int32_t complexity;
  uint8_t numberOfTemporalLayers;
  bool denoisingOn;
  bool frameDroppingOn;
  int32_t keyFrameInterval;
  bool adaptiveQpMode;
  bool automaticResizeOn;
  uint8_t numberOfSpatialLayers;
  bool flexibleMode;
  int32_t interLayerPred;
};

enum H264Profile {
  kProfileConstrainedBaseline = 0,
  kProfileBaseline = 1,
  kProfileMain = 2,
  kProfileConstrainedHigh = 3,
  kProfileHigh = 4,
};

struct VideoCodecH264 {
  // frameDroppingOn, keyFrameInterval, both lengths, profile and the bytes of
  // both parameter sets.
  bool operator==(const VideoCodecH264& other) const;
  bool operator!=(const VideoCodecH264& other) const { return !(*this == other); }
  int32_t complexity;
  uint8_t numberOfTemporalLayers;
  bool frameDroppingOn;
  int32_t keyFrameInterval;
  int32_t entropyCodingModeFlag;
  int32_t loopFilterDisableIdc;
  bool backgroundDetectionOn;
  // Parameter sets the encoder must use; a VideoCodec holding them owns a copy
  // (see VideoCodec::SetH264ParameterSets).
  const uint8_t* spsData;
  size_t spsLen;
  const uint8_t* ppsData;
  size_t ppsLen;
  H264Profile profile;
};

struct VideoCodecH265 {
  int32_t frameDroppingOn;
  int32_t keyFrameInterval;
};

union VideoCodecUnion {
  VideoCodecVP8 VP8;
  VideoCodecVP9 VP9;
  VideoCodecH264 H264;
  VideoCodecH265 H265;
};

VideoCodecVP8 DefaultVp8Settings();
VideoCodecVP9 DefaultVp9Settings();
VideoCodecH264 DefaultH264Settings();
VideoCodecH265 DefaultH265Settings();

// One simulcast stream or spatial layer.
struct SimulcastStream {
  // Everything but the frame rate.
  bool operator==(const SimulcastStream& other) const;
  bool operator!=(const SimulcastStream& other) const { return !(*this == other); }
  uint16_t width = 0;
  uint16_t height = 0;
  float maxFramerate = 0;
  uint8_t numberOfTemporalLayers = 0;
  uint32_t maxBitrate = 0;  // kbps
  uint32_t targetBitrate = 0;
  uint32_t minBitrate = 0;
  uint32_t qpMax = 0;
  bool active = false;
};

// Hardware-encoder options of the engine's video options, carried whole from
// the encoder configuration into the codec settings. Every option is absent
// unless set.
struct VideoEncoderOptions {
  bool operator==(const VideoEncoderOptions& other) const;
  bool operator!=(const VideoEncoderOptions& other) const { return !(*this == other); }

  absl::optional<bool> use_hardware_encoder;  // "enable_hw_encoder"
  absl::optional<std::string> av_enc_codec_type;
  absl::optional<uint32_t> av_enc_common_buffer_in_level;
  absl::optional<uint32_t> av_enc_common_buffer_out_level;
  absl::optional<uint32_t> av_enc_common_buffer_size;
  absl::optional<std::string> av_enc_common_format_constraint;
  absl::optional<bool> av_enc_common_low_latency;
  absl::optional<int32_t> av_enc_common_max_bit_rate;
  absl::optional<int32_t> av_enc_common_mean_bit_rate;
  absl::optional<int32_t> av_enc_common_mean_bit_rate_interval;
  absl::optional<int32_t> av_enc_common_min_bit_rate;
  absl::optional<uint32_t> av_enc_common_quality;
  absl::optional<uint32_t> av_enc_common_quality_vs_speed;
  absl::optional<uint32_t> av_enc_common_rate_control_mode;
  absl::optional<bool> av_enc_common_real_time;
  absl::optional<bool> av_enc_common_stream_end_handling;
  absl::optional<uint32_t> av_enc_mux_output_stream_type;
  absl::optional<uint32_t> av_enc_input_video_system;
  absl::optional<uint32_t> av_enc_video_cbr_motion_tradeoff;
  absl::optional<uint32_t> av_enc_video_coded_video_access_unit_size;
  absl::optional<bool> av_enc_video_default_upper_field_dominant;
  absl::optional<uint32_t> av_enc_video_display_dimension;
  absl::optional<uint32_t> av_enc_video_encode_dimension;
  absl::optional<uint32_t> av_enc_video_encode_offset_origin;
  absl::optional<bool> av_enc_video_field_swap;
  absl::optional<uint32_t> av_enc_video_force_source_scan_type;
  absl::optional<uint32_t> av_enc_video_header_drop_frame;
  absl::optional<uint32_t> av_enc_video_header_frames;
  absl::optional<uint32_t> av_enc_video_header_hours;
  absl::optional<uint32_t> av_enc_video_header_minutes;
  absl::optional<uint32_t> av_enc_video_header_seconds;
  absl::optional<uint32_t> av_enc_video_input_chroma_resolution;
  absl::optional<uint32_t> av_enc_video_input_chroma_subsampling;
  absl::optional<uint32_t> av_enc_video_input_color_lighting;
  absl::optional<uint32_t> av_enc_video_input_color_nominal_range;
  absl::optional<uint32_t> av_enc_video_input_color_primaries;
  absl::optional<uint32_t> av_enc_video_input_color_transfer_function;
  absl::optional<uint32_t> av_enc_video_input_color_transfer_matrix;
  absl::optional<bool> av_enc_video_inverse_telecine_enable;
  absl::optional<uint32_t> av_enc_video_inverse_telecine_threshold;
  absl::optional<uint32_t> av_enc_video_max_keyframe_distance;
  absl::optional<uint32_t> av_enc_video_no_of_fields_to_encode;
  absl::optional<int64_t> av_enc_video_no_of_fields_to_skip;
  absl::optional<uint32_t> av_enc_video_output_chroma_resolution;
  absl::optional<uint32_t> av_enc_video_output_chroma_subsampling;
  absl::optional<uint32_t> av_enc_video_output_color_lighting;
  absl::optional<uint32_t> av_enc_video_output_color_nominal_range;
  absl::optional<uint32_t> av_enc_video_output_color_primaries;
  absl::optional<uint32_t> av_enc_video_output_color_transfer_function;
  absl::optional<uint32_t> av_enc_video_output_color_transfer_matrix;
  absl::optional<int64_t> av_enc_video_output_frame_rate;
  absl::optional<uint32_t> av_enc_video_output_frame_rate_conversion;
  absl::optional<uint32_t> av_enc_video_output_scan_type;
  absl::optional<uint32_t> av_enc_video_pixel_aspect_ratio;
  absl::optional<uint32_t> av_enc_video_source_film_content;
  absl::optional<bool> av_enc_video_source_is_bw;
  absl::optional<bool> av_enc_mpv_add_seq_end_code;
  absl::optional<uint32_t> av_enc_mpv_default_b_picture_count;
  absl::optional<uint32_t> av_enc_mpv_frame_field_mode;
  absl::optional<bool> av_enc_mpv_generate_header_pic_disp_ext;
  absl::optional<bool> av_enc_mpv_generate_header_pic_ext;
  absl::optional<bool> av_enc_mpv_generate_header_seq_disp_ext;
  absl::optional<bool> av_enc_mpv_generate_header_seq_ext;
  absl::optional<bool> av_enc_mpv_generate_header_seq_scale_ext;
  absl::optional<bool> av_enc_mpvgop_open;
  absl::optional<uint32_t> av_enc_mpvgops_in_seq;
  absl::optional<uint32_t> av_enc_mpvgop_size;
  absl::optional<uint32_t> av_enc_mpv_intra_dc_precision;
  absl::optional<uint32_t> av_enc_mpv_intra_vlc_table;
  absl::optional<uint32_t> av_enc_mpv_level;
  absl::optional<uint32_t> av_enc_mpv_profile;
  absl::optional<uint32_t> av_enc_mpvq_scale_type;
  absl::optional<std::string> av_enc_mpv_quant_matrix_chroma_intra;
  absl::optional<std::string> av_enc_mpv_quant_matrix_chroma_non_intra;
  absl::optional<std::string> av_enc_mpv_quant_matrix_intra;
  absl::optional<std::string> av_enc_mpv_quant_matrix_non_intra;
  absl::optional<uint32_t> av_enc_mpv_scan_pattern;
  absl::optional<uint32_t> av_enc_mpv_scene_detection;
  absl::optional<bool> av_enc_mpv_use_concealment_motion_vectors;
};

constexpr int kMaxSimulcastStreams = 4;
constexpr int kMaxSpatialLayerCount = 5;

class VideoCodec {
 public:
  VideoCodec();
  // Copies own their parameter-set bytes and option strings.
  VideoCodec(const VideoCodec& other);
  VideoCodec& operator=(const VideoCodec& other);
  ~VideoCodec();

  VideoCodecVP8* VP8() { return &codec_specific_.VP8; }
  const VideoCodecVP8& VP8() const { return codec_specific_.VP8; }
  VideoCodecVP9* VP9() { return &codec_specific_.VP9; }
  const VideoCodecVP9& VP9() const { return codec_specific_.VP9; }
  VideoCodecH264* H264() { return &codec_specific_.H264; }
  const VideoCodecH264& H264() const { return codec_specific_.H264; }
  VideoCodecH265* H265() { return &codec_specific_.H265; }
  const VideoCodecH265& H265() const { return codec_specific_.H265; }

  // Stores copies of the parameter sets and points the H.264 settings at them.
  void SetH264ParameterSets(const uint8_t* sps, size_t sps_length, const uint8_t* pps,
                            size_t pps_length);

  VideoCodecType codecType = kVideoCodecGeneric;
  uint8_t plType = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t startBitrate = 0;  // kbps
  uint32_t maxBitrate = 0;    // 0: none
  uint32_t minBitrate = 0;
  uint32_t targetBitrate = 0;
  uint32_t maxFramerate = 0;
  bool active = true;
  uint32_t qpMax = 0;
  uint8_t numberOfSimulcastStreams = 0;  // 0: no simulcast
  SimulcastStream simulcastStream[kMaxSimulcastStreams];
  SimulcastStream spatialLayers[kMaxSpatialLayerCount];
  VideoCodecMode mode = kRealtimeVideo;
  // Frames will come as GL textures: a hardware encoder may take them
  // through its input surface from the start.
  bool expect_encode_from_texture = false;
  bool is_live_streaming = false;  // set by the live-streaming encoder set-up
  int64_t timing_frame_delay_ms = 0;
  uint16_t timing_frame_outlier_ratio_percent = 0;
  VideoEncoderOptions encoder_options;

 private:
  void TakeParameterSets(const VideoCodec& other);

  VideoCodecUnion codec_specific_;
  std::vector<uint8_t> sps_storage_;
  std::vector<uint8_t> pps_storage_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_CODEC_H_
