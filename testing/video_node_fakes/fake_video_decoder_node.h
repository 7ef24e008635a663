#ifndef TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_DECODER_NODE_H_
#define TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_DECODER_NODE_H_

// A recording decoder node for remote video tracks: keeps the calls the
// track makes, answers settable receive-stream statistics and, on demand,
// yields a frame to its frame output or an encoded image to its receivers.
// RecordingDecoderNodeMaker installs itself as the process's maker and keeps
// every node it made. Any thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/video/video_remote_track.h"

namespace qovix {
namespace testing {

class RecordingReceiveStream : public rtc::IVideoReceiveStreamControl {
 public:
  void registerPacketObserver(rtc::MediaPacketObserverWrapper* observer) override {
    std::lock_guard<std::mutex> lock(mutex);
    registered.push_back(observer);
  }
  void unregisterPacketObserver(rtc::MediaPacketObserverWrapper* observer) override {
    std::lock_guard<std::mutex> lock(mutex);
    unregistered.push_back(observer);
  }
  std::mutex mutex;
  std::vector<rtc::MediaPacketObserverWrapper*> registered;
  std::vector<rtc::MediaPacketObserverWrapper*> unregistered;
};

class RecordingVideoDecoderNode : public rtc::IVideoDecoderNode {
 public:
  RecordingVideoDecoderNode(uint8_t payload_type, bool encoded_images)
      : payloadType(payload_type), encodedImages(encoded_images) {}

  void startNode() override { record("start"); }
  void stopNode() override { record("stop"); }
  int createReceivePipeline(const rtc::VideoReceivePipelineConfig& config) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("createReceivePipeline");
    receiveConfig = config;
    has_stream_ = true;
    return 0;
  }
  int destroyReceivePipeline() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back("destroyReceivePipeline");
    has_stream_ = false;
    return 0;
  }
  rtc::IVideoReceiveStreamControl* receiveStream() override {
    std::lock_guard<std::mutex> lock(mutex);
    return has_stream_ ? &stream : nullptr;
  }
  int setRtcpSender(rtc::VideoPacketTransport* sender) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(sender != nullptr ? "setRtcpSender" : "clearRtcpSender");
    rtcpSender = sender;
    return 0;
  }
  int setFrameOutput(webrtc::VideoFrameSink* output) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(output != nullptr ? "setFrameOutput" : "clearFrameOutput");
    frameOutput = output;
    return 0;
  }
  bool getReceiveStats(rtc::VideoReceiveStreamStats* out) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!has_stream_) return false;
    *out = stats;
    return true;
  }
  bool usesCustomDecoder() override { return customDecoder.load(); }
  void restartFromKeyFrame() override { record("restartFromKeyFrame"); }
  int addEncodedImageReceiver(rtc::IVideoEncodedImageReceiver* receiver) override {
    std::lock_guard<std::mutex> lock(mutex);
    imageReceivers.push_back(receiver);
    return 0;
  }
  int removeEncodedImageReceiver(rtc::IVideoEncodedImageReceiver* receiver) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = imageReceivers.begin(); it != imageReceivers.end(); ++it) {
      if (*it == receiver) {
        imageReceivers.erase(it);
        break;
      }
    }
    return 0;
  }

  // Hands `frame` to the frame output, as a decoder would; false without one.
  bool yieldFrame(const webrtc::VideoFrame& frame) {
    webrtc::VideoFrameSink* output = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      output = frameOutput;
    }
    if (output == nullptr) return false;
    output->OnFrame(frame);
    return true;
  }
  // Hands an image to every receiver; the number reached.
  int yieldImage(const uint8_t* data, size_t length, const rtc::EncodedVideoFrameInfo& info) {
    std::vector<rtc::IVideoEncodedImageReceiver*> receivers;
    {
      std::lock_guard<std::mutex> lock(mutex);
      receivers = imageReceivers;
    }
    for (auto* receiver : receivers) receiver->onEncodedVideoImageReceived(data, length, info);
    return static_cast<int>(receivers.size());
  }
  void setStats(const rtc::VideoReceiveStreamStats& s) {
    std::lock_guard<std::mutex> lock(mutex);
    stats = s;
  }
  std::vector<std::string> callList() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  const uint8_t payloadType;
  const bool encodedImages;
  std::atomic<bool> customDecoder{false};
  RecordingReceiveStream stream;
  std::mutex mutex;
  std::vector<std::string> calls;
  rtc::VideoReceivePipelineConfig receiveConfig;
  rtc::VideoPacketTransport* rtcpSender = nullptr;
  webrtc::VideoFrameSink* frameOutput = nullptr;
  rtc::VideoReceiveStreamStats stats;
  std::vector<rtc::IVideoEncodedImageReceiver*> imageReceivers;

 private:
  void record(const char* call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  bool has_stream_ = false;
};

class RecordingDecoderNodeMaker {
 public:
  RecordingDecoderNodeMaker() {
    rtc::setVideoDecoderNodeMaker(
        [this](const std::shared_ptr<commons::BaseWorker>&, uint8_t payload_type,
               bool encoded_images) -> std::shared_ptr<rtc::IVideoDecoderNode> {
          if (refuse.load()) return nullptr;
          auto node = std::make_shared<RecordingVideoDecoderNode>(payload_type, encoded_images);
          std::lock_guard<std::mutex> lock(mutex);
          nodes.push_back(node);
          return node;
        });
  }
  ~RecordingDecoderNodeMaker() { rtc::setVideoDecoderNodeMaker(nullptr); }
  RecordingDecoderNodeMaker(const RecordingDecoderNodeMaker&) = delete;
  RecordingDecoderNodeMaker& operator=(const RecordingDecoderNodeMaker&) = delete;

  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return nodes.size();
  }
  std::shared_ptr<RecordingVideoDecoderNode> last() {
    std::lock_guard<std::mutex> lock(mutex);
    return nodes.empty() ? nullptr : nodes.back();
  }

  std::atomic<bool> refuse{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<RecordingVideoDecoderNode>> nodes;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_NODE_FAKES_FAKE_VIDEO_DECODER_NODE_H_
