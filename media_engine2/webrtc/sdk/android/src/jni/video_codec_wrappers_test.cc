// The Java decoder and encoder wrappers over the plain-Java stand-in codecs.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/java_types.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_codec_jni.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_decoder_wrapper.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_encoder_wrapper.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "testing/jvm/jni_test.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace jni {
namespace {

// The stand-in access unit: SPS, PPS and an IDR slice with QP 30.
const std::vector<uint8_t> kH264AccessUnit = {0,    0, 0,    1,    0x67, 0x42, 0xC0, 0x1F, 0xF4,
                                              0xF2, 0, 0,    1,    0x68, 0xCE, 0x3C, 0x80, 0,
                                              0,    1, 0x65, 0x88, 0x84, 0x01, 0x0A, 0x80};

class DecodedFrames : public VideoDecoder::Callback {
 public:
  struct Frame {
    uint32_t rtp_timestamp;
    int64_t ntp_time_ms;
    absl::optional<uint8_t> qp;
    absl::optional<int32_t> decode_time_ms;
    std::vector<uint8_t> metadata;
    int width;
  };
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t> decode_time_ms,
                      absl::optional<uint8_t> qp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({frame.timestamp(), frame.ntp_time_ms(), qp, decode_time_ms, frame.metadata(),
                       frame.video_frame_buffer()->width()});
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

class EncodedFrames : public VideoEncoder::Callback {
 public:
  struct Frame {
    std::vector<uint8_t> bytes;
    const uint8_t* address;
    uint32_t rtp_timestamp;
    int64_t capture_time_ms;
    int32_t qp;
    FrameType frame_type;
    RtpFragmentationHeader fragmentation;
    CodecSpecificInfo info;
  };
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RtpFragmentationHeader* fragmentation) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({std::vector<uint8_t>(image.buffer, image.buffer + image._length),
                       image.buffer, image.rtp_timestamp, image.capture_time_ms, image.qp_,
                       image.frame_type, *fragmentation, *info});
    return Result();
  }
  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

class CodecWrapperTest : public qovix::testing::JniTest {
 protected:
  jobject NewStandIn(const char* class_name, const char* codec, bool with_flag) {
    jclass clazz = env_->FindClass(class_name);
    jmethodID ctor = env_->GetMethodID(
        clazz, "<init>", with_flag ? "(Ljava/lang/String;Z)V" : "(Ljava/lang/String;)V");
    jobject obj =
        with_flag ? env_->NewObject(clazz, ctor, NativeToJavaString(env_, codec).obj(), JNI_TRUE)
                  : env_->NewObject(clazz, ctor, NativeToJavaString(env_, codec).obj());
    EXPECT_FALSE(env_->ExceptionCheck());
    return obj;
  }
  void SetStatus(jobject codec, const char* field, const char* status) {
    jclass status_class = env_->FindClass("io/qovix/base/internal/video/VideoCodecStatus");
    const char* signature = "Lio/qovix/base/internal/video/VideoCodecStatus;";
    jobject value = env_->GetStaticObjectField(
        status_class, env_->GetStaticFieldID(status_class, status, signature));
    env_->SetObjectField(codec, env_->GetFieldID(env_->GetObjectClass(codec), field, signature),
                         value);
  }
  void SetBool(jobject obj, const char* field, bool value) {
    env_->SetBooleanField(obj, env_->GetFieldID(env_->GetObjectClass(obj), field, "Z"),
                          value ? JNI_TRUE : JNI_FALSE);
  }
  void SetInteger(jobject obj, const char* field, absl::optional<int32_t> value) {
    JavaLocalRef<jobject> j_value;
    if (value) j_value = IntToJavaInteger(env_, *value);
    env_->SetObjectField(obj,
                         env_->GetFieldID(env_->GetObjectClass(obj), field, "Ljava/lang/Integer;"),
                         j_value.obj());
  }
  int GetInt(jobject obj, const char* field) {
    return env_->GetIntField(obj, env_->GetFieldID(env_->GetObjectClass(obj), field, "I"));
  }
  jobject GetObject(jobject obj, const char* field, const char* signature) {
    return env_->GetObjectField(obj, env_->GetFieldID(env_->GetObjectClass(obj), field, signature));
  }
  std::vector<int64_t> JavaLongs(jobject list) {
    jclass list_class = env_->FindClass("java/util/List");
    jmethodID size = env_->GetMethodID(list_class, "size", "()I");
    jmethodID get = env_->GetMethodID(list_class, "get", "(I)Ljava/lang/Object;");
    jclass long_class = env_->FindClass("java/lang/Long");
    jmethodID long_value = env_->GetMethodID(long_class, "longValue", "()J");
    std::vector<int64_t> out;
    const jint n = env_->CallIntMethod(list, size);
    for (jint i = 0; i < n; ++i) {
      jobject element = env_->CallObjectMethod(list, get, i);
      out.push_back(env_->CallLongMethod(element, long_value));
      env_->DeleteLocalRef(element);
    }
    return out;
  }
  void Deliver(jobject codec, int64_t timestamp_ns) {
    jclass clazz = env_->GetObjectClass(codec);
    jmethodID deliver = env_->GetMethodID(clazz, "deliver", "(J)V");
    env_->CallVoidMethod(codec, deliver, static_cast<jlong>(timestamp_ns));
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  void DeliverEncoded(jobject encoder, int64_t capture_time_ns, bool key) {
    jclass type_class = env_->FindClass("io/qovix/base/internal/video/EncodedImage$FrameType");
    const char* type_signature = "Lio/qovix/base/internal/video/EncodedImage$FrameType;";
    jobject type = env_->GetStaticObjectField(
        type_class, env_->GetStaticFieldID(type_class, key ? "VideoFrameKey" : "VideoFrameDelta",
                                           type_signature));
    jmethodID deliver =
        env_->GetMethodID(env_->GetObjectClass(encoder), "deliver",
                          "(JLio/qovix/base/internal/video/EncodedImage$FrameType;)V");
    env_->CallVoidMethod(encoder, deliver, static_cast<jlong>(capture_time_ns), type);
    ASSERT_FALSE(env_->ExceptionCheck());
  }
  void SetOutputBytes(jobject encoder, const std::vector<uint8_t>& bytes) {
    jbyteArray array = env_->NewByteArray(static_cast<jsize>(bytes.size()));
    env_->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                             reinterpret_cast<const jbyte*>(bytes.data()));
    env_->SetObjectField(
        encoder, env_->GetFieldID(env_->GetObjectClass(encoder), "outputBytes", "[B"), array);
  }

