#include "sek_sdk/src/main/core/video/video_node_faces.h"

#include <utility>
#include <vector>

#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

// The receive stream's RTCP carries no feedback extension on the relay.
constexpr int32_t kCcNoFeedback = 3;

}  // namespace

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

int VideoDecoderNodeFace::createReceivePipeline(const VideoReceivePipelineConfig& config) {
  ReceivePipelineParams params;
  params.uid = config.ownerUid;
  params.localSsrc = config.localSsrc;
  params.remoteSsrc = config.ssrc;
  params.generic = config.genericFormat != 0;
  params.syncGroup = config.syncGroup;
  params.builder = config.streamBuilder;
  params.ccType = kCcNoFeedback;
  params.options = config.videoOptions;
  return node_->createReceivePipeline(params);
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
    // Encoded-image subscriptions need a pass-through node with receivers;
    // none is made here.
    if (encoded_images) return std::shared_ptr<IVideoDecoderNode>();
    return std::shared_ptr<IVideoDecoderNode>(std::make_shared<VideoDecoderNodeFace>(
        std::make_shared<VideoDecoderNode>(control_worker, false, payload_type)));
  });
  installFirstFrameEventBridge();
}

}  // namespace rtc
}  // namespace qovix
