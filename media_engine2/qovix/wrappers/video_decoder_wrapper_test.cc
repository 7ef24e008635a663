#include "media_engine2/qovix/wrappers/video_decoder_wrapper.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/wrappers/frame_metadata_unit.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "testing/video/frame_md5.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

// Records what reaches it; decoding emits one small frame per call.
class RecordingDecoder : public VideoDecoder {
 public:
  explicit RecordingDecoder(int32_t init_result = 0) : init_result_(init_result) {}
  int32_t InitDecode(const VideoCodec*, int32_t) override { return init_result_; }
  int32_t Decode(const EncodedImage& image, bool, const CodecSpecificInfo* info, int64_t) override {
    decoded_lengths.push_back(image._length);
    metadata.push_back(info != nullptr ? info->metadata : std::vector<uint8_t>());
    if (callback_ != nullptr) {
      VideoFrame frame(I420Buffer::Create(2, 2), kVideoRotation_0, 0);
      callback_->OnDecodedFrame(frame, absl::nullopt, absl::nullopt);
    }
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override {
    releases += 1;
    return 0;
  }
  const char* GetImplementationName() const override { return "recording"; }

  std::vector<uint32_t> decoded_lengths;
  std::vector<std::vector<uint8_t>> metadata;
  int releases = 0;

 private:
  const int32_t init_result_;
  Callback* callback_ = nullptr;
};

class FrameSink : public VideoDecoder::Callback {
 public:
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t>) override {
    frames.push_back(frame);
  }
  std::vector<VideoFrame> frames;
};

int64_t g_now = 1000;
int64_t fakeClock() { return g_now; }

// A parsable IDR access unit: SPS, PPS and one slice of a 16x16 picture,
// made by ffmpeg once per test binary.
std::vector<uint8_t> smallIdr() {
  static const std::vector<uint8_t> kUnit = [] {
    qovix::testing::ScratchDir dir;
    const std::string file = dir.Path("one.h264");
    std::string output;
    const int rc = qovix::testing::RunCommand(
        "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=64x64:r=25 "
        "-frames:v 1 -pix_fmt yuv420p -c:v libx264 -profile:v baseline " +
            file + " 2>&1",
        &output);
    EXPECT_EQ(rc, 0) << output;
    return qovix::testing::ReadBinaryFile(file);
  }();
  return kUnit;
}

std::vector<uint8_t> withMetadata(const std::vector<uint8_t>& access_unit,
                                  const std::vector<uint8_t>& metadata) {
  const std::vector<uint8_t> unit = buildFrameMetadataUnit(metadata.data(), metadata.size());
  std::vector<uint8_t> out = {0, 0, 0, 1};
  out.insert(out.end(), unit.begin(), unit.end());
  out.insert(out.end(), access_unit.begin(), access_unit.end());
  return out;
}

int32_t decode(VideoDecoderWrapper* wrapper, std::vector<uint8_t>* bytes, VideoCodecType codec,
               FrameType type = kVideoFrameKey) {
  const size_t length = bytes->size();
  bytes->resize(length + EncodedImage::GetBufferPaddingBytes(codec));
  EncodedImage image(bytes->data(), length, bytes->size());
  image.frame_type = type;
  image.receive_start_ms = 10;
  image.receive_finish_ms = 12;
  CodecSpecificInfo info;
  info.codecType = codec;
  const int32_t result = wrapper->Decode(image, false, &info, 0);
  bytes->resize(length);
  return result;
}

TEST(VideoDecoderWrapperTest, H264FramesAreCheckedAndCarryTheirMetadata) {
  const std::vector<uint8_t> idr = smallIdr();
  ASSERT_FALSE(idr.empty());
  // The same access unit with its IDR slice replaced by a switching (SI)
  // slice, which the bitstream parser does not support.
  std::vector<uint8_t> bad_slice;
  for (const H264::NaluIndex& n : H264::FindNaluIndices(idr.data(), idr.size())) {
    bad_slice.insert(bad_slice.end(), idr.begin() + n.start_offset,
                     idr.begin() + n.payload_start_offset);
    if (H264::ParseNaluType(idr[n.payload_start_offset]) == H264::kIdr) {
      bad_slice.insert(bad_slice.end(), {0x65, 0x8a, 0x80});  // first_mb 0, slice_type 4
    } else {
      bad_slice.insert(bad_slice.end(), idr.begin() + n.payload_start_offset,
                       idr.begin() + n.payload_start_offset + n.payload_size);
    }
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    VideoCodecType codec;
    int32_t result;
    bool reachesDecoder;
    std::vector<uint8_t> metadata;
  };
  const std::vector<uint8_t> meta = {7, 0, 0, 1, 42};
  const Case cases[] = {
      {"plain key frame", idr, kVideoCodecH264, 0, true, {}},
      {"metadata unit 101 then slices", withMetadata(idr, meta), kVideoCodecH264, 0, true, meta},
      {"unparsable slice", bad_slice, kVideoCodecH264, -1, false, {}},
      {"no NAL unit at all", {1, 2, 3, 4, 5}, kVideoCodecH264, -1, false, {}},
      {"VP8 is never parsed", {1, 2, 3, 4, 5}, kVideoCodecVP8, 0, true, {}},
  };
  for (const Case& c : cases) {
    auto inner = std::make_unique<RecordingDecoder>();
    RecordingDecoder* recording = inner.get();
    VideoDecoderWrapper wrapper("H264", std::move(inner));
    ASSERT_EQ(wrapper.InitDecode(nullptr, 1), 0);
    std::vector<uint8_t> bytes = c.bytes;
    EXPECT_EQ(decode(&wrapper, &bytes, c.codec), c.result) << c.name;
    ASSERT_EQ(recording->decoded_lengths.size(), c.reachesDecoder ? 1u : 0u) << c.name;
    if (c.reachesDecoder) {
      EXPECT_EQ(recording->metadata[0], c.metadata) << c.name;
    }
    EXPECT_EQ(wrapper.keyFrameValue(), c.codec == kVideoCodecH264 ? 1 : 0) << c.name;
  }
}

