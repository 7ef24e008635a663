#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_encoder_q264_impl.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/q264_encoder_c.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::RunCommand;
using qovix::testing::ScratchDir;

class CollectingCallback : public VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RtpFragmentationHeader* fragmentation) override {
    stream.insert(stream.end(), image.buffer, image.buffer + image._length);
    frame_types.push_back(image.frame_type);
    nal_types.emplace_back();
    for (const H264::NaluIndex& nalu : H264::FindNaluIndices(image.buffer, image._length)) {
      if (nalu.payload_size == 0) continue;
      nal_types.back().push_back(H264::ParseNaluType(image.buffer[nalu.payload_start_offset]));
    }
    qps.push_back(image.qp_);
    if (info) frame_numbers.push_back(info->codecSpecific.H264.frame_number);
    if (fragmentation) {
      // Every fragment starts right after a four-byte start code.
      for (size_t i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
        const uint32_t offset = fragmentation->fragmentationOffset[i];
        EXPECT_GE(offset, 4u);
        EXPECT_EQ(image.buffer[offset - 1], 1);
        EXPECT_EQ(image.buffer[offset - 4], 0);
      }
    }
    return Result(Result::OK);
  }
  std::vector<uint8_t> stream;
  std::vector<FrameType> frame_types;
  // Each frame's NAL unit types, in order.
  std::vector<std::vector<uint8_t>> nal_types;
  std::vector<int32_t> qps;
  std::vector<int32_t> frame_numbers;
};

VideoCodec Settings(int width, int height, int kbps, int fps = 30) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.maxFramerate = static_cast<uint32_t>(fps);
  codec.startBitrate = static_cast<uint32_t>(kbps);
  codec.maxBitrate = static_cast<uint32_t>(2 * kbps);
  codec.targetBitrate = static_cast<uint32_t>(kbps);
  codec.H264()->keyFrameInterval = 3000;
  return codec;
}

// `frames` frames of ffmpeg's moving test pattern as I420, written to
// `path`; empty (and a failure added) when ffmpeg could not make them.
std::vector<uint8_t> TestPattern(const std::string& path, int width, int height, int fps,
                                 int frames) {
  std::string output;
  if (RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=" +
                     std::to_string(width) + "x" + std::to_string(height) +
                     ":r=" + std::to_string(fps) + " -frames:v " + std::to_string(frames) +
                     " -pix_fmt yuv420p -f rawvideo " + path + " 2>&1",
                 &output) != 0) {
    ADD_FAILURE() << output;
    return {};
  }
  return qovix::testing::ReadBinaryFile(path);
}

VideoFrame Frame(const uint8_t* i420, int width, int height, uint32_t rtp) {
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Copy(
      width, height, i420, width, i420 + width * height, cw, i420 + width * height + cw * ch, cw);
  return VideoFrame::Builder().set_video_frame_buffer(buffer).set_timestamp_rtp(rtp).build();
}

