#include "sek_sdk/src/main/core/video/video_custom_source_node.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "sek_sdk/src/engine_adapter/video/video_node_packet_nodes.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {
namespace {

// The sinks the node registers, fed from the track's sender. Any thread.
class CustomFrameSinks : public IVideoFrameSenderSinks, public CustomFrameInput {
 public:
  void addSink(webrtc::VideoFrameSink* sink) override {
    commons::MutexLock lock(&mutex_);
    if (sink != nullptr && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) {
      sinks_.push_back(sink);
    }
  }
  void removeSink(webrtc::VideoFrameSink* sink) override {
    commons::MutexLock lock(&mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }
  void deliver(const webrtc::VideoFrame& frame) override {
    // Under the lock: a node that removed itself is never called again.
    commons::MutexLock lock(&mutex_);
    for (webrtc::VideoFrameSink* sink : sinks_) sink->OnFrame(frame);
  }

 private:
  commons::Mutex mutex_;
  std::vector<webrtc::VideoFrameSink*> sinks_ GUARDED_BY(mutex_);
};

}  // namespace

std::shared_ptr<VideoNodeFrame> makeCustomSourceNode(
    std::shared_ptr<commons::BaseWorker> control_worker,
    std::shared_ptr<commons::BaseWorker> data_worker, std::shared_ptr<CustomFrameInput>* input) {
  auto sinks = std::make_shared<CustomFrameSinks>();
  if (input != nullptr) *input = sinks;
  return std::make_shared<VideoNodeCustomSource>(std::move(control_worker), std::move(data_worker),
                                                 sinks);
}

}  // namespace rtc
}  // namespace qovix
