// The media natives: raw PCM, raw and Java video frames and encoded frames
// pushed from Java, the external sources, the observer registrations, the
// video filters of extensions, screen capture and the media-player sources.
// Most of them work through the holder's media-engine interface.

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/sys/android/rtc_engine_control_natives.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

void logError(const char* what) {
  commons::log(commons::kLogError, "%s %s", kRtcEngineAndroidTag, what);
}

// The holder with a media-engine interface, or null.
RtcEngineAndroid* mediaHolder(jlong handle) {
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle);
  return holder != nullptr && holder->mediaEngine() != nullptr ? holder : nullptr;
}

// The bytes a raw frame of `format` needs, or -1 for a format the engine
// does not take (it answers -4 without reading) and 0 for a bad size.
int64_t rawFrameSize(int format, int stride, int height) {
  if (stride <= 0 || height <= 0) return 0;
  const int64_t w = stride;
  const int64_t h = height;
  const int64_t cw = (w + 1) / 2;
  const int64_t ch = (h + 1) / 2;
  switch (format) {
    case util::ExternalVideoFrame::kI420:
    case util::ExternalVideoFrame::kNV21:
    case util::ExternalVideoFrame::kNV12:
      return w * h + 2 * cw * ch;
    case util::ExternalVideoFrame::kRGBA:
      return w * h * 4;
    case util::ExternalVideoFrame::kI422:
      return w * h + 2 * cw * h;
    default:
      return -1;
  }
}

// A direct buffer's address and capacity; false (logged as `native` does)
// when either cannot be had.
bool directBuffer(JNIEnv* env, jobject buffer, const char* native, void** address,
                  jlong* capacity) {
  *capacity = buffer != nullptr ? env->GetDirectBufferCapacity(buffer) : -1;
  if (javaRaised(env, native) || *capacity < 0) {
    commons::log(commons::kLogError, "%s %s:GetDirectBufferCapacity failed! return %lld",
                 kRtcEngineAndroidTag, native, static_cast<long long>(*capacity));
    return false;
  }
  *address = env->GetDirectBufferAddress(buffer);
  if (javaRaised(env, native) || *address == nullptr) {
    commons::log(commons::kLogError, "%s %s:GetDirectBufferAddress failed!", kRtcEngineAndroidTag,
                 native);
    return false;
  }
  return true;
}

// Calls the int getter `name` of `object`; false when Java raised.
bool intGetter(JNIEnv* env, jobject object, jclass clazz, const char* name,
               std::atomic<jmethodID>* cell, int* out) {
  jint value = env->CallIntMethod(object, webrtc::LazyGetMethodId(env, clazz, name, "()I", cell));
  if (javaRaised(env, name)) return false;
  *out = value;
  return true;
}

bool longGetter(JNIEnv* env, jobject object, jclass clazz, const char* name,
                std::atomic<jmethodID>* cell, int64_t* out) {
  jlong value = env->CallLongMethod(object, webrtc::LazyGetMethodId(env, clazz, name, "()J", cell));
  if (javaRaised(env, name)) return false;
  *out = value;
  return true;
}

bool readEncodedInfo(JNIEnv* env, jobject object, EncodedVideoFrameInfo* info) {
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> cells[10];
  jclass clazz =
      webrtc::LazyGetClass(env, "io/qovix/rtc2/video/EncodedVideoFrameInfo", &class_cell);
  int uid = 0;
  int64_t send_ts = 0;
  // The engine keeps one time: the render time; the send stamp is read
  // (Java's order) and dropped.
  return intGetter(env, object, clazz, "getCodecType", &cells[0], &info->codecType) &&
         intGetter(env, object, clazz, "getWidth", &cells[1], &info->width) &&
         intGetter(env, object, clazz, "getHeight", &cells[2], &info->height) &&
         intGetter(env, object, clazz, "getFramesPerSecond", &cells[3], &info->framesPerSecond) &&
         intGetter(env, object, clazz, "getFrameType", &cells[4], &info->frameType) &&
         intGetter(env, object, clazz, "getRotation", &cells[5], &info->rotation) &&
         intGetter(env, object, clazz, "getTrackId", &cells[6], &info->trackId) &&
         longGetter(env, object, clazz, "getRenderTimeMs", &cells[7], &info->captureTimeMs) &&
         longGetter(env, object, clazz, "getInternalSendTs", &cells[8], &send_ts) &&
         intGetter(env, object, clazz, "getUid", &cells[9], &uid) &&
         ((info->uid = static_cast<uid_t>(uid)), true);
}