  EncodedImage Image(std::vector<uint8_t>* bytes, uint32_t rtp, int32_t qp = -1) {
    EncodedImage image(bytes->data(), bytes->size(), bytes->size());
    image.rtp_timestamp = rtp;
    image.ntp_time_ms = 1000 + rtp;
    image.qp_ = qp;
    image.frame_type = kVideoFrameKey;
    return image;
  }
  static VideoCodec Settings(VideoCodecType type) {
    VideoCodec codec;
    codec.codecType = type;
    codec.width = 320;
    codec.height = 240;
    codec.startBitrate = 300;
    codec.maxFramerate = 30;
    return codec;
  }
  static VideoFrame Frame(int64_t timestamp_us, uint32_t rtp) {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::CreateUnpooled(16, 16, 16, 8, 8);
    buffer->InitializeData();
    VideoFrame frame(buffer, kVideoRotation_0, timestamp_us);
    frame.set_timestamp(rtp);
    return frame;
  }
};

constexpr char kDecoderClass[] = "io/qovix/testing/StandInVideoDecoder";
constexpr char kEncoderClass[] = "io/qovix/testing/StandInVideoEncoder";

TEST_F(CodecWrapperTest, DecoderMatchesOutputsByRtpTime) {
  jobject j_decoder = NewStandIn(kDecoderClass, "VP8", false);
  VideoDecoderWrapper decoder(env_, j_decoder);
  EXPECT_STREQ(decoder.GetImplementationName(), "StandInDecoder.VP8");
  DecodedFrames out;
  decoder.RegisterDecodeCompleteCallback(&out);
  std::vector<uint8_t> bytes = {1, 2, 3};
  EXPECT_EQ(decoder.Decode(Image(&bytes, 900), false, nullptr, 0), -13);  // not initialised
  const VideoCodec settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(decoder.InitDecode(&settings, 2), 0);
  jobject java_settings =
      GetObject(j_decoder, "lastSettings", "Lio/qovix/base/internal/video/VideoDecoder$Settings;");
  EXPECT_EQ(GetInt(java_settings, "numberOfCores"), 2);
  EXPECT_EQ(GetInt(java_settings, "width"), 320);

  EXPECT_EQ(decoder.Decode(Image(&bytes, 900), false, nullptr, 0), 0);
  EXPECT_EQ(decoder.Decode(Image(&bytes, 899), false, nullptr, 0), 0);
  EXPECT_EQ(JavaLongs(GetObject(j_decoder, "inputTimestampsNs", "Ljava/util/List;")),
            (std::vector<int64_t>{10000000, 9000000}));
  const auto frames = out.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].rtp_timestamp, 900u);
  EXPECT_EQ(frames[0].ntp_time_ms, 1900);
  EXPECT_EQ(frames[1].rtp_timestamp, 899u);
  EXPECT_EQ(frames[1].width, 4);
  EXPECT_EQ(decoder.PendingFramesForTesting(), 0u);
}

