#include "sek_sdk/src/utils/jni/java_view.h"

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/utils/jni/java_object_holder.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace commons {
namespace {

ObjectTable* processObjectTable() {
  UtilitiesContext* context = utilitiesContext();
  return context != nullptr ? context->objectTable.get() : nullptr;
}

// The calling thread's environment with no exception pending, or null.
JNIEnv* cleanEnv(const char* site) {
  if (webrtc::jni::GetJvmIfInitialized() == nullptr) return nullptr;
  JNIEnv* env = webrtc::jni::AttachThreadToJvm();
  if (env == nullptr || webrtc::jni::ClearPendingException(env, site)) return nullptr;
  return env;
}

}  // namespace

void* registerJavaView(jobject view) {
  ObjectTable* table = processObjectTable();
  if (table == nullptr || view == nullptr) return nullptr;
  JNIEnv* env = cleanEnv("registerJavaView");
  if (env == nullptr) return nullptr;
  // HotSpot and ART never hand out 0, which javaIdentityHashCode() also
  // answers when Java raised.
  int hash = javaIdentityHashCode(env, view);
  if (hash == 0) return nullptr;
  // The table keeps the weak form only; the strong holder goes at once.
  std::unique_ptr<JavaObjectHolder> holder(
      JavaObjectHolder::create(view, static_cast<uint32_t>(hash)));
  std::unique_ptr<ObjectRef> weak(holder->counterpart());
  holder.reset();
  if (!weak) return nullptr;
  uint32_t handle = table->addUnderIdentity(std::move(weak));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
}

jobject resolveJavaView(void* handle) {
  ObjectTable* table = processObjectTable();
  auto key = reinterpret_cast<uintptr_t>(handle);
  if (table == nullptr || key == 0 || key > UINT32_MAX) return nullptr;
  if (cleanEnv("resolveJavaView") == nullptr) return nullptr;
  std::unique_ptr<ObjectRef> found = table->find(static_cast<uint32_t>(key));
  if (!found || found->kind() != kObjectKindJava) return nullptr;
  // find() hands out the strong form: a holder with its own global reference.
  return javaNewGlobalRef(static_cast<const JavaObjectHolder*>(found.get()));
}

}  // namespace commons
}  // namespace qovix
