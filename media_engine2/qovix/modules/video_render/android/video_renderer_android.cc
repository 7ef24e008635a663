#include "media_engine2/qovix/modules/video_render/android/video_renderer_android.h"

#include <jni.h>

#include <utility>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "sek_sdk/src/utils/jni/java_view.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace webrtc {
namespace {

// The longest a caller waits for the render worker.
constexpr int kCallerWaitMs = 2000;
constexpr int32_t kInitialRenderMode = 2;

std::atomic<jclass> g_helper_class{nullptr};
std::atomic<jmethodID> g_new_instance{nullptr};
std::atomic<jmethodID> g_init{nullptr};
std::atomic<jmethodID> g_set_render_mode{nullptr};
std::atomic<jmethodID> g_set_mirror{nullptr};
std::atomic<jmethodID> g_on_frame{nullptr};
std::atomic<jmethodID> g_get_frame_drawn{nullptr};
std::atomic<jmethodID> g_dispose{nullptr};

// A pending Java exception is a fault of the Java helper: printed, cleared
// and logged; the step then gives up.
bool Raised(JNIEnv* env, const char* site) { return jni::ClearPendingException(env, site); }

jclass HelperClass(JNIEnv* env) {
  jclass clazz = LazyGetClass(env, kSurfaceEglRendererHelperClass, &g_helper_class);
  return Raised(env, "SurfaceEglRendererHelper class") ? nullptr : clazz;
}

jmethodID HelperMethod(JNIEnv* env, const char* name, const char* signature,
                       std::atomic<jmethodID>* cell, bool is_static = false) {
  jclass clazz = HelperClass(env);
  if (clazz == nullptr) return nullptr;
  jmethodID method = is_static ? LazyGetStaticMethodId(env, clazz, name, signature, cell)
                               : LazyGetMethodId(env, clazz, name, signature, cell);
  return Raised(env, name) ? nullptr : method;
}

}  // namespace

// Everything the render worker touches. Only the worker reads or writes
// the Java references, the render mode and the mirror flag.
struct VideoRendererAndroid::State {
  JavaGlobalRef<jobject> view;
  JavaGlobalRef<jobject> helper;
  int32_t render_mode = kInitialRenderMode;
  bool mirror = false;
  std::atomic<int32_t> frames_drawn{0};
  std::atomic<int32_t> frames_dropped{0};
  qovix::commons::Mutex mutex;
  absl::optional<VideoFrame> pending GUARDED_BY(mutex);
  bool draw_posted GUARDED_BY(mutex) = false;

  void SetRenderMode(int32_t mode) {
    RTC_LOG(LS_INFO) << "doSetRenderMode() render_mode: " << mode;
    if (mode == render_mode) return;
    render_mode = mode;
    if (helper.is_null()) return;
    JNIEnv* env = jni::AttachThreadToJvm();
    jmethodID method = HelperMethod(env, "setRenderMode", "(I)V", &g_set_render_mode);
    if (method == nullptr) return;
    env->CallVoidMethod(helper.obj(), method, static_cast<jint>(mode));
    Raised(env, "setRenderMode");
  }

  void SetMirror(bool flag) {
    RTC_LOG(LS_INFO) << "doSetMirror() mirror: " << flag;
    if (flag == mirror) return;
    mirror = flag;
    if (helper.is_null()) return;
    JNIEnv* env = jni::AttachThreadToJvm();
    jmethodID method = HelperMethod(env, "setMirror", "(Z)V", &g_set_mirror);
    if (method == nullptr) return;
    env->CallVoidMethod(helper.obj(), method, static_cast<jboolean>(flag));
    Raised(env, "setMirror");
  }

  void SetViewKey(void* key) {
    jobject resolved = key != nullptr ? qovix::commons::resolveJavaView(key) : nullptr;
    if (resolved == nullptr) {
      UnsetView();
      return;
    }
    SetView(resolved);
    jni::AttachThreadToJvm()->DeleteGlobalRef(resolved);
  }

  void SetView(jobject v) {
    RTC_LOG(LS_INFO) << "doSetView() view: " << v;
    JNIEnv* env = jni::AttachThreadToJvm();
    if (!view.is_null()) {
      if (env->IsSameObject(view.obj(), v)) {
        RTC_LOG(LS_INFO) << "use the same view";
        return;
      }
      UnsetView();
    }
    view = JavaGlobalRef<jobject>(env, v);
    InitHelper(env);
  }

  void InitHelper(JNIEnv* env) {
    RTC_LOG(LS_INFO) << "initEglRenderHelper()";
    ScopedJniLocalFrame frame(env);
    jmethodID new_instance =
        HelperMethod(env, "newInstance",
                     "(Landroid/view/View;)Lio/qovix/rtc2/internal/SurfaceEglRendererHelper;",
                     &g_new_instance, true);
    jmethodID init =
        HelperMethod(env, "init", "(Lio/qovix/base/internal/video/EglBase$Context;ZI)Z", &g_init);
    if (new_instance == nullptr || init == nullptr) return;
    jobject made = env->CallStaticObjectMethod(HelperClass(env), new_instance, view.obj());
    if (Raised(env, "newInstance") || made == nullptr) return;
    // Without a shared context the helper makes its own.
    JavaLocalRef<jobject> context = jni::GetLocalEglBaseContext(env);
    const jboolean ok = env->CallBooleanMethod(made, init, context.obj(),
                                               static_cast<jboolean>(mirror), render_mode);
    if (Raised(env, "init") || ok == JNI_FALSE) {
      RTC_LOG(LS_WARNING) << "EGL render helper failed to initialise; nothing is drawn";
      return;
    }
    helper = JavaGlobalRef<jobject>(env, made);
  }