bool readScreenParameters(JNIEnv* env, jobject object, ScreenCaptureParameters* params) {
  static std::atomic<jclass> class_cell{nullptr};
  static std::atomic<jmethodID> cells[4];
  jclass clazz =
      webrtc::LazyGetClass(env, "io/qovix/rtc2/video/ScreenCaptureParameters", &class_cell);
  int values[4] = {};
  if (!intGetter(env, object, clazz, "getWidth", &cells[0], &values[0]) ||
      !intGetter(env, object, clazz, "getHeight", &cells[1], &values[1]) ||
      !intGetter(env, object, clazz, "getFrameRate", &cells[2], &values[2]) ||
      !intGetter(env, object, clazz, "getBitrate", &cells[3], &values[3])) {
    return false;
  }
  params->width = values[0];
  params->height = values[1];
  params->frameRate = values[2];
  params->bitrate = values[3];
  return true;
}

// The registration pattern of the three observers that cannot unregister:
// a duplicate is refused, a failed registration leaves nothing behind.
template <typename Bridge, typename Register>
jint registerBridge(JNIEnv* env, jobject observer, std::unique_ptr<Bridge>* field,
                    const char* duplicate_message, Register register_with_engine) {
  if (*field) {
    commons::log(commons::kLogError, "%s", duplicate_message);
    return errorResult(kErrFailed);
  }
  *field = std::make_unique<Bridge>(wrapJavaObserver(env, observer));
  int result = register_with_engine(field->get());
  if (result != 0) field->reset();
  return result;
}

// The media url as a log line may show it: scheme, host and path, without
// user info or query (either may carry credentials).
std::string loggableUrl(const char* url) {
  std::string text = url;
  size_t cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  size_t scheme = text.find("://");
  size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t host_end = text.find('/', host_start);
  size_t at = text.rfind('@', host_end == std::string::npos ? text.size() : host_end);
  if (at != std::string::npos && at >= host_start) text.erase(host_start, at + 1 - host_start);
  return text;
}

// A player source by id through the engine; -3 when none has it.
template <typename Call>
jlong withSource(jlong handle, jint source_id, Call call) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  qovix_refptr<IMediaPlayerSource> source = holder->engine()->getMediaPlayerSource(source_id);
  if (source == nullptr) return errorResult(kErrNotReady);
  return call(source.get());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

using qovix::rtc::engineHolder;
using qovix::rtc::errorResult;
using qovix::rtc::IMediaPlayerSource;
using qovix::rtc::JavaChars;
using qovix::rtc::kErrFailed;
using qovix::rtc::kErrInvalidArgument;
using qovix::rtc::kErrNotInitialized;
using qovix::rtc::kErrNotReady;
using qovix::rtc::RtcEngineAndroid;
using Conn = qovix::rtc::conn_id_t;

#define QOVIX_NATIVE(name) Java_io_qovix_rtc2_internal_RtcEngineImpl_##name

jint JNICALL QOVIX_NATIVE(nativeSetExternalAudioSource)(JNIEnv*, jobject, jlong handle,
                                                        jboolean enabled, jint sample_rate,
                                                        jint channels, jint source_number) {
  RtcEngineAndroid* holder = qovix::rtc::mediaHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  return holder->mediaEngine()->setExternalAudioSource(enabled != JNI_FALSE, sample_rate, channels,
                                                       source_number);
}

