#include "sek_sdk/src/main/core/media_player/simple_player/android/media_player_source_android.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kTag[] = "[MPSA]";
constexpr jint kIntervalMs = 10;

constexpr char kSourceClass[] = "io/qovix/rtc2/internal/SimpleMediaPlayerSource";
constexpr char kIntervalClass[] = "io/qovix/rtc2/internal/SimpleMediaPlayerSource$SMPSIntervalData";
constexpr char kStreamInfoClass[] = "io/qovix/mediaplayer/data/MediaStreamInfo";

std::atomic<jclass> g_source_class{nullptr};
std::atomic<jclass> g_interval_class{nullptr};
std::atomic<jclass> g_stream_info_class{nullptr};

// One cached method of one class.
struct JavaMethod {
  const char* name;
  const char* signature;
  std::atomic<jclass>* klass;
  const char* class_name;
  std::atomic<jmethodID> id{nullptr};
};

JavaMethod g_ctor{"<init>", "(I)V", &g_source_class, kSourceClass};
JavaMethod g_open{"open", "(Ljava/lang/String;J)I", &g_source_class, kSourceClass};
JavaMethod g_get_audio_channels{"getAudioChannels", "()I", &g_source_class, kSourceClass};
JavaMethod g_get_audio_sample_rate{"getAudioSampleRate", "()I", &g_source_class, kSourceClass};
JavaMethod g_get_bytes_per_sample{"getBytesPerSample", "()I", &g_source_class, kSourceClass};
JavaMethod g_get_duration{"getDuration", "()J", &g_source_class, kSourceClass};
JavaMethod g_get_play_position{"getPlayPosition", "()J", &g_source_class, kSourceClass};
JavaMethod g_get_stream_count{"getStreamCount", "()I", &g_source_class, kSourceClass};
JavaMethod g_seek{"seek", "(J)I", &g_source_class, kSourceClass};
JavaMethod g_get_stream_info{"getStreamInfo", "(I)Lio/qovix/mediaplayer/data/MediaStreamInfo;",
                             &g_source_class, kSourceClass};
JavaMethod g_acquire{"acquireIntervalData",
                     "()Lio/qovix/rtc2/internal/SimpleMediaPlayerSource$SMPSIntervalData;",
                     &g_source_class, kSourceClass};
JavaMethod g_dispose{"dispose", "()V", &g_source_class, kSourceClass};
JavaMethod g_is_error{"isError", "()Z", &g_interval_class, kIntervalClass};
JavaMethod g_is_end{"isEndOfStream", "()Z", &g_interval_class, kIntervalClass};
JavaMethod g_get_buffer{"getByteBuffer", "()Ljava/nio/ByteBuffer;", &g_interval_class,
                        kIntervalClass};

// Null (with the lookup's exception cleared) when the class or method is
// missing.
jmethodID methodOf(JNIEnv* env, JavaMethod& method) {
  jclass klass = webrtc::LazyGetClass(env, method.class_name, method.klass);
  if (webrtc::jni::ClearPendingException(env, method.class_name) || klass == nullptr) {
    commons::log(commons::kLogError, "%s: java class %s not found", kTag, method.class_name);
    return nullptr;
  }
  jmethodID id = webrtc::LazyGetMethodId(env, klass, method.name, method.signature, &method.id);
  if (webrtc::jni::ClearPendingException(env, method.name) || id == nullptr) {
    commons::log(commons::kLogError, "%s: java method %s%s not found", kTag, method.name,
                 method.signature);
    return nullptr;
  }
  return id;
}

// A Java exception is printed, cleared and logged: the call has failed, the
// process goes on.
bool threw(JNIEnv* env, const char* site) {
  if (!webrtc::jni::ClearPendingException(env, site)) return false;
  commons::log(commons::kLogError, "%s: java exception in SimpleMediaPlayerSource.%s", kTag, site);
  return true;
}

bool callBool(JNIEnv* env, jobject object, jmethodID id, const char* site, bool fallback) {
  if (id == nullptr) return fallback;
  const jboolean value = env->CallBooleanMethod(object, id);
  return threw(env, site) ? fallback : value == JNI_TRUE;
}

