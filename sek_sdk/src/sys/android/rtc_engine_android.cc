#include "sek_sdk/src/sys/android/rtc_engine_android.h"

#include <atomic>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/qovix/modules/video_render/android/video_renderer_android.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "sek_sdk/src/sys/android/android_capture_install.h"
#include "sek_sdk/src/sys/android/android_rtc_bridge.h"
#include "sek_sdk/src/sys/android/java_frame_filters.h"
#include "sek_sdk/src/sys/android/rtc_engine_natives.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kEngineClass[] = "io/qovix/rtc2/internal/RtcEngineImpl";
constexpr char kConfigClass[] = "io/qovix/rtc2/RtcEngineConfig";
constexpr char kInitResultClass[] = "io/qovix/rtc2/internal/RtcEngineImpl$InitResult";
// Maximum output bitrate the Java engine runs with.
constexpr int kMaxOutputBitrateKbps = 30000;

// Holders alive now: a handle is trusted only when it names one of them.
commons::Mutex g_holders_mutex;
std::set<const RtcEngineAndroid*>& liveHolders() REQUIRES(g_holders_mutex) {
  static std::set<const RtcEngineAndroid*>* holders = new std::set<const RtcEngineAndroid*>();
  return *holders;
}

jclass engineClass(JNIEnv* env) {
  static std::atomic<jclass> cell{nullptr};
  return webrtc::LazyGetClass(env, kEngineClass, &cell);
}

jmethodID onEventMethod(JNIEnv* env) {
  static std::atomic<jmethodID> cell{nullptr};
  return webrtc::LazyGetMethodId(env, engineClass(env), "onEvent", "(I[B)V", &cell);
}

jmethodID onEventExMethod(JNIEnv* env) {
  static std::atomic<jmethodID> cell{nullptr};
  return webrtc::LazyGetMethodId(env, engineClass(env), "onEventEx", "(Ljava/lang/String;II[B)V",
                                 &cell);
}

// A Java byte array of `record`, or null for an absent or empty record.
// False when the array could not be made (the exception is cleared).
bool recordArray(JNIEnv* env, const std::string* record, jbyteArray* out) {
  *out = nullptr;
  if (record == nullptr || record->empty()) return true;
  jsize size = static_cast<jsize>(record->size());
  jbyteArray array = env->NewByteArray(size);
  if (array == nullptr) {
    webrtc::jni::ClearPendingException(env, "RtcEngineAndroid NewByteArray");
    return false;
  }
  env->SetByteArrayRegion(array, 0, size, reinterpret_cast<const jbyte*>(record->data()));
  *out = array;
  return true;
}

}  // namespace

void detachSharedWorkersFromJvm() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return;
  commons::ThreadPool& pool = *context->threadPool;
  std::vector<std::shared_ptr<commons::BaseWorker>> workers = {
      pool.callbackWorker(), pool.majorWorker(), pool.eventListenerWorker()};
  for (const commons::ThreadPool::NamedWorker& named : pool.entries()) {
    workers.push_back(named.worker);
  }
  for (const std::shared_ptr<commons::BaseWorker>& worker : workers) {
    if (!worker) continue;
    worker->syncCall(QOVIX_FROM_HERE, [] {
      webrtc::jni::DetachThreadFromJvm();
      return 0;
    });
  }
}

bool readJavaText(JNIEnv* env, jobject object, jmethodID getter, const char* what,
                  std::string* out) {
  out->clear();
  auto text = static_cast<jstring>(env->CallObjectMethod(object, getter));
  if (webrtc::jni::ClearPendingException(env, what)) return false;
  if (text == nullptr) return true;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars != nullptr) {
    *out = chars;
    env->ReleaseStringUTFChars(text, chars);
  }
  env->DeleteLocalRef(text);
  return chars != nullptr;
}

bool JavaEventHandler::onEvent(int event_id, const std::string* record) {
  owner_->onEvent(event_id, record);
  return true;
}

