#include "sek_sdk/src/sys/android/java_observers.h"

#include <algorithm>
#include <atomic>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "sek_sdk/src/sys/android/native_support.h"
#include "sek_sdk/src/utils/jni/java_object_holder.h"
#include "sek_sdk/src/utils/jni/java_view.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kEncodedInfoClass[] = "io/qovix/rtc2/video/EncodedVideoFrameInfo";
constexpr char kConnectionClass[] = "io/qovix/rtc2/RtcConnection";
constexpr char kAudioSignature[] = "(IIIIILjava/nio/ByteBuffer;JI)Z";

std::atomic<int> g_live_weak_references{0};

// javaRaised() behind an inline check: the bridges ask after every call into
// Java, on every frame, and Java seldom raises.
bool raisedInJava(JNIEnv* env, const char* site) {
  return env->ExceptionCheck() && javaRaised(env, site);
}

// The calling thread's environment, attaching the thread on its first call
// into Java; null without a VM or when Java raised before the call (cleared:
// no further JNI call may be made with it pending).
JNIEnv* callingEnv(const char* site) {
  JavaVM* vm = webrtc::jni::GetJvmIfInitialized();
  if (vm == nullptr) return nullptr;
  void* found = nullptr;
  JNIEnv* env = vm->GetEnv(&found, webrtc::jni::kJniVersion) == JNI_OK
                    ? static_cast<JNIEnv*>(found)
                    : webrtc::jni::AttachThreadToJvm();
  if (env == nullptr) return nullptr;
  if (env->ExceptionCheck()) {
    webrtc::jni::ClearPendingException(env, site);
    return nullptr;
  }
  return env;
}

// The Java observer of a bridge for the length of one call: the calling
// thread's environment and a local reference taken from the observer's weak
// reference, deleted at the end. A local reference is as good as a global
// one for one call on one thread and costs no global-reference bookkeeping
// or allocation.
class ResolvedObserver {
 public:
  explicit ResolvedObserver(JavaObserverRef* observer) : ref_(observer) {
    if (observer->key() == 0) return;
    JNIEnv* env = callingEnv("ResolvedObserver");
    if (env == nullptr) return;
    jweak weak = observer->weak(env);
    if (weak == nullptr) return;
    // Null once the observer has been collected.
    jobject local = env->NewLocalRef(weak);
    if (local == nullptr) return;
    env_ = env;
    object_ = local;
  }
  ~ResolvedObserver() {
    if (object_ != nullptr) env_->DeleteLocalRef(object_);
  }
  ResolvedObserver(const ResolvedObserver&) = delete;
  ResolvedObserver& operator=(const ResolvedObserver&) = delete;

  bool ok() const { return object_ != nullptr; }
  JNIEnv* env() const { return env_; }
  jobject object() const { return object_; }
  // The observer's method, looked up on its own class once per bridge;
  // null (logged) when the class lacks it.
  jmethodID method(int slot, const char* name, const char* signature) {
    return ref_->method(env_, object_, slot, name, signature);
  }

 private:
  JavaObserverRef* const ref_;
  JNIEnv* env_ = nullptr;
  jobject object_ = nullptr;
};

jmethodID methodOf(JNIEnv* env, const char* class_name, std::atomic<jclass>* class_cell,
                   const char* name, const char* signature, std::atomic<jmethodID>* cell) {
  jclass clazz = webrtc::LazyGetClass(env, class_name, class_cell);
  return webrtc::LazyGetMethodId(env, clazz, name, signature, cell);
}

std::atomic<jclass> g_info_class{nullptr};
std::atomic<jclass> g_connection_class{nullptr};

bool formatKnown(int value) {
  switch (value) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 10:
    case 11:
    case 16:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint32_t wrapJavaObserver(JNIEnv* env, jobject observer) {
  (void)env;
  if (observer == nullptr) return 0;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(commons::registerJavaView(observer)));
}

JavaObserverRef::~JavaObserverRef() {
  jweak weak = weak_.load(std::memory_order_acquire);
  if (weak == nullptr || webrtc::jni::GetJvmIfInitialized() == nullptr) return;
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  if (env == nullptr) return;
  env->DeleteWeakGlobalRef(weak);
  g_live_weak_references.fetch_sub(1, std::memory_order_relaxed);
}

