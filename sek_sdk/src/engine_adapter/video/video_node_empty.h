#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_EMPTY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_EMPTY_H_

// Nodes that do no work, for pipelines that need a node of a kind but no
// media engine behind it (an engine without video):
//
// - VideoNodeEmptyFrame swallows the frames it accepts;
// - VideoNodeEmptyEncoder answers the encoder node's operations with
//   success and never makes a stream (it takes no transport: -4);
// - VideoNodeEmptyDecoder answers the decoder node's operations with
//   success, makes no stream and accepts and drops RTCP while started.
//
//   auto node = std::make_shared<VideoNodeEmptyEncoder>();
//   node->start();  // started at once
//
// Thread: as their bases; they have no state of their own.

#include <memory>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"

namespace qovix {
namespace rtc {

class VideoNodeEmptyFrame : public VideoNodeFrame {
 public:
  VideoNodeEmptyFrame() : VideoNodeFrame("VideoNodeEmptyFrame", nullptr, nullptr) {}
  ~VideoNodeEmptyFrame() override;

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
  void processFrame(webrtc::VideoFrame& frame) override { (void)frame; }
};

class VideoNodeEmptyEncoder : public VideoNodeSenderBase {
 public:
  VideoNodeEmptyEncoder() : VideoNodeSenderBase("VideoNodeEmptyEncoder", nullptr) {}
  ~VideoNodeEmptyEncoder() override;

  int setSources(const std::vector<std::shared_ptr<VideoNodeFrame>>& sources) override {
    (void)sources;
    return 0;
  }
  // The base refuses a transport (-4): nothing would be sent through it.
  int createSendPipeline(const SendPipelineParams& params) {
    (void)params;
    return 0;
  }
  int createSendPipeline() override { return 0; }
  int destroySendPipeline() override { return 0; }
  int feedEncoderConfig(const EncoderNodeConfiguration& config) {
    (void)config;
    return 0;
  }
  int setMinorStream(bool enable) override {
    (void)enable;
    return 0;
  }
  int getContentType() override { return 0; }
  int setContentType(int content_type) override {
    (void)content_type;
    return 0;
  }
  void getStats(webrtc::VideoSendStream::Stats* out, int stream_type) {
    (void)out;
    (void)stream_type;
  }
  int setEncoderOptions(const VideoOptions& options, int priority) {
    (void)options;
    (void)priority;
    return 0;
  }
  int getEncoderOptions(std::vector<VideoOptions>* out) {
    (void)out;
    return 0;
  }
  int getStreamCount() override { return 0; }

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
};

class VideoNodeEmptyDecoder : public VideoNodeReceiverBase {
 public:
  VideoNodeEmptyDecoder() : VideoNodeReceiverBase("VideoNodeEmptyDecoder", nullptr) {}
  ~VideoNodeEmptyDecoder() override;

  bool hasDecoder() const { return false; }
  // Nothing is stored: no frame will ever come.
  int setRenderer(webrtc::VideoFrameSink* sink) override {
    (void)sink;
    return 0;
  }
  int setRtcpOutput(VideoPacketTransport* transport) override {
    (void)transport;
    return 0;
  }
  int createReceivePipeline(const ReceivePipelineParams& params) {
    (void)params;
    return 0;
  }
  int createReceivePipeline() override { return 0; }
  int destroyReceivePipeline() override { return 0; }
  IEngineVideoReceiveStream* receiveStream() const { return nullptr; }
  void getStats(webrtc::VideoReceiveStream::Stats* out) { (void)out; }

 protected:
  bool doStart() override { return true; }
  bool doStop() override { return true; }
  // Accepted and dropped.
  bool forwardRtcp(const uint8_t* data, size_t length) override {
    (void)data;
    (void)length;
    return true;
  }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_EMPTY_H_
