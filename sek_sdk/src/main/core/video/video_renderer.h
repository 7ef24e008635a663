#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_RENDERER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_RENDERER_H_

// The renderer the media node factory hands to the application: it owns the
// platform renderer (made on the renderer worker by the video renderer
// factory), moves every view, mirror and render-mode change onto that
// worker, counts the frames it draws for the statistics collector and logs
// the first frame drawn.
//
//   qovix_refptr<VideoRendererWrapper> renderer = makeVideoRendererWrapper(worker);
//   track->addRenderer(renderer, POSITION_POST_FILTERS);
//   renderer->setViewEx(view);
//
// Thread: frames arrive on the track's renderer node thread; the setters
// run on the renderer worker (setViewEx, unsetView and destruction wait for
// it at most 2 s, inline when already on it). The statistics are copied
// under a lock, so a reader never sees half a frame's update.

#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/video_render/video_renderer.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

class StatsCollector;

// The statistics collector holds a renderer by the address of this record
// (read through readVideoRendererStats below).
class RendererStats {
 public:
  int32_t width = 0;
  int32_t height = 0;
  int32_t bufferType = 0;
  uint32_t frames = 0;
  int32_t framesDrawn = 0;
  uint32_t ownerUid = 0;
  uint64_t callContext = 0;
};

class VideoRendererWrapper : public IVideoRenderer {
 public:
  static constexpr const char* kTag = "[VRW]";
  static constexpr int kWorkerWaitMs = 2000;

  explicit VideoRendererWrapper(std::shared_ptr<commons::BaseWorker> worker);
  VideoRendererWrapper(const VideoRendererWrapper&) = delete;
  VideoRendererWrapper& operator=(const VideoRendererWrapper&) = delete;

  // Answered 0 at once; applied on the worker in call order.
  int setRenderMode(int render_mode) override;
  int setMirror(bool mirror) override;
  // The native view registered for the application's Java view, as
  // setViewEx; a null view, or no JavaVM, unsets the view.
  int setView(view_t view) override;
  // A null view unsets the view. 0, or -1 when the worker did not answer
  // in time.
  int setViewEx(void* view) override;
  int unsetView() override;
  // Plain frames are not taken: the platform draws the engine's frames.
  int onFrame(const media::base::VideoFrame& frame) override {
    (void)frame;
    return -4;
  }
  bool wantsPlainFrames() override { return false; }
  int onEngineFrame(const webrtc::VideoFrame& frame) override;
  // Kept in the render statistics for the collector.
  void setStreamInfo(uint32_t owner_uid, uint64_t call_context) override;
  // A consistent copy (any thread).
  RendererStats renderStats();
  // The collector's reading of the wrapper registered under `key` (any
  // thread); a starting record once that wrapper has gone.
  static RendererStatsRecord readRegistered(RendererStats* key);

 protected:
  ~VideoRendererWrapper() override;

 private:
  // What the worker's tasks touch; they hold it, so a task that outlives a
  // timed-out wait never reaches a freed wrapper.
  struct State {
    commons::Mutex mutex;
    std::shared_ptr<webrtc::VideoRenderer> renderer GUARDED_BY(mutex);
    RendererStats stats GUARDED_BY(mutex);
  };
  int runWaiting(const char* what, std::function<int()> task);

  std::shared_ptr<commons::BaseWorker> worker_;
  const std::shared_ptr<State> state_;
  // The process collector this wrapper joined at construction (null: none).
  std::shared_ptr<StatsCollector> collector_;
};

// The live collector's reader of renderers (installed with its maker).
RendererStatsRecord readVideoRendererStats(RendererStats* renderer);

qovix_refptr<VideoRendererWrapper> makeVideoRendererWrapper(
    std::shared_ptr<commons::BaseWorker> worker);
// Fills the media node factory's renderer slot with this wrapper. Any
// thread.
void installVideoRendererMaker();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_RENDERER_H_
