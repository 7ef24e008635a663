#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_

// Codec-specific information an encoder hands with each encoded image. The
// RTP video sender turns it into the video packet header of the image's
// packets (RtpPayloadParams). The per-codec part is chosen by `codecType`;
// a new record is all zero there.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video/video_codec_type.h"

namespace webrtc {

constexpr uint8_t kNoTemporalIdx = 0xFF;
constexpr int kMaxVp9RefPics = 3;
constexpr int kMaxVp9FramesInGof = 0xFF;
constexpr int kMaxVp9NumberOfSpatialLayers = 8;

enum H264PacketizationMode : int32_t {
  kH264NonInterleaved = 0,  // several NAL units per packet allowed
  kH264SingleNalUnit = 1,
};

struct CodecSpecificInfoVP8 {
  bool nonReference;
  uint8_t simulcastIdx;
  uint8_t temporalIdx;  // kNoTemporalIdx: no temporal layers
  bool layerSync;
  int8_t keyIdx;  // -1: none
  uint8_t hardware_encoded;
};

// How the frames of a VP9 group of frames reference each other.
struct GofInfoVP9 {
  size_t num_frames_in_gof;
  uint8_t temporal_idx[kMaxVp9FramesInGof];
  bool temporal_up_switch[kMaxVp9FramesInGof];
  uint8_t num_ref_pics[kMaxVp9FramesInGof];
  uint8_t pid_diff[kMaxVp9FramesInGof][kMaxVp9RefPics];
};

struct CodecSpecificInfoVP9 {
  bool first_frame_in_picture;  // first spatial layer of the picture
  bool inter_pic_predicted;
  bool flexible_mode;
  bool ss_data_available;  // the scalability structure below is present
  uint8_t temporal_idx;
  uint8_t spatial_idx;
  bool temporal_up_switch;
  bool inter_layer_predicted;
  uint8_t gof_idx;
  uint8_t num_spatial_layers;
  bool spatial_layer_resolution_present;
  uint16_t width[kMaxVp9NumberOfSpatialLayers];
  uint16_t height[kMaxVp9NumberOfSpatialLayers];
  GofInfoVP9 gof;
  uint8_t num_ref_pics;  // flexible mode
  uint8_t p_diff[kMaxVp9RefPics];
  bool end_of_picture;
};

struct CodecSpecificInfoGeneric {
  uint8_t simulcast_idx;
};

struct CodecSpecificInfoH264 {
  H264PacketizationMode packetization_mode;
  uint8_t simulcast_idx;
  uint8_t hardware_encoded;  // at the same place as the VP8 flag
  uint8_t i422_fake;
  uint8_t non_reference;
  int32_t value;
  bool has_frame_number;
  int32_t frame_number;
  int32_t reference_id;
  uint8_t flags;
};

union CodecSpecificInfoUnion {
  CodecSpecificInfoGeneric generic;
  CodecSpecificInfoVP8 VP8;
  CodecSpecificInfoVP9 VP9;
  CodecSpecificInfoH264 H264;
};

struct CodecSpecificInfo {
  CodecSpecificInfo() : codecSpecific() {}

  VideoCodecType codecType = kVideoCodecGeneric;
  const char* codec_name = nullptr;  // owned by the encoder; may be null
  std::vector<uint8_t> metadata;
  CodecSpecificInfoUnion codecSpecific;
  // The system's own frame numbering, copied into every packet header of
  // the frame; -1: none.
  int32_t frame_id = -1;
  int32_t frame_number = -1;
  int32_t ref_frame_number = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INCLUDE_VIDEO_CODEC_INTERFACE_H_
