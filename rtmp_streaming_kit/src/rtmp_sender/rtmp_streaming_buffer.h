#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_STREAMING_BUFFER_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_STREAMING_BUFFER_H_

// The frames between the streaming kit's encoders and the RTMP sender:
// presentation order restored over a window of five frames, at most `limit`
// frames ready for sending, whole video groups dropped when the link falls
// behind, and every four seconds a judgement of the backlog's trend told to
// the observers (1 growing, 2 shrinking).
//
//   RtmpStreamingBuffer buffer(send_worker, 500);
//   buffer.pushFrame(frame);                 // any thread; the buffer owns frame.data
//   if (buffer.frameCount() > 0) { RtmpStreamingFrame f; buffer.popFirstFrame(&f); ...
//   free(f.data); }
//
// Thread: any; producers, the consumer and the check timer share the lists
// under one mutex; the check timer runs on the check worker (the major
// worker unless another is given); observers are called on the callback
// worker.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtmp {

constexpr int kRtmpStreamingBufferStateGrowing = 1;
constexpr int kRtmpStreamingBufferStateShrinking = 2;

struct RtmpStreamingFrame {
  uint8_t* data = nullptr;  // malloc'd; freed with free()
  size_t size = 0;
  uint32_t pts = 0;
  bool isKeyFrame = false;
  bool isVideo = false;
};

// Thread: the callback worker calls it.
class IRtmpStreamingBufferObserver {
 public:
  virtual void onStreamingBufferStateChanged(int state) = 0;
  virtual ~IRtmpStreamingBufferObserver() = default;
};

// Thread: any; the lists are behind one mutex.
class RtmpStreamingBuffer {
 public:
  static constexpr int kReorderWindow = 5;
  static constexpr int kCheckIntervalMs = 800;
  static constexpr int kAssessEveryMs = 4000;

  // `check_worker` runs the check timer; null takes the process's major worker.
  RtmpStreamingBuffer(std::shared_ptr<commons::BaseWorker> worker, int32_t limit,
                      std::shared_ptr<commons::BaseWorker> check_worker = nullptr);
  ~RtmpStreamingBuffer();
  RtmpStreamingBuffer(const RtmpStreamingBuffer&) = delete;
  RtmpStreamingBuffer& operator=(const RtmpStreamingBuffer&) = delete;

  // -1 (nothing taken) for a frame of size 0; else 0, the buffer owning it.
  int pushFrame(RtmpStreamingFrame frame);
  // The oldest ready frame; false when none is ready. The caller frees it.
  bool popFirstFrame(RtmpStreamingFrame* out);
  int32_t frameCount();
  // Video P frames from the oldest end up to the first key frame.
  int32_t removeTrailingPFrames();
  // Drops everything and stops the check timer.
  void reset();
  int registerRtmpStreamingBufferObserver(IRtmpStreamingBufferObserver* observer);
  int unregisterRtmpStreamingBufferObserver(IRtmpStreamingBufferObserver* observer);

  // The state five samples of the ready-list size call for, or 0.
  static int assessSamples(const std::vector<int32_t>& samples);

 private:
  void removeAllFrames() REQUIRES(mutex_);
  int32_t removeExpirePFrames(bool with_leading_key_frame) REQUIRES(mutex_);
  int32_t removeExpireIFrames() REQUIRES(mutex_);
  void startCheckTimer();
  void onCheckTimer();
  void stopCheckTimer();

  std::shared_ptr<commons::BaseWorker> worker_;  // kept alive only
  std::shared_ptr<commons::BaseWorker> check_worker_;
  const int32_t limit_;
  commons::Mutex mutex_;
  std::list<RtmpStreamingFrame> frame_list_ GUARDED_BY(mutex_);
  std::list<RtmpStreamingFrame> reorder_list_ GUARDED_BY(mutex_);
  // Nodes of popped frames, spliced back in by the next pushes: a steady
  // stream allocates no list node per frame.
  std::list<RtmpStreamingFrame> spare_nodes_ GUARDED_BY(mutex_);
  std::shared_ptr<commons::ObserverManager<IRtmpStreamingBufferObserver>> observers_;
  // Check timer state: touched on the check worker only. The timer sits in
  // a shared holder, so that a stop task which runs after the buffer is gone
  // (a synchronous call the runtime could not run at once) still finds it.
  struct CheckTimer {
    commons::IoTimerPtr timer;
  };
  std::shared_ptr<CheckTimer> check_timer_ = std::make_shared<CheckTimer>();
  // Expires with the buffer: late ticks and starts see it and do nothing.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::vector<int32_t> sample_list_;
  int32_t elapsed_ms_ = 0;
  std::atomic<bool> timer_running_{false};
  std::atomic<int32_t> push_counter_{0};
  std::atomic<int32_t> pop_counter_{0};
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_RTMP_STREAMING_BUFFER_H_