// Up to 50 bytes of the UTF-8 text, unterminated as the record expects.
void copyText(JNIEnv* env, jstring text, char (&out)[50]) {
  if (text == nullptr) return;
  const std::string utf8 = webrtc::JavaToStdString(env, text);
  if (threw(env, "getStreamInfo")) return;
  std::memcpy(out, utf8.data(), std::min(utf8.size(), sizeof(out)));
}

void toMediaStreamInfo(JNIEnv* env, jobject java_info, media::base::MediaStreamInfo* info) {
  auto int_of = [&](const char* name, int32_t* out) -> bool {
    JavaMethod method{name, "()I", &g_stream_info_class, kStreamInfoClass};
    jmethodID id = methodOf(env, method);
    if (id == nullptr) return false;
    const jint value = env->CallIntMethod(java_info, id);
    if (threw(env, name)) return false;
    *out = value;
    return true;
  };
  auto text_of = [&](const char* name, char(&out)[50]) -> bool {
    JavaMethod method{name, "()Ljava/lang/String;", &g_stream_info_class, kStreamInfoClass};
    jmethodID id = methodOf(env, method);
    if (id == nullptr) return false;
    webrtc::JavaLocalRef<jstring> text(env,
                                       static_cast<jstring>(env->CallObjectMethod(java_info, id)));
    if (threw(env, name)) return false;
    copyText(env, text.obj(), out);
    return true;
  };
  if (!int_of("getStreamIndex", &info->streamIndex) ||
      !int_of("getMediaStreamType", &info->mediaStreamType) ||
      !text_of("getCodecName", info->codecName) || !text_of("getLanguage", info->language) ||
      !int_of("getVideoFrameRate", &info->videoFrameRate) ||
      !int_of("getVideoBitRate", &info->videoBitRate) ||
      !int_of("getVideoWidth", &info->videoWidth) ||
      !int_of("getVideoHeight", &info->videoHeight) ||
      !int_of("getAudioSampleRate", &info->audioSampleRate) ||
      !int_of("getAudioChannels", &info->audioChannels)) {
    return;
  }
  JavaMethod duration{"getDuration", "()J", &g_stream_info_class, kStreamInfoClass};
  jmethodID duration_id = methodOf(env, duration);
  if (duration_id == nullptr) return;
  const jlong value = env->CallLongMethod(java_info, duration_id);
  if (threw(env, "getDuration")) return;
  info->duration = value;
  if (info->audioChannels != 0) {
    int32_t bytes_per_sample = 0;
    if (int_of("getAudioBytesPerSample", &bytes_per_sample)) {
      info->audioBitsPerSample = bytes_per_sample / info->audioChannels * 8;
    }
  }
}

}  // namespace

void MediaPlayerSourceAndroid::install() {
  MediaPlayerSourceImpl::setConcreteMaker([](qovix_refptr<IMediaNodeFactory> factory,
                                             const WorkerRef& worker) -> MediaPlayerSourceImpl* {
    return new ::rtc::RefCountedObject<MediaPlayerSourceAndroid>(std::move(factory), worker);
  });
  MediaNodeMakers makers = mediaNodeMakers();
  makers.mediaPlayerSource = [](MEDIA_PLAYER_SOURCE_TYPE type, const WorkerRef& worker) {
    // The source's senders come from a factory of its own, as the media
    // node factory's own would give them.
    qovix_refptr<IMediaNodeFactory> factory(
        new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(MediaNodeMakers(), nullptr));
    return MediaPlayerSourceImpl::create(factory, worker, type);
  };
  setMediaNodeMakers(std::move(makers));
}

MediaPlayerSourceAndroid::MediaPlayerSourceAndroid(qovix_refptr<IMediaNodeFactory> factory,
                                                   const WorkerRef& worker)
    : PullingMediaPlayerSource(std::move(factory), worker) {
  runOnWorker(this->worker(), [this] {
    if (webrtc::jni::GetJvmIfInitialized() == nullptr) {
      commons::log(commons::kLogError, "%s: no java VM, the source cannot open media", kTag);
      return;
    }
    JNIEnv* env = webrtc::jni::GetJniEnv();
    jmethodID ctor = methodOf(env, g_ctor);
    if (ctor == nullptr) return;
    webrtc::JavaLocalRef<jobject> made(
        env, env->NewObject(webrtc::LazyGetClass(env, kSourceClass, &g_source_class), ctor,
                            kIntervalMs));
    if (threw(env, "<init>") || made.is_null()) return;
    java_source_ = env->NewGlobalRef(made.obj());
    env_ = env;
    // Looked up once: a pull then makes only the calls it needs.
    acquire_ = methodOf(env, g_acquire);
    is_error_ = methodOf(env, g_is_error);
    is_end_ = methodOf(env, g_is_end);
    get_buffer_ = methodOf(env, g_get_buffer);
  });
}