jint JNICALL QOVIX_NATIVE(nativePushExternalAudioFrameRawData)(JNIEnv* env, jobject, jlong handle,
                                                               jobject data, jlong /*unused*/,
                                                               jint sample_rate,
                                                               jint bytes_per_sample, jint channels,
                                                               jint source_id, jint connection_id) {
  RtcEngineAndroid* holder = qovix::rtc::mediaHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (channels != 1 && channels != 2) return errorResult(kErrInvalidArgument);
  if (bytes_per_sample != 2 * channels) return errorResult(kErrInvalidArgument);
  if (sample_rate < 8000 || sample_rate > 48000 || sample_rate % 100 != 0)
    return errorResult(kErrInvalidArgument);
  const int samples_per_channel = sample_rate / 100;
  const jlong needed = static_cast<jlong>(samples_per_channel) * bytes_per_sample;
  jlong capacity = data != nullptr ? env->GetDirectBufferCapacity(data) : -1;
  if (qovix::rtc::javaRaised(env, "pushExternalAudioFrameRawData") || capacity < needed) {
    qovix::commons::log(qovix::commons::kLogError,
                        "%s pushExternalAudioFrameRawData:GetDirectBufferCapacity failed! "
                        "return %lld",
                        qovix::rtc::kRtcEngineAndroidTag, static_cast<long long>(capacity));
    return errorResult(kErrInvalidArgument);
  }
  void* address = env->GetDirectBufferAddress(data);
  if (qovix::rtc::javaRaised(env, "pushExternalAudioFrameRawData") || address == nullptr) {
    qovix::rtc::logError("pushExternalAudioFrameRawData:GetDirectBufferAddress failed!");
    return errorResult(kErrInvalidArgument);
  }
  qovix::rtc::IAudioFrameObserver::AudioFrame frame;
  frame.type = 0;
  frame.samplesPerChannel = samples_per_channel;
  frame.bytesPerSample = bytes_per_sample;
  frame.channels = channels;
  frame.samplesPerSec = sample_rate;
  frame.buffer = address;
  frame.renderTimeMs = 0;
  frame.avsync_type = 0;
  return holder->mediaEngine()->pushAudioFrame(1, &frame, false, source_id,
                                               static_cast<Conn>(connection_id));
}

jint JNICALL QOVIX_NATIVE(nativeSetExternalVideoSource)(JNIEnv*, jobject, jlong handle,
                                                        jboolean enabled, jboolean use_texture,
                                                        jboolean encoded) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr || holder->mediaEngine() == nullptr) return errorResult(kErrNotInitialized);
  return holder->mediaEngine()->setExternalVideoSource(
      enabled != JNI_FALSE, use_texture != JNI_FALSE, encoded != JNI_FALSE);
}

jint JNICALL QOVIX_NATIVE(nativePushExternalVideoFrame)(JNIEnv* env, jobject, jlong handle,
                                                        jobject frame) {
  RtcEngineAndroid* holder = qovix::rtc::mediaHolder(handle);
  if (holder == nullptr) {
    qovix::rtc::logError("pushExternalVideoFrame:media engine not inited!");
    return errorResult(kErrNotInitialized);
  }
  if (frame == nullptr) {
    qovix::rtc::logError("Failed to PushExternalVideoFrame, video frame null!");
    return errorResult(kErrInvalidArgument);
  }
  webrtc::VideoFrame native = webrtc::jni::JavaToNativeVideoFrame(env, frame, 0);
  if (qovix::rtc::javaRaised(env, "pushExternalVideoFrame") ||
      native.video_frame_buffer() == nullptr) {
    return errorResult(kErrInvalidArgument);
  }
  return holder->mediaEngine()->pushVideoFrameEx(native, 0);
}

jint JNICALL QOVIX_NATIVE(nativePushExternalQovixVideoFrame)(
    JNIEnv* env, jobject, jlong handle, jint format, jbyteArray buffer, jint stride, jint height,
    jint crop_left, jint crop_top, jint crop_right, jint crop_bottom, jint rotation,
    jlong /*timestamp*/, jint connection_id) {
  RtcEngineAndroid* holder = qovix::rtc::mediaHolder(handle);
  if (holder == nullptr) {
    qovix::rtc::logError("pushExternalQovixVideoFrame:media engine not inited!");
    return errorResult(kErrNotInitialized);
  }
  std::vector<uint8_t> copy;
  if (buffer != nullptr) {
    jsize length = env->GetArrayLength(buffer);
    if (length > 0) {
      copy.resize(static_cast<size_t>(length));
      env->GetByteArrayRegion(buffer, 0, length, reinterpret_cast<jbyte*>(copy.data()));
      if (qovix::rtc::javaRaised(env, "pushExternalQovixVideoFrame"))
        return errorResult(kErrInvalidArgument);
    }
  }
  // The engine reads stride x height worth of the format: an array shorter
  // than that would be read past its end.
  int64_t needed = qovix::rtc::rawFrameSize(format, stride, height);
  if (needed == 0 || (needed > 0 && static_cast<int64_t>(copy.size()) < needed))
    return errorResult(kErrInvalidArgument);
  qovix::util::ExternalVideoFrame frame;
  frame.buffer_type = 1;
  frame.format = format;
  frame.buffer = copy.empty() ? nullptr : copy.data();
  frame.stride = stride;
  frame.height = height;
  frame.crop_left = crop_left;
  frame.crop_top = crop_top;
  frame.crop_right = crop_right;
  frame.crop_bottom = crop_bottom;
  frame.rotation = rotation;
  return holder->mediaEngine()->pushVideoFrame(&frame, static_cast<Conn>(connection_id));
}

