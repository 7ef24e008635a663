#include "sek_sdk/src/main/core/video/video_node_faces.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/engine_adapter/video/payload_type_maps.h"
#include "sek_sdk/src/main/core/media_packet_observer_wrapper.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_local_track_encoded_image.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
int VideoEncoderNodeFace::setEncoderConfiguration(const VideoEncoderConfiguration& config) {
  EncoderNodeConfiguration node_config;
  node_config.codecType = config.codecType;
  node_config.width = config.dimensions.width;
  node_config.height = config.dimensions.height;
  node_config.frameRate = config.frameRate;
  // Both in bit/s.
  node_config.bitrate = config.bitrate;
  node_config.minBitrate = config.minBitrate;
  node_config.orientationMode = config.orientationMode;
  node_config.degradationPreference = config.degradationPreference;
  return node_->feedEncoderConfig(node_config);
}

int VideoEncoderNodeFace::enableSimulcast(bool enabled, const SimulcastStreamConfig& config) {
  MinorStreamConfig minor;
  minor.width = config.dimensions.width;
  minor.height = config.dimensions.height;
  minor.bitrate = config.bitrate;
  return node_->setMinorStream(enabled, minor);
}

std::vector<VideoOptions> VideoEncoderNodeFace::streamOptions() {
  std::vector<VideoOptions> options;
  node_->getEncoderOptions(&options);
  return options;
}

bool VideoEncoderNodeFace::sendStats(int stream, LocalVideoSendStats* out) {
  const int index = stream == kMinorStreamStats ? 1 : 0;
  if (out == nullptr || (stream != kMajorStreamStats && stream != kMinorStreamStats) ||
      node_->sendStream(index) == nullptr) {
    return false;
  }
  webrtc::VideoSendStream::Stats engine;
  node_->getStats(&engine, stream);
  *out = LocalVideoSendStats();
  out->framesEncoded = static_cast<int32_t>(engine.frames_encoded);
  out->inputFrameRate = engine.input_frame_rate;
  out->encodeFrameRate = engine.encode_frame_rate;
  out->targetBitrateBps = engine.target_media_bitrate_bps;
  out->mediaBitrateBps = engine.media_bitrate_bps;
  out->codecType = engine.encoder_type != 0 ? engine.encoder_type
                                            : static_cast<int32_t>(node_->engineCodecType());
  out->hasFirstFrameTime = engine.first_frame_time_ms.has_value();
  if (out->hasFirstFrameTime) {
    out->firstFrameMs = static_cast<int32_t>(*engine.first_frame_time_ms & 0xffffffff);
  }
  for (const auto& entry : engine.substreams) {
    const webrtc::VideoSendStream::StreamStats& sub = entry.second;
    if (sub.is_rtx || sub.is_flexfec) continue;
    LocalVideoSendStats::Entry item;
    item.avgSendDelayMs = sub.avg_delay_ms;
    item.totalBitrateBps = sub.total_bitrate_bps;
    item.width = sub.width;
    item.height = sub.height;
    item.rotation = sub.rotation;
    out->entries.push_back(item);
  }
  return true;
}

VideoEncoderNodeFace* encoderFaceOf(ILocalVideoEncoderNode* node) {
  return dynamic_cast<VideoEncoderNodeFace*>(node);
}