MediaPlayerSourceAndroid::~MediaPlayerSourceAndroid() {
  const int ran = runOnWorker(worker(), [this] {
    // A playing source stops through the state machine and reports it.
    stop();
    doStop();
    if (java_source_ != nullptr) releaseJava(webrtc::jni::GetJniEnv());
  });
  // A worker that is gone leaves the Java object to this thread.
  if (ran != 0 && java_source_ != nullptr && webrtc::jni::GetJvmIfInitialized() != nullptr) {
    releaseJava(webrtc::jni::GetJniEnv());
  }
}

void MediaPlayerSourceAndroid::releaseJava(JNIEnv* env) {
  if (jmethodID dispose = methodOf(env, g_dispose)) {
    env->CallVoidMethod(java_source_, dispose);
    threw(env, "dispose");
  }
  env->DeleteGlobalRef(java_source_);
  java_source_ = nullptr;
}

jint MediaPlayerSourceAndroid::callInt(const char* name, jint fallback) {
  JNIEnv* env = javaEnv();
  if (env == nullptr) return fallback;
  JavaMethod* method = nullptr;
  for (JavaMethod* known : {&g_get_audio_channels, &g_get_audio_sample_rate,
                            &g_get_bytes_per_sample, &g_get_stream_count}) {
    if (std::strcmp(known->name, name) == 0) method = known;
  }
  jmethodID id = method != nullptr ? methodOf(env, *method) : nullptr;
  if (id == nullptr) return fallback;
  const jint value = env->CallIntMethod(java_source_, id);
  return threw(env, name) ? fallback : value;
}

jlong MediaPlayerSourceAndroid::callLong(const char* name, jlong fallback) {
  JNIEnv* env = javaEnv();
  if (env == nullptr) return fallback;
  JavaMethod& method =
      std::strcmp(name, g_get_duration.name) == 0 ? g_get_duration : g_get_play_position;
  jmethodID id = methodOf(env, method);
  if (id == nullptr) return fallback;
  const jlong value = env->CallLongMethod(java_source_, id);
  return threw(env, name) ? fallback : value;
}

bool MediaPlayerSourceAndroid::doOpen(const char* url, int64_t start_pos) {
  if (url == nullptr || url[0] == '\0') {
    commons::log(commons::kLogError, "%s: invalid URL in doOpen()", kTag);
    return false;
  }
  JNIEnv* env = javaEnv();
  jmethodID open = env != nullptr ? methodOf(env, g_open) : nullptr;
  if (open == nullptr) {
    commons::log(commons::kLogError, "%s: audio file open failed in doOpen()", kTag);
    return false;
  }
  jint opened = -1;
  {
    webrtc::JavaLocalRef<jstring> j_url = webrtc::NativeToJavaString(env, url);
    if (!threw(env, "open") && !j_url.is_null()) {
      opened = env->CallIntMethod(java_source_, open, j_url.obj(), static_cast<jlong>(start_pos));
      if (threw(env, "open")) opened = -1;
    }
  }
  if (opened != 0) {
    commons::log(commons::kLogError, "%s: audio file open failed in doOpen()", kTag);
    return false;
  }
  if (!checkStreamFormat()) {
    commons::log(commons::kLogError, "%s: check stream format failed in doOpen()", kTag);
    return false;
  }
  channels_ = callInt("getAudioChannels", 0);
  sample_rate_ = callInt("getAudioSampleRate", 0);
  bytes_per_sample_ = callInt("getBytesPerSample", 0);
  samples_per_10ms_ = static_cast<int32_t>(static_cast<uint32_t>(sample_rate_) / 100);
  return true;
}

void MediaPlayerSourceAndroid::doSeek(int64_t pos_ms) {
  JNIEnv* env = javaEnv();
  jmethodID seek = env != nullptr ? methodOf(env, g_seek) : nullptr;
  if (seek == nullptr) return;
  env->CallIntMethod(java_source_, seek, static_cast<jlong>(pos_ms));
  threw(env, "seek");
}

