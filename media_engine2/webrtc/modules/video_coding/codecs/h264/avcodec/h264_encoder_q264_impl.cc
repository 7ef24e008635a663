#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_encoder_q264_impl.h"

#include <algorithm>

#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

// Bytes the rewritten frame may add to an I420 frame's size (SEI, longer
// start codes, the rewritten SPS).
constexpr size_t kImageSlack = 4004;
constexpr size_t kOutputSlack = 4096;
constexpr int64_t kPrintIntervalMs = 10000;
constexpr int kLowQpThreshold = 24;
constexpr int kHighQpThreshold = 37;
// Rate-control restarts (each a key frame) at most this often.
constexpr int64_t kRateRestartSpacingMs = 2000;

size_t I420Size(int width, int height) {
  return static_cast<size_t>(width) * height +
         2 * (static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
}

int64_t NowMs() { return RealTimeClock()->TimeInMilliseconds(); }

}  // namespace

Q264LayerEncoder::~Q264LayerEncoder() { CloseHandle(); }

void Q264LayerEncoder::CloseHandle() {
  parser_.ResetReferences();
  parser_.SetTargetSize(params_.f[q264::kWidth], params_.f[q264::kHeight]);
  if (handle_) q264::Destroy(handle_);
  handle_ = nullptr;
}

void Q264LayerEncoder::OpenHandle() {
  rate_floor_kbps_ = 0;
  RTC_LOG(LS_INFO) << "Encoder rc method =  " << params_.f[q264::kRcMode];
  RTC_LOG(LS_INFO) << "Encoder profile =  " << params_.f[q264::kProfile];
  handle_ = q264::Create(&params_);
  if (handle_) q264::SetComplexity(handle_, params_.f[q264::kComplexity]);
}

void Q264LayerEncoder::Open(const Q264LayerConfig& config) {
  CloseHandle();
  std::copy(config.f.begin(), config.f.begin() + q264::kCreateFields, params_.f);
  params_.entropy_coding_mode = config.entropy_coding_mode;
  const int width = params_.f[q264::kWidth];
  const int height = params_.f[q264::kHeight];
  image_buffer_.assign(I420Size(width, height) + kImageSlack, 0);
  output_.assign(static_cast<size_t>(width) * height * 3 / 2 + kOutputSlack, 0);
  image_ = EncodedImage(image_buffer_.data(), 0, image_buffer_.size());
  bitrate_kbps_ = config.f[29];
  frame_rate_ = static_cast<int64_t>(q264::FloatField(params_, q264::kFrameRate));
  feedback_count_ = 0;
  feedback_acknowledged_ = 0;
  parser_.SetTargetSize(width, height);
  opened_ = true;
}

void Q264LayerEncoder::SetReferenceHints(const ReferenceHints& hints) {
  // The stock encoder has no slice-count option; the count is not applied.
  if (hints.good_frame_ids.empty() || hints.many_receivers) return;
  const int added = static_cast<int>(hints.good_frame_ids.size());
  if (feedback_count_ + added <= kMaxFeedback) {
    std::copy(hints.good_frame_ids.begin(), hints.good_frame_ids.end(),
              feedback_.begin() + feedback_count_);
    feedback_count_ += added;
  } else if (added < kMaxFeedback) {
    const int keep = kMaxFeedback - added;
    std::copy(hints.good_frame_ids.begin(), hints.good_frame_ids.end(), feedback_.begin() + keep);
    feedback_count_ = kMaxFeedback;
  } else {
    std::copy(hints.good_frame_ids.end() - kMaxFeedback, hints.good_frame_ids.end(),
              feedback_.begin());
    feedback_count_ = kMaxFeedback;
  }
}

