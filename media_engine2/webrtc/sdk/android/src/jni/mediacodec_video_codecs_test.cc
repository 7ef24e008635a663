// The MediaCodec encoder and decoder against the Java MediaCodec stand-ins,
// whose H.264 is real (OpenH264 encodes, libavcodec decodes): a moving
// pattern goes through the encoder, its stream is checked with ffprobe and
// decoded through the decoder in several output layouts, and the codecs'
// failure paths are scripted through the stand-ins.

#include <jni.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "libyuv/compare.h"
#include "libyuv/planar_functions.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/sdk/android/native_api/jni/jvm.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_decoder.h"
#include "media_engine2/webrtc/sdk/android/src/jni/mediacodec_video_encoder.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_frame_jni.h"
#include "testing/jvm/test_jvm.h"
#include "testing/mediacodec/stand_in_codec_natives.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace jni {
namespace {

constexpr char kEncoderClass[] = "io/qovix/base/internal/video/MediaCodecVideoEncoder";
constexpr char kDecoderClass[] = "io/qovix/base/internal/video/MediaCodecVideoDecoder";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 90;
constexpr int kKeyRequestFrame = 45;
constexpr int kEventTimeoutMs = 20000;

JNIEnv* Env() {
  JNIEnv* env = qovix::testing::testJniEnv();
  qovix::testing::registerStandInCodecNatives(env);
  return env;
}

// Script fields and counters of the stand-ins.
void SetInt(const char* clazz, const char* field, int value) {
  JNIEnv* env = Env();
  jclass c = env->FindClass(clazz);
  env->SetStaticIntField(c, env->GetStaticFieldID(c, field, "I"), value);
  env->DeleteLocalRef(c);
}
void SetBool(const char* clazz, const char* field, bool value) {
  JNIEnv* env = Env();
  jclass c = env->FindClass(clazz);
  env->SetStaticBooleanField(c, env->GetStaticFieldID(c, field, "Z"), value ? JNI_TRUE : JNI_FALSE);
  env->DeleteLocalRef(c);
}
int GetInt(const char* clazz, const char* field) {
  JNIEnv* env = Env();
  jclass c = env->FindClass(clazz);
  const int value = env->GetStaticIntField(c, env->GetStaticFieldID(c, field, "I"));
  env->DeleteLocalRef(c);
  return value;
}
bool GetBool(const char* clazz, const char* field) {
  JNIEnv* env = Env();
  jclass c = env->FindClass(clazz);
  const bool value =
      env->GetStaticBooleanField(c, env->GetStaticFieldID(c, field, "Z")) == JNI_TRUE;
  env->DeleteLocalRef(c);
  return value;
}
void ResetScripts() {
  JNIEnv* env = Env();
  for (const char* name : {kEncoderClass, kDecoderClass}) {
    jclass c = env->FindClass(name);
    env->CallStaticVoidMethod(c, env->GetStaticMethodID(c, "resetScript", "()V"));
    ASSERT_FALSE(env->ExceptionCheck());
    env->DeleteLocalRef(c);
  }
}

// A gradient with a square moving across it, different in every frame.
rtc::scoped_refptr<I420Buffer> Pattern(int index, int width = kWidth, int height = kHeight) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool square = x >= index * 4 && x < index * 4 + 64 && y >= 100 && y < 164;
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>(square ? 235 : (x + y + index) & 0xff);
    }
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(64 + x / 4);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(192 - y / 4);
    }
  }
  return buffer;
}

uint32_t RtpOf(int index) { return 90000 + static_cast<uint32_t>(index) * 3000; }

// The pattern in a new Java I420 buffer (a local reference the caller owns).
jobject NewJavaPattern(JNIEnv* env, int index) {
  jclass c = env->FindClass("io/qovix/base/JavaI420Buffer");
  jobject j_buffer = env->CallStaticObjectMethod(
      c, env->GetStaticMethodID(c, "allocate", "(II)Lio/qovix/base/JavaI420Buffer;"), kWidth,
      kHeight);
  EXPECT_FALSE(env->ExceptionCheck());
  auto plane = [&](const char* getter) {
    jobject data =
        env->CallObjectMethod(j_buffer, env->GetMethodID(c, getter, "()Ljava/nio/ByteBuffer;"));
    EXPECT_FALSE(env->ExceptionCheck());
    auto* bytes = static_cast<uint8_t*>(env->GetDirectBufferAddress(data));
    env->DeleteLocalRef(data);
    return bytes;
  };
  const int chroma_width = (kWidth + 1) / 2;
  rtc::scoped_refptr<I420Buffer> pattern = Pattern(index);
  libyuv::I420Copy(pattern->DataY(), pattern->StrideY(), pattern->DataU(), pattern->StrideU(),
                   pattern->DataV(), pattern->StrideV(), plane("getDataY"), kWidth,
                   plane("getDataU"), chroma_width, plane("getDataV"), chroma_width, kWidth,
                   kHeight);
  env->DeleteLocalRef(c);
  return j_buffer;
}

// The pattern in a Java-allocated I420 buffer, as a Java source hands its
// frames over: a native-type buffer holding the Java reference.
rtc::scoped_refptr<VideoFrameBuffer> JavaPattern(JNIEnv* env, int index) {
  jobject j_buffer = NewJavaPattern(env, index);
  rtc::scoped_refptr<VideoFrameBuffer> wrapped =
      WrappedJavaBuffer::FromOwnedJavaBuffer(env, j_buffer);
  env->DeleteLocalRef(j_buffer);
  return wrapped;
}

// The pattern in a GL texture, as a camera or a renderer hands a texture
// frame over; the frame's last release deletes the texture.
rtc::scoped_refptr<VideoFrameBuffer> TexturePattern(JNIEnv* env, int index) {
  jobject j_pixels = NewJavaPattern(env, index);
  jclass gl = env->FindClass("io/qovix/testing/StandInGl");
  jobject j_texture = env->CallStaticObjectMethod(
      gl,
      env->GetStaticMethodID(gl, "newTextureBuffer",
                             "(Lio/qovix/base/VideoFrame$I420Buffer;)"
                             "Lio/qovix/base/internal/video/TextureBufferImpl;"),
      j_pixels);
  EXPECT_FALSE(env->ExceptionCheck());
  jclass buffer_class = env->FindClass("io/qovix/base/VideoFrame$Buffer");
  env->CallVoidMethod(j_pixels, env->GetMethodID(buffer_class, "release", "()V"));
  EXPECT_FALSE(env->ExceptionCheck());
  rtc::scoped_refptr<VideoFrameBuffer> wrapped =
      WrappedJavaBuffer::FromOwnedJavaBuffer(env, j_texture);
  env->DeleteLocalRef(j_texture);
  env->DeleteLocalRef(buffer_class);
  env->DeleteLocalRef(gl);
  env->DeleteLocalRef(j_pixels);
  return wrapped;
}

bool IsJavaTexture(JNIEnv* env, const VideoFrameBuffer& buffer) {
  if (buffer.type() != VideoFrameBuffer::Type::kNative) return false;
  jclass c = env->FindClass("io/qovix/base/VideoFrame$TextureBuffer");
  const bool is_texture =
      env->IsInstanceOf(static_cast<const WrappedJavaBuffer&>(buffer).JavaBuffer(), c) == JNI_TRUE;
  env->DeleteLocalRef(c);
  return is_texture;
}

struct EncodedOutput {
  std::vector<uint8_t> bytes;
  uint32_t rtp_timestamp;
  FrameType frame_type;
  std::vector<std::pair<uint32_t, uint32_t>> fragments;
  int qp;
  CodecSpecificInfo info;
};

class RecordingEncodeCallback : public VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RtpFragmentationHeader* header) override {
    EncodedOutput out{std::vector<uint8_t>(image.buffer, image.buffer + image._length),
                      image.rtp_timestamp,
                      image.frame_type,
                      {},
                      image.qp_,
                      info != nullptr ? *info : CodecSpecificInfo()};
    for (uint16_t i = 0; header != nullptr && i < header->fragmentationVectorSize; ++i) {
      out.fragments.emplace_back(header->fragmentationOffset[i], header->fragmentationLength[i]);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.push_back(std::move(out));
    changed_.notify_all();
    return Result(Result::OK);
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kEventTimeoutMs),
                             [&] { return outputs_.size() >= count; });
  }
  std::vector<EncodedOutput> outputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EncodedOutput> outputs_;
};

