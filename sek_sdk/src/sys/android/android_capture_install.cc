#include "sek_sdk/src/sys/android/android_capture_install.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/video_capture/android/camera_capture_android.h"
#include "media_engine2/qovix/modules/video_capture/android/device_info_android.h"
#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"
#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_factory_jni.h"
#include "sek_sdk/src/engine_adapter/video/video_node_decoder.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/simple_player/android/media_player_source_android.h"
#include "sek_sdk/src/main/core/video/video_device_events.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {
namespace {

namespace capture = webrtc::videocapturemodule;

static_assert(capture::kCaptureErrorEvent == commons::kEventCaptureState,
              "camera errors are capture-state events");
static_assert(capture::kCaptureFocusAreaEvent == commons::kEventCameraFocusArea,
              "focus-area ids differ");
static_assert(capture::kCaptureFaceEvent == commons::kEventFaces, "face ids differ");

class JavaCameraModules : public ICaptureModuleMaker {
 public:
  std::unique_ptr<webrtc::CaptureDeviceInfo> createDeviceInfo() override {
    return capture::CreateDeviceInfoAndroid();
  }
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> createCaptureModule(
      const char* device_id, bool capture_option) override {
    return capture::CreateCameraCaptureModule(device_id, capture_option);
  }
};

commons::Mutex g_mutex;
int g_count GUARDED_BY(g_mutex) = 0;
bool g_relay_set GUARDED_BY(g_mutex) = false;

// On the Java thread that reported the event; the bus hands it on.
void relayToProcessBus(const capture::CaptureEvent& event) {
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  if (bus == nullptr) return;  // no SDK globals: nobody listens
  if (!postCaptureEvent(bus.get(), event)) {
    commons::log(commons::kLogWarning, "camera event %d of %zu values not relayed", event.id,
                 event.values.size());
  }
}

}  // namespace

bool postCaptureEvent(commons::EventBus* bus, const capture::CaptureEvent& event) {
  const std::vector<int32_t>& v = event.values;
  switch (event.id) {
    case capture::kCaptureErrorEvent:
      if (v.size() != 2) return false;
      bus->post(commons::kEventCaptureState, CaptureStateEvent{v[0], v[1]});
      return true;
    case capture::kCaptureFocusAreaEvent:
      if (v.size() != 4) return false;
      bus->post(commons::kEventCameraFocusArea, CameraFocusAreaEvent{v[0], v[1], v[2], v[3]});
      return true;
    case capture::kCaptureFaceEvent: {
      if (v.size() != 2 || event.faces.size() != event.distances.size()) return false;
      FacesEvent faces;
      faces.imageWidth = v[0];
      faces.imageHeight = v[1];
      for (const capture::CaptureFaceRect& face : event.faces) {
        faces.rectangles.push_back(FaceRectangle{face.x, face.y, face.width, face.height});
      }
      faces.distances = event.distances;
      bus->post(commons::kEventFaces, faces);
      return true;
    }
    default:
      return false;
  }
}

void installJavaScreenModuleMaker() {
  // On the device worker, attached to the VM here.
  setScreenModuleMaker([](void* permission) {
    JNIEnv* env = webrtc::jni::AttachThreadToJvm();
    return ::rtc::scoped_refptr<webrtc::VideoCaptureModule>(
        capture::CreateScreenCaptureModule(env, static_cast<jobject>(permission)));
  });
}

void installJavaVideoCodecs() {
  webrtc::SetEngineVideoEncoderFactoryMaker(&webrtc::jni::CreateQovixVideoEncoderFactoryWithJava);
  // Decoders are made on the connection's pipeline worker, attached here.
  VideoDecoderNode::setDecoderFactoryMaker([] {
    return webrtc::jni::CreateJavaDefaultDecoderFactory(webrtc::jni::AttachThreadToJvm());
  });
}

void installAndroidCapture() {
  commons::MutexLock lock(&g_mutex);
  if (g_count++ > 0) return;
  const bool screen = !screenModuleMakerInstalled();
  if (screen) installJavaScreenModuleMaker();
  bool camera = false;
  if (!mediaNodeMakers().cameraCapturer) {
    installCameraCapturerMaker(std::make_shared<JavaCameraModules>());
    camera = true;
  }
  if (!capture::HasCaptureEventPublisher()) {
    capture::SetCaptureEventPublisher(&relayToProcessBus);
    g_relay_set = true;
  }
  // Media files play through the application's Java media layer.
  const bool player = !mediaNodeMakers().mediaPlayerSource;
  if (player) MediaPlayerSourceAndroid::install();
  commons::log(commons::kLogInfo,
               "android capture installed: camera %d, screen %d, event relay %d, player source %d",
               camera, screen, g_relay_set, player);
}

void uninstallAndroidCapture() {
  commons::MutexLock lock(&g_mutex);
  if (g_count == 0) return;  // more uninstalls than installs change nothing
  if (--g_count > 0) return;
  if (g_relay_set) capture::SetCaptureEventPublisher(nullptr);
  g_relay_set = false;
}

int androidCaptureInstallCount() {
  commons::MutexLock lock(&g_mutex);
  return g_count;
}

}  // namespace rtc
}  // namespace qovix