jweak JavaObserverRef::weak(JNIEnv* env) {
  jweak weak = weak_.load(std::memory_order_acquire);
  if (weak != nullptr || key_ == 0) return weak;
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || context->objectTable == nullptr) return nullptr;
  jobject local = nullptr;
  context->objectTable->visit(key_, [env, &local](const commons::ObjectRef& entry) {
    if (entry.kind() != commons::kObjectKindJava) return;
    // Null once the observer has been collected.
    local = env->NewLocalRef(static_cast<const commons::JavaObjectRef&>(entry).reference());
  });
  if (local == nullptr) return nullptr;
  weak = env->NewWeakGlobalRef(local);
  env->DeleteLocalRef(local);
  if (weak == nullptr) {
    webrtc::jni::ClearPendingException(env, "JavaObserverRef");
    return nullptr;
  }
  g_live_weak_references.fetch_add(1, std::memory_order_relaxed);
  jweak expected = nullptr;
  if (!weak_.compare_exchange_strong(expected, weak, std::memory_order_acq_rel)) {
    // Another thread stored first; its reference stays.
    env->DeleteWeakGlobalRef(weak);
    g_live_weak_references.fetch_sub(1, std::memory_order_relaxed);
    return expected;
  }
  return weak;
}

jmethodID JavaObserverRef::method(JNIEnv* env, jobject observer, int slot, const char* name,
                                  const char* signature) {
  if (slot < 0 || slot >= kMethodSlots) return nullptr;
  jmethodID id = methods_[slot].load(std::memory_order_acquire);
  if (id != nullptr) return id;
  // The observer's own class: its method is dispatched through the class's
  // table, where the interface's would be searched for on every call.
  jclass clazz = env->GetObjectClass(observer);
  if (clazz == nullptr) {
    raisedInJava(env, name);
    return nullptr;
  }
  id = env->GetMethodID(clazz, name, signature);
  env->DeleteLocalRef(clazz);
  if (raisedInJava(env, name) || id == nullptr) return nullptr;
  // Threads racing here find the same id.
  methods_[slot].store(id, std::memory_order_release);
  return id;
}

int JavaObserverRef::liveWeakReferencesForTesting() { return g_live_weak_references.load(); }

jobject newEncodedVideoFrameInfo(JNIEnv* env, const EncodedVideoFrameInfo& info) {
  static std::atomic<jmethodID> init{nullptr};
  jmethodID id = methodOf(env, kEncodedInfoClass, &g_info_class, "<init>", "(IIIIIIIJJI)V", &init);
  // The engine keeps no separate send stamp: the capture time stands for
  // the render time and the send stamp is 0.
  jobject object = env->NewObject(g_info_class.load(), id, info.codecType, info.width, info.height,
                                  info.framesPerSecond, info.frameType, info.rotation, info.trackId,
                                  static_cast<jlong>(info.captureTimeMs), static_cast<jlong>(0),
                                  static_cast<jint>(info.uid));
  if (raisedInJava(env, "EncodedVideoFrameInfo")) return nullptr;
  return object;
}

jobject newRtcConnection(JNIEnv* env, int connection_id) {
  static std::atomic<jmethodID> init{nullptr};
  jmethodID id = methodOf(env, kConnectionClass, &g_connection_class, "<init>", "(I)V", &init);
  jobject object = env->NewObject(g_connection_class.load(), id, connection_id);
  if (raisedInJava(env, "RtcConnection")) return nullptr;
  return object;
}

// ---- Audio ----

bool JavaAudioFrameObserver::deliver(int slot, const char* method, AudioFrame& frame) {
  ResolvedObserver observer(&observer_);
  if (!observer.ok() || frame.buffer == nullptr) return false;
  JNIEnv* env = observer.env();
  jmethodID id = observer.method(slot, method, kAudioSignature);
  if (id == nullptr) return false;
  jlong capacity = static_cast<jlong>(frame.samplesPerChannel) * frame.bytesPerSample;
  jobject buffer = capacity > 0 ? env->NewDirectByteBuffer(frame.buffer, capacity) : nullptr;
  if (buffer == nullptr) {
    raisedInJava(env, method);
    commons::log(commons::kLogError, "%s:NewDirectByteBuffer fail!", method);
    return false;
  }
  env->CallBooleanMethod(observer.object(), id, frame.type, frame.samplesPerChannel,
                         frame.bytesPerSample, frame.channels, frame.samplesPerSec, buffer,
                         static_cast<jlong>(frame.renderTimeMs), frame.avsync_type);
  raisedInJava(env, method);
  env->DeleteLocalRef(buffer);
  return true;
}

bool JavaAudioFrameObserver::onRecordAudioFrame(AudioFrame& frame) {
  return deliver(0, "onRecordAudioFrame", frame);
}

bool JavaAudioFrameObserver::onPlaybackAudioFrame(AudioFrame& frame) {
  return deliver(1, "onPlaybackAudioFrame", frame);
}

bool JavaAudioFrameObserver::onMixedAudioFrame(AudioFrame& frame) {
  return deliver(2, "onMixedAudioFrame", frame);
}