// Owns an encoder that lives and works on its own queue, as on the engine's
// encoder queue.
class EncoderOnQueue {
 public:
  explicit EncoderOnQueue(const std::string& profile_level_id = "42e01f",
                          VideoCodecType type = kVideoCodecH264, bool has_egl_context = false)
      : type_(type), queue_(new rtc::TaskQueue("EncoderQueue")) {
    Run([this, profile_level_id, has_egl_context] {
      const SdpVideoFormat format =
          type_ == kVideoCodecH264
              ? SdpVideoFormat("H264", {{"profile-level-id", profile_level_id}})
              : SdpVideoFormat(type_ == kVideoCodecVP8 ? "VP8" : "VP9");
      encoder_.reset(new MediaCodecVideoEncoder(AttachThreadToJvm(), format, has_egl_context));
      encoder_->RegisterEncodeCompleteCallback(&callback_);
    });
  }
  ~EncoderOnQueue() {
    Run([this] { encoder_.reset(); });
    queue_.reset();
  }
  void Run(std::function<void()> fn) {
    rtc::Event done(false, false);
    queue_->Post([&fn, &done] {
      fn();
      done.Set();
    });
    ASSERT_TRUE(done.Wait(kEventTimeoutMs));
  }
  int32_t Init(int width = kWidth, int height = kHeight, int fps = 30, int streams = 1,
               VideoCodecMode mode = kRealtimeVideo, bool from_texture = false) {
    int32_t result = 0;
    Run([&] {
      VideoCodec codec;
      codec.expect_encode_from_texture = from_texture;
      codec.codecType = type_;
      codec.width = static_cast<uint16_t>(width);
      codec.height = static_cast<uint16_t>(height);
      codec.startBitrate = 1500;
      codec.maxFramerate = static_cast<uint32_t>(fps);
      codec.numberOfSimulcastStreams = static_cast<uint8_t>(streams);
      codec.mode = mode;
      result = encoder_->InitEncode(&codec, 1, 1200);
    });
    return result;
  }
  int32_t Encode(int index, bool key = false, int width = kWidth, int height = kHeight) {
    int32_t result = 0;
    Run([&] {
      VideoFrame frame(Pattern(index, width, height), RtpOf(index), 1000 + index * 33,
                       kVideoRotation_0);
      const std::vector<FrameType> types{key ? kVideoFrameKey : kVideoFrameDelta};
      result = encoder_->Encode(frame, nullptr, &types);
    });
    return result;
  }
  // The same as Encode, with the picture in a Java buffer.
  int32_t EncodeJava(int index, bool key = false) {
    int32_t result = 0;
    Run([&] {
      VideoFrame frame(JavaPattern(AttachThreadToJvm(), index), RtpOf(index), 1000 + index * 33,
                       kVideoRotation_0);
      const std::vector<FrameType> types{key ? kVideoFrameKey : kVideoFrameDelta};
      result = encoder_->Encode(frame, nullptr, &types);
    });
    return result;
  }
  // The same, with the picture in a GL texture.
  int32_t EncodeTexture(int index, bool key = false) {
    int32_t result = 0;
    Run([&] {
      VideoFrame frame(TexturePattern(AttachThreadToJvm(), index), RtpOf(index), 1000 + index * 33,
                       kVideoRotation_0);
      const std::vector<FrameType> types{key ? kVideoFrameKey : kVideoFrameDelta};
      result = encoder_->Encode(frame, nullptr, &types);
    });
    return result;
  }
  int32_t Call(std::function<int32_t(MediaCodecVideoEncoder*)> fn) {
    int32_t result = 0;
    Run([&] { result = fn(encoder_.get()); });
    return result;
  }
  RecordingEncodeCallback& callback() { return callback_; }

 private:
  const VideoCodecType type_;
  RecordingEncodeCallback callback_;
  std::unique_ptr<MediaCodecVideoEncoder> encoder_;
  std::unique_ptr<rtc::TaskQueue> queue_;
};

class RecordingDecodeCallback : public VideoDecoder::Callback {
 public:
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t> /*decode_time_ms*/,
                      absl::optional<uint8_t> qp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    qps_.push_back(qp);
  }
  std::vector<VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<absl::optional<uint8_t>> qps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return qps_;
  }

 private:
  std::mutex mutex_;
  std::vector<VideoFrame> frames_;
  std::vector<absl::optional<uint8_t>> qps_;
};

std::unique_ptr<VideoDecoder> MakeDecoder(const char* name = "H264", bool use_surface = false) {
  JNIEnv* env = Env();
  jclass c = env->FindClass(kDecoderClass);
  jstring j_name = env->NewStringUTF(name);
  const jlong handle = env->CallStaticLongMethod(
      c, env->GetStaticMethodID(c, "createNativeDecoder", "(Ljava/lang/String;Z)J"), j_name,
      use_surface ? JNI_TRUE : JNI_FALSE);
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(j_name);
  env->DeleteLocalRef(c);
  return std::unique_ptr<VideoDecoder>(reinterpret_cast<VideoDecoder*>(handle));
}

int32_t InitDecoder(VideoDecoder* decoder, VideoCodecType type = kVideoCodecH264, int fps = 30) {
  VideoCodec codec;
  codec.codecType = type;
  codec.width = kWidth;
  codec.height = kHeight;
  codec.maxFramerate = static_cast<uint32_t>(fps);
  return decoder->InitDecode(&codec, 1);
}

int32_t DecodeOutput(VideoDecoder* decoder, const EncodedOutput& out, int width = kWidth,
                     int height = kHeight) {
  EncodedImage image(const_cast<uint8_t*>(out.bytes.data()), out.bytes.size(), out.bytes.size());
  image.encoded_width = static_cast<uint32_t>(width);
  image.encoded_height = static_cast<uint32_t>(height);
  image.rtp_timestamp = out.rtp_timestamp;
  image.frame_type = out.frame_type;
  image.complete_frame = true;
  return decoder->Decode(image, false, nullptr, 0);
}

double Psnr(const VideoFrame& frame, int index) {
  rtc::scoped_refptr<I420BufferInterface> got = frame.video_frame_buffer()->ToI420();
  rtc::scoped_refptr<I420Buffer> want = Pattern(index, got->width(), got->height());
  return libyuv::I420Psnr(got->DataY(), got->StrideY(), got->DataU(), got->StrideU(), got->DataV(),
                          got->StrideV(), want->DataY(), want->StrideY(), want->DataU(),
                          want->StrideU(), want->DataV(), want->StrideV(), got->width(),
                          got->height());
}

// The 90-frame stream, encoded once through the MediaCodec encoder.
const std::vector<EncodedOutput>& EncodedStream() {
  static const std::vector<EncodedOutput> kStream = [] {
    ResetScripts();
    EncoderOnQueue encoder;
    // Screen mode: no key frame is forced by a slow machine's frame gaps.
    EXPECT_EQ(encoder.Init(kWidth, kHeight, 30, 1, kScreensharing), WEBRTC_VIDEO_CODEC_SUCCESS);
    for (int i = 0; i < kFrames; ++i) {
      EXPECT_EQ(encoder.Encode(i, i == 0 || i == kKeyRequestFrame), WEBRTC_VIDEO_CODEC_SUCCESS)
          << i;
    }
    EXPECT_TRUE(encoder.callback().WaitFor(kFrames));
    return encoder.callback().outputs();
  }();
  return kStream;
}

class MediaCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScripts(); }
  void TearDown() override { ResetScripts(); }
};

TEST_F(MediaCodecTest, EncoderOutputIsH264WithKeyFramesWhereAskedAndDecodesWithFfmpeg) {
  const std::vector<EncodedOutput>& stream = EncodedStream();
  ASSERT_EQ(stream.size(), static_cast<size_t>(kFrames));
  std::vector<uint8_t> annex_b;
  for (int i = 0; i < kFrames; ++i) {
    const EncodedOutput& out = stream[static_cast<size_t>(i)];
    SCOPED_TRACE(i);
    // Outputs keep the order and timestamps of their inputs.
    EXPECT_EQ(out.rtp_timestamp, RtpOf(i));
    EXPECT_EQ(out.frame_type == kVideoFrameKey, i == 0 || i == kKeyRequestFrame);
    EXPECT_GE(out.qp, 0);
    // One fragment per NAL unit, each just after its start code.
    const std::vector<H264::NaluIndex> units =
        H264::FindNaluIndices(out.bytes.data(), out.bytes.size());
    ASSERT_EQ(out.fragments.size(), units.size());
    std::vector<int> types;
    for (size_t n = 0; n < units.size(); ++n) {
      EXPECT_EQ(out.fragments[n].first, units[n].payload_start_offset);
      EXPECT_EQ(out.fragments[n].second, units[n].payload_size);
      types.push_back(out.bytes[units[n].payload_start_offset] & 0x1f);
    }
    if (out.frame_type == kVideoFrameKey) {
      EXPECT_EQ(types.front(), H264::kSps);
      EXPECT_NE(std::find(types.begin(), types.end(), H264::kPps), types.end());
      EXPECT_NE(std::find(types.begin(), types.end(), H264::kIdr), types.end());
    }
    annex_b.insert(annex_b.end(), out.bytes.begin(), out.bytes.end());
  }

  qovix::testing::ScratchDir dir;
  const std::string path = dir.Path("mediacodec.h264");
  ASSERT_TRUE(qovix::testing::WriteBinaryFile(path, annex_b));
  std::string text;
  ASSERT_EQ(qovix::testing::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                       "frame=pict_type -of csv=p=0 " +
                                           path,
                                       &text),
            0)
      << text;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames)) << text;
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(lines[static_cast<size_t>(i)], i == 0 || i == kKeyRequestFrame ? "I" : "P") << i;
  }
}