  void UnsetView() {
    RTC_LOG(LS_INFO) << "doUnsetView()";
    if (view.is_null()) return;
    ReleaseHelper();
    view.Reset();
  }

  void ReleaseHelper() {
    RTC_LOG(LS_INFO) << "releaseEglRenderHelper()";
    if (helper.is_null()) return;
    JNIEnv* env = jni::AttachThreadToJvm();
    jmethodID dispose = HelperMethod(env, "dispose", "()V", &g_dispose);
    if (dispose != nullptr) {
      env->CallVoidMethod(helper.obj(), dispose);
      Raised(env, "dispose");
    }
    helper.Reset();
  }

  // The newest pending frame, drawn when there is a helper.
  void DrawPending() {
    absl::optional<VideoFrame> frame;
    {
      qovix::commons::MutexLock lock(&mutex);
      frame = std::move(pending);
      pending.reset();
      draw_posted = false;
    }
    if (!frame || helper.is_null()) return;
    JNIEnv* env = jni::AttachThreadToJvm();
    ScopedJniLocalFrame local_frame(env);
    jmethodID on_frame = HelperMethod(env, "onFrame", "(Lio/qovix/base/VideoFrame;)V", &g_on_frame);
    jmethodID get_drawn = HelperMethod(env, "getFrameDrawn", "()I", &g_get_frame_drawn);
    if (on_frame == nullptr || get_drawn == nullptr) return;
    JavaLocalRef<jobject> java_frame = jni::NativeToJavaVideoFrame(env, *frame);
    if (java_frame.is_null()) return;
    env->CallVoidMethod(helper.obj(), on_frame, java_frame.obj());
    const bool failed = Raised(env, "onFrame");
    jni::ReleaseJavaVideoFrame(env, java_frame.obj());
    if (failed) return;
    const jint drawn = env->CallIntMethod(helper.obj(), get_drawn);
    if (!Raised(env, "getFrameDrawn")) frames_drawn.store(drawn);
  }
};

VideoRendererAndroid::VideoRendererAndroid(std::shared_ptr<qovix::commons::BaseWorker> worker)
    : worker_(std::move(worker)), state_(std::make_shared<State>()) {
  RTC_LOG(LS_INFO) << "VideoRendererAndroid()";
}

VideoRendererAndroid::~VideoRendererAndroid() {
  RTC_LOG(LS_INFO) << "~VideoRendererAndroid()";
  RunBounded("~VideoRendererAndroid", [](State* state) { state->UnsetView(); });
  worker_.reset();
}

int32_t VideoRendererAndroid::RunBounded(const char* name,
                                         const std::function<void(State*)>& task) {
  if (!worker_) return -1;
  std::shared_ptr<State> state = state_;
  const qovix::commons::SyncCallResult result = worker_->syncCall(
      QOVIX_FROM_HERE,
      [state, task] {
        task(state.get());
        return 0;
      },
      kCallerWaitMs);
  if (result.status == qovix::commons::SyncCallStatus::kRan) return 0;
  RTC_LOG(LS_WARNING) << name << ": the render worker did not answer in time";
  return -1;
}

void VideoRendererAndroid::OnFrame(const VideoFrame& frame) {
  if (!worker_) return;
  std::shared_ptr<State> state = state_;
  {
    qovix::commons::MutexLock lock(&state->mutex);
    if (state->pending) state->frames_dropped.fetch_add(1);
    state->pending = frame;
    if (state->draw_posted) return;
    state->draw_posted = true;
  }
  if (worker_->asyncCall(QOVIX_FROM_HERE, [state] { state->DrawPending(); }) != 0) {
    qovix::commons::MutexLock lock(&state->mutex);
    state->pending.reset();
    state->draw_posted = false;
  }
}

int32_t VideoRendererAndroid::SetRenderMode(int32_t mode) {
  RTC_LOG(LS_INFO) << "SetRenderMode() render_mode: " << mode;
  return RunBounded("SetRenderMode", [mode](State* state) { state->SetRenderMode(mode); });
}

int32_t VideoRendererAndroid::SetMirror(bool mirror) {
  RTC_LOG(LS_INFO) << "SetMirror() mirror: " << mirror;
  return RunBounded("SetMirror", [mirror](State* state) { state->SetMirror(mirror); });
}

int32_t VideoRendererAndroid::SetView(void* view) {
  RTC_LOG(LS_INFO) << "SetView() view: " << view;
  if (!worker_) return -1;
  std::shared_ptr<State> state = state_;
  return worker_->asyncCall(QOVIX_FROM_HERE, [state, view] { state->SetViewKey(view); }) == 0 ? 0
                                                                                              : -1;
}

int32_t VideoRendererAndroid::UnsetView() {
  RTC_LOG(LS_INFO) << "UnsetView()";
  return RunBounded("UnsetView", [](State* state) { state->UnsetView(); });
}

int32_t VideoRendererAndroid::GetFrameDrawn() { return state_->frames_drawn.load(); }

int32_t VideoRendererAndroid::FramesDropped() const { return state_->frames_dropped.load(); }

void InstallAndroidVideoRendererMaker() {
  SetPlatformVideoRendererMaker([](const std::shared_ptr<qovix::commons::BaseWorker>& worker)
                                    -> std::shared_ptr<VideoRenderer> {
    if (!worker) return nullptr;
    return std::make_shared<VideoRendererAndroid>(worker);
  });
}

}  // namespace webrtc
