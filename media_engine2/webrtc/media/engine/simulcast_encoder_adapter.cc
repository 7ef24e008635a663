#include "media_engine2/webrtc/media/engine/simulcast_encoder_adapter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "libyuv/scale.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/modules/video_coding/utility/simulcast_rate_allocator.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr uint32_t kDefaultMinQp = 2;
constexpr uint32_t kDefaultMaxQp = 56;
constexpr uint32_t kLowestStreamMaxQp = 45;
constexpr int kCifPixels = 352 * 288;
constexpr int32_t kComplexityHigher = 2;
constexpr int kMaxTemporalLayers = 4;
constexpr char kBoostedScreenshareQpTrial[] = "WebRTC-BoostedScreenshareQp";

absl::optional<uint32_t> ReadBoostedScreenshareQp() {
  const std::string value = FindFieldTrial(kBoostedScreenshareQpTrial);
  unsigned int qp = 0;
  if (sscanf(value.c_str(), "%u", &qp) != 1) return absl::nullopt;
  return std::min(std::max(qp, 1u), 63u);
}

int32_t VerifyCodec(const VideoCodec* codec, int32_t number_of_cores) {
  if (codec == nullptr || number_of_cores < 1 || codec->maxFramerate < 1) {
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  if (codec->maxBitrate > 0 && codec->startBitrate > codec->maxBitrate) {
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  if (codec->width <= 1 || codec->height <= 1) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  if (codec->codecType == kVideoCodecVP8 && codec->VP8().automaticResizeOn &&
      codec->numberOfSimulcastStreams > 1) {
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

// The top stream has the codec's size and every stream its aspect ratio.
bool ValidSimulcastGeometry(const VideoCodec& codec, int num_streams) {
  const SimulcastStream& top = codec.simulcastStream[num_streams - 1];
  if (top.width != codec.width || top.height != codec.height) return false;
  for (int i = 0; i < num_streams; ++i) {
    const SimulcastStream& s = codec.simulcastStream[i];
    if (static_cast<int64_t>(codec.width) * s.height !=
        static_cast<int64_t>(codec.height) * s.width) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Tags the output of one stream encoder with its stream index.
class SimulcastEncoderAdapter::StreamCallback : public VideoEncoder::Callback {
 public:
  StreamCallback(SimulcastEncoderAdapter* adapter, size_t stream_idx)
      : adapter_(adapter), stream_idx_(stream_idx) {}
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RtpFragmentationHeader* fragmentation) override {
    return adapter_->OnEncodedImage(stream_idx_, image, info, fragmentation);
  }

 private:
  SimulcastEncoderAdapter* const adapter_;
  const size_t stream_idx_;
};

SimulcastEncoderAdapter::StreamInfo::StreamInfo(std::unique_ptr<VideoEncoder> encoder,
                                                std::unique_ptr<StreamCallback> callback,
                                                uint16_t width, uint16_t height, bool send_stream)
    : encoder(std::move(encoder)),
      callback(std::move(callback)),
      width(width),
      height(height),
      send_stream(send_stream) {}
SimulcastEncoderAdapter::StreamInfo::StreamInfo(StreamInfo&&) noexcept = default;
SimulcastEncoderAdapter::StreamInfo& SimulcastEncoderAdapter::StreamInfo::operator=(
    StreamInfo&&) noexcept = default;
SimulcastEncoderAdapter::StreamInfo::~StreamInfo() = default;

SimulcastEncoderAdapter::SimulcastEncoderAdapter(VideoEncoderFactory* factory,
                                                 const SdpVideoFormat& format)
    : factory_(factory),
      video_format_(format),
      implementation_name_("SimulcastEncoderAdapter"),
      boosted_screenshare_qp_(ReadBoostedScreenshareQp()) {}

SimulcastEncoderAdapter::~SimulcastEncoderAdapter() {
  while (!stored_encoders_.empty()) stored_encoders_.pop();
  streams_.clear();
}

int32_t SimulcastEncoderAdapter::Release() {
  while (!streams_.empty()) {
    std::unique_ptr<VideoEncoder> encoder = std::move(streams_.back().encoder);
    encoder->RegisterEncodeCompleteCallback(nullptr);
    encoder->Release();
    streams_.pop_back();  // destroys the stream callback
    stored_encoders_.push(std::move(encoder));
  }
  initialized_ = false;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

VideoCodec SimulcastEncoderAdapter::PopulateStreamCodec(
    const VideoCodec& settings, int stream_index, uint32_t start_bitrate_kbps, bool highest,
    absl::optional<uint32_t> boosted_screenshare_qp) {
  VideoCodec stream = settings;
  const SimulcastStream& s = settings.simulcastStream[stream_index];
  stream.numberOfSimulcastStreams = 0;
  stream.width = s.width;
  stream.height = s.height;
  stream.maxBitrate = s.maxBitrate;
  stream.minBitrate = s.minBitrate;
  stream.qpMax = s.qpMax;
  if (stream_index == 0) {
    if (settings.mode != kScreensharing) {
      stream.qpMax = kLowestStreamMaxQp;
    } else if (boosted_screenshare_qp) {
      stream.qpMax = *boosted_screenshare_qp;
    }
  }
  if (settings.codecType == kVideoCodecVP8) {
    stream.VP8()->numberOfTemporalLayers = s.numberOfTemporalLayers;
    if (!highest) {
      // Small streams can afford the slower, better encoder settings; only
      // the top stream is denoised.
      if (static_cast<int>(stream.width) * stream.height < kCifPixels) {
        stream.VP8()->complexity = kComplexityHigher;
      }
      stream.VP8()->denoisingOn = false;
    }
  }
  stream.startBitrate = start_bitrate_kbps;
  return stream;
}

int32_t SimulcastEncoderAdapter::InitEncode(const VideoCodec* codec_settings,
                                            int32_t number_of_cores, uint32_t max_payload_size) {
  int32_t ret = VerifyCodec(codec_settings, number_of_cores);
  if (ret < 0) return ret;
  ret = Release();
  if (ret < 0) return ret;

  const int num_streams = NumberOfSimulcastStreams(*codec_settings);
  const bool simulcast = num_streams > 1;
  if (simulcast && !ValidSimulcastGeometry(*codec_settings, num_streams)) {
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  codec_ = *codec_settings;
  SimulcastRateAllocator allocator(codec_);
  const VideoBitrateAllocation allocation =
      allocator.GetAllocation(codec_.startBitrate * 1000, codec_.maxFramerate);
  uint32_t start_bitrates[kMaxSimulcastStreams] = {};
  for (int i = 0; i < kMaxSimulcastStreams; ++i) {
    start_bitrates[i] = allocation.SpatialLayerSum(i) / 1000;
  }

  std::string names;
  for (int i = 0; i < num_streams; ++i) {
    const uint32_t start_bitrate = start_bitrates[i];
    VideoCodec stream_codec;
    if (!simulcast) {
      stream_codec = codec_;
      stream_codec.numberOfSimulcastStreams = 1;
    } else {
      const uint32_t raised = std::max(start_bitrate, codec_.simulcastStream[i].minBitrate);
      stream_codec =
          PopulateStreamCodec(codec_, i, raised, i == num_streams - 1, boosted_screenshare_qp_);
    }
    if (stream_codec.qpMax < kDefaultMinQp) stream_codec.qpMax = kDefaultMaxQp;

    std::unique_ptr<VideoEncoder> encoder;
    if (!stored_encoders_.empty()) {
      encoder = std::move(stored_encoders_.top());
      stored_encoders_.pop();
    } else {
      encoder = factory_->CreateEncoder(
          SdpVideoFormat(codec_.codecType == kVideoCodecVP8 ? "VP8" : "H264"));
    }
    if (!encoder) {
      Release();
      return WEBRTC_VIDEO_CODEC_FAILURE;
    }
    ret = encoder->InitEncode(&stream_codec, number_of_cores, max_payload_size);
    if (ret < 0) {
      encoder.reset();
      Release();
      return ret;
    }
    auto callback = std::make_unique<StreamCallback>(this, streams_.size());
    encoder->RegisterEncodeCompleteCallback(callback.get());
    const char* name = encoder->GetImplementationName();
    if (i != 0) names += ", ";
    names += name != nullptr ? name : "";
    streams_.emplace_back(std::move(encoder), std::move(callback), stream_codec.width,
                          stream_codec.height, start_bitrate > 0);
  }
  implementation_name_ = simulcast ? "SimulcastEncoderAdapter (" + names + ")" : names;
  while (!stored_encoders_.empty()) stored_encoders_.pop();
  initialized_ = true;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t SimulcastEncoderAdapter::Encode(const VideoFrame& frame,
                                        const CodecSpecificInfo* codec_specific_info,
                                        const std::vector<FrameType>* frame_types) {
  if (!initialized_ || encoded_complete_callback_ == nullptr) {
    return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  }
  bool send_key_frame = false;
  if (frame_types != nullptr) {
    send_key_frame =
        std::find(frame_types->begin(), frame_types->end(), kVideoFrameKey) != frame_types->end();
  }
  for (const StreamInfo& s : streams_) {
    if (s.key_frame_request && s.send_stream) send_key_frame = true;
  }

  const rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  for (StreamInfo& stream : streams_) {
    if (!stream.send_stream) continue;
    std::vector<FrameType> stream_types;
    if (send_key_frame) {
      stream_types.push_back(kVideoFrameKey);
      stream.key_frame_request = false;
    } else {
      stream_types.push_back(kVideoFrameDelta);
    }
    const bool same_size = frame.width() == stream.width && frame.height() == stream.height;
    int32_t ret;
    if (same_size || (buffer && buffer->type() == VideoFrameBuffer::Type::kNative)) {
      ret = stream.encoder->Encode(frame, codec_specific_info, &stream_types);
    } else {
      rtc::scoped_refptr<I420Buffer> scaled = I420Buffer::Create(stream.width, stream.height);
      if (!scaled || !buffer) return WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED;
      const rtc::scoped_refptr<I420BufferInterface> src = buffer->ToI420();
      libyuv::I420Scale(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                        src->StrideV(), src->width(), src->height(), scaled->MutableDataY(),
                        scaled->StrideY(), scaled->MutableDataU(), scaled->StrideU(),
                        scaled->MutableDataV(), scaled->StrideV(), stream.width, stream.height,
                        libyuv::kFilterBilinear);
      VideoFrame scaled_frame(scaled, frame.timestamp(), frame.render_time_ms(), kVideoRotation_0);
      ret = stream.encoder->Encode(scaled_frame, codec_specific_info, &stream_types);
    }
    if (ret != WEBRTC_VIDEO_CODEC_SUCCESS) return ret;
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t SimulcastEncoderAdapter::RegisterEncodeCompleteCallback(Callback* callback) {
  encoded_complete_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t SimulcastEncoderAdapter::SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) {
  for (StreamInfo& stream : streams_) stream.encoder->SetChannelParameters(packet_loss, rtt_ms);
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t SimulcastEncoderAdapter::SetRateAllocation(const VideoBitrateAllocation& allocation,
                                                   uint32_t framerate) {
  if (!initialized_) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  if (framerate < 1) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  const uint32_t sum_kbps = allocation.Sum() / 1000;
  if (codec_.maxBitrate > 0 && sum_kbps > codec_.maxBitrate) {
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  if (allocation.Sum() > 0) {
    if (sum_kbps < codec_.minBitrate) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
    if (codec_.numberOfSimulcastStreams > 0 && sum_kbps < codec_.simulcastStream[0].minBitrate) {
      return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
    }
  }
  codec_.maxFramerate = framerate;
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamInfo& stream = streams_[i];
    const uint32_t stream_bps = allocation.SpatialLayerSum(i);
    // A stream that comes back starts with a key frame.
    if (stream_bps >= 1000 && !stream.send_stream) stream.key_frame_request = true;
    stream.send_stream = stream_bps >= 1000;
    VideoBitrateAllocation stream_allocation;
    for (int t = 0; t < kMaxTemporalLayers; ++t) {
      if (allocation.HasLayerBitrate(i, t)) {
        stream_allocation.SetLayerBitrate(0, t, allocation.LayerBitrate(i, t));
      }
    }
    stream.encoder->SetRateAllocation(stream_allocation, framerate);
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

VideoEncoder::Callback::Result SimulcastEncoderAdapter::OnEncodedImage(
    size_t stream_idx, const EncodedImage& image, const CodecSpecificInfo* codec_specific_info,
    const RtpFragmentationHeader* fragmentation) {
  CodecSpecificInfo info;
  if (codec_specific_info != nullptr) info = *codec_specific_info;
  info.codec_name = implementation_name_.c_str();
  if (info.codecType == kVideoCodecVP8) {
    info.codecSpecific.VP8.simulcastIdx = static_cast<uint8_t>(stream_idx);
  } else if (info.codecType == kVideoCodecH264) {
    info.codecSpecific.H264.simulcast_idx = static_cast<uint8_t>(stream_idx);
  }
  if (encoded_complete_callback_ == nullptr)
    return Callback::Result(Callback::Result::ERROR_SEND_FAILED);
  return encoded_complete_callback_->OnEncodedFrame(image, &info, fragmentation);
}

ScalingSettings SimulcastEncoderAdapter::GetScalingSettings() const {
  if (initialized_ && NumberOfSimulcastStreams(codec_) == 1 && !streams_.empty()) {
    return streams_[0].encoder->GetScalingSettings();
  }
  return ScalingSettings();
}

bool SimulcastEncoderAdapter::HandlesNativeBuffers() const {
  return std::all_of(streams_.begin(), streams_.end(),
                     [](const StreamInfo& s) { return s.encoder->HandlesNativeBuffers(); });
}

const char* SimulcastEncoderAdapter::GetImplementationName() const {
  return implementation_name_.c_str();
}

EncoderSimulcastProxy::EncoderSimulcastProxy(VideoEncoderFactory* factory,
                                             const SdpVideoFormat& format)
    : factory_(factory), video_format_(format), encoder_(factory->CreateEncoder(format)) {}

EncoderSimulcastProxy::~EncoderSimulcastProxy() = default;

int32_t EncoderSimulcastProxy::InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                                          uint32_t max_payload_size) {
  if (!encoder_) return WEBRTC_VIDEO_CODEC_FAILURE;
  int32_t ret = encoder_->InitEncode(codec_settings, number_of_cores, max_payload_size);
  if (ret == WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED) {
    encoder_ = std::make_unique<SimulcastEncoderAdapter>(factory_, video_format_);
    if (callback_ != nullptr) encoder_->RegisterEncodeCompleteCallback(callback_);
    ret = encoder_->InitEncode(codec_settings, number_of_cores, max_payload_size);
  }
  return ret;
}

int32_t EncoderSimulcastProxy::RegisterEncodeCompleteCallback(Callback* callback) {
  callback_ = callback;
  return encoder_ ? encoder_->RegisterEncodeCompleteCallback(callback) : WEBRTC_VIDEO_CODEC_FAILURE;
}

int32_t EncoderSimulcastProxy::Release() {
  return encoder_ ? encoder_->Release() : WEBRTC_VIDEO_CODEC_FAILURE;
}

int32_t EncoderSimulcastProxy::Encode(const VideoFrame& frame,
                                      const CodecSpecificInfo* codec_specific_info,
                                      const std::vector<FrameType>* frame_types) {
  return encoder_ ? encoder_->Encode(frame, codec_specific_info, frame_types)
                  : WEBRTC_VIDEO_CODEC_FAILURE;
}

int32_t EncoderSimulcastProxy::SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) {
  return encoder_ ? encoder_->SetChannelParameters(packet_loss, rtt_ms)
                  : WEBRTC_VIDEO_CODEC_FAILURE;
}

int32_t EncoderSimulcastProxy::SetRateAllocation(const VideoBitrateAllocation& allocation,
                                                 uint32_t framerate) {
  return encoder_ ? encoder_->SetRateAllocation(allocation, framerate) : WEBRTC_VIDEO_CODEC_FAILURE;
}

ScalingSettings EncoderSimulcastProxy::GetScalingSettings() const {
  return encoder_ ? encoder_->GetScalingSettings() : ScalingSettings();
}

bool EncoderSimulcastProxy::HandlesNativeBuffers() const {
  return encoder_ ? encoder_->HandlesNativeBuffers() : false;
}

const char* EncoderSimulcastProxy::GetImplementationName() const {
  return encoder_ ? encoder_->GetImplementationName() : "EncoderSimulcastProxy";
}

}  // namespace webrtc