// Frames holding Java buffers (a Java camera's or source's) go through
// Java's encodeFrame, which hands the planes back to fill the codec's input
// buffer; plain frames go the native way. Mixed in one stream, neither
// reconfigures the codec, the stream decodes to the same pictures, and each
// Java buffer is given back.
TEST_F(MediaCodecTest, EncoderTakesJavaBufferFramesThroughJavaEncodeFrame) {
  constexpr int kMixedFrames = 30;
  const int live_before = GetInt("io/qovix/base/JavaI420Buffer", "liveBuffers");
  std::vector<EncodedOutput> stream;
  {
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(kWidth, kHeight, 30, 1, kScreensharing), WEBRTC_VIDEO_CODEC_SUCCESS);
    for (int i = 0; i < kMixedFrames; ++i) {
      const int32_t result = i % 2 == 0 ? encoder.EncodeJava(i, i == 0) : encoder.Encode(i);
      ASSERT_EQ(result, WEBRTC_VIDEO_CODEC_SUCCESS) << i;
    }
    ASSERT_TRUE(encoder.callback().WaitFor(kMixedFrames));
    stream = encoder.callback().outputs();
  }
  EXPECT_EQ(GetInt(kEncoderClass, "encodeFrameCalls"), kMixedFrames / 2);
  EXPECT_EQ(GetInt(kEncoderClass, "encodedInputs"), kMixedFrames);
  EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 1);
  EXPECT_EQ(GetInt("io/qovix/base/JavaI420Buffer", "liveBuffers"), live_before);

  RecordingDecodeCallback callback;
  std::unique_ptr<VideoDecoder> decoder = MakeDecoder();
  decoder->RegisterDecodeCompleteCallback(&callback);
  ASSERT_EQ(InitDecoder(decoder.get()), WEBRTC_VIDEO_CODEC_SUCCESS);
  for (const EncodedOutput& out : stream) {
    ASSERT_EQ(DecodeOutput(decoder.get(), out), WEBRTC_VIDEO_CODEC_SUCCESS);
  }
  EXPECT_EQ(decoder->Release(), WEBRTC_VIDEO_CODEC_SUCCESS);
  const std::vector<VideoFrame> frames = callback.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kMixedFrames));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].timestamp(), RtpOf(static_cast<int>(i)));
    EXPECT_GE(Psnr(frames[i], static_cast<int>(i)), 35.0) << i;
  }
}

// The little-endian bytes of `value`, `size` of them.
void AppendLe(std::vector<uint8_t>* out, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// VP8 and VP9 (libvpx behind the stand-in): each output is one whole
// fragment carrying the codec's own description (VP8: no temporal layer and
// no key index; VP9: one spatial layer, whose size and group of frames come
// with key frames), key frames come where asked, the quantizer read from
// each frame's header is the one libvpx used, and ffprobe reads the stream
// with its key frames in place.
TEST_F(MediaCodecTest, EncoderDescribesVp8AndVp9Outputs) {
  constexpr int kVpxFrames = 30;
  constexpr int kVpxKeyRequest = 15;
  for (const VideoCodecType type : {kVideoCodecVP8, kVideoCodecVP9}) {
    SCOPED_TRACE(type == kVideoCodecVP8 ? "VP8" : "VP9");
    ResetScripts();
    std::vector<EncodedOutput> stream;
    {
      EncoderOnQueue encoder("", type);
      ASSERT_EQ(encoder.Init(kWidth, kHeight, 30, 1, kScreensharing), WEBRTC_VIDEO_CODEC_SUCCESS);
      for (int i = 0; i < kVpxFrames; ++i) {
        ASSERT_EQ(encoder.Encode(i, i == 0 || i == kVpxKeyRequest), WEBRTC_VIDEO_CODEC_SUCCESS)
            << i;
      }
      ASSERT_TRUE(encoder.callback().WaitFor(kVpxFrames));
      stream = encoder.callback().outputs();
    }
    ASSERT_EQ(stream.size(), static_cast<size_t>(kVpxFrames));
    ASSERT_EQ(GetInt(kEncoderClass, "vpxOutputCount"), kVpxFrames);
    std::vector<jint> qps(kVpxFrames);
    {
      JNIEnv* env = Env();
      jclass c = env->FindClass(kEncoderClass);
      auto array = static_cast<jintArray>(
          env->GetStaticObjectField(c, env->GetStaticFieldID(c, "vpxOutputQps", "[I")));
      env->GetIntArrayRegion(array, 0, kVpxFrames, qps.data());
      env->DeleteLocalRef(array);
      env->DeleteLocalRef(c);
    }

    std::vector<uint8_t> ivf;
    ivf.insert(ivf.end(), {'D', 'K', 'I', 'F'});
    AppendLe(&ivf, 0, 2);
    AppendLe(&ivf, 32, 2);
    ivf.insert(ivf.end(),
               {'V', 'P', static_cast<uint8_t>(type == kVideoCodecVP8 ? '8' : '9'), '0'});
    AppendLe(&ivf, kWidth, 2);
    AppendLe(&ivf, kHeight, 2);
    AppendLe(&ivf, 30, 4);
    AppendLe(&ivf, 1, 4);
    AppendLe(&ivf, kVpxFrames, 4);
    AppendLe(&ivf, 0, 4);
    for (int i = 0; i < kVpxFrames; ++i) {
      const EncodedOutput& out = stream[static_cast<size_t>(i)];
      SCOPED_TRACE(i);
      const bool key = i == 0 || i == kVpxKeyRequest;
      EXPECT_EQ(out.rtp_timestamp, RtpOf(i));
      EXPECT_EQ(out.frame_type == kVideoFrameKey, key);
      ASSERT_EQ(out.fragments.size(), 1u);
      EXPECT_EQ(out.fragments[0], std::make_pair(0u, static_cast<uint32_t>(out.bytes.size())));
      EXPECT_GE(out.qp, 0);
      EXPECT_EQ(out.qp, qps[static_cast<size_t>(i)]);
      EXPECT_EQ(out.info.codecType, type);
      if (type == kVideoCodecVP8) {
        EXPECT_EQ(out.info.codecSpecific.VP8.temporalIdx, kNoTemporalIdx);
        EXPECT_EQ(out.info.codecSpecific.VP8.keyIdx, -1);
        EXPECT_FALSE(out.info.codecSpecific.VP8.nonReference);
      } else {
        const CodecSpecificInfoVP9& vp9 = out.info.codecSpecific.VP9;
        EXPECT_EQ(vp9.inter_pic_predicted, !key);
        EXPECT_EQ(vp9.ss_data_available, key);
        EXPECT_EQ(vp9.spatial_layer_resolution_present, key);
        EXPECT_EQ(vp9.num_spatial_layers, 1u);
        EXPECT_TRUE(vp9.end_of_picture);
        if (key) {
          EXPECT_EQ(vp9.width[0], kWidth);
          EXPECT_EQ(vp9.height[0], kHeight);
          EXPECT_EQ(vp9.gof.num_frames_in_gof, 1u);
        }
      }
      AppendLe(&ivf, out.bytes.size(), 4);
      AppendLe(&ivf, static_cast<uint64_t>(i), 8);
      ivf.insert(ivf.end(), out.bytes.begin(), out.bytes.end());
    }

    qovix::testing::ScratchDir dir;
    const std::string path = dir.Path("mediacodec.ivf");
    ASSERT_TRUE(qovix::testing::WriteBinaryFile(path, ivf));
    std::string text;
    ASSERT_EQ(qovix::testing::RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                                         "frame=pict_type -of csv=p=0 " +
                                             path,
                                         &text),
              0)
        << text;
    std::string expected;
    for (int i = 0; i < kVpxFrames; ++i) {
      expected += i == 0 || i == kVpxKeyRequest ? "I\n" : "P\n";
    }
    EXPECT_EQ(text, expected);
  }
}

