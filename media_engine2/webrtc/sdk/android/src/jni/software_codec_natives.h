#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_SOFTWARE_CODEC_NATIVES_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_SOFTWARE_CODEC_NATIVES_H_

// The natives through which the Java codec classes obtain native software
// codecs: H.264 (libavcodec decoder, OpenH264 encoder) and the VP8 decoder;
// there is no VP8 encoder and no VP9 codec (creation answers 0). Each
// created codec's address passes to Java, which owns it from then on.

#include <jni.h>

namespace webrtc {
namespace jni {

// Registers the natives of H264Decoder/Encoder, VP8Decoder/Encoder and
// VP9Decoder/Encoder.
void RegisterSoftwareCodecNatives(JNIEnv* env);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_SOFTWARE_CODEC_NATIVES_H_
