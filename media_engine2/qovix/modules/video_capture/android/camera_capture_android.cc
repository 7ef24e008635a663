#include "media_engine2/qovix/modules/video_capture/android/camera_capture_android.h"

#include <atomic>

#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/qovix/modules/video_capture/android/capture_jni.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

namespace webrtc {
namespace videocapturemodule {

namespace {

jmethodID CameraMethod(JNIEnv* env, const char* name, const char* signature,
                       std::atomic<jmethodID>* cell) {
  return LazyGetMethodId(env, CameraClass(env), name, signature, cell);
}

}  // namespace

bool CameraCaptureAndroid::isZoomSupported() {
  if (JavaCapture() == nullptr) return false;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jboolean result =
      env->CallBooleanMethod(JavaCapture(), CameraMethod(env, "isZoomSupported", "()Z", &id));
  if (jni::ClearPendingException(env, "isZoomSupported")) return false;
  return result == JNI_TRUE;
}

int32_t CameraCaptureAndroid::setZoom(float zoom) {
  if (JavaCapture() == nullptr) return -1;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jint result =
      env->CallIntMethod(JavaCapture(), CameraMethod(env, "setZoom", "(F)I", &id), zoom);
  if (jni::ClearPendingException(env, "setZoom")) return -1;
  return result;
}

float CameraCaptureAndroid::getMaxZoom() {
  if (JavaCapture() == nullptr) return 0.0f;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jfloat result =
      env->CallFloatMethod(JavaCapture(), CameraMethod(env, "getMaxZoom", "()F", &id));
  if (jni::ClearPendingException(env, "getMaxZoom")) return 0.0f;
  return result;
}

bool CameraCaptureAndroid::isFocusSupported() {
  if (JavaCapture() == nullptr) return false;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jboolean result =
      env->CallBooleanMethod(JavaCapture(), CameraMethod(env, "isFocusSupported", "()Z", &id));
  if (jni::ClearPendingException(env, "isFocusSupported")) return false;
  return result == JNI_TRUE;
}

int32_t CameraCaptureAndroid::setFocus(float x, float y) {
  if (JavaCapture() == nullptr) return -1;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jint result =
      env->CallIntMethod(JavaCapture(), CameraMethod(env, "setFocus", "(FF)I", &id), x, y);
  if (jni::ClearPendingException(env, "setFocus")) return -1;
  return result;
}

bool CameraCaptureAndroid::isAutoFaceFocusSupported() {
  if (JavaCapture() == nullptr) return false;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jboolean result = env->CallBooleanMethod(
      JavaCapture(), CameraMethod(env, "isAutoFaceFocusSupported", "()Z", &id));
  if (jni::ClearPendingException(env, "isAutoFaceFocusSupported")) return false;
  return result == JNI_TRUE;
}

int32_t CameraCaptureAndroid::setAutoFaceFocus(bool enable) {
  if (JavaCapture() == nullptr) return -1;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jint result =
      env->CallIntMethod(JavaCapture(), CameraMethod(env, "setAutoFaceFocus", "(Z)I", &id),
                         enable ? JNI_TRUE : JNI_FALSE);
  if (jni::ClearPendingException(env, "setAutoFaceFocus")) return -1;
  return result;
}

int32_t CameraCaptureAndroid::setFaceDetection(bool enable) {
  if (JavaCapture() == nullptr) return -1;
  JNIEnv* env = jni::AttachThreadToJvm();
  static std::atomic<jmethodID> id{nullptr};
  const jint result =
      env->CallIntMethod(JavaCapture(), CameraMethod(env, "setFaceDetection", "(Z)I", &id),
                         enable ? JNI_TRUE : JNI_FALSE);
  if (jni::ClearPendingException(env, "setFaceDetection")) return -1;
  return result;
}

rtc::scoped_refptr<CameraCaptureAndroid> CreateCameraCaptureModule(const char* unique_id,
                                                                   bool texture) {
  rtc::scoped_refptr<CameraCaptureAndroid> module(new CameraCaptureAndroid());
  module->SetDeviceUniqueId(unique_id);
  JNIEnv* env = jni::AttachThreadToJvm();
  module->device_info_ = CreateDeviceInfoAndroid();
  if (!module->device_info_) {
    RTC_LOG(LS_ERROR) << "init DeviceInfoAndroid fail!";
    RTC_LOG(LS_ERROR) << "init videoCaptureCamera fail!";
    return nullptr;
  }
  module->camera_index_ = module->device_info_->DeviceIndexById(unique_id);
  if (module->camera_index_ < 0) {
    RTC_LOG(LS_ERROR) << "can't find id by " << (unique_id != nullptr ? unique_id : "(null)");
    RTC_LOG(LS_ERROR) << "init videoCaptureCamera fail!";
    return nullptr;
  }
  jclass factory = CaptureFactoryClass(env);
  static std::atomic<jmethodID> create_id{nullptr};
  const jmethodID create = LazyGetStaticMethodId(
      env, factory, "createCameraCapture",
      "(IJZLio/qovix/base/internal/video/EglBase$Context;)Lio/qovix/rtc2/video/VideoCaptureCamera;",
      &create_id);
  JavaLocalRef<jobject> egl_context = jni::GetLocalEglBaseContext(env);
  JavaLocalRef<jobject> camera(
      env, env->CallStaticObjectMethod(factory, create, module->camera_index_,
                                       reinterpret_cast<jlong>(module.get()),
                                       texture ? JNI_TRUE : JNI_FALSE, egl_context.obj()));
  if (jni::ClearPendingException(env, "createCameraCapture") || camera.is_null()) {
    RTC_LOG(LS_ERROR) << "init videoCaptureCamera fail!";
    return nullptr;
  }
  module->AttachJavaCapture(env, camera.obj());
  return module;
}

}  // namespace videocapturemodule
}  // namespace webrtc
