#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_CUSTOM_SOURCE_NODE_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_CUSTOM_SOURCE_NODE_H_

// The custom-frame track's source node ("VideoNodeCustomSource") with the
// input the track's frame sender feeds. Kept in a unit of its own: the
// node's header names its sender interfaces as the application-facing
// header does.
//
//   std::shared_ptr<CustomFrameInput> input;
//   auto node = makeCustomSourceNode(control, data, &input);
//   input->deliver(frame);   // any thread; reaches the node while it runs
//
// Thread: deliver on any thread; the node as every frame node.

#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_base.h"

namespace qovix {
namespace rtc {

class CustomFrameInput {
 public:
  virtual ~CustomFrameInput() = default;
  virtual void deliver(const webrtc::VideoFrame& frame) = 0;
};

std::shared_ptr<VideoNodeFrame> makeCustomSourceNode(
    std::shared_ptr<commons::BaseWorker> control_worker,
    std::shared_ptr<commons::BaseWorker> data_worker, std::shared_ptr<CustomFrameInput>* input);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_CUSTOM_SOURCE_NODE_H_
