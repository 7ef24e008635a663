#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_JVM_ANDROID_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_JVM_ANDROID_H_

// The audio device's own small JNI layer: a process-wide JVM object with the
// preloaded voice-engine classes (found once, by FindClass, on the thread that
// initialises it), native registration and object creation for those
// classes, and a scope that attaches an unattached thread for its duration.
// JNIEnvironment, NativeRegistration and GlobalRef keep the JNIEnv of the
// thread that made them and are used on that thread only.

#include <jni.h>

#include <memory>

namespace webrtc {

// Detaches on destruction only a thread it attached itself.
class AttachCurrentThreadIfNeeded {
 public:
  AttachCurrentThreadIfNeeded();
  ~AttachCurrentThreadIfNeeded();
  AttachCurrentThreadIfNeeded(const AttachCurrentThreadIfNeeded&) = delete;
  AttachCurrentThreadIfNeeded& operator=(const AttachCurrentThreadIfNeeded&) = delete;

 private:
  bool attached_ = false;
};

// A Java object held by a global reference, with guarded method calls.
class GlobalRef {
 public:
  GlobalRef(JNIEnv* jni, jobject object);
  ~GlobalRef();
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;

  jboolean CallBooleanMethod(jmethodID method_id, ...);
  jint CallIntMethod(jmethodID method_id, ...);
  void CallVoidMethod(jmethodID method_id, ...);
  jobject object() const { return j_object_; }

 private:
  JNIEnv* const jni_;
  const jobject j_object_;
};

// A class of the table with the environment it is used with; owns nothing.
class JavaClass {
 public:
  JavaClass(JNIEnv* jni, jclass clazz) : jni_(jni), j_class_(clazz) {}

  jmethodID GetMethodId(const char* name, const char* signature);
  jmethodID GetStaticMethodId(const char* name, const char* signature);
  jint CallStaticIntMethod(jmethodID method_id, ...);

 protected:
  JNIEnv* const jni_;
  const jclass j_class_;
};

// A class whose natives were registered; unregisters them on destruction.
class NativeRegistration : public JavaClass {
 public:
  NativeRegistration(JNIEnv* jni, jclass clazz);
  ~NativeRegistration();
  NativeRegistration(const NativeRegistration&) = delete;
  NativeRegistration& operator=(const NativeRegistration&) = delete;

  std::unique_ptr<GlobalRef> NewObject(const char* name, const char* signature, ...);
};

class JNIEnvironment {
 public:
  explicit JNIEnvironment(JNIEnv* jni);
  ~JNIEnvironment();
  JNIEnvironment(const JNIEnvironment&) = delete;
  JNIEnvironment& operator=(const JNIEnvironment&) = delete;

  // `name` must be one of the preloaded classes.
  std::unique_ptr<NativeRegistration> RegisterNatives(const char* name,
                                                      const JNINativeMethod* methods,
                                                      int num_methods);

 private:
  JNIEnv* const jni_;
};

class JVM {
 public:
  // On a thread that has an environment; a second call is fatal.
  static void Initialize(JavaVM* jvm);
  // Also hands `context` to io.qovix.base.internal.ContextUtils.
  static void Initialize(JavaVM* jvm, jobject context);
  static void Uninitialize();
  // Valid between Initialize and Uninitialize.
  static JVM* GetInstance();

  // The calling thread's environment, or null (logged) when it has none.
  std::unique_ptr<JNIEnvironment> environment();
  // One of the preloaded classes (fatal for another name).
  JavaClass GetClass(const char* name);
  JavaVM* jvm() const { return jvm_; }

 private:
  explicit JVM(JavaVM* jvm);
  ~JVM();
  JNIEnv* jni() const;

  JavaVM* const jvm_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_UTILITY_SOURCE_JVM_ANDROID_H_
