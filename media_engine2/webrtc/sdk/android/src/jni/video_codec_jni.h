#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_CODEC_JNI_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_CODEC_JNI_H_

// Value conversions shared by the Java codec bridge: codec infos, statuses,
// codec metadata, encoded images and frame types. Any thread may call them
// with its own environment. A Java exception in a call is printed, cleared and
// logged, and the conversion gives its failure answer (an empty or null value,
// or -1 for a status); the process goes on.

#include <jni.h>

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace jni {

SdpVideoFormat JavaToNativeVideoFormat(JNIEnv* env, jobject j_info);
// Parameters are put into a LinkedHashMap in the native map's (key) order.
JavaLocalRef<jobject> NativeToJavaCodecInfo(JNIEnv* env, const SdpVideoFormat& format);
// -1 for a null status or an exception.
int32_t JavaToNativeCodecStatus(JNIEnv* env, jobject j_status);
// Empty for a null info or a null metadata buffer.
std::vector<uint8_t> JavaToNativeCodecMetadata(JNIEnv* env, jobject j_info);
// Null for empty metadata. The bytes are copied into a buffer the Java heap
// owns, so nothing native has to outlive the call.
JavaLocalRef<jobject> NativeToJavaCodecMetadata(JNIEnv* env, const std::vector<uint8_t>& metadata);
JavaLocalRef<jobject> NativeToJavaCodecSpecificInfo(JNIEnv* env, const CodecSpecificInfo* info);

JavaLocalRef<jobject> FrameTypeToJava(JNIEnv* env, int32_t frame_type);
// The Java image gets its own copy of the bytes: a decoder may keep it after
// the call that received it returns.
JavaLocalRef<jobject> EncodedImageToJava(JNIEnv* env, const EncodedImage& image);
JavaLocalRef<jobjectArray> FrameTypesToJavaArray(JNIEnv* env,
                                                 const std::vector<FrameType>& frame_types);

// A new direct buffer owned by the Java heap, holding a copy of `size` bytes.
JavaLocalRef<jobject> NewJavaOwnedDirectBuffer(JNIEnv* env, const uint8_t* data, size_t size);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_CODEC_JNI_H_
