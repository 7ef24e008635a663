#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_FACES_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_FACES_H_

// The engine adapter's encoder and decoder nodes as the tracks see them:
// a local track's encoder node (ILocalVideoEncoderNode over a
// VideoEncoderNode) and a remote track's decoder node (IVideoDecoderNode
// over a VideoDecoderNode). installVideoNodeMakers() makes them the
// process's makers, so every local and remote track made afterwards encodes
// and decodes for real.
//
//   installVideoNodeMakers();                   // once, at start-up
//   auto face = encoderFaceOf(track->encoderNode().get());
//   face->node()->createSendPipeline(params);   // the connection's builder
//
// Threads: the tracks call the faces on the major worker; the nodes run
// their streams on their own threads.

#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"

namespace qovix {
namespace rtc {

class VideoEncoderNodeFace : public ILocalVideoEncoderNode {
 public:
  explicit VideoEncoderNodeFace(std::shared_ptr<VideoEncoderNode> node) : node_(std::move(node)) {}

  int setEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int enableSimulcast(bool enabled, const SimulcastStreamConfig& config) override;
  int contentType() const override { return node_->getContentType(); }
  std::vector<VideoOptions> streamOptions() override;
  int streamCount() override { return node_->getStreamCount(); }
  int setVideoOptions(const VideoOptions& options, int32_t priority) override {
    return node_->setEncoderOptions(options, priority);
  }
  // From the send stream's statistics; the codec is the configured one
  // until the first frame is encoded.
  bool sendStats(int stream, LocalVideoSendStats* out) override;

  const std::shared_ptr<VideoEncoderNode>& node() const { return node_; }

 private:
  const std::shared_ptr<VideoEncoderNode> node_;
};

// The face's node, or null for another kind of encoder node.
VideoEncoderNodeFace* encoderFaceOf(ILocalVideoEncoderNode* node);

class VideoDecoderNodeFace : public IVideoDecoderNode {
 public:
  explicit VideoDecoderNodeFace(std::shared_ptr<VideoDecoderNode> node) : node_(std::move(node)) {}

  void startNode() override { node_->start(); }
  void stopNode() override { node_->stop(); }
  int createReceivePipeline(const VideoReceivePipelineConfig& config) override;
  int destroyReceivePipeline() override { return node_->destroyReceivePipeline(); }
  // The engine's stream has no packet hook.
  IVideoReceiveStreamControl* receiveStream() override { return nullptr; }
  int setRtcpSender(VideoPacketTransport* sender) override { return node_->setRtcpOutput(sender); }
  int setFrameOutput(webrtc::VideoFrameSink* output) override { return node_->setRenderer(output); }
  // The first decoded frame's time is that of the first read that finds
  // decoded frames (the engine's figures keep no such time).
  bool getReceiveStats(VideoReceiveStreamStats* stats) override;
  bool usesCustomDecoder() override { return false; }
  // Decoding nodes hand no encoded images out.
  int addEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override {
    (void)receiver;
    return -4;
  }
  int removeEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) override {
    (void)receiver;
    return -4;
  }

 private:
  const std::shared_ptr<VideoDecoderNode> node_;
  // Major worker (the tracks read the statistics there).
  int64_t first_decoded_ms_ = 0;
};

// Installs the encoder and decoder node makers (replacing what was there)
// and the first-frame event bridge.
void installVideoNodeMakers();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_FACES_H_
