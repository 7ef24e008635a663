// The natives of the Java capture classes. The module address is the one the
// factory was given at creation; Java stops calling before the module's
// dispose, so a live address is a live module. Address 0 is ignored.

#include <jni.h>

#include <string>

#include "media_engine2/qovix/modules/video_capture/android/capture_events.h"
#include "media_engine2/qovix/modules/video_capture/android/capture_jni.h"
#include "media_engine2/qovix/modules/video_capture/android/video_capture_android.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

#define QOVIX_CAPTURE_EXPORT extern "C" __attribute__((visibility("default"))) JNIEXPORT

using webrtc::videocapturemodule::CaptureEvent;
using webrtc::videocapturemodule::CaptureFaceRect;
using webrtc::videocapturemodule::VideoCaptureAndroid;

namespace {

VideoCaptureAndroid* ModuleAt(jlong address) {
  return reinterpret_cast<VideoCaptureAndroid*>(address);
}

}  // namespace

QOVIX_CAPTURE_EXPORT void JNICALL Java_io_qovix_rtc2_video_VideoCapture_nativeOnFrameCaptured(
    JNIEnv* env, jclass /*clazz*/, jlong module, jint /*unused_a*/, jint /*unused_b*/,
    jint rotation, jlong timestamp_ns, jobject j_buffer) {
  if (module == 0) return;
  ModuleAt(module)->OnJavaFrame(env, rotation, timestamp_ns, j_buffer);
}

QOVIX_CAPTURE_EXPORT void JNICALL Java_io_qovix_rtc2_video_VideoCapture_nativeOnI420FrameAvailable(
    JNIEnv* env, jclass /*clazz*/, jlong module, jobject y, jint y_stride, jobject u, jobject v,
    jint uv_stride, jint uv_pixel_stride, jint width, jint height, jint rotation) {
  if (module == 0) return;
  ModuleAt(module)->OnI420Planes(env, y, y_stride, u, v, uv_stride, uv_pixel_stride, width, height,
                                 rotation);
}

QOVIX_CAPTURE_EXPORT void JNICALL Java_io_qovix_rtc2_video_VideoCapture_nativeOnError(
    JNIEnv* env, jclass /*clazz*/, jlong /*module*/, jint code, jstring message) {
  const std::string text = message != nullptr ? webrtc::JavaToStdString(env, message) : "";
  RTC_LOG(LS_WARNING) << text;
  webrtc::videocapturemodule::PostErrorEvent(code);
}

QOVIX_CAPTURE_EXPORT void JNICALL Java_io_qovix_rtc2_video_VideoCapture_nativeOnFrameDropped(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong /*module*/) {
  RTC_LOG(LS_INFO) << "OnFrameDropped()";
}

QOVIX_CAPTURE_EXPORT void JNICALL Java_io_qovix_rtc2_video_VideoCapture_nativeOnStarted(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong /*module*/) {
  RTC_LOG(LS_INFO) << "OnStarted()";
}

QOVIX_CAPTURE_EXPORT void JNICALL
Java_io_qovix_rtc2_video_VideoCaptureCamera_nativeNotifyCameraFocusAreaChanged(
    JNIEnv* /*env*/, jclass /*clazz*/, jlong /*module*/, jint a, jint b, jint c, jint d) {
  CaptureEvent event;
  event.id = webrtc::videocapturemodule::kCaptureFocusAreaEvent;
  event.values = {a, b, c, d};
  webrtc::videocapturemodule::PublishCaptureEvent(event);
}

