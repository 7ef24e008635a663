#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_SOURCE_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_SOURCE_H_

// What the node-fed video tracks (custom frames, mixed, transcoded, screen)
// share: their source is one node that starts and stops with the track, and
// their workers come from the process's thread pool.

#include <cstdint>
#include <memory>
#include <utility>

#include "sek_sdk/src/main/core/video/video_local_track.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

// A track's source that is one node (`Node` is a video frame source with
// start and stop).
// Thread: the track's control worker.
template <class Node>
class NodeVideoSource : public ILocalVideoSource {
 public:
  explicit NodeVideoSource(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  int startSource() override {
    node_->start();
    return 0;
  }
  int stopSource() override {
    node_->stop();
    return 0;
  }
  webrtc::VideoFrameSource* outputNode() override { return node_.get(); }
  int outputContentKind() override { return node_->contentKind(); }

 private:
  std::shared_ptr<Node> node_;
};

// The pool's worker of that name; null before the runtime exists.
inline std::shared_ptr<commons::BaseWorker> pooledVideoWorker(const char* name,
                                                              uint8_t persistent = 0) {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->getOrCreateWorker(name, persistent);
}

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_NODE_SOURCE_H_
