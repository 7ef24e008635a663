#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_CODEC_FACTORY_JNI_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_CODEC_FACTORY_JNI_H_

// Java codec factories and codecs as engine factories and codecs. Any thread
// may call, with its own environment; a Java exception is printed, cleared
// and logged, and the call answers null or an empty list.

#include <jni.h>

#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/media/engine/video_encoder_factories.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/scoped_java_ref.h"

namespace webrtc {
namespace jni {

// Over a Java VideoDecoderFactory. Decoders are software unless the format
// asks for hardware with "enable_hw_decoder" exactly "true".
class VideoDecoderFactoryWrapper : public VideoDecoderFactory {
 public:
  VideoDecoderFactoryWrapper(JNIEnv* env, jobject j_factory);
  ~VideoDecoderFactoryWrapper() override;
  // Asks Java every time.
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override;
  std::unique_ptr<VideoDecoder> CreateDecoder(const SdpVideoFormat& format) override;

 private:
  JavaGlobalRef<jobject> j_factory_;
};

// Over a Java VideoEncoderFactory. Encoders are hardware unless the format
// has "enable_hw_encoder" with any value but exactly "true".
class VideoEncoderFactoryWrapper : public VideoEncoderFactory {
 public:
  // `flag` goes unchanged to Java's getSupportedCodecs and createEncoder.
  VideoEncoderFactoryWrapper(JNIEnv* env, jobject j_factory, bool flag);
  ~VideoEncoderFactoryWrapper() override;
  // The list read once at construction.
  std::vector<SdpVideoFormat> GetSupportedCodecs() const override;
  CodecInfo QueryEncoderSupport(const SdpVideoFormat& format) const override;
  std::unique_ptr<VideoEncoder> CreateEncoder(const SdpVideoFormat& format) override;

 private:
  JavaGlobalRef<jobject> j_factory_;
  std::vector<SdpVideoFormat> supported_formats_;
  const bool flag_;
};

// The native codec the Java object stands for (createNativeVideoDecoder /
// createNativeVideoEncoder nonzero), else a new wrapper driving it. Null for
// a null Java codec.
std::unique_ptr<VideoDecoder> JavaToNativeDecoder(JNIEnv* env, jobject j_decoder);
std::unique_ptr<VideoEncoder> JavaToNativeEncoder(JNIEnv* env, jobject j_encoder);

std::unique_ptr<VideoDecoderFactory> WrapJavaDecoderFactory(JNIEnv* env, jobject j_factory);
std::unique_ptr<VideoEncoderFactory> WrapJavaEncoderFactory(JNIEnv* env, jobject j_factory,
                                                            bool flag);

// The engine's decoders: the Java DefaultVideoDecoderFactory (no EGL
// context) behind a native factory.
std::unique_ptr<VideoDecoderFactory> CreateJavaDefaultDecoderFactory(JNIEnv* env);
// The Java HardwareVideoEncoderFactory over the shared EGL context; null when
// Java cannot make one.
std::unique_ptr<VideoEncoderFactory> CreateJavaHardwareEncoderFactory(JNIEnv* env);

// The engine's encoder factory with the Java hardware factory behind id 7
// (made, on first need, on the asking thread's environment).
std::shared_ptr<QovixVideoEncoderFactory> CreateQovixVideoEncoderFactoryWithJava();

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_VIDEO_CODEC_FACTORY_JNI_H_
