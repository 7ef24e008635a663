#include "media_engine2/webrtc/media/engine/qovix_video_encoder_wrapper.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/common_video/h264/sei_writer.h"
#include "media_engine2/webrtc/common_video/webrtc_libyuv.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {
namespace {

constexpr char kTag[] = "[AVE]";
constexpr size_t kSeiScratchSlack = 1024;
constexpr uint8_t kSeiNalHeader = 6;
constexpr uint8_t kRbspTrailingByte = 0x80;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// The wrapper's clock: the system's millisecond clock, read from the media
// engine's own monotonic clock so the engine stays off the SDK runtime.
int64_t NowMs() { return rtc::ClockNowMillis(); }

}  // namespace

EncoderCandidateList::EncoderCandidateList(CreateFunction create, std::vector<int32_t> hardware_ids,
                                           std::vector<int32_t> software_ids)
    : create_(std::move(create)),
      hardware_ids_(std::move(hardware_ids)),
      software_ids_(std::move(software_ids)) {}

EncoderCandidateList::~EncoderCandidateList() = default;

std::unique_ptr<VideoEncoder> EncoderCandidateList::NextEncoder(bool* hardware) {
  const int32_t hardware_count = static_cast<int32_t>(hardware_ids_.size());
  const int32_t total = hardware_count + static_cast<int32_t>(software_ids_.size());
  while (true) {
    ++position_;
    if (position_ >= total) {
      position_ = total;  // stays exhausted
      return nullptr;
    }
    const bool from_hardware = position_ < hardware_count;
    *hardware = from_hardware;
    const int32_t id =
        from_hardware ? hardware_ids_[position_] : software_ids_[position_ - hardware_count];
    if (!create_) continue;
    std::unique_ptr<VideoEncoder> encoder = create_(id);
    if (encoder) return encoder;
  }
}

QovixVideoEncoderWrapper::QovixVideoEncoderWrapper(const std::string& codec_name,
                                                   std::unique_ptr<EncoderCandidateList> candidates)
    : codec_name_(codec_name), candidates_(std::move(candidates)) {}

QovixVideoEncoderWrapper::~QovixVideoEncoderWrapper() = default;

int32_t QovixVideoEncoderWrapper::InitEncode(const VideoCodec* codec_settings,
                                             int32_t number_of_cores, uint32_t max_payload_size) {
  if (codec_settings == nullptr) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  codec_settings_ = *codec_settings;
  number_of_cores_ = number_of_cores;
  max_payload_size_ = max_payload_size;
  std::vector<uint8_t>(
      CalcBufferSize(VideoType::kI420, codec_settings->width, codec_settings->height) +
      kSeiScratchSlack)
      .swap(sei_scratch_);
  if (encoder_ && encoder_->InitEncode(&codec_settings_, number_of_cores_, max_payload_size_) ==
                      WEBRTC_VIDEO_CODEC_SUCCESS) {
    return WEBRTC_VIDEO_CODEC_SUCCESS;
  }
  return CreateAndInitEncoder();
}

int32_t QovixVideoEncoderWrapper::CreateAndInitEncoder() {
  RTC_LOG(LS_INFO) << kTag << ": CreateAndInitEncoder.";
  if (!candidates_) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  std::unique_ptr<VideoEncoder> candidate = candidates_->NextEncoder(&hardware_);
  while (candidate) {
    if (candidate->InitEncode(&codec_settings_, number_of_cores_, max_payload_size_) ==
        WEBRTC_VIDEO_CODEC_SUCCESS) {
      RTC_LOG(LS_INFO) << kTag << ": Encoder " << candidate->GetImplementationName()
                       << " Init Succeeds.";
      encoder_ = std::move(candidate);
      return WEBRTC_VIDEO_CODEC_SUCCESS;
    }
    std::unique_ptr<VideoEncoder> next = candidates_->NextEncoder(&hardware_);
    candidate = std::move(next);  // destroys the failed one
  }
  return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
}