TEST_F(CodecWrapperTest, DecoderDiscardsSkippedInputsAndDropsUnexpectedOutputs) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  jobject j_decoder = NewStandIn(kDecoderClass, "VP8", false);
  SetBool(j_decoder, "holdOutput", true);
  VideoDecoderWrapper decoder(env_, j_decoder);
  DecodedFrames out;
  decoder.RegisterDecodeCompleteCallback(&out);
  const VideoCodec settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
  std::vector<uint8_t> bytes = {1};
  for (uint32_t rtp : {90u, 180u, 270u}) decoder.Decode(Image(&bytes, rtp), false, nullptr, 0);
  Deliver(j_decoder, 2000000);  // the second input
  ASSERT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(out.frames()[0].rtp_timestamp, 180u);
  EXPECT_EQ(decoder.PendingFramesForTesting(), 1u);
  Deliver(j_decoder, 1000000);  // discarded already
  EXPECT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(decoder.PendingFramesForTesting(), 0u);
  EXPECT_TRUE(log.contains("Java decoder produced an unexpected frame: 1000000"));
  decoder.Decode(Image(&bytes, 360), false, nullptr, 0);
  EXPECT_EQ(decoder.Release(), 0);
  Deliver(j_decoder, 4000000);  // after Release
  EXPECT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(log.count("unexpected frame"), 2);
}

TEST_F(CodecWrapperTest, DecoderStatusesResetOrFallBack) {
  const struct {
    const char* decode_status;
    const char* init_status_on_reset;
    int32_t result;
    int init_calls;
  } kCases[] = {
      {"NO_OUTPUT", "OK", 1, 1},           {"UNINITIALIZED", "OK", -13, 1},
      {"FALLBACK_SOFTWARE", "OK", -13, 1}, {"ERROR", "OK", -1, 2},
      {"ERROR", "ERROR", -13, 2},
  };
  for (const auto& c : kCases) {
    jobject j_decoder = NewStandIn(kDecoderClass, "VP8", false);
    VideoDecoderWrapper decoder(env_, j_decoder);
    const VideoCodec settings = Settings(kVideoCodecVP8);
    ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
    SetStatus(j_decoder, "decodeStatus", c.decode_status);
    SetStatus(j_decoder, "initStatus", c.init_status_on_reset);
    std::vector<uint8_t> bytes = {1};
    EXPECT_EQ(decoder.Decode(Image(&bytes, 90), false, nullptr, 0), c.result) << c.decode_status;
    EXPECT_EQ(GetInt(j_decoder, "initCalls"), c.init_calls) << c.decode_status;
  }
}

TEST_F(CodecWrapperTest, DecoderQpFromDecoderOrBitstream) {
  jobject j_decoder = NewStandIn(kDecoderClass, "H264", false);
  VideoDecoderWrapper decoder(env_, j_decoder);
  DecodedFrames out;
  decoder.RegisterDecodeCompleteCallback(&out);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
  std::vector<uint8_t> au = kH264AccessUnit;
  decoder.Decode(Image(&au, 90), false, nullptr, 0);  // parsed: 30
  SetInteger(j_decoder, "outputQp", 20);
  decoder.Decode(Image(&au, 180), false, nullptr, 0);  // decoder: 20, parsing stops
  SetInteger(j_decoder, "outputQp", absl::nullopt);
  decoder.Decode(Image(&au, 270), false, nullptr, 0);      // not parsed: none, parsing resumes
  decoder.Decode(Image(&au, 360, 25), false, nullptr, 0);  // the image's own QP
  decoder.Decode(Image(&au, 450), false, nullptr, 0);
  const auto frames = out.frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].qp, 30);
  EXPECT_EQ(frames[1].qp, 20);
  EXPECT_EQ(frames[2].qp, absl::nullopt);
  EXPECT_EQ(frames[3].qp, 25);
  EXPECT_EQ(frames[4].qp, 30);

  // A VP9 input whose header cannot be read has no QP.
  jobject j_vp9 = NewStandIn(kDecoderClass, "VP9", false);
  VideoDecoderWrapper vp9(env_, j_vp9);
  DecodedFrames vp9_out;
  vp9.RegisterDecodeCompleteCallback(&vp9_out);
  const VideoCodec vp9_settings = Settings(kVideoCodecVP9);
  ASSERT_EQ(vp9.InitDecode(&vp9_settings, 1), 0);
  std::vector<uint8_t> junk = {0xFF, 0xFF};
  vp9.Decode(Image(&junk, 90), false, nullptr, 0);
  ASSERT_EQ(vp9_out.frames().size(), 1u);
  EXPECT_EQ(vp9_out.frames()[0].qp, absl::nullopt);
}

