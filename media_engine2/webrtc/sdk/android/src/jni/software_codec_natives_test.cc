#include "media_engine2/webrtc/sdk/android/src/jni/software_codec_natives.h"

#include <jni.h>

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "testing/jvm/jni_test.h"

namespace webrtc {
namespace jni {
namespace {

using qovix::testing::JniTest;

class SoftwareCodecNativesTest : public JniTest {
 protected:
  jlong Create(const std::string& name) {
    jclass clazz = env_->FindClass(("io/qovix/base/internal/video/" + name).c_str());
    const jlong handle =
        env_->CallStaticLongMethod(clazz, env_->GetStaticMethodID(clazz, "createNative", "()J"));
    EXPECT_FALSE(env_->ExceptionCheck());
    return handle;
  }
  bool Supported(const std::string& name) {
    jclass clazz = env_->FindClass(("io/qovix/base/internal/video/" + name).c_str());
    const jboolean supported =
        env_->CallStaticBooleanMethod(clazz, env_->GetStaticMethodID(clazz, "isSupported", "()Z"));
    EXPECT_FALSE(env_->ExceptionCheck());
    return supported == JNI_TRUE;
  }
};

TEST_F(SoftwareCodecNativesTest, CodecsThisBuildHasAreMadeOthersAnswerZero) {
  struct Case {
    const char* java_class;
    bool decoder;
    const char* implementation;  // null: no codec
  };
  const Case cases[] = {
      {"H264Decoder", true, "FFmpeg"}, {"H264Encoder", false, "q264"},
      {"VP8Decoder", true, "libvpx"},  {"VP8Encoder", false, nullptr},
      {"VP9Decoder", true, nullptr},   {"VP9Encoder", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.java_class);
    const jlong handle = Create(c.java_class);
    if (c.implementation == nullptr) {
      EXPECT_EQ(handle, 0);
      continue;
    }
    ASSERT_NE(handle, 0);
    // Java owns the codec; here the test takes it back.
    std::string name;
    if (c.decoder) {
      std::unique_ptr<VideoDecoder> decoder(reinterpret_cast<VideoDecoder*>(handle));
      name = decoder->GetImplementationName();
    } else {
      std::unique_ptr<VideoEncoder> encoder(reinterpret_cast<VideoEncoder*>(handle));
      name = encoder->GetImplementationName();
    }
    EXPECT_NE(name.find(c.implementation), std::string::npos) << name;
  }
  EXPECT_TRUE(Supported("H264Decoder"));
  EXPECT_TRUE(Supported("H264Encoder"));
  EXPECT_FALSE(Supported("VP9Decoder"));
  EXPECT_FALSE(Supported("VP9Encoder"));
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