// Hands the sender's images to the node. Any thread: the sender calls it on
// the application's thread, the node registers on the track's.
class VideoImageNodeFace::Relay : public IVideoEncodedImageSink, public IEncodedImageSource {
 public:
  bool onEncodedVideoImage(const uint8_t* image, size_t length,
                           const EncodedVideoFrameInfo& info) override {
    EncodedVideoImage out;
    out.data = image;
    out.length = length;
    out.frameType = info.frameType;
    out.width = info.width;
    out.height = info.height;
    out.framesPerSecond = info.framesPerSecond;
    out.rotation = info.rotation;
    out.codecType = info.codecType;
    // Held while the image is sent, so a node that has left is not called.
    commons::MutexLock lock(&mutex_);
    for (IEncodedImageObserver* observer : observers_) observer->onEncodedImage(out);
    return !observers_.empty();
  }
  void addObserver(IEncodedImageObserver* observer) override {
    commons::MutexLock lock(&mutex_);
    if (observer != nullptr) observers_.push_back(observer);
  }
  void removeObserver(IEncodedImageObserver* observer) override {
    commons::MutexLock lock(&mutex_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }

 private:
  commons::Mutex mutex_;
  std::vector<IEncodedImageObserver*> observers_ GUARDED_BY(mutex_);
};

VideoImageNodeFace::VideoImageNodeFace(const std::shared_ptr<commons::BaseWorker>& worker,
                                       qovix_refptr<IVideoEncodedImageSender> source, bool direct)
    : source_(std::move(source)), direct_(direct), relay_(std::make_shared<Relay>()) {
  node_ = std::make_shared<VideoNodeImageSender>(direct ? nullptr : worker, relay_, direct);
  if (source_) source_->addSink(relay_.get());
}

VideoImageNodeFace::~VideoImageNodeFace() {
  if (source_) {
    // The SDK's own sender lets one sink go (waiting for an image in
    // flight); another kind can only let all of them go.
    auto* own = dynamic_cast<VideoImageSenderImpl*>(source_.get());
    if (own != nullptr) {
      own->removeSink(relay_.get());
    } else {
      source_->clearSinks();
    }
  }
  node_.reset();
}

int VideoImageNodeFace::setEncoderConfiguration(const VideoEncoderConfiguration& config) {
  codec_type_.store(config.codecType);
  return 0;
}

bool VideoImageNodeFace::sendStats(int stream, LocalVideoSendStats* out) {
  if (out == nullptr || stream != kMajorStreamStats || node_->ssrc() == 0) return false;
  webrtc::VideoSendStream::Stats engine;
  node_->getStats(&engine);
  *out = LocalVideoSendStats();
  out->framesEncoded = static_cast<int32_t>(node_->framesSent());
  out->inputFrameRate = engine.input_frame_rate;
  out->encodeFrameRate = engine.encode_frame_rate;
  out->mediaBitrateBps = engine.media_bitrate_bps;
  out->codecType = static_cast<int32_t>(engineCodecType(codec_type_.load()));
  return true;
}

VideoImageNodeFace* imageFaceOf(ILocalVideoEncoderNode* node) {
  return dynamic_cast<VideoImageNodeFace*>(node);
}

namespace {

// A pass-through frame's times from the local user's synchroniser: its send
// time as recorded, and the render time that lines it up with the audio
// already played (the decoder's thread).
class SynchronizedFrameTimes : public IEncodedFrameTimes {
 public:
  explicit SynchronizedFrameTimes(std::shared_ptr<AudioVideoSynchronizer> synchronizer)
      : synchronizer_(std::move(synchronizer)) {}
  int64_t internalSendTime(uint32_t uid, uint32_t stream, uint32_t rtp_timestamp) override {
    return static_cast<int64_t>(synchronizer_->getVideoSyncTime(uid, stream, rtp_timestamp));
  }
  int64_t renderTime(uint32_t uid, uint32_t stream, uint32_t rtp_timestamp) override {
    return synchronizer_->getVideoRenderTime(uid, stream, rtp_timestamp);
  }

 private:
  const std::shared_ptr<AudioVideoSynchronizer> synchronizer_;
};

}  // namespace

void SynchronizedRenderTimes::setOutput(webrtc::VideoFrameSink* output) {
  commons::MutexLock lock(&mutex_);
  output_ = output;
}

void SynchronizedRenderTimes::setSource(std::shared_ptr<AudioVideoSynchronizer> synchronizer,
                                        uint32_t uid, uint32_t ssrc) {
  commons::MutexLock lock(&mutex_);
  synchronizer_ = std::move(synchronizer);
  uid_ = uid;
  ssrc_ = ssrc;
}

void SynchronizedRenderTimes::OnFrame(const webrtc::VideoFrame& frame) {
  commons::MutexLock lock(&mutex_);
  if (output_ == nullptr) return;
  if (synchronizer_ == nullptr) {
    output_->OnFrame(frame);
    return;
  }
  webrtc::VideoFrame timed(frame);
  timed.set_timestamp_us(synchronizer_->getVideoRenderTime(uid_, ssrc_, frame.timestamp()) * 1000);
  output_->OnFrame(timed);
}

void SynchronizedRenderTimes::OnDiscardedFrame() {
  commons::MutexLock lock(&mutex_);
  if (output_ != nullptr) output_->OnDiscardedFrame();
}

void ReceiveStreamPacketTap::registerPacketObserver(MediaPacketObserverWrapper* observer) {
  release();
  IEngineVideoReceiveStream* stream = node_->receiveStream();
  if (observer == nullptr || stream == nullptr) return;
  // Set first: the tap's addition is what publishes it to the network thread.
  observer_.store(observer);
  if (stream->addPacketTap(this)) {
    tapped_ = stream;
  } else {
    observer_.store(nullptr);
    commons::log(commons::kLogWarning, "[RVT]: receive stream %p cannot show its packets",
                 static_cast<void*>(stream));
  }
}

void ReceiveStreamPacketTap::unregisterPacketObserver(MediaPacketObserverWrapper* observer) {
  if (observer == nullptr || observer == observer_.load()) release();
}

void ReceiveStreamPacketTap::release() {
  if (tapped_ == nullptr) return;
  // A stream the node replaced took the tap with it.
  if (tapped_ == node_->receiveStream()) tapped_->removePacketTap(this);
  tapped_ = nullptr;
  observer_.store(nullptr);
}

void ReceiveStreamPacketTap::OnRtpPacket(const webrtc::RtpPacketReceived& packet) {
  MediaPacketObserverWrapper* observer = observer_.load();
  if (observer == nullptr) return;
  observer->onMediaPacket(packet.payload().data(), packet.payload_size(), packet.PayloadType());
}

VideoDecoderNodeFace::~VideoDecoderNodeFace() {
  packet_tap_.release();
  node_->setRenderer(nullptr);
}

int VideoDecoderNodeFace::setFrameOutput(webrtc::VideoFrameSink* output) {
  render_times_.setOutput(output);
  return node_->setRenderer(output != nullptr ? &render_times_ : nullptr);
}

int VideoDecoderNodeFace::createReceivePipeline(const VideoReceivePipelineConfig& config) {
  render_times_.setSource(config.synchronizer, config.ownerUid, config.ssrc);
  ReceivePipelineParams params;
  params.uid = config.ownerUid;
  params.localSsrc = config.localSsrc;
  params.remoteSsrc = config.ssrc;
  params.generic = config.genericFormat != 0;
  params.syncGroup = config.syncGroup;
  params.builder = config.streamBuilder;
  params.ccType = config.ccType;
  params.majorStream = config.streamType == 0;
  if (pass_through_) {
    params.encodedReceiver = this;
    if (config.synchronizer != nullptr) {
      params.frameTimes = std::make_shared<SynchronizedFrameTimes>(config.synchronizer);
    }
  }
  params.options = config.videoOptions;
  return node_->createReceivePipeline(params);
}

int VideoDecoderNodeFace::addEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  if (!pass_through_) return errorResult(kErrNotSupported);
  if (receiver == nullptr) return errorResult(kErrInvalidArgument);
  commons::MutexLock lock(&receivers_mutex_);
  if (std::find(receivers_.begin(), receivers_.end(), receiver) == receivers_.end()) {
    receivers_.push_back(receiver);
  }
  return 0;
}