int32_t Q264LayerEncoder::Encode(const VideoFrame& frame, CodecSpecificInfo* info,
                                 const std::vector<FrameType>* frame_types) {
  if (!opened_ || !callback_) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  if (!frame.video_frame_buffer()) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  if (!handle_) {
    CloseHandle();
    OpenHandle();
    if (!handle_) return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  const bool key_frame_wanted =
      frame_types && !frame_types->empty() && (*frame_types)[0] == kVideoFrameKey;
  rtc::scoped_refptr<I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
  if (!buffer || !buffer->DataY() || !buffer->DataU() || !buffer->DataV() ||
      buffer->StrideY() < buffer->width()) {
    RTC_LOG(LS_ERROR) << "raw_image_plane err,yuv addr["
                      << static_cast<const void*>(buffer ? buffer->DataY() : nullptr) << ","
                      << static_cast<const void*>(buffer ? buffer->DataU() : nullptr) << ","
                      << static_cast<const void*>(buffer ? buffer->DataV() : nullptr)
                      << "],stride width(" << (buffer ? buffer->StrideY() : 0) << ","
                      << (buffer ? buffer->width() : 0) << ")";
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  raw_.plane[0] = buffer->DataY();
  raw_.plane[1] = buffer->DataU();
  raw_.plane[2] = buffer->DataV();
  raw_.stride[0] = buffer->StrideY();
  raw_.stride[1] = buffer->StrideU();
  raw_.stride[2] = buffer->StrideV();
  raw_.width = buffer->width();
  raw_.height = buffer->height();
  const int64_t now_ms = NowMs();
  // OpenH264's bitrate mode pays back at its maximum QP every bit it spent
  // over a rate it could not reach there (a thin link, a rate cut for
  // protection): after a long spell it stays at a fraction of a restored
  // rate for many seconds. Once the rate has at least doubled from its
  // lowest while the encoder still sits at the maximum QP, a fresh handle
  // starts from the new rate, with a key frame.
  if (rate_floor_kbps_ > 0 && bitrate_kbps_ >= 2 * rate_floor_kbps_ &&
      q264::GetFrameQp(handle_) >= params_.f[q264::kMaxQp] &&
      (rate_restart_ms_ < 0 || now_ms - rate_restart_ms_ >= kRateRestartSpacingMs)) {
    RTC_LOG(LS_INFO) << "Restarting the rate control at " << bitrate_kbps_ << " kbps (lowest "
                     << rate_floor_kbps_ << " kbps, QP at its maximum).";
    CloseHandle();
    OpenHandle();
    if (!handle_) return WEBRTC_VIDEO_CODEC_FAILURE;
    rate_restart_ms_ = now_ms;
    rate_floor_kbps_ = bitrate_kbps_;
  }
  if (rate_floor_kbps_ <= 0 || bitrate_kbps_ < rate_floor_kbps_) rate_floor_kbps_ = bitrate_kbps_;
  q264::ForceKeyFrame(handle_, key_frame_wanted);
  q264::SetRates(handle_, bitrate_kbps_, static_cast<float>(frame_rate_));
  q264::SetFrameIndex(handle_, frame_index_ + 1);
  raw_.encode_start_ms = now_ms;
  const int n = q264::Encode(handle_, raw_, output_.data(), output_.size());
  if (n < 0) {
    RTC_LOG(LS_ERROR) << "Reopen Encoder due to Failure.";
    CloseHandle();
    OpenHandle();
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  frame_index_ = q264::GetFrameIndex(handle_);
  const int kind = q264::GetFrameType(handle_);
  const FrameType frame_type = (kind == 1 || kind == 2) ? kVideoFrameKey : kVideoFrameDelta;
  RtpFragmentationHeader fragmentation;
  size_t image_length = 0;
  bool has_reference_nal = false;
  if (n > 0) {
    parser_.SetTargetSize(params_.f[q264::kWidth], params_.f[q264::kHeight]);
    if (parser_.ParseFrame(output_.data(), static_cast<size_t>(n)) != 0) {
      RTC_LOG(LS_ERROR) << "Parse Encoded Frame Failure.";
      return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    const int64_t copied = parser_.CopyFrame(image_buffer_.data(), image_buffer_.size(),
                                             output_.data(), static_cast<size_t>(n), frame_index_);
    if (copied < 0) return WEBRTC_VIDEO_CODEC_FAILURE;
    image_length = static_cast<size_t>(copied);
    if (print_window_start_ms_ < 0) print_window_start_ms_ = now_ms;
    if (now_ms - print_window_start_ms_ > kPrintIntervalMs) {
      RTC_LOG(LS_ERROR) << "calc time > PRINT_INTERVAL";
      print_window_start_ms_ = now_ms;
    }
    if (parser_.BuildNaluIndex(image_buffer_.data(), image_length) == 0) {
      const h264_parser::NaluIndex& index = parser_.nalu_index();
      fragmentation.allocate(index.offsets.size());
      fragmentation.fragmentationVectorSize = static_cast<uint16_t>(index.offsets.size());
      for (size_t i = 0; i < index.offsets.size(); ++i) {
        fragmentation.fragmentationOffset[i] = index.offsets[i];
        fragmentation.fragmentationLength[i] = index.sizes[i];
        fragmentation.fragmentationPlType[i] = 0;
        fragmentation.fragmentationTimeDiff[i] = 0;
        if (((image_buffer_[index.offsets[i]] >> 5) & 3) == 3) has_reference_nal = true;
      }
    }
  }
  if (frame_type != kVideoFrameKey && !has_reference_nal)
    info->codecSpecific.H264.non_reference = 1;
  if (params_.f[q264::kFeedback] == 1) {
    // The stock encoder takes no feedback list; what it would acknowledge is
    // the list itself, which starts over with every frame.
    feedback_acknowledged_ = feedback_count_ > 0 ? 1 : 0;
    feedback_count_ = 0;
  }
  if (image_length == 0) return WEBRTC_VIDEO_CODEC_SUCCESS;
  image_._length = static_cast<uint32_t>(image_length);
  if (layer_index_ == 0) image_.qp_ = q264::GetFrameQp(handle_);
  image_.frame_type = frame_type;
  image_.rtp_timestamp = frame.timestamp();
  image_.capture_time_ms = frame.render_time_ms();
  image_.encoded_width = static_cast<uint32_t>(raw_.width);
  image_.encoded_height = static_cast<uint32_t>(raw_.height);
  image_.rotation = frame.rotation();
  CodecSpecificInfo delivered = *info;
  delivered.codecSpecific.H264.has_frame_number = true;
  delivered.codecSpecific.H264.frame_number = frame_index_;
  delivered.codecSpecific.H264.reference_id = parser_.FirstReferenceId();
  delivered.codecSpecific.H264.flags = 1;
  callback_->OnEncodedFrame(image_, &delivered, &fragmentation);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

H264EncoderQ264Impl::H264EncoderQ264Impl(const cricket::VideoCodecDescription& codec) {
  RTC_CHECK(cricket::CodecNamesEq(codec.name, cricket::kH264CodecName));
  encoders_.reserve(4);
  configurations_.reserve(4);
}

H264EncoderQ264Impl::~H264EncoderQ264Impl() { Release(); }

int32_t H264EncoderQ264Impl::Release() {
  encoders_.clear();
  configurations_.clear();
  encoded_image_callback_ = nullptr;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t H264EncoderQ264Impl::InitEncode(const VideoCodec* codec_settings,
                                        int32_t /*number_of_cores*/,
                                        uint32_t /*max_payload_size*/) {
  if (!codec_settings || codec_settings->codecType != kVideoCodecH264 ||
      codec_settings->maxFramerate == 0 || codec_settings->width == 0 ||
      codec_settings->height == 0) {
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  const int32_t released = Release();
  if (released != WEBRTC_VIDEO_CODEC_SUCCESS) return released;
  const int streams = std::max<int>(1, codec_settings->numberOfSimulcastStreams);
  // One layer only: a second layer's frames would all fail their size check.
  if (streams > 1) return WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED;
  codec_ = *codec_settings;
  configurations_.assign(static_cast<size_t>(streams), Q264LayerConfig());
  for (int i = 0; i < streams; ++i) {
    const SimulcastStream& stream = codec_.simulcastStream[streams - 1 - i];
    if (codec_.numberOfSimulcastStreams > 0 && stream.numberOfTemporalLayers > 1) {
      Release();
      return WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED;
    }
    const bool own_size = codec_.numberOfSimulcastStreams <= 1;
    Q264LayerConfig& c = configurations_[static_cast<size_t>(i)];
    auto& f = c.f;
    q264::CreateParams params;
    const float frame_rate = own_size || stream.maxFramerate <= 0
                                 ? static_cast<float>(codec_.maxFramerate)
                                 : stream.maxFramerate;
    f[0] = 100;
    f[1] = 1;
    f[2] = q264::kKeyPeriodInSeconds;
    f[3] = 512;
    f[5] = i == 0 ? 1537 : 1536;
    f[6] = static_cast<int32_t>(own_size ? codec_.maxBitrate : stream.maxBitrate);
    f[7] = own_size ? codec_.width : stream.width;
    f[8] = own_size ? codec_.height : stream.height;
    q264::SetFloatField(&params, q264::kFrameRate, frame_rate);
    q264::SetFloatField(&params, q264::kMinFrameRate, 5.0f);
    q264::SetFloatField(&params, q264::kRcFrameRate, 0.6f * frame_rate);
    f[9] = params.f[q264::kFrameRate];
    f[10] = params.f[q264::kMinFrameRate];
    f[11] = params.f[q264::kRcFrameRate];
    f[12] = 45;
    f[13] = 18;
    f[14] = 3;
    f[16] = 1;
    f[21] = static_cast<int32_t>(codec_.H264()->keyFrameInterval / frame_rate);
    f[24] = 4;
    f[29] = static_cast<int32_t>(codec_.startBitrate);
    f[30] = static_cast<int32_t>(own_size ? codec_.minBitrate : stream.minBitrate);
    f[31] = static_cast<int32_t>(own_size ? codec_.targetBitrate : stream.targetBitrate);
    f[32] = streams - 1 - i;
    c.entropy_coding_mode = codec_.H264()->entropyCodingModeFlag;
    encoders_.push_back(std::make_unique<Q264LayerEncoder>(i));
    encoders_.back()->Open(c);
    encoders_.back()->SetCallback(encoded_image_callback_);
  }
  RTC_LOG(LS_INFO) << "encoder init - sw: Qovix264Encoder";
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t H264EncoderQ264Impl::RegisterEncodeCompleteCallback(Callback* callback) {
  encoded_image_callback_ = callback;
  for (auto& layer : encoders_) layer->SetCallback(callback);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t H264EncoderQ264Impl::Encode(const VideoFrame& frame,
                                    const CodecSpecificInfo* codec_specific_info,
                                    const std::vector<FrameType>* frame_types) {
  if (encoders_.empty() || configurations_.empty()) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  if (!encoded_image_callback_) {
    RTC_LOG(LS_WARNING) << "InitEncode() has been called, but a callback function "
                        << "has not been set with RegisterEncodeCompleteCallback()";
    return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  }
  int32_t result = WEBRTC_VIDEO_CODEC_SUCCESS;
  for (size_t i = 0; i < encoders_.size(); ++i) {
    const Q264LayerConfig& c = configurations_[i];
    if (frame.width() != c.f[7] || frame.height() != c.f[8]) return WEBRTC_VIDEO_CODEC_FAILURE;
    CodecSpecificInfo info = codec_specific_info ? *codec_specific_info : CodecSpecificInfo();
    info.codecType = kVideoCodecH264;
    info.codecSpecific.H264.value = h264_value_;
    info.codecSpecific.H264.simulcast_idx = static_cast<uint8_t>(c.f[32] & 0xFF);
    result = encoders_[i]->Encode(frame, &info, frame_types);
  }
  return result;
}

int32_t H264EncoderQ264Impl::SetChannelParameters(uint32_t packet_loss, int64_t /*rtt_ms*/) {
  const double loss = packet_loss / 255.0;
  const int32_t level = loss <= 0.001 ? 5 : loss <= 0.03 ? 1 : 0;
  for (auto& layer : encoders_) layer->SetLossLevel(level);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t H264EncoderQ264Impl::SetRateAllocation(const VideoBitrateAllocation& allocation,
                                               uint32_t framerate) {
  if (encoders_.empty()) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  if (framerate == 0) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  const uint32_t sum_kbps = allocation.Sum() / 1000;
  if (codec_.maxBitrate > 0 && codec_.maxBitrate < sum_kbps) {
    RTC_LOG(LS_ERROR) << "bitrate_allocation.get_sum_kbps() > video_codec_.maxBitrate";
  }
  if (codec_.minBitrate > 0 && codec_.minBitrate > sum_kbps) {
    RTC_LOG(LS_ERROR) << "bitrate_allocation.get_sum_kbps() < video_codec_.minBitrate";
  }
  codec_.maxFramerate = framerate;
  const size_t n = encoders_.size();
  for (size_t i = 0; i < n; ++i) {
    const int32_t kbps = static_cast<int32_t>(allocation.SpatialLayerSum(n - 1 - i) / 1000);
    q264::CreateParams params;
    q264::SetFloatField(&params, q264::kFrameRate, static_cast<float>(framerate));
    configurations_[i].f[31] = kbps;
    configurations_[i].f[9] = params.f[q264::kFrameRate];
    encoders_[i]->SetRates(kbps, framerate);
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

ScalingSettings H264EncoderQ264Impl::GetScalingSettings() const {
  return ScalingSettings(kLowQpThreshold, kHighQpThreshold,
                         ScalingSettings::kDefaultMinPixelsPerFrame);
}

const char* H264EncoderQ264Impl::GetImplementationName() const { return "qovix_q264"; }

void H264EncoderQ264Impl::SetReferenceHints(const ReferenceHints& hints) {
  for (auto& layer : encoders_) layer->SetReferenceHints(hints);
}

}  // namespace webrtc
