#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_MODULE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_MODULE_H_

// The control side of a track's capture source (the camera module derives
// from it). It shares the node state table of the video nodes and adds:
// custom tasks serialised with the state changes, and the aggregation of
// the quality limits (VideoQualityParams) that the modules downstream report:
// each module combines the reports it holds (the smallest limits win), tells
// its owner through the quality callback and reports the result upstream.
//
//   auto module = std::make_shared<CameraModule>(...);
//   module->setUpstreamModule(device_module);
//   module->incomingQualityParams(renderer_module.get(), {230400, {}, 15});
//
// Always owned by a shared pointer.
// Thread: the control worker runs reports, tasks and the callback in
// state-machine order; setUpstreamModule from any thread.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "sek_sdk/src/utils/state_machine/state_machine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

struct VideoQualityParams {
  int32_t maxPixelCount = INT_MAX;
  absl::optional<int32_t> targetPixelCount;
  int32_t maxFrameRate = INT_MAX;

  static VideoQualityParams fromWants(const ::rtc::VideoSinkWants& wants) {
    return {wants.max_pixel_count, wants.target_pixel_count, wants.max_framerate_fps};
  }
  bool isDefault() const {
    return maxPixelCount == INT_MAX && !targetPixelCount && maxFrameRate == INT_MAX;
  }
  bool operator==(const VideoQualityParams& o) const {
    return maxPixelCount == o.maxPixelCount && targetPixelCount == o.targetPixelCount &&
           maxFrameRate == o.maxFrameRate;
  }
  bool operator!=(const VideoQualityParams& o) const { return !(*this == o); }
};

class VideoModule : public std::enable_shared_from_this<VideoModule> {
 public:
  using QualityCallback = std::function<void(void* owner, const VideoQualityParams& params)>;
  // Runs with the owner handle; its result is the task's.
  using Task = std::function<bool(void* owner)>;
  // Required state of a task that may run in any state.
  static constexpr int kAnyState = 8;

  VideoModule(std::string name, std::shared_ptr<commons::BaseWorker> control_worker, void* owner,
              QualityCallback quality_callback);
  virtual ~VideoModule();
  VideoModule(const VideoModule&) = delete;
  VideoModule& operator=(const VideoModule&) = delete;

  // Keeps later commands from merging with earlier ones. 0.
  int fence();
  commons::MachineState currentState() const { return machine_->currentState(); }
  // No command or task runs or waits.
  bool idle() const { return machine_->isIdle(); }
  // Queues `task` to run on the control worker when the machine reaches it,
  // only when the state is then `required_state` (or any with kAnyState).
  // An empty task is ignored.
  void performCustomizedTask(Task task, int required_state);
  // `reporter`'s limits; default parameters withdraw its report.
  void incomingQualityParams(const VideoModule* reporter, const VideoQualityParams& params);
  // The module this one reports to (null: none). A module taken away is
  // sent a withdrawal of this module's report.
  void setUpstreamModule(const std::shared_ptr<VideoModule>& module);

  // The aggregated limits (control worker).
  VideoQualityParams qualityParams() const { return current_; }
  const std::string& name() const { return name_; }

 protected:
  void postStart();
  void postStop();
  virtual bool doStart() { return false; }
  virtual bool doStop() { return false; }

 private:
  void recordReport(const VideoModule* reporter, const VideoQualityParams& params);
  void aggregate();

  std::string name_;
  std::shared_ptr<commons::BaseWorker> control_worker_;
  std::shared_ptr<commons::StateMachine> machine_;
  void* owner_;
  QualityCallback quality_callback_;
  VideoQualityParams current_;
  // Keyed by the reporter's full address (control worker only).
  std::unordered_map<const VideoModule*, VideoQualityParams> reports_;
  commons::Mutex upstream_mutex_;
  std::weak_ptr<VideoModule> upstream_ GUARDED_BY(upstream_mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_MODULE_H_
