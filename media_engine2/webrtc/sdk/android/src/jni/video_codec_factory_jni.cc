#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_factory_jni.h"

#include <atomic>
#include <utility>

#include "media_engine2/qovix/modules/gl/android/jni/android_egl_provider.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder_software_fallback_wrapper.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_software_fallback_wrapper.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/class_loader.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_decoder_wrapper.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_encoder_wrapper.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"

namespace webrtc {
namespace jni {

namespace {

constexpr char kDecoderFactoryClass[] = "io/qovix/base/internal/video/VideoDecoderFactory";
constexpr char kEncoderFactoryClass[] = "io/qovix/base/internal/video/VideoEncoderFactory";
constexpr char kDecoderClass[] = "io/qovix/base/internal/video/VideoDecoder";
constexpr char kEncoderClass[] = "io/qovix/base/internal/video/VideoEncoder";

std::atomic<jclass> g_decoder_factory_class{nullptr};
std::atomic<jclass> g_encoder_factory_class{nullptr};
std::atomic<jclass> g_decoder_class{nullptr};
std::atomic<jclass> g_encoder_class{nullptr};
std::atomic<jmethodID> g_decoder_supported{nullptr};
std::atomic<jmethodID> g_create_decoder{nullptr};
std::atomic<jmethodID> g_encoder_supported{nullptr};
std::atomic<jmethodID> g_create_encoder{nullptr};
std::atomic<jmethodID> g_native_decoder{nullptr};
std::atomic<jmethodID> g_native_encoder{nullptr};
std::atomic<jmethodID> g_is_hardware{nullptr};

std::vector<SdpVideoFormat> JavaToNativeFormats(JNIEnv* env, jobjectArray j_infos) {
  std::vector<SdpVideoFormat> formats;
  if (j_infos == nullptr) return formats;
  const jsize length = env->GetArrayLength(j_infos);
  formats.reserve(static_cast<size_t>(length));
  for (jsize i = 0; i < length; ++i) {
    JavaLocalRef<jobject> element(env, env->GetObjectArrayElement(j_infos, i));
    if (ClearPendingException(env, "Error during JavaToNativeVector")) return {};
    formats.push_back(JavaToNativeVideoFormat(env, element.obj()));
  }
  return formats;
}

bool ParameterIsExactlyTrue(const SdpVideoFormat& format, const char* key, bool when_absent) {
  const auto it = format.parameters.find(key);
  if (it == format.parameters.end()) return when_absent;
  return it->second == "true";
}

JavaLocalRef<jobject> CreateJavaEncoder(JNIEnv* env, jobject j_factory,
                                        const SdpVideoFormat& format, bool flag, bool hardware) {
  jclass clazz = LazyGetClass(env, kEncoderFactoryClass, &g_encoder_factory_class);
  jmethodID create = LazyGetMethodId(env, clazz, "createEncoder",
                                     "(Lio/qovix/base/internal/video/VideoCodecInfo;ZZ)Lio/qovix/"
                                     "base/internal/video/VideoEncoder;",
                                     &g_create_encoder);
  JavaLocalRef<jobject> info = NativeToJavaCodecInfo(env, format);
  if (info.is_null()) return JavaLocalRef<jobject>();
  JavaLocalRef<jobject> encoder(
      env, env->CallObjectMethod(j_factory, create, info.obj(), static_cast<jboolean>(flag),
                                 static_cast<jboolean>(hardware)));
  if (ClearPendingException(env, "VideoEncoderFactory.createEncoder")) {
    return JavaLocalRef<jobject>();
  }
  return encoder;
}

}  // namespace

VideoDecoderFactoryWrapper::VideoDecoderFactoryWrapper(JNIEnv* env, jobject j_factory)
    : j_factory_(env, j_factory) {}

VideoDecoderFactoryWrapper::~VideoDecoderFactoryWrapper() = default;

std::vector<SdpVideoFormat> VideoDecoderFactoryWrapper::GetSupportedCodecs() const {
  JNIEnv* env = GetJniEnv();
  jclass clazz = LazyGetClass(env, kDecoderFactoryClass, &g_decoder_factory_class);
  jmethodID method =
      LazyGetMethodId(env, clazz, "getSupportedCodecs",
                      "()[Lio/qovix/base/internal/video/VideoCodecInfo;", &g_decoder_supported);
  JavaLocalRef<jobjectArray> infos(
      env, static_cast<jobjectArray>(env->CallObjectMethod(j_factory_.obj(), method)));
  if (ClearPendingException(env, "VideoDecoderFactory.getSupportedCodecs")) return {};
  return JavaToNativeFormats(env, infos.obj());
}

std::unique_ptr<VideoDecoder> VideoDecoderFactoryWrapper::CreateDecoder(
    const SdpVideoFormat& format) {
  JNIEnv* env = GetJniEnv();
  const bool hardware = ParameterIsExactlyTrue(format, "enable_hw_decoder", false);
  RTC_LOG(LS_INFO) << "Decoder use: " << (hardware ? "hwdec" : "swdec");
  jclass clazz = LazyGetClass(env, kDecoderFactoryClass, &g_decoder_factory_class);
  jmethodID create = LazyGetMethodId(
      env, clazz, "createDecoder",
      "(Lio/qovix/base/internal/video/VideoCodecInfo;Z)Lio/qovix/base/internal/video/VideoDecoder;",
      &g_create_decoder);
  JavaLocalRef<jobject> info = NativeToJavaCodecInfo(env, format);
  if (info.is_null()) return nullptr;
  JavaLocalRef<jobject> decoder(env, env->CallObjectMethod(j_factory_.obj(), create, info.obj(),
                                                           static_cast<jboolean>(hardware)));
  if (ClearPendingException(env, "VideoDecoderFactory.createDecoder")) return nullptr;
  return JavaToNativeDecoder(env, decoder.obj());
}

VideoEncoderFactoryWrapper::VideoEncoderFactoryWrapper(JNIEnv* env, jobject j_factory, bool flag)
    : j_factory_(env, j_factory), flag_(flag) {
  jclass clazz = LazyGetClass(env, kEncoderFactoryClass, &g_encoder_factory_class);
  jmethodID method =
      LazyGetMethodId(env, clazz, "getSupportedCodecs",
                      "(Z)[Lio/qovix/base/internal/video/VideoCodecInfo;", &g_encoder_supported);
  JavaLocalRef<jobjectArray> infos(env, static_cast<jobjectArray>(env->CallObjectMethod(
                                            j_factory, method, static_cast<jboolean>(flag))));
  if (!ClearPendingException(env, "VideoEncoderFactory.getSupportedCodecs")) {
    supported_formats_ = JavaToNativeFormats(env, infos.obj());
  }
}

VideoEncoderFactoryWrapper::~VideoEncoderFactoryWrapper() = default;

std::vector<SdpVideoFormat> VideoEncoderFactoryWrapper::GetSupportedCodecs() const {
  return supported_formats_;
}

VideoEncoderFactory::CodecInfo VideoEncoderFactoryWrapper::QueryEncoderSupport(
    const SdpVideoFormat& format) const {
  JNIEnv* env = GetJniEnv();
  CodecInfo info;
  JavaLocalRef<jobject> encoder = CreateJavaEncoder(env, j_factory_.obj(), format, flag_, true);
  if (encoder.is_null()) {
    RTC_LOG(LS_WARNING) << "java video encoder is nullptr.";
    return info;
  }
  jclass clazz = LazyGetClass(env, kEncoderClass, &g_encoder_class);
  jmethodID is_hardware = LazyGetMethodId(env, clazz, "isHardwareEncoder", "()Z", &g_is_hardware);
  const jboolean hardware = env->CallBooleanMethod(encoder.obj(), is_hardware);
  if (!ClearPendingException(env, "VideoEncoder.isHardwareEncoder")) {
    info.is_hardware_accelerated = hardware == JNI_TRUE;
  }
  return info;
}

std::unique_ptr<VideoEncoder> VideoEncoderFactoryWrapper::CreateEncoder(
    const SdpVideoFormat& format) {
  JNIEnv* env = GetJniEnv();
  const bool hardware = ParameterIsExactlyTrue(format, "enable_hw_encoder", true);
  JavaLocalRef<jobject> encoder = CreateJavaEncoder(env, j_factory_.obj(), format, flag_, hardware);
  return JavaToNativeEncoder(env, encoder.obj());
}

std::unique_ptr<VideoDecoder> JavaToNativeDecoder(JNIEnv* env, jobject j_decoder) {
  if (j_decoder == nullptr) return nullptr;
  jclass clazz = LazyGetClass(env, kDecoderClass, &g_decoder_class);
  jmethodID create =
      LazyGetMethodId(env, clazz, "createNativeVideoDecoder", "()J", &g_native_decoder);
  const jlong native = env->CallLongMethod(j_decoder, create);
  if (ClearPendingException(env, "VideoDecoder.createNativeVideoDecoder")) return nullptr;
  if (native != 0) return std::unique_ptr<VideoDecoder>(PointerFromJlong<VideoDecoder>(native));
  return std::make_unique<VideoDecoderWrapper>(env, j_decoder);
}

std::unique_ptr<VideoEncoder> JavaToNativeEncoder(JNIEnv* env, jobject j_encoder) {
  if (j_encoder == nullptr) return nullptr;
  jclass clazz = LazyGetClass(env, kEncoderClass, &g_encoder_class);
  jmethodID create =
      LazyGetMethodId(env, clazz, "createNativeVideoEncoder", "()J", &g_native_encoder);
  const jlong native = env->CallLongMethod(j_encoder, create);
  if (ClearPendingException(env, "VideoEncoder.createNativeVideoEncoder")) return nullptr;
  if (native != 0) return std::unique_ptr<VideoEncoder>(PointerFromJlong<VideoEncoder>(native));
  return std::make_unique<VideoEncoderWrapper>(env, j_encoder);
}

std::unique_ptr<VideoDecoderFactory> WrapJavaDecoderFactory(JNIEnv* env, jobject j_factory) {
  return std::make_unique<VideoDecoderFactoryWrapper>(env, j_factory);
}

std::unique_ptr<VideoEncoderFactory> WrapJavaEncoderFactory(JNIEnv* env, jobject j_factory,
                                                            bool flag) {
  return std::make_unique<VideoEncoderFactoryWrapper>(env, j_factory, flag);
}

std::unique_ptr<VideoDecoderFactory> CreateJavaDefaultDecoderFactory(JNIEnv* env) {
  JavaLocalRef<jclass> clazz =
      GetClassFromLoader(env, "io/qovix/base/internal/video/DefaultVideoDecoderFactory");
  if (clazz.is_null()) return nullptr;
  jmethodID ctor =
      env->GetMethodID(clazz.obj(), "<init>", "(Lio/qovix/base/internal/video/EglBase$Context;)V");
  if (ClearPendingException(env, "DefaultVideoDecoderFactory.<init>") || ctor == nullptr) {
    return nullptr;
  }
  JavaLocalRef<jobject> factory(env, env->NewObject(clazz.obj(), ctor, nullptr));
  if (ClearPendingException(env, "DefaultVideoDecoderFactory") || factory.is_null()) return nullptr;
  return WrapJavaDecoderFactory(env, factory.obj());
}

std::unique_ptr<VideoEncoderFactory> CreateJavaHardwareEncoderFactory(JNIEnv* env) {
  JavaLocalRef<jobject> egl_context = GetLocalEglBaseContext(env);
  JavaLocalRef<jclass> clazz =
      GetClassFromLoader(env, "io/qovix/base/internal/video/HardwareVideoEncoderFactory");
  if (clazz.is_null()) return nullptr;
  jmethodID ctor = env->GetMethodID(clazz.obj(), "<init>",
                                    "(Lio/qovix/base/internal/video/EglBase$Context;ZZ)V");
  if (ClearPendingException(env, "HardwareVideoEncoderFactory.<init>") || ctor == nullptr) {
    return nullptr;
  }
  JavaLocalRef<jobject> factory(
      env, env->NewObject(clazz.obj(), ctor, egl_context.obj(), JNI_FALSE, JNI_TRUE));
  if (ClearPendingException(env, "HardwareVideoEncoderFactory") || factory.is_null()) {
    return nullptr;
  }
  return WrapJavaEncoderFactory(env, factory.obj(), true);
}

std::shared_ptr<QovixVideoEncoderFactory> CreateQovixVideoEncoderFactoryWithJava() {
  return QovixVideoEncoderFactory::create(
      []() { return CreateJavaHardwareEncoderFactory(GetJniEnv()); });
}

}  // namespace jni
}  // namespace webrtc

