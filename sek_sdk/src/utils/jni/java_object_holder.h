#ifndef SEK_SDK_SRC_UTILS_JNI_JAVA_OBJECT_HOLDER_H_
#define SEK_SDK_SRC_UTILS_JNI_JAVA_OBJECT_HOLDER_H_

// The runtime's JNI helpers: Java objects named through the object table (this
// header), the Java views the application hands in (java_view.h) and the SDK's
// small key-value store over the Java SQLite wrapper (cache_storage.h). JNI
// calls attach the calling thread on need.
//
// Java objects in the object table. The table stores the weak form, so it
// never keeps a Java object alive; a lookup gives a holder with a global
// reference while the object lives. Without a JavaVM nothing is referenced.
// Holders may be made and destroyed on any thread (attached on need).

#include <jni.h>

#include <cstdint>

#include "sek_sdk/src/utils/object/object_table.h"

namespace qovix {
namespace commons {

// java.lang.System.identityHashCode; 0 (logged) when Java raised.
int javaIdentityHashCode(JNIEnv* env, jobject object);

// What both holders share: kind 2, and a comparison of the Java objects
// themselves, since identity hashes of different objects can be equal. Every
// reference of kind 2 is one of the two holders below.
class JavaObjectRef : public ObjectRef {
 public:
  int kind() const override { return kObjectKindJava; }
  bool sameObject(const ObjectRef& other) const override;
  // The held global or weak global reference; null when none.
  virtual jobject reference() const = 0;
};

class JavaObjectHolder : public JavaObjectRef {
 public:
  // Never null; holds no reference when `object` or the VM is missing.
  static JavaObjectHolder* create(jobject object, uint32_t data);
  ~JavaObjectHolder() override;
  JavaObjectHolder(const JavaObjectHolder&) = delete;
  JavaObjectHolder& operator=(const JavaObjectHolder&) = delete;

  uintptr_t identity() const override { return data_; }
  // A new weak form of the same object, or null without a reference.
  ObjectRef* counterpart() const override;
  jobject reference() const override { return ref_; }

  jobject object() const { return ref_; }

 private:
  friend class WeakJavaObjectHolder;
  JavaObjectHolder(jobject global_ref, uint32_t data) : ref_(global_ref), data_(data) {}
  jobject ref_;
  uint32_t data_;
};

class WeakJavaObjectHolder : public JavaObjectRef {
 public:
  ~WeakJavaObjectHolder() override;
  WeakJavaObjectHolder(const WeakJavaObjectHolder&) = delete;
  WeakJavaObjectHolder& operator=(const WeakJavaObjectHolder&) = delete;

  uintptr_t identity() const override { return data_; }
  // A new holder while the object lives, else null.
  ObjectRef* counterpart() const override;
  jobject reference() const override { return ref_; }

 private:
  friend class JavaObjectHolder;
  WeakJavaObjectHolder(jweak weak_ref, uint32_t data) : ref_(weak_ref), data_(data) {}
  jweak ref_;
  uint32_t data_;
};

// A new global reference to the holder's object (the caller deletes it), or
// null when the holder has none.
jobject javaNewGlobalRef(const JavaObjectHolder* holder);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_JNI_JAVA_OBJECT_HOLDER_H_
