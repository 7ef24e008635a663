#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_JAVA_TYPES_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_JAVA_TYPES_H_

// Conversions between Java values and native values. Strings cross as UTF-8:
// Java to native through the Java side's own encoder (so text outside the
// BMP arrives intact), native to Java through NewStringUTF.

#include <jni.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {

std::string JavaToStdString(JNIEnv* env, jstring j_string);
JavaLocalRef<jstring> NativeToJavaString(JNIEnv* env, const char* str);
JavaLocalRef<jstring> NativeToJavaStdString(JNIEnv* env, const std::string& str);
std::string JavaEnumNameToStdString(JNIEnv* env, jobject j_enum);
absl::optional<int32_t> JavaIntegerToOptionalInt(JNIEnv* env, jobject integer);
JavaLocalRef<jobject> IntToJavaInteger(JNIEnv* env, int32_t value);

// A java.lang.Iterable walked with cursors; the end cursor has no env.
class JavaIterableView {
 public:
  class Cursor {
   public:
    Cursor() = default;
    Cursor(JNIEnv* env, const JavaLocalRef<jobject>& iterable);
    Cursor(Cursor&&) = default;
    Cursor& operator=(Cursor&&) = default;

    bool AtEnd() const { return env_ == nullptr || iterator_.is_null(); }
    Cursor& operator++();
    const JavaLocalRef<jobject>& operator*() const;
    bool operator==(const Cursor& other) const { return AtEnd() == other.AtEnd(); }
    bool operator!=(const Cursor& other) const { return !(*this == other); }

   private:
    JNIEnv* env_ = nullptr;
    JavaLocalRef<jobject> iterator_;
    JavaLocalRef<jobject> current_;
  };

  JavaIterableView(JNIEnv* env, jobject iterable);
  Cursor begin() const { return Cursor(env_, iterable_); }
  Cursor end() const { return Cursor(); }

 private:
  JNIEnv* env_;
  JavaLocalRef<jobject> iterable_;
};

JavaIterableView JavaMapEntries(JNIEnv* env, jobject map);
JavaLocalRef<jobject> JavaMapEntryKey(JNIEnv* env, jobject entry);
JavaLocalRef<jobject> JavaMapEntryValue(JNIEnv* env, jobject entry);
// A key already present keeps its first value.
std::map<std::string, std::string> JavaMapToStdStringMap(JNIEnv* env, jobject map);

// Converts each element of a Java object array with `convert(env, ref)`.
template <typename T, typename Convert>
std::vector<T> JavaArrayToVector(JNIEnv* env, jobjectArray array, Convert convert) {
  std::vector<T> out;
  const jsize length = env->GetArrayLength(array);
  out.reserve(static_cast<size_t>(length));
  for (jsize i = 0; i < length; ++i) {
    JavaLocalRef<jobject> element(env, env->GetObjectArrayElement(array, i));
    out.emplace_back(convert(env, element));
  }
  CHECK_EXCEPTION(env) << "Error during JavaToNativeVector";
  return out;
}

// Builds a java.util.LinkedHashMap.
class JavaHashMapWriter {
 public:
  explicit JavaHashMapWriter(JNIEnv* env);
  void put(jobject key, jobject value);
  const JavaLocalRef<jobject>& map() const { return map_; }
  JavaLocalRef<jobject> Release() { return std::move(map_); }

 private:
  JNIEnv* env_;
  JavaLocalRef<jobject> map_;
};

// A direct buffer over memory it does not own.
JavaLocalRef<jobject> NewDirectByteBufferChecked(JNIEnv* env, void* address, jlong capacity);

// Frees every local reference made inside the scope.
class ScopedJniLocalFrame {
 public:
  explicit ScopedJniLocalFrame(JNIEnv* jni);
  ~ScopedJniLocalFrame();
  ScopedJniLocalFrame(const ScopedJniLocalFrame&) = delete;
  ScopedJniLocalFrame& operator=(const ScopedJniLocalFrame&) = delete;

 private:
  JNIEnv* jni_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_JAVA_TYPES_H_