TEST_F(MediaCodecTest, DecoderTurnsTheStreamBackIntoThePatternInEveryOutputLayout) {
  struct Layout {
    int color_format;
    int stride;
    int slice_height;
    int offset;
  };
  const Layout layouts[] = {
      {19, 0, 0, 0},        // planar, tight
      {21, 0, 0, 0},        // NV12, tight
      {19, 704, 368, 0},    // planar with row and slice padding
      {21, 672, 360, 256},  // NV12 with row padding, picture at an offset
  };
  const std::vector<EncodedOutput>& stream = EncodedStream();
  ASSERT_EQ(stream.size(), static_cast<size_t>(kFrames));
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(::testing::Message() << layout.color_format << " stride " << layout.stride
                                      << " slice " << layout.slice_height);
    ResetScripts();
    SetInt(kDecoderClass, "colorFormat", layout.color_format);
    SetInt(kDecoderClass, "stride", layout.stride);
    SetInt(kDecoderClass, "sliceHeight", layout.slice_height);
    SetInt(kDecoderClass, "outputOffset", layout.offset);
    RecordingDecodeCallback callback;
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder();
    decoder->RegisterDecodeCompleteCallback(&callback);
    ASSERT_EQ(InitDecoder(decoder.get()), WEBRTC_VIDEO_CODEC_SUCCESS);
    for (const EncodedOutput& out : stream) {
      ASSERT_EQ(DecodeOutput(decoder.get(), out), WEBRTC_VIDEO_CODEC_SUCCESS);
    }
    EXPECT_EQ(decoder->Release(), WEBRTC_VIDEO_CODEC_SUCCESS);
    const std::vector<VideoFrame> frames = callback.frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].timestamp(), RtpOf(static_cast<int>(i)));
      EXPECT_EQ(frames[i].width(), kWidth);
      EXPECT_GE(Psnr(frames[i], static_cast<int>(i)), 35.0) << i;
    }
    // QP travels from the input's slice header to its output.
    for (const absl::optional<uint8_t>& qp : callback.qps()) EXPECT_TRUE(qp.has_value());
  }
}