bool JavaAudioFrameObserver::onPlaybackAudioFrameBeforeMixing(uid_t uid, AudioFrame& frame) {
  if (frame.buffer == nullptr) return false;
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return false;
  JNIEnv* env = observer.env();
  jmethodID id =
      observer.method(3, "onPlaybackAudioFrameBeforeMixing", "(IIIIIILjava/nio/ByteBuffer;JI)Z");
  if (id == nullptr) return false;
  jlong capacity = static_cast<jlong>(frame.samplesPerChannel) * frame.bytesPerSample;
  jobject buffer = capacity > 0 ? env->NewDirectByteBuffer(frame.buffer, capacity) : nullptr;
  if (buffer == nullptr) {
    raisedInJava(env, "onPlaybackAudioFrameBeforeMixing");
    commons::log(commons::kLogError, "onPlaybackAudioFrameBeforeMixing:NewDirectByteBuffer fail!");
    return false;
  }
  jboolean answer = env->CallBooleanMethod(
      observer.object(), id, static_cast<jint>(uid), frame.type, frame.samplesPerChannel,
      frame.bytesPerSample, frame.channels, frame.samplesPerSec, buffer,
      static_cast<jlong>(frame.renderTimeMs), frame.avsync_type);
  bool raised = raisedInJava(env, "onPlaybackAudioFrameBeforeMixing");
  env->DeleteLocalRef(buffer);
  return !raised && answer != JNI_FALSE;
}

// ---- Metadata ----

int JavaMetadataObserver::getMaxMetadataSize() {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return 0;
  jmethodID id = observer.method(0, "getMaxMetadataSize", "()I");
  if (id == nullptr) return 0;
  JNIEnv* env = observer.env();
  jint answer = env->CallIntMethod(observer.object(), id);
  if (raisedInJava(env, "getMaxMetadataSize")) return 0;
  // The engine's buffer bounds the size; a negative answer asks for none.
  int size = std::max(0, std::min(static_cast<int>(answer), kMaxMetadataSize));
  max_metadata_size_.store(size);
  return size;
}

bool JavaMetadataObserver::onReadyToSendMetadata(VideoMetadata& metadata) {
  int max_size = max_metadata_size_.load();
  if (metadata.buffer == nullptr || max_size <= 0) return false;
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return false;
  jmethodID id = observer.method(1, "onReadyToSendMetadata", "(J)[B");
  if (id == nullptr) return false;
  JNIEnv* env = observer.env();
  auto bytes = static_cast<jbyteArray>(
      env->CallObjectMethod(observer.object(), id, static_cast<jlong>(metadata.timeStampMs)));
  if (raisedInJava(env, "onReadyToSendMetadata") || bytes == nullptr) return false;
  jsize length = env->GetArrayLength(bytes);
  bool sent = false;
  if (length > 0) {
    jsize copied = std::min<jsize>(length, static_cast<jsize>(max_size));
    env->GetByteArrayRegion(bytes, 0, copied, reinterpret_cast<jbyte*>(metadata.buffer));
    if (!raisedInJava(env, "onReadyToSendMetadata")) {
      metadata.size = static_cast<uint32_t>(copied);
      sent = true;
    }
  }
  env->DeleteLocalRef(bytes);
  return sent;
}

void JavaMetadataObserver::onMetadataReceived(const VideoMetadata& metadata) {
  if (metadata.size == 0 || metadata.buffer == nullptr ||
      metadata.size > static_cast<uint32_t>(INT32_MAX)) {
    return;
  }
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return;
  jmethodID id = observer.method(2, "onMetadataReceived", "([BIJ)V");
  if (id == nullptr) return;
  JNIEnv* env = observer.env();
  jbyteArray bytes = env->NewByteArray(static_cast<jsize>(metadata.size));
  if (raisedInJava(env, "onMetadataReceived") || bytes == nullptr) return;
  env->SetByteArrayRegion(bytes, 0, static_cast<jsize>(metadata.size),
                          reinterpret_cast<const jbyte*>(metadata.buffer));
  env->CallVoidMethod(observer.object(), id, bytes, static_cast<jint>(metadata.uid),
                      static_cast<jlong>(metadata.timeStampMs));
  raisedInJava(env, "onMetadataReceived");
  env->DeleteLocalRef(bytes);
}

// ---- Raw video ----

bool JavaVideoFrameObserver::onFrame(const media::base::VideoFrame& frame,
                                     const VideoTrackInfo& info) {
  if (frame.yBuffer == nullptr || frame.uBuffer == nullptr || frame.vBuffer == nullptr ||
      frame.width <= 0 || frame.height <= 0) {
    return false;
  }
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::Copy(frame.width, frame.height, frame.yBuffer, frame.yStride,
                               frame.uBuffer, frame.uStride, frame.vBuffer, frame.vStride);
  webrtc::VideoFrame native(buffer, static_cast<webrtc::VideoRotation>(frame.rotation),
                            frame.renderTimeMs * 1000);
  if (info.ownerUid == 0) return onCaptureVideoFrame(native);
  return onRenderVideoFrame(info.ownerUid, info.connectionId, native);
}

