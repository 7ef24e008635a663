#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_ENCODER_INTERNAL_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_ENCODER_INTERNAL_H_

// What the encoder's input side and output side share: the Java class and
// method handles and the output polling task.

#include <jni.h>

#include <atomic>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_encoder.h"
#include "media_engine2/webrtc/video/weak_flag.h"

namespace webrtc {
namespace jni {

constexpr uint32_t kMediaCodecPollMs = 10;
constexpr uint32_t kMediaCodecPollNoFramesMs = 100;

jclass MediaCodecEncoderClass(JNIEnv* env);

// A method of the Java encoder, looked up once.
#define QOVIX_ENCODER_METHOD(cell, name, signature)                                   \
  [env]() {                                                                           \
    static std::atomic<jmethodID> cell{nullptr};                                      \
    return LazyGetMethodId(env, MediaCodecEncoderClass(env), name, signature, &cell); \
  }()

// Thread: the encoder's queue; it collects output there and posts itself again.
// It ends when the encoder released, re-configured or went away (its reference
// is then invalid), and parks itself in the encoder when that is not
// configured.
class MediaCodecVideoEncoder::OutputPollTask : public rtc::PostedTask {
 public:
  OutputPollTask(WeakReference weak, MediaCodecVideoEncoder* encoder)
      : weak_(std::move(weak)), encoder_(encoder) {}
  bool Run() override;

 private:
  WeakReference weak_;
  MediaCodecVideoEncoder* const encoder_;
};

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_ENCODER_INTERNAL_H_
