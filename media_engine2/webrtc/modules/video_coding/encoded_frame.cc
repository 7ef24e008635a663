#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"

#include <cstring>

namespace webrtc {

namespace {

constexpr uint8_t kNoIndex = 0xFF;

// The header's VP8 part, or an empty one when the variant holds another codec.
VideoHeaderVp8 Vp8Of(const VideoPacketHeader& header) {
  if (header.HoldsCodecHeader<VideoHeaderVp8>()) return header.CodecHeader<VideoHeaderVp8>();
  return VideoHeaderVp8{};
}

const VideoHeaderVp9& Vp9Of(const VideoPacketHeader& header) {
  static const VideoHeaderVp9 kEmpty{};
  if (header.HoldsCodecHeader<VideoHeaderVp9>()) return header.CodecHeader<VideoHeaderVp9>();
  return kEmpty;
}

}  // namespace

VCMEncodedFrame::VCMEncodedFrame() { Reset(); }

VCMEncodedFrame::~VCMEncodedFrame() { delete[] buffer; }

void VCMEncodedFrame::Reset() {
  rtp_timestamp = 0;
  render_time_ms = -1;
  payload_type = 0;
  frame_type = kVideoFrameDelta;
  encoded_width = 0;
  encoded_height = 0;
  _length = 0;
  codec_specific.codecType = kVideoCodecGeneric;
  codec_specific.codecSpecific = CodecSpecificInfoUnion();
  rotation = kVideoRotation_0;
  content_type_ = VideoContentType::UNSPECIFIED;
  complete_frame = false;
  timing_flags = 0xFF;
  rotation_set = false;
}

void VCMEncodedFrame::AdoptBuffer(uint8_t* new_buffer, size_t length, size_t size) {
  delete[] buffer;
  buffer = new_buffer;
  _length = static_cast<uint32_t>(length);
  _size = static_cast<uint32_t>(size);
}

void VCMEncodedFrame::CopyCodecSpecific(const VideoPacketHeader* header) {
  if (header == nullptr) return;
  header_tag = header->tag_byte;
  CodecSpecificInfoUnion& info = codec_specific.codecSpecific;
  switch (header->codec) {
    case kVideoCodecVP8: {
      const VideoHeaderVp8 vp8 = Vp8Of(*header);
      if (codec_specific.codecType != kVideoCodecVP8) {
        info.VP8 = CodecSpecificInfoVP8();
        info.VP8.keyIdx = -1;  // 255 as a byte
        codec_specific.codecType = kVideoCodecVP8;
      }
      info.VP8.nonReference = vp8.non_reference;
      if (vp8.temporal_idx != kNoIndex) {
        info.VP8.temporalIdx = vp8.temporal_idx;
        info.VP8.layerSync = vp8.layer_sync;
      }
      if (vp8.key_idx != -1) info.VP8.keyIdx = static_cast<int8_t>(vp8.key_idx & 0xFF);
      break;
    }
    case kVideoCodecVP9: {
      const VideoHeaderVp9& vp9 = Vp9Of(*header);
      CodecSpecificInfoVP9& out = info.VP9;
      if (codec_specific.codecType != kVideoCodecVP9) {
        out.temporal_idx = 0;
        out.spatial_idx = 0;
        out.gof_idx = 0;
        out.inter_layer_predicted = false;
        codec_specific.codecType = kVideoCodecVP9;
      }
      out.inter_pic_predicted = vp9.inter_pic_predicted;
      out.flexible_mode = vp9.flexible_mode;
      out.num_ref_pics = vp9.num_ref_pics;
      for (int i = 0; i < kMaxVp9RefPics; ++i) out.p_diff[i] = vp9.pid_diff[i];
      out.ss_data_available = vp9.ss_data_available;
      if (vp9.temporal_idx != kNoIndex) {
        out.temporal_idx = vp9.temporal_idx;
        out.temporal_up_switch = vp9.temporal_up_switch;
      }
      if (vp9.spatial_idx != kNoIndex) {
        out.spatial_idx = vp9.spatial_idx;
        out.inter_layer_predicted = vp9.inter_layer_predicted;
      }
      if (vp9.gof_idx != kNoIndex) out.gof_idx = vp9.gof_idx;
      if (vp9.ss_data_available) {
        out.num_spatial_layers = vp9.num_spatial_layers;
        out.spatial_layer_resolution_present = vp9.spatial_layer_resolution_present;
        if (vp9.spatial_layer_resolution_present) {
          for (int i = 0; i < vp9.num_spatial_layers && i < kMaxVp9NumberOfSpatialLayers; ++i) {
            out.width[i] = vp9.width[i];
            out.height[i] = vp9.height[i];
          }
        }
        const int frames = vp9.gof.num_frames_in_gof;
        out.gof.num_frames_in_gof = static_cast<size_t>(frames);
        for (int f = 0; f < frames && f < kMaxVp9FramesInGof; ++f) {
          out.gof.temporal_idx[f] = vp9.gof.temporal_idx[f];
          out.gof.temporal_up_switch[f] = vp9.gof.temporal_up_switch[f];
          out.gof.num_ref_pics[f] = vp9.gof.num_ref_pics[f];
          std::memcpy(out.gof.pid_diff[f], vp9.gof.pid_diff[f], kMaxVp9RefPics);
        }
      }
      break;
    }
    case kVideoCodecH264:
      codec_specific.codecType = kVideoCodecH264;
      info.H264.flags = header->video_flag;
      break;
    case kVideoCodecH265:
      codec_specific.codecType = kVideoCodecH265;
      break;
    default:
      codec_specific.codecType = kVideoCodecGeneric;
      break;
  }
}

}  // namespace webrtc