bool JavaVideoFrameObserver::onCaptureVideoFrame(const webrtc::VideoFrame& frame) {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return false;
  jmethodID id = observer.method(0, "onCaptureVideoFrame", "(Lio/qovix/base/VideoFrame;)Z");
  if (id == nullptr) return false;
  JNIEnv* env = observer.env();
  webrtc::JavaLocalRef<jobject> j_frame = webrtc::jni::NativeToJavaVideoFrame(env, frame);
  if (j_frame.obj() == nullptr) return false;
  jboolean answer = env->CallBooleanMethod(observer.object(), id, j_frame.obj());
  bool raised = raisedInJava(env, "onCaptureVideoFrame");
  webrtc::jni::ReleaseJavaVideoFrame(env, j_frame.obj());
  return !raised && answer != JNI_FALSE;
}

bool JavaVideoFrameObserver::onRenderVideoFrame(uint32_t uid, conn_id_t connection_id,
                                                const webrtc::VideoFrame& frame) {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return false;
  jmethodID id = observer.method(1, "onRenderVideoFrame",
                                 "(ILio/qovix/rtc2/RtcConnection;Lio/qovix/base/VideoFrame;)Z");
  if (id == nullptr) return false;
  JNIEnv* env = observer.env();
  webrtc::JavaLocalRef<jobject> j_frame = webrtc::jni::NativeToJavaVideoFrame(env, frame);
  if (j_frame.obj() == nullptr) return false;
  jobject connection = newRtcConnection(env, static_cast<int>(connection_id));
  bool answer = false;
  if (connection != nullptr) {
    jboolean result = env->CallBooleanMethod(observer.object(), id, static_cast<jint>(uid),
                                             connection, j_frame.obj());
    answer = !raisedInJava(env, "onRenderVideoFrame") && result != JNI_FALSE;
    env->DeleteLocalRef(connection);
  }
  webrtc::jni::ReleaseJavaVideoFrame(env, j_frame.obj());
  return answer;
}

int JavaVideoFrameObserver::getVideoFormatPreference() {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return 1;
  jmethodID id = observer.method(2, "getVideoFormatPreference", "()I");
  if (id == nullptr) return 1;
  JNIEnv* env = observer.env();
  jint value = env->CallIntMethod(observer.object(), id);
  if (raisedInJava(env, "getVideoFormatPreference")) return 1;
  return formatKnown(value) ? value : 0;
}

bool JavaVideoFrameObserver::getRotationApplied() {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return false;
  jmethodID id = observer.method(3, "getRotationApplied", "()I");
  if (id == nullptr) return false;
  JNIEnv* env = observer.env();
  jint value = env->CallIntMethod(observer.object(), id);
  return !raisedInJava(env, "getRotationApplied") && value != 0;
}

bool JavaVideoFrameObserver::getMirrorApplied() {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return false;
  jmethodID id = observer.method(4, "getMirrorApplied", "()Z");
  if (id == nullptr) return false;
  JNIEnv* env = observer.env();
  jboolean value = env->CallBooleanMethod(observer.object(), id);
  return !raisedInJava(env, "getMirrorApplied") && value != JNI_FALSE;
}

// ---- Encoded video ----

bool JavaEncodedImageReceiver::onEncodedVideoImageReceived(const uint8_t* image, size_t length,
                                                           const EncodedVideoFrameInfo& info) {
  ResolvedObserver observer(&observer_);
  if (!observer.ok()) return true;
  jmethodID id =
      observer.method(0, "OnEncodedVideoImageReceived",
                      "(Ljava/nio/ByteBuffer;Lio/qovix/rtc2/video/EncodedVideoFrameInfo;)Z");
  if (id == nullptr) return true;
  JNIEnv* env = observer.env();
  // Java only reads the image; the buffer is over the engine's own bytes.
  jobject buffer =
      image != nullptr && length > 0
          ? env->NewDirectByteBuffer(const_cast<uint8_t*>(image), static_cast<jlong>(length))
          : nullptr;
  if (buffer == nullptr) {
    raisedInJava(env, "OnEncodedVideoImageReceived");
    commons::log(commons::kLogError, "OnEncodedVideoImageReceived:NewDirectByteBuffer fail!");
    return true;
  }
  jobject j_info = newEncodedVideoFrameInfo(env, info);
  if (j_info != nullptr) {
    env->CallBooleanMethod(observer.object(), id, buffer, j_info);
    raisedInJava(env, "OnEncodedVideoImageReceived");
    env->DeleteLocalRef(j_info);
  }
  env->DeleteLocalRef(buffer);
  return false;
}

}  // namespace rtc
}  // namespace qovix