void MediaPlayerSourceAndroid::doGetDuration(int64_t* out) {
  const jlong value = callLong("getDuration", -1);
  if (value != -1) *out = value;
}

void MediaPlayerSourceAndroid::doGetPlayPosition(int64_t* out) {
  const jlong value = callLong("getPlayPosition", -1);
  if (value != -1) *out = value;
}

void MediaPlayerSourceAndroid::doGetStreamCount(int64_t* out) {
  const jint value = callInt("getStreamCount", -1);
  if (value != -1) *out = value;
}

void MediaPlayerSourceAndroid::doGetStreamInfo(int64_t index, media::base::MediaStreamInfo* info) {
  JNIEnv* env = javaEnv();
  jmethodID get = env != nullptr ? methodOf(env, g_get_stream_info) : nullptr;
  if (get == nullptr || info == nullptr) return;
  // Java takes the low 32 bits of the index.
  webrtc::JavaLocalRef<jobject> java_info(
      env, env->CallObjectMethod(java_source_, get,
                                 static_cast<jint>(static_cast<uint32_t>(index & 0xffffffff))));
  if (threw(env, "getStreamInfo") || java_info.is_null()) return;
  toMediaStreamInfo(env, java_info.obj(), info);
}

bool MediaPlayerSourceAndroid::pullInterval() {
  JNIEnv* env = javaEnv();
  webrtc::JavaLocalRef<jobject> data;
  if (env != nullptr && acquire_ != nullptr)
    data = webrtc::JavaLocalRef<jobject>(env, env->CallObjectMethod(java_source_, acquire_));
  // A Java failure is a failed stream: waiting would not mend it.
  const bool failed = env == nullptr || acquire_ == nullptr || threw(env, "acquireIntervalData") ||
                      data.is_null() || callBool(env, data.obj(), is_error_, "isError", true);
  if (failed) {
    commons::log(commons::kLogError, "%s: notifyPlayerState() loop", kTag);
    failPlaying();
    return false;
  }
  const bool end = callBool(env, data.obj(), is_end_, "isEndOfStream", false);
  webrtc::JavaLocalRef<jobject> buffer;
  if (get_buffer_ != nullptr) {
    buffer = webrtc::JavaLocalRef<jobject>(env, env->CallObjectMethod(data.obj(), get_buffer_));
    if (threw(env, "getByteBuffer")) buffer = webrtc::JavaLocalRef<jobject>();
  }
  if (end) return endOfMedia(kTag, "notifyPlayerState() loop");
  if (buffer.is_null()) return true;

  if (positionReportDue()) {
    int64_t position = 0;
    doGetPlayPosition(&position);
    notifyPositionChanged(static_cast<int>(position / 1000));
  }
  if (!pcmSender()) return true;
  const jlong capacity = env->GetDirectBufferCapacity(buffer.obj());
  if (capacity < 0) {
    commons::log(commons::kLogError, "%s: GetDirectBufferCapacity failed! return %lld", kTag,
                 static_cast<long long>(capacity));
    return true;
  }
  const int64_t interval_bytes = static_cast<int64_t>(samples_per_10ms_) * bytes_per_sample_;
  if (capacity < interval_bytes) {
    // Reading a whole interval would run past Java's memory.
    const int64_t dropped = short_buffers_.fetch_add(1) + 1;
    commons::log(commons::kLogError,
                 "%s: buffer of %lld bytes shorter than an interval (%lld), %lld dropped", kTag,
                 static_cast<long long>(capacity), static_cast<long long>(interval_bytes),
                 static_cast<long long>(dropped));
    return true;
  }
  void* address = env->GetDirectBufferAddress(buffer.obj());
  if (address == nullptr) {
    commons::log(commons::kLogError, "%s: GetDirectBufferAddress failed!", kTag);
    return true;
  }
  pcmSender()->sendAudioPcmData(
      address, 0, static_cast<size_t>(samples_per_10ms_), static_cast<size_t>(bytes_per_sample_),
      static_cast<size_t>(channels_), static_cast<uint32_t>(sample_rate_));
  countPushed();
  return true;
}

}  // namespace rtc
}  // namespace qovix