jint JNICALL QOVIX_NATIVE(nativePushExternalEncodedVideoFrame)(JNIEnv* env, jobject, jlong handle,
                                                               jobject data, jobject info,
                                                               jint connection_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (holder->mediaEngine() == nullptr) {
    qovix::rtc::logError("pushExternalEncodedVideoFrame:media engine not inited!");
    return errorResult(kErrNotInitialized);
  }
  void* address = nullptr;
  jlong capacity = 0;
  if (!qovix::rtc::directBuffer(env, data, "pushExternalEncodedVideoFrame", &address, &capacity)) {
    return errorResult(kErrInvalidArgument);
  }
  if (info == nullptr) return errorResult(kErrInvalidArgument);
  qovix::rtc::EncodedVideoFrameInfo frame_info;
  if (!qovix::rtc::readEncodedInfo(env, info, &frame_info)) return errorResult(kErrInvalidArgument);
  return holder->mediaEngine()->pushEncodedVideoImage(static_cast<const uint8_t*>(address),
                                                      static_cast<size_t>(capacity), frame_info,
                                                      static_cast<Conn>(connection_id));
}

jint JNICALL QOVIX_NATIVE(nativeRegisterAudioFrameObserver)(JNIEnv* env, jobject, jlong handle,
                                                            jobject observer) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr || holder->mediaEngine() == nullptr) return errorResult(kErrNotInitialized);
  auto& field = holder->observers().audioFrameObserver;
  qovix::rtc::IMediaEngine* media = holder->mediaEngine();
  if (observer != nullptr) {
    if (field) {
      qovix::commons::log(qovix::commons::kLogError,
                          "Register audio frame observer failed due to duplicated registration!");
      return errorResult(kErrFailed);
    }
    field = std::make_unique<qovix::rtc::JavaAudioFrameObserver>(
        qovix::rtc::wrapJavaObserver(env, observer));
    int result = media->registerAudioFrameObserver(field.get());
    if (result != 0) field.reset();
    return result;
  }
  if (!field) return 0;
  int result = media->registerAudioFrameObserver(nullptr);
  if (result != 0) return result;
  field.reset();
  return 0;
}

jint JNICALL QOVIX_NATIVE(nativeRegisterVideoFrameObserver)(JNIEnv* env, jobject, jlong handle,
                                                            jobject observer) {
  RtcEngineAndroid* holder = qovix::rtc::mediaHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  qovix::rtc::IMediaEngine* media = holder->mediaEngine();
  return qovix::rtc::registerBridge(
      env, observer, &holder->observers().videoFrameObserver,
      "Register video frame observer failed due to duplicated registration!",
      [media](qovix::rtc::JavaVideoFrameObserver* bridge) {
        return media->registerVideoFrameObserver(bridge);
      });
}

jint JNICALL QOVIX_NATIVE(nativeRegisterVideoEncodedImageReceiver)(JNIEnv* env, jobject,
                                                                   jlong handle, jobject receiver) {
  RtcEngineAndroid* holder = qovix::rtc::mediaHolder(handle);
  if (holder == nullptr) {
    qovix::rtc::logError("registerVideoEncodedImageReceiver:media engine not inited!");
    return errorResult(kErrNotInitialized);
  }
  if (receiver == nullptr) return errorResult(kErrInvalidArgument);
  qovix::rtc::IMediaEngine* media = holder->mediaEngine();
  return qovix::rtc::registerBridge(
      env, receiver, &holder->observers().encodedImageReceiver,
      "Register encoded image observer failed due to duplicated registration!",
      [media](qovix::rtc::JavaEncodedImageReceiver* bridge) {
        return media->registerVideoEncodedImageReceiver(bridge);
      });
}