TEST_F(MediaCodecTest, DecoderFailuresGiveTheirCodesWithoutEndingTheProcess) {
  const std::vector<EncodedOutput>& stream = EncodedStream();
  ASSERT_GE(stream.size(), 6u);
  struct Case {
    const char* name;
    std::function<void()> script;
    int frames;           // stream frames decoded after the script
    int32_t last_result;  // of the last Decode
    const char* log;      // a line that must have been logged
    bool before_init;     // the script shapes the buffers made at configuration
  };
  const Case cases[] = {
      {"Java throws on dequeue", [] { SetBool(kDecoderClass, "throwInDequeueOutput", true); }, 1,
       WEBRTC_VIDEO_CODEC_FAILURE, "dequeueOutputBuffer() error", false},
      {"outputs never come", [] { SetBool(kDecoderClass, "withholdOutputs", true); }, 6,
       WEBRTC_VIDEO_CODEC_FAILURE, "Output buffer dequeue timeout", false},
      {"queueing refused", [] { SetBool(kDecoderClass, "refuseQueue", true); }, 1,
       WEBRTC_VIDEO_CODEC_FAILURE, "queueInputBuffer error", false},
      {"no input buffer twice", [] { SetInt(kDecoderClass, "busyInputs", 2); }, 1,
       WEBRTC_VIDEO_CODEC_FAILURE, "dequeueInputBuffer critical error", false},
      {"input buffer too small", [] { SetInt(kDecoderClass, "inputCapacity", 16); }, 1,
       WEBRTC_VIDEO_CODEC_FAILURE, "is bigger than buffer size", true},
      {"output buffer shorter than its geometry",
       [] { SetInt(kDecoderClass, "outputCapacity", kWidth * kHeight); }, 1,
       WEBRTC_VIDEO_CODEC_FAILURE, "does not fit buffer", true},
      {"reported size below one picture", [] { SetInt(kDecoderClass, "reportedSize", 1000); }, 1,
       WEBRTC_VIDEO_CODEC_FAILURE, "Insufficient output buffer size", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScripts();
    qovix::testing::RtcLogLines log;
    RecordingDecodeCallback callback;
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder();
    decoder->RegisterDecodeCompleteCallback(&callback);
    if (c.before_init) c.script();
    ASSERT_EQ(InitDecoder(decoder.get()), WEBRTC_VIDEO_CODEC_SUCCESS);
    if (!c.before_init) c.script();
    int32_t result = 0;
    for (int i = 0; i < c.frames; ++i)
      result = DecodeOutput(decoder.get(), stream[static_cast<size_t>(i)]);
    // H.264 re-creates the codec: -1, and the next frame must be a key frame.
    EXPECT_EQ(result, c.last_result);
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_TRUE(log.contains("Reset H.264 codec done. Status: 0"));
    EXPECT_EQ(GetInt(kDecoderClass, "initCalls"), 2);
    EXPECT_TRUE(callback.frames().empty() || c.frames > 1);
    if (!c.before_init) {
      // The fresh codec decodes again from the next key frame.
      ResetScripts();
      EXPECT_EQ(DecodeOutput(decoder.get(), stream[1]), WEBRTC_VIDEO_CODEC_FAILURE);
      EXPECT_EQ(DecodeOutput(decoder.get(), stream[0]), WEBRTC_VIDEO_CODEC_SUCCESS);
    }
    decoder.reset();
    EXPECT_FALSE(Env()->ExceptionCheck());
  }
}

TEST_F(MediaCodecTest, DecoderInputChecksAndFallback) {
  const std::vector<EncodedOutput>& stream = EncodedStream();
  RecordingDecodeCallback callback;
  std::unique_ptr<VideoDecoder> decoder = MakeDecoder();
  EXPECT_EQ(decoder->GetImplementationName(), std::string("MediaCodec"));
  // Nothing decodes before a callback and a configuration.
  EXPECT_EQ(DecodeOutput(decoder.get(), stream[0]), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  decoder->RegisterDecodeCompleteCallback(&callback);
  EXPECT_EQ(DecodeOutput(decoder.get(), stream[0]), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  EXPECT_EQ(decoder->InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  ASSERT_EQ(InitDecoder(decoder.get(), kVideoCodecH264, 0), WEBRTC_VIDEO_CODEC_SUCCESS);

  EncodedImage empty;
  empty.frame_type = kVideoFrameKey;
  empty.complete_frame = true;
  empty._length = 4;
  EXPECT_EQ(decoder->Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  EXPECT_EQ(DecodeOutput(decoder.get(), stream[1]), WEBRTC_VIDEO_CODEC_FAILURE);  // delta first
  EncodedOutput incomplete = stream[0];
  EncodedImage image(incomplete.bytes.data(), incomplete.bytes.size(), incomplete.bytes.size());
  image.frame_type = kVideoFrameKey;
  image.complete_frame = false;
  EXPECT_EQ(decoder->Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_FAILURE);
  image.complete_frame = true;
  image._length = 0;
  EXPECT_EQ(decoder->Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_FAILURE);
  EXPECT_EQ(GetInt(kDecoderClass, "queuedInputs"), 0);
  // A frame rate of 0 counts as 30: the presentation times step by 33333 us.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(DecodeOutput(decoder.get(), stream[static_cast<size_t>(i)]), 0);
  JNIEnv* env = Env();
  jclass c = env->FindClass(kDecoderClass);
  EXPECT_EQ(env->GetStaticLongField(c, env->GetStaticFieldID(c, "lastPresentationTimeUs", "J")),
            66666);
  env->DeleteLocalRef(c);
  decoder.reset();

  // A VP8 codec that cannot be configured leaves the decoder in fallback for good.
  ResetScripts();
  std::unique_ptr<VideoDecoder> vp8 = MakeDecoder("vp8");
  vp8->RegisterDecodeCompleteCallback(&callback);
  EXPECT_EQ(InitDecoder(vp8.get(), kVideoCodecVP8), WEBRTC_VIDEO_CODEC_FAILURE);
  EXPECT_EQ(InitDecoder(vp8.get(), kVideoCodecVP8), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(DecodeOutput(vp8.get(), stream[0]), WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
  EXPECT_EQ(GetInt(kDecoderClass, "initCalls"), 1);
}

TEST_F(MediaCodecTest, DecoderFollowsAResolutionChangeAndReleasesWithFramesPending) {
  const std::vector<EncodedOutput>& stream = EncodedStream();
  // A second stream at half the size.
  std::vector<EncodedOutput> small;
  {
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(320, 180), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.Encode(i, i == 0, 320, 180), 0);
    ASSERT_TRUE(encoder.callback().WaitFor(3));
    small = encoder.callback().outputs();
  }
  ResetScripts();
  RecordingDecodeCallback callback;
  std::unique_ptr<VideoDecoder> decoder = MakeDecoder();
  decoder->RegisterDecodeCompleteCallback(&callback);
  ASSERT_EQ(InitDecoder(decoder.get()), 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(DecodeOutput(decoder.get(), stream[static_cast<size_t>(i)]), 0);
  for (const EncodedOutput& out : small) ASSERT_EQ(DecodeOutput(decoder.get(), out, 320, 180), 0);
  EXPECT_EQ(GetInt(kDecoderClass, "lastInitWidth"), 320);
  EXPECT_EQ(GetInt(kDecoderClass, "releaseCalls"), 1);
  const std::vector<VideoFrame> frames = callback.frames();
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[5].width(), 320);
  EXPECT_GE(Psnr(frames[5], 2), 35.0);

  // Outputs held back by the codec: release still returns and frees the codec.
  SetBool(kDecoderClass, "withholdOutputs", true);
  ASSERT_EQ(DecodeOutput(decoder.get(), small[0], 320, 180), 0);
  ASSERT_EQ(DecodeOutput(decoder.get(), small[1], 320, 180), 0);
  EXPECT_EQ(decoder->Release(), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(GetInt(kDecoderClass, "releaseCalls"), 2);
  EXPECT_EQ(callback.frames().size(), 6u);
  EXPECT_EQ(DecodeOutput(decoder.get(), small[0], 320, 180), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
}

TEST(MediaCodecLayoutTest, OutputGeometryIsCheckedAgainstTheBuffer) {
  struct Case {
    int color_format, width, height, stride, slice_height, offset, size;
    int64_t capacity;
    bool ok;
    int want_stride, want_chroma_height;
    bool duplicate;
  };
  const Case cases[] = {
      // The stride the codec reports does not fit its size: the size wins.
      {19, 640, 480, 1024, 480, 0, 460800, 460800, true, 640, 240, false},
      // Odd slice height equal to the height: last chroma row duplicated.
      {19, 641, 481, 642, 481, 0, 642 * 481 * 3 / 2, 642 * 481 * 3 / 2 + 642, true, 642, 240, true},
      // Even slice height above an odd height: no duplicate.
      {19, 641, 481, 642, 482, 0, 642 * 482 * 3 / 2, 642 * 482 * 3 / 2, true, 642, 241, false},
      {21, 640, 360, 640, 368, 100, 640 * 368 * 3 / 2, 100 + 640 * 368 * 3 / 2, true, 640, 180,
       false},
      // Refused: short buffer, offset past the end, odd planar stride, slice
      // below height, odd slice height above the height, negative values.
      {19, 640, 360, 640, 360, 0, 345600, 345599, false, 0, 0, false},
      {21, 640, 360, 640, 360, 1, 345600, 345600, false, 0, 0, false},
      {19, 641, 360, 641, 360, 0, 641 * 540, 641 * 540, false, 0, 0, false},
      {19, 640, 360, 640, 359, 0, 345600, 345600, false, 0, 0, false},
      {19, 640, 359, 640, 361, 0, 346560, 346560, false, 0, 0, false},
      {21, 640, 360, -640, 360, 0, 345600, 345600, false, 0, 0, false},
      {21, 65535, 65535, 0x7fffffff, 0x7fffffff, 0, 0x7fffffff, 0x7fffffff, false, 0, 0, false},
      // One row with an odd slice: no chroma row to duplicate from (its
      // copy read the row before the planes); with an even slice it is whole.
      {19, 8448, 1, 8704, 1, 0, 8704 * 3, 8704 * 3, false, 0, 0, false},
      {19, 8448, 1, 8704, 2, 0, 8704 * 3, 8704 * 3, true, 8704, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.color_format << " " << c.width << "x" << c.height
                                      << " stride " << c.stride << " slice " << c.slice_height);
    DecodedPictureLayout layout;
    ASSERT_EQ(ComputeDecodedPictureLayout(c.color_format, c.width, c.height, c.stride,
                                          c.slice_height, c.offset, c.size, c.capacity, &layout),
              c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(layout.stride, c.want_stride);
    EXPECT_EQ(layout.chroma_height, c.want_chroma_height);
    EXPECT_EQ(layout.duplicate_last_chroma_row, c.duplicate);
    EXPECT_LE(static_cast<int64_t>(layout.bytes_needed) + c.offset, c.capacity);
  }
}

TEST_F(MediaCodecTest, EncoderConfigurationFailuresAndFallback) {
  struct Case {
    const char* name;
    const char* profile;  // 42e01f: software H.264 exists; 640c1f (high): it does not
    std::function<void()> script;
    int32_t init_result;
    int32_t encode_result;  // of an Encode after the failed configuration
  };
  const Case cases[] = {
      {"Java refuses, software exists", "42e01f", [] { SetBool(kEncoderClass, "failInit", true); },
       WEBRTC_VIDEO_CODEC_FAILURE, WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE},
      {"Java refuses, no software", "640c1f", [] { SetBool(kEncoderClass, "failInit", true); },
       WEBRTC_VIDEO_CODEC_FAILURE, WEBRTC_VIDEO_CODEC_NOT_INITIALISED},
      {"Java throws", "640c1f", [] { SetBool(kEncoderClass, "throwInInit", true); },
       WEBRTC_VIDEO_CODEC_FAILURE, WEBRTC_VIDEO_CODEC_NOT_INITIALISED},
      {"input buffers one byte short", "640c1f", [] { SetInt(kEncoderClass, "inputShortBy", 1); },
       WEBRTC_VIDEO_CODEC_FAILURE, WEBRTC_VIDEO_CODEC_NOT_INITIALISED},
      {"no input buffers", "640c1f", [] { SetBool(kEncoderClass, "nullInputBuffers", true); },
       WEBRTC_VIDEO_CODEC_FAILURE, WEBRTC_VIDEO_CODEC_NOT_INITIALISED},
      {"unknown colour format", "640c1f", [] { SetInt(kEncoderClass, "colorFormat", 42); },
       WEBRTC_VIDEO_CODEC_FAILURE, WEBRTC_VIDEO_CODEC_NOT_INITIALISED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScripts();
    c.script();
    {
      EncoderOnQueue encoder(c.profile);
      EXPECT_EQ(encoder.Init(), c.init_result);
      EXPECT_EQ(encoder.Encode(0, true), c.encode_result);
      EXPECT_FALSE(Env()->ExceptionCheck());
    }
  }
  // Two simulcast streams ask for software without marking fallback.
  ResetScripts();
  EncoderOnQueue encoder;
  EXPECT_EQ(encoder.Init(kWidth, kHeight, 30, 2), WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
  EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 0);
  EXPECT_EQ(encoder.Init(kWidth, kHeight, 0), 0);
  EXPECT_EQ(GetInt(kEncoderClass, "lastInitFps"), 30);
  EXPECT_EQ(GetInt(kEncoderClass, "lastInitProfile"), 0);
  EXPECT_EQ(encoder.Call([](MediaCodecVideoEncoder* e) {
    const ScalingSettings s = e->GetScalingSettings();
    return s.thresholds ? s.thresholds->low * 100 + s.thresholds->high : -1;
  }),
            2437);
}

TEST_F(MediaCodecTest, EncoderInFlightLimitPollingAndEncodeTimeFailures) {
  {
    // Outputs held by the codec: three frames go in, the fourth is dropped;
    // once the codec lets them go the polling task delivers them unasked.
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(), 0);
    SetBool(kEncoderClass, "withholdOutputs", true);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(encoder.Encode(i, i == 0), 0);
    EXPECT_EQ(GetInt(kEncoderClass, "encodedInputs"), 3);
    encoder.Run([] {
      JNIEnv* env = AttachThreadToJvm();
      jclass c = env->FindClass(kEncoderClass);
      jobject codec = env->GetStaticObjectField(
          c, env->GetStaticFieldID(c, "lastInstance",
                                   "Lio/qovix/base/internal/video/MediaCodecVideoEncoder;"));
      env->CallVoidMethod(codec, env->GetMethodID(c, "releaseWithheldOutputs", "()V"));
      EXPECT_FALSE(env->ExceptionCheck());
      env->DeleteLocalRef(codec);
      env->DeleteLocalRef(c);
    });
    ASSERT_TRUE(encoder.callback().WaitFor(3));
    const std::vector<EncodedOutput> outputs = encoder.callback().outputs();
    EXPECT_EQ(outputs[0].rtp_timestamp, RtpOf(0));
    EXPECT_EQ(outputs[2].rtp_timestamp, RtpOf(2));
    // With room again the next frame is taken.
    SetBool(kEncoderClass, "withholdOutputs", false);
    EXPECT_EQ(encoder.Encode(4), 0);
    EXPECT_EQ(GetInt(kEncoderClass, "encodedInputs"), 4);
  }
  struct Case {
    const char* name;
    const char* profile;
    std::function<void()> script;
    int32_t result;
    const char* log;
    int init_calls;  // above 1: the codec was re-created
    bool delivered;  // the callback saw the frame
  };
  const Case cases[] = {
      {"no start code, software exists", "42e01f",
       [] { SetBool(kEncoderClass, "corruptNextOutput", true); },
       WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, "Start code is not found!", 1, false},
      {"no start code, no software", "640c1f",
       [] { SetBool(kEncoderClass, "corruptNextOutput", true); }, WEBRTC_VIDEO_CODEC_FAILURE,
       "Start code is not found!", 3, false},
      // Found before the frame goes in: the re-created codec takes the frame.
      {"codec failed output", "640c1f", [] { SetBool(kEncoderClass, "failNextOutput", true); },
       WEBRTC_VIDEO_CODEC_SUCCESS, "ProcessHWError", 3, true},
      {"input dequeue -2", "640c1f", [] { SetInt(kEncoderClass, "dequeueInputResult", -2); },
       WEBRTC_VIDEO_CODEC_FAILURE, "Reset encoder.", 2, false},
      {"input dequeue throws", "640c1f",
       [] { SetBool(kEncoderClass, "throwInDequeueInput", true); }, WEBRTC_VIDEO_CODEC_FAILURE,
       "Exception in dequeu input buffer.", 2, false},
      {"output not taken back", "42e01f",
       [] { SetBool(kEncoderClass, "refuseOutputRelease", true); },
       WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE, "Fallback to SW encoder.", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScripts();
    qovix::testing::RtcLogLines log;
    EncoderOnQueue encoder(c.profile);
    ASSERT_EQ(encoder.Init(), 0);
    c.script();
    EXPECT_EQ(encoder.Encode(0, true), c.result);
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), c.init_calls);
    EXPECT_EQ(encoder.callback().outputs().size(), c.delivered ? 1u : 0u);
  }
  // No free input buffer on the very first frame: not counted as a drop.
  ResetScripts();
  EncoderOnQueue encoder;
  ASSERT_EQ(encoder.Init(), 0);
  SetInt(kEncoderClass, "dequeueInputResult", -1);
  EXPECT_EQ(encoder.Encode(0, true), 0);
  SetInt(kEncoderClass, "dequeueInputResult", INT32_MIN);
  EXPECT_EQ(encoder.Encode(1, true), 0);
  JNIEnv* env = Env();
  jclass c = env->FindClass(kEncoderClass);
  // The first frame did not count: the next one still starts at time 0.
  EXPECT_EQ(GetInt(kEncoderClass, "encodedInputs"), 1);
  EXPECT_EQ(env->GetStaticLongField(c, env->GetStaticFieldID(c, "lastPresentationTimeUs", "J")), 0);
  EXPECT_EQ(encoder.Encode(2), 0);
  EXPECT_EQ(env->GetStaticLongField(c, env->GetStaticFieldID(c, "lastPresentationTimeUs", "J")),
            33333);
  env->DeleteLocalRef(c);
}

TEST_F(MediaCodecTest, EncoderRatesAndReleaseOnDestruction) {
  {
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(kWidth, kHeight, 60), 0);
    EXPECT_EQ(GetInt(kEncoderClass, "lastInitFps"), 60);
    ASSERT_EQ(encoder.Encode(0, true), 0);
    ASSERT_EQ(encoder.Encode(1), 0);
    JNIEnv* env = Env();
    jclass c = env->FindClass(kEncoderClass);
    // Capped at 30 fps: timestamps advance by 33333 us.
    EXPECT_EQ(env->GetStaticLongField(c, env->GetStaticFieldID(c, "lastPresentationTimeUs", "J")),
              33333);
    env->DeleteLocalRef(c);
    struct Rate {
      uint32_t bps;
      uint32_t fps;
      int want_kbps;
      int want_fps;
      int want_calls;
    };
    const Rate rates[] = {
        {800000, 15, 800, 15, 1},  // taken
        {800000, 15, 800, 15, 1},  // unchanged: no call
        {500, 15, 800, 15, 2},     // below 1000 bps: the target stays, Java still asked
        {800000, 90, 800, 60, 3},  // frame rate capped at 60
    };
    for (const Rate& r : rates) {
      VideoBitrateAllocation allocation;
      allocation.SetLayerBitrate(0, 0, r.bps);
      EXPECT_EQ(encoder.Call([&](MediaCodecVideoEncoder* e) {
        return e->SetRateAllocation(allocation, r.fps);
      }),
                0);
      EXPECT_EQ(GetInt(kEncoderClass, "setRatesCalls"), r.want_calls);
      EXPECT_EQ(GetInt(kEncoderClass, "lastRatesKbps"), r.want_kbps);
      EXPECT_EQ(GetInt(kEncoderClass, "lastRatesFps"), r.want_fps);
    }
    // A refused rate with software available falls back and answers 0.
    SetBool(kEncoderClass, "refuseSetRates", true);
    VideoBitrateAllocation allocation;
    allocation.SetLayerBitrate(0, 0, 300000);
    EXPECT_EQ(encoder.Call(
                  [&](MediaCodecVideoEncoder* e) { return e->SetRateAllocation(allocation, 30); }),
              0);
    EXPECT_EQ(encoder.Encode(2), WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
  }
  ResetScripts();
  {
    // Destroyed without Release: the codec is still given back.
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(), 0);
    ASSERT_EQ(encoder.Encode(0, true), 0);
  }
  EXPECT_EQ(GetInt(kEncoderClass, "releaseCalls"), 1);
  EXPECT_EQ(GetInt(kEncoderClass, "instances"), 1);
}

TEST_F(MediaCodecTest, EncoderStuckAfterSixtyFullQueueDropsAndKeyFramesAfterGaps) {
  {
    qovix::testing::RtcLogLines log;
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(), 0);
    SetBool(kEncoderClass, "withholdOutputs", true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.Encode(i, i == 0), 0);
    for (int i = 0; i < 59; ++i) ASSERT_EQ(encoder.Encode(3 + i), 0) << i;
    EXPECT_FALSE(log.contains("Encoder got stuck."));
    // The sixtieth drop in a row gives up on the codec; software takes over.
    EXPECT_EQ(encoder.Encode(62), WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
    EXPECT_TRUE(log.contains("Encoder got stuck."));
    EXPECT_EQ(GetInt(kEncoderClass, "encodedInputs"), 3);
  }
  ResetScripts();
  rtc::ScopedFakeClock clock;
  EncoderOnQueue encoder;
  ASSERT_EQ(encoder.Init(), 0);
  struct Step {
    int64_t gap_ms;
    bool forced;
  };
  // Gaps above 350 ms force a key frame, unless one was forced within the
  // last 6 frames; a gap of exactly 350 ms never does.
  const Step steps[] = {{0, false},  {351, true}, {33, false},  {351, false},
                        {33, false}, {33, false}, {33, false},  {33, false},
                        {33, false}, {33, false}, {350, false}, {351, true}};
  int index = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(index);
    clock.AdvanceMs(step.gap_ms);
    ASSERT_EQ(encoder.Encode(index++), 0);
    JNIEnv* env = Env();
    jclass c = env->FindClass(kEncoderClass);
    EXPECT_EQ(
        env->GetStaticBooleanField(c, env->GetStaticFieldID(c, "lastKeyRequest", "Z")) == JNI_TRUE,
        step.forced);
    env->DeleteLocalRef(c);
  }
}

TEST_F(MediaCodecTest, EncoderStatisticsWindowReportsRatesOfItsFrames) {
  rtc::ScopedFakeClock clock;
  qovix::testing::RtcLogLines log;
  EncoderOnQueue encoder;
  ASSERT_EQ(encoder.Init(), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.Encode(i, i == 0), 0);
  ASSERT_TRUE(encoder.callback().WaitFor(3));
  int64_t bytes = 0;
  int qp_sum = 0;
  for (const EncodedOutput& out : encoder.callback().outputs()) {
    bytes += static_cast<int64_t>(out.bytes.size());
    qp_sum += out.qp;
  }
  EXPECT_EQ(log.count("Encoded frames: "), 0);
  clock.AdvanceMs(3000);
  ASSERT_EQ(encoder.Call([](MediaCodecVideoEncoder* e) {
    e->ReportStatistics(false);
    return 0;
  }),
            0);
  // Frames are counted whole: 3 frames over 3 s round to 1 fps.
  EXPECT_TRUE(log.contains("Encoded frames: 3. Bitrate: " + std::to_string(bytes * 8 / 3000) +
                           ", target: 1500 kbps, fps: 1, encTime: 0. QP: " +
                           std::to_string(qp_sum / 3) + " for last 3000 ms."))
      << ::testing::PrintToString(log.lines());
  // Forced, the window reports once it is 1 ms old, not before.
  encoder.Call([](MediaCodecVideoEncoder* e) {
    e->ReportStatistics(true);
    return 0;
  });
  EXPECT_EQ(log.count("Encoded frames: "), 1);
  clock.AdvanceMs(1);
  encoder.Call([](MediaCodecVideoEncoder* e) {
    e->ReportStatistics(true);
    return 0;
  });
  EXPECT_TRUE(
      log.contains("Encoded frames: 3. Bitrate: 0, target: 1500 kbps, fps: 0, encTime: 0. "
                   "QP: 0 for last 1 ms."));
}

}  // namespace
}  // namespace jni
}  // namespace webrtc

namespace webrtc {
namespace jni {
namespace {

// What a surface-mode decoder delivered, taken as each frame arrives so that
// its texture goes back at once (only the last frame is kept).
class TextureFrameRecorder : public VideoDecoder::Callback {
 public:
  struct Delivered {
    uint32_t rtp_timestamp;
    int width;
    bool texture;
    double psnr;
    absl::optional<uint8_t> qp;
  };
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t> /*decode_time_ms*/,
                      absl::optional<uint8_t> qp) override {
    const int index = static_cast<int>((frame.timestamp() - RtpOf(0)) / 3000);
    Delivered d{frame.timestamp(), frame.width(),
                IsJavaTexture(AttachThreadToJvm(), *frame.video_frame_buffer()), Psnr(frame, index),
                qp};
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(d);
    last_ = frame.video_frame_buffer();
  }
  std::vector<Delivered> delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  rtc::scoped_refptr<VideoFrameBuffer> TakeLast() {
    std::lock_guard<std::mutex> lock(mutex_);
    rtc::scoped_refptr<VideoFrameBuffer> last = last_;
    last_ = nullptr;
    return last;
  }

 private:
  std::mutex mutex_;
  std::vector<Delivered> delivered_;
  rtc::scoped_refptr<VideoFrameBuffer> last_;
};

int LiveSurfaces() { return GetInt("android/view/Surface", "liveSurfaces"); }
int LiveTextureBuffers() {
  return GetInt("io/qovix/base/internal/video/TextureBufferImpl", "liveBuffers");
}
int LiveTextures() {
  JNIEnv* env = Env();
  jclass c = env->FindClass("io/qovix/testing/StandInGl");
  const int count = env->CallStaticIntMethod(c, env->GetStaticMethodID(c, "liveTextures", "()I"));
  EXPECT_FALSE(env->ExceptionCheck());
  env->DeleteLocalRef(c);
  return count;
}

// Texture frames go to Java's encodeFrame without an input buffer and are
// drawn on the codec's input surface; a plain frame takes the codec back to
// byte buffers (its surface released) and the next texture to a surface
// again. The texture stream decodes, through a surface-mode decoder, into
// texture frames holding the pattern; every texture and surface is given back.
TEST_F(MediaCodecTest, SurfaceModeTexturesInThroughTheEncoderAndOutOfTheDecoder) {
  constexpr int kTextureFrames = 20;
  const int surfaces_before = LiveSurfaces();
  const int textures_before = LiveTextures();
  const int texture_buffers_before = LiveTextureBuffers();
  std::vector<EncodedOutput> stream;
  {
    EncoderOnQueue encoder("42e01f", kVideoCodecH264, /*has_egl_context=*/true);
    ASSERT_EQ(encoder.Init(kWidth, kHeight, 30, 1, kScreensharing, /*from_texture=*/true), 0);
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 1);
    EXPECT_TRUE(GetBool(kEncoderClass, "lastInitSurface"));
    EXPECT_EQ(LiveSurfaces(), surfaces_before + 1);
    for (int i = 0; i < kTextureFrames; ++i) {
      ASSERT_EQ(encoder.EncodeTexture(i, i == 0), WEBRTC_VIDEO_CODEC_SUCCESS) << i;
    }
    ASSERT_TRUE(encoder.callback().WaitFor(kTextureFrames));
    EXPECT_EQ(GetInt(kEncoderClass, "textureFrames"), kTextureFrames);
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 1);
    // Each texture frame was released once Java had drawn it.
    EXPECT_EQ(LiveTextureBuffers(), texture_buffers_before);
    EXPECT_EQ(LiveTextures(), textures_before);

    // A plain frame: byte buffers again, the input surface released.
    ASSERT_EQ(encoder.Encode(kTextureFrames), WEBRTC_VIDEO_CODEC_SUCCESS);
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 2);
    EXPECT_FALSE(GetBool(kEncoderClass, "lastInitSurface"));
    EXPECT_EQ(LiveSurfaces(), surfaces_before);
    EXPECT_EQ(GetInt(kEncoderClass, "encodeFrameCalls"), kTextureFrames);
    // A texture again: back on a surface.
    ASSERT_EQ(encoder.EncodeTexture(kTextureFrames + 1), WEBRTC_VIDEO_CODEC_SUCCESS);
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 3);
    EXPECT_EQ(LiveSurfaces(), surfaces_before + 1);
    EXPECT_EQ(GetInt(kEncoderClass, "textureFrames"), kTextureFrames + 1);
    stream = encoder.callback().outputs();
  }
  EXPECT_EQ(LiveSurfaces(), surfaces_before);
  EXPECT_EQ(LiveTextures(), textures_before);
  ASSERT_GE(stream.size(), static_cast<size_t>(kTextureFrames));

  TextureFrameRecorder recorder;
  {
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder("H264", /*use_surface=*/true);
    decoder->RegisterDecodeCompleteCallback(&recorder);
    ASSERT_EQ(InitDecoder(decoder.get()), 0);
    EXPECT_EQ(LiveSurfaces(), surfaces_before + 1);
    for (int i = 0; i < kTextureFrames; ++i) {
      ASSERT_EQ(DecodeOutput(decoder.get(), stream[static_cast<size_t>(i)]), 0) << i;
    }
  }
  const std::vector<TextureFrameRecorder::Delivered> got = recorder.delivered();
  ASSERT_EQ(got.size(), static_cast<size_t>(kTextureFrames));
  for (int i = 0; i < kTextureFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[static_cast<size_t>(i)].rtp_timestamp, RtpOf(i));
    EXPECT_TRUE(got[static_cast<size_t>(i)].texture);
    EXPECT_GE(got[static_cast<size_t>(i)].psnr, 35.0);
  }
  // The decoder is gone, with its surface; the frame still held keeps its
  // texture readable until it goes too.
  EXPECT_EQ(LiveSurfaces(), surfaces_before);
  rtc::scoped_refptr<VideoFrameBuffer> last = recorder.TakeLast();
  ASSERT_TRUE(last);
  EXPECT_EQ(LiveTextures(), textures_before + 1);
  EXPECT_GE(
      Psnr(VideoFrame(last, RtpOf(kTextureFrames - 1), 0, kVideoRotation_0), kTextureFrames - 1),
      35.0);
  last = nullptr;
  EXPECT_EQ(LiveTextures(), textures_before);
  EXPECT_EQ(LiveTextureBuffers(), texture_buffers_before);
}

