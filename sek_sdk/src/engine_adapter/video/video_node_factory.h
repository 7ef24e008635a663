#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_FACTORY_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_FACTORY_H_

// The process's one maker of video nodes, held by the media engine manager:
// local video tracks ask it for encoder nodes, remote video tracks for
// decoder nodes, a connection's video stream manager for its network source
// and sink. The full factory makes the real encoder and decoder nodes; the
// empty one (an engine without video) makes nodes that do no work. Both
// make the real network nodes. Callers own what they get; nodes outlive the
// factory.
//
//   auto factory = makeVideoNodeFactory(true, token);
//   auto encoder = factory->createEncoderNode(worker, content_type, false);
//
// Thread: any; the factory has no state but the token it holds.

#include <cstdint>
#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_layers.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "sek_sdk/src/engine_adapter/video/video_node_network_source.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

// Held by every factory the manager made; its count tells how many are
// still around.
struct VideoToken {};

class IVideoNodeFactory {
 public:
  virtual ~IVideoNodeFactory() = default;
  // None of them fails.
  virtual std::shared_ptr<VideoNodeSenderBase> createEncoderNode(
      std::shared_ptr<commons::BaseWorker> control_worker, int32_t content_type,
      bool registry_flag) = 0;
  virtual std::shared_ptr<VideoNodeReceiverBase> createDecoderNode(
      std::shared_ptr<commons::BaseWorker> control_worker, bool pass_through,
      int32_t payload_type) = 0;
  // The factory keeps no reference to `builder`.
  std::shared_ptr<VideoNodeNetworkSource> createNetworkSource(
      const void* connection, const std::shared_ptr<IVideoStreamBuilder>& builder);
  std::shared_ptr<VideoNodeNetworkSink> createNetworkSink(IVideoNetworkConnection* connection);
  // The real nodes or the empty ones.
  virtual bool full() const = 0;
};

// `full` false makes the empty factory.
std::unique_ptr<IVideoNodeFactory> makeVideoNodeFactory(bool full,
                                                        std::shared_ptr<VideoToken> token);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_FACTORY_H_
