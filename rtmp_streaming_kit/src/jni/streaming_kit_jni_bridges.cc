#include "rtmp_streaming_kit/src/jni/streaming_kit_jni_bridges.h"

#include <atomic>
#include <limits>
#include <string>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "[StreamingKitJni]";
constexpr char kHandlerClass[] = "io/qovix/streaming/StreamingEventHandler";
constexpr char kAudioClass[] = "io/qovix/streaming/AudioStreamConfiguration";
constexpr char kVideoClass[] = "io/qovix/streaming/VideoStreamConfiguration";
constexpr char kSnapshotCallbackClass[] = "io/qovix/streaming/SnapshotCallback";
constexpr char kSnapshotFrameClass[] = "io/qovix/base/SnapshotFrame";
constexpr char kDeviceHandlerClass[] = "io/qovix/streaming/VideoDeviceEventHandler";
constexpr char kFrameObserverClass[] = "io/qovix/streaming/VideoFrameObserver";
constexpr char kFilterClass[] = "io/qovix/streaming/VideoFilter";

struct IntGetter {
  const char* name;
  int32_t* field;
};

bool readInts(JNIEnv* env, jobject object, jclass clazz, std::atomic<jmethodID>* cells,
              const IntGetter* getters, size_t count) {
  bool ok = true;
  for (size_t i = 0; i < count; ++i) {
    jmethodID method = webrtc::LazyGetMethodId(env, clazz, getters[i].name, "()I", &cells[i]);
    if (method == nullptr) {
      clearJavaException(env, getters[i].name);
      ok = false;
      continue;
    }
    const jint value = env->CallIntMethod(object, method);
    if (clearJavaException(env, getters[i].name)) {
      ok = false;
      continue;
    }
    *getters[i].field = value;
  }
  return ok;
}

}  // namespace

bool clearJavaException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  commons::log(commons::kLogError, "%s Java exception in %s (cleared)", kTag, what);
  return true;
}

AudioStreamConfiguration readAudioStreamConfiguration(JNIEnv* env, jobject config, bool* ok) {
  AudioStreamConfiguration out;
  if (config == nullptr) {
    if (ok != nullptr) *ok = false;
    return out;
  }
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> cells[4];
  jclass clazz = webrtc::LazyGetClass(env, kAudioClass, &class_cell);
  // The channel count is read before the sample size.
  const IntGetter getters[] = {{"getSampleRateHz", &out.sampleRateHz},
                               {"getNumberOfChannels", &out.numberOfChannels},
                               {"getBytesPerSample", &out.bytesPerSample},
                               {"getBitrate", &out.bitrate}};
  const bool read = clazz != nullptr && readInts(env, config, clazz, cells, getters, 4);
  if (ok != nullptr) *ok = read;
  return out;
}

VideoStreamConfiguration readVideoStreamConfiguration(JNIEnv* env, jobject config, bool* ok) {
  VideoStreamConfiguration out;
  if (config == nullptr) {
    if (ok != nullptr) *ok = false;
    return out;
  }
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> cells[7];
  jclass clazz = webrtc::LazyGetClass(env, kVideoClass, &class_cell);
  const IntGetter getters[] = {{"getWidth", &out.width},
                               {"getHeight", &out.height},
                               {"getFramerate", &out.framerate},
                               {"getBitrate", &out.bitrate},
                               {"getOrientationMode", &out.orientationMode},
                               {"getMirrorMode", &out.mirrorMode},
                               {"getVideoEncodingMode", &out.videoEncodingMode}};
  const bool read = clazz != nullptr && readInts(env, config, clazz, cells, getters, 7);
  if (ok != nullptr) *ok = read;
  return out;
}

StreamingEventHandlerJni::StreamingEventHandlerJni(JNIEnv* env, jobject handler)
    : handler_(handler != nullptr ? env->NewGlobalRef(handler) : nullptr) {}

StreamingEventHandlerJni::~StreamingEventHandlerJni() {
  if (handler_ != nullptr) webrtc::jni::GetJniEnv()->DeleteGlobalRef(handler_);
}

void StreamingEventHandlerJni::onStartStreamingSuccess() {
  if (handler_ == nullptr) return;
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kHandlerClass, &class_cell);
  jmethodID method =
      webrtc::LazyGetMethodId(env, clazz, "onStartStreamingSuccess", "()V", &method_cell);
  if (method == nullptr) {
    clearJavaException(env, "onStartStreamingSuccess");
    return;
  }
  env->CallVoidMethod(handler_, method);
  clearJavaException(env, "onStartStreamingSuccess");
}