// A stream written to `path` decodes in ffprobe as "width,height,frames".
void ExpectWholeStream(const std::string& path, const std::vector<uint8_t>& stream,
                       const std::string& expected) {
  ASSERT_TRUE(qovix::testing::WriteBinaryFile(path, stream));
  std::string output;
  ASSERT_EQ(RunCommand("ffprobe -hide_banner -loglevel error -count_frames -show_entries "
                       "stream=width,height,nb_read_frames -of csv=p=0 " +
                           path + " 2>&1",
                       &output),
            0)
      << output;
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

TEST(Q264EncoderCTest, SliceBoundsComplexityAndKeyPeriod) {
  struct Case {
    int width;
    int height;
    int bound;
  };
  for (const Case& c : {Case{1280, 720, 16}, Case{1920, 1088, 16}, Case{3840, 2176, 5}}) {
    EXPECT_EQ(q264::SliceBound(c.width, c.height), c.bound) << c.width;
  }
  EXPECT_EQ(q264::MapComplexity(0), 0);
  EXPECT_EQ(q264::MapComplexity(1024), 0);
  EXPECT_EQ(q264::MapComplexity(1026), 1);
  EXPECT_EQ(q264::MapComplexity(1028), 2);

  q264::CreateParams params;
  params.f[q264::kProfile] = 100;
  params.f[q264::kKeyMode] = q264::kKeyPeriodInSeconds;
  params.f[q264::kWidth] = 64;
  params.f[q264::kHeight] = 48;
  params.f[q264::kMaxKbps] = 200;
  params.f[q264::kRcMode] = 3;
  params.f[q264::kMaxQp] = 45;
  params.f[q264::kMinQp] = 18;
  params.f[q264::kKeySeconds] = 100;
  q264::SetFloatField(&params, q264::kFrameRate, 15.0f);
  q264::SetFloatField(&params, q264::kMinFrameRate, 20.0f);
  q264::Handle* handle = q264::Create(&params);
  ASSERT_NE(handle, nullptr);
  // A minimum frame rate above the frame rate is lowered to it.
  EXPECT_EQ(q264::FloatField(params, q264::kMinFrameRate), 15.0f);
  q264::SetRates(handle, 100, 15.0f);
  EXPECT_EQ(q264::GetIdrPeriod(handle), 1500);

  // An output buffer too small for the frame fails it and stays untouched
  // past its capacity.
  std::vector<uint8_t> picture(64 * 48 * 3 / 2, 128);
  q264::RawFrame raw;
  raw.plane[0] = picture.data();
  raw.plane[1] = picture.data() + 64 * 48;
  raw.plane[2] = picture.data() + 64 * 48 + 32 * 24;
  raw.stride[0] = 64;
  raw.stride[1] = raw.stride[2] = 32;
  raw.width = 64;
  raw.height = 48;
  std::vector<uint8_t> out(32, 0xEE);
  EXPECT_EQ(q264::Encode(handle, raw, out.data(), 16), -1);
  for (size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
  out.assign(64 * 48 * 3 / 2 + 4096, 0);
  q264::ForceKeyFrame(handle, true);
  EXPECT_GT(q264::Encode(handle, raw, out.data(), out.size()), 0);
  EXPECT_EQ(q264::GetFrameType(handle), 1);
  EXPECT_GE(q264::GetFrameQp(handle), 18);
  EXPECT_EQ(q264::Destroy(handle), 0);
  EXPECT_EQ(q264::Encode(nullptr, raw, out.data(), out.size()), -1);
  EXPECT_EQ(q264::GetFrameQp(nullptr), -1);
}

TEST(H264EncoderQ264Test, SettingsAndRefusals) {
  H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
  EXPECT_STREQ(encoder.GetImplementationName(), "qovix_q264");
  const ScalingSettings scaling = encoder.GetScalingSettings();
  ASSERT_TRUE(scaling.thresholds.has_value());
  EXPECT_EQ(scaling.thresholds->low, 24);
  EXPECT_EQ(scaling.thresholds->high, 37);
  EXPECT_EQ(encoder.InitEncode(nullptr, 1, 1200), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  VideoCodec vp8 = Settings(320, 240, 300);
  vp8.codecType = kVideoCodecVP8;
  EXPECT_EQ(encoder.InitEncode(&vp8, 1, 1200), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  VideoCodec two = Settings(640, 480, 600);
  two.numberOfSimulcastStreams = 2;
  two.simulcastStream[0] = {320, 240, 30, 1, 300, 200, 100, 45, true};
  two.simulcastStream[1] = {640, 480, 30, 1, 600, 500, 300, 45, true};
  EXPECT_EQ(encoder.InitEncode(&two, 1, 1200), WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED);
  VideoCodec temporal = Settings(320, 240, 300);
  temporal.numberOfSimulcastStreams = 1;
  temporal.simulcastStream[0] = {320, 240, 30, 2, 300, 200, 100, 45, true};
  EXPECT_EQ(encoder.InitEncode(&temporal, 1, 1200), WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED);

  VideoCodec settings = Settings(320, 240, 300);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
  const Q264LayerConfig& c = encoder.configurations()[0];
  EXPECT_EQ(c.f[7], 320);
  EXPECT_EQ(c.f[21], 100);  // 3000 frames at 30 fps
  EXPECT_EQ(c.f[29], 300);

  // Loss levels.
  struct Loss {
    uint32_t loss;
    int32_t level;
  };
  for (const Loss& l : {Loss{0, 5}, Loss{7, 1}, Loss{8, 0}}) {
    encoder.SetChannelParameters(l.loss, 0);
    EXPECT_EQ(encoder.layers()[0]->loss_level(), l.level) << l.loss;
  }
  // The feedback list keeps at most 32 entries, the newest.
  ReferenceHints hints;
  for (int i = 0; i < 20; ++i) hints.good_frame_ids.push_back(i);
  encoder.SetReferenceHints(hints);
  encoder.SetReferenceHints(hints);
  EXPECT_EQ(encoder.layers()[0]->feedback_count(), 32);
  EXPECT_EQ(encoder.layers()[0]->feedback()[12], 0);
  EXPECT_EQ(encoder.layers()[0]->feedback()[31], 19);
  hints.good_frame_ids.assign(40, 7);
  hints.good_frame_ids.back() = 99;
  encoder.SetReferenceHints(hints);
  EXPECT_EQ(encoder.layers()[0]->feedback()[31], 99);

  // Release forgets the callback: a new InitEncode needs a new registration.
  CollectingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  std::vector<uint8_t> grey(320 * 240 * 3 / 2, 128);
  EXPECT_EQ(encoder.Encode(Frame(grey.data(), 320, 240, 0), nullptr, nullptr),
            WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(callback.frame_types.size(), 1u);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(encoder.Encode(Frame(grey.data(), 320, 240, 0), nullptr, nullptr),
            WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  encoder.RegisterEncodeCompleteCallback(&callback);
  std::vector<uint8_t> small(160 * 120 * 3 / 2, 128);
  EXPECT_EQ(encoder.Encode(Frame(small.data(), 160, 120, 0), nullptr, nullptr),
            WEBRTC_VIDEO_CODEC_FAILURE);
  VideoBitrateAllocation allocation;
  EXPECT_EQ(encoder.SetRateAllocation(allocation, 0), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  encoder.Release();
  EXPECT_EQ(encoder.SetRateAllocation(allocation, 30), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
}

// 720p at 1.5 Mbps against ffmpeg: the stream decodes at its size, carries our
// SEI, keeps 35 dB PSNR and honours a key-frame request.
TEST(H264EncoderQ264Test, EncodesFor720pPeers) {
  constexpr int kWidth = 1280;
  constexpr int kHeight = 720;
  constexpr int kFrames = 16;
  constexpr int kKeyAt = 10;
  ScratchDir dir;
  const std::string source = dir.Path("source.yuv");
  std::string output;
  const std::vector<uint8_t> raw = TestPattern(source, kWidth, kHeight, 30, kFrames);
  const size_t frame_size = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(raw.size(), frame_size * kFrames);

  H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
  VideoCodec settings = Settings(kWidth, kHeight, 1500);
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
  CollectingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  VideoBitrateAllocation allocation;
  allocation.SetLayerBitrate(0, 0, 1500000);
  ASSERT_EQ(encoder.SetRateAllocation(allocation, 30), WEBRTC_VIDEO_CODEC_SUCCESS);
  for (int i = 0; i < kFrames; ++i) {
    std::vector<FrameType> types = {i == kKeyAt ? kVideoFrameKey : kVideoFrameDelta};
    ASSERT_EQ(encoder.Encode(Frame(raw.data() + i * frame_size, kWidth, kHeight, 3000 * i), nullptr,
                             &types),
              WEBRTC_VIDEO_CODEC_SUCCESS);
  }
  ASSERT_EQ(callback.frame_types.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(callback.frame_types[0], kVideoFrameKey);
  EXPECT_EQ(callback.frame_types[kKeyAt], kVideoFrameKey);
  EXPECT_EQ(callback.frame_types[1], kVideoFrameDelta);
  // A requested key frame brings its parameter sets, so that a receiver
  // that lost or never had them decodes it.
  for (const int key : {0, kKeyAt}) {
    const std::vector<uint8_t>& types = callback.nal_types[key];
    const auto sps = std::find(types.begin(), types.end(), H264::kSps);
    const auto pps = std::find(types.begin(), types.end(), H264::kPps);
    const auto idr = std::find(types.begin(), types.end(), H264::kIdr);
    EXPECT_TRUE(sps < pps && pps < idr && idr != types.end()) << "frame " << key;
  }
  EXPECT_EQ(callback.frame_numbers[5], 5);
  EXPECT_GE(callback.qps[0], 18);
  const std::string encoded = dir.Path("q264.h264");
  ASSERT_TRUE(qovix::testing::WriteBinaryFile(encoded, callback.stream));

  // Size and picture types.
  ASSERT_EQ(RunCommand("ffprobe -hide_banner -loglevel error -show_entries stream=width,height "
                       "-show_entries frame=pict_type -of csv=p=0 " +
                           encoded + " 2>&1",
                       &output),
            0)
      << output;
  EXPECT_NE(output.find("1280,720"), std::string::npos) << output;
  std::vector<std::string> types;
  size_t at = 0;
  while ((at = output.find_first_of("IPB", at)) != std::string::npos) {
    if ((at == 0 || output[at - 1] == '\n') &&
        (at + 1 == output.size() || output[at + 1] == '\n' || output[at + 1] == ',')) {
      types.push_back(output.substr(at, 1));
    }
    ++at;
  }
  ASSERT_EQ(types.size(), static_cast<size_t>(kFrames)) << output;
  EXPECT_EQ(types[kKeyAt], "I");
  EXPECT_EQ(types[kKeyAt - 1], "P");

  // Our slice-address SEI message is in the stream as ffmpeg reads it.
  std::string error;
  const std::vector<qovix::testing::TracedUnit> units =
      qovix::testing::TraceHeadersOf(encoded, &error);
  int sei_98 = 0;
  for (const auto& unit : units) {
    for (const auto& field : unit.fields) {
      if (field.first.find("payload_type") != std::string::npos && field.second == 98) ++sei_98;
    }
  }
  EXPECT_EQ(sei_98, kFrames) << error;

  // Quality against the source.
  ASSERT_EQ(RunCommand("ffmpeg -hide_banner -nostdin -i " + encoded +
                           " -f rawvideo -pix_fmt yuv420p -s 1280x720 -i " + source +
                           " -lavfi psnr -f null - 2>&1",
                       &output),
            0)
      << output;
  const size_t average = output.find("average:");
  ASSERT_NE(average, std::string::npos) << output;
  const double psnr = std::stod(output.substr(average + 8));
  EXPECT_GE(psnr, 35.0) << output;
}

// A moving pattern encoded across rate steps: after a settling second per
// step, every second's bytes stay within 15 % of the rate asked for, and the
// whole stream decodes in ffmpeg.
TEST(H264EncoderQ264Test, PerSecondBitrateFollowsRateSteps) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  constexpr int kFps = 30;
  constexpr int kSecondsPerStep = 3;
  constexpr int kStepKbps[] = {300, 800, 500};
  constexpr int kSteps = sizeof(kStepKbps) / sizeof(kStepKbps[0]);
  constexpr int kFrames = kSteps * kSecondsPerStep * kFps;
  ScratchDir dir;
  const std::string source = dir.Path("pattern.yuv");
  std::string output;
  const std::vector<uint8_t> raw = TestPattern(source, kWidth, kHeight, kFps, kFrames);
  const size_t frame_size = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(raw.size(), frame_size * kFrames);

  H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
  VideoCodec settings = Settings(kWidth, kHeight, kStepKbps[0], kFps);
  settings.maxBitrate = 1200;
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
  CollectingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  std::vector<size_t> second_bytes(kSteps * kSecondsPerStep, 0);
  for (int i = 0; i < kFrames; ++i) {
    const int second = i / kFps;
    if (i % (kSecondsPerStep * kFps) == 0) {
      VideoBitrateAllocation allocation;
      allocation.SetLayerBitrate(0, 0, kStepKbps[second / kSecondsPerStep] * 1000);
      ASSERT_EQ(encoder.SetRateAllocation(allocation, kFps), WEBRTC_VIDEO_CODEC_SUCCESS);
    }
    const size_t before = callback.stream.size();
    ASSERT_EQ(encoder.Encode(Frame(raw.data() + i * frame_size, kWidth, kHeight,
                                   static_cast<uint32_t>(90000 / kFps * i)),
                             nullptr, nullptr),
              WEBRTC_VIDEO_CODEC_SUCCESS);
    second_bytes[second] += callback.stream.size() - before;
  }
  // Every frame is answered: no frame is skipped to hold the rate.
  ASSERT_EQ(callback.frame_types.size(), static_cast<size_t>(kFrames));
  for (int second = 0; second < kSteps * kSecondsPerStep; ++second) {
    if (second % kSecondsPerStep == 0) continue;  // settling
    const int step = second / kSecondsPerStep;
    const double asked = kStepKbps[step] * 1000.0;
    const double measured = second_bytes[second] * 8.0;
    EXPECT_NEAR(measured / asked, 1.0, 0.15)
        << "second " << second << ": " << measured << " bit/s for " << asked;
  }

  ExpectWholeStream(dir.Path("steps.h264"), callback.stream, "640,360," + std::to_string(kFrames));
}

// Sixteen seconds at a rate below what the encoder's maximum QP gives (a
// thin link, halved for protection), then the link's full rate: within two
// seconds the bytes follow the rate again, instead of staying at the
// maximum QP for many seconds to pay back what the thin spell overspent;
// and the whole stream decodes.
TEST(H264EncoderQ264Test, RateComesBackAfterALongSpellBelowTheMaximumQpRate) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  constexpr int kFps = 15;
  constexpr int kThinSeconds = 16;
  constexpr int kBackSeconds = 5;
  constexpr int kThinKbps = 60;
  constexpr int kBackKbps = 800;
  constexpr int kFrames = (kThinSeconds + kBackSeconds) * kFps;
  constexpr int kPatternFrames = 45;  // looped, as the calls' pattern is
  ScratchDir dir;
  const std::string source = dir.Path("pattern.yuv");
  const std::vector<uint8_t> raw = TestPattern(source, kWidth, kHeight, kFps, kPatternFrames);
  const size_t frame_size = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(raw.size(), frame_size * kPatternFrames);

  H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
  VideoCodec settings = Settings(kWidth, kHeight, kThinKbps, kFps);
  settings.maxBitrate = 1200;
  ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
  CollectingCallback callback;
  encoder.RegisterEncodeCompleteCallback(&callback);
  std::vector<size_t> second_bytes(kThinSeconds + kBackSeconds, 0);
  for (int i = 0; i < kFrames; ++i) {
    const int second = i / kFps;
    if (i == 0 || i == kThinSeconds * kFps) {
      VideoBitrateAllocation allocation;
      allocation.SetLayerBitrate(0, 0, (i == 0 ? kThinKbps : kBackKbps) * 1000);
      ASSERT_EQ(encoder.SetRateAllocation(allocation, kFps), WEBRTC_VIDEO_CODEC_SUCCESS);
    }
    const size_t before = callback.stream.size();
    ASSERT_EQ(encoder.Encode(Frame(raw.data() + (i % kPatternFrames) * frame_size, kWidth, kHeight,
                                   static_cast<uint32_t>(90000 / kFps * i)),
                             nullptr, nullptr),
              WEBRTC_VIDEO_CODEC_SUCCESS);
    second_bytes[second] += callback.stream.size() - before;
  }
  ASSERT_EQ(callback.frame_types.size(), static_cast<size_t>(kFrames));
  // The thin spell really was below the maximum QP's rate.
  EXPECT_GT(second_bytes[kThinSeconds - 1] * 8, 3u * kThinKbps * 1000 / 2);
  for (int second = kThinSeconds + 2; second < kThinSeconds + kBackSeconds; ++second) {
    const double measured = second_bytes[second] * 8.0;
    EXPECT_NEAR(measured / (kBackKbps * 1000.0), 1.0, 0.25)
        << "second " << second << ": " << measured << " bit/s";
  }

  ExpectWholeStream(dir.Path("back.h264"), callback.stream, "640,360," + std::to_string(kFrames));
}

// An ffmpeg-made 1280x736 stream rewritten for 1280x720: the SPS crop makes
// ffprobe see 1280x720.
// The layer is High profile, but CABAC is the settings' choice: the default
// settings (and the encoder node's, which ask for mode 0) give CAVLC, mode 1
// gives CABAC, and both streams decode whole at the source's quality.
TEST(H264EncoderQ264Test, EntropyCodingFollowsTheSettings) {
  constexpr int kWidth = 640;
  constexpr int kHeight = 360;
  constexpr int kFrames = 8;
  ScratchDir dir;
  const std::string source = dir.Path("source.yuv");
  std::string output;
  const std::vector<uint8_t> raw = TestPattern(source, kWidth, kHeight, 15, kFrames);
  const size_t frame_size = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(raw.size(), frame_size * kFrames);
  const struct {
    int32_t mode;
    int64_t flag;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
    VideoCodec settings = Settings(kWidth, kHeight, 800, 15);
    settings.H264()->entropyCodingModeFlag = c.mode;
    ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
    CollectingCallback callback;
    encoder.RegisterEncodeCompleteCallback(&callback);
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(encoder.Encode(Frame(raw.data() + i * frame_size, kWidth, kHeight, 6000 * i),
                               nullptr, nullptr),
                WEBRTC_VIDEO_CODEC_SUCCESS);
    }
    const std::string encoded = dir.Path("mode" + std::to_string(c.mode) + ".h264");
    ASSERT_TRUE(qovix::testing::WriteBinaryFile(encoded, callback.stream));
    std::string error;
    int sps = 0;
    int pps = 0;
    for (const auto& unit : qovix::testing::TraceHeadersOf(encoded, &error)) {
      if (const auto profile = unit.Get("profile_idc")) {
        ++sps;
        EXPECT_EQ(*profile, 100);
      }
      if (const auto flag = unit.Get("entropy_coding_mode_flag")) {
        ++pps;
        EXPECT_EQ(*flag, c.flag);
      }
    }
    EXPECT_GE(sps, 1) << error;
    EXPECT_GE(pps, 1) << error;
    std::string psnr = "ffmpeg -hide_banner -nostdin -xerror -i ";
    psnr += encoded;
    psnr += " -f rawvideo -pix_fmt yuv420p -s 640x360 -i ";
    psnr += source;
    psnr += " -lavfi psnr -f null - 2>&1";
    ASSERT_EQ(RunCommand(psnr, &output), 0) << output;
    EXPECT_NE(output.find("frame=    8"), std::string::npos) << output;
    const size_t average = output.find("average:");
    ASSERT_NE(average, std::string::npos) << output;
    EXPECT_GE(std::stod(output.substr(average + 8)), 33.0) << output;
  }
}

TEST(H264EncoderQ264Test, RewrittenCropShowsTheTargetSize) {
  ScratchDir dir;
  const std::string source = dir.Path("coded.h264");
  std::string output;
  ASSERT_EQ(
      RunCommand(
          "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=1280x736:r=25 "
          "-frames:v 3 -pix_fmt yuv420p -c:v libx264 -preset ultrafast -profile:v baseline "
          "-x264-params aud=1 " +
              source + " 2>&1",
          &output),
      0)
      << output;
  const std::vector<uint8_t> stream = qovix::testing::ReadBinaryFile(source);
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(stream.data(), stream.size());
  std::vector<std::vector<uint8_t>> frames;
  for (const H264::NaluIndex& nalu : nalus) {
    if (H264::ParseNaluType(stream[nalu.payload_start_offset]) == H264::NaluType::kAud ||
        frames.empty()) {
      frames.emplace_back();
    }
    frames.back().insert(frames.back().end(), stream.begin() + nalu.start_offset,
                         stream.begin() + nalu.payload_start_offset + nalu.payload_size);
  }
  ASSERT_EQ(frames.size(), 3u);
  h264_parser::InternalParserH264 parser;
  std::vector<uint8_t> rewritten;
  int32_t id = 0;
  for (const std::vector<uint8_t>& frame : frames) {
    parser.SetTargetSize(1280, 720);
    ASSERT_EQ(parser.ParseFrame(frame.data(), frame.size()), 0);
    std::vector<uint8_t> out(frame.size() + 4004);
    const int64_t n = parser.CopyFrame(out.data(), out.size(), frame.data(), frame.size(), id++);
    ASSERT_GT(n, 0);
    rewritten.insert(rewritten.end(), out.begin(), out.begin() + n);
  }
  const std::string file = dir.Path("cropped.h264");
  ASSERT_TRUE(qovix::testing::WriteBinaryFile(file, rewritten));
  ASSERT_EQ(RunCommand("ffprobe -hide_banner -loglevel error -count_frames -show_entries "
                       "stream=width,height,nb_read_frames -of csv=p=0 " +
                           file + " 2>&1",
                       &output),
            0)
      << output;
  EXPECT_NE(output.find("1280,720,3"), std::string::npos) << output;
}

}  // namespace
}  // namespace webrtc