// A picture the codec drops in surface mode (no buffer) is no frame, and
// its QP waits for the next delivered one; a resolution change resets the
// H.264 codec in place (VP9 re-creates it); a failing texture dequeue
// re-creates the H.264 codec, surface and all, and decoding goes on.
TEST_F(MediaCodecTest, SurfaceModeDecoderDropsResolutionChangesAndFailures) {
  const std::vector<EncodedOutput>& stream = EncodedStream();
  std::vector<EncodedOutput> small;
  {
    EncoderOnQueue encoder;
    ASSERT_EQ(encoder.Init(320, 180, 30, 1, kScreensharing), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.Encode(i, i == 0, 320, 180), 0);
    ASSERT_TRUE(encoder.callback().WaitFor(3));
    small = encoder.callback().outputs();
  }
  ResetScripts();
  const int surfaces_before = LiveSurfaces();
  const int textures_before = LiveTextures();
  constexpr int kDecoded = 60;
  std::vector<absl::optional<uint8_t>> input_qps;
  H264BitstreamParser parser;
  for (int i = 0; i < kDecoded; ++i) {
    const EncodedOutput& out = stream[static_cast<size_t>(i)];
    parser.ParseBitstream(out.bytes.data(), out.bytes.size());
    int qp = 0;
    input_qps.push_back(parser.GetLastSliceQp(&qp) ? absl::optional<uint8_t>(qp) : absl::nullopt);
  }
  // The picture dropped is one whose QP differs from the next input's, so a
  // QP entry lost with the drop would show.
  int dropped = 1;
  while (dropped + 1 < kDecoded &&
         input_qps[static_cast<size_t>(dropped)] == input_qps[static_cast<size_t>(dropped) + 1]) {
    ++dropped;
  }
  ASSERT_LT(dropped + 1, kDecoded);
  TextureFrameRecorder recorder;
  {
    std::unique_ptr<VideoDecoder> decoder = MakeDecoder("H264", /*use_surface=*/true);
    decoder->RegisterDecodeCompleteCallback(&recorder);
    ASSERT_EQ(InitDecoder(decoder.get()), 0);
    for (int i = 0; i < kDecoded; ++i) {
      // Each picture comes out inside its own Decode, so the script hits frame dropped.
      if (i == dropped) SetInt(kDecoderClass, "dropTextures", 1);
      ASSERT_EQ(DecodeOutput(decoder.get(), stream[static_cast<size_t>(i)]), 0) << i;
    }
    std::vector<TextureFrameRecorder::Delivered> got = recorder.delivered();
    ASSERT_EQ(got.size(), static_cast<size_t>(kDecoded - 1));
    for (size_t k = 0; k < got.size(); ++k) {
      const int input =
          static_cast<int>(k) < dropped ? static_cast<int>(k) : static_cast<int>(k) + 1;
      SCOPED_TRACE(input);
      EXPECT_EQ(got[k].rtp_timestamp, RtpOf(input));
      // After the drop, each frame carries the QP queued one input earlier.
      EXPECT_EQ(got[k].qp,
                input_qps[static_cast<size_t>(static_cast<int>(k) < dropped ? input : input - 1)]);
    }
    EXPECT_EQ(GetInt(kDecoderClass, "textureOutputs"), kDecoded - 1);

    // Half the size: the codec is reset, not re-created.
    for (const EncodedOutput& out : small) ASSERT_EQ(DecodeOutput(decoder.get(), out, 320, 180), 0);
    EXPECT_EQ(GetInt(kDecoderClass, "resetCalls"), 1);
    EXPECT_EQ(GetInt(kDecoderClass, "initCalls"), 1);
    got = recorder.delivered();
    ASSERT_EQ(got.size(), static_cast<size_t>(kDecoded - 1 + 3));
    EXPECT_EQ(got.back().width, 320);
    EXPECT_TRUE(got.back().texture);
    EXPECT_GE(got.back().psnr, 35.0);
    EXPECT_EQ(LiveSurfaces(), surfaces_before + 1);

    // The texture dequeue throws: the H.264 codec is re-created (-1) and
    // wants a key frame; its old surface is released, a new one made.
    SetBool(kDecoderClass, "throwInDequeueTexture", true);
    EXPECT_EQ(DecodeOutput(decoder.get(), small[1], 320, 180), WEBRTC_VIDEO_CODEC_FAILURE);
    EXPECT_EQ(GetInt(kDecoderClass, "initCalls"), 2);
    EXPECT_EQ(LiveSurfaces(), surfaces_before + 1);
    SetBool(kDecoderClass, "throwInDequeueTexture", false);
    EXPECT_EQ(DecodeOutput(decoder.get(), small[1], 320, 180), WEBRTC_VIDEO_CODEC_FAILURE);
    EXPECT_EQ(DecodeOutput(decoder.get(), small[0], 320, 180), 0);
    got = recorder.delivered();
    EXPECT_EQ(got.size(), static_cast<size_t>(kDecoded - 1 + 4));
    EXPECT_TRUE(got.back().texture);
  }
  recorder.TakeLast();
  EXPECT_EQ(LiveSurfaces(), surfaces_before);
  EXPECT_EQ(LiveTextures(), textures_before);

  // VP9 in surface mode takes the full re-initialisation on a size change.
  ResetScripts();
  SetBool(kDecoderClass, "acceptAnyCodec", true);
  std::unique_ptr<VideoDecoder> vp9 = MakeDecoder("VP9", /*use_surface=*/true);
  vp9->RegisterDecodeCompleteCallback(&recorder);
  ASSERT_EQ(InitDecoder(vp9.get(), kVideoCodecVP9), 0);
  EncodedOutput key = small[0];
  EXPECT_EQ(DecodeOutput(vp9.get(), key, 320, 180), 0);
  EXPECT_EQ(GetInt(kDecoderClass, "initCalls"), 2);
  EXPECT_EQ(GetInt(kDecoderClass, "resetCalls"), 0);
  EXPECT_EQ(GetInt(kDecoderClass, "lastInitWidth"), 320);
}