void StreamingEventHandlerJni::callWithMessage(const char* name, int error, const char* message) {
  if (handler_ == nullptr) return;
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> failure_cell{nullptr};
  static std::atomic<jmethodID> error_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kHandlerClass, &class_cell);
  const bool failure = std::string(name) == "onStartStreamingFailure";
  jmethodID method = webrtc::LazyGetMethodId(env, clazz, name, "(ILjava/lang/String;)V",
                                             failure ? &failure_cell : &error_cell);
  if (method == nullptr) {
    clearJavaException(env, name);
    return;
  }
  webrtc::JavaLocalRef<jstring> text =
      webrtc::NativeToJavaString(env, message != nullptr ? message : "");
  if (clearJavaException(env, name)) return;
  env->CallVoidMethod(handler_, method, static_cast<jint>(error), text.obj());
  clearJavaException(env, name);
}

void StreamingEventHandlerJni::onStartStreamingFailure(int error, const char* message) {
  callWithMessage("onStartStreamingFailure", error, message);
}

void StreamingEventHandlerJni::onMediaStreamingError(int error, const char* message) {
  callWithMessage("onMediaStreamingError", error, message);
}

void StreamingEventHandlerJni::onStreamingConnectionStateChanged(int state) {
  if (handler_ == nullptr) return;
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kHandlerClass, &class_cell);
  jmethodID method = webrtc::LazyGetMethodId(env, clazz, "onStreamingConnectionStateChanged",
                                             "(I)V", &method_cell);
  if (method == nullptr) {
    clearJavaException(env, "onStreamingConnectionStateChanged");
    return;
  }
  env->CallVoidMethod(handler_, method, static_cast<jint>(state));
  clearJavaException(env, "onStreamingConnectionStateChanged");
}

VideoDeviceEventHandlerJni::VideoDeviceEventHandlerJni(JNIEnv* env, jobject handler)
    : handler_(handler != nullptr ? env->NewGlobalRef(handler) : nullptr) {}

VideoDeviceEventHandlerJni::~VideoDeviceEventHandlerJni() {
  if (handler_ != nullptr) webrtc::jni::GetJniEnv()->DeleteGlobalRef(handler_);
}

void VideoDeviceEventHandlerJni::onVideoDeviceError(int error) {
  if (handler_ == nullptr) return;
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kDeviceHandlerClass, &class_cell);
  jmethodID method =
      clazz ? webrtc::LazyGetMethodId(env, clazz, "onVideoDeviceError", "(I)V", &method_cell)
            : nullptr;
  if (method == nullptr) {
    clearJavaException(env, "onVideoDeviceError");
    return;
  }
  env->CallVoidMethod(handler_, method, static_cast<jint>(error));
  clearJavaException(env, "onVideoDeviceError");
}

VideoFrameObserverJni::VideoFrameObserverJni(JNIEnv* env, jobject observer)
    : observer_(observer != nullptr ? env->NewGlobalRef(observer) : nullptr) {}

VideoFrameObserverJni::~VideoFrameObserverJni() {
  if (observer_ != nullptr) webrtc::jni::GetJniEnv()->DeleteGlobalRef(observer_);
}

bool VideoFrameObserverJni::onFrame(const media::base::VideoFrame& frame) {
  if (observer_ == nullptr || frame.yBuffer == nullptr || frame.uBuffer == nullptr ||
      frame.vBuffer == nullptr || frame.width <= 0 || frame.height <= 0) {
    return false;
  }
  // The kit hands out plane descriptions valid during the call only: Java
  // gets a copy it may keep.
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::Copy(frame.width, frame.height, frame.yBuffer, frame.yStride,
                               frame.uBuffer, frame.uStride, frame.vBuffer, frame.vStride);
  const webrtc::VideoFrame engine_frame =
      webrtc::VideoFrame::Builder()
          .set_video_frame_buffer(buffer)
          .set_rotation(static_cast<webrtc::VideoRotation>(frame.rotation))
          .set_timestamp_us(frame.renderTimeMs * 1000)
          .build();
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kFrameObserverClass, &class_cell);
  jmethodID method = clazz ? webrtc::LazyGetMethodId(env, clazz, "onVideoFrame",
                                                     "(Lio/qovix/base/VideoFrame;)V", &method_cell)
                           : nullptr;
  if (method == nullptr) {
    clearJavaException(env, "onVideoFrame");
    return false;
  }
  webrtc::JavaLocalRef<jobject> j_frame = webrtc::jni::NativeToJavaVideoFrame(env, engine_frame);
  if (clearJavaException(env, "onVideoFrame") || j_frame.is_null()) return false;
  env->CallVoidMethod(observer_, method, j_frame.obj());
  clearJavaException(env, "onVideoFrame");
  webrtc::jni::ReleaseJavaVideoFrame(env, j_frame.obj());
  clearJavaException(env, "onVideoFrame");
  return true;
}

