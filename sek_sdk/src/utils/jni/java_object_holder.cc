#include "sek_sdk/src/utils/jni/java_object_holder.h"

#include <atomic>

#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

namespace qovix {
namespace commons {

namespace {

std::atomic<jclass> g_system_class{nullptr};
std::atomic<jmethodID> g_identity_hash_code{nullptr};

JNIEnv* currentEnv() {
  return webrtc::jni::GetJvmIfInitialized() == nullptr ? nullptr : webrtc::jni::GetJniEnv();
}

// For releases: the object table's last holders go with the process, when
// the exiting VM accepts no thread; their references go with it.
JNIEnv* releaseEnv() {
  return webrtc::jni::GetJvmIfInitialized() == nullptr ? nullptr
                                                       : webrtc::jni::AttachThreadToJvmIfAccepted();
}

}  // namespace

int javaIdentityHashCode(JNIEnv* env, jobject object) {
  if (env == nullptr) return 0;
  jclass clazz = webrtc::LazyGetClass(env, "java/lang/System", &g_system_class);
  jmethodID id = webrtc::LazyGetStaticMethodId(env, clazz, "identityHashCode",
                                               "(Ljava/lang/Object;)I", &g_identity_hash_code);
  jint hash = env->CallStaticIntMethod(clazz, id, object);
  // The SDK survives this: the object is then registered under identity 0.
  if (webrtc::jni::ClearPendingException(env, "identityHashCode")) return 0;
  return hash;
}

bool JavaObjectRef::sameObject(const ObjectRef& other) const {
  if (other.kind() != kObjectKindJava || identity() != other.identity()) return false;
  jobject theirs = static_cast<const JavaObjectRef&>(other).reference();
  JNIEnv* env = currentEnv();
  if (env == nullptr || reference() == nullptr || theirs == nullptr) return false;
  // Two weak references to one collected object compare equal: not the same
  // live object.
  return env->IsSameObject(reference(), theirs) && !env->IsSameObject(reference(), nullptr);
}

JavaObjectHolder* JavaObjectHolder::create(jobject object, uint32_t data) {
  JNIEnv* env = currentEnv();
  jobject ref = env != nullptr && object != nullptr ? env->NewGlobalRef(object) : nullptr;
  return new JavaObjectHolder(ref, data);
}

JavaObjectHolder::~JavaObjectHolder() {
  JNIEnv* env = releaseEnv();
  if (env != nullptr && ref_ != nullptr) env->DeleteGlobalRef(ref_);
  ref_ = nullptr;
}

ObjectRef* JavaObjectHolder::counterpart() const {
  JNIEnv* env = currentEnv();
  if (env == nullptr || ref_ == nullptr) return nullptr;
  jweak weak = env->NewWeakGlobalRef(ref_);
  return weak == nullptr ? nullptr : new WeakJavaObjectHolder(weak, data_);
}

WeakJavaObjectHolder::~WeakJavaObjectHolder() {
  JNIEnv* env = releaseEnv();
  if (env != nullptr && ref_ != nullptr) env->DeleteWeakGlobalRef(ref_);
  ref_ = nullptr;
}

ObjectRef* WeakJavaObjectHolder::counterpart() const {
  JNIEnv* env = currentEnv();
  if (env == nullptr || ref_ == nullptr || env->IsSameObject(ref_, nullptr)) return nullptr;
  // The object may be collected between the test and this call: a null
  // global reference then means it is gone.
  jobject strong = env->NewGlobalRef(ref_);
  if (strong == nullptr) return nullptr;
  return new JavaObjectHolder(strong, data_);
}

jobject javaNewGlobalRef(const JavaObjectHolder* holder) {
  JNIEnv* env = currentEnv();
  if (env == nullptr || holder == nullptr || holder->object() == nullptr) return nullptr;
  return env->NewGlobalRef(holder->object());
}

}  // namespace commons
}  // namespace qovix
