#include "media_engine2/qovix/modules/video_render/video_renderer.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {
namespace {

rtc::Mutex& MakerMutex() {
  static rtc::Mutex* mutex = new rtc::Mutex();
  return *mutex;
}

// Guarded by MakerMutex().
PlatformVideoRendererMaker& InstalledMaker() {
  static PlatformVideoRendererMaker* installed = new PlatformVideoRendererMaker();
  return *installed;
}

}  // namespace

void SetPlatformVideoRendererMaker(PlatformVideoRendererMaker made) {
  rtc::ScopedMutexLock lock(&MakerMutex());
  InstalledMaker() = std::move(made);
}

std::shared_ptr<VideoRenderer> CreatePlatformVideoRenderer(
    const std::shared_ptr<qovix::commons::BaseWorker>& worker) {
  PlatformVideoRendererMaker current;
  {
    rtc::ScopedMutexLock lock(&MakerMutex());
    current = InstalledMaker();
  }
  return current ? current(worker) : nullptr;
}

std::shared_ptr<VideoRenderer> CreateVideoRenderer(
    const std::shared_ptr<qovix::commons::BaseWorker>& worker) {
  std::shared_ptr<VideoRenderer> platform = CreatePlatformVideoRenderer(worker);
  if (platform) return platform;
  return std::make_shared<NullVideoRenderer>();
}

}  // namespace webrtc
