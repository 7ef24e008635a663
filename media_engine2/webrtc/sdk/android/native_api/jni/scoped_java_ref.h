#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_SCOPED_JAVA_REF_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_SCOPED_JAVA_REF_H_

// Owners of JNI references. A JavaLocalRef belongs to the thread whose env
// made it; a JavaGlobalRef may be destroyed on any thread (attached on need).

#include <jni.h>

#include <cstdint>
#include <utility>

#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"

namespace webrtc {

template <typename T = jobject>
class JavaLocalRef {
 public:
  JavaLocalRef() = default;
  JavaLocalRef(JNIEnv* env, T obj) : obj_(obj), env_(env) {}
  JavaLocalRef(JavaLocalRef&& other) noexcept : obj_(other.Release()), env_(other.env_) {}
  template <typename U>
  JavaLocalRef(JavaLocalRef<U>&& other) noexcept  // NOLINT: widening, as T* from U*
      : obj_(other.Release()), env_(other.env()) {}
  JavaLocalRef& operator=(JavaLocalRef&& other) noexcept {
    if (this != &other) {
      Reset();
      env_ = other.env_;
      obj_ = other.Release();
    }
    return *this;
  }
  JavaLocalRef(const JavaLocalRef&) = delete;
  JavaLocalRef& operator=(const JavaLocalRef&) = delete;
  ~JavaLocalRef() { Reset(); }

  T obj() const { return obj_; }
  JNIEnv* env() const { return env_; }
  bool is_null() const { return obj_ == nullptr; }
  // Hands the raw reference to the caller, who must delete it.
  T Release() {
    T obj = obj_;
    obj_ = nullptr;
    return obj;
  }
  void Reset() {
    if (obj_ != nullptr) env_->DeleteLocalRef(obj_);
    obj_ = nullptr;
  }

 private:
  T obj_ = nullptr;
  JNIEnv* env_ = nullptr;
};

template <typename T = jobject>
class JavaGlobalRef {
 public:
  JavaGlobalRef() = default;
  // Takes a new global reference to `obj` (nothing when it is null).
  JavaGlobalRef(JNIEnv* env, T obj)
      : obj_(obj == nullptr ? nullptr : static_cast<T>(env->NewGlobalRef(obj))) {}
  JavaGlobalRef(JavaGlobalRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
  JavaGlobalRef& operator=(JavaGlobalRef&& other) noexcept {
    if (this != &other) {
      Reset();
      obj_ = other.obj_;
      other.obj_ = nullptr;
    }
    return *this;
  }
  JavaGlobalRef(const JavaGlobalRef&) = delete;
  JavaGlobalRef& operator=(const JavaGlobalRef&) = delete;
  ~JavaGlobalRef() { Reset(); }

  T obj() const { return obj_; }
  bool is_null() const { return obj_ == nullptr; }
  void Reset() {
    if (obj_ != nullptr) jni::GetJniEnv()->DeleteGlobalRef(obj_);
    obj_ = nullptr;
  }

 private:
  T obj_ = nullptr;
};

// True when `obj` refers to null (also a cleared weak reference).
inline bool JavaRefIsNull(JNIEnv* env, jobject obj) { return env->IsSameObject(obj, nullptr); }

// Native handles travel as Java longs holding the full 64-bit address.
template <typename T>
inline jlong JlongFromPointer(T* ptr) {
  static_assert(sizeof(jlong) >= sizeof(uintptr_t), "pointer does not fit a jlong");
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(ptr));
}
template <typename T>
inline T* PointerFromJlong(jlong value) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_NATIVE_API_JNI_SCOPED_JAVA_REF_H_
