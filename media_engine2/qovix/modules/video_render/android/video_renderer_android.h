#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_RENDER_ANDROID_VIDEO_RENDERER_ANDROID_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_RENDER_ANDROID_VIDEO_RENDERER_ANDROID_H_

// The Android renderer: frames, render mode, mirror flag and view go to one
// Java SurfaceEglRendererHelper on the Android View the application
// registered (its object-table key is the view handle). Every Java call and
// every change of the view and the helper runs on the render worker:
//
//   auto renderer = std::make_shared<VideoRendererAndroid>(worker);
//   renderer->SetView(view_key);   // posted; 0 unsets the view
//   renderer->OnFrame(frame);      // posted; only the newest frame waits
//
// The caller never waits for Java for long: OnFrame only hands the frame
// over (a frame still waiting when the next one comes is dropped and
// counted), SetView posts, and the setters, UnsetView and the destructor
// wait at most 2 s for the worker, which finishes their work later if the
// time runs out.
//
// Thread: any thread calls; the render worker owns the Java objects.

#include <atomic>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/video_render/video_renderer.h"

namespace webrtc {

constexpr char kSurfaceEglRendererHelperClass[] = "io/qovix/rtc2/internal/SurfaceEglRendererHelper";

class VideoRendererAndroid : public VideoRenderer {
 public:
  explicit VideoRendererAndroid(std::shared_ptr<qovix::commons::BaseWorker> worker);
  ~VideoRendererAndroid() override;
  VideoRendererAndroid(const VideoRendererAndroid&) = delete;
  VideoRendererAndroid& operator=(const VideoRendererAndroid&) = delete;

  void OnFrame(const VideoFrame& frame) override;
  void OnDiscardedFrame() override {}
  // 0 once the worker ran the change; -1 when it could not in 2 s (the
  // change still happens) or there is no worker.
  int32_t SetRenderMode(int32_t mode) override;
  int32_t SetMirror(bool mirror) override;
  // The post's answer: 0, or -1 without a worker.
  int32_t SetView(void* view) override;
  int32_t UnsetView() override;
  int32_t GetFrameDrawn() override;

  // Frames replaced by a newer one before the worker drew them.
  int32_t FramesDropped() const;

  struct State;

 private:
  int32_t RunBounded(const char* name, const std::function<void(State*)>& task);

  std::shared_ptr<qovix::commons::BaseWorker> worker_;
  // Shared with the posted tasks, which may outlive the renderer.
  std::shared_ptr<State> state_;
};

// Renderers made through CreateVideoRenderer() are Android ones from now on.
void InstallAndroidVideoRendererMaker();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_RENDER_ANDROID_VIDEO_RENDERER_ANDROID_H_
