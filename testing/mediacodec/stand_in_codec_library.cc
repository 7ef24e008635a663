// The codec engine of the Java MediaCodec stand-ins as a library a `java`
// process loads beside the product library (System.load): its load hook
// registers the stand-ins' natives.

#include <jni.h>

#include "testing/mediacodec/stand_in_codec_natives.h"

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  qovix::testing::registerStandInCodecNatives(env);
  return JNI_VERSION_1_6;
}
