#include "sek_sdk/src/utils/jni/cache_storage.h"

#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {

namespace {

constexpr char kWrapper[] = "io/qovix/utils/SqliteWrapper";
constexpr char kItem[] = "io/qovix/utils/SqliteWrapper$StorageItem";

std::atomic<jclass> g_wrapper_class{nullptr};
std::atomic<jclass> g_item_class{nullptr};
std::atomic<jmethodID> g_ctor{nullptr};
std::atomic<jmethodID> g_dispose{nullptr};
std::atomic<jmethodID> g_open{nullptr};
std::atomic<jmethodID> g_close{nullptr};
std::atomic<jmethodID> g_touch{nullptr};
std::atomic<jmethodID> g_drop{nullptr};
std::atomic<jmethodID> g_save{nullptr};
std::atomic<jmethodID> g_load{nullptr};
std::atomic<jmethodID> g_delete{nullptr};
std::atomic<jmethodID> g_actual_size{nullptr};
std::atomic<jmethodID> g_expired{nullptr};
std::atomic<jmethodID> g_data{nullptr};

JNIEnv* currentEnv() {
  return webrtc::jni::GetJvmIfInitialized() == nullptr ? nullptr : webrtc::jni::GetJniEnv();
}

jclass wrapperClass(JNIEnv* env) { return webrtc::LazyGetClass(env, kWrapper, &g_wrapper_class); }

jmethodID wrapperMethod(JNIEnv* env, const char* name, const char* signature,
                        std::atomic<jmethodID>* cell) {
  return webrtc::LazyGetMethodId(env, wrapperClass(env), name, signature, cell);
}

jmethodID itemMethod(JNIEnv* env, const char* name, const char* signature,
                     std::atomic<jmethodID>* cell) {
  return webrtc::LazyGetMethodId(env, webrtc::LazyGetClass(env, kItem, &g_item_class), name,
                                 signature, cell);
}

// The cache is not worth the process: a Java exception is printed, cleared,
// logged and the call fails.
bool failed(JNIEnv* env, const char* site) {
  if (!webrtc::jni::ClearPendingException(env, site)) return false;
  commons::log(kLogError, "[cache] java exception in SqliteWrapper.%s", site);
  return true;
}

// Every operation of the Java store; this thread owns nothing, any thread may
// call it.
class AndroidCacheStorage : public CacheStorage {
 public:
  explicit AndroidCacheStorage(jobject java_store) : java_store_(java_store) {}

  ~AndroidCacheStorage() override {
    JNIEnv* env = currentEnv();
    if (env == nullptr || java_store_ == nullptr) return;
    env->CallVoidMethod(java_store_, wrapperMethod(env, "dispose", "()V", &g_dispose));
    failed(env, "dispose");
    env->DeleteGlobalRef(java_store_);
  }

  bool open(const std::string& path) override { return callWithText("open", &g_open, path); }

  void close() override {
    JNIEnv* env = currentEnv();
    if (env == nullptr || java_store_ == nullptr) return;
    env->CallVoidMethod(java_store_, wrapperMethod(env, "close", "()V", &g_close));
    failed(env, "close");
  }

  bool touch(const std::string& table) override { return callWithText("touch", &g_touch, table); }
  bool drop(const std::string& table) override { return callWithText("drop", &g_drop, table); }

  int save(const std::string& table, const std::string& key, const void* data, uint32_t length,
           int64_t expires) override {
    if (data == nullptr || length == 0 || length > kCacheStorageMaxValueSize) return 0;
    JNIEnv* env = currentEnv();
    if (env == nullptr || java_store_ == nullptr) return 0;
    webrtc::ScopedJniLocalFrame frame(env);
    auto j_table = webrtc::NativeToJavaStdString(env, table);
    auto j_key = webrtc::NativeToJavaStdString(env, key);
    webrtc::JavaLocalRef<jbyteArray> array(env, env->NewByteArray(static_cast<jsize>(length)));
    if (failed(env, "save") || array.is_null()) return 0;
    env->SetByteArrayRegion(array.obj(), 0, static_cast<jsize>(length),
                            static_cast<const jbyte*>(data));
    jlong stored = env->CallLongMethod(
        java_store_,
        wrapperMethod(env, "save", "(Ljava/lang/String;Ljava/lang/String;[BJ)J", &g_save),
        j_table.obj(), j_key.obj(), array.obj(), static_cast<jlong>(expires));
    if (failed(env, "save")) return 0;
    return static_cast<int>(static_cast<uint32_t>(stored));
  }

