#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_VIDEO_OPTIONS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_VIDEO_OPTIONS_H_

// Every setting that shapes video encoding and decoding, each optional, and
// its layers: one per source (explicit encoder options at the priority they
// name, remote configuration in layer 2, the channel profile in layer 3, user
// parameters in layer 4, built-in defaults and the track's configuration in
// layer 6), see options_layers.h.

#include <cstdint>
#include <optional>
#include <string>

#include "sek_sdk/src/engine_adapter/base/options_layers.h"

namespace qovix {
namespace rtc {

// X(type, name) for every VideoOptions field, in declaration order; the name
// is the field's JSON key.
#define QOVIX_VIDEO_OPTIONS_FIELDS(X)                      \
  X(int32_t, codec_type)                                   \
  X(int32_t, frame_width)                                  \
  X(int32_t, frame_height)                                 \
  X(int32_t, frame_rate)                                   \
  X(int32_t, start_bitrate)                                \
  X(int32_t, target_bitrate)                               \
  X(int32_t, min_bitrate)                                  \
  X(int32_t, max_bitrate)                                  \
  X(int32_t, orientation_mode)                             \
  X(uint8_t, number_of_temporal_layers)                    \
  X(std::string, sps_data)                                 \
  X(std::string, pps_data)                                 \
  X(int32_t, h264_profile)                                 \
  X(bool, adaptive_op_mode)                                \
  X(uint8_t, number_of_spatial_layers)                     \
  X(bool, flexible_mode)                                   \
  X(int32_t, interlayer_pred)                              \
  X(int32_t, num_of_encoder_cores)                         \
  X(int32_t, degradation_preference)                       \
  X(int32_t, complexity)                                   \
  X(bool, denoising_on)                                    \
  X(bool, automatic_resize_on)                             \
  X(bool, frame_dropping_on)                               \
  X(int32_t, key_frame_interval)                           \
  X(int32_t, entropy_coding_mode_flag)                     \
  X(int32_t, loop_filter_disable_idc)                      \
  X(bool, background_detection_on)                         \
  X(int32_t, posted_frames_waiting_for_encode)             \
  X(bool, enable_hw_encoder)                               \
  X(bool, enable_hw_decoder)                               \
  X(std::string, av_dec_common_input_format)               \
  X(std::string, av_dec_common_output_format)              \
  X(std::string, av_dec_mmcss_class)                       \
  X(std::string, av_enc_codec_type)                        \
  X(uint32_t, av_enc_common_buffer_in_level)               \
  X(uint32_t, av_enc_common_buffer_out_level)              \
  X(uint32_t, av_enc_common_buffer_size)                   \
  X(std::string, av_enc_common_format_constraint)          \
  X(bool, av_enc_common_low_latency)                       \
  X(int32_t, av_enc_common_max_bit_rate)                   \
  X(int32_t, av_enc_common_mean_bit_rate)                  \
  X(int32_t, av_enc_common_mean_bit_rate_interval)         \
  X(int32_t, av_enc_common_min_bit_rate)                   \
  X(uint32_t, av_enc_common_quality)                       \
  X(uint32_t, av_enc_common_quality_vs_speed)              \
  X(uint32_t, av_enc_common_rate_control_mode)             \
  X(bool, av_enc_common_real_time)                         \
  X(bool, av_enc_common_stream_end_handling)               \
  X(uint32_t, av_enc_mux_output_stream_type)               \
  X(uint32_t, av_dec_video_acceleration_h264)              \
  X(uint32_t, av_dec_video_acceleration_mpeg2)             \
  X(uint32_t, av_dec_video_acceleration_vc1)               \
  X(bool, av_dec_video_drop_pic_with_missing_ref)          \
  X(uint32_t, av_dec_video_fast_decode_mode)               \
  X(uint32_t, av_dec_video_input_scan_type)                \
  X(uint32_t, av_dec_video_pixel_aspect_ratio)             \
  X(uint32_t, av_dec_video_software_deinterlace_mode)      \
  X(uint32_t, av_dec_video_sw_power_level)                 \
  X(bool, av_dec_video_thumbnail_generation_mode)          \
  X(uint32_t, av_enc_input_video_system)                   \
  X(uint32_t, av_enc_video_cbr_motion_tradeoff)            \
  X(uint32_t, av_enc_video_coded_video_access_unit_size)   \
  X(bool, av_enc_video_default_upper_field_dominant)       \
  X(uint32_t, av_enc_video_display_dimension)              \
  X(uint32_t, av_enc_video_encode_dimension)               \
  X(uint32_t, av_enc_video_encode_offset_origin)           \
  X(bool, av_enc_video_field_swap)                         \
  X(uint32_t, av_enc_video_force_source_scan_type)         \
  X(uint32_t, av_enc_video_header_drop_frame)              \
  X(uint32_t, av_enc_video_header_frames)                  \
  X(uint32_t, av_enc_video_header_hours)                   \
  X(uint32_t, av_enc_video_header_minutes)                 \
  X(uint32_t, av_enc_video_header_seconds)                 \
  X(uint32_t, av_enc_video_input_chroma_resolution)        \
  X(uint32_t, av_enc_video_input_chroma_subsampling)       \
  X(uint32_t, av_enc_video_input_color_lighting)           \
  X(uint32_t, av_enc_video_input_color_nominal_range)      \
  X(uint32_t, av_enc_video_input_color_primaries)          \
  X(uint32_t, av_enc_video_input_color_transfer_function)  \
  X(uint32_t, av_enc_video_input_color_transfer_matrix)    \
  X(bool, av_enc_video_inverse_telecine_enable)            \
  X(uint32_t, av_enc_video_inverse_telecine_threshold)     \
  X(uint32_t, av_enc_video_max_keyframe_distance)          \
  X(uint32_t, av_enc_video_no_of_fields_to_encode)         \
  X(uint64_t, av_enc_video_no_of_fields_to_skip)           \
  X(uint32_t, av_enc_video_output_chroma_resolution)       \
  X(uint32_t, av_enc_video_output_chroma_subsampling)      \
  X(uint32_t, av_enc_video_output_color_lighting)          \
  X(uint32_t, av_enc_video_output_color_nominal_range)     \
  X(uint32_t, av_enc_video_output_color_primaries)         \
  X(uint32_t, av_enc_video_output_color_transfer_function) \
  X(uint32_t, av_enc_video_output_color_transfer_matrix)   \
  X(uint64_t, av_enc_video_output_frame_rate)              \
  X(uint32_t, av_enc_video_output_frame_rate_conversion)   \
  X(uint32_t, av_enc_video_output_scan_type)               \
  X(uint32_t, av_enc_video_pixel_aspect_ratio)             \
  X(uint32_t, av_enc_video_source_film_content)            \
  X(bool, av_enc_video_source_is_bw)                       \
  X(bool, av_enc_mpv_add_seq_end_code)                     \
  X(uint32_t, av_enc_mpv_default_b_picture_count)          \
  X(uint32_t, av_enc_mpv_frame_field_mode)                 \
  X(bool, av_enc_mpv_generate_header_pic_disp_ext)         \
  X(bool, av_enc_mpv_generate_header_pic_ext)              \
  X(bool, av_enc_mpv_generate_header_seq_disp_ext)         \
  X(bool, av_enc_mpv_generate_header_seq_ext)              \
  X(bool, av_enc_mpv_generate_header_seq_scale_ext)        \
  X(bool, av_enc_mpvgop_open)                              \
  X(uint32_t, av_enc_mpvgops_in_seq)                       \
  X(uint32_t, av_enc_mpvgop_size)                          \
  X(uint32_t, av_enc_mpv_intra_dc_precision)               \
  X(uint32_t, av_enc_mpv_intra_vlc_table)                  \
  X(uint32_t, av_enc_mpv_level)                            \
  X(uint32_t, av_enc_mpv_profile)                          \
  X(uint32_t, av_enc_mpvq_scale_type)                      \
  X(std::string, av_enc_mpv_quant_matrix_chroma_intra)     \
  X(std::string, av_enc_mpv_quant_matrix_chroma_non_intra) \
  X(std::string, av_enc_mpv_quant_matrix_intra)            \
  X(std::string, av_enc_mpv_quant_matrix_non_intra)        \
  X(uint32_t, av_enc_mpv_scan_pattern)                     \
  X(uint32_t, av_enc_mpv_scene_detection)                  \
  X(bool, av_enc_mpv_use_concealment_motion_vectors)       \
  X(bool, vdm_not_override_lua_smallvideo_not_use_hwenc_policy)

#define QOVIX_DECLARE_VIDEO_OPTION(type, name) std::optional<type> name;

struct VideoOptions {
  QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_DECLARE_VIDEO_OPTION)
};

// Every field present in `source` is set in `destination` (texts copied);
// true.
bool mergeVideoOptions(VideoOptions* destination, const VideoOptions& source);
// The fields of `now` that are absent or different in `before` (numbers by
// value, texts by bytes).
VideoOptions videoOptionsChanges(const VideoOptions& before, const VideoOptions& now);
bool operator==(const VideoOptions& a, const VideoOptions& b);
inline bool operator!=(const VideoOptions& a, const VideoOptions& b) { return !(a == b); }
// The defaults layer: 640x360 at 15 fps, codec 3, bitrates, key frames every
// 600 frames, hardware encoder on and decoder off, and the online core
// count as the encoder's cores.
VideoOptions defaultVideoOptions();

// Owned by an encoder node stream or the stream manager, which serialise
// every call.
class VideoOptionsLayers : public OptionsLayers<VideoOptions> {
 public:
  VideoOptionsLayers() { initialize(defaultVideoOptions()); }
  VideoOptions changes(const VideoOptions& before, const VideoOptions& now) const override {
    return videoOptionsChanges(before, now);
  }
  bool merge(VideoOptions* destination, const VideoOptions& source) const override {
    return mergeVideoOptions(destination, source);
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_VIDEO_OPTIONS_H_
