#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_RENDER_VIDEO_RENDERER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_RENDER_VIDEO_RENDERER_H_

// The platform's drawing of video frames into a view, as a renderer node
// uses it. CreateVideoRenderer always answers a usable renderer: the
// platform's when the installed maker yields one, else NullVideoRenderer,
// which ignores frames and never reports a drawn one.
//
//   std::shared_ptr<VideoRenderer> renderer = CreateVideoRenderer(worker);
//   renderer->SetView(view);
//   renderer->OnFrame(frame);
//
// Thread: a platform renderer runs its work on the worker it was made for;
// the factory itself has no state but the installed maker.

#include <cstdint>
#include <functional>
#include <memory>

#include "media_engine2/webrtc/api/video/video_frame.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons
}  // namespace qovix

namespace webrtc {

class VideoRenderer {
 public:
  virtual ~VideoRenderer() = default;
  virtual void OnFrame(const VideoFrame& frame) = 0;
  virtual void OnDiscardedFrame() {}
  virtual int32_t SetRenderMode(int32_t mode) = 0;
  virtual int32_t SetMirror(bool mirror) = 0;
  virtual int32_t SetView(void* view) = 0;
  virtual int32_t UnsetView() = 0;
  // Frames the platform reports as drawn, as last read.
  virtual int32_t GetFrameDrawn() = 0;
};

// Draws nothing: every setter answers 0 and the drawn count stays 0.
class NullVideoRenderer : public VideoRenderer {
 public:
  void OnFrame(const VideoFrame& frame) override { (void)frame; }
  int32_t SetRenderMode(int32_t mode) override {
    (void)mode;
    return 0;
  }
  int32_t SetMirror(bool mirror) override {
    (void)mirror;
    return 0;
  }
  int32_t SetView(void* view) override {
    (void)view;
    return 0;
  }
  int32_t UnsetView() override { return 0; }
  int32_t GetFrameDrawn() override { return frames_drawn_; }

 private:
  int32_t frames_drawn_ = 0;
};

using PlatformVideoRendererMaker = std::function<std::shared_ptr<VideoRenderer>(
    const std::shared_ptr<qovix::commons::BaseWorker>& worker)>;

// Installs the platform's maker (the Android layer does); empty: none. Any
// thread.
void SetPlatformVideoRendererMaker(PlatformVideoRendererMaker maker);
// The platform's renderer for `worker`, or null.
std::shared_ptr<VideoRenderer> CreatePlatformVideoRenderer(
    const std::shared_ptr<qovix::commons::BaseWorker>& worker);
// Never null.
std::shared_ptr<VideoRenderer> CreateVideoRenderer(
    const std::shared_ptr<qovix::commons::BaseWorker>& worker);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_RENDER_VIDEO_RENDERER_H_
