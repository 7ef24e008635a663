#include "media_engine2/webrtc/sdk/android/src/jni/software_codec_natives.h"

#include <memory>

#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/jni_natives.h"
#include "media_engine2/webrtc/sdk/android/src/jni/register_natives.h"

QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_video_H264Decoder_nativeCreateDecoder(
    JNIEnv* /*env*/, jclass /*clazz*/) {
  return reinterpret_cast<jlong>(webrtc::CreateH264SoftwareDecoder().release());
}

QOVIX_JNI_EXPORT jboolean JNICALL
Java_io_qovix_base_internal_video_H264Decoder_nativeIsSupported(JNIEnv* /*env*/, jclass /*clazz*/) {
  return webrtc::ListH264Formats().empty() ? JNI_FALSE : JNI_TRUE;
}

QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_video_H264Encoder_nativeCreateEncoder(
    JNIEnv* /*env*/, jclass /*clazz*/) {
  const cricket::VideoCodecDescription codec("H264");
  return reinterpret_cast<jlong>(webrtc::CreateH264SoftwareEncoder(codec).release());
}

QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_video_VP8Decoder_nativeCreateDecoder(
    JNIEnv* /*env*/, jclass /*clazz*/) {
  return reinterpret_cast<jlong>(
      static_cast<webrtc::VideoDecoder*>(new webrtc::LibvpxVp8Decoder()));
}

// No VP8 encoder and no VP9 codec in this build.
QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_video_VP8Encoder_nativeCreateEncoder(
    JNIEnv* /*env*/, jclass /*clazz*/) {
  return 0;
}

QOVIX_JNI_EXPORT jlong JNICALL Java_io_qovix_base_internal_video_VP9Decoder_nativeCreateDecoder(
    JNIEnv* /*env*/, jclass /*clazz*/) {
  return 0;
}

QOVIX_JNI_EXPORT jboolean JNICALL
Java_io_qovix_base_internal_video_VP9Decoder_nativeIsSupported(JNIEnv* /*env*/, jclass /*clazz*/) {
  return JNI_FALSE;
}

namespace webrtc {
namespace jni {

#define QOVIX_CODEC_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

void RegisterSoftwareCodecNatives(JNIEnv* env) {
  const JNINativeMethod h264_decoder[] = {
      QOVIX_CODEC_NATIVE("nativeCreateDecoder", "()J",
                         Java_io_qovix_base_internal_video_H264Decoder_nativeCreateDecoder),
      QOVIX_CODEC_NATIVE("nativeIsSupported", "()Z",
                         Java_io_qovix_base_internal_video_H264Decoder_nativeIsSupported),
  };
  const JNINativeMethod h264_encoder[] = {
      QOVIX_CODEC_NATIVE("nativeCreateEncoder", "()J",
                         Java_io_qovix_base_internal_video_H264Encoder_nativeCreateEncoder),
      QOVIX_CODEC_NATIVE("nativeIsSupported", "()Z",
                         Java_io_qovix_base_internal_video_H264Decoder_nativeIsSupported),
  };
  const JNINativeMethod vp8_decoder[] = {
      QOVIX_CODEC_NATIVE("nativeCreateDecoder", "()J",
                         Java_io_qovix_base_internal_video_VP8Decoder_nativeCreateDecoder),
  };
  const JNINativeMethod vp8_encoder[] = {
      QOVIX_CODEC_NATIVE("nativeCreateEncoder", "()J",
                         Java_io_qovix_base_internal_video_VP8Encoder_nativeCreateEncoder),
  };
  const JNINativeMethod vp9_decoder[] = {
      QOVIX_CODEC_NATIVE("nativeCreateDecoder", "()J",
                         Java_io_qovix_base_internal_video_VP9Decoder_nativeCreateDecoder),
      QOVIX_CODEC_NATIVE("nativeIsSupported", "()Z",
                         Java_io_qovix_base_internal_video_VP9Decoder_nativeIsSupported),
  };
  const JNINativeMethod vp9_encoder[] = {
      QOVIX_CODEC_NATIVE("nativeCreateEncoder", "()J",
                         Java_io_qovix_base_internal_video_VP9Decoder_nativeCreateDecoder),
      QOVIX_CODEC_NATIVE("nativeIsSupported", "()Z",
                         Java_io_qovix_base_internal_video_VP9Decoder_nativeIsSupported),
  };
  RegisterClassNatives(env, "io/qovix/base/internal/video/H264Decoder", h264_decoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/H264Encoder", h264_encoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VP8Decoder", vp8_decoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VP8Encoder", vp8_encoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VP9Decoder", vp9_decoder);
  RegisterClassNatives(env, "io/qovix/base/internal/video/VP9Encoder", vp9_encoder);
}

}  // namespace jni
}  // namespace webrtc