// Surface-mode failures of the encoder: a surface that cannot be made fails
// the frame (software takes over where it encodes the format); a throwing
// encodeFrame re-creates the codec in byte-buffer mode, its surface released,
// and the next texture goes back to a surface; without an EGL context a
// texture is read back by Java into the input buffers, never a surface.
TEST_F(MediaCodecTest, SurfaceModeEncoderFailures) {
  const int surfaces_before = LiveSurfaces();
  const int textures_before = LiveTextures();
  {
    SetBool(kEncoderClass, "failSurface", true);
    EncoderOnQueue encoder("42e01f", kVideoCodecH264, /*has_egl_context=*/true);
    ASSERT_EQ(encoder.Init(), 0);
    EXPECT_EQ(encoder.EncodeTexture(0, true), WEBRTC_VIDEO_CODEC_FAILURE);
    EXPECT_TRUE(GetBool(kEncoderClass, "lastInitSurface"));
    EXPECT_EQ(LiveSurfaces(), surfaces_before);
    EXPECT_EQ(encoder.EncodeTexture(1), WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 2);
  }
  ResetScripts();
  {
    EncoderOnQueue encoder("640c1f", kVideoCodecH264, /*has_egl_context=*/true);
    ASSERT_EQ(encoder.Init(kWidth, kHeight, 30, 1, kScreensharing, /*from_texture=*/true), 0);
    ASSERT_EQ(encoder.EncodeTexture(0, true), WEBRTC_VIDEO_CODEC_SUCCESS);
    SetBool(kEncoderClass, "throwInEncodeFrame", true);
    EXPECT_EQ(encoder.EncodeTexture(1), WEBRTC_VIDEO_CODEC_FAILURE);
    EXPECT_FALSE(Env()->ExceptionCheck());
    // Reset by the failed encodeFrame and again by the failed Encode, each
    // time in byte-buffer mode.
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 3);
    EXPECT_FALSE(GetBool(kEncoderClass, "lastInitSurface"));
    EXPECT_EQ(LiveSurfaces(), surfaces_before);
    SetBool(kEncoderClass, "throwInEncodeFrame", false);
    ASSERT_EQ(encoder.EncodeTexture(2, true), WEBRTC_VIDEO_CODEC_SUCCESS);
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 4);
    EXPECT_EQ(LiveSurfaces(), surfaces_before + 1);
    ASSERT_TRUE(encoder.callback().WaitFor(2));
  }
  EXPECT_EQ(LiveSurfaces(), surfaces_before);
  ResetScripts();
  {
    EncoderOnQueue encoder("42e01f", kVideoCodecH264, /*has_egl_context=*/false);
    ASSERT_EQ(encoder.Init(kWidth, kHeight, 30, 1, kScreensharing, /*from_texture=*/true), 0);
    EXPECT_FALSE(GetBool(kEncoderClass, "lastInitSurface"));
    EXPECT_EQ(LiveSurfaces(), surfaces_before);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.EncodeTexture(i, i == 0), 0) << i;
    ASSERT_TRUE(encoder.callback().WaitFor(3));
    EXPECT_EQ(GetInt(kEncoderClass, "initCalls"), 1);
    EXPECT_EQ(GetInt(kEncoderClass, "encodeFrameCalls"), 3);
    EXPECT_EQ(GetInt(kEncoderClass, "surfaceFrames"), 0);
  }
  EXPECT_EQ(LiveTextures(), textures_before);
}

}  // namespace
}  // namespace jni
}  // namespace webrtc
