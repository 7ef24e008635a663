#include <string>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/android_video_track_source.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_decoder.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_encoder.h"
#include "media_engine2/webrtc/sdk/android/src/jni/register_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/software_codec_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"

namespace webrtc {
namespace jni {

namespace {

#define QOVIX_VIDEO_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

constexpr char kBb[] = "Ljava/nio/ByteBuffer;";

}  // namespace

void RegisterVideoNatives(JNIEnv* env) {
  static const std::string kI420Crop = std::string("(") + kBb + "I" + kBb + "I" + kBb + "IIIII" +
                                       kBb + "I" + kBb + "I" + kBb + "III)V";
  static const std::string kNv12Crop =
      std::string("(IIIIII") + kBb + "IIII" + kBb + "I" + kBb + "I" + kBb + "I)V";
  static const std::string kNv21Crop =
      std::string("(IIIIII[BII") + kBb + "I" + kBb + "I" + kBb + "I)V";
  static const std::string kCopyPlane = std::string("(") + kBb + "I" + kBb + "III)V";
  static const std::string kI420Copy =
      std::string("(") + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "III)V";
  static const std::string kI420ToNv12 =
      std::string("(") + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "III)V";
  static const std::string kI420Rotate =
      std::string("(") + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "I" + kBb + "IIII)V";
  const JNINativeMethod i420[] = {
      QOVIX_VIDEO_NATIVE("nativeCropAndScaleI420", kI420Crop.c_str(),
                         Java_io_qovix_base_JavaI420Buffer_nativeCropAndScaleI420)};
  const JNINativeMethod nv12[] = {QOVIX_VIDEO_NATIVE(
      "nativeCropAndScale", kNv12Crop.c_str(), Java_io_qovix_base_NV12Buffer_nativeCropAndScale)};
  const JNINativeMethod nv21[] = {QOVIX_VIDEO_NATIVE(
      "nativeCropAndScale", kNv21Crop.c_str(), Java_io_qovix_base_NV21Buffer_nativeCropAndScale)};
  const JNINativeMethod yuv[] = {
      QOVIX_VIDEO_NATIVE("nativeCopyPlane", kCopyPlane.c_str(),
                         Java_io_qovix_base_internal_video_YuvHelper_nativeCopyPlane),
      QOVIX_VIDEO_NATIVE("nativeI420Copy", kI420Copy.c_str(),
                         Java_io_qovix_base_internal_video_YuvHelper_nativeI420Copy),
      QOVIX_VIDEO_NATIVE("nativeI420ToNV12", kI420ToNv12.c_str(),
                         Java_io_qovix_base_internal_video_YuvHelper_nativeI420ToNV12),
      QOVIX_VIDEO_NATIVE("nativeI420Rotate", kI420Rotate.c_str(),
                         Java_io_qovix_base_internal_video_YuvHelper_nativeI420Rotate),
  };
  const JNINativeMethod h264[] = {
      QOVIX_VIDEO_NATIVE("nativeIsSameH264Profile", "(Ljava/util/Map;Ljava/util/Map;)Z",
                         Java_io_qovix_base_internal_video_H264Utils_nativeIsSameH264Profile)};
  const JNINativeMethod decoder[] = {QOVIX_VIDEO_NATIVE(
      "nativeOnDecodedFrame",
      "(JLio/qovix/base/VideoFrame;Ljava/lang/Integer;Ljava/lang/Integer;"
      "Lio/qovix/base/internal/video/CodecSpecificInfo;)V",
      Java_io_qovix_base_internal_video_VideoDecoderWrapper_nativeOnDecodedFrame)};
  const JNINativeMethod encoder[] = {QOVIX_VIDEO_NATIVE(
      "nativeOnEncodedFrame",
      "(JLjava/nio/ByteBuffer;IIJIIZLjava/lang/Integer;"
      "Lio/qovix/base/internal/video/CodecSpecificInfo;)V",
      Java_io_qovix_base_internal_video_VideoEncoderWrapper_nativeOnEncodedFrame)};
  const JNINativeMethod decoder_fallback[] = {QOVIX_VIDEO_NATIVE(
      "nativeCreateDecoder",
      "(Lio/qovix/base/internal/video/VideoDecoder;Lio/qovix/base/internal/video/VideoDecoder;)J",
      Java_io_qovix_base_internal_video_VideoDecoderFallback_nativeCreateDecoder)};
  const JNINativeMethod encoder_fallback[] = {QOVIX_VIDEO_NATIVE(
      "nativeCreateEncoder",
      "(Lio/qovix/base/internal/video/VideoEncoder;Lio/qovix/base/internal/video/VideoEncoder;)J",
      Java_io_qovix_base_internal_video_VideoEncoderFallback_nativeCreateEncoder)};
  const JNINativeMethod mediacodec_decoder[] = {QOVIX_VIDEO_NATIVE(
      "nativeCreateDecoder", "(Ljava/lang/String;Z)J",
      Java_io_qovix_base_internal_video_MediaCodecVideoDecoder_nativeCreateDecoder)};
  static const std::string kFillInput = std::string("(JI") + kBb + "I" + kBb + "I" + kBb + "I)Z";
  const JNINativeMethod mediacodec_encoder[] = {
      QOVIX_VIDEO_NATIVE(
          "nativeCreateEncoder", "(Lio/qovix/base/internal/video/VideoCodecInfo;Z)J",
          Java_io_qovix_base_internal_video_MediaCodecVideoEncoder_nativeCreateEncoder),
      QOVIX_VIDEO_NATIVE(
          "nativeFillInputBuffer", kFillInput.c_str(),
          Java_io_qovix_base_internal_video_MediaCodecVideoEncoder_nativeFillInputBuffer),
  };
  RegisterClassNatives(env, "io/qovix/base/JavaI420Buffer", i420);
  RegisterClassNatives(env, "io/qovix/base/internal/video/MediaCodecVideoDecoder",
                       mediacodec_decoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/MediaCodecVideoEncoder",
                       mediacodec_encoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VideoDecoderFallback", decoder_fallback);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VideoEncoderFallback", encoder_fallback);
  RegisterClassNatives(env, "io/qovix/base/NV12Buffer", nv12);
  RegisterClassNatives(env, "io/qovix/base/NV21Buffer", nv21);
  RegisterClassNatives(env, "io/qovix/base/internal/video/YuvHelper", yuv);
  RegisterClassNatives(env, "io/qovix/base/internal/video/H264Utils", h264);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VideoDecoderWrapper", decoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VideoEncoderWrapper", encoder);
  RegisterTrackSourceNatives(env);
  RegisterSoftwareCodecNatives(env);
}

}  // namespace jni
}  // namespace webrtc
