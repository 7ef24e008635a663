#include "sek_sdk/src/engine_adapter/video/video_data_pipe.h"

#include <algorithm>
#include <utility>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

std::shared_ptr<VideoDataPipe> VideoDataPipe::create(std::string name, uint32_t owner,
                                                     FrameHook hook, QualityCallback quality) {
  return std::shared_ptr<VideoDataPipe>(
      new VideoDataPipe(std::move(name), owner, std::move(hook), std::move(quality)));
}

VideoDataPipe::VideoDataPipe(std::string name, uint32_t owner, FrameHook hook,
                             QualityCallback quality)
    : name_(std::move(name)), owner_(owner), hook_(std::move(hook)), quality_(std::move(quality)) {
  deliveries_.reserve(20);
}

VideoDataPipe::~VideoDataPipe() {
  // A pipe that goes while started leaves the collector before its members
  // do.
  if (registered_.exchange(false)) {
    if (auto registry = videoNodeStatsRegistry()) registry->unregisterDataPipe(this);
  }
}

void VideoDataPipe::attach(webrtc::VideoFrameSink* sink,
                           const std::shared_ptr<webrtc::VideoFrameSink>* shared,
                           const ::rtc::VideoSinkWants& wants) {
  if (sink == nullptr) return;
  {
    commons::MutexLock lock(&sink_mutex_);
    SinkEntry& entry = sinks_[sink];
    entry.shared = shared != nullptr;
    entry.owner = shared != nullptr ? std::weak_ptr<webrtc::VideoFrameSink>(*shared)
                                    : std::weak_ptr<webrtc::VideoFrameSink>();
    entry.rotationApplied = wants.rotation_applied;
    entry.blackFrames = wants.black_frames;
  }
  if (wants.rotation_applied) rotation_wanted_.store(true);
  if (quality_) quality_(sink, VideoQualityParams::fromWants(wants));
}

void VideoDataPipe::AddOrUpdateSink(webrtc::VideoFrameSink* sink,
                                    const ::rtc::VideoSinkWants& wants) {
  attach(sink, nullptr, wants);
}

void VideoDataPipe::attachSharedSink(const std::shared_ptr<webrtc::VideoFrameSink>& sink,
                                     const ::rtc::VideoSinkWants& wants) {
  attach(sink.get(), &sink, wants);
}

VideoDataPipe::Detached VideoDataPipe::detachAndWait(webrtc::VideoFrameSink* sink) {
  std::unique_lock<std::mutex> lock(sink_mutex_.native());
  sink_mutex_.assertHeld();
  auto it = sinks_.find(sink);
  if (it == sinks_.end()) return Detached::kNotAttached;
  const bool rotation_applied = it->second.rotationApplied;
  sinks_.erase(it);
  // A delivery to this sink on another thread ends before the sink may go;
  // a sink removing itself from its own OnFrame does not wait for itself.
  const std::thread::id self = std::this_thread::get_id();
  delivery_done_.wait(lock, [this, sink, self] {
    sink_mutex_.assertHeld();  // the wait calls it with the lock held
    return std::none_of(running_.begin(), running_.end(), [sink, self](const Running& r) {
      return r.sink == sink && r.thread != self;
    });
  });
  return rotation_applied ? Detached::kRotated : Detached::kPlain;
}

void VideoDataPipe::RemoveSink(webrtc::VideoFrameSink* sink) {
  const Detached detached = detachAndWait(sink);
  if (detached == Detached::kNotAttached) return;
  const bool rotation_applied = detached == Detached::kRotated;
  if (quality_) quality_(sink, VideoQualityParams());
  if (rotation_applied) {
    commons::MutexLock lock(&sink_mutex_);
    bool wanted = false;
    for (const auto& kv : sinks_) wanted = wanted || kv.second.rotationApplied;
    rotation_wanted_.store(wanted);
  }
}

void VideoDataPipe::OnFrame(const webrtc::VideoFrame& frame) {
  if (frames_in_flight_.fetch_add(1) + 1 >= 3) {
    frames_in_flight_.fetch_sub(1);
    frames_dropped_.fetch_add(1);
    return;
  }
  // The copy shares the frame's buffer.
  if (!post([frame](VideoDataPipe* pipe) { pipe->runFrame(frame); }, true)) {
    // Nothing will run the frame: its place is given back.
    frames_in_flight_.fetch_sub(1);
    frames_dropped_.fetch_add(1);
  }
}

bool VideoDataPipe::post(std::function<void(VideoDataPipe*)> body, bool frame_task,
                         bool even_inactive) {
  std::shared_ptr<commons::BaseWorker> worker;
  {
    commons::MutexLock lock(&worker_mutex_);
    worker = worker_;
  }
  if (worker == nullptr) return false;
  std::weak_ptr<VideoDataPipe> weak = weak_from_this();
  if (weak.expired()) return false;
  return worker->asyncCall(
             QOVIX_FROM_HERE, [weak, body = std::move(body), frame_task, even_inactive] {
               std::shared_ptr<VideoDataPipe> pipe = weak.lock();
               if (pipe == nullptr) {
                 commons::log(commons::kLogError, "[VideoDataPipe]: Data pipe is expired");
                 return;
               }
               if (even_inactive || pipe->active_.load()) {
                 body(pipe.get());
                 if (frame_task) pipe->frames_in_flight_.fetch_sub(1);
                 return;
               }
               if (frame_task) pipe->frames_in_flight_.fetch_sub(1);
               commons::log(commons::kLogError, "[VideoDataPipe]: Data pipe not in active state");
             }) == 0;
}

