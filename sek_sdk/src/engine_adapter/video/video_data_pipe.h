#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_DATA_PIPE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_DATA_PIPE_H_

// The output stage of a capture module: captured frames move to the module's
// worker (at most two in flight, a third is dropped), the module's frame hook
// prepares each there, and the result goes to every downstream sink by its
// wants (no rotated frame for a sink that wants rotation applied, a black
// frame of the same size for a sink that wants black frames). Each sink's
// wants are reported to the module through the quality callback.
//
//   auto pipe = VideoDataPipe::create("camera", key, hook, quality);
//   pipe->attachSink(node->sinkPart(), wants);
//   pipe->start(worker, [](uint32_t key) { ... });
//
// Sinks are called on the worker after the sink lock is released; a sink
// may be held by raw pointer or by a shared owner (kept weakly; a sink whose
// owner is gone is dropped at the next frame). detachSink returns only once
// no delivery to that sink runs on another thread.
//
// Thread: OnFrame on the capture thread; tasks, hook, sinks and callbacks
// on the worker; the sink operations on any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/video/video_module.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace webrtc {
class I420Buffer;
}  // namespace webrtc

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace rtc {

class VideoDataPipe : public webrtc::VideoFrameSource,
                      public webrtc::VideoFrameSink,
                      public std::enable_shared_from_this<VideoDataPipe> {
 public:
  // Prepares `out` (a copy of `in`) on the worker.
  using FrameHook = std::function<void(uint32_t owner, const webrtc::VideoFrame& in,
                                       webrtc::VideoFrame& out, bool rotation_wanted)>;
  // A sink's wants as quality limits; default parameters when it left.
  using QualityCallback = std::function<void(const void* sink, const VideoQualityParams& params)>;
  using StateCallback = std::function<void(uint32_t owner)>;

  static std::shared_ptr<VideoDataPipe> create(std::string name, uint32_t owner, FrameHook hook,
                                               QualityCallback quality);
  ~VideoDataPipe() override;

  void AddOrUpdateSink(webrtc::VideoFrameSink* sink, const ::rtc::VideoSinkWants& wants) override;
  void RemoveSink(webrtc::VideoFrameSink* sink) override;
  // The pipe keeps only a weak reference to the sink's owner.
  void attachSharedSink(const std::shared_ptr<webrtc::VideoFrameSink>& sink,
                        const ::rtc::VideoSinkWants& wants);

  void OnFrame(const webrtc::VideoFrame& frame) override;

  // Becomes active and runs `started` on `worker`; nothing when active and
  // no stop is still on its way.
  void start(std::shared_ptr<commons::BaseWorker> worker, StateCallback started);
  // Becomes inactive on the worker, then runs `stopped` there; a start made
  // before that keeps the pipe active (`stopped` still runs first).
  void stop(StateCallback stopped);

  bool active() const { return active_.load(); }
  bool rotationWanted() const { return rotation_wanted_.load(); }
  uint64_t framesInFlight() const { return frames_in_flight_.load(); }
  uint64_t framesDropped() const { return frames_dropped_.load(); }
  int lastFrameWidth() const { return last_width_.load(); }
  int lastFrameHeight() const { return last_height_.load(); }
  const std::string& name() const { return name_; }
  // Black buffers made so far (tests).
  int blackBuffersMade() const { return black_buffers_made_.load(); }

 private:
  enum class Detached { kNotAttached, kPlain, kRotated };
  // Drops the sink and waits for its deliveries on other threads.
  Detached detachAndWait(webrtc::VideoFrameSink* sink) EXCLUDES(sink_mutex_);
  struct SinkEntry {
    bool shared = false;
    std::weak_ptr<webrtc::VideoFrameSink> owner;
    bool rotationApplied = false;
    bool blackFrames = false;
  };
  struct Delivery {
    webrtc::VideoFrameSink* sink;
    std::shared_ptr<webrtc::VideoFrameSink> owner;
    bool rotationApplied;
    bool blackFrames;
  };
  struct Running {
    webrtc::VideoFrameSink* sink;
    std::thread::id thread;
  };

  VideoDataPipe(std::string name, uint32_t owner, FrameHook hook, QualityCallback quality);
  void attach(webrtc::VideoFrameSink* sink, const std::shared_ptr<webrtc::VideoFrameSink>* shared,
              const ::rtc::VideoSinkWants& wants);
  // Runs `body` on the worker while the pipe lives (and is active, unless
  // `even_inactive`). False when not posted.
  bool post(std::function<void(VideoDataPipe*)> body, bool frame_task, bool even_inactive = false);
  void runFrame(const webrtc::VideoFrame& frame);
  void deliver(const webrtc::VideoFrame& frame);
  void deliverTo(const Delivery& delivery, const webrtc::VideoFrame& frame);

  const std::string name_;
  const uint32_t owner_;
  const FrameHook hook_;
  const QualityCallback quality_;
  commons::Mutex worker_mutex_;
  std::shared_ptr<commons::BaseWorker> worker_ GUARDED_BY(worker_mutex_);
  // Written under state_mutex_; read without it by the frame path.
  std::atomic<bool> active_{false};
  commons::Mutex state_mutex_;
  // Starts so far, the start the last stop ended, and stops whose worker
  // task has not run yet.
  uint64_t generation_ GUARDED_BY(state_mutex_) = 0;
  uint64_t stopped_generation_ GUARDED_BY(state_mutex_) = 0;
  int stops_pending_ GUARDED_BY(state_mutex_) = 0;
  std::atomic<uint64_t> frames_in_flight_{0};
  std::atomic<uint64_t> frames_dropped_{0};
  std::atomic<bool> rotation_wanted_{false};
  std::atomic<int> last_width_{0};
  std::atomic<int> last_height_{0};
  std::atomic<int> black_buffers_made_{0};
  // Registered with the statistics registry: from a start to the next stop
  // (or the pipe's end).
  std::atomic<bool> registered_{false};

  commons::Mutex sink_mutex_;
  std::condition_variable delivery_done_;
  std::unordered_map<webrtc::VideoFrameSink*, SinkEntry> sinks_ GUARDED_BY(sink_mutex_);
  std::vector<Running> running_ GUARDED_BY(sink_mutex_);
  // Worker only.
  std::vector<Delivery> deliveries_;
  ::rtc::scoped_refptr<webrtc::I420Buffer> black_buffer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_DATA_PIPE_H_