  int load(const std::string& table, const std::string& key, void* buffer, uint32_t length,
           int64_t* expires) override {
    if (length > kCacheStorageMaxValueSize) return 0;
    JNIEnv* env = currentEnv();
    if (env == nullptr || java_store_ == nullptr) return 0;
    webrtc::ScopedJniLocalFrame frame(env);
    const bool size_only = length == 0 || buffer == nullptr;
    auto j_table = webrtc::NativeToJavaStdString(env, table);
    auto j_key = webrtc::NativeToJavaStdString(env, key);
    webrtc::JavaLocalRef<jobject> item(
        env, env->CallObjectMethod(java_store_,
                                   wrapperMethod(env, "load",
                                                 "(Ljava/lang/String;Ljava/lang/String;Z)"
                                                 "Lio/qovix/utils/SqliteWrapper$StorageItem;",
                                                 &g_load),
                                   j_table.obj(), j_key.obj(), static_cast<jboolean>(size_only)));
    if (failed(env, "load") || item.is_null()) return 0;
    jlong size =
        env->CallLongMethod(item.obj(), itemMethod(env, "getActualSize", "()J", &g_actual_size));
    if (failed(env, "getActualSize")) return 0;
    jlong expired =
        env->CallLongMethod(item.obj(), itemMethod(env, "getExpired", "()J", &g_expired));
    if (failed(env, "getExpired")) return 0;
    webrtc::JavaLocalRef<jbyteArray> data(
        env, static_cast<jbyteArray>(
                 env->CallObjectMethod(item.obj(), itemMethod(env, "getData", "()[B", &g_data))));
    if (failed(env, "getData")) return 0;
    if (size_only) return static_cast<int>(static_cast<uint32_t>(size));
    if (size <= 0 || data.is_null()) return 0;
    // The array, not the reported size, bounds the copy.
    const jsize available = env->GetArrayLength(data.obj());
    const jsize n = static_cast<jsize>(
        std::min<int64_t>({static_cast<int64_t>(length), static_cast<int64_t>(size),
                           static_cast<int64_t>(available)}));
    if (n <= 0) return 0;
    env->GetByteArrayRegion(data.obj(), 0, n, static_cast<jbyte*>(buffer));
    if (failed(env, "load")) return 0;
    if (expires != nullptr) *expires = expired;
    return n;
  }

  bool remove(const std::string& table, const std::string& key) override {
    JNIEnv* env = currentEnv();
    if (env == nullptr || java_store_ == nullptr) return false;
    webrtc::ScopedJniLocalFrame frame(env);
    auto j_table = webrtc::NativeToJavaStdString(env, table);
    auto j_key = webrtc::NativeToJavaStdString(env, key);
    jboolean ok = env->CallBooleanMethod(
        java_store_,
        wrapperMethod(env, "delete", "(Ljava/lang/String;Ljava/lang/String;)Z", &g_delete),
        j_table.obj(), j_key.obj());
    return !failed(env, "delete") && ok == JNI_TRUE;
  }

 private:
  bool callWithText(const char* name, std::atomic<jmethodID>* cell, const std::string& text) {
    JNIEnv* env = currentEnv();
    if (env == nullptr || java_store_ == nullptr) return false;
    webrtc::ScopedJniLocalFrame frame(env);
    auto j_text = webrtc::NativeToJavaStdString(env, text);
    jboolean ok = env->CallBooleanMethod(
        java_store_, wrapperMethod(env, name, "(Ljava/lang/String;)Z", cell), j_text.obj());
    return !failed(env, name) && ok == JNI_TRUE;
  }

  jobject java_store_;  // global reference, or null
};

// Every write reports success and nothing is stored.
class NullCacheStorage : public CacheStorage {
 public:
  bool open(const std::string&) override { return true; }
  void close() override {}
  bool touch(const std::string&) override { return true; }
  bool drop(const std::string&) override { return true; }
  int save(const std::string&, const std::string&, const void*, uint32_t length, int64_t) override {
    return static_cast<int>(length);
  }
  int load(const std::string&, const std::string&, void*, uint32_t length, int64_t*) override {
    return static_cast<int>(length);
  }
  bool remove(const std::string&, const std::string&) override { return true; }
};

}  // namespace

std::shared_ptr<CacheStorage> createCacheStorage() {
  JNIEnv* env = currentEnv();
  jobject store = nullptr;
  if (env != nullptr) {
    jclass clazz = wrapperClass(env);
    jobject local = env->NewObject(clazz, wrapperMethod(env, "<init>", "()V", &g_ctor));
    if (!failed(env, "<init>") && local != nullptr) {
      store = env->NewGlobalRef(local);
      env->DeleteLocalRef(local);
    }
  }
  return std::make_shared<AndroidCacheStorage>(store);
}

std::shared_ptr<CacheStorage> createNullCacheStorage() {
  return std::make_shared<NullCacheStorage>();
}

bool writeInt64(CacheStorage* store, const std::string& table, const std::string& key,
                int64_t value, int64_t expires) {
  return store->save(table, key, &value, sizeof(value), expires) == sizeof(value);
}

bool readInt64(CacheStorage* store, const std::string& table, const std::string& key,
               int64_t* value, int64_t* expires) {
  return store->load(table, key, value, sizeof(*value), expires) == sizeof(*value);
}

bool writeString(CacheStorage* store, const std::string& table, const std::string& key,
                 const std::string& text, int64_t expires) {
  return store->save(table, key, text.data(), static_cast<uint32_t>(text.size()), expires) ==
         static_cast<int>(text.size());
}

bool readString(CacheStorage* store, const std::string& table, const std::string& key,
                std::string* out, int64_t* expires) {
  const int n = store->load(table, key, nullptr, 0, expires);
  if (n <= 0) return false;
  std::string buffer(static_cast<size_t>(n), '\0');
  if (store->load(table, key, &buffer[0], static_cast<uint32_t>(n), expires) == 0) return false;
  *out = std::move(buffer);
  return true;
}

}  // namespace commons
}  // namespace qovix
