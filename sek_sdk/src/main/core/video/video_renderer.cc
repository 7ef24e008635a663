#include "sek_sdk/src/main/core/video/video_renderer.h"

#include <unordered_map>
#include <utility>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/jni/java_view.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

// The collector holds a wrapper by the address of its statistics; the
// registry turns that address back into the wrapper's guarded state, so a
// reading takes the state's lock and one made after the wrapper went finds
// nothing.
struct RendererRegistry {
  commons::Mutex mutex;
  std::unordered_map<const RendererStats*, std::weak_ptr<void>> states GUARDED_BY(mutex);
};

RendererRegistry& rendererRegistry() {
  static RendererRegistry* registry = new RendererRegistry();
  return *registry;
}

}  // namespace

RendererStatsRecord readVideoRendererStats(RendererStats* renderer) {
  return VideoRendererWrapper::readRegistered(renderer);
}

RendererStatsRecord VideoRendererWrapper::readRegistered(RendererStats* key) {
  std::shared_ptr<State> state;
  {
    RendererRegistry& registry = rendererRegistry();
    commons::MutexLock lock(&registry.mutex);
    auto it = registry.states.find(key);
    if (it != registry.states.end()) state = std::static_pointer_cast<State>(it->second.lock());
  }
  RendererStatsRecord record;
  if (!state) return record;
  RendererStats s;
  {
    commons::MutexLock lock(&state->mutex);
    s = state->stats;
  }
  record.width = s.width;
  record.height = s.height;
  record.frameType = s.bufferType;
  record.renderedFrames = s.frames;
  record.drawnFrames = s.framesDrawn;
  record.uid = s.ownerUid;
  record.spaceLow = static_cast<uint32_t>(s.callContext);
  record.spaceHigh = static_cast<uint32_t>(s.callContext >> 32);
  return record;
}

VideoRendererWrapper::VideoRendererWrapper(std::shared_ptr<commons::BaseWorker> worker)
    : worker_(std::move(worker)), state_(std::make_shared<State>()) {
  commons::log(commons::kLogInfo, "%s: constructor", kTag);
  std::shared_ptr<State> state = state_;
  std::shared_ptr<commons::BaseWorker> held = worker_;
  auto build = [state, held] {
    std::shared_ptr<webrtc::VideoRenderer> made = webrtc::CreateVideoRenderer(held);
    commons::MutexLock lock(&state->mutex);
    state->renderer = std::move(made);
    commons::log(commons::kLogInfo, "%s: constructor done", kTag);
  };
  if (!worker_ || worker_->asyncCall(QOVIX_FROM_HERE, build) != 0) build();
  collector_ = processStatsCollector();
  if (collector_) {
    {
      RendererRegistry& registry = rendererRegistry();
      commons::MutexLock lock(&registry.mutex);
      registry.states[&state_->stats] = state_;
    }
    collector_->addRenderer(&state_->stats);
  }
}

VideoRendererWrapper::~VideoRendererWrapper() {
  if (collector_) {
    collector_->removeRenderer(&state_->stats);
    RendererRegistry& registry = rendererRegistry();
    commons::MutexLock lock(&registry.mutex);
    registry.states.erase(&state_->stats);
  }
  std::shared_ptr<State> state = state_;
  runWaiting("destructor", [state] {
    std::shared_ptr<webrtc::VideoRenderer> gone;
    {
      commons::MutexLock lock(&state->mutex);
      gone = std::move(state->renderer);
    }
    gone.reset();
    commons::log(commons::kLogInfo, "%s: destructor", kTag);
    return 0;
  });
}

int VideoRendererWrapper::runWaiting(const char* what, std::function<int()> task) {
  if (!worker_) return task();
  commons::SyncCallResult result =
      worker_->syncCall(QOVIX_FROM_HERE, std::move(task), kWorkerWaitMs);
  if (result.status == commons::SyncCallStatus::kTimedOut) {
    commons::log(commons::kLogError, "%s: %s: the render worker did not answer in %d ms", kTag,
                 what, kWorkerWaitMs);
    return errorResult(kErrFailed);
  }
  return result.ran() ? result.value : -1;
}

int VideoRendererWrapper::setRenderMode(int render_mode) {
  commons::log(commons::kLogInfo, "%s: setRenderMode renderMode:%d", kTag, render_mode);
  std::shared_ptr<State> state = state_;
  auto task = [state, render_mode] {
    commons::MutexLock lock(&state->mutex);
    if (state->renderer) state->renderer->SetRenderMode(render_mode);
    commons::log(commons::kLogInfo, "%s VideoRendererWrapper::setRenderMode %d done", kTag,
                 render_mode);
  };
  if (!worker_ || worker_->asyncCall(QOVIX_FROM_HERE, task) != 0) task();
  return 0;
}

