#include "sek_sdk/src/engine_adapter/video/video_encoded_frame_receiver.h"

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr int32_t kSdkH264 = 2;
constexpr int32_t kSdkGeneric = 6;
constexpr int32_t kKeyFrame = 3;
constexpr int32_t kDeltaFrame = 4;
constexpr int32_t kDroppableDelta = 6;
// Buffers this short never hold a parsable sequence parameter set.
constexpr size_t kMinSpsSearchLength = 6;

// The picture size of the first SPS of an Annex-B buffer (4:2:0 cropping).
bool sizeFromSps(const uint8_t* data, size_t length, int32_t* width, int32_t* height) {
  if (data == nullptr || length < kMinSpsSearchLength) return false;
  for (const webrtc::H264::NaluIndex& index : webrtc::H264::FindNaluIndices(data, length)) {
    if (index.payload_size < 2) continue;
    const uint8_t* unit = data + index.payload_start_offset;
    if (webrtc::H264::ParseNaluType(unit[0]) != webrtc::H264::kSps) continue;
    absl::optional<webrtc::SpsParser::SpsState> sps =
        webrtc::SpsParser::ParseSps(unit + 1, index.payload_size - 1);
    if (!sps) return false;
    const int64_t field_factor = 2 - static_cast<int64_t>(sps->frame_mbs_only_flag);
    const int64_t w =
        (static_cast<int64_t>(sps->pic_width_in_mbs_minus1) + 1) * 16 -
        2 * (static_cast<int64_t>(sps->frame_crop_left_offset) + sps->frame_crop_right_offset);
    const int64_t h =
        field_factor * (static_cast<int64_t>(sps->pic_height_in_map_units_minus1) + 1) * 16 -
        2 * field_factor *
            (static_cast<int64_t>(sps->frame_crop_top_offset) + sps->frame_crop_bottom_offset);
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return true;
  }
  return false;
}

bool droppable(const webrtc::CodecSpecificInfo* info) {
  if (info == nullptr) return false;
  if (info->codecType == webrtc::kVideoCodecH264)
    return info->codecSpecific.H264.non_reference != 0;
  if (info->codecType == webrtc::kVideoCodecVP8) return info->codecSpecific.VP8.nonReference;
  return false;
}

}  // namespace

int32_t EncodedFrameReceiver::Decode(const webrtc::EncodedImage& input_image, bool missing_frames,
                                     const webrtc::CodecSpecificInfo* codec_specific_info,
                                     int64_t render_time_ms) {
  (void)missing_frames;
  (void)render_time_ms;
  ReceivedEncodedFrameInfo info;
  info.codecType = codecForPayloadType(payload_type_);
  info.frameType = sourceFrameType(static_cast<int32_t>(input_image.frame_type));
  const uint8_t* data = input_image.buffer;
  size_t length = data == nullptr ? 0 : input_image._length;
  if (info.frameType == kKeyFrame) {
    if (input_image.encoded_width != 0) {
      width_ = static_cast<int32_t>(input_image.encoded_width);
      height_ = static_cast<int32_t>(input_image.encoded_height);
    } else if (info.codecType == kSdkH264) {
      int32_t width = 0;
      int32_t height = 0;
      if (sizeFromSps(data, length, &width, &height)) {
        width_ = width;
        height_ = height;
      }
    }
  }
  info.width = width_;
  info.height = height_;
  info.rotation = static_cast<int32_t>(input_image.rotation);
  info.uid = uid_;
  if (times_ != nullptr) {
    info.internalSendTs = times_->internalSendTime(uid_, stream_, input_image.rtp_timestamp);
    info.renderTimeMs = times_->renderTime(uid_, stream_, input_image.rtp_timestamp);
  }
  if (info.codecType == kSdkGeneric) {
    // The last byte counts the sender's trailing bytes; one that reaches the
    // frame's own length would cut past its start.
    if (length == 0 || data[length - 1] >= length) {
      static bool logged = false;
      if (!logged) {
        logged = true;
        commons::log(commons::kLogWarning,
                     "%s: Drop generic frame with trailing length %u of %zu bytes", "[VND]",
                     length == 0 ? 0u : static_cast<unsigned>(data[length - 1]), length);
      }
      return -1;
    }
    length -= data[length - 1];
  }
  if (info.frameType == kDeltaFrame && droppable(codec_specific_info)) {
    info.frameType = kDroppableDelta;
  }
  if (observer_ != nullptr) observer_->onEncodedVideoFrame(data, length, info);
  return 0;
}

}  // namespace rtc
}  // namespace qovix
