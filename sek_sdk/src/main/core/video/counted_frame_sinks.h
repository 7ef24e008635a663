#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_COUNTED_FRAME_SINKS_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_COUNTED_FRAME_SINKS_H_

#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// The frame receivers of a video source: a sink added n times stays until
// removed n times, and a null removal clears them all.
// Thread: any; frames are delivered under the lock.
class CountedFrameSinks {
 public:
  void add(webrtc::VideoFrameSink* sink) {
    if (sink == nullptr) return;
    commons::MutexLock lock(&mutex_);
    for (auto& entry : sinks_) {
      if (entry.first == sink) {
        entry.second += 1;
        return;
      }
    }
    sinks_.emplace_back(sink, 1);
  }
  void remove(webrtc::VideoFrameSink* sink) {
    commons::MutexLock lock(&mutex_);
    if (sink == nullptr) {
      sinks_.clear();
      return;
    }
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->first != sink) continue;
      if (--it->second == 0) sinks_.erase(it);
      return;
    }
  }
  // Delivered under the lock, so a sink removed has seen its last frame.
  void deliver(const webrtc::VideoFrame& frame) {
    commons::MutexLock lock(&mutex_);
    for (const auto& entry : sinks_) entry.first->OnFrame(frame);
  }

 private:
  commons::Mutex mutex_;
  std::vector<std::pair<webrtc::VideoFrameSink*, int>> sinks_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_COUNTED_FRAME_SINKS_H_
