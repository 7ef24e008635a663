#include "rtmp_streaming_kit/src/jni/streaming_kit_natives.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "rtmp_streaming_kit/src/jni/streaming_kit_jni_bridges.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "StreamingKitAndroid";
constexpr char kContextClass[] = "io/qovix/streaming/StreamingContext";
constexpr jint kMissing = -7;
constexpr jint kInvalid = -2;

// One per Java kit object. `kit` is read under the shared lock by every
// native and cleared under the exclusive lock by nativeDestroy; the other
// members are written by nativeObjectInit before the holder is published
// and by nativeDestroy after it is withdrawn.
struct StreamingKitAndroid {
  commons::SharedMutex kit_mutex;
  IStreamingKit* kit GUARDED_BY(kit_mutex) = nullptr;
  std::unique_ptr<StreamingEventHandlerJni> handler;
  jobject java_kit = nullptr;
  jobject context = nullptr;

  ~StreamingKitAndroid() {
    JNIEnv* env = webrtc::jni::GetJniEnv();
    if (context != nullptr) env->DeleteGlobalRef(context);
    if (java_kit != nullptr) env->DeleteGlobalRef(java_kit);
    handler.reset();
  }
};

std::atomic<StreamingKitMaker> g_maker{&createQovixStreamingKit};

commons::Mutex g_holders_mutex;
std::map<jlong, std::shared_ptr<StreamingKitAndroid>> g_holders GUARDED_BY(g_holders_mutex);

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

// Runs `call` with the live kit of `handle`; `failure` when there is none.
template <typename Result, typename Call>
Result withKit(jlong handle, const char* check, Result failure, Call call) {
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
  return call(holder->kit);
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
  return g_maker.exchange(maker != nullptr ? maker : &createQovixStreamingKit);
}

}  // namespace streaming
}  // namespace qovix

using qovix::streaming::AudioStreamConfiguration;
using qovix::streaming::ExternalAudioFrame;
using qovix::streaming::IStreamingKit;
using qovix::streaming::StreamingContext;
using qovix::streaming::StreamingKitAndroid;
using qovix::streaming::VideoStreamConfiguration;
using qovix::streaming::withKit;

QOVIX_KIT_NATIVE(jlong, nativeObjectInit)(JNIEnv* env, jobject thiz, jobject context) {
  using namespace qovix::streaming;  // NOLINT(google-build-using-namespace)
  qovix::commons::log(qovix::commons::kLogInfo, "%s ObjectInit", kTag);
  if (context == nullptr) {
    throwInitFailure(env, kInvalid);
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
  int result = kInvalid;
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
    }
  }
  if (result != 0) {
    holder.reset();
    throwInitFailure(env, result);
    return 0;
  }
  const auto handle = static_cast<jlong>(reinterpret_cast<intptr_t>(holder.get()));
  qovix::commons::MutexLock lock(&g_holders_mutex);
  g_holders[handle] = holder;
  return handle;
}

QOVIX_KIT_NATIVE(jint, nativeDestroy)(JNIEnv* env, jobject thiz, jlong handle) {
  (void)env;
  (void)thiz;
  using namespace qovix::streaming;  // NOLINT(google-build-using-namespace)
  if (handle == 0) return kMissing;
  std::shared_ptr<StreamingKitAndroid> holder;
  {
    qovix::commons::MutexLock lock(&g_holders_mutex);
    auto it = g_holders.find(handle);
    if (it == g_holders.end()) return kMissing;
    holder = it->second;
    g_holders.erase(it);
  }
  qovix::commons::log(qovix::commons::kLogInfo, "%s android destroy", kTag);
  {
    // Waits for natives still calling the kit.
    qovix::commons::WriterMutexLock lock(&holder->kit_mutex);
    if (holder->kit != nullptr) holder->kit->release(true);
    holder->kit = nullptr;
  }
  holder->handler.reset();
  return 0;
}

QOVIX_KIT_NATIVE(jint, nativeEnableAudioRecording)
(JNIEnv*, jobject, jlong handle, jboolean enabled) {
  return withKit<jint>(handle, "EnableAudioRecording", -7,
                       [&](IStreamingKit* kit) { return kit->enableAudioRecording(enabled); });
}

QOVIX_KIT_NATIVE(jint, nativeEnableVideoCapturing)
(JNIEnv*, jobject, jlong handle, jboolean enabled) {
  return withKit<jint>(handle, "EnableVideoCapturing", -7,
                       [&](IStreamingKit* kit) { return kit->enableVideoCapturing(enabled); });
}

QOVIX_KIT_NATIVE(jint, nativeStartStreaming)(JNIEnv* env, jobject, jlong handle, jstring url) {
  return withKit<jint>(handle, "StartStreaming", -7, [&](IStreamingKit* kit) -> jint {
    if (url == nullptr) return -2;
    const std::string text = webrtc::JavaToStdString(env, url);
    return kit->startStreaming(text.c_str());
  });
}

