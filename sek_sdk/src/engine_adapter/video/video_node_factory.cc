#include "sek_sdk/src/engine_adapter/video/video_node_factory.h"

#include <utility>

#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/engine_adapter/video/video_node_empty.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"

namespace qovix {
namespace rtc {

namespace {

class VideoNodeFactory : public IVideoNodeFactory {
 public:
  explicit VideoNodeFactory(std::shared_ptr<VideoToken> token) : token_(std::move(token)) {}
  std::shared_ptr<VideoNodeSenderBase> createEncoderNode(
      std::shared_ptr<commons::BaseWorker> control_worker, int32_t content_type,
      bool registry_flag) override {
    return std::make_shared<VideoEncoderNode>(std::move(control_worker), content_type, nullptr,
                                              registry_flag);
  }
  std::shared_ptr<VideoNodeReceiverBase> createDecoderNode(
      std::shared_ptr<commons::BaseWorker> control_worker, bool pass_through,
      int32_t payload_type) override {
    return std::make_shared<VideoDecoderNode>(std::move(control_worker), pass_through,
                                              payload_type);
  }
  bool full() const override { return true; }

 private:
  const std::shared_ptr<VideoToken> token_;
};

class EmptyVideoNodeFactory : public IVideoNodeFactory {
 public:
  explicit EmptyVideoNodeFactory(std::shared_ptr<VideoToken> token) : token_(std::move(token)) {}
  std::shared_ptr<VideoNodeSenderBase> createEncoderNode(
      std::shared_ptr<commons::BaseWorker> /*control_worker*/, int32_t /*content_type*/,
      bool /*registry_flag*/) override {
    return std::make_shared<VideoNodeEmptyEncoder>();
  }
  std::shared_ptr<VideoNodeReceiverBase> createDecoderNode(
      std::shared_ptr<commons::BaseWorker> /*control_worker*/, bool /*pass_through*/,
      int32_t /*payload_type*/) override {
    return std::make_shared<VideoNodeEmptyDecoder>();
  }
  bool full() const override { return false; }

 private:
  const std::shared_ptr<VideoToken> token_;
};

}  // namespace

std::shared_ptr<VideoNodeNetworkSource> IVideoNodeFactory::createNetworkSource(
    const void* connection, const std::shared_ptr<IVideoStreamBuilder>& builder) {
  return std::make_shared<VideoNodeNetworkSource>(connection, builder);
}

std::shared_ptr<VideoNodeNetworkSink> IVideoNodeFactory::createNetworkSink(
    IVideoNetworkConnection* connection) {
  return std::make_shared<VideoNodeNetworkSink>(connection);
}

std::unique_ptr<IVideoNodeFactory> makeVideoNodeFactory(bool full,
                                                        std::shared_ptr<VideoToken> token) {
  if (full) return std::make_unique<VideoNodeFactory>(std::move(token));
  return std::make_unique<EmptyVideoNodeFactory>(std::move(token));
}

}  // namespace rtc
}  // namespace qovix
