#include "rtmp_streaming_kit/src/jni/streaming_kit_natives.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_devices.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_jni_bridges.h"
#include "sek_sdk/src/main/core/sdk_version.h"
#include "sek_sdk/src/sys/android/rtc_engine_android.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "StreamingKitAndroid";
constexpr char kContextClass[] = "io/qovix/streaming/StreamingContext";

constexpr char kKitClass[] = "io/qovix/streaming/internal/StreamingKitImpl";

// One per Java kit object. `kit` is read under the shared lock by every
// native and cleared under the exclusive lock by nativeDestroy; the other
// members are written by nativeObjectInit before the holder is published
// and by nativeDestroy after it is withdrawn. It is also the kit's
// recorded-audio observer, called on the major worker.
struct StreamingKitAndroid : public rtmp::IStreamAudioFrameObserver {
  commons::SharedMutex kit_mutex;
  IStreamingKit* kit GUARDED_BY(kit_mutex) = nullptr;
  // What onFrame checks: it must not wait on kit_mutex, which destroy holds
  // while the kit's release drains the major worker.
  std::atomic<bool> has_kit{false};
  std::unique_ptr<StreamingEventHandlerJni> handler;
  jobject java_kit = nullptr;
  jobject context = nullptr;

  // The direct buffer recorded audio is copied into, pinned by a global
  // reference while callbacks are on; capacity as Java gave it.
  commons::Mutex audio_mutex;
  jobject audio_buffer_ref GUARDED_BY(audio_mutex) = nullptr;
  uint8_t* audio_buffer GUARDED_BY(audio_mutex) = nullptr;
  size_t audio_capacity GUARDED_BY(audio_mutex) = 0;
  bool oversize_logged GUARDED_BY(audio_mutex) = false;

  // The Java filters and frame observers handed to the kit, in order.
  commons::Mutex mutex;
  std::vector<qovix::qovix_refptr<VideoFilterJni>> filters GUARDED_BY(mutex);
  std::vector<std::unique_ptr<VideoFrameObserverJni>> frame_observers GUARDED_BY(mutex);

  // Serialises the previews' natives with their release: each handle is
  // listed while its preview lives.
  commons::Mutex preview_mutex;
  std::set<IVideoPreviewRenderer*> live_previews GUARDED_BY(preview_mutex);

  bool onFrame(const rtc::AudioPcmFrame& frame) override;
  void setAudioBuffer(JNIEnv* env, jobject buffer) {
    commons::MutexLock lock(&audio_mutex);
    if (audio_buffer_ref != nullptr) env->DeleteGlobalRef(audio_buffer_ref);
    audio_buffer_ref = buffer != nullptr ? env->NewGlobalRef(buffer) : nullptr;
    audio_buffer = nullptr;
    audio_capacity = 0;
    oversize_logged = false;
    if (audio_buffer_ref == nullptr) return;
    audio_buffer = static_cast<uint8_t*>(env->GetDirectBufferAddress(audio_buffer_ref));
    const jlong capacity = env->GetDirectBufferCapacity(audio_buffer_ref);
    audio_capacity = audio_buffer != nullptr && capacity > 0 ? static_cast<size_t>(capacity) : 0;
  }

  ~StreamingKitAndroid() override {
    {
      commons::MutexLock lock(&mutex);
      frame_observers.clear();
      filters.clear();
    }
    JNIEnv* env = webrtc::jni::GetJniEnv();
    setAudioBuffer(env, nullptr);
    if (context != nullptr) env->DeleteGlobalRef(context);
    if (java_kit != nullptr) env->DeleteGlobalRef(java_kit);
    handler.reset();
  }
};

// One per camera handle handed to Java. Its calls run under the kit
// holder's shared lock: the camera ends with the kit.
struct CameraCapturerAndroid {
  std::weak_ptr<StreamingKitAndroid> kit_holder;
  std::atomic<ICameraCapturer*> capturer{nullptr};
  commons::Mutex mutex;
  std::vector<std::shared_ptr<VideoDeviceEventHandlerJni>> handlers GUARDED_BY(mutex);
};

// One per preview handle handed to Java.
struct VideoPreviewRendererAndroid {
  std::weak_ptr<StreamingKitAndroid> kit_holder;
  IVideoPreviewRenderer* renderer = nullptr;
  // Global reference to the view last set; only the preview's natives
  // touch it, under the kit holder's preview lock.
  jobject view = nullptr;

  ~VideoPreviewRendererAndroid() {
    if (view == nullptr) return;
    commons::log(commons::kLogInfo, "%s dtor, deleting view global ref: %p",
                 "VideoPreviewRendererAndroid", static_cast<void*>(view));
    webrtc::jni::GetJniEnv()->DeleteGlobalRef(view);
  }
};

// The product's kit, with the platform's camera and screen behind its tracks.
IStreamingKit* createKitWithPlatformDevices() {
  installPlatformCapture();
  return createQovixStreamingKit();
}

std::atomic<StreamingKitMaker> g_maker{&createKitWithPlatformDevices};

commons::Mutex g_holders_mutex;
std::map<jlong, std::shared_ptr<StreamingKitAndroid>> g_holders GUARDED_BY(g_holders_mutex);
std::map<jlong, std::shared_ptr<CameraCapturerAndroid>> g_cameras GUARDED_BY(g_holders_mutex);
std::map<jlong, std::shared_ptr<VideoPreviewRendererAndroid>> g_previews
    GUARDED_BY(g_holders_mutex);

template <typename Holder>
jlong publish(std::map<jlong, std::shared_ptr<Holder>>* holders, std::shared_ptr<Holder> holder)
    REQUIRES(g_holders_mutex) {
  const auto handle = static_cast<jlong>(reinterpret_cast<intptr_t>(holder.get()));
  (*holders)[handle] = std::move(holder);
  return handle;
}

template <typename Holder>
std::shared_ptr<Holder> find(std::map<jlong, std::shared_ptr<Holder>>* holders, jlong handle,
                             bool withdraw) {
  if (handle == 0) return nullptr;
  commons::MutexLock lock(&g_holders_mutex);
  auto it = holders->find(handle);
  if (it == holders->end()) return nullptr;
  std::shared_ptr<Holder> holder = it->second;
  if (withdraw) holders->erase(it);
  return holder;
}