qovix_refptr<VideoFilterJni> VideoFilterJni::create(JNIEnv* env, jobject filter) {
  return qovix_refptr<VideoFilterJni>(new VideoFilterJni(env, filter));
}

VideoFilterJni::VideoFilterJni(JNIEnv* env, jobject filter)
    : filter_(filter != nullptr ? env->NewGlobalRef(filter) : nullptr) {}

VideoFilterJni::~VideoFilterJni() {
  if (filter_ != nullptr) webrtc::jni::GetJniEnv()->DeleteGlobalRef(filter_);
}

void VideoFilterJni::AddRef() const { references_.fetch_add(1); }

int VideoFilterJni::Release() const {
  if (references_.fetch_sub(1) == 1) {
    delete this;
    return 0;
  }
  return 1;
}

bool VideoFilterJni::adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) {
  if (filter_ == nullptr) return false;
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kFilterClass, &class_cell);
  jmethodID method =
      clazz ? webrtc::LazyGetMethodId(env, clazz, "process",
                                      "(Lio/qovix/base/VideoFrame;)Lio/qovix/base/VideoFrame;",
                                      &method_cell)
            : nullptr;
  if (method == nullptr) {
    clearJavaException(env, "process");
    return false;
  }
  webrtc::JavaLocalRef<jobject> j_in = webrtc::jni::NativeToJavaVideoFrame(env, in);
  if (clearJavaException(env, "process") || j_in.is_null()) return false;
  jobject j_out = env->CallObjectMethod(filter_, method, j_in.obj());
  const bool raised = clearJavaException(env, "process");
  bool adapted = false;
  if (!raised && j_out != nullptr) {
    out = webrtc::jni::JavaToNativeVideoFrame(env, j_out, in.timestamp());
    adapted = !clearJavaException(env, "process");
    // A filter that hands back its input frame owns one release of it,
    // not two.
    if (!env->IsSameObject(j_out, j_in.obj())) webrtc::jni::ReleaseJavaVideoFrame(env, j_out);
  }
  webrtc::jni::ReleaseJavaVideoFrame(env, j_in.obj());
  clearJavaException(env, "process");
  if (j_out != nullptr) env->DeleteLocalRef(j_out);
  return adapted;
}

SnapshotCallbackJni::SnapshotCallbackJni(JNIEnv* env, jobject callback)
    : callback_(callback != nullptr ? env->NewGlobalRef(callback) : nullptr) {}

SnapshotCallbackJni::~SnapshotCallbackJni() {
  if (callback_ != nullptr) webrtc::jni::GetJniEnv()->DeleteGlobalRef(callback_);
}

void SnapshotCallbackJni::onSnapshot(const uint8_t* rgba, size_t size, int width, int height) {
  JNIEnv* env = webrtc::jni::GetJniEnv();
  if (callback_ != nullptr && size <= static_cast<size_t>(std::numeric_limits<jint>::max()) &&
      (rgba != nullptr || size == 0)) {
    static std::atomic<jclass> frame_class_cell{nullptr};
    static std::atomic<jmethodID> init_cell{nullptr};
    static std::atomic<jclass> callback_class_cell{nullptr};
    static std::atomic<jmethodID> on_snapshot_cell{nullptr};
    jclass frame_class = webrtc::LazyGetClass(env, kSnapshotFrameClass, &frame_class_cell);
    jmethodID init = webrtc::LazyGetMethodId(env, frame_class, "<init>", "([BIII)V", &init_cell);
    jclass callback_class = webrtc::LazyGetClass(env, kSnapshotCallbackClass, &callback_class_cell);
    jmethodID on_snapshot = webrtc::LazyGetMethodId(
        env, callback_class, "onSnapshot", "(Lio/qovix/base/SnapshotFrame;)V", &on_snapshot_cell);
    const jint length = static_cast<jint>(size);
    jbyteArray array =
        init != nullptr && on_snapshot != nullptr ? env->NewByteArray(length) : nullptr;
    if (array != nullptr) {
      if (length > 0)
        env->SetByteArrayRegion(array, 0, length, reinterpret_cast<const jbyte*>(rgba));
      jobject frame = env->NewObject(frame_class, init, array, length, static_cast<jint>(width),
                                     static_cast<jint>(height));
      if (!clearJavaException(env, "SnapshotFrame") && frame != nullptr) {
        env->CallVoidMethod(callback_, on_snapshot, frame);
        clearJavaException(env, "onSnapshot");
      }
      if (frame != nullptr) env->DeleteLocalRef(frame);
      env->DeleteLocalRef(array);
    } else {
      clearJavaException(env, "onSnapshot");
    }
  }
  delete this;
}

}  // namespace streaming
}  // namespace qovix
