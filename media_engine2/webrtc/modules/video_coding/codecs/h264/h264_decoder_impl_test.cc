#include "media_engine2/webrtc/modules/video_coding/codecs/h264/h264_decoder_impl.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "testing/video/frame_md5.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::RunCommand;
using qovix::testing::ScratchDir;

class CollectingCallback : public VideoDecoder::Callback {
 public:
  void OnDecodedFrame(VideoFrame& frame, absl::optional<int32_t>,
                      absl::optional<uint8_t> qp) override {
    frames.push_back(frame);
    qps.push_back(qp);
  }
  std::vector<VideoFrame> frames;
  std::vector<absl::optional<uint8_t>> qps;
};

// Access units of an Annex-B stream written with access unit delimiters.
std::vector<std::vector<uint8_t>> SplitAtDelimiters(const std::vector<uint8_t>& stream) {
  std::vector<std::vector<uint8_t>> units;
  const std::vector<H264::NaluIndex> nalus = H264::FindNaluIndices(stream.data(), stream.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    if (H264::ParseNaluType(stream[nalus[i].payload_start_offset]) == H264::NaluType::kAud ||
        units.empty()) {
      units.emplace_back();
    }
    const size_t end = nalus[i].payload_start_offset + nalus[i].payload_size;
    units.back().insert(units.back().end(), stream.begin() + nalus[i].start_offset,
                        stream.begin() + end);
  }
  return units;
}

struct StreamCase {
  const char* name;
  const char* size;
  const char* profile;
  int b_frames;
};

class H264DecoderFfmpegTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H264DecoderFfmpegTest, FramesMatchFfmpeg) {
  const StreamCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.Path("in.h264");
  std::string output;
  ASSERT_EQ(RunCommand(std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
                                   "testsrc2=s=") +
                           c.size +
                           ":r=25 -frames:v 6 -pix_fmt yuv420p -c:v libx264 -preset "
                           "veryfast -profile:v " +
                           c.profile + " -bf " + std::to_string(c.b_frames) +
                           " -x264-params aud=1:weightp=0 " + file + " 2>&1",
                       &output),
            0)
      << output;
  const std::vector<std::string> expected = qovix::testing::ffmpegFrameMd5s(file);
  ASSERT_EQ(expected.size(), 6u);
  std::vector<uint8_t> stream = qovix::testing::ReadBinaryFile(file);
  H264DecoderImpl decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  uint32_t rtp = 0;
  for (std::vector<uint8_t>& unit : SplitAtDelimiters(stream)) {
    // Exactly the H.264 padding: libavcodec's larger padding comes from a copy.
    const size_t length = unit.size();
    unit.resize(length + EncodedImage::GetBufferPaddingBytes(kVideoCodecH264));
    EncodedImage image(unit.data(), length, unit.size());
    image.rtp_timestamp = rtp += 3600;
    CodecSpecificInfo info;
    info.codecType = kVideoCodecH264;
    info.metadata = {static_cast<uint8_t>(rtp / 3600)};
    const int32_t result = decoder.Decode(image, false, &info, 0);
    EXPECT_TRUE(result == WEBRTC_VIDEO_CODEC_SUCCESS ||
                result == WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED)
        << result;
  }
  // Without a drain the reordering delay keeps the last B-frame pictures.
  ASSERT_GE(callback.frames.size(), 6u - c.b_frames);
  // The pictures outlive the decoder: once it is gone and the pool has freed
  // its idle buffers, each picture must still hold the memory it shows.
  decoder.Release();
  FrameBufferPool::Instance()->releaseIdleI420();
  int width = 0;
  int height = 0;
  ASSERT_EQ(sscanf(c.size, "%dx%d", &width, &height), 2);
  for (size_t i = 0; i < callback.frames.size(); ++i) {
    rtc::scoped_refptr<I420BufferInterface> i420 =
        callback.frames[i].video_frame_buffer()->ToI420();
    EXPECT_EQ(i420->width(), width);
    EXPECT_EQ(i420->height(), height);
    EXPECT_EQ(qovix::testing::i420Md5(*i420), expected[i]) << c.name << " frame " << i;
    // The QP comes from the slice-header parser, which reads I and P slices;
    // the metadata bytes are those of the image that produced the picture.
    if (c.b_frames == 0) {
      EXPECT_EQ(callback.frames[i].metadata(), std::vector<uint8_t>({static_cast<uint8_t>(i + 1)}));
      EXPECT_TRUE(callback.qps[i].has_value());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Libx264, H264DecoderFfmpegTest,
                         ::testing::Values(StreamCase{"cropped_1080p", "1920x1080", "high", 0},
                                           StreamCase{"odd_size", "1278x718", "main", 0},
                                           StreamCase{"b_frames", "320x240", "high", 2},
                                           StreamCase{"main_b_frames", "352x288", "main", 2}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(H264DecoderTest, InitAndErrorsAreCountedOncePerDecoder) {
  metrics::Enable();
  metrics::Reset();
  H264DecoderImpl decoder;
  VideoCodec generic;
  generic.codecType = kVideoCodecGeneric;
  EXPECT_EQ(decoder.InitDecode(&generic, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(decoder.InitDecode(&generic, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_STREQ(decoder.GetImplementationName(), "FFmpeg");
  CollectingCallback callback;
  uint8_t byte = 0;
  EncodedImage empty(&byte, 0, 1);
  EXPECT_EQ(decoder.Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  decoder.RegisterDecodeCompleteCallback(&callback);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(decoder.Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  }
  VideoCodec vp8;
  vp8.codecType = kVideoCodecVP8;
  EXPECT_EQ(decoder.InitDecode(&vp8, 1), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  const std::map<int, int> samples = metrics::Samples("WebRTC.Video.H264DecoderImpl.Event");
  EXPECT_EQ(samples, (std::map<int, int>{{0, 1}, {1, 1}}));
  decoder.Release();
  EXPECT_EQ(decoder.Decode(empty, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
}

TEST(H264DecoderTest, GarbageFailsTheFrameWithoutEndingTheProcess) {
  H264DecoderImpl decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  std::vector<uint8_t> garbage = {0, 0, 0, 1, 0x67, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0x65, 0x12};
  EncodedImage image(garbage.data(), garbage.size(), garbage.size());
  const int32_t result = decoder.Decode(image, false, nullptr, 0);
  EXPECT_NE(result, WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_TRUE(callback.frames.empty());
}

}  // namespace
}  // namespace webrtc