int VideoRendererWrapper::setMirror(bool mirror) {
  commons::log(commons::kLogInfo, "%s: setMirror mirror:%d", kTag, static_cast<int>(mirror));
  std::shared_ptr<State> state = state_;
  auto task = [state, mirror] {
    commons::MutexLock lock(&state->mutex);
    if (state->renderer) state->renderer->SetMirror(mirror);
    commons::log(commons::kLogInfo, "%s VideoRendererWrapper::setMirror %d done", kTag,
                 static_cast<int>(mirror));
  };
  if (!worker_ || worker_->asyncCall(QOVIX_FROM_HERE, task) != 0) task();
  return 0;
}

int VideoRendererWrapper::setView(view_t view) {
  QOVIX_API_TRACE(this, "view:%p", view);
  // The handle under which the runtime knows the view (the same one every
  // time for one live view); the platform renderer resolves it.
  void* native = view != nullptr ? commons::registerJavaView(static_cast<jobject>(view)) : nullptr;
  return setViewEx(native);
}

int VideoRendererWrapper::setViewEx(void* view) {
  std::shared_ptr<State> state = state_;
  const int result = runWaiting("setViewEx", [state, view] {
    commons::MutexLock lock(&state->mutex);
    if (state->renderer) state->renderer->SetView(view);
    commons::log(commons::kLogInfo, "%s VideoRendererWrapper::setViewEx done", kTag);
    return 0;
  });
  return result == 0 ? 0 : -1;
}

int VideoRendererWrapper::unsetView() {
  QOVIX_API_TRACE(this, nullptr);
  std::shared_ptr<State> state = state_;
  const int result = runWaiting("unsetView", [state] {
    commons::MutexLock lock(&state->mutex);
    if (state->renderer) state->renderer->UnsetView();
    commons::log(commons::kLogInfo, "%s VideoRendererWrapper::unsetView done", kTag);
    return 0;
  });
  return result == 0 ? 0 : -1;
}

int VideoRendererWrapper::onEngineFrame(const webrtc::VideoFrame& frame) {
  std::shared_ptr<webrtc::VideoRenderer> renderer;
  {
    commons::MutexLock lock(&state_->mutex);
    renderer = state_->renderer;
  }
  if (!renderer) {
    commons::log(commons::kLogInfo, "%s, skip due to no render: ts %u", kTag, frame.timestamp());
    return 0;
  }
  renderer->OnFrame(frame);
  const int32_t drawn = renderer->GetFrameDrawn();
  int32_t previous = 0;
  {
    commons::MutexLock lock(&state_->mutex);
    RendererStats& stats = state_->stats;
    stats.width = frame.width();
    stats.height = frame.height();
    stats.bufferType =
        frame.video_frame_buffer() ? static_cast<int32_t>(frame.video_frame_buffer()->type()) : 0;
    stats.frames += 1;
    previous = stats.framesDrawn;
    stats.framesDrawn = drawn;
  }
  if (previous == 0 && drawn != 0) {
    commons::log(commons::kLogInfo, "%s FIRST_FRAME_ARRIVED: Remote stream ts %u", kTag,
                 frame.timestamp());
  }
  return 0;
}

void VideoRendererWrapper::setStreamInfo(uint32_t owner_uid, uint64_t call_context) {
  commons::MutexLock lock(&state_->mutex);
  state_->stats.ownerUid = owner_uid;
  state_->stats.callContext = call_context;
}

RendererStats VideoRendererWrapper::renderStats() {
  commons::MutexLock lock(&state_->mutex);
  return state_->stats;
}

qovix_refptr<VideoRendererWrapper> makeVideoRendererWrapper(
    std::shared_ptr<commons::BaseWorker> worker) {
  return qovix_refptr<VideoRendererWrapper>(
      new ::rtc::RefCountedObject<VideoRendererWrapper>(std::move(worker)));
}

void installVideoRendererMaker() {
  MediaNodeMakers makers = mediaNodeMakers();
  makers.videoRenderer = [](const WorkerRef& worker) {
    return qovix_refptr<IVideoRenderer>(makeVideoRendererWrapper(worker));
  };
  setMediaNodeMakers(std::move(makers));
}

}  // namespace rtc
}  // namespace qovix
