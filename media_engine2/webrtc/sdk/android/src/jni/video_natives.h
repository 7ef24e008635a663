#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_NATIVES_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_NATIVES_H_

// The exported natives of the Java video classes (buffers, YuvHelper, the
// codec wrappers and their helpers).

#include <jni.h>

#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"

QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_JavaI420Buffer_nativeCropAndScaleI420(
    JNIEnv*, jclass, jobject, jint, jobject, jint, jobject, jint, jint, jint, jint, jint, jobject,
    jint, jobject, jint, jobject, jint, jint, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_NV12Buffer_nativeCropAndScale(
    JNIEnv*, jclass, jint, jint, jint, jint, jint, jint, jobject, jint, jint, jint, jint, jobject,
    jint, jobject, jint, jobject, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_NV21Buffer_nativeCropAndScale(
    JNIEnv*, jclass, jint, jint, jint, jint, jint, jint, jbyteArray, jint, jint, jobject, jint,
    jobject, jint, jobject, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeCopyPlane(
    JNIEnv*, jclass, jobject, jint, jobject, jint, jint, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeI420Copy(
    JNIEnv*, jclass, jobject, jint, jobject, jint, jobject, jint, jobject, jint, jobject, jint,
    jobject, jint, jint, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeI420ToNV12(
    JNIEnv*, jclass, jobject, jint, jobject, jint, jobject, jint, jobject, jint, jobject, jint,
    jint, jint);
QOVIX_JNI_EXPORT void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeI420Rotate(
    JNIEnv*, jclass, jobject, jint, jobject, jint, jobject, jint, jobject, jint, jobject, jint,
    jobject, jint, jint, jint, jint);
QOVIX_JNI_EXPORT jboolean JNICALL
Java_io_qovix_base_internal_video_H264Utils_nativeIsSameH264Profile(JNIEnv*, jclass, jobject,
                                                                    jobject);
QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_video_VideoDecoderWrapper_nativeOnDecodedFrame(JNIEnv*, jclass, jlong,
                                                                           jobject, jobject,
                                                                           jobject, jobject);
QOVIX_JNI_EXPORT void JNICALL
Java_io_qovix_base_internal_video_VideoEncoderWrapper_nativeOnEncodedFrame(
    JNIEnv*, jclass, jlong, jobject, jint, jint, jlong, jint, jint, jboolean, jobject, jobject);

QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_VideoDecoderFallback_nativeCreateDecoder(JNIEnv*, jclass, jobject,
                                                                           jobject);
QOVIX_JNI_EXPORT jlong JNICALL
Java_io_qovix_base_internal_video_VideoEncoderFallback_nativeCreateEncoder(JNIEnv*, jclass, jobject,
                                                                           jobject);

namespace webrtc {
namespace jni {

// Registers the natives above with their classes (the test VM's and the
// library's load path).
void RegisterVideoNatives(JNIEnv* env);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_NATIVES_H_
