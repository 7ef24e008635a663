#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"

#include <utility>

#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

namespace {

constexpr const char* kTag = "[VND]";
constexpr int kUlpfecPayloadType = 117;
constexpr int kRedPayloadType = 116;
// The system's FEC payload types, each protecting one media kind: generic,
// H.264 and H.265.
constexpr int kRsfecGeneric = 44;
constexpr int kRsfecH264 = 45;
constexpr int kRsfecH265 = 47;

// The software decoders of this build.
class DefaultDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedCodecs() const override {
    return {webrtc::SdpVideoFormat("H264"), webrtc::SdpVideoFormat("VP8")};
  }
  std::unique_ptr<webrtc::VideoDecoder> CreateDecoder(
      const webrtc::SdpVideoFormat& format) override {
    if (format.name == "H264") return std::make_unique<webrtc::H264DecoderImpl>();
    if (format.name == "VP8") return std::make_unique<webrtc::LibvpxVp8Decoder>();
    return nullptr;
  }
};

commons::Mutex g_factory_mutex;
VideoDecoderNode::DecoderFactoryMaker g_factory_maker GUARDED_BY(g_factory_mutex);

// The platform's decoder factory (Java's, where the library was loaded by
// Java), or null.
std::unique_ptr<webrtc::VideoDecoderFactory> makePlatformDecoderFactory() {
  VideoDecoderNode::DecoderFactoryMaker maker;
  {
    commons::MutexLock lock(&g_factory_mutex);
    maker = g_factory_maker;
  }
  return maker ? maker() : nullptr;
}

}  // namespace

VideoDecoderNode::VideoDecoderNode(std::shared_ptr<commons::BaseWorker> control_worker,
                                   bool pass_through, int32_t payload_type)
    : VideoNodeReceiverBase("VideoNodeRxProcessor", std::move(control_worker)),
      payload_type_(payload_type),
      pass_through_(pass_through) {}

VideoDecoderNode::~VideoDecoderNode() {
  beginDestruction();
  destroyReceivePipeline();
  decoder_.reset();
}

void VideoDecoderNode::setDecoderFactoryMaker(DecoderFactoryMaker maker) {
  commons::MutexLock lock(&g_factory_mutex);
  g_factory_maker = std::move(maker);
}

std::string VideoDecoderNode::decoderName(int32_t payload_type, bool generic) {
  switch (payload_type) {
    case 100:
      return "VP8";
    case 107:
    case 127:
      return generic ? "Generic" : "H264";
    case 109:
      return "H265";
    case 124:
      return "VP9";
    case 126:
      return "Generic";
    default:
      commons::log(commons::kLogError, "Failed to initialize decoder name\n");
      return std::string();
  }
}

bool VideoDecoderNode::hasDecoder() const {
  return wrapper_ != nullptr && wrapper_->keyFrameValue() != 0;
}

int VideoDecoderNode::setRenderer(webrtc::VideoFrameSink* sink) {
  renderer_.exchange(sink);
  return 0;
}

int VideoDecoderNode::setRtcpOutput(VideoPacketTransport* transport) {
  rtcp_output_.exchange(transport);
  return 0;
}

bool VideoDecoderNode::forwardRtcp(const uint8_t* data, size_t length) {
  if (VideoPacketTransport* output = rtcp_output_.load()) output->SendRtcp(data, length);
  return true;
}

void VideoDecoderNode::createDecoder(const ReceivePipelineParams& params) {
  const std::string name = decoderName(payload_type_, false);
  std::unique_ptr<webrtc::VideoDecoder> inner;
  if (pass_through_) {
    auto receiver = std::make_unique<EncodedFrameReceiver>(payload_type_);
    receiver->setSource(params.uid, params.remoteSsrc, params.frameTimes.get());
    receiver->setObserver(params.encodedReceiver);
    inner = std::move(receiver);
  } else if (!name.empty()) {
    webrtc::SdpVideoFormat format(name);
    if (params.options.enable_hw_decoder.value_or(false)) {
      format.parameters["enable_hw_decoder"] = "true";
    } else {
      format.parameters.erase("enable_hw_decoder");
    }
    if (std::unique_ptr<webrtc::VideoDecoderFactory> platform = makePlatformDecoderFactory()) {
      inner = platform->CreateDecoder(format);
    }
    // Where the platform has no decoder of the format, this build's own.
    if (!inner) inner = DefaultDecoderFactory().CreateDecoder(format);
  }
  if (inner) {
    auto wrapper = std::make_shared<webrtc::VideoDecoderWrapper>(name, std::move(inner));
    wrapper_ = wrapper.get();
    decoder_ = std::move(wrapper);
  } else {
    wrapper_ = nullptr;
    decoder_.reset();
  }
}