JavaExEventHandler::JavaExEventHandler(RtcEngineAndroid* owner, std::string channel_id)
    : owner_(owner), channel_id_(std::move(channel_id)) {}

bool JavaExEventHandler::onEvent(int event_id, const std::string* record) {
  std::string channel;
  conn_id_t connection = 0;
  {
    commons::MutexLock lock(&mutex_);
    channel = channel_id_;
    connection = connection_id_;
  }
  owner_->onEventEx(channel, connection, event_id, record);
  return true;
}

void JavaExEventHandler::setChannelId(std::string channel_id) {
  commons::MutexLock lock(&mutex_);
  channel_id_ = std::move(channel_id);
}

void JavaExEventHandler::setConnectionId(conn_id_t connection_id) {
  commons::MutexLock lock(&mutex_);
  connection_id_ = connection_id;
}

std::string JavaExEventHandler::channelId() const {
  commons::MutexLock lock(&mutex_);
  return channel_id_;
}

conn_id_t JavaExEventHandler::connectionId() const {
  commons::MutexLock lock(&mutex_);
  return connection_id_;
}

RtcEngineAndroid::RtcEngineAndroid(JNIEnv* env, jobject java_engine, jobject context) {
  if (java_engine != nullptr) java_engine_ = env->NewGlobalRef(java_engine);
  if (context != nullptr) java_context_ = env->NewGlobalRef(context);
  commons::MutexLock lock(&g_holders_mutex);
  liveHolders().insert(this);
}

RtcEngineAndroid::~RtcEngineAndroid() {
  {
    commons::MutexLock lock(&g_holders_mutex);
    liveHolders().erase(this);
  }
  if (media_engine_ != nullptr) media_engine_->setExternalVideoSource(false, false, false);
  destroy();
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  if (java_context_ != nullptr) env->DeleteGlobalRef(java_context_);
  if (java_engine_ != nullptr) env->DeleteGlobalRef(java_engine_);
}

RtcEngineAndroid* RtcEngineAndroid::fromHandle(jlong handle) {
  if (handle == 0) return nullptr;
  auto* holder = static_cast<RtcEngineAndroid*>(addressOfHandle(handle));
  commons::MutexLock lock(&g_holders_mutex);
  if (liveHolders().count(holder) == 0) {
    commons::log(commons::kLogError, "%s handle names no live engine", kRtcEngineAndroidTag);
    return nullptr;
  }
  return holder;
}

jlong RtcEngineAndroid::handle() const { return handleOfAddress(this); }

jlong handleOfAddress(const void* address) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(address));
}

void* addressOfHandle(jlong handle) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

int RtcEngineAndroid::initialize(JNIEnv* env, jstring app_id, int channel_profile,
                                 int audio_scenario, int area_code, const std::string& tls_roots,
                                 const std::string& tls_server_name) {
  commons::log(commons::kLogInfo, "%s android Initialize", kRtcEngineAndroidTag);
  const char* app_chars = app_id == nullptr ? nullptr : env->GetStringUTFChars(app_id, nullptr);
  event_handler_ = std::make_unique<JavaEventHandler>(this);
  if (media_engine_ != nullptr) {
    media_engine_->release();
    media_engine_ = nullptr;
  }
  if (engine_ != nullptr) engine_->release(true);
  // The SDK starts here: the makers of the players, screen capture, device
  // manager and statistics, and the Java cameras with their event relay, go
  // in before the engine makes its service.
  if (!sdk_makers_) {
    installSdkMakers();
    installAndroidCapture();
    sdk_makers_ = true;
  }
  engine_ = createQovixRtcEngine();
  int result = -7;
  if (engine_ != nullptr) {
    RtcEngineContextEx context;
    context.eventHandler = event_handler_.get();
    context.appId = app_chars == nullptr ? "" : app_chars;
    context.context = java_context_;
    context.enableAudio = true;
    context.enableVideo = false;
    context.channelProfile = channel_profile;
    context.audioScenario = audio_scenario;
    context.areaCode = area_code;
    context.isExHandler = true;
    context.useStringUid = true;
    context.forceAlternativeNetworkEngine = false;
    context.connectionId = 0;
    context.maxOutputBitrateKpbs = kMaxOutputBitrateKbps;
    context.tlsRootCertificates = tls_roots.c_str();
    context.tlsServerName = tls_server_name.c_str();
    result = engine_->initializeEx(context);
  }
  if (result != 0) {
    commons::log(commons::kLogFatal, "%s android init fatal error in RtcEngine::InitializeEx: %d",
                 kRtcEngineAndroidTag, result);
  } else {
    void* media = nullptr;
    if (engine_->queryInterface(kMediaEngineInterfaceId, &media) == 0 && media != nullptr) {
      media_engine_ = static_cast<IMediaEngine*>(media);
    }
  }
  if (app_chars != nullptr) env->ReleaseStringUTFChars(app_id, app_chars);
  return result;
}