std::shared_ptr<StreamingKitAndroid> findHolder(jlong handle) {
  if (handle == 0) return nullptr;
  commons::MutexLock lock(&g_holders_mutex);
  auto it = g_holders.find(handle);
  return it == g_holders.end() ? nullptr : it->second;
}

void logMissing(const char* check) {
  commons::log(commons::kLogError, "%s %s: %s", kTag, check,
               "streaming kit is destroyed or not initialized");
}

// Runs `call` with the live kit of `handle` (and its holder); `failure`
// when there is none.
template <typename Result, typename Call>
Result withHolder(jlong handle, const char* check, Result failure, Call call) {
  std::shared_ptr<StreamingKitAndroid> holder = findHolder(handle);
  if (!holder) {
    logMissing(check);
    return failure;
  }
  commons::ReaderMutexLock lock(&holder->kit_mutex);
  if (holder->kit == nullptr) {
    logMissing(check);
    return failure;
  }
  return call(holder.get(), holder->kit);
}

template <typename Result, typename Call>
Result withKit(jlong handle, const char* check, Result failure, Call call) {
  return withHolder<Result>(handle, check, failure,
                            [&](StreamingKitAndroid*, IStreamingKit* kit) { return call(kit); });
}

// Runs `call` with the camera of `handle` while its kit lives.
template <typename Result, typename Call>
Result withCamera(jlong handle, Result failure, Call call) {
  std::shared_ptr<CameraCapturerAndroid> camera = find(&g_cameras, handle, false);
  std::shared_ptr<StreamingKitAndroid> kit_holder = camera ? camera->kit_holder.lock() : nullptr;
  if (!kit_holder) return failure;
  commons::ReaderMutexLock lock(&kit_holder->kit_mutex);
  ICameraCapturer* capturer = camera->capturer.load();
  if (kit_holder->kit == nullptr || capturer == nullptr) return failure;
  return call(camera.get(), capturer);
}

// Runs `call` with the preview of `handle` while it and its kit live;
// `withdraw` ends the handle, and every other handle over that preview.
template <typename Result, typename Call>
Result withPreview(jlong handle, bool withdraw, Result failure, Call call) {
  std::shared_ptr<VideoPreviewRendererAndroid> preview = find(&g_previews, handle, withdraw);
  std::shared_ptr<StreamingKitAndroid> kit_holder = preview ? preview->kit_holder.lock() : nullptr;
  if (!kit_holder) return failure;
  commons::ReaderMutexLock lock(&kit_holder->kit_mutex);
  commons::MutexLock preview_lock(&kit_holder->preview_mutex);
  if (kit_holder->kit == nullptr || kit_holder->live_previews.count(preview->renderer) == 0) {
    return failure;
  }
  if (withdraw) kit_holder->live_previews.erase(preview->renderer);
  return call(kit_holder.get(), preview.get());
}

bool StreamingKitAndroid::onFrame(const rtc::AudioPcmFrame& frame) {
  if (!has_kit.load()) {
    logMissing("onFrame");
    return false;
  }
  const size_t bytes = static_cast<size_t>(frame.bytesPerSample) * frame.samplesPerChannel *
                       static_cast<size_t>(frame.numChannels);
  {
    commons::MutexLock lock(&audio_mutex);
    if (audio_buffer != nullptr) {
      if (bytes <= audio_capacity && bytes <= sizeof(frame.data)) {
        std::memcpy(audio_buffer, frame.data, bytes);
      } else if (!oversize_logged) {
        // Announced all the same; Java sees the shape and can grow its buffer.
        oversize_logged = true;
        commons::log(commons::kLogWarning, "%s audio frame of %zu bytes exceeds the buffer's %zu",
                     kTag, bytes, audio_capacity);
      }
    }
  }
  JNIEnv* env = webrtc::jni::GetJniEnv();
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> method_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kKitClass, &class_cell);
  jmethodID method = clazz
                         ? webrtc::LazyGetStaticMethodId(env, clazz, "onAudioFrame",
                                                         "(Ljava/lang/Object;IIIIJ)V", &method_cell)
                         : nullptr;
  if (method == nullptr) {
    clearJavaException(env, "onAudioFrame");
    return false;
  }
  env->CallStaticVoidMethod(
      clazz, method, java_kit, static_cast<jint>(frame.samplesPerChannel),
      static_cast<jint>(frame.sampleRateHz), static_cast<jint>(frame.numChannels),
      static_cast<jint>(frame.bytesPerSample), static_cast<jlong>(frame.captureTimestamp));
  clearJavaException(env, "onAudioFrame");
  return true;
}

jobject callObjectGetter(JNIEnv* env, jobject object, const char* name, const char* signature,
                         std::atomic<jmethodID>* cell, bool* ok) {
  static std::atomic<jclass> class_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kContextClass, &class_cell);
  jmethodID method = clazz ? webrtc::LazyGetMethodId(env, clazz, name, signature, cell) : nullptr;
  if (method == nullptr) {
    clearJavaException(env, name);
    *ok = false;
    return nullptr;
  }
  jobject value = env->CallObjectMethod(object, method);
  if (clearJavaException(env, name)) {
    *ok = false;
    return nullptr;
  }
  return value;
}

bool callBoolGetter(JNIEnv* env, jobject object, const char* name, std::atomic<jmethodID>* cell,
                    bool* ok) {
  static std::atomic<jclass> class_cell{nullptr};
  jclass clazz = webrtc::LazyGetClass(env, kContextClass, &class_cell);
  jmethodID method = clazz ? webrtc::LazyGetMethodId(env, clazz, name, "()Z", cell) : nullptr;
  if (method == nullptr) {
    clearJavaException(env, name);
    *ok = false;
    return true;
  }
  const jboolean value = env->CallBooleanMethod(object, method);
  if (clearJavaException(env, name)) {
    *ok = false;
    return true;
  }
  return value != JNI_FALSE;
}

void throwInitFailure(JNIEnv* env, int result) {
  char message[512];
  std::snprintf(message, sizeof(message), "cannot initialize Qovix Streaming Kit, error=%d",
                result);
  jclass clazz = env->FindClass("java/lang/IllegalArgumentException");
  if (clazz == nullptr) {
    env->ExceptionClear();
    clazz = env->FindClass("java/lang/RuntimeException");
  }
  if (clazz != nullptr) {
    env->ThrowNew(clazz, message);
    env->DeleteLocalRef(clazz);
  }
}

}  // namespace

