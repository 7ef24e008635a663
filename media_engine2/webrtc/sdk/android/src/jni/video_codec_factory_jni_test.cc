// The Java codec factory wrappers, the fallback natives and the EGL provider.

#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_factory_jni.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_decoder_wrapper.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_encoder_wrapper.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace jni {
namespace {

class CodecFactoryJniTest : public qovix::testing::JniTest {
 protected:
  // The requests a stand-in factory recorded since the last call, and clears them.
  std::vector<std::string> TakeRequests(const char* factory_class) {
    jclass clazz = env_->FindClass(factory_class);
    jobject list = env_->GetStaticObjectField(
        clazz, env_->GetStaticFieldID(clazz, "requests", "Ljava/util/List;"));
    jclass list_class = env_->FindClass("java/util/List");
    const jint n = env_->CallIntMethod(list, env_->GetMethodID(list_class, "size", "()I"));
    std::vector<std::string> out;
    jmethodID get = env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;");
    for (jint i = 0; i < n; ++i) {
      auto item = static_cast<jstring>(env_->CallObjectMethod(list, get, i));
      out.push_back(JavaToStdString(env_, item));
      env_->DeleteLocalRef(item);
    }
    env_->CallVoidMethod(list, env_->GetMethodID(list_class, "clear", "()V"));
    EXPECT_FALSE(env_->ExceptionCheck());
    return out;
  }
  jobject New(const char* class_name, const char* signature, jobject arg = nullptr) {
    jclass clazz = env_->FindClass(class_name);
    jobject obj = env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", signature), arg);
    EXPECT_FALSE(env_->ExceptionCheck());
    return obj;
  }
  jobject StandIn(const char* class_name, const char* codec, bool encoder) {
    jclass clazz = env_->FindClass(class_name);
    JavaLocalRef<jstring> name = NativeToJavaString(env_, codec);
    jobject obj =
        encoder
            ? env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(Ljava/lang/String;Z)V"),
                              name.obj(), JNI_TRUE)
            : env_->NewObject(clazz, env_->GetMethodID(clazz, "<init>", "(Ljava/lang/String;)V"),
                              name.obj());
    EXPECT_FALSE(env_->ExceptionCheck());
    return obj;
  }
  int InitCalls(jobject codec) {
    return env_->GetIntField(codec,
                             env_->GetFieldID(env_->GetObjectClass(codec), "initCalls", "I"));
  }
};

constexpr char kDecoderFactory[] = "io/qovix/base/internal/video/DefaultVideoDecoderFactory";
constexpr char kEncoderFactory[] = "io/qovix/base/internal/video/HardwareVideoEncoderFactory";

TEST_F(CodecFactoryJniTest, DecoderFactoryAsksForHardwareOnlyWhenExactlyTrue) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  std::unique_ptr<VideoDecoderFactory> factory = CreateJavaDefaultDecoderFactory(env_);
  ASSERT_NE(factory, nullptr);
  const std::vector<SdpVideoFormat> formats = factory->GetSupportedCodecs();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].name, "VP8");
  EXPECT_EQ(formats[1].name, "H264");
  TakeRequests(kDecoderFactory);
  // Java's decoders stand for native ones: MediaCodec for H264 in
  // hardware, the software decoders otherwise.
  const struct {
    const char* name;
    const char* value;  // null: no parameter
    const char* request;
    const char* implementation;
  } kCases[] = {
      {"VP8", nullptr, "VP8/false", "libvpx"},   {"VP8", "true", "VP8/true", "libvpx"},
      {"VP8", "True", "VP8/false", "libvpx"},    {"VP8", "1", "VP8/false", "libvpx"},
      {"H264", nullptr, "H264/false", "FFmpeg"}, {"H264", "true", "H264/true", "MediaCodec"}};
  for (const auto& c : kCases) {
    SdpVideoFormat format(c.name);
    if (c.value != nullptr) format.parameters["enable_hw_decoder"] = c.value;
    std::unique_ptr<VideoDecoder> decoder = factory->CreateDecoder(format);
    ASSERT_NE(decoder, nullptr);
    EXPECT_STREQ(decoder->GetImplementationName(), c.implementation);
    EXPECT_EQ(TakeRequests(kDecoderFactory), std::vector<std::string>{c.request});
  }
  EXPECT_EQ(log.count("Decoder use: swdec"), 4);
  EXPECT_EQ(log.count("Decoder use: hwdec"), 2);
  EXPECT_EQ(factory->CreateDecoder(SdpVideoFormat("AV1")), nullptr);
}

