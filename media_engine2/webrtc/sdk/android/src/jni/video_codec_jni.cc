#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_jni.h"

#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "media_engine2/webrtc/api/video_codecs/h264_profile_level_id.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kCodecInfoClass[] = "io/qovix/base/internal/video/VideoCodecInfo";
constexpr char kCodecStatusClass[] = "io/qovix/base/internal/video/VideoCodecStatus";
constexpr char kCodecSpecificInfoClass[] = "io/qovix/base/internal/video/CodecSpecificInfo";
constexpr char kEncodedImageClass[] = "io/qovix/base/internal/video/EncodedImage";
constexpr char kFrameTypeClass[] = "io/qovix/base/internal/video/EncodedImage$FrameType";

std::atomic<jclass> g_codec_info_class{nullptr};
std::atomic<jclass> g_codec_status_class{nullptr};
std::atomic<jclass> g_codec_specific_info_class{nullptr};
std::atomic<jclass> g_encoded_image_class{nullptr};
std::atomic<jclass> g_frame_type_class{nullptr};
std::atomic<jclass> g_byte_buffer_class{nullptr};
std::atomic<jmethodID> g_get_name{nullptr};
std::atomic<jmethodID> g_get_params{nullptr};
std::atomic<jmethodID> g_codec_info_ctor{nullptr};
std::atomic<jmethodID> g_get_number{nullptr};
std::atomic<jmethodID> g_get_metadata{nullptr};
std::atomic<jmethodID> g_codec_specific_info_ctor{nullptr};
std::atomic<jmethodID> g_encoded_image_ctor{nullptr};
std::atomic<jmethodID> g_from_native_index{nullptr};
std::atomic<jmethodID> g_allocate_direct{nullptr};

}  // namespace

SdpVideoFormat JavaToNativeVideoFormat(JNIEnv* env, jobject j_info) {
  jclass clazz = LazyGetClass(env, kCodecInfoClass, &g_codec_info_class);
  jmethodID get_name = LazyGetMethodId(env, clazz, "getName", "()Ljava/lang/String;", &g_get_name);
  jmethodID get_params =
      LazyGetMethodId(env, clazz, "getParams", "()Ljava/util/Map;", &g_get_params);
  JavaLocalRef<jstring> j_name(env, static_cast<jstring>(env->CallObjectMethod(j_info, get_name)));
  if (ClearPendingException(env, "VideoCodecInfo.getName") || j_name.is_null()) {
    return SdpVideoFormat("");
  }
  JavaLocalRef<jobject> j_params(env, env->CallObjectMethod(j_info, get_params));
  if (ClearPendingException(env, "VideoCodecInfo.getParams")) {
    return SdpVideoFormat(JavaToStdString(env, j_name.obj()));
  }
  SdpVideoFormat::Parameters params;
  if (!j_params.is_null()) params = JavaMapToStdStringMap(env, j_params.obj());
  return SdpVideoFormat(JavaToStdString(env, j_name.obj()), params);
}

JavaLocalRef<jobject> NativeToJavaCodecInfo(JNIEnv* env, const SdpVideoFormat& format) {
  jclass clazz = LazyGetClass(env, kCodecInfoClass, &g_codec_info_class);
  jmethodID ctor = LazyGetMethodId(env, clazz, "<init>", "(Ljava/lang/String;Ljava/util/Map;)V",
                                   &g_codec_info_ctor);
  JavaHashMapWriter map(env);
  for (const auto& param : format.parameters) {
    JavaLocalRef<jstring> key = NativeToJavaStdString(env, param.first);
    JavaLocalRef<jstring> value = NativeToJavaStdString(env, param.second);
    map.put(key.obj(), value.obj());
  }
  JavaLocalRef<jstring> name = NativeToJavaStdString(env, format.name);
  JavaLocalRef<jobject> info(env, env->NewObject(clazz, ctor, name.obj(), map.map().obj()));
  if (ClearPendingException(env, "VideoCodecInfo.<init>")) return JavaLocalRef<jobject>();
  return info;
}

int32_t JavaToNativeCodecStatus(JNIEnv* env, jobject j_status) {
  if (j_status == nullptr) return WEBRTC_VIDEO_CODEC_FAILURE;
  jclass clazz = LazyGetClass(env, kCodecStatusClass, &g_codec_status_class);
  jmethodID get_number = LazyGetMethodId(env, clazz, "getNumber", "()I", &g_get_number);
  const jint number = env->CallIntMethod(j_status, get_number);
  if (ClearPendingException(env, "VideoCodecStatus.getNumber")) return WEBRTC_VIDEO_CODEC_FAILURE;
  return number;
}

std::vector<uint8_t> JavaToNativeCodecMetadata(JNIEnv* env, jobject j_info) {
  if (j_info == nullptr) return {};
  jclass clazz = LazyGetClass(env, kCodecSpecificInfoClass, &g_codec_specific_info_class);
  jmethodID get_metadata =
      LazyGetMethodId(env, clazz, "getMetadata", "()Ljava/nio/ByteBuffer;", &g_get_metadata);
  JavaLocalRef<jobject> buffer(env, env->CallObjectMethod(j_info, get_metadata));
  if (ClearPendingException(env, "CodecSpecificInfo.getMetadata") || buffer.is_null()) return {};
  const auto* data = static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer.obj()));
  const jlong capacity = env->GetDirectBufferCapacity(buffer.obj());
  // A heap buffer has no address; its bytes cannot be read in place.
  if (data == nullptr || capacity <= 0) return {};
  return std::vector<uint8_t>(data, data + capacity);
}