TEST(VideoDecoderWrapperTest, FailedInitialisationLeavesNoDecoder) {
  auto inner = std::make_unique<RecordingDecoder>(-1);
  VideoDecoderWrapper wrapper("H264", std::move(inner));
  EXPECT_EQ(wrapper.InitDecode(nullptr, 1), 0);
  EXPECT_FALSE(wrapper.hasDecoder());
  std::vector<uint8_t> bytes = smallIdr();
  EXPECT_EQ(decode(&wrapper, &bytes, kVideoCodecH264), -1);
  std::vector<uint8_t> vp8 = {1, 2, 3};
  EXPECT_EQ(decode(&wrapper, &vp8, kVideoCodecVP8), -1);
  FrameSink sink;
  EXPECT_EQ(wrapper.RegisterDecodeCompleteCallback(&sink), 0);
  EXPECT_EQ(wrapper.Release(), 0);
  EXPECT_TRUE(wrapper.GetPrefersLateDecoding());
  EXPECT_STREQ(wrapper.GetImplementationName(), "unknown");
}

TEST(VideoDecoderWrapperTest, DecodedFramesGetTheirTimingEvenWithoutCallback) {
  VideoDecoderWrapper wrapper("VP8", std::make_unique<RecordingDecoder>());
  wrapper.setClockForTesting(&fakeClock);
  ASSERT_EQ(wrapper.InitDecode(nullptr, 1), 0);
  g_now = 500;
  EncodedImage image;
  image.receive_start_ms = 480;
  image.receive_finish_ms = 490;
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  // Without a registered callback the inner decoder has no way back: the
  // wrapper's own face gets the frame, fills the timing and drops it.
  ASSERT_EQ(wrapper.Decode(image, false, &info, 0), 0);
  VideoFrame loose(I420Buffer::Create(2, 2), kVideoRotation_0, 0);
  g_now = 530;
  wrapper.OnDecodedFrame(loose, absl::nullopt, absl::nullopt);
  EXPECT_EQ(loose.stage_intervals()[kReceiveStage], (FrameInterval{480, 490}));
  EXPECT_EQ(loose.stage_intervals()[kDecodeStage], (FrameInterval{500, 530}));

  FrameSink sink;
  ASSERT_EQ(wrapper.RegisterDecodeCompleteCallback(&sink), 0);
  g_now = 600;
  ASSERT_EQ(wrapper.Decode(image, false, &info, 0), 0);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].stage_intervals()[kDecodeStage], (FrameInterval{600, 600}));
}

TEST(VideoDecoderWrapperTest, RealH264DecoderMatchesFfmpegAndKeepsMetadata) {
  // Without weighted prediction: its tables are refused by the bitstream
  // check.
  qovix::testing::ScratchDir dir;
  const std::string file = dir.Path("clip.h264");
  std::string output;
  ASSERT_EQ(qovix::testing::RunCommand(
                "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                "testsrc=size=640x360:rate=15 -frames:v 30 -pix_fmt yuv420p -c:v libx264 "
                "-preset veryfast -bf 0 -x264-params aud=1:weightp=0 " +
                    file + " 2>&1",
                &output),
            0)
      << output;
  const std::vector<std::string> expected = qovix::testing::ffmpegFrameMd5s(file);
  ASSERT_EQ(expected.size(), 30u);
  const std::vector<uint8_t> stream = qovix::testing::ReadBinaryFile(file);
  std::vector<std::vector<uint8_t>> units;
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(stream.data(), stream.size());
  for (const H264::NaluIndex& n : nalus) {
    if (H264::ParseNaluType(stream[n.payload_start_offset]) == H264::kAud || units.empty()) {
      units.emplace_back();
    }
    units.back().insert(units.back().end(), stream.begin() + n.start_offset,
                        stream.begin() + n.payload_start_offset + n.payload_size);
  }
  ASSERT_EQ(units.size(), 30u);
  VideoDecoderWrapper wrapper("H264", std::make_unique<H264DecoderImpl>());
  FrameSink sink;
  ASSERT_EQ(wrapper.InitDecode(nullptr, 1), 0);
  ASSERT_EQ(wrapper.RegisterDecodeCompleteCallback(&sink), 0);
  for (size_t i = 0; i < units.size(); ++i) {
    std::vector<uint8_t> bytes = withMetadata(units[i], {static_cast<uint8_t>(i), 0, 0, 3});
    const int32_t result =
        decode(&wrapper, &bytes, kVideoCodecH264, i == 0 ? kVideoFrameKey : kVideoFrameDelta);
    EXPECT_TRUE(result == 0 || result == WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED) << i << " " << result;
  }
  ASSERT_EQ(sink.frames.size(), 30u);
  for (size_t i = 0; i < sink.frames.size(); ++i) {
    EXPECT_EQ(qovix::testing::i420Md5(*sink.frames[i].video_frame_buffer()->ToI420()), expected[i])
        << i;
    EXPECT_EQ(sink.frames[i].metadata(), (std::vector<uint8_t>{static_cast<uint8_t>(i), 0, 0, 3}));
  }
}

}  // namespace
}  // namespace webrtc
