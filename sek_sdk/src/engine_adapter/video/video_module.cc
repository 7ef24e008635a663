#include "sek_sdk/src/engine_adapter/video/video_module.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

using commons::StateMachine;

VideoModule::VideoModule(std::string name, std::shared_ptr<commons::BaseWorker> control_worker,
                         void* owner, QualityCallback quality_callback)
    : name_(std::move(name)),
      control_worker_(std::move(control_worker)),
      machine_(StateMachine::create(control_worker_)),
      owner_(owner),
      quality_callback_(std::move(quality_callback)) {}

VideoModule::~VideoModule() = default;

int VideoModule::fence() {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "fence");
  machine_->postFence();
  return 0;
}

void VideoModule::postStart() {
  std::shared_ptr<VideoModule> self = weak_from_this().lock();
  if (self == nullptr) return;
  machine_->postEvent(StateMachine::kStart, [self] { return self->doStart(); });
}

void VideoModule::postStop() {
  std::shared_ptr<VideoModule> self = weak_from_this().lock();
  if (self == nullptr) return;
  machine_->postEvent(StateMachine::kStop, [self] { return self->doStop(); });
}

void VideoModule::performCustomizedTask(Task task, int required_state) {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "performCustomizedTask");
  if (!task) return;
  std::shared_ptr<VideoModule> self = weak_from_this().lock();
  if (self == nullptr) return;
  machine_->postCustomTask([self, task = std::move(task), required_state] {
    if (required_state != kAnyState &&
        required_state != static_cast<int>(self->machine_->currentState())) {
      return false;
    }
    return task(self->owner_);
  });
}

void VideoModule::incomingQualityParams(const VideoModule* reporter,
                                        const VideoQualityParams& params) {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "incomingQualityParams");
  std::weak_ptr<VideoModule> weak = weak_from_this();
  if (weak.expired()) return;
  machine_->postCustomTask([weak, reporter, params] {
    std::shared_ptr<VideoModule> self = weak.lock();
    if (self == nullptr || reporter == nullptr) return true;
    self->recordReport(reporter, params);
    return true;
  });
}

void VideoModule::recordReport(const VideoModule* reporter, const VideoQualityParams& params) {
  if (params.isDefault()) {
    reports_.erase(reporter);
  } else {
    reports_[reporter] = params;
  }
  aggregate();
}

void VideoModule::aggregate() {
  VideoQualityParams result;
  for (const auto& kv : reports_) {
    const VideoQualityParams& report = kv.second;
    result.maxPixelCount = std::min(result.maxPixelCount, report.maxPixelCount);
    result.maxFrameRate = std::min(result.maxFrameRate, report.maxFrameRate);
    if (report.targetPixelCount &&
        (!result.targetPixelCount || *result.targetPixelCount > *report.targetPixelCount)) {
      result.targetPixelCount = report.targetPixelCount;
    }
    if (result.targetPixelCount && *result.targetPixelCount > result.maxPixelCount) {
      result.targetPixelCount = result.maxPixelCount;
    }
  }
  if (result == current_) return;
  current_ = result;
  if (quality_callback_) quality_callback_(owner_, current_);
  std::shared_ptr<VideoModule> upstream;
  {
    commons::MutexLock lock(&upstream_mutex_);
    upstream = upstream_.lock();
  }
  if (upstream != nullptr) upstream->incomingQualityParams(this, current_);
}

void VideoModule::setUpstreamModule(const std::shared_ptr<VideoModule>& module) {
  std::shared_ptr<VideoModule> old;
  {
    commons::MutexLock lock(&upstream_mutex_);
    old = upstream_.lock();
    upstream_ = module;
  }
  if (old != nullptr && module == nullptr) old->incomingQualityParams(this, VideoQualityParams());
}

}  // namespace rtc
}  // namespace qovix