int RtcEngineAndroid::destroy() {
  commons::log(commons::kLogInfo, "%s android destroy", kRtcEngineAndroidTag);
  // The media-engine interface works on its engine, so it goes first.
  if (media_engine_ != nullptr) {
    media_engine_->release();
    media_engine_ = nullptr;
  }
  RtcEngine* engine = engine_;
  engine_ = nullptr;
  if (engine != nullptr) {
    engine->release(true);
    detachSharedWorkersFromJvm();
  }
  if (sdk_makers_) {
    uninstallAndroidCapture();
    uninstallSdkMakers();
    sdk_makers_ = false;
  }
  event_handler_.reset();
  // The engine is gone, so nothing calls the bridges any more.
  observers_ = ObserverBridges();
  std::map<conn_id_t, std::unique_ptr<JavaExEventHandler>> handlers;
  std::deque<std::unique_ptr<JavaExEventHandler>> spares;
  {
    commons::MutexLock lock(&ex_handler_lock_);
    handlers.swap(ex_handlers_);
    spares.swap(spare_ex_handlers_);
  }
  return 0;
}

int RtcEngineAndroid::onEvent(int event_id, const std::string* record) {
  if (java_engine_ == nullptr) return errorResult(kErrNotInitialized);
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  jbyteArray array = nullptr;
  if (!recordArray(env, record, &array)) return errorResult(kErrFailed);
  env->CallVoidMethod(java_engine_, onEventMethod(env), static_cast<jint>(event_id), array);
  bool raised = webrtc::jni::ClearPendingException(env, "RtcEngineAndroid onEvent");
  if (array != nullptr) env->DeleteLocalRef(array);
  return raised ? -2 : 0;
}

int RtcEngineAndroid::onEventEx(const std::string& channel_id, conn_id_t connection_id,
                                int event_id, const std::string* record) {
  if (java_engine_ == nullptr) return errorResult(kErrNotInitialized);
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  jstring channel = env->NewStringUTF(channel_id.c_str());
  if (channel == nullptr) {
    webrtc::jni::ClearPendingException(env, "RtcEngineAndroid NewStringUTF");
    return errorResult(kErrFailed);
  }
  jbyteArray array = nullptr;
  if (!recordArray(env, record, &array)) {
    env->DeleteLocalRef(channel);
    return errorResult(kErrFailed);
  }
  env->CallVoidMethod(java_engine_, onEventExMethod(env), channel, static_cast<jint>(connection_id),
                      static_cast<jint>(event_id), array);
  bool raised = webrtc::jni::ClearPendingException(env, "RtcEngineAndroid onEventEx");
  if (array != nullptr) env->DeleteLocalRef(array);
  env->DeleteLocalRef(channel);
  return raised ? -2 : 0;
}

std::unique_ptr<JavaExEventHandler> RtcEngineAndroid::acquireExHandler(
    const std::string& channel_id) {
  commons::MutexLock lock(&ex_handler_lock_);
  if (!spare_ex_handlers_.empty()) {
    std::unique_ptr<JavaExEventHandler> handler = std::move(spare_ex_handlers_.front());
    spare_ex_handlers_.pop_front();
    handler->setChannelId(channel_id);
    return handler;
  }
  return std::make_unique<JavaExEventHandler>(this, channel_id);
}