int VideoDecoderNode::createReceivePipeline(const ReceivePipelineParams& params) {
  last_params_ = params;
  if (renderer_.load() == nullptr) {
    commons::log(commons::kLogFatal, "Can not create receive pipeline because no render set\n");
    return errorResult(kErrFailed);
  }
  // The stream holds the decoder unowned: the old stream goes before its
  // decoder is replaced.
  destroyReceivePipeline();
  createDecoder(params);
  if (!decoder_) {
    commons::log(commons::kLogFatal,
                 "Can not create receive pipeline because decoder create fail\n");
    return errorResult(kErrFailed);
  }
  payload_name_ = decoderName(payload_type_, params.generic);

  webrtc::VideoReceiveStream::Config config(this);
  webrtc::VideoReceiveStream::Decoder decoder;
  decoder.decoder = decoder_.get();
  decoder.payload_type = payload_type_;
  decoder.payload_name = payload_name_;
  config.decoders.push_back(decoder);
  config.renderer = renderer_.load();
  config.rtp.remote_ssrc = params.remoteSsrc;
  config.rtp.local_ssrc = params.localSsrc;
  config.rtp.ulpfec_payload_type = kUlpfecPayloadType;
  config.rtp.red_payload_type = kRedPayloadType;
  for (int fec_type : {kRsfecGeneric, kRsfecH264, kRsfecH265}) {
    webrtc::VideoReceiveStream::Decoder fec;
    fec.decoder = decoder_.get();
    fec.payload_type = fec_type;
    fec.payload_name =
        fec_type == kRsfecGeneric ? "Generic" : (fec_type == kRsfecH264 ? "H264" : "H265");
    config.decoders.push_back(fec);
  }
  config.sync_group = params.syncGroup;
  commons::log(commons::kLogInfo, "%s: Set cc type %d for video receive stream\n", kTag,
               params.ccType);
  if (params.ccType == 1) {
    config.rtp.extensions.emplace_back("urn:webrtc:experiments:rtp-hdrext:abs-send-time", 3);
    config.rtp.remb = true;
  } else if (params.ccType == 2) {
    config.rtp.extensions.emplace_back(
        "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
    config.rtp.transport_cc = true;
  } else if (params.ccType == 0) {
    // The system's own controller at the sender learns the path from this
    // receiver's back channel.
    config.rtp.back_channel_reports = params.majorStream;
  }
  config.rtp.extensions.emplace_back("urn:3gpp:video-orientation", 4);
  config.rtp.extensions.emplace_back("qovix-video-flag", 13);
  config.rtp.extensions.emplace_back("video-ref-frame-number", 10);
  config.rtp.extensions.emplace_back("qovix-video-metadata-end-to-end-time", 18);
  VideoStreamFlags flags;
  flags.first = params.firstFlag;
  flags.second = params.secondFlag;

  builder_ = params.builder;
  std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock();
  if (!builder) {
    commons::log(commons::kLogFatal, "No available builder \n");
    return errorResult(kErrFailed);
  }
  stream_ = builder->createVideoReceiveStream(config, flags);
  if (stream_ == nullptr) {
    commons::log(commons::kLogFatal,
                 "Can not create receive pipeline because stream create fail\n");
    return errorResult(kErrFailed);
  }
  stream_->start();
  if (auto registry = videoNodeStatsRegistry())
    registry->registerReceiveStream(params.uid, stream_);
  return 0;
}

int VideoDecoderNode::destroyReceivePipeline() {
  if (stream_ == nullptr) return 0;
  std::shared_ptr<IVideoStreamBuilder> builder = builder_.lock();
  if (!builder) commons::log(commons::kLogFatal, "No available builder \n");
  if (auto registry = videoNodeStatsRegistry()) registry->unregisterReceiveStream(stream_);
  if (builder) builder->destroyVideoReceiveStream(stream_);
  stream_ = nullptr;
  return 0;
}

void VideoDecoderNode::getStats(webrtc::VideoReceiveStream::Stats* out) {
  if (out != nullptr && stream_ != nullptr) *out = stream_->getStats();
}

}  // namespace rtc
}  // namespace qovix