TEST_F(CodecWrapperTest, DecoderHandsJavaItsOwnBytesAndCarriesMetadata) {
  jobject j_decoder = NewStandIn(kDecoderClass, "VP8", false);
  SetBool(j_decoder, "holdOutput", true);
  VideoDecoderWrapper decoder(env_, j_decoder);
  DecodedFrames out;
  decoder.RegisterDecodeCompleteCallback(&out);
  const VideoCodec settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
  {
    std::vector<uint8_t> bytes = {4, 5, 6};
    CodecSpecificInfo info;
    info.metadata = {9, 8};
    decoder.Decode(Image(&bytes, 90), false, &info, 0);
    bytes.assign(3, 0);  // the engine reuses its buffer after Decode
  }
  jobject image = GetObject(j_decoder, "lastImage", "Lio/qovix/base/internal/video/EncodedImage;");
  jobject buffer = GetObject(image, "buffer", "Ljava/nio/ByteBuffer;");
  const auto* kept = static_cast<const uint8_t*>(env_->GetDirectBufferAddress(buffer));
  EXPECT_EQ(std::vector<uint8_t>(kept, kept + 3), (std::vector<uint8_t>{4, 5, 6}));
  jobject input_info =
      GetObject(j_decoder, "lastInputInfo", "Lio/qovix/base/internal/video/CodecSpecificInfo;");
  EXPECT_EQ(JavaToNativeCodecMetadata(env_, input_info), (std::vector<uint8_t>{9, 8}));

  JavaLocalRef<jobject> output_info = NativeToJavaCodecMetadata(env_, {1, 2, 3});
  env_->SetObjectField(j_decoder,
                       env_->GetFieldID(env_->GetObjectClass(j_decoder), "outputInfo",
                                        "Lio/qovix/base/internal/video/CodecSpecificInfo;"),
                       output_info.obj());
  SetInteger(j_decoder, "decodeTimeMs", 6);
  Deliver(j_decoder, 1000000);
  ASSERT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(out.frames()[0].metadata, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(out.frames()[0].decode_time_ms, 6);
}

TEST_F(CodecWrapperTest, PendingQueuesAreCapped) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  jobject j_decoder = NewStandIn(kDecoderClass, "VP8", false);
  SetBool(j_decoder, "holdOutput", true);
  VideoDecoderWrapper decoder(env_, j_decoder);
  DecodedFrames out;
  decoder.RegisterDecodeCompleteCallback(&out);
  const VideoCodec settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
  std::vector<uint8_t> bytes = {1};
  for (uint32_t i = 1; i <= 70; ++i) decoder.Decode(Image(&bytes, i * 90), false, nullptr, 0);
  EXPECT_EQ(decoder.PendingFramesForTesting(), 64u);
  EXPECT_EQ(log.count("dropping the oldest record"), 6);
  Deliver(j_decoder, 7000000);  // the oldest record kept
  ASSERT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(out.frames()[0].rtp_timestamp, 630u);
  Deliver(j_decoder, 6000000);  // its record was dropped
  EXPECT_EQ(out.frames().size(), 1u);

  jobject j_encoder = NewStandIn(kEncoderClass, "VP8", true);
  SetBool(j_encoder, "holdOutput", true);
  VideoEncoderWrapper encoder(env_, j_encoder);
  const VideoCodec enc_settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(encoder.InitEncode(&enc_settings, 1, 1200), 0);
  const std::vector<FrameType> types = {kVideoFrameDelta};
  for (int i = 1; i <= 66; ++i) EXPECT_EQ(encoder.Encode(Frame(i, i), nullptr, &types), 0);
  EXPECT_EQ(encoder.PendingFramesForTesting(), 64u);
}