jint JNICALL QOVIX_NATIVE(nativeRegisterMediaMetadataObserver)(JNIEnv* env, jobject, jlong handle,
                                                               jobject observer, jint type) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (type != 0 || observer == nullptr) return errorResult(kErrInvalidArgument);
  qovix::rtc::RtcEngine* engine = holder->engine();
  return qovix::rtc::registerBridge(
      env, observer, &holder->observers().metadataObserver,
      "Register metadata observer failed due to duplicated registration!",
      [engine](qovix::rtc::JavaMetadataObserver* bridge) {
        return engine->registerMediaMetadataObserver(bridge, 0);
      });
}

namespace {

enum class FilterSide { kLocal, kRemote };

jboolean enableFilter(JNIEnv* env, jlong handle, FilterSide side, jstring name, jstring provider,
                      jboolean enable) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return JNI_FALSE;
  JavaChars name_chars(env, name);
  JavaChars provider_chars(env, provider);
  qovix::rtc::RtcEngine* engine = holder->engine();
  int result =
      side == FilterSide::kLocal
          ? engine->enableLocalVideoFilter(name_chars.get(), provider_chars.get(), enable != 0)
          : engine->enableRemoteVideoFilter(name_chars.get(), provider_chars.get(), enable != 0);
  return result == 0 ? JNI_TRUE : JNI_FALSE;
}

// The property natives: 0 when the engine or the buffer is missing (the
// set form then answers false), else the engine's result.
int filterProperty(JNIEnv* env, jlong handle, FilterSide side, bool set, const char* native,
                   jstring name, jstring provider, jstring key, jobject value, int missing) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return missing;
  JavaChars name_chars(env, name);
  JavaChars provider_chars(env, provider);
  JavaChars key_chars(env, key);
  void* address = nullptr;
  jlong capacity = 0;
  if (!qovix::rtc::directBuffer(env, value, native, &address, &capacity)) return missing;
  qovix::rtc::RtcEngine* e = holder->engine();
  auto size = static_cast<size_t>(capacity);
  if (side == FilterSide::kLocal) {
    return set ? e->setLocalVideoFilterProperty(name_chars.get(), provider_chars.get(),
                                                key_chars.get(), address, size)
               : e->getLocalVideoFilterProperty(name_chars.get(), provider_chars.get(),
                                                key_chars.get(), address, size);
  }
  return set ? e->setRemoteVideoFilterProperty(name_chars.get(), provider_chars.get(),
                                               key_chars.get(), address, size)
             : e->getRemoteVideoFilterProperty(name_chars.get(), provider_chars.get(),
                                               key_chars.get(), address, size);
}

}  // namespace

jboolean JNICALL QOVIX_NATIVE(nativeEnableLocalVideoFilter)(JNIEnv* env, jobject, jlong handle,
                                                            jstring name, jstring provider,
                                                            jboolean enable) {
  return enableFilter(env, handle, FilterSide::kLocal, name, provider, enable);
}
jboolean JNICALL QOVIX_NATIVE(nativeEnableRemoteVideoFilter)(JNIEnv* env, jobject, jlong handle,
                                                             jstring name, jstring provider,
                                                             jboolean enable) {
  return enableFilter(env, handle, FilterSide::kRemote, name, provider, enable);
}
jboolean JNICALL QOVIX_NATIVE(nativeSetLocalVideoFilterProperty)(JNIEnv* env, jobject, jlong handle,
                                                                 jstring name, jstring provider,
                                                                 jstring key, jobject value) {
  return filterProperty(env, handle, FilterSide::kLocal, true, "SetLocalVideoFilterProperty", name,
                        provider, key, value, -1) == 0
             ? JNI_TRUE
             : JNI_FALSE;
}
jboolean JNICALL QOVIX_NATIVE(nativeSetRemoteVideoFilterProperty)(JNIEnv* env, jobject,
                                                                  jlong handle, jstring name,
                                                                  jstring provider, jstring key,
                                                                  jobject value) {
  return filterProperty(env, handle, FilterSide::kRemote, true, "SetRemoteVideoFilterProperty",
                        name, provider, key, value, -1) == 0
             ? JNI_TRUE
             : JNI_FALSE;
}
jint JNICALL QOVIX_NATIVE(nativeGetLocalVideoFilterProperty)(JNIEnv* env, jobject, jlong handle,
                                                             jstring name, jstring provider,
                                                             jstring key, jobject out) {
  return filterProperty(env, handle, FilterSide::kLocal, false, "GetLocalVideoFilterProperty", name,
                        provider, key, out, 0);
}
jint JNICALL QOVIX_NATIVE(nativeGetRemoteVideoFilterProperty)(JNIEnv* env, jobject, jlong handle,
                                                              jstring name, jstring provider,
                                                              jstring key, jobject out) {
  return filterProperty(env, handle, FilterSide::kRemote, false, "GetRemoteVideoFilterProperty",
                        name, provider, key, out, 0);
}

