#include "sek_sdk/src/engine_adapter/video/video_node_base.h"

#include <utility>
#include <vector>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

using commons::StateMachine;

// Frames outside the started state are logged once per process: the first
// flag for frames arriving, the second for frames leaving.
std::atomic<bool> g_input_logged{false};
std::atomic<bool> g_delivery_logged{false};

}  // namespace

VideoNodeBase::VideoNodeBase(std::string name, std::shared_ptr<commons::BaseWorker> control_worker)
    : name_(std::move(name)),
      control_worker_(std::move(control_worker)),
      machine_(StateMachine::create(control_worker_)) {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "VideoNodeBase");
}

VideoNodeBase::~VideoNodeBase() {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "~VideoNodeBase");
}

void VideoNodeBase::start() {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "Start");
  std::shared_ptr<VideoNodeBase> self = weak_from_this().lock();
  if (self == nullptr) return;
  machine_->postEvent(StateMachine::kStart, [self] { return self->doStart(); });
}

void VideoNodeBase::stop() {
  commons::log(commons::kLogVideoDetail, "[video] %s %s", name_.c_str(), "Stop");
  std::shared_ptr<VideoNodeBase> self = weak_from_this().lock();
  if (self == nullptr) return;
  machine_->postEvent(StateMachine::kStop, [self] { return self->doStop(); });
}

void VideoNodeBase::beginDestruction() {
  if (destroying_.exchange(true)) return;
  observers_.notifyAll([this](IVideoNodeObserver* o) { o->onNodeDestroyed(this); });
}

VideoNodeFrame::VideoNodeFrame(std::string name,
                               std::shared_ptr<commons::BaseWorker> control_worker,
                               std::shared_ptr<commons::BaseWorker> data_worker)
    : VideoNodeBase(std::move(name), std::move(control_worker)),
      data_worker_(std::move(data_worker)) {}

VideoNodeFrame::~VideoNodeFrame() = default;

void VideoNodeFrame::resetLogOnceForTesting() {
  g_input_logged.store(false);
  g_delivery_logged.store(false);
}

int VideoNodeFrame::sinkCount() const {
  commons::MutexLock lock(&sinks_mutex_);
  return static_cast<int>(sinks_.size());
}

void VideoNodeFrame::AddOrUpdateSink(webrtc::VideoFrameSink* sink,
                                     const ::rtc::VideoSinkWants& wants) {
  if (sink == nullptr) return;
  broadcaster_.AddOrUpdateSink(sink, wants);
  bool first = false;
  {
    commons::MutexLock lock(&sinks_mutex_);
    first = sinks_.insert(sink).second && sinks_.size() == 1;
  }
  if (first) notifyObservers([this](IVideoNodeObserver* o) { o->onFirstSinkAdded(this); });
  const ::rtc::VideoSinkWants combined = broadcaster_.wants();
  commons::MutexLock lock(&source_mutex_);
  for (webrtc::VideoFrameSource* source : sources_) source->AddOrUpdateSink(sinkPart(), combined);
}

void VideoNodeFrame::RemoveSink(webrtc::VideoFrameSink* sink) {
  if (sink == nullptr) return;
  broadcaster_.RemoveSink(sink);
  bool last = false;
  {
    commons::MutexLock lock(&sinks_mutex_);
    last = sinks_.erase(sink) == 1 && sinks_.empty();
  }
  if (last) notifyObservers([this](IVideoNodeObserver* o) { o->onLastSinkRemoved(this); });
}

void VideoNodeFrame::connectSource(webrtc::VideoFrameSource* source) {
  if (source == nullptr) return;
  {
    commons::MutexLock lock(&source_mutex_);
    sources_.insert(source);
  }
  source->AddOrUpdateSink(sinkPart(), ::rtc::VideoSinkWants());
}

void VideoNodeFrame::disconnectSource(webrtc::VideoFrameSource* source) {
  bool present = false;
  {
    commons::MutexLock lock(&source_mutex_);
    present = sources_.erase(source) == 1;
  }
  if (present) source->RemoveSink(sinkPart());
}

void VideoNodeFrame::OnFrame(const webrtc::VideoFrame& frame) {
  const commons::MachineState state = currentState();
  if (state != StateMachine::kStarted) {
    if (!g_input_logged.exchange(true)) {
      commons::log(commons::kLogError, "[VideoNodeFrame]: not in started state, current is %d",
                   static_cast<int>(state));
    }
    return;
  }
  if (frames_in_flight_.fetch_add(1) + 1 >= 3) {
    frames_in_flight_.fetch_sub(1);
    frames_dropped_.fetch_add(1);
    return;
  }
  std::shared_ptr<VideoNodeBase> self = weak_from_this().lock();
  if (self == nullptr) {
    frames_in_flight_.fetch_sub(1);
    return;
  }
  if (data_worker_ == nullptr) {
    webrtc::VideoFrame copy(frame);
    runFrame(copy);
    return;
  }
  std::weak_ptr<VideoNodeBase> weak = self;
  int posted = data_worker_->asyncCall(QOVIX_FROM_HERE, [weak, copy = frame]() mutable {
    std::shared_ptr<VideoNodeBase> node = weak.lock();
    if (node == nullptr) return;
    static_cast<VideoNodeFrame*>(node.get())->runFrame(copy);
  });
  if (posted != 0) {
    // The worker no longer takes tasks: the frame is lost, so is its place.
    frames_in_flight_.fetch_sub(1);
    frames_dropped_.fetch_add(1);
  }
}

void VideoNodeFrame::runFrame(webrtc::VideoFrame& frame) {
  if (currentState() == StateMachine::kStarted) {
    processFrame(frame);
    frames_in_flight_.fetch_sub(1);
  } else {
    frames_in_flight_.fetch_sub(1);
    frames_dropped_.fetch_add(1);
  }
}

void VideoNodeFrame::deliverFrame(const webrtc::VideoFrame& frame) {
  const commons::MachineState state = currentState();
  if (state == StateMachine::kStarted) {
    broadcaster_.OnFrame(frame);
    return;
  }
  if (!g_delivery_logged.exchange(true)) {
    commons::log(commons::kLogInfo, "[VideoNodeFrame]: not in started state, current is %d",
                 static_cast<int>(state));
  }
}

}  // namespace rtc
}  // namespace qovix