StreamingKitMaker setStreamingKitMaker(StreamingKitMaker maker) {
  return g_maker.exchange(maker != nullptr ? maker : &createKitWithPlatformDevices);
}

}  // namespace streaming
}  // namespace qovix

using qovix::streaming::AudioStreamConfiguration;
using qovix::streaming::ExternalAudioFrame;
using qovix::streaming::IStreamingKit;
using qovix::streaming::kKitInvalidArgument;
using qovix::streaming::kKitNotReady;
using qovix::streaming::StreamingContext;
using qovix::streaming::StreamingKitAndroid;
using qovix::streaming::VideoStreamConfiguration;
using qovix::streaming::withCamera;
using qovix::streaming::withHolder;
using qovix::streaming::withKit;
using qovix::streaming::withPreview;

QOVIX_KIT_NATIVE(jlong, nativeObjectInit)(JNIEnv* env, jobject thiz, jobject context) {
  using namespace qovix::streaming;  // NOLINT(google-build-using-namespace)
  qovix::commons::log(qovix::commons::kLogInfo, "%s ObjectInit", kTag);
  if (context == nullptr) {
    throwInitFailure(env, kKitInvalidArgument);
    return 0;
  }
  auto holder = std::make_shared<StreamingKitAndroid>();
  holder->java_kit = env->NewGlobalRef(thiz);
  bool ok = true;
  static std::atomic<jmethodID> context_cell{nullptr};
  static std::atomic<jmethodID> handler_cell{nullptr};
  static std::atomic<jmethodID> app_id_cell{nullptr};
  static std::atomic<jmethodID> audio_enabled_cell{nullptr};
  static std::atomic<jmethodID> video_enabled_cell{nullptr};
  static std::atomic<jmethodID> audio_cell{nullptr};
  static std::atomic<jmethodID> video_cell{nullptr};
  jobject android_context = callObjectGetter(env, context, "getContext",
                                             "()Landroid/content/Context;", &context_cell, &ok);
  if (android_context != nullptr) {
    holder->context = env->NewGlobalRef(android_context);
    env->DeleteLocalRef(android_context);
  }
  qovix::commons::log(qovix::commons::kLogInfo, "%s android initialize", kTag);
  StreamingContext record;
  jobject handler =
      callObjectGetter(env, context, "getEventHandler",
                       "()Lio/qovix/streaming/StreamingEventHandler;", &handler_cell, &ok);
  if (handler != nullptr) {
    holder->handler = std::make_unique<StreamingEventHandlerJni>(env, handler);
    env->DeleteLocalRef(handler);
  }
  record.eventHandler = holder->handler.get();
  record.context = holder->context;
  std::string app_id;
  auto app_id_text = static_cast<jstring>(
      callObjectGetter(env, context, "getAppId", "()Ljava/lang/String;", &app_id_cell, &ok));
  if (app_id_text != nullptr) {
    app_id = webrtc::JavaToStdString(env, app_id_text);
    env->DeleteLocalRef(app_id_text);
  }
  record.appId = app_id.c_str();
  record.enableAudioStreaming =
      callBoolGetter(env, context, "isEnableAudioStreaming", &audio_enabled_cell, &ok);
  record.enableVideoStreaming =
      callBoolGetter(env, context, "isEnableVideoStreaming", &video_enabled_cell, &ok);
  jobject audio =
      callObjectGetter(env, context, "getAudioStreamConfiguration",
                       "()Lio/qovix/streaming/AudioStreamConfiguration;", &audio_cell, &ok);
  if (audio != nullptr) {
    bool read = true;
    record.audioStreamConfiguration = readAudioStreamConfiguration(env, audio, &read);
    ok = ok && read;
    env->DeleteLocalRef(audio);
  }
  jobject video =
      callObjectGetter(env, context, "getVideoStreamConfiguration",
                       "()Lio/qovix/streaming/VideoStreamConfiguration;", &video_cell, &ok);
  if (video != nullptr) {
    bool read = true;
    record.videoStreamConfiguration = readVideoStreamConfiguration(env, video, &read);
    ok = ok && read;
    env->DeleteLocalRef(video);
  }
  // A context whose getters raised is refused rather than half read.
  int result = kKitInvalidArgument;
  if (ok) {
    IStreamingKit* kit = g_maker.load()();
    result = kit != nullptr ? kit->initialize(record) : 1;
    if (result != 0) {
      qovix::commons::log(qovix::commons::kLogFatal,
                          "%s android init fatal error in StreamingKit::Initialize: %d", kTag,
                          result);
      if (kit != nullptr) kit->release(true);
    } else {
      qovix::commons::WriterMutexLock lock(&holder->kit_mutex);
      holder->kit = kit;
      holder->has_kit = true;
    }
  }
  if (result != 0) {
    holder.reset();
    throwInitFailure(env, result);
    return 0;
  }
  qovix::commons::MutexLock lock(&g_holders_mutex);
  return publish(&g_holders, holder);
}

QOVIX_KIT_NATIVE(jint, nativeDestroy)(JNIEnv* env, jobject thiz, jlong handle) {
  (void)env;
  (void)thiz;
  using namespace qovix::streaming;  // NOLINT(google-build-using-namespace)
  if (handle == 0) return kKitNotReady;
  std::shared_ptr<StreamingKitAndroid> holder;
  {
    qovix::commons::MutexLock lock(&g_holders_mutex);
    auto it = g_holders.find(handle);
    if (it == g_holders.end()) return kKitNotReady;
    holder = it->second;
    g_holders.erase(it);
  }
  qovix::commons::log(qovix::commons::kLogInfo, "%s android destroy", kTag);
  {
    // Waits for natives still calling the kit.
    qovix::commons::WriterMutexLock lock(&holder->kit_mutex);
    holder->has_kit = false;
    if (holder->kit != nullptr) holder->kit->release(true);
    holder->kit = nullptr;
  }
  holder->handler.reset();
  // The kit's service runs on the shared workers, which outlive it.
  qovix::rtc::detachSharedWorkersFromJvm();
  return 0;
}

QOVIX_KIT_NATIVE(jint, nativeEnableAudioRecording)
(JNIEnv*, jobject, jlong handle, jboolean enabled) {
  return withKit<jint>(handle, "EnableAudioRecording", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->enableAudioRecording(enabled); });
}