TEST_F(CodecWrapperTest, EncoderSettingsAndStatuses) {
  qovix::testing::RtcLogLines log(rtc::LS_INFO);
  const struct {
    VideoCodecType type;
    bool resize;
    int interval;
  } kCases[] = {{kVideoCodecVP8, false, 30},
                {kVideoCodecVP9, false, 40},
                {kVideoCodecH264, true, 50},
                {kVideoCodecGeneric, true, 0}};
  for (const auto& c : kCases) {
    jobject j_encoder = NewStandIn(kEncoderClass, "VP8", true);
    VideoEncoderWrapper encoder(env_, j_encoder);
    VideoCodec settings = Settings(c.type);
    settings.VP8()->automaticResizeOn = false;
    settings.VP8()->keyFrameInterval = 30;
    if (c.type == kVideoCodecVP9) {
      settings.VP9()->automaticResizeOn = false;
      settings.VP9()->keyFrameInterval = 40;
    }
    if (c.type == kVideoCodecH264) settings.H264()->keyFrameInterval = 50;
    const std::vector<FrameType> types = {kVideoFrameKey};
    EXPECT_EQ(encoder.Encode(Frame(1, 1), nullptr, &types), -13);
    ASSERT_EQ(encoder.InitEncode(&settings, 3, 1200), 0);
    jobject java_settings = GetObject(j_encoder, "lastSettings",
                                      "Lio/qovix/base/internal/video/VideoEncoder$Settings;");
    EXPECT_EQ(GetInt(java_settings, "keyFrameInterval"), c.interval) << c.type;
    EXPECT_EQ(GetInt(java_settings, "startBitrate"), 300);
    EXPECT_EQ(
        env_->GetBooleanField(java_settings, env_->GetFieldID(env_->GetObjectClass(java_settings),
                                                              "automaticResizeOn", "Z")),
        c.resize ? JNI_TRUE : JNI_FALSE)
        << c.type;
  }
  EXPECT_TRUE(log.contains("hwenc initEncode: 320 x 240 @ 300 kbps. Fps: 30"));

  jobject j_encoder = NewStandIn(kEncoderClass, "VP8", true);
  VideoEncoderWrapper encoder(env_, j_encoder);
  const VideoCodec settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  const std::vector<FrameType> types = {kVideoFrameDelta};
  SetStatus(j_encoder, "encodeStatus", "ERROR");
  EXPECT_EQ(encoder.Encode(Frame(1, 1), nullptr, &types), -1);
  EXPECT_EQ(encoder.Encode(Frame(2, 2), nullptr, &types), -1);
  EXPECT_EQ(GetInt(j_encoder, "initCalls"), 3);  // reset twice
  SetStatus(j_encoder, "encodeStatus", "UNINITIALIZED");
  EXPECT_EQ(encoder.Encode(Frame(3, 3), nullptr, &types), -13);
  EXPECT_EQ(GetInt(j_encoder, "initCalls"), 3);
  EXPECT_TRUE(log.contains("Java encoder requested software fallback."));
  SetStatus(j_encoder, "rateStatus", "ERROR");
  SetStatus(j_encoder, "releaseStatus", "ERROR");
  EXPECT_EQ(encoder.SetChannelParameters(300, 40), -13);  // the reset fails
  EXPECT_TRUE(log.contains("Unable to reset Java encoder."));
  EXPECT_EQ(env_->GetShortField(j_encoder, env_->GetFieldID(env_->GetObjectClass(j_encoder),
                                                            "lastPacketLoss", "S")),
            300);
}

TEST_F(CodecWrapperTest, EncoderMatchesOutputsAndFragmentsH264) {
  qovix::testing::RtcLogLines log(rtc::LS_WARNING);
  jobject j_encoder = NewStandIn(kEncoderClass, "H264", true);
  SetBool(j_encoder, "holdOutput", true);
  VideoEncoderWrapper encoder(env_, j_encoder);
  EncodedFrames out;
  encoder.RegisterEncodeCompleteCallback(&out);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  const std::vector<FrameType> types = {kVideoFrameKey};
  for (int i = 1; i <= 3; ++i) encoder.Encode(Frame(i, 100 * i), nullptr, &types);
  DeliverEncoded(j_encoder, 2000, true);
  ASSERT_EQ(out.frames().size(), 1u);
  EXPECT_EQ(encoder.PendingFramesForTesting(), 1u);  // 3000 stays
  DeliverEncoded(j_encoder, 1000, true);
  EXPECT_EQ(out.frames().size(), 1u);
  EXPECT_TRUE(log.contains("Java encoder produced an unexpected frame with timestamp: 1000"));
  EXPECT_EQ(encoder.PendingFramesForTesting(), 1u);
  SetInteger(j_encoder, "outputQp", 31);
  DeliverEncoded(j_encoder, 3000, false);

  const auto frames = out.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].rtp_timestamp, 200u);
  EXPECT_EQ(frames[0].bytes, kH264AccessUnit);
  EXPECT_EQ(frames[0].qp, 30);  // the last slice's
  EXPECT_EQ(frames[1].qp, 31);  // Java's
  EXPECT_EQ(frames[1].frame_type, kVideoFrameDelta);
  const RtpFragmentationHeader& header = frames[0].fragmentation;
  ASSERT_EQ(header.fragmentationVectorSize, 3);
  EXPECT_EQ(header.fragmentationOffset, (std::vector<uint32_t>{4, 13, 20}));
  EXPECT_EQ(header.fragmentationLength, (std::vector<uint32_t>{6, 4, 6}));
  EXPECT_EQ(frames[0].info.codecType, kVideoCodecH264);
  EXPECT_STREQ(frames[0].info.codec_name, "StandInEncoder.H264");

  // No start code: an empty header, still delivered.
  SetOutputBytes(j_encoder, {0x65, 1, 2, 3, 4, 5, 6, 7});
  encoder.Encode(Frame(4, 400), nullptr, &types);
  DeliverEncoded(j_encoder, 4000, false);
  ASSERT_EQ(out.frames().size(), 3u);
  EXPECT_EQ(out.frames()[2].fragmentation.fragmentationVectorSize, 0);
  EXPECT_TRUE(log.contains("Data:101 1 2 3 4 5"));
}