int32_t QovixVideoEncoderWrapper::RegisterEncodeCompleteCallback(VideoEncoder::Callback* callback) {
  callback_ = callback;
  if (encoder_) encoder_->RegisterEncodeCompleteCallback(this);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t QovixVideoEncoderWrapper::Release() {
  if (encoder_) encoder_->Release();
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t QovixVideoEncoderWrapper::Encode(const VideoFrame& frame,
                                         const CodecSpecificInfo* codec_specific_info,
                                         const std::vector<FrameType>* frame_types) {
  if (!encoder_) return WEBRTC_VIDEO_CODEC_FAILURE;
  encode_start_ms_ = NowMs();
  frame_path_times_ = frame.frame_path_times();
  processing_intervals_ = frame.processing_intervals();
  stage_intervals_ = frame.stage_intervals();
  const rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  i422_fake_ = buffer && buffer->type() == VideoFrameBuffer::Type::kI422Fake;

  CodecSpecificInfo info;
  if (codec_specific_info != nullptr) {
    info.codecType = codec_specific_info->codecType;
    info.codecSpecific = codec_specific_info->codecSpecific;
  }
  info.metadata = frame.metadata();
  return encoder_->Encode(frame, &info, frame_types);
}

int32_t QovixVideoEncoderWrapper::SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) {
  if (encoder_) encoder_->SetChannelParameters(packet_loss, rtt_ms);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t QovixVideoEncoderWrapper::SetRates(uint32_t bitrate_kbps, uint32_t framerate) {
  if (encoder_) encoder_->SetRates(bitrate_kbps, framerate);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t QovixVideoEncoderWrapper::SetRateAllocation(const VideoBitrateAllocation& allocation,
                                                    uint32_t framerate) {
  if (encoder_) encoder_->SetRateAllocation(allocation, framerate);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

ScalingSettings QovixVideoEncoderWrapper::GetScalingSettings() const {
  return encoder_ ? encoder_->GetScalingSettings() : ScalingSettings();
}

bool QovixVideoEncoderWrapper::HandlesNativeBuffers() const {
  return encoder_ ? encoder_->HandlesNativeBuffers() : false;
}

const char* QovixVideoEncoderWrapper::GetImplementationName() const {
  return encoder_ ? encoder_->GetImplementationName() : "qovix_video_encoder_wrapper";
}

void QovixVideoEncoderWrapper::SetReferenceHints(const ReferenceHints& hints) {
  if (encoder_) encoder_->SetReferenceHints(hints);
}

void QovixVideoEncoderWrapper::ReportDroppedFrame(uint8_t reason) {
  if (callback_ != nullptr) callback_->ReportDroppedFrame(reason);
}

VideoEncoder::Callback::Result QovixVideoEncoderWrapper::OnEncodedFrame(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RtpFragmentationHeader* fragmentation) {
  if (callback_ == nullptr) return Result(Result::ERROR_SEND_FAILED, 0);

  EncodedImage image = encoded_image;
  const int64_t now = NowMs();
  image.frame_path_times = frame_path_times_;
  image.processing_intervals = processing_intervals_;
  image.stage_intervals = stage_intervals_;
  image.stage_intervals[0].begin_ms = encode_start_ms_;
  image.stage_intervals[0].end_ms = now;
  image.e2e_first_time_ms = frame_path_times_[0];  // frame time
  image.e2e_second_time_ms = now;                  // output time

  if (codec_specific_info == nullptr)
    return callback_->OnEncodedFrame(image, nullptr, fragmentation);
  CodecSpecificInfo info = *codec_specific_info;
  i422_fake_ = i422_fake_ && info.codecType == kVideoCodecH264;
  if (info.codecType == kVideoCodecVP8) {
    info.codecSpecific.VP8.hardware_encoded = hardware_ ? 1 : 0;
  } else if (info.codecType == kVideoCodecH264) {
    info.codecSpecific.H264.i422_fake = i422_fake_ ? 1 : 0;
    info.codecSpecific.H264.hardware_encoded = hardware_ ? 1 : 0;
  }
  Result result;
  if (fragmentation != nullptr && DeliverWithSei(image, info, *fragmentation, &result)) {
    return result;
  }
  return callback_->OnEncodedFrame(image, &info, fragmentation);
}

bool QovixVideoEncoderWrapper::DeliverWithSei(const EncodedImage& image,
                                              const CodecSpecificInfo& info,
                                              const RtpFragmentationHeader& fragmentation,
                                              Result* result) {
  const size_t count = fragmentation.fragmentationVectorSize;
  if (info.codecType != kVideoCodecH264 || count < 1 || info.metadata.empty()) return false;
  rtc::Buffer sei;
  const size_t sei_size =
      H264::SeiWriter(kSeiNalHeader, H264::kMetadataSeiPayloadType, info.metadata.data(),
                      info.metadata.size(), kRbspTrailingByte, &sei);
  if (sei_size == 0) return false;

  // Every fragment must lie in the image behind 4 bytes of its own (a 4-byte
  // start code): those bytes are rewritten below.
  const size_t length = image._length;
  size_t previous_end = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = fragmentation.fragmentationOffset[i];
    const size_t fragment_length = fragmentation.fragmentationLength[i];
    if (offset < 4 || offset - 4 < previous_end || offset > length ||
        fragment_length > length - offset || image.buffer == nullptr) {
      if (!logged_sei_layout_) {
        logged_sei_layout_ = true;
        RTC_LOG(LS_WARNING) << kTag
                            << ": NAL units without 4-byte start codes; frames go without "
                               "metadata SEI.";
      }
      return false;
    }
    previous_end = offset + fragment_length;
  }

  const size_t total = length + sei_size + 4;
  if (sei_scratch_.size() < total) sei_scratch_.resize(total);
  uint8_t* out = sei_scratch_.data();
  const size_t last = count - 1;
  const size_t last_offset = fragmentation.fragmentationOffset[last];
  const size_t last_length = fragmentation.fragmentationLength[last];

  // Everything before the last NAL unit stays where it was.
  memcpy(out, image.buffer, last_offset);
  for (size_t i = 0; i < last; ++i) {
    memcpy(out + fragmentation.fragmentationOffset[i] - 4, kStartCode, 4);
  }
  memcpy(out + last_offset - 4, kStartCode, 4);
  memcpy(out + last_offset, sei.data(), sei_size);
  memcpy(out + last_offset + sei_size, kStartCode, 4);
  memcpy(out + last_offset + sei_size + 4, image.buffer + last_offset, length - last_offset);

  RtpFragmentationHeader with_sei;
  with_sei.allocate(count + 1);
  for (size_t i = 0; i < last; ++i) {
    with_sei.fragmentationOffset[i] = fragmentation.fragmentationOffset[i];
    with_sei.fragmentationLength[i] = fragmentation.fragmentationLength[i];
    with_sei.fragmentationTimeDiff[i] = fragmentation.fragmentationTimeDiff[i];
    with_sei.fragmentationPlType[i] = fragmentation.fragmentationPlType[i];
  }
  for (size_t i = last; i <= last + 1; ++i) {
    with_sei.fragmentationTimeDiff[i] = fragmentation.fragmentationTimeDiff[last];
    with_sei.fragmentationPlType[i] = fragmentation.fragmentationPlType[last];
  }
  with_sei.fragmentationOffset[last] = static_cast<uint32_t>(last_offset);
  with_sei.fragmentationLength[last] = static_cast<uint32_t>(sei_size);
  with_sei.fragmentationOffset[last + 1] = static_cast<uint32_t>(last_offset + sei_size + 4);
  with_sei.fragmentationLength[last + 1] = static_cast<uint32_t>(last_length);

  EncodedImage copy = image;
  copy.buffer = out;
  copy._length = static_cast<uint32_t>(total);
  copy._size = static_cast<uint32_t>(total);
  *result = callback_->OnEncodedFrame(copy, &info, &with_sei);
  return true;
}

}  // namespace webrtc
