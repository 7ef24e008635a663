#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_RENDERER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_RENDERER_H_

// The node ("VideoNodeRenderer") at the end of a track's pipeline: hands each
// frame to its renderer, times the render call and keeps render statistics
// (frames, size, end-to-end latency, the pipeline's stage and per-node
// times). The statistics collector polls getStats() once a second; each poll
// more than 1000 ms after the last reset closes the window.
//
// Thread: processFrame on the data worker, getStats on the collector's
// thread; the statistics mutex serialises them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/video/video_node_base.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/facilities/tools/timing_stats.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

struct RenderStats {
  const void* owner = nullptr;
  uint32_t framesRendered = 0;
  int32_t width = 0;
  int32_t height = 0;
  util::AtomicStats latency;
  util::AtomicStats stage2;
  util::AtomicStats stage3;
  std::vector<util::AtomicStats> perNode;
  util::AtomicStats render;
  util::AtomicStats stage7;
  util::AtomicStats stage5;
  util::AtomicStats stage6;
};

class VideoNodeRenderer : public VideoNodeFrame {
 public:
  // A non-null `owner` (a remote track) registers the node with the
  // statistics collector, which files its figures under `stream_id` (the
  // track's SSRC). A null renderer is allowed: frames are timed, counted
  // and passed on.
  VideoNodeRenderer(std::shared_ptr<commons::BaseWorker> control_worker,
                    std::shared_ptr<commons::BaseWorker> data_worker,
                    ::rtc::scoped_refptr<IVideoSinkBase> renderer, const void* owner,
                    uint32_t stream_id = 0);
  ~VideoNodeRenderer() override;

  // The statistics of the window so far; resets the window when more than
  // 1000 ms passed since the last reset (the copy is taken before).
  RenderStats getStats();
  bool rendering() const { return rendering_.load(); }
  uint32_t streamId() const { return stream_id_; }
  // The clock of the statistics window (default: the monotonic clock).
  void setClockForTesting(commons::TickSource clock) { clock_ = std::move(clock); }

 protected:
  bool doStart() override;
  bool doStop() override;
  void processFrame(webrtc::VideoFrame& frame) override;

 private:
  void render(const webrtc::VideoFrame& frame);
  void updateStats(const webrtc::VideoFrame& frame);

  const void* owner_;
  const uint32_t stream_id_;
  commons::Mutex stats_mutex_;
  RenderStats stats_ GUARDED_BY(stats_mutex_);
  int64_t last_reset_ms_ GUARDED_BY(stats_mutex_) = 0;
  commons::TickSource clock_ = commons::tickSourceOr(nullptr);
  ::rtc::scoped_refptr<IVideoSinkBase> renderer_;
  std::atomic<bool> rendering_{false};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_VIDEO_VIDEO_NODE_RENDERER_H_
