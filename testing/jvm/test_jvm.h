#ifndef TESTING_JVM_TEST_JVM_H_
#define TESTING_JVM_TEST_JVM_H_

// The one JavaVM of a test process: created on first use with the Java
// stand-ins on its class path and -Xcheck:jni (tests), handed to the JNI base the way
// JNI_OnLoad does, given the library's natives, and never destroyed.

#include <jni.h>

namespace qovix {
namespace testing {

JavaVM* testJavaVm();
// Benchmarks measure what a product JVM does: called before the first use,
// the VM starts without -Xcheck:jni (which copies every pinned array).
void useUncheckedTestJvm();
// The calling thread's environment (the thread that created the VM is the
// VM's "main" thread and stays attached).
JNIEnv* testJniEnv();

// The name of the calling thread as Java sees it.
const char* javaThreadNameForTesting(JNIEnv* env, char* buffer, int size);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JVM_TEST_JVM_H_