void RtcEngineAndroid::settleExHandler(std::unique_ptr<JavaExEventHandler> handler, int join_result,
                                       conn_id_t connection_id) {
  std::unique_ptr<JavaExEventHandler> replaced;
  commons::MutexLock lock(&ex_handler_lock_);
  if (join_result != 0) {
    spare_ex_handlers_.push_back(std::move(handler));
    return;
  }
  handler->setConnectionId(connection_id);
  std::unique_ptr<JavaExEventHandler>& slot = ex_handlers_[connection_id];
  replaced = std::move(slot);
  slot = std::move(handler);
}

void RtcEngineAndroid::recycleExHandler(conn_id_t connection_id) {
  commons::MutexLock lock(&ex_handler_lock_);
  auto it = ex_handlers_.find(connection_id);
  if (it == ex_handlers_.end()) return;
  commons::log(commons::kLogInfo, "%s recycle exhandler for conn_id %u", kRtcEngineAndroidTag,
               connection_id);
  spare_ex_handlers_.push_back(std::move(it->second));
  ex_handlers_.erase(it);
}

size_t RtcEngineAndroid::exHandlerCount() const {
  commons::MutexLock lock(&ex_handler_lock_);
  return ex_handlers_.size();
}

size_t RtcEngineAndroid::spareExHandlerCount() const {
  commons::MutexLock lock(&ex_handler_lock_);
  return spare_ex_handlers_.size();
}

JavaExEventHandler* RtcEngineAndroid::exHandlerOf(conn_id_t connection_id) const {
  commons::MutexLock lock(&ex_handler_lock_);
  auto it = ex_handlers_.find(connection_id);
  return it == ex_handlers_.end() ? nullptr : it->second.get();
}

}  // namespace rtc
}  // namespace qovix

using qovix::rtc::errorResult;
using qovix::rtc::kErrNotInitialized;
using qovix::rtc::RtcEngineAndroid;

jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    qovix::commons::log(qovix::commons::kLogError, "Qovix GetEnv failed");
    return JNI_ERR;
  }
  webrtc::jni::InitJniBase(vm);
  // A Java process learns its folders and device facts through Java; a
  // program that embeds the VM may have installed its own provider.
  if (!qovix::platform::contextProvider()) {
    qovix::platform::setContextProvider(std::make_shared<qovix::rtc::AndroidContextProvider>());
    // Its base contexts reach the device through the Java utility classes.
    qovix::rtc::installAndroidRtcBridgeMaker();
  }
  // Video shown on the application's views goes through its Java renderer.
  webrtc::InstallAndroidVideoRendererMaker();
  // Screen capture runs on Java's screen capturer, made from the
  // screen-capture permission intent.
  qovix::rtc::installJavaScreenModuleMaker();
  // Calls and the streaming kit encode through MediaCodec and decode
  // through Java's decoders where Java has them.
  qovix::rtc::installJavaVideoCodecs();
  // Java buffers are turned, scaled and mirrored by Java, which keeps them.
  qovix::rtc::installJavaFrameFilters();
  // Capture, rendering and the hardware encoder share the provider's
  // context. Without the provider no video can be rendered; refusing the
  // library is clearer than stopping the process.
  if (!webrtc::jni::InitGlobalEglProvider(env)) return JNI_ERR;
  return JNI_VERSION_1_6;
}