TEST_F(CodecFactoryJniTest, EncoderFactoryDefaultsToHardware) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  jobject j_factory = New(kEncoderFactory, "(Lio/qovix/base/internal/video/EglBase$Context;ZZ)V");
  VideoEncoderFactoryWrapper factory(env_, j_factory, true);
  const std::vector<SdpVideoFormat> formats = factory.GetSupportedCodecs();
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].parameters.at("profile-level-id"), "42e01f");
  TakeRequests(kEncoderFactory);
  const struct {
    const char* value;
    const char* request;
  } kCases[] = {{nullptr, "H264/true/true"},
                {"true", "H264/true/true"},
                {"false", "H264/true/false"},
                {"TRUE", "H264/true/false"}};
  for (const auto& c : kCases) {
    SdpVideoFormat format("H264");
    if (c.value != nullptr) format.parameters["enable_hw_encoder"] = c.value;
    std::unique_ptr<VideoEncoder> encoder = factory.CreateEncoder(format);
    ASSERT_NE(encoder, nullptr);
    // In hardware Java hands over the native MediaCodec encoder; its
    // software stand-in is driven through the wrapper.
    const std::string request = c.request;
    const bool hardware = request.substr(request.rfind('/') + 1) == "true";
    EXPECT_STREQ(encoder->GetImplementationName(), hardware ? "MediaCodec" : "StandInEncoder.H264");
    EXPECT_EQ(TakeRequests(kEncoderFactory), std::vector<std::string>{c.request});
  }
  // The query always asks for hardware and never reports an internal source.
  SdpVideoFormat software("H264", {{"enable_hw_encoder", "false"}});
  const VideoEncoderFactory::CodecInfo info = factory.QueryEncoderSupport(software);
  EXPECT_TRUE(info.is_hardware_accelerated);
  EXPECT_FALSE(info.has_internal_source);
  EXPECT_EQ(TakeRequests(kEncoderFactory), std::vector<std::string>{"H264/true/true"});
  const VideoEncoderFactory::CodecInfo none = factory.QueryEncoderSupport(SdpVideoFormat("VP8"));
  EXPECT_FALSE(none.is_hardware_accelerated);
  EXPECT_TRUE(log.contains("java video encoder is nullptr."));
  EXPECT_EQ(factory.CreateEncoder(SdpVideoFormat("VP8")), nullptr);
}

// A native decoder a Java object may stand for.
class NativeDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage&, bool, const CodecSpecificInfo*, int64_t) override {
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(Callback*) override { return 0; }
  int32_t Release() override { return 0; }
  const char* GetImplementationName() const override { return "native"; }
};

TEST_F(CodecFactoryJniTest, JavaCodecsStandingForNativeOnesAreNotWrapped) {
  jobject j_decoder = StandIn("io/qovix/testing/StandInVideoDecoder", "VP8", false);
  auto* native = new NativeDecoder();
  env_->SetLongField(j_decoder,
                     env_->GetFieldID(env_->GetObjectClass(j_decoder), "nativeDecoder", "J"),
                     JlongFromPointer<VideoDecoder>(native));
  std::unique_ptr<VideoDecoder> decoder = JavaToNativeDecoder(env_, j_decoder);
  EXPECT_EQ(decoder.get(), native);
  EXPECT_EQ(JavaToNativeDecoder(env_, nullptr), nullptr);
  jobject plain = StandIn("io/qovix/testing/StandInVideoDecoder", "VP8", false);
  std::unique_ptr<VideoDecoder> wrapped = JavaToNativeDecoder(env_, plain);
  EXPECT_STREQ(wrapped->GetImplementationName(), "StandInDecoder.VP8");
}

