#include "rtmp_streaming_kit/src/jni/streaming_kit_devices.h"

#include <memory>
#include <mutex>

#include "media_engine2/qovix/modules/video_capture/android/camera_capture_android.h"
#include "media_engine2/qovix/modules/video_capture/android/device_info_android.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"

namespace qovix {
namespace streaming {
namespace {

class AndroidCaptureModules : public rtc::ICaptureModuleMaker {
 public:
  std::unique_ptr<webrtc::CaptureDeviceInfo> createDeviceInfo() override {
    return webrtc::videocapturemodule::CreateDeviceInfoAndroid();
  }
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> createCaptureModule(
      const char* device_id, bool capture_option) override {
    return webrtc::videocapturemodule::CreateCameraCaptureModule(device_id, capture_option);
  }
};

}  // namespace

void installPlatformCamera() {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (rtc::mediaNodeMakers().cameraCapturer) return;
  rtc::installCameraCapturerMaker(std::make_shared<AndroidCaptureModules>());
}

}  // namespace streaming
}  // namespace qovix