int VideoDecoderNodeFace::removeEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  if (!pass_through_) return errorResult(kErrNotSupported);
  if (receiver == nullptr) return errorResult(kErrInvalidArgument);
  commons::MutexLock lock(&receivers_mutex_);
  receivers_.erase(std::remove(receivers_.begin(), receivers_.end(), receiver), receivers_.end());
  return 0;
}

void VideoDecoderNodeFace::onEncodedVideoFrame(const uint8_t* data, size_t length,
                                               const ReceivedEncodedFrameInfo& info) {
  EncodedVideoFrameInfo out;
  out.codecType = info.codecType;
  out.width = info.width;
  out.height = info.height;
  out.framesPerSecond = info.framesPerSecond;
  out.frameType = info.frameType;
  out.rotation = info.rotation;
  out.trackId = info.trackId;
  out.captureTimeMs = info.renderTimeMs;
  out.uid = info.uid;
  // Held during the calls, so a receiver removed is not called afterwards.
  commons::MutexLock lock(&receivers_mutex_);
  for (IVideoEncodedImageReceiver* receiver : receivers_) {
    receiver->onEncodedVideoImageReceived(data, length, out);
  }
}

bool VideoDecoderNodeFace::getReceiveStats(VideoReceiveStreamStats* stats) {
  if (stats == nullptr || node_->receiveStream() == nullptr) return false;
  webrtc::VideoReceiveStream::Stats engine;
  node_->getStats(&engine);
  stats->currentDelayMs = engine.current_delay_ms;
  stats->width = engine.width;
  stats->height = engine.height;
  stats->totalBitrateBps = engine.total_bitrate_bps;
  stats->decodeFrameRate = engine.decode_frame_rate;
  stats->renderFrameRate = engine.render_frame_rate;
  stats->framesDecoded = engine.frames_decoded;
  if (first_decoded_ms_ == 0 && engine.frames_decoded != 0) {
    first_decoded_ms_ = ::rtc::ClockNowMillis();
  }
  stats->firstDecodedTimeMs = first_decoded_ms_;
  return true;
}

void installVideoNodeMakers() {
  setVideoEncoderNodeMaker(
      [](const std::shared_ptr<commons::BaseWorker>& control_worker, int content_type, bool flag) {
        return std::shared_ptr<ILocalVideoEncoderNode>(std::make_shared<VideoEncoderNodeFace>(
            std::make_shared<VideoEncoderNode>(control_worker, content_type, nullptr, flag)));
      });
  setVideoDecoderNodeMaker([](const std::shared_ptr<commons::BaseWorker>& control_worker,
                              uint8_t payload_type, bool encoded_images) {
    // Encoded-image subscriptions get a pass-through node: the frames go
    // to the application's receivers undecoded.
    return std::shared_ptr<IVideoDecoderNode>(std::make_shared<VideoDecoderNodeFace>(
        std::make_shared<VideoDecoderNode>(control_worker, encoded_images, payload_type),
        encoded_images));
  });
  setEncodedImageNodeMaker([](const std::shared_ptr<commons::BaseWorker>& worker,
                              const qovix_refptr<IVideoEncodedImageSender>& source, bool direct) {
    return std::shared_ptr<ILocalVideoEncoderNode>(
        std::make_shared<VideoImageNodeFace>(worker, source, direct));
  });
  installFirstFrameEventBridge();
}

}  // namespace rtc
}  // namespace qovix