JavaLocalRef<jobject> NewJavaOwnedDirectBuffer(JNIEnv* env, const uint8_t* data, size_t size) {
  jclass clazz = LazyGetClass(env, "java/nio/ByteBuffer", &g_byte_buffer_class);
  jmethodID allocate = LazyGetStaticMethodId(env, clazz, "allocateDirect",
                                             "(I)Ljava/nio/ByteBuffer;", &g_allocate_direct);
  if (size > 0x7fffffff) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> buffer(
      env, env->CallStaticObjectMethod(clazz, allocate, static_cast<jint>(size)));
  if (ClearPendingException(env, "ByteBuffer.allocateDirect") || buffer.is_null()) {
    return JavaLocalRef<jobject>();
  }
  void* address = env->GetDirectBufferAddress(buffer.obj());
  if (address == nullptr) return JavaLocalRef<jobject>();
  if (size > 0) std::memcpy(address, data, size);
  return buffer;
}

JavaLocalRef<jobject> NativeToJavaCodecMetadata(JNIEnv* env, const std::vector<uint8_t>& metadata) {
  if (metadata.empty()) return JavaLocalRef<jobject>();
  jclass clazz = LazyGetClass(env, kCodecSpecificInfoClass, &g_codec_specific_info_class);
  jmethodID ctor = LazyGetMethodId(env, clazz, "<init>", "(Ljava/nio/ByteBuffer;)V",
                                   &g_codec_specific_info_ctor);
  JavaLocalRef<jobject> buffer = NewJavaOwnedDirectBuffer(env, metadata.data(), metadata.size());
  if (buffer.is_null()) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> info(env, env->NewObject(clazz, ctor, buffer.obj()));
  if (ClearPendingException(env, "CodecSpecificInfo.<init>")) return JavaLocalRef<jobject>();
  return info;
}

JavaLocalRef<jobject> NativeToJavaCodecSpecificInfo(JNIEnv* env, const CodecSpecificInfo* info) {
  if (info == nullptr) return JavaLocalRef<jobject>();
  return NativeToJavaCodecMetadata(env, info->metadata);
}

JavaLocalRef<jobject> FrameTypeToJava(JNIEnv* env, int32_t frame_type) {
  jclass clazz = LazyGetClass(env, kFrameTypeClass, &g_frame_type_class);
  jmethodID from_index = LazyGetStaticMethodId(
      env, clazz, "fromNativeIndex", "(I)Lio/qovix/base/internal/video/EncodedImage$FrameType;",
      &g_from_native_index);
  JavaLocalRef<jobject> type(env, env->CallStaticObjectMethod(clazz, from_index, frame_type));
  if (ClearPendingException(env, "EncodedImage.FrameType.fromNativeIndex")) {
    return JavaLocalRef<jobject>();
  }
  return type;
}

JavaLocalRef<jobject> EncodedImageToJava(JNIEnv* env, const EncodedImage& image) {
  jclass clazz = LazyGetClass(env, kEncodedImageClass, &g_encoded_image_class);
  jmethodID ctor = LazyGetMethodId(
      env, clazz, "<init>",
      "(Ljava/nio/ByteBuffer;IIJLio/qovix/base/internal/video/EncodedImage$FrameType;IZ"
      "Ljava/lang/Integer;)V",
      &g_encoded_image_ctor);
  JavaLocalRef<jobject> buffer = NewJavaOwnedDirectBuffer(env, image.buffer, image._length);
  if (buffer.is_null()) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> frame_type = FrameTypeToJava(env, image.frame_type);
  if (frame_type.is_null()) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> qp;
  if (image.qp_ != -1) qp = IntToJavaInteger(env, image.qp_);
  JavaLocalRef<jobject> j_image(
      env, env->NewObject(clazz, ctor, buffer.obj(), static_cast<jint>(image.encoded_width),
                          static_cast<jint>(image.encoded_height),
                          static_cast<jlong>(image.capture_time_ms * 1000000), frame_type.obj(),
                          static_cast<jint>(image.rotation),
                          static_cast<jboolean>(image.complete_frame), qp.obj()));
  if (ClearPendingException(env, "EncodedImage.<init>")) return JavaLocalRef<jobject>();
  return j_image;
}

JavaLocalRef<jobjectArray> FrameTypesToJavaArray(JNIEnv* env,
                                                 const std::vector<FrameType>& frame_types) {
  jclass clazz = LazyGetClass(env, kFrameTypeClass, &g_frame_type_class);
  JavaLocalRef<jobjectArray> array(
      env, env->NewObjectArray(static_cast<jsize>(frame_types.size()), clazz, nullptr));
  if (ClearPendingException(env, "FrameTypesToJavaArray") || array.is_null()) {
    return JavaLocalRef<jobjectArray>();
  }
  for (size_t i = 0; i < frame_types.size(); ++i) {
    JavaLocalRef<jobject> type = FrameTypeToJava(env, frame_types[i]);
    if (type.is_null()) return JavaLocalRef<jobjectArray>();
    env->SetObjectArrayElement(array.obj(), static_cast<jsize>(i), type.obj());
  }
  return array;
}

}  // namespace jni
}  // namespace webrtc

jboolean JNICALL Java_io_qovix_base_internal_video_H264Utils_nativeIsSameH264Profile(
    JNIEnv* env, jclass, jobject j_params1, jobject j_params2) {
  const auto params1 = webrtc::JavaMapToStdStringMap(env, j_params1);
  const auto params2 = webrtc::JavaMapToStdStringMap(env, j_params2);
  return static_cast<jboolean>(webrtc::H264::IsSameH264Profile(params1, params2));
}