TEST_F(CodecFactoryJniTest, FallbackNativesPutTheFirstArgumentInTheFallbackPlace) {
  jobject fallback = StandIn("io/qovix/testing/StandInVideoDecoder", "VP8", false);
  jobject primary = StandIn("io/qovix/testing/StandInVideoDecoder", "VP8", false);
  jclass clazz = env_->FindClass("io/qovix/base/internal/video/VideoDecoderFallback");
  jobject both = env_->NewObject(clazz,
                                 env_->GetMethodID(clazz, "<init>",
                                                   "(Lio/qovix/base/internal/video/VideoDecoder;"
                                                   "Lio/qovix/base/internal/video/VideoDecoder;)V"),
                                 fallback, primary);
  jobject neither =
      env_->NewObject(clazz,
                      env_->GetMethodID(clazz, "<init>",
                                        "(Lio/qovix/base/internal/video/VideoDecoder;"
                                        "Lio/qovix/base/internal/video/VideoDecoder;)V"),
                      nullptr, nullptr);
  // Null codecs give no native decoder.
  EXPECT_EQ(env_->GetLongField(neither, env_->GetFieldID(clazz, "nativeDecoder", "J")), 0);
  std::unique_ptr<VideoDecoder> decoder(PointerFromJlong<VideoDecoder>(
      env_->GetLongField(both, env_->GetFieldID(clazz, "nativeDecoder", "J"))));
  ASSERT_NE(decoder, nullptr);
  VideoCodec settings;
  settings.codecType = kVideoCodecVP8;
  EXPECT_EQ(decoder->InitDecode(&settings, 1), 0);
  EXPECT_EQ(InitCalls(primary), 1);
  EXPECT_EQ(InitCalls(fallback), 0);

  jobject enc_fallback = StandIn("io/qovix/testing/StandInVideoEncoder", "H264", true);
  jobject enc_primary = StandIn("io/qovix/testing/StandInVideoEncoder", "H264", true);
  jclass enc_class = env_->FindClass("io/qovix/base/internal/video/VideoEncoderFallback");
  jobject enc_both =
      env_->NewObject(enc_class,
                      env_->GetMethodID(enc_class, "<init>",
                                        "(Lio/qovix/base/internal/video/VideoEncoder;"
                                        "Lio/qovix/base/internal/video/VideoEncoder;)V"),
                      enc_fallback, enc_primary);
  std::unique_ptr<VideoEncoder> encoder(PointerFromJlong<VideoEncoder>(
      env_->GetLongField(enc_both, env_->GetFieldID(enc_class, "nativeEncoder", "J"))));
  ASSERT_NE(encoder, nullptr);
  VideoCodec enc_settings;
  enc_settings.codecType = kVideoCodecH264;
  enc_settings.width = 16;
  enc_settings.height = 16;
  EXPECT_EQ(encoder->InitEncode(&enc_settings, 1, 1200), 0);
  EXPECT_EQ(InitCalls(enc_primary), 1);
  EXPECT_EQ(InitCalls(enc_fallback), 0);
}

// One test: the provider is process-wide and set once.
TEST_F(CodecFactoryJniTest, EglProviderBeforeAndAfterInit) {
  qovix::testing::RtcLogLines log(rtc::LS_ERROR);
  EXPECT_TRUE(GetLocalEglBaseContext(env_).is_null());
  EXPECT_TRUE(log.contains("InitGlobalEglProvider forgot to run?"));
  // The hardware factory is still made, over no context.
  std::unique_ptr<VideoEncoderFactory> early = CreateJavaHardwareEncoderFactory(env_);
  EXPECT_NE(early, nullptr);

  InitGlobalEglProvider(env_);
  EXPECT_TRUE(GetLocalEglBaseContext(env_).is_null());  // the provider has no context yet
  jclass provider_class = env_->FindClass("io/qovix/rtc2/gl/EglBaseProvider");
  jobject provider = env_->CallStaticObjectMethod(
      provider_class,
      env_->GetStaticMethodID(provider_class, "instance", "()Lio/qovix/rtc2/gl/EglBaseProvider;"));
  jclass context_class = env_->FindClass("io/qovix/base/internal/video/EglBase$Context");
  ASSERT_NE(context_class, nullptr);
  jobject context = env_->CallStaticObjectMethod(
      env_->FindClass("io/qovix/testing/StandInEglContext"),
      env_->GetStaticMethodID(env_->FindClass("io/qovix/testing/StandInEglContext"), "create",
                              "(J)Lio/qovix/base/internal/video/EglBase$Context;"),
      static_cast<jlong>(42));
  ASSERT_FALSE(env_->ExceptionCheck());
  env_->SetObjectField(provider,
                       env_->GetFieldID(provider_class, "localContext",
                                        "Lio/qovix/base/internal/video/EglBase$Context;"),
                       context);
  JavaLocalRef<jobject> got = GetLocalEglBaseContext(env_);
  EXPECT_TRUE(env_->IsSameObject(got.obj(), context));

  // The engine factory's hardware candidate comes from Java.
  std::shared_ptr<QovixVideoEncoderFactory> engine = CreateQovixVideoEncoderFactoryWithJava();
  TakeRequests(kEncoderFactory);
  std::unique_ptr<VideoEncoder> hardware =
      engine->CreateEncoderById(kEncoderImplHardware, SdpVideoFormat("H264"));
  ASSERT_NE(hardware, nullptr);
  EXPECT_STREQ(hardware->GetImplementationName(), "MediaCodec");
  jclass factory_class = env_->FindClass(kEncoderFactory);
  jobject made_with = env_->GetStaticObjectField(
      factory_class, env_->GetStaticFieldID(factory_class, "lastSharedContext",
                                            "Lio/qovix/base/internal/video/EglBase$Context;"));
  EXPECT_TRUE(env_->IsSameObject(made_with, context));
  EXPECT_EQ(TakeRequests(kEncoderFactory), std::vector<std::string>{"H264/true/true"});
  env_->SetObjectField(provider,
                       env_->GetFieldID(provider_class, "localContext",
                                        "Lio/qovix/base/internal/video/EglBase$Context;"),
                       nullptr);
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