QOVIX_CAPTURE_EXPORT void JNICALL
Java_io_qovix_rtc2_video_VideoCaptureCamera_nativeNotifyFaceDetection(
    JNIEnv* env, jclass /*clazz*/, jlong /*module*/, jint image_width, jint image_height,
    jobjectArray faces, jlong count) {
  CaptureEvent event;
  event.id = webrtc::videocapturemodule::kCaptureFaceEvent;
  event.values = {image_width, image_height};
  // Java's count is not trusted: only elements the array holds are read.
  const jlong length = faces != nullptr ? env->GetArrayLength(faces) : 0;
  const jlong taken = count < 0 ? 0 : (count > length ? length : count);
  if (taken != count) {
    RTC_LOG(LS_WARNING) << "face count " << count << " clamped to " << taken;
  }
  if (taken > 0) {
    jclass rect_class = env->FindClass("android/graphics/Rect");
    if (webrtc::jni::ClearPendingException(env, "Rect class") || rect_class == nullptr) return;
    const jfieldID left = env->GetFieldID(rect_class, "left", "I");
    const jfieldID right = env->GetFieldID(rect_class, "right", "I");
    const jfieldID top = env->GetFieldID(rect_class, "top", "I");
    const jfieldID bottom = env->GetFieldID(rect_class, "bottom", "I");
    env->DeleteLocalRef(rect_class);
    if (webrtc::jni::ClearPendingException(env, "Rect fields")) return;
    for (jlong i = 0; i < taken; ++i) {
      jobject rect = env->GetObjectArrayElement(faces, static_cast<jsize>(i));
      if (webrtc::jni::ClearPendingException(env, "face rectangle")) break;
      if (rect == nullptr) continue;
      CaptureFaceRect face;
      const jint l = env->GetIntField(rect, left);
      const jint t = env->GetIntField(rect, top);
      face.x = l;
      face.y = t;
      face.width = env->GetIntField(rect, right) - l;
      face.height = env->GetIntField(rect, bottom) - t;
      env->DeleteLocalRef(rect);
      event.faces.push_back(face);
      event.distances.push_back(0);
    }
  }
  webrtc::videocapturemodule::PublishCaptureEvent(event);
}

namespace webrtc {
namespace videocapturemodule {

#define QOVIX_CAPTURE_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

void RegisterCaptureNatives(JNIEnv* env) {
  const JNINativeMethod capture[] = {
      QOVIX_CAPTURE_NATIVE("nativeOnFrameCaptured", "(JIIIJLio/qovix/base/VideoFrame$Buffer;)V",
                           Java_io_qovix_rtc2_video_VideoCapture_nativeOnFrameCaptured),
      QOVIX_CAPTURE_NATIVE(
          "nativeOnI420FrameAvailable",
          "(JLjava/nio/ByteBuffer;ILjava/nio/ByteBuffer;Ljava/nio/ByteBuffer;IIIII)V",
          Java_io_qovix_rtc2_video_VideoCapture_nativeOnI420FrameAvailable),
      QOVIX_CAPTURE_NATIVE("nativeOnError", "(JILjava/lang/String;)V",
                           Java_io_qovix_rtc2_video_VideoCapture_nativeOnError),
      QOVIX_CAPTURE_NATIVE("nativeOnFrameDropped", "(J)V",
                           Java_io_qovix_rtc2_video_VideoCapture_nativeOnFrameDropped),
      QOVIX_CAPTURE_NATIVE("nativeOnStarted", "(J)V",
                           Java_io_qovix_rtc2_video_VideoCapture_nativeOnStarted),
  };
  const JNINativeMethod camera[] = {
      QOVIX_CAPTURE_NATIVE(
          "nativeNotifyCameraFocusAreaChanged", "(JIIII)V",
          Java_io_qovix_rtc2_video_VideoCaptureCamera_nativeNotifyCameraFocusAreaChanged),
      QOVIX_CAPTURE_NATIVE("nativeNotifyFaceDetection", "(JII[Landroid/graphics/Rect;J)V",
                           Java_io_qovix_rtc2_video_VideoCaptureCamera_nativeNotifyFaceDetection),
  };
  RTC_CHECK(env->RegisterNatives(CaptureClass(env), capture,
                                 static_cast<jint>(sizeof(capture) / sizeof(capture[0]))) == 0);
  RTC_CHECK(env->RegisterNatives(CameraClass(env), camera,
                                 static_cast<jint>(sizeof(camera) / sizeof(camera[0]))) == 0);
}

}  // namespace videocapturemodule
}  // namespace webrtc
