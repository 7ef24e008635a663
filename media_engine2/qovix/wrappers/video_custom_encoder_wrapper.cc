#include "media_engine2/qovix/wrappers/video_custom_encoder_wrapper.h"

#include <utility>

#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"

namespace webrtc {

namespace {

constexpr int kSourceVp8 = 1;
constexpr int kSourceH264 = 2;
constexpr int kSourceGeneric = 6;
constexpr int kSourceKey = 3;
constexpr int kSourceDelta = 4;
constexpr int kSourceDroppable = 6;

VideoRotation toRotation(int degrees) {
  switch (degrees) {
    case 90:
      return kVideoRotation_90;
    case 180:
      return kVideoRotation_180;
    case 270:
      return kVideoRotation_270;
    default:
      return kVideoRotation_0;
  }
}

}  // namespace

VideoCustomEncoderWrapper::VideoCustomEncoderWrapper(
    std::shared_ptr<ExternalEncodedFrameSource> source, FrameTimestampGenerator::Clock clock)
    : source_(std::move(source)), timestamps_(clock) {
  if (source_) source_->setObserver(this);
}

VideoCustomEncoderWrapper::~VideoCustomEncoderWrapper() {
  if (source_) source_->clearObserver();
}

int32_t VideoCustomEncoderWrapper::RegisterEncodeCompleteCallback(Callback* callback) {
  rtc::ScopedMutexLock lock(&mutex_);
  callback_ = callback;
  return 0;
}

int VideoCustomEncoderWrapper::stopObserving() { return source_ ? source_->clearObserver() : 0; }

int VideoCustomEncoderWrapper::deliverFrame(const ExternalEncodedFrame& frame) {
  rtc::ScopedMutexLock lock(&mutex_);
  if (callback_ == nullptr) return 0;
  if (drop_next_) {
    drop_next_ = false;
    return 0;
  }
  if (frame.codecType != kSourceVp8 && frame.codecType != kSourceH264 &&
      frame.codecType != kSourceGeneric) {
    return -1;
  }
  // The image owns a copy whose capacity is the real length: the stream's
  // packetiser and the metadata writer may read up to the capacity.
  buffer_.assign(frame.data, frame.data == nullptr ? frame.data : frame.data + frame.length);
  EncodedImage image(buffer_.data(), buffer_.size(), buffer_.size());
  image.complete_frame = true;
  image.encoded_width = static_cast<uint32_t>(frame.width > 0 ? frame.width : 0);
  image.encoded_height = static_cast<uint32_t>(frame.height > 0 ? frame.height : 0);
  const int64_t t = timestamps_.next(frame.frameRate);
  image.rtp_timestamp = static_cast<uint32_t>(t * 90);
  image.capture_time_ms = t;
  image.ntp_time_ms = t;
  switch (frame.frameType) {
    case kSourceKey:
      image.frame_type = kVideoFrameKey;
      break;
    case kSourceDelta:
    case kSourceDroppable:
      image.frame_type = kVideoFrameDelta;
      break;
    default:
      image.frame_type = kEmptyFrame;
      break;
  }
  image.rotation = toRotation(frame.rotation);

  const bool droppable = frame.frameType == kSourceDroppable;
  CodecSpecificInfo info;
  RtpFragmentationHeader fragmentation;
  const RtpFragmentationHeader* fragments = &fragmentation;
  if (frame.codecType == kSourceVp8) {
    info.codecType = kVideoCodecVP8;
    info.codec_name = "libvpx";
    info.codecSpecific.VP8.nonReference = droppable;
    info.codecSpecific.VP8.simulcastIdx = 0;
    info.codecSpecific.VP8.temporalIdx = kNoTemporalIdx;
    info.codecSpecific.VP8.layerSync = false;
    info.codecSpecific.VP8.keyIdx = -1;
    fragmentation.allocate(1);
    fragmentation.fragmentationOffset[0] = 0;
    fragmentation.fragmentationLength[0] = static_cast<uint32_t>(buffer_.size());
  } else if (frame.codecType == kSourceH264) {
    info.codecType = kVideoCodecH264;
    info.codec_name = "open264";
    info.codecSpecific.H264.packetization_mode = kH264NonInterleaved;
    info.codecSpecific.H264.simulcast_idx = 0;
    info.codecSpecific.H264.non_reference = droppable ? 1 : 0;
    const std::vector<H264::NaluIndex> nalus =
        H264::FindNaluIndices(buffer_.data(), buffer_.size());
    fragmentation.allocate(nalus.size());
    for (size_t i = 0; i < nalus.size(); ++i) {
      fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(nalus[i].payload_start_offset);
      fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nalus[i].payload_size);
    }
  } else {
    info.codecType = kVideoCodecGeneric;
    info.codec_name = "generic";
    info.codecSpecific.generic.simulcast_idx = 0;
    fragments = nullptr;
  }

  // The frame's picture id and the picture it refers to (-1: none).
  info.frame_number = picture_id_;
  if (frame.frameType == kSourceKey) {
    info.ref_frame_number = -1;
    last_reference_ = picture_id_;
  } else {
    info.ref_frame_number = last_reference_;
    if (!droppable) last_reference_ = picture_id_;
  }
  picture_id_ += 1;

  const Callback::Result result = callback_->OnEncodedFrame(image, &info, fragments);
  drop_next_ = result.drop_next_frame;
  return result.error != Callback::Result::OK ? -1 : 0;
}

}  // namespace webrtc
