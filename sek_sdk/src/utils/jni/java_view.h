#ifndef SEK_SDK_SRC_UTILS_JNI_JAVA_VIEW_H_
#define SEK_SDK_SRC_UTILS_JNI_JAVA_VIEW_H_

// Java views (surfaces and the like) that the application hands to the native
// API as opaque values. Registering a view gives a handle that can be stored
// and passed between threads without keeping the view alive: the runtime's
// object table holds only a weak reference. Resolving the handle gives a
// usable reference while the view lives.
//
//   void* handle = registerJavaView(surface);     // on the API thread
//   jobject view = resolveJavaView(handle);       // later, on a render thread
//   if (view != nullptr) { ...; env->DeleteGlobalRef(view); }
//
// The handle is the view's identity hash code; a different live view with
// the same hash gets the next free value. Any thread (attached to the JavaVM
// when needed). A Java exception pending on entry or raised inside is
// printed and cleared, and the call answers null.

#include <jni.h>

namespace qovix {
namespace commons {

// Null when the runtime or its object table is missing, there is no JavaVM,
// `view` is null or Java raised. The same live view always gives the same
// handle.
void* registerJavaView(jobject view);

// A new JNI global reference to the view (the caller deletes it), or null
// for a null or unknown handle, a collected view, or without a runtime or
// JavaVM.
jobject resolveJavaView(void* handle);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_JNI_JAVA_VIEW_H_
