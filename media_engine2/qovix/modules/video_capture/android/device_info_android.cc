#include "media_engine2/qovix/modules/video_capture/android/device_info_android.h"

#include <atomic>
#include <cstring>

#include "media_engine2/qovix/modules/video_capture/android/capture_jni.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

constexpr char kFormatSignature[] = "(Lio/qovix/rtc2/video/VideoCaptureFormat;)I";

// One of the four int getters of a capture format; -1 after a Java failure.
int32_t FormatValue(JNIEnv* env, jclass factory, jmethodID getter, jobject format) {
  const jint value = env->CallStaticIntMethod(factory, getter, format);
  if (jni::ClearPendingException(env, "VideoCaptureFactory format getter")) return -1;
  return value;
}

}  // namespace

VideoType DeviceInfoAndroid::VideoTypeOfPixelFormat(int32_t pixel_format) {
  switch (pixel_format) {
    case 35:
      return VideoType::kI420;
    case 842094169:
      return VideoType::kYV12;
    case 17:
      return VideoType::kNV21;
    case 20:
      return VideoType::kYUY2;
    default:
      return VideoType::kUnknown;
  }
}

int32_t DeviceInfoAndroid::Initialize() {
  JNIEnv* env = jni::AttachThreadToJvm();
  jclass factory = CaptureFactoryClass(env);
  static std::atomic<jmethodID> count_id{nullptr};
  static std::atomic<jmethodID> name_id{nullptr};
  const jmethodID count_method =
      LazyGetStaticMethodId(env, factory, "getNumberOfCameras", "()I", &count_id);
  const jmethodID name_method =
      LazyGetStaticMethodId(env, factory, "getDeviceName", "(I)Ljava/lang/String;", &name_id);

  const jint count = env->CallStaticIntMethod(factory, count_method);
  if (jni::ClearPendingException(env, "getNumberOfCameras")) return -1;
  camera_count_ = count < 0 ? 0 : count;
  RTC_LOG(LS_INFO) << ": num_cameras_=" << camera_count_;

  camera_names_.clear();
  for (int32_t index = camera_count_ - 1; index >= 0; --index) {
    JavaLocalRef<jstring> name(
        env, static_cast<jstring>(env->CallStaticObjectMethod(factory, name_method, index)));
    if (jni::ClearPendingException(env, "getDeviceName")) return -1;
    if (name.is_null()) continue;
    camera_names_[index] = JavaToStdString(env, name.obj());
    RTC_LOG(LS_INFO) << ": camera device_name=" << camera_names_[index] << ", unique_id=" << index;
  }
  return 0;
}

int32_t DeviceInfoAndroid::DeviceCount() { return camera_count_; }

int32_t DeviceInfoAndroid::DeviceName(uint32_t index, char* name, uint32_t name_length,
                                      char* unique_id, uint32_t unique_id_length,
                                      char* /*product_id*/, uint32_t /*product_id_length*/) {
  const auto it =
      index <= 0x7fffffffu ? camera_names_.find(static_cast<int32_t>(index)) : camera_names_.end();
  if (it == camera_names_.end()) {
    RTC_LOG(LS_ERROR) << "can't find device " << index;
    return -1;
  }
  const std::string& text = it->second;
  if (unique_id == nullptr || text.size() >= unique_id_length) {
    RTC_LOG(LS_ERROR) << "device id of " << index << " is too long!";
    return -1;
  }
  std::memcpy(unique_id, text.c_str(), text.size() + 1);
  if (name != nullptr && text.size() < name_length) {
    std::memcpy(name, text.c_str(), text.size() + 1);
  } else {
    RTC_LOG(LS_WARNING) << "device name of " << index << " is too long!";
  }
  return 0;
}

int32_t DeviceInfoAndroid::DeviceIndexById(const char* id) const {
  if (id != nullptr) {
    const size_t length = std::strlen(id);
    for (const auto& entry : camera_names_) {
      if (entry.second.compare(0, length, id) == 0) return entry.first;
    }
  }
  RTC_LOG(LS_ERROR) << "can't find id by name " << (id != nullptr ? id : "(null)");
  return -1;
}

int32_t DeviceInfoAndroid::BuildCapabilityList(const char* unique_id) {
  const int32_t index = DeviceIndexById(unique_id);
  if (index < 0) return -1;
  capabilities_.clear();

  JNIEnv* env = jni::AttachThreadToJvm();
  jclass factory = CaptureFactoryClass(env);
  static std::atomic<jmethodID> formats_id{nullptr};
  static std::atomic<jmethodID> width_id{nullptr};
  static std::atomic<jmethodID> height_id{nullptr};
  static std::atomic<jmethodID> pixel_id{nullptr};
  static std::atomic<jmethodID> fps_id{nullptr};
  const jmethodID formats_method =
      LazyGetStaticMethodId(env, factory, "getDeviceSupportedFormats",
                            "(I)[Lio/qovix/rtc2/video/VideoCaptureFormat;", &formats_id);
  const jmethodID width_method =
      LazyGetStaticMethodId(env, factory, "getCaptureFormatWidth", kFormatSignature, &width_id);
  const jmethodID height_method =
      LazyGetStaticMethodId(env, factory, "getCaptureFormatHeight", kFormatSignature, &height_id);
  const jmethodID pixel_method = LazyGetStaticMethodId(env, factory, "getCaptureFormatPixelFormat",
                                                       kFormatSignature, &pixel_id);
  const jmethodID fps_method =
      LazyGetStaticMethodId(env, factory, "getCaptureFormatFramerate", kFormatSignature, &fps_id);

  JavaLocalRef<jobjectArray> formats(
      env, static_cast<jobjectArray>(env->CallStaticObjectMethod(factory, formats_method, index)));
  if (jni::ClearPendingException(env, "getDeviceSupportedFormats")) return -1;
  if (formats.is_null()) {
    RTC_LOG(LS_ERROR) << "empty SupportedFormats by id " << index;
    return -1;
  }
  const jsize length = env->GetArrayLength(formats.obj());
  for (jsize i = 0; i < length; ++i) {
    JavaLocalRef<jobject> format(env, env->GetObjectArrayElement(formats.obj(), i));
    if (jni::ClearPendingException(env, "capture format element")) return -1;
    if (format.is_null()) continue;
    const int32_t width = FormatValue(env, factory, width_method, format.obj());
    const int32_t height = FormatValue(env, factory, height_method, format.obj());
    const int32_t pixel_format = FormatValue(env, factory, pixel_method, format.obj());
    const int32_t fps = FormatValue(env, factory, fps_method, format.obj());
    RTC_LOG(LS_INFO) << unique_id << ", width: " << width << ", height: " << height
                     << ", pixel_format: " << pixel_format << ", fps: " << fps;
    const VideoType type = VideoTypeOfPixelFormat(pixel_format);
    if (type == VideoType::kUnknown || width <= 0 || height <= 0) continue;
    CaptureCapability capability;
    capability.width = width;
    capability.height = height;
    capability.max_fps = fps;
    capability.video_type = type;
    capability.interlaced = false;
    capabilities_.push_back(capability);
  }
  return static_cast<int32_t>(capabilities_.size());
}

std::unique_ptr<DeviceInfoAndroid> CreateDeviceInfoAndroid() {
  auto info = std::make_unique<DeviceInfoAndroid>();
  if (info->Initialize() != 0) return nullptr;
  return info;
}

}  // namespace videocapturemodule
}  // namespace webrtc