void VideoDataPipe::runFrame(const webrtc::VideoFrame& frame) {
  last_width_.store(frame.width());
  last_height_.store(frame.height());
  if (!hook_) return;
  webrtc::VideoFrame out(frame);
  hook_(owner_, frame, out, rotation_wanted_.load());
  deliver(out);
}

void VideoDataPipe::deliver(const webrtc::VideoFrame& frame) {
  deliveries_.clear();
  std::vector<webrtc::VideoFrameSink*> expired;
  {
    commons::MutexLock lock(&sink_mutex_);
    for (auto it = sinks_.begin(); it != sinks_.end();) {
      const SinkEntry& entry = it->second;
      std::shared_ptr<webrtc::VideoFrameSink> owner;
      if (entry.shared) {
        owner = entry.owner.lock();
        if (owner == nullptr) {
          expired.push_back(it->first);
          it = sinks_.erase(it);
          continue;
        }
      }
      deliveries_.push_back(
          {it->first, std::move(owner), entry.rotationApplied, entry.blackFrames});
      ++it;
    }
  }
  if (quality_) {
    for (webrtc::VideoFrameSink* sink : expired) quality_(sink, VideoQualityParams());
  }
  for (const Delivery& delivery : deliveries_) deliverTo(delivery, frame);
  deliveries_.clear();
}

void VideoDataPipe::deliverTo(const Delivery& delivery, const webrtc::VideoFrame& frame) {
  if (delivery.rotationApplied && frame.rotation() != webrtc::kVideoRotation_0) {
    commons::log(commons::kLogDebug, "[VideoDataPipe]: Discarding frame with unexpected rotation.");
    return;
  }
  const std::thread::id self = std::this_thread::get_id();
  {
    // Skipped when the sink was detached since the list was taken.
    commons::MutexLock lock(&sink_mutex_);
    if (sinks_.find(delivery.sink) == sinks_.end()) return;
    running_.push_back({delivery.sink, self});
  }
  if (delivery.blackFrames) {
    if (black_buffer_ == nullptr || black_buffer_->width() != frame.width() ||
        black_buffer_->height() != frame.height()) {
      black_buffer_ = webrtc::I420Buffer::Create(frame.width(), frame.height());
      if (black_buffer_ != nullptr) {
        webrtc::I420Buffer::FillBlack(black_buffer_.get());
        black_buffers_made_.fetch_add(1);
      }
    }
    if (black_buffer_ != nullptr) {
      webrtc::VideoFrame black(black_buffer_, frame.rotation(), frame.timestamp_us());
      delivery.sink->OnFrame(black);
    }
  } else {
    delivery.sink->OnFrame(frame);
  }
  {
    commons::MutexLock lock(&sink_mutex_);
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (it->sink == delivery.sink && it->thread == self) {
        running_.erase(it);
        break;
      }
    }
  }
  delivery_done_.notify_all();
}

void VideoDataPipe::start(std::shared_ptr<commons::BaseWorker> worker, StateCallback started) {
  {
    // A start that comes while a stop still waits on the worker restarts the
    // pipe: that stop then leaves it on (a camera switch stops and starts at
    // once, and its frames must keep flowing).
    commons::MutexLock lock(&state_mutex_);
    const bool stopping = stops_pending_ > 0 && stopped_generation_ == generation_;
    if (active_.load() && !stopping) return;
    active_.store(true);
    ++generation_;
  }
  if (!registered_.exchange(true)) {
    if (auto registry = videoNodeStatsRegistry()) registry->registerDataPipe(this);
  }
  frames_in_flight_.store(0);
  {
    commons::MutexLock lock(&worker_mutex_);
    worker_ = std::move(worker);
  }
  post(
      [started = std::move(started)](VideoDataPipe* pipe) {
        if (started) started(pipe->owner_);
      },
      false);
}

void VideoDataPipe::stop(StateCallback stopped) {
  if (registered_.exchange(false)) {
    if (auto registry = videoNodeStatsRegistry()) registry->unregisterDataPipe(this);
  }
  uint64_t generation = 0;
  {
    commons::MutexLock lock(&state_mutex_);
    ++stops_pending_;
    generation = generation_;
    stopped_generation_ = generation_;
  }
  const bool posted = post(
      [generation, stopped](VideoDataPipe* pipe) {
        bool was_active = true;
        {
          commons::MutexLock lock(&pipe->state_mutex_);
          --pipe->stops_pending_;
          // Restarted since: the later start keeps the pipe on.
          if (pipe->generation_ == generation) was_active = pipe->active_.exchange(false);
        }
        if (was_active && stopped) stopped(pipe->owner_);
      },
      false, true);
  if (!posted) {
    commons::MutexLock lock(&state_mutex_);
    --stops_pending_;
  }
}

}  // namespace rtc
}  // namespace qovix