// The access unit the Java stand-in emits must be real H.264: ffprobe's parse of
// the bytes that reach the engine agrees with our own SPS parser, so tests that
// feed it onward exercise a decodable stream description, not arbitrary bytes.
TEST_F(CodecWrapperTest, StandInH264OutputParsesAlikeInFfprobeAndOurParser) {
  jobject j_encoder = NewStandIn(kEncoderClass, "H264", true);
  VideoEncoderWrapper encoder(env_, j_encoder);
  EncodedFrames out;
  encoder.RegisterEncodeCompleteCallback(&out);
  const VideoCodec settings = Settings(kVideoCodecH264);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
  const std::vector<FrameType> types = {kVideoFrameKey};
  encoder.Encode(Frame(1, 100), nullptr, &types);
  ASSERT_EQ(out.frames().size(), 1u);
  const std::vector<uint8_t> bytes = out.frames()[0].bytes;

  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(bytes.data(), bytes.size());
  ASSERT_EQ(nalus.size(), 3u);
  ASSERT_EQ(H264::ParseNaluType(bytes[nalus[0].payload_start_offset]), H264::kSps);
  const absl::optional<SpsParser::SpsState> sps = SpsParser::ParseSps(
      bytes.data() + nalus[0].payload_start_offset + 1, nalus[0].payload_size - 1);
  ASSERT_TRUE(sps.has_value());

  qovix::testing::ScratchDir dir;
  const std::string path = dir.Path("stand_in.h264");
  ASSERT_TRUE(qovix::testing::WriteBinaryFile(path, bytes));
  std::string output;
  ASSERT_EQ(qovix::testing::RunCommand(
                "ffprobe -v error -f h264 -show_entries "
                "stream=codec_name,profile,level,width,height,pix_fmt -of default=nw=1 " +
                    path,
                &output),
            0)
      << output;
  EXPECT_NE(output.find("codec_name=h264\n"), std::string::npos) << output;
  EXPECT_NE(output.find("profile=Constrained Baseline\n"), std::string::npos) << output;
  EXPECT_NE(output.find("pix_fmt=yuv420p\n"), std::string::npos) << output;
  EXPECT_NE(output.find("width=" + std::to_string(sps->width) + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("height=" + std::to_string(sps->height) + "\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("level=" + std::to_string(sps->level_idc) + "\n"), std::string::npos)
      << output;
  // Constrained Baseline is profile 66 with constraint_set1.
  EXPECT_EQ(sps->profile_idc, 66u);
  EXPECT_EQ(sps->constraint_set1_flag, 1u);

  // ffprobe sees one packet, a key frame.
  output.clear();
  ASSERT_EQ(qovix::testing::RunCommand("ffprobe -v quiet -f h264 -show_entries packet=flags "
                                       "-of csv=p=0 " +
                                           path,
                                       &output),
            0)
      << output;
  EXPECT_EQ(output.substr(0, 2), "K_") << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

TEST_F(CodecWrapperTest, EncoderVp8AndVp9Outputs) {
  jobject j_vp8 = NewStandIn(kEncoderClass, "VP8", true);
  VideoEncoderWrapper vp8(env_, j_vp8);
  EncodedFrames vp8_out;
  vp8.RegisterEncodeCompleteCallback(&vp8_out);
  const VideoCodec vp8_settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(vp8.InitEncode(&vp8_settings, 1, 1200), 0);
  const std::vector<FrameType> types = {kVideoFrameKey};
  CodecSpecificInfo unused;
  VideoFrame frame = Frame(5, 50);
  frame.set_metadata({3, 1});
  vp8.Encode(frame, &unused, &types);
  jobject input_info =
      GetObject(j_vp8, "lastInputInfo", "Lio/qovix/base/internal/video/CodecSpecificInfo;");
  EXPECT_EQ(JavaToNativeCodecMetadata(env_, input_info), (std::vector<uint8_t>{3, 1}));
  const auto vp8_frames = vp8_out.frames();
  ASSERT_EQ(vp8_frames.size(), 1u);
  const auto& vp8_frame = vp8_frames[0];
  ASSERT_EQ(vp8_frame.fragmentation.fragmentationVectorSize, 1);
  EXPECT_EQ(vp8_frame.fragmentation.fragmentationOffset[0], 0u);
  EXPECT_EQ(vp8_frame.fragmentation.fragmentationLength[0], vp8_frame.bytes.size());
  EXPECT_EQ(vp8_frame.info.codecSpecific.VP8.temporalIdx, kNoTemporalIdx);
  EXPECT_EQ(vp8_frame.info.codecSpecific.VP8.keyIdx, -1);

  jobject j_vp9 = NewStandIn(kEncoderClass, "VP9", true);
  SetBool(j_vp9, "holdOutput", true);
  VideoEncoderWrapper vp9(env_, j_vp9);
  EncodedFrames vp9_out;
  vp9.RegisterEncodeCompleteCallback(&vp9_out);
  const VideoCodec vp9_settings = Settings(kVideoCodecVP9);
  ASSERT_EQ(vp9.InitEncode(&vp9_settings, 1, 1200), 0);
  for (int i = 1; i <= 3; ++i) vp9.Encode(Frame(i, i), nullptr, &types);
  DeliverEncoded(j_vp9, 1000, true);
  DeliverEncoded(j_vp9, 2000, false);
  DeliverEncoded(j_vp9, 3000, false);
  const auto frames = vp9_out.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const CodecSpecificInfoVP9& info = frames[i].info.codecSpecific.VP9;
    EXPECT_EQ(info.gof_idx, 0);
    EXPECT_EQ(info.ss_data_available, i == 0);
    EXPECT_EQ(info.inter_pic_predicted, i != 0);
    EXPECT_EQ(info.spatial_layer_resolution_present, i == 0);
  }
  const CodecSpecificInfoVP9& key = frames[0].info.codecSpecific.VP9;
  EXPECT_EQ(key.width[0], 16);
  EXPECT_EQ(key.height[0], 16);
  EXPECT_EQ(key.gof.num_frames_in_gof, 1u);
  EXPECT_EQ(key.gof.num_ref_pics[0], 1);
  EXPECT_EQ(key.gof.pid_diff[0][0], 1);
  EXPECT_EQ(frames[1].info.codecSpecific.VP9.width[0], 0);
}

TEST_F(CodecWrapperTest, EncoderRatesAndScalingSettings) {
  jobject j_encoder = NewStandIn(kEncoderClass, "H264", true);
  VideoEncoderWrapper encoder(env_, j_encoder);
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(0, 0, 500000);
  EXPECT_EQ(encoder.SetRateAllocation(allocation, 25), 0);
  jobject j_allocation = GetObject(j_encoder, "lastAllocation",
                                   "Lio/qovix/base/internal/video/VideoEncoder$BitrateAllocation;");
  auto rows = static_cast<jobjectArray>(GetObject(j_allocation, "bitratesBbs", "[[I"));
  ASSERT_EQ(env_->GetArrayLength(rows), 5);
  for (jsize s = 0; s < 5; ++s) {
    auto row = static_cast<jintArray>(env_->GetObjectArrayElement(rows, s));
    ASSERT_EQ(env_->GetArrayLength(row), 4);
    jint values[4];
    env_->GetIntArrayRegion(row, 0, 4, values);
    for (int t = 0; t < 4; ++t) EXPECT_EQ(values[t], s == 0 && t == 0 ? 500000 : 0);
  }
  EXPECT_EQ(GetInt(j_encoder, "lastFramerate"), 25);

  jclass scaling_class =
      env_->FindClass("io/qovix/base/internal/video/VideoEncoder$ScalingSettings");
  jmethodID scaling_ctor =
      env_->GetMethodID(scaling_class, "<init>", "(ZLjava/lang/Integer;Ljava/lang/Integer;)V");
  const struct {
    VideoCodecType type;
    bool on;
    absl::optional<int32_t> low, high;
    bool expect_thresholds;
    int32_t expect_low, expect_high;
  } kCases[] = {
      {kVideoCodecH264, false, 10, 20, false, 0, 0},
      {kVideoCodecH264, true, 20, absl::nullopt, true, 20, 37},
      {kVideoCodecH264, true, absl::nullopt, absl::nullopt, true, 24, 37},
      {kVideoCodecVP8, true, absl::nullopt, 90, true, 29, 90},
      {kVideoCodecVP9, true, 20, absl::nullopt, true, 96, 185},
      {kVideoCodecVP9, true, 20, 30, true, 20, 30},
      {kVideoCodecGeneric, true, 20, absl::nullopt, false, 0, 0},
  };
  for (const auto& c : kCases) {
    const VideoCodec settings = Settings(c.type);
    ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), 0);
    JavaLocalRef<jobject> low;
    JavaLocalRef<jobject> high;
    if (c.low) low = IntToJavaInteger(env_, *c.low);
    if (c.high) high = IntToJavaInteger(env_, *c.high);
    jobject scaling = env_->NewObject(scaling_class, scaling_ctor, c.on ? JNI_TRUE : JNI_FALSE,
                                      low.obj(), high.obj());
    env_->SetObjectField(
        j_encoder,
        env_->GetFieldID(env_->GetObjectClass(j_encoder), "scalingSettings",
                         "Lio/qovix/base/internal/video/VideoEncoder$ScalingSettings;"),
        scaling);
    const ScalingSettings result = encoder.GetScalingSettings();
    ASSERT_EQ(result.thresholds.has_value(), c.expect_thresholds) << c.type;
    EXPECT_EQ(result.min_pixels_per_frame, 57600);
    if (c.expect_thresholds) {
      EXPECT_EQ(result.thresholds->low, c.expect_low) << c.type;
      EXPECT_EQ(result.thresholds->high, c.expect_high) << c.type;
    }
  }
}

// Outputs on the codec's own Java thread while the engine thread goes on
// handing in inputs: the shared pending queues (run under TSan too).
TEST_F(CodecWrapperTest, OutputsOnJavaThreadsWhileInputsContinue) {
  jobject j_decoder = NewStandIn(kDecoderClass, "VP8", false);
  SetBool(j_decoder, "holdOutput", true);
  VideoDecoderWrapper decoder(env_, j_decoder);
  DecodedFrames decoded;
  decoder.RegisterDecodeCompleteCallback(&decoded);
  const VideoCodec settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(decoder.InitDecode(&settings, 1), 0);
  std::vector<uint8_t> bytes = {1};
  constexpr int kFrames = 30;
  jlongArray timestamps = env_->NewLongArray(kFrames);
  for (jint i = 0; i < kFrames; ++i) {
    decoder.Decode(Image(&bytes, static_cast<uint32_t>(90 * (i + 1))), false, nullptr, 0);
    const jlong ts = static_cast<jlong>(i + 1) * 1000000;
    env_->SetLongArrayRegion(timestamps, i, 1, &ts);
  }
  jclass decoder_class = env_->GetObjectClass(j_decoder);
  env_->CallVoidMethod(j_decoder, env_->GetMethodID(decoder_class, "startOutputThread", "([J)V"),
                       timestamps);
  for (int i = 0; i < kFrames; ++i) {
    decoder.Decode(Image(&bytes, static_cast<uint32_t>(90 * (kFrames + 1 + i))), false, nullptr, 0);
  }
  env_->CallVoidMethod(j_decoder, env_->GetMethodID(decoder_class, "joinOutputThread", "()V"));
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(decoded.frames().size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(decoder.PendingFramesForTesting(), static_cast<size_t>(kFrames));

  jobject j_encoder = NewStandIn(kEncoderClass, "VP8", true);
  SetBool(j_encoder, "holdOutput", true);
  VideoEncoderWrapper encoder(env_, j_encoder);
  EncodedFrames encoded;
  encoder.RegisterEncodeCompleteCallback(&encoded);
  const VideoCodec enc_settings = Settings(kVideoCodecVP8);
  ASSERT_EQ(encoder.InitEncode(&enc_settings, 1, 1200), 0);
  const std::vector<FrameType> types = {kVideoFrameDelta};
  for (jint i = 0; i < kFrames; ++i) {
    encoder.Encode(Frame(i + 1, static_cast<uint32_t>(i + 1)), nullptr, &types);
    const jlong ts = static_cast<jlong>(i + 1) * 1000;
    env_->SetLongArrayRegion(timestamps, i, 1, &ts);
  }
  jclass encoder_class = env_->GetObjectClass(j_encoder);
  env_->CallVoidMethod(j_encoder, env_->GetMethodID(encoder_class, "startOutputThread", "([J)V"),
                       timestamps);
  for (int i = 0; i < kFrames; ++i) {
    encoder.Encode(Frame(kFrames + 1 + i, static_cast<uint32_t>(kFrames + 1 + i)), nullptr, &types);
  }
  env_->CallVoidMethod(j_encoder, env_->GetMethodID(encoder_class, "joinOutputThread", "()V"));
  ASSERT_FALSE(env_->ExceptionCheck());
  const auto frames = encoded.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i)
    EXPECT_EQ(frames[i].rtp_timestamp, static_cast<uint32_t>(i + 1));
  EXPECT_EQ(encoder.PendingFramesForTesting(), static_cast<size_t>(kFrames));
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