QOVIX_KIT_NATIVE(jint, nativeEnableVideoCapturing)
(JNIEnv*, jobject, jlong handle, jboolean enabled) {
  return withKit<jint>(handle, "EnableVideoCapturing", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->enableVideoCapturing(enabled); });
}

QOVIX_KIT_NATIVE(jint, nativeStartStreaming)(JNIEnv* env, jobject, jlong handle, jstring url) {
  return withKit<jint>(handle, "StartStreaming", kKitNotReady, [&](IStreamingKit* kit) -> jint {
    if (url == nullptr) return kKitInvalidArgument;
    const std::string text = webrtc::JavaToStdString(env, url);
    return kit->startStreaming(text.c_str());
  });
}

QOVIX_KIT_NATIVE(jint, nativeStopStreaming)(JNIEnv*, jobject, jlong handle) {
  return withKit<jint>(handle, "StopStreaming", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->stopStreaming(); });
}

QOVIX_KIT_NATIVE(jint, nativeMuteAudioStream)(JNIEnv*, jobject, jlong handle, jboolean muted) {
  return withKit<jint>(handle, "MuteAudioStream", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->muteAudioStream(muted); });
}

QOVIX_KIT_NATIVE(jint, nativeMuteVideoStream)(JNIEnv*, jobject, jlong handle, jboolean muted) {
  return withKit<jint>(handle, "MuteVideoStream", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->muteVideoStream(muted); });
}

QOVIX_KIT_NATIVE(jint, nativeSetAudioStreamConfiguration)
(JNIEnv* env, jobject, jlong handle, jobject config) {
  return withKit<jint>(handle, "SetAudioStreamConfiguration", kKitNotReady,
                       [&](IStreamingKit* kit) -> jint {
                         bool ok = true;
                         const AudioStreamConfiguration record =
                             qovix::streaming::readAudioStreamConfiguration(env, config, &ok);
                         return ok ? kit->setAudioStreamConfiguration(record) : kKitInvalidArgument;
                       });
}

QOVIX_KIT_NATIVE(jint, nativeSetVideoStreamConfiguration)
(JNIEnv* env, jobject, jlong handle, jobject config) {
  return withKit<jint>(handle, "SetVideoStreamConfiguration", kKitNotReady,
                       [&](IStreamingKit* kit) -> jint {
                         bool ok = true;
                         const VideoStreamConfiguration record =
                             qovix::streaming::readVideoStreamConfiguration(env, config, &ok);
                         return ok ? kit->setVideoStreamConfiguration(record) : kKitInvalidArgument;
                       });
}

QOVIX_KIT_NATIVE(jint, nativeSwitchResolution)
(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  return withKit<jint>(handle, "SwitchResolution", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->switchResolution(width, height); });
}

QOVIX_KIT_NATIVE(jint, nativeSwitchCamera)(JNIEnv*, jobject, jlong handle) {
  return withKit<jint>(handle, "SwitchCamera", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->switchCamera(); });
}

QOVIX_KIT_NATIVE(jint, nativeSnapshot)(JNIEnv* env, jobject, jlong handle, jobject callback) {
  return withKit<jint>(handle, "Snapshot", kKitNotReady, [&](IStreamingKit* kit) -> jint {
    if (callback == nullptr) return kit->snapshot(nullptr);
    auto* bridge = new qovix::streaming::SnapshotCallbackJni(env, callback);
    const int result = kit->snapshot(bridge);
    // A refused request is never answered: the bridge is freed here. An
    // accepted one frees itself when it answers.
    if (result != 0) bridge->discard();
    return result;
  });
}

QOVIX_KIT_NATIVE(jint, nativeAdjustRecordingSignalVolume)
(JNIEnv*, jobject, jlong handle, jint volume) {
  return withKit<jint>(
      handle, "AdjustRecordingSignalVolume", kKitNotReady,
      [&](IStreamingKit* kit) { return kit->adjustRecordingSignalVolume(volume); });
}

