#include "sek_sdk/src/sys/android/java_frame_filters.h"

#include <jni.h>

#include <memory>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/no_destructor.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "sek_sdk/src/main/core/video/video_frame_filters.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kRotatorClass[] = "io/qovix/base/internal/video/VideoFrameRotator";

// Made on the track's major worker, used on its data worker, released on
// whichever thread drops the rotator.
class JavaFrameRotation : public IJavaFrameRotation {
 public:
  JavaFrameRotation(JNIEnv* env, jobject peer, jmethodID rotate, jmethodID dispose)
      : peer_(env, peer), rotate_(rotate), dispose_(dispose) {}

  ~JavaFrameRotation() override {
    // A VM that is going away takes the peer with it.
    JNIEnv* env = webrtc::jni::AttachThreadToJvmIfAccepted();
    if (env == nullptr) return;
    env->CallVoidMethod(peer_.obj(), dispose_);
    RTC_CHECK(!env->ExceptionCheck());
    peer_.Reset();
  }

  bool rotate(const webrtc::VideoFrame& in, webrtc::VideoFrame* out) override {
    JNIEnv* env = webrtc::jni::AttachThreadToJvm();
    webrtc::JavaLocalRef<jobject> j_in = webrtc::jni::NativeToJavaVideoFrame(env, in);
    if (j_in.is_null()) return false;
    webrtc::JavaLocalRef<jobject> j_out(env,
                                        env->CallObjectMethod(peer_.obj(), rotate_, j_in.obj()));
    const bool raised = webrtc::jni::ClearPendingException(env, "VideoFrameRotator.doRotation");
    webrtc::jni::ReleaseJavaVideoFrame(env, j_in.obj());
    // A frame Java cannot turn is dropped.
    if (raised || j_out.is_null()) return false;
    *out = webrtc::jni::JavaToNativeVideoFrame(env, j_out.obj(), in.timestamp());
    webrtc::jni::ReleaseJavaVideoFrame(env, j_out.obj());
    return true;
  }

 private:
  webrtc::JavaGlobalRef<jobject> peer_;
  const jmethodID rotate_;
  const jmethodID dispose_;
};

std::unique_ptr<IJavaFrameRotation> makeJavaFrameRotation() {
  if (webrtc::jni::GetJvmIfInitialized() == nullptr) return nullptr;
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  webrtc::JavaLocalRef<jclass> clazz = webrtc::GetClassFromLoader(env, kRotatorClass);
  if (webrtc::jni::ClearPendingException(env, kRotatorClass) || clazz.is_null()) {
    commons::log(commons::kLogError, "VideoFrameRotator: no %s, rotating in I420", kRotatorClass);
    return nullptr;
  }
  // The class is ours: a class without these members is a broken build.
  jmethodID init = env->GetMethodID(clazz.obj(), "<init>", "()V");
  RTC_CHECK(!env->ExceptionCheck());
  jmethodID rotate = env->GetMethodID(clazz.obj(), "doRotation",
                                      "(Lio/qovix/base/VideoFrame;)Lio/qovix/base/VideoFrame;");
  RTC_CHECK(!env->ExceptionCheck());
  jmethodID dispose = env->GetMethodID(clazz.obj(), "dispose", "()V");
  RTC_CHECK(!env->ExceptionCheck());
  webrtc::JavaLocalRef<jobject> peer(env, env->NewObject(clazz.obj(), init));
  RTC_CHECK(!env->ExceptionCheck());
  return std::make_unique<JavaFrameRotation>(env, peer.obj(), rotate, dispose);
}

// Stateless; called on the tracks' data workers.
class JavaFrameBuffers : public IJavaFrameBuffers {
 public:
  bool isJavaBuffer(const webrtc::VideoFrameBuffer& buffer) override {
    return dynamic_cast<const webrtc::jni::WrappedJavaBuffer*>(&buffer) != nullptr;
  }

  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> cropAndScale(webrtc::VideoFrameBuffer& buffer,
                                                              int crop_x, int crop_y,
                                                              int crop_width, int crop_height,
                                                              int scale_width,
                                                              int scale_height) override {
    JNIEnv* env = reachableEnv();
    if (env == nullptr) return nullptr;
    return javaBuffer(buffer).CropAndScale(env, crop_x, crop_y, crop_width, crop_height,
                                           scale_width, scale_height);
  }

  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> mirror(webrtc::VideoFrameBuffer& buffer,
                                                        int rotation) override {
    JNIEnv* env = reachableEnv();
    if (env == nullptr) return nullptr;
    return javaBuffer(buffer).Mirror(env, rotation);
  }

 private:
  // Null before the VM is known or once it refuses threads (it is exiting).
  static JNIEnv* reachableEnv() {
    if (webrtc::jni::GetJvmIfInitialized() == nullptr) return nullptr;
    return webrtc::jni::AttachThreadToJvmIfAccepted();
  }
  // Only called for buffers isJavaBuffer() accepted.
  static webrtc::jni::WrappedJavaBuffer& javaBuffer(webrtc::VideoFrameBuffer& buffer) {
    return static_cast<webrtc::jni::WrappedJavaBuffer&>(buffer);
  }
};

}  // namespace

void installJavaFrameFilters() {
  setJavaFrameRotationMaker(&makeJavaFrameRotation);
  // Data workers may still transform frames while the process exits.
  static ::rtc::NoDestructor<JavaFrameBuffers> buffers;
  setJavaFrameBuffers(buffers.get());
}

}  // namespace rtc
}  // namespace qovix