jobject JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeObjectInit(JNIEnv* env,
                                                                           jobject thiz,
                                                                           jobject config) {
  using qovix::rtc::kConfigClass;
  using webrtc::jni::ClearPendingException;
  if (config == nullptr) {
    qovix::commons::log(qovix::commons::kLogError, "%s nativeObjectInit(): null config",
                        qovix::rtc::kRtcEngineAndroidTag);
    return nullptr;
  }
  static std::atomic<jclass> config_cell{nullptr};
  static std::atomic<jmethodID> context_cell{nullptr};
  static std::atomic<jmethodID> app_id_cell{nullptr};
  static std::atomic<jmethodID> profile_cell{nullptr};
  static std::atomic<jmethodID> scenario_cell{nullptr};
  static std::atomic<jmethodID> area_cell{nullptr};
  static std::atomic<jmethodID> roots_cell{nullptr};
  static std::atomic<jmethodID> server_name_cell{nullptr};
  static std::atomic<jclass> result_cell{nullptr};
  static std::atomic<jmethodID> result_init_cell{nullptr};
  jclass config_class = webrtc::LazyGetClass(env, kConfigClass, &config_cell);

  jobject context = env->CallObjectMethod(
      config, webrtc::LazyGetMethodId(env, config_class, "getContext",
                                      "()Landroid/content/Context;", &context_cell));
  if (ClearPendingException(env, "RtcEngineConfig.getContext")) return nullptr;
  auto app_id = static_cast<jstring>(
      env->CallObjectMethod(config, webrtc::LazyGetMethodId(env, config_class, "getAppId",
                                                            "()Ljava/lang/String;", &app_id_cell)));
  bool failed = ClearPendingException(env, "RtcEngineConfig.getAppId");
  jint profile = 0;
  jint scenario = 0;
  jint area = 0;
  if (!failed) {
    profile = env->CallIntMethod(
        config,
        webrtc::LazyGetMethodId(env, config_class, "getChannelProfile", "()I", &profile_cell));
    failed = ClearPendingException(env, "RtcEngineConfig.getChannelProfile");
  }
  if (!failed) {
    scenario = env->CallIntMethod(
        config,
        webrtc::LazyGetMethodId(env, config_class, "getAudioScenario", "()I", &scenario_cell));
    failed = ClearPendingException(env, "RtcEngineConfig.getAudioScenario");
  }
  if (!failed) {
    area = env->CallIntMethod(
        config, webrtc::LazyGetMethodId(env, config_class, "getAreaCode", "()I", &area_cell));
    failed = ClearPendingException(env, "RtcEngineConfig.getAreaCode");
  }
  std::string roots;
  if (!failed) {
    failed = !qovix::rtc::readJavaText(
        env, config,
        webrtc::LazyGetMethodId(env, config_class, "getTlsRootCertificates", "()Ljava/lang/String;",
                                &roots_cell),
        "RtcEngineConfig.getTlsRootCertificates", &roots);
  }
  std::string server_name;
  if (!failed) {
    failed = !qovix::rtc::readJavaText(
        env, config,
        webrtc::LazyGetMethodId(env, config_class, "getTlsServerName", "()Ljava/lang/String;",
                                &server_name_cell),
        "RtcEngineConfig.getTlsServerName", &server_name);
  }
  jobject answer = nullptr;
  if (!failed) {
    auto* holder = new RtcEngineAndroid(env, thiz, context);
    int result = holder->initialize(env, app_id, profile, scenario, area, roots, server_name);
    jclass result_class = webrtc::LazyGetClass(env, qovix::rtc::kInitResultClass, &result_cell);
    answer = env->NewObject(
        result_class,
        webrtc::LazyGetMethodId(env, result_class, "<init>", "(IJ)V", &result_init_cell),
        static_cast<jint>(result), holder->handle());
    if (ClearPendingException(env, "RtcEngineImpl$InitResult") || answer == nullptr) {
      // Java never learns the handle, so nobody would destroy the holder.
      delete holder;
      answer = nullptr;
    }
  }
  if (app_id != nullptr) env->DeleteLocalRef(app_id);
  if (context != nullptr) env->DeleteLocalRef(context);
  return answer;
}

jint JNICALL Java_io_qovix_rtc2_internal_RtcEngineImpl_nativeDestroy(JNIEnv* /*env*/,
                                                                     jobject /*thiz*/,
                                                                     jlong handle) {
  RtcEngineAndroid* holder = RtcEngineAndroid::fromHandle(handle);
  if (holder == nullptr) return errorResult(kErrNotInitialized);
  delete holder;
  return 0;
}