QOVIX_KIT_NATIVE(jint, nativeSetLogFile)(JNIEnv* env, jobject, jlong handle, jstring path) {
  return withKit<jint>(handle, "SetLogFile", kKitNotReady, [&](IStreamingKit* kit) -> jint {
    if (path == nullptr) return kKitInvalidArgument;
    const std::string text = webrtc::JavaToStdString(env, path);
    return kit->setLogFile(text.c_str());
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetLogFilter)(JNIEnv*, jobject, jlong handle, jint filter) {
  return withKit<jint>(handle, "SetLogFilter", kKitNotReady, [&](IStreamingKit* kit) {
    return kit->setLogFilter(static_cast<unsigned int>(filter));
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetLogFileSize)(JNIEnv*, jobject, jlong handle, jint size) {
  return withKit<jint>(handle, "SetLogFileSize", kKitNotReady, [&](IStreamingKit* kit) {
    return kit->setLogFileSize(static_cast<unsigned int>(size));
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetExternalAudioSource)
(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return withKit<jint>(handle, "SetExternalAudioSource", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->setExternalAudioSource(enable); });
}

QOVIX_KIT_NATIVE(jint, nativeSetExternalVideoSource)
(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return withKit<jint>(handle, "SetExternalVideoSource", kKitNotReady,
                       [&](IStreamingKit* kit) { return kit->setExternalVideoSource(enable); });
}

QOVIX_KIT_NATIVE(jint, nativePushExternalVideoFrame)
(JNIEnv* env, jobject, jlong handle, jbyteArray i420, jint width, jint height, jlong timestamp_ms) {
  return withKit<jint>(
      handle, "PushExternalVideoFrame", kKitNotReady, [&](IStreamingKit* kit) -> jint {
        if (i420 == nullptr || width <= 0 || height <= 0 || width > 8192 || height > 8192)
          return kKitInvalidArgument;
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        const size_t chroma =
            static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
        const jsize length = env->GetArrayLength(i420);
        if (length < 0 || static_cast<size_t>(length) < luma + 2 * chroma)
          return kKitInvalidArgument;
        std::vector<uint8_t> planes(luma + 2 * chroma);
        env->GetByteArrayRegion(i420, 0, static_cast<jsize>(planes.size()),
                                reinterpret_cast<jbyte*>(planes.data()));
        if (qovix::streaming::clearJavaException(env, "PushExternalVideoFrame"))
          return kKitInvalidArgument;
        qovix::util::StreamingKitVideoFrame frame;
        frame.width = width;
        frame.height = height;
        frame.y_buffer = planes.data();
        frame.u_buffer = planes.data() + luma;
        frame.v_buffer = planes.data() + luma + chroma;
        frame.timestamp_ms = timestamp_ms;
        return kit->pushExternalVideoFrame(frame);
      });
}

QOVIX_KIT_NATIVE(jint, nativePushExternalAudioFrame)
(JNIEnv* env, jobject, jlong handle, jbyteArray pcm, jint samples_per_channel, jint channels,
 jint sample_rate, jlong timestamp_ms) {
  return withKit<jint>(
      handle, "PushExternalAudioFrame", kKitNotReady, [&](IStreamingKit* kit) -> jint {
        if (pcm == nullptr || samples_per_channel <= 0 || channels <= 0 || channels > 8 ||
            sample_rate <= 0) {
          return kKitInvalidArgument;
        }
        const size_t samples =
            static_cast<size_t>(samples_per_channel) * static_cast<size_t>(channels);
        if (samples > qovix::rtc::AudioPcmFrame::kMaxDataSizeSamples) return kKitInvalidArgument;
        const jsize length = env->GetArrayLength(pcm);
        if (length < 0 || static_cast<size_t>(length) < samples * 2) return kKitInvalidArgument;
        std::vector<int16_t> data(samples);
        env->GetByteArrayRegion(pcm, 0, static_cast<jsize>(samples * 2),
                                reinterpret_cast<jbyte*>(data.data()));
        if (qovix::streaming::clearJavaException(env, "PushExternalAudioFrame"))
          return kKitInvalidArgument;
        ExternalAudioFrame frame;
        frame.samplesPerChannel = samples_per_channel;
        frame.channels = channels;
        frame.samplesPerSec = sample_rate;
        frame.buffer = data.data();
        frame.renderTimeMs = timestamp_ms;
        return kit->pushExternalAudioFrame(frame);
      });
}

QOVIX_KIT_NATIVE(jlong, nativeGetCameraCapturer)(JNIEnv*, jobject, jlong handle) {
  using qovix::streaming::CameraCapturerAndroid;
  return withHolder<jlong>(
      handle, "GetCameraCapturer", 0, [&](StreamingKitAndroid*, IStreamingKit* kit) -> jlong {
        qovix::streaming::ICameraCapturer* capturer = kit->getCameraCapturer();
        if (capturer == nullptr) return 0;
        auto camera = std::make_shared<CameraCapturerAndroid>();
        camera->kit_holder = qovix::streaming::findHolder(handle);
        camera->capturer = capturer;
        qovix::commons::MutexLock lock(&qovix::streaming::g_holders_mutex);
        return qovix::streaming::publish(&qovix::streaming::g_cameras, std::move(camera));
      });
}

QOVIX_KIT_NATIVE(jlong, nativeGetVideoPreviewRenderer)(JNIEnv*, jobject, jlong handle) {
  using qovix::streaming::VideoPreviewRendererAndroid;
  return withHolder<jlong>(
      handle, "GetVideoPreviewRenderer", 0,
      [&](StreamingKitAndroid* holder, IStreamingKit* kit) -> jlong {
        qovix::streaming::IVideoPreviewRenderer* renderer = kit->getVideoPreviewRenderer();
        if (renderer == nullptr) return 0;
        {
          qovix::commons::MutexLock lock(&holder->preview_mutex);
          holder->live_previews.insert(renderer);
        }
        auto preview = std::make_shared<VideoPreviewRendererAndroid>();
        preview->kit_holder = qovix::streaming::findHolder(handle);
        preview->renderer = renderer;
        qovix::commons::MutexLock lock(&qovix::streaming::g_holders_mutex);
        return qovix::streaming::publish(&qovix::streaming::g_previews, std::move(preview));
      });
}

QOVIX_KIT_NATIVE(jint, nativeEnableAudioFrameCallback)
(JNIEnv* env, jobject, jlong handle, jobject buffer, jboolean enable) {
  return withHolder<jint>(handle, "EnableAudioFrameCallback", kKitNotReady,
                          [&](StreamingKitAndroid* holder, IStreamingKit* kit) -> jint {
                            if (enable) {
                              // The buffer is in place before the first frame.
                              holder->setAudioBuffer(env, buffer);
                              return kit->registerAudioFrameObserver(holder);
                            }
                            kit->unregisterAudioFrameObserver(holder);
                            holder->setAudioBuffer(env, nullptr);
                            return 0;
                          });
}

QOVIX_KIT_NATIVE(jstring, nativeGetSdkVersion)(JNIEnv* env, jclass) {
  return env->NewStringUTF(qovix::rtc::sdkVersion(nullptr));
}

QOVIX_KIT_NATIVE(jboolean, nativeAddVideoFilter)
(JNIEnv* env, jobject, jlong handle, jobject filter) {
  using qovix::streaming::VideoFilterJni;
  return withHolder<jboolean>(
      handle, "AddVideoFilter", JNI_FALSE,
      [&](StreamingKitAndroid* holder, IStreamingKit* kit) -> jboolean {
        if (filter == nullptr) return JNI_FALSE;
        qovix::commons::MutexLock lock(&holder->mutex);
        for (const auto& listed : holder->filters) {
          if (env->IsSameObject(listed->filter(), filter)) {
            qovix::commons::log(qovix::commons::kLogWarning, "%s video filter is already added",
                                qovix::streaming::kTag);
            return JNI_FALSE;
          }
        }
        qovix::qovix_refptr<VideoFilterJni> bridge = VideoFilterJni::create(env, filter);
        holder->filters.push_back(bridge);
        // Listed whatever the kit answers: a second add is refused, a
        // remove reaches the kit.
        return kit->addVideoFilter(qovix::qovix_refptr<qovix::rtc::IVideoFilter>(bridge.get()))
                   ? JNI_TRUE
                   : JNI_FALSE;
      });
}

QOVIX_KIT_NATIVE(jboolean, nativeRemoveVideoFilter)
(JNIEnv* env, jobject, jlong handle, jobject filter) {
  using qovix::streaming::VideoFilterJni;
  return withHolder<jboolean>(
      handle, "RemoveVideoFilter", JNI_FALSE,
      [&](StreamingKitAndroid* holder, IStreamingKit* kit) -> jboolean {
        if (filter == nullptr) return JNI_FALSE;
        qovix::commons::MutexLock lock(&holder->mutex);
        for (auto it = holder->filters.begin(); it != holder->filters.end(); ++it) {
          if (env->IsSameObject((*it)->filter(), filter)) {
            qovix::qovix_refptr<VideoFilterJni> bridge = *it;
            holder->filters.erase(it);
            return kit->removeVideoFilter(
                       qovix::qovix_refptr<qovix::rtc::IVideoFilter>(bridge.get()))
                       ? JNI_TRUE
                       : JNI_FALSE;
          }
        }
        return JNI_FALSE;
      });
}

QOVIX_KIT_NATIVE(jint, nativeRegisterVideoFrameObserver)
(JNIEnv* env, jobject, jlong handle, jobject observer) {
  using qovix::streaming::VideoFrameObserverJni;
  return withHolder<jint>(
      handle, "RegisterVideoFrameObserver", kKitNotReady,
      [&](StreamingKitAndroid* holder, IStreamingKit* kit) -> jint {
        if (observer == nullptr) return kKitInvalidArgument;
        qovix::commons::MutexLock lock(&holder->mutex);
        for (const auto& listed : holder->frame_observers) {
          if (env->IsSameObject(listed->observer(), observer)) {
            qovix::commons::log(qovix::commons::kLogWarning,
                                "%s video frame observer is already registered",
                                qovix::streaming::kTag);
            return 0;
          }
        }
        holder->frame_observers.push_back(std::make_unique<VideoFrameObserverJni>(env, observer));
        return kit->registerVideoFrameObserver(holder->frame_observers.back().get());
      });
}

QOVIX_KIT_NATIVE(void, nativeUnregisterVideoFrameObserver)
(JNIEnv* env, jobject, jlong handle, jobject observer) {
  withHolder<int>(handle, "UnregisterVideoFrameObserver", 0,
                  [&](StreamingKitAndroid* holder, IStreamingKit* kit) {
                    qovix::commons::MutexLock lock(&holder->mutex);
                    auto& observers = holder->frame_observers;
                    for (auto it = observers.begin(); it != observers.end(); ++it) {
                      if (env->IsSameObject((*it)->observer(), observer)) {
                        // The kit lets go of it before it is destroyed.
                        kit->unregisterVideoFrameObserver(it->get());
                        observers.erase(it);
                        break;
                      }
                    }
                    return 0;
                  });
}

QOVIX_KIT_NATIVE(jint, nativestartScreenCapture)
(JNIEnv* env, jobject, jlong handle, jobject data, jint width, jint height) {
  return withKit<jint>(handle, "StartScreenCapture", kKitNotReady, [&](IStreamingKit* kit) {
    jobject reference = data != nullptr ? env->NewGlobalRef(data) : nullptr;
    const int result = kit->startScreenCapture(reference, width, height);
    if (reference != nullptr) env->DeleteGlobalRef(reference);
    return result;
  });
}

QOVIX_KIT_NATIVE(void, nativestopScreenCapture)(JNIEnv*, jobject, jlong handle) {
  withKit<int>(handle, "StopScreenCapture", 0, [&](IStreamingKit* kit) {
    kit->stopScreenCapture();
    return 0;
  });
}

// ---- Camera ----

QOVIX_CAMERA_NATIVE(void, nativeRelease)(JNIEnv*, jobject, jlong handle) {
  std::shared_ptr<qovix::streaming::CameraCapturerAndroid> camera =
      qovix::streaming::find(&qovix::streaming::g_cameras, handle, true);
  if (!camera) return;
  // Handlers the camera still holds live on through its references.
  qovix::commons::MutexLock lock(&camera->mutex);
  camera->capturer = nullptr;
  camera->handlers.clear();
}

QOVIX_CAMERA_NATIVE(jint, nativeSetCameraSource)(JNIEnv*, jobject, jlong handle, jint source) {
  using qovix::streaming::ICameraCapturer;
  return withCamera<jint>(handle, kKitNotReady, [&](auto*, ICameraCapturer* capturer) -> jint {
    if (source != ICameraCapturer::CAMERA_FRONT && source != ICameraCapturer::CAMERA_BACK) {
      return kKitInvalidArgument;
    }
    return capturer->setCameraSource(static_cast<ICameraCapturer::CAMERA_SOURCE>(source));
  });
}

QOVIX_CAMERA_NATIVE(jint, nativeGetCameraSource)(JNIEnv*, jobject, jlong handle) {
  return withCamera<jint>(handle, kKitNotReady,
                          [&](auto*, qovix::streaming::ICameraCapturer* capturer) {
                            return static_cast<jint>(capturer->getCameraSource());
                          });
}

QOVIX_CAMERA_NATIVE(jboolean, nativeRegisterEventHandler)
(JNIEnv* env, jobject, jlong handle, jobject handler) {
  using qovix::streaming::CameraCapturerAndroid;
  using qovix::streaming::VideoDeviceEventHandlerJni;
  return withCamera<jboolean>(
      handle, JNI_FALSE,
      [&](CameraCapturerAndroid* camera, qovix::streaming::ICameraCapturer* capturer) -> jboolean {
        qovix::commons::MutexLock lock(&camera->mutex);
        for (const auto& listed : camera->handlers) {
          if (env->IsSameObject(listed->handler(), handler)) {
            qovix::commons::log(qovix::commons::kLogWarning,
                                "%s the video device event handler is already registered",
                                "CameraCapturerAndroid");
            return JNI_FALSE;
          }
        }
        auto bridge = std::make_shared<VideoDeviceEventHandlerJni>(env, handler);
        camera->handlers.push_back(bridge);
        return capturer->registerEventObserver(bridge) ? JNI_TRUE : JNI_FALSE;
      });
}

QOVIX_CAMERA_NATIVE(jboolean, nativeUnregisterEventHandler)
(JNIEnv* env, jobject, jlong handle, jobject handler) {
  using qovix::streaming::CameraCapturerAndroid;
  return withCamera<jboolean>(
      handle, JNI_FALSE,
      [&](CameraCapturerAndroid* camera, qovix::streaming::ICameraCapturer* capturer) -> jboolean {
        qovix::commons::MutexLock lock(&camera->mutex);
        for (auto it = camera->handlers.begin(); it != camera->handlers.end(); ++it) {
          if (env->IsSameObject((*it)->handler(), handler)) {
            const bool result = capturer->unregisterEventObserver(it->get());
            camera->handlers.erase(it);
            return result ? JNI_TRUE : JNI_FALSE;
          }
        }
        return JNI_FALSE;
      });
}

#define QOVIX_CAMERA_FORWARD(ret, name, failure, call)                                         \
  QOVIX_CAMERA_NATIVE(ret, name)(JNIEnv*, jobject, jlong handle) {                             \
    return withCamera<ret>(handle, failure, [&](auto*, qovix::streaming::ICameraCapturer* c) { \
      return static_cast<ret>(call);                                                           \
    });                                                                                        \
  }
QOVIX_CAMERA_FORWARD(jboolean, nativeisZoomSupported, JNI_FALSE, c->isZoomSupported())
QOVIX_CAMERA_FORWARD(jfloat, nativegetMaxZoom, 0.0f, c->getMaxZoom())
QOVIX_CAMERA_FORWARD(jboolean, nativeisFocusSupported, JNI_FALSE, c->isFocusSupported())
// Java's camera class asks one question for both: face focus is offered
// wherever the camera focuses on a point, and setAutoFaceFocus answers for
// the camera itself.
QOVIX_CAMERA_FORWARD(jboolean, nativeisAutoFaceFocusSupported, JNI_FALSE, c->isFocusSupported())
#undef QOVIX_CAMERA_FORWARD

QOVIX_CAMERA_NATIVE(jint, nativesetZoom)(JNIEnv*, jobject, jlong handle, jfloat zoom) {
  return withCamera<jint>(
      handle, kKitNotReady,
      [&](auto*, qovix::streaming::ICameraCapturer* capturer) { return capturer->setZoom(zoom); });
}

QOVIX_CAMERA_NATIVE(jint, nativesetFocus)(JNIEnv*, jobject, jlong handle, jfloat x, jfloat y) {
  return withCamera<jint>(
      handle, kKitNotReady,
      [&](auto*, qovix::streaming::ICameraCapturer* capturer) { return capturer->setFocus(x, y); });
}

QOVIX_CAMERA_NATIVE(jint, nativesetAutoFaceFocus)
(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return withCamera<jint>(handle, kKitNotReady,
                          [&](auto*, qovix::streaming::ICameraCapturer* capturer) {
                            return capturer->setAutoFaceFocus(enable != JNI_FALSE);
                          });
}

QOVIX_CAMERA_NATIVE(jint, nativesetFaceDetection)
(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return withCamera<jint>(handle, kKitNotReady,
                          [&](auto*, qovix::streaming::ICameraCapturer* capturer) {
                            return capturer->setFaceDetection(enable != JNI_FALSE);
                          });
}

// ---- Preview ----

QOVIX_PREVIEW_NATIVE(void, nativeRelease)(JNIEnv*, jobject, jlong handle) {
  using qovix::streaming::VideoPreviewRendererAndroid;
  withPreview<int>(handle, true, 0,
                   [&](StreamingKitAndroid*, VideoPreviewRendererAndroid* preview) {
                     preview->renderer->release();
                     return 0;
                   });
}

QOVIX_PREVIEW_NATIVE(jint, nativeSetView)(JNIEnv* env, jobject, jlong handle, jobject view) {
  using qovix::streaming::VideoPreviewRendererAndroid;
  return withPreview<jint>(handle, false, kKitNotReady,
                           [&](StreamingKitAndroid*, VideoPreviewRendererAndroid* preview) -> jint {
                             if (env->IsSameObject(view, preview->view))
                               return preview->renderer->setView(preview->view);
                             jobject previous = preview->view;
                             preview->view = view != nullptr ? env->NewGlobalRef(view) : nullptr;
                             const int result = preview->renderer->setView(preview->view);
                             if (previous != nullptr) env->DeleteGlobalRef(previous);
                             return result;
                           });
}

QOVIX_PREVIEW_NATIVE(jint, nativeSetRenderMode)(JNIEnv*, jobject, jlong handle, jint mode) {
  using qovix::streaming::VideoPreviewRendererAndroid;
  return withPreview<jint>(handle, false, kKitNotReady,
                           [&](StreamingKitAndroid*, VideoPreviewRendererAndroid* preview) {
                             return preview->renderer->setRenderMode(mode);
                           });
}

QOVIX_PREVIEW_NATIVE(jint, nativeSetMirrorMode)(JNIEnv*, jobject, jlong handle, jint mode) {
  using qovix::streaming::VideoPreviewRendererAndroid;
  return withPreview<jint>(handle, false, kKitNotReady,
                           [&](StreamingKitAndroid*, VideoPreviewRendererAndroid* preview) {
                             return preview->renderer->setMirrorMode(mode);
                           });
}

namespace qovix {
namespace streaming {

namespace {

int registerClassNatives(JNIEnv* env, const char* class_name, const JNINativeMethod* natives,
                         size_t count) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr) {
    clearJavaException(env, "registerStreamingKitNatives");
    return JNI_ERR;
  }
  const jint result = env->RegisterNatives(clazz, natives, static_cast<jint>(count));
  env->DeleteLocalRef(clazz);
  if (result != 0) clearJavaException(env, "registerStreamingKitNatives");
  return result == JNI_OK ? JNI_OK : JNI_ERR;
}

}  // namespace

int registerStreamingKitNatives(JNIEnv* env) {
#define QOVIX_NATIVE_ENTRY(prefix, name, signature)                                  \
  {                                                                                  \
    const_cast<char*>(#name), const_cast<char*>(signature),                          \
        reinterpret_cast<void*>(&Java_io_qovix_streaming_internal_##prefix##_##name) \
  }
#define QOVIX_KIT_ENTRY(name, signature) QOVIX_NATIVE_ENTRY(StreamingKitImpl, name, signature)
#define QOVIX_CAMERA_ENTRY(name, signature) QOVIX_NATIVE_ENTRY(CameraCapturerImpl, name, signature)
#define QOVIX_PREVIEW_ENTRY(name, signature) \
  QOVIX_NATIVE_ENTRY(VideoPreviewRendererImpl, name, signature)
  const JNINativeMethod kit_natives[] = {
      QOVIX_KIT_ENTRY(nativeObjectInit, "(Lio/qovix/streaming/StreamingContext;)J"),
      QOVIX_KIT_ENTRY(nativeDestroy, "(J)I"),
      QOVIX_KIT_ENTRY(nativeEnableAudioRecording, "(JZ)I"),
      QOVIX_KIT_ENTRY(nativeEnableVideoCapturing, "(JZ)I"),
      QOVIX_KIT_ENTRY(nativeStartStreaming, "(JLjava/lang/String;)I"),
      QOVIX_KIT_ENTRY(nativeStopStreaming, "(J)I"),
      QOVIX_KIT_ENTRY(nativeMuteAudioStream, "(JZ)I"),
      QOVIX_KIT_ENTRY(nativeMuteVideoStream, "(JZ)I"),
      QOVIX_KIT_ENTRY(nativeSetAudioStreamConfiguration,
                      "(JLio/qovix/streaming/AudioStreamConfiguration;)I"),
      QOVIX_KIT_ENTRY(nativeSetVideoStreamConfiguration,
                      "(JLio/qovix/streaming/VideoStreamConfiguration;)I"),
      QOVIX_KIT_ENTRY(nativeSwitchResolution, "(JII)I"),
      QOVIX_KIT_ENTRY(nativeSwitchCamera, "(J)I"),
      QOVIX_KIT_ENTRY(nativeSnapshot, "(JLio/qovix/streaming/SnapshotCallback;)I"),
      QOVIX_KIT_ENTRY(nativeAdjustRecordingSignalVolume, "(JI)I"),
      QOVIX_KIT_ENTRY(nativeSetLogFile, "(JLjava/lang/String;)I"),
      QOVIX_KIT_ENTRY(nativeSetLogFilter, "(JI)I"),
      QOVIX_KIT_ENTRY(nativeSetLogFileSize, "(JI)I"),
      QOVIX_KIT_ENTRY(nativeSetExternalAudioSource, "(JZ)I"),
      QOVIX_KIT_ENTRY(nativeSetExternalVideoSource, "(JZ)I"),
      QOVIX_KIT_ENTRY(nativePushExternalVideoFrame, "(J[BIIJ)I"),
      QOVIX_KIT_ENTRY(nativePushExternalAudioFrame, "(J[BIIIJ)I"),
      QOVIX_KIT_ENTRY(nativeGetCameraCapturer, "(J)J"),
      QOVIX_KIT_ENTRY(nativeGetVideoPreviewRenderer, "(J)J"),
      QOVIX_KIT_ENTRY(nativeEnableAudioFrameCallback, "(JLjava/nio/ByteBuffer;Z)I"),
      QOVIX_KIT_ENTRY(nativeGetSdkVersion, "()Ljava/lang/String;"),
      QOVIX_KIT_ENTRY(nativestartScreenCapture, "(JLjava/lang/Object;II)I"),
      QOVIX_KIT_ENTRY(nativestopScreenCapture, "(J)V"),
      QOVIX_KIT_ENTRY(nativeAddVideoFilter, "(JLio/qovix/streaming/VideoFilter;)Z"),
      QOVIX_KIT_ENTRY(nativeRemoveVideoFilter, "(JLio/qovix/streaming/VideoFilter;)Z"),
      QOVIX_KIT_ENTRY(nativeRegisterVideoFrameObserver,
                      "(JLio/qovix/streaming/VideoFrameObserver;)I"),
      QOVIX_KIT_ENTRY(nativeUnregisterVideoFrameObserver,
                      "(JLio/qovix/streaming/VideoFrameObserver;)V"),
  };
  const JNINativeMethod camera_natives[] = {
      QOVIX_CAMERA_ENTRY(nativeRelease, "(J)V"),
      QOVIX_CAMERA_ENTRY(nativeSetCameraSource, "(JI)I"),
      QOVIX_CAMERA_ENTRY(nativeGetCameraSource, "(J)I"),
      QOVIX_CAMERA_ENTRY(nativeRegisterEventHandler,
                         "(JLio/qovix/streaming/VideoDeviceEventHandler;)Z"),
      QOVIX_CAMERA_ENTRY(nativeUnregisterEventHandler,
                         "(JLio/qovix/streaming/VideoDeviceEventHandler;)Z"),
      QOVIX_CAMERA_ENTRY(nativeisZoomSupported, "(J)Z"),
      QOVIX_CAMERA_ENTRY(nativesetZoom, "(JF)I"),
      QOVIX_CAMERA_ENTRY(nativegetMaxZoom, "(J)F"),
      QOVIX_CAMERA_ENTRY(nativeisFocusSupported, "(J)Z"),
      QOVIX_CAMERA_ENTRY(nativeisAutoFaceFocusSupported, "(J)Z"),
      QOVIX_CAMERA_ENTRY(nativesetFocus, "(JFF)I"),
      QOVIX_CAMERA_ENTRY(nativesetAutoFaceFocus, "(JZ)I"),
      QOVIX_CAMERA_ENTRY(nativesetFaceDetection, "(JZ)I"),
  };
  const JNINativeMethod preview_natives[] = {
      QOVIX_PREVIEW_ENTRY(nativeRelease, "(J)V"),
      QOVIX_PREVIEW_ENTRY(nativeSetView, "(JLjava/lang/Object;)I"),
      QOVIX_PREVIEW_ENTRY(nativeSetRenderMode, "(JI)I"),
      QOVIX_PREVIEW_ENTRY(nativeSetMirrorMode, "(JI)I"),
  };
#undef QOVIX_PREVIEW_ENTRY
#undef QOVIX_CAMERA_ENTRY
#undef QOVIX_KIT_ENTRY
#undef QOVIX_NATIVE_ENTRY
  const int kit = registerClassNatives(env, "io/qovix/streaming/internal/StreamingKitImpl",
                                       kit_natives, sizeof(kit_natives) / sizeof(kit_natives[0]));
  const int camera =
      registerClassNatives(env, "io/qovix/streaming/internal/CameraCapturerImpl", camera_natives,
                           sizeof(camera_natives) / sizeof(camera_natives[0]));
  const int preview =
      registerClassNatives(env, "io/qovix/streaming/internal/VideoPreviewRendererImpl",
                           preview_natives, sizeof(preview_natives) / sizeof(preview_natives[0]));
  return kit == JNI_OK && camera == JNI_OK && preview == JNI_OK ? JNI_OK : JNI_ERR;
}

}  // namespace streaming
}  // namespace qovix
