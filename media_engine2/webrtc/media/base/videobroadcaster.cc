#include "media_engine2/webrtc/media/base/videobroadcaster.h"

#include <algorithm>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace rtc {

VideoSourceSinkList::VideoSourceSinkList() = default;
VideoSourceSinkList::~VideoSourceSinkList() = default;

void VideoSourceSinkList::AddOrUpdateSink(webrtc::VideoFrameSink* sink,
                                          const VideoSinkWants& wants) {
  for (SinkPair& pair : sinks_) {
    if (pair.sink == sink) {
      pair.wants = wants;
      return;
    }
  }
  sinks_.push_back(SinkPair{sink, wants});
}

void VideoSourceSinkList::RemoveSink(webrtc::VideoFrameSink* sink) {
  sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                              [sink](const SinkPair& pair) { return pair.sink == sink; }),
               sinks_.end());
}

VideoBroadcaster::VideoBroadcaster() = default;
VideoBroadcaster::~VideoBroadcaster() = default;

void VideoBroadcaster::AddOrUpdateSink(webrtc::VideoFrameSink* sink, const VideoSinkWants& wants) {
  std::lock_guard<std::mutex> lock(mutex_);
  VideoSourceSinkList::AddOrUpdateSink(sink, wants);
  UpdateWants();
}

void VideoBroadcaster::RemoveSink(webrtc::VideoFrameSink* sink) {
  std::unique_lock<std::mutex> lock(mutex_);
  VideoSourceSinkList::RemoveSink(sink);
  UpdateWants();
  const std::thread::id self = std::this_thread::get_id();
  delivery_done_.wait(lock, [&] {
    return std::none_of(deliveries_.begin(), deliveries_.end(),
                        [&](const Delivery& d) { return d.sink == sink && d.thread != self; });
  });
}

bool VideoBroadcaster::FrameWanted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !sink_pairs().empty();
}

VideoSinkWants VideoBroadcaster::Wants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_wants_;
}

bool VideoBroadcaster::IsRegistered(webrtc::VideoFrameSink* sink) const {
  const std::vector<SinkPair>& pairs = sink_pairs();
  return std::any_of(pairs.begin(), pairs.end(),
                     [sink](const SinkPair& pair) { return pair.sink == sink; });
}

webrtc::VideoFrame VideoBroadcaster::BlackFrameFor(const webrtc::VideoFrame& frame) {
  if (!black_frame_buffer_ || black_frame_buffer_->width() != frame.width() ||
      black_frame_buffer_->height() != frame.height()) {
    black_frame_buffer_ = webrtc::I420Buffer::Create(frame.width(), frame.height());
    if (black_frame_buffer_) webrtc::I420Buffer::FillBlack(black_frame_buffer_.get());
  }
  return webrtc::VideoFrame(black_frame_buffer_, frame.rotation(), frame.timestamp_us());
}

bool VideoBroadcaster::BeginDelivery(webrtc::VideoFrameSink* sink) {
  // Under mutex_. A sink removed since the snapshot is skipped: RemoveSink may
  // already have returned.
  if (!IsRegistered(sink)) return false;
  deliveries_.push_back(Delivery{sink, std::this_thread::get_id()});
  return true;
}

void VideoBroadcaster::EndDelivery(webrtc::VideoFrameSink* sink) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = deliveries_.begin(); it != deliveries_.end(); ++it) {
      if (it->sink == sink && it->thread == self) {
        deliveries_.erase(it);
        break;
      }
    }
  }
  delivery_done_.notify_all();
}

std::vector<VideoSourceSinkList::SinkPair> VideoBroadcaster::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sink_pairs();
}

void VideoBroadcaster::OnFrame(const webrtc::VideoFrame& frame) {
  for (const SinkPair& pair : Snapshot()) {
    if (pair.wants.rotation_applied && frame.rotation() != webrtc::kVideoRotation_0) {
      RTC_LOG(LS_VERBOSE) << "Discarding frame with unexpected rotation.";
      continue;
    }
    absl::optional<webrtc::VideoFrame> black;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (pair.wants.black_frames) {
        black = BlackFrameFor(frame);
        if (!black->video_frame_buffer()) continue;  // the pool refused
      }
      if (!BeginDelivery(pair.sink)) continue;
    }
    pair.sink->OnFrame(black ? *black : frame);
    EndDelivery(pair.sink);
  }
}

void VideoBroadcaster::OnFrameDiscarded() {
  for (const SinkPair& pair : Snapshot()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!BeginDelivery(pair.sink)) continue;
    }
    pair.sink->OnDiscardedFrame();
    EndDelivery(pair.sink);
  }
}

void VideoBroadcaster::UpdateWants() {
  VideoSinkWants wants;
  for (const SinkPair& pair : sink_pairs()) {
    if (pair.wants.rotation_applied) wants.rotation_applied = true;
    wants.max_pixel_count = std::min(wants.max_pixel_count, pair.wants.max_pixel_count);
    if (pair.wants.target_pixel_count &&
        (!wants.target_pixel_count || *pair.wants.target_pixel_count < *wants.target_pixel_count)) {
      wants.target_pixel_count = pair.wants.target_pixel_count;
    }
    wants.max_framerate_fps = std::min(wants.max_framerate_fps, pair.wants.max_framerate_fps);
  }
  if (wants.target_pixel_count && *wants.target_pixel_count >= wants.max_pixel_count) {
    wants.target_pixel_count = wants.max_pixel_count;
  }
  current_wants_ = wants;
}

}  // namespace rtc