QOVIX_KIT_NATIVE(jint, nativeStopStreaming)(JNIEnv*, jobject, jlong handle) {
  return withKit<jint>(handle, "StopStreaming", -7,
                       [&](IStreamingKit* kit) { return kit->stopStreaming(); });
}

QOVIX_KIT_NATIVE(jint, nativeMuteAudioStream)(JNIEnv*, jobject, jlong handle, jboolean muted) {
  return withKit<jint>(handle, "MuteAudioStream", -7,
                       [&](IStreamingKit* kit) { return kit->muteAudioStream(muted); });
}

QOVIX_KIT_NATIVE(jint, nativeMuteVideoStream)(JNIEnv*, jobject, jlong handle, jboolean muted) {
  return withKit<jint>(handle, "MuteVideoStream", -7,
                       [&](IStreamingKit* kit) { return kit->muteVideoStream(muted); });
}

QOVIX_KIT_NATIVE(jint, nativeSetAudioStreamConfiguration)
(JNIEnv* env, jobject, jlong handle, jobject config) {
  return withKit<jint>(handle, "SetAudioStreamConfiguration", -7, [&](IStreamingKit* kit) -> jint {
    bool ok = true;
    const AudioStreamConfiguration record =
        qovix::streaming::readAudioStreamConfiguration(env, config, &ok);
    return ok ? kit->setAudioStreamConfiguration(record) : -2;
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetVideoStreamConfiguration)
(JNIEnv* env, jobject, jlong handle, jobject config) {
  return withKit<jint>(handle, "SetVideoStreamConfiguration", -7, [&](IStreamingKit* kit) -> jint {
    bool ok = true;
    const VideoStreamConfiguration record =
        qovix::streaming::readVideoStreamConfiguration(env, config, &ok);
    return ok ? kit->setVideoStreamConfiguration(record) : -2;
  });
}

QOVIX_KIT_NATIVE(jint, nativeSwitchResolution)
(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  return withKit<jint>(handle, "SwitchResolution", -7,
                       [&](IStreamingKit* kit) { return kit->switchResolution(width, height); });
}

QOVIX_KIT_NATIVE(jint, nativeSwitchCamera)(JNIEnv*, jobject, jlong handle) {
  return withKit<jint>(handle, "SwitchCamera", -7,
                       [&](IStreamingKit* kit) { return kit->switchCamera(); });
}

QOVIX_KIT_NATIVE(jint, nativeSnapshot)(JNIEnv* env, jobject, jlong handle, jobject callback) {
  return withKit<jint>(handle, "Snapshot", -7, [&](IStreamingKit* kit) -> jint {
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
  return withKit<jint>(handle, "AdjustRecordingSignalVolume", -7, [&](IStreamingKit* kit) {
    return kit->adjustRecordingSignalVolume(volume);
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetLogFile)(JNIEnv* env, jobject, jlong handle, jstring path) {
  return withKit<jint>(handle, "SetLogFile", -7, [&](IStreamingKit* kit) -> jint {
    if (path == nullptr) return -2;
    const std::string text = webrtc::JavaToStdString(env, path);
    return kit->setLogFile(text.c_str());
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetLogFilter)(JNIEnv*, jobject, jlong handle, jint filter) {
  return withKit<jint>(handle, "SetLogFilter", -7, [&](IStreamingKit* kit) {
    return kit->setLogFilter(static_cast<unsigned int>(filter));
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetLogFileSize)(JNIEnv*, jobject, jlong handle, jint size) {
  return withKit<jint>(handle, "SetLogFileSize", -7, [&](IStreamingKit* kit) {
    return kit->setLogFileSize(static_cast<unsigned int>(size));
  });
}

QOVIX_KIT_NATIVE(jint, nativeSetExternalAudioSource)
(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return withKit<jint>(handle, "SetExternalAudioSource", -7,
                       [&](IStreamingKit* kit) { return kit->setExternalAudioSource(enable); });
}

QOVIX_KIT_NATIVE(jint, nativeSetExternalVideoSource)
(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return withKit<jint>(handle, "SetExternalVideoSource", -7,
                       [&](IStreamingKit* kit) { return kit->setExternalVideoSource(enable); });
}

QOVIX_KIT_NATIVE(jint, nativePushExternalVideoFrame)
(JNIEnv* env, jobject, jlong handle, jbyteArray i420, jint width, jint height, jlong timestamp_ms) {
  return withKit<jint>(handle, "PushExternalVideoFrame", -7, [&](IStreamingKit* kit) -> jint {
    if (i420 == nullptr || width <= 0 || height <= 0 || width > 8192 || height > 8192) return -2;
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma =
        static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
    const jsize length = env->GetArrayLength(i420);
    if (length < 0 || static_cast<size_t>(length) < luma + 2 * chroma) return -2;
    std::vector<uint8_t> planes(luma + 2 * chroma);
    env->GetByteArrayRegion(i420, 0, static_cast<jsize>(planes.size()),
                            reinterpret_cast<jbyte*>(planes.data()));
    if (qovix::streaming::clearJavaException(env, "PushExternalVideoFrame")) return -2;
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
  return withKit<jint>(handle, "PushExternalAudioFrame", -7, [&](IStreamingKit* kit) -> jint {
    if (pcm == nullptr || samples_per_channel <= 0 || channels <= 0 || channels > 8 ||
        sample_rate <= 0) {
      return -2;
    }
    const size_t samples = static_cast<size_t>(samples_per_channel) * static_cast<size_t>(channels);
    if (samples > qovix::rtc::AudioPcmFrame::kMaxDataSizeSamples) return -2;
    const jsize length = env->GetArrayLength(pcm);
    if (length < 0 || static_cast<size_t>(length) < samples * 2) return -2;
    std::vector<int16_t> data(samples);
    env->GetByteArrayRegion(pcm, 0, static_cast<jsize>(samples * 2),
                            reinterpret_cast<jbyte*>(data.data()));
    if (qovix::streaming::clearJavaException(env, "PushExternalAudioFrame")) return -2;
    ExternalAudioFrame frame;
    frame.samplesPerChannel = samples_per_channel;
    frame.channels = channels;
    frame.samplesPerSec = sample_rate;
    frame.buffer = data.data();
    frame.renderTimeMs = timestamp_ms;
    return kit->pushExternalAudioFrame(frame);
  });
}

namespace qovix {
namespace streaming {

int registerStreamingKitNatives(JNIEnv* env) {
  jclass clazz = env->FindClass("io/qovix/streaming/internal/StreamingKitImpl");
  if (clazz == nullptr) {
    clearJavaException(env, "registerStreamingKitNatives");
    return -1;
  }
#define QOVIX_NATIVE_ENTRY(name, signature)                                                \
  {                                                                                        \
    const_cast<char*>(#name), const_cast<char*>(signature),                                \
        reinterpret_cast<void*>(&Java_io_qovix_streaming_internal_StreamingKitImpl_##name) \
  }
  const JNINativeMethod natives[] = {
      QOVIX_NATIVE_ENTRY(nativeObjectInit, "(Lio/qovix/streaming/StreamingContext;)J"),
      QOVIX_NATIVE_ENTRY(nativeDestroy, "(J)I"),
      QOVIX_NATIVE_ENTRY(nativeEnableAudioRecording, "(JZ)I"),
      QOVIX_NATIVE_ENTRY(nativeEnableVideoCapturing, "(JZ)I"),
      QOVIX_NATIVE_ENTRY(nativeStartStreaming, "(JLjava/lang/String;)I"),
      QOVIX_NATIVE_ENTRY(nativeStopStreaming, "(J)I"),
      QOVIX_NATIVE_ENTRY(nativeMuteAudioStream, "(JZ)I"),
      QOVIX_NATIVE_ENTRY(nativeMuteVideoStream, "(JZ)I"),
      QOVIX_NATIVE_ENTRY(nativeSetAudioStreamConfiguration,
                         "(JLio/qovix/streaming/AudioStreamConfiguration;)I"),
      QOVIX_NATIVE_ENTRY(nativeSetVideoStreamConfiguration,
                         "(JLio/qovix/streaming/VideoStreamConfiguration;)I"),
      QOVIX_NATIVE_ENTRY(nativeSwitchResolution, "(JII)I"),
      QOVIX_NATIVE_ENTRY(nativeSwitchCamera, "(J)I"),
      QOVIX_NATIVE_ENTRY(nativeSnapshot, "(JLio/qovix/streaming/SnapshotCallback;)I"),
      QOVIX_NATIVE_ENTRY(nativeAdjustRecordingSignalVolume, "(JI)I"),
      QOVIX_NATIVE_ENTRY(nativeSetLogFile, "(JLjava/lang/String;)I"),
      QOVIX_NATIVE_ENTRY(nativeSetLogFilter, "(JI)I"),
      QOVIX_NATIVE_ENTRY(nativeSetLogFileSize, "(JI)I"),
      QOVIX_NATIVE_ENTRY(nativeSetExternalAudioSource, "(JZ)I"),
      QOVIX_NATIVE_ENTRY(nativeSetExternalVideoSource, "(JZ)I"),
      QOVIX_NATIVE_ENTRY(nativePushExternalVideoFrame, "(J[BIIJ)I"),
      QOVIX_NATIVE_ENTRY(nativePushExternalAudioFrame, "(J[BIIIJ)I"),
  };
#undef QOVIX_NATIVE_ENTRY
  const jint result =
      env->RegisterNatives(clazz, natives, static_cast<jint>(sizeof(natives) / sizeof(natives[0])));
  env->DeleteLocalRef(clazz);
  if (result != 0) clearJavaException(env, "registerStreamingKitNatives");
  return result == 0 ? 0 : -1;
}

}  // namespace streaming
}  // namespace qovix