jlong JNICALL Java_io_qovix_base_internal_video_VideoDecoderFallback_nativeCreateDecoder(
    JNIEnv* env, jclass, jobject j_fallback, jobject j_primary) {
  std::unique_ptr<webrtc::VideoDecoder> fallback =
      webrtc::jni::JavaToNativeDecoder(env, j_fallback);
  std::unique_ptr<webrtc::VideoDecoder> primary = webrtc::jni::JavaToNativeDecoder(env, j_primary);
  if (!fallback || !primary) return 0;
  auto* wrapper =
      new webrtc::VideoDecoderSoftwareFallbackWrapper(std::move(fallback), std::move(primary));
  return webrtc::JlongFromPointer<webrtc::VideoDecoder>(wrapper);
}

jlong JNICALL Java_io_qovix_base_internal_video_VideoEncoderFallback_nativeCreateEncoder(
    JNIEnv* env, jclass, jobject j_fallback, jobject j_primary) {
  std::unique_ptr<webrtc::VideoEncoder> fallback =
      webrtc::jni::JavaToNativeEncoder(env, j_fallback);
  std::unique_ptr<webrtc::VideoEncoder> primary = webrtc::jni::JavaToNativeEncoder(env, j_primary);
  if (!fallback || !primary) return 0;
  auto* wrapper =
      new webrtc::VideoEncoderSoftwareFallbackWrapper(std::move(fallback), std::move(primary));
  return webrtc::JlongFromPointer<webrtc::VideoEncoder>(wrapper);
}