jint JNICALL QOVIX_NATIVE(nativeStartScreenCapture)(JNIEnv* env, jobject, jlong handle,
                                                    jobject permission_data, jobject params) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  if (params == nullptr) return errorResult(kErrInvalidArgument);
  qovix::rtc::ScreenCaptureParameters parameters;
  if (!qovix::rtc::readScreenParameters(env, params, &parameters))
    return errorResult(kErrInvalidArgument);
  return holder->engine()->startScreenCapture(permission_data, parameters);
}

jint JNICALL QOVIX_NATIVE(nativeCreateMediaPlayerSource)(JNIEnv*, jobject, jlong handle) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  qovix::qovix_refptr<IMediaPlayerSource> source = holder->engine()->createMediaPlayerSource();
  // No source could be made: the engine's "failed".
  if (source == nullptr) return errorResult(kErrFailed);
  return source->getSourceId();
}

jint JNICALL QOVIX_NATIVE(nativeMediaPlayerSourceOpen)(JNIEnv* env, jobject, jlong handle,
                                                       jint source_id, jstring url,
                                                       jlong start_pos) {
  return static_cast<jint>(
      qovix::rtc::withSource(handle, source_id, [&](IMediaPlayerSource* source) -> jlong {
        JavaChars url_chars(env, url);
        if (url_chars.get() == nullptr || url_chars.get()[0] == '\0') {
          qovix::rtc::logError("MediaPlayerSource nativeOpen: empty url");
          return errorResult(kErrFailed);
        }
        qovix::commons::log(qovix::commons::kLogInfo, "MediaPlayerSource nativeOpen %s,%ld,%d",
                            qovix::rtc::loggableUrl(url_chars.get()).c_str(),
                            static_cast<long>(start_pos), source_id);
        return source->open(url_chars.get(), start_pos);
      }));
}

#define QOVIX_SOURCE_NATIVE(native, op)                                                        \
  jint JNICALL QOVIX_NATIVE(native)(JNIEnv*, jobject, jlong handle, jint source_id) {          \
    return static_cast<jint>(qovix::rtc::withSource(                                           \
        handle, source_id, [](IMediaPlayerSource* source) -> jlong { return source->op(); })); \
  }
QOVIX_SOURCE_NATIVE(nativeMediaPlayerSourcePlay, play)
QOVIX_SOURCE_NATIVE(nativeMediaPlayerSourcePause, pause)
QOVIX_SOURCE_NATIVE(nativeMediaPlayerSourceStop, stop)
QOVIX_SOURCE_NATIVE(nativeMediaPlayerSourceResume, resume)
QOVIX_SOURCE_NATIVE(nativeMediaPlayerSourceGetState, getState)
#undef QOVIX_SOURCE_NATIVE

jint JNICALL QOVIX_NATIVE(nativeMediaPlayerSourceSeek)(JNIEnv*, jobject, jlong handle,
                                                       jint source_id, jlong position) {
  return static_cast<jint>(qovix::rtc::withSource(
      handle, source_id,
      [position](IMediaPlayerSource* source) -> jlong { return source->seek(position); }));
}

jlong JNICALL QOVIX_NATIVE(nativeMediaPlayerSourceGetPlayPosition)(JNIEnv*, jobject, jlong handle,
                                                                   jint source_id) {
  return qovix::rtc::withSource(handle, source_id, [](IMediaPlayerSource* source) -> jlong {
    int64_t position = 0;
    int result = source->getPlayPosition(position);
    return result == 0 ? static_cast<jlong>(position) : static_cast<jlong>(result);
  });
}

jint JNICALL QOVIX_NATIVE(nativeMediaPlayerSourceDestroy)(JNIEnv*, jobject, jlong handle,
                                                          jint source_id) {
  RtcEngineAndroid* holder = engineHolder(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  qovix::qovix_refptr<IMediaPlayerSource> source =
      holder->engine()->getMediaPlayerSource(source_id);
  if (source == nullptr) return errorResult(kErrNotReady);
  return holder->engine()->destroyMediaPlayerSource(source);
}
