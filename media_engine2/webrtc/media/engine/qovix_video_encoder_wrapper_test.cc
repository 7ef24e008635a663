#include "media_engine2/webrtc/media/engine/qovix_video_encoder_wrapper.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/video_test_support.h"
#include "testing/video_codec_fakes/fake_video_codecs.h"

namespace webrtc {
namespace {

using qovix::testing::FakeEncoderLog;
using qovix::testing::FakeVideoEncoder;
using qovix::testing::RecordingEncodedCallback;

VideoCodec Settings(int w = 64, int h = 48) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(w);
  codec.height = static_cast<uint16_t>(h);
  codec.maxFramerate = 30;
  return codec;
}

VideoFrame Frame(int w = 64, int h = 48) {
  VideoFrame frame(I420Buffer::CreateUnpooled(w, h, w, (w + 1) / 2, (w + 1) / 2), 90000, 1000,
                   kVideoRotation_0);
  return frame;
}

// Makes fake encoders for the ids in `options` (null for the others).
struct Candidates {
  std::map<int32_t, FakeVideoEncoder::Options> options;
  std::map<int32_t, std::shared_ptr<FakeEncoderLog>> logs;
  std::vector<int32_t> created;
  std::vector<std::vector<uint8_t>> units;

  std::unique_ptr<EncoderCandidateList> List(std::vector<int32_t> hw, std::vector<int32_t> sw) {
    return std::make_unique<EncoderCandidateList>(
        [this](int32_t id) -> std::unique_ptr<VideoEncoder> {
          created.push_back(id);
          auto it = options.find(id);
          if (it == options.end()) return nullptr;
          auto log = std::make_shared<FakeEncoderLog>();
          logs[id] = log;
          auto encoder = std::make_unique<FakeVideoEncoder>(it->second, log);
          if (!units.empty()) encoder->setAccessUnits(units);
          return encoder;
        },
        std::move(hw), std::move(sw));
  }
};

FakeVideoEncoder::Options Named(const std::string& name, int32_t init_result,
                                VideoCodecType type = kVideoCodecH264) {
  FakeVideoEncoder::Options o;
  o.name = name;
  o.init_result = init_result;
  o.codec_type = type;
  return o;
}

TEST(QovixVideoEncoderWrapperTest, CandidateList) {
  qovix::testing::RtcLogLines log;
  Candidates c;
  c.options[7] = Named("hw", -1);
  c.options[11] = Named("sw", 0);
  QovixVideoEncoderWrapper wrapper("H264", c.List({7, 3}, {11}));
  EXPECT_STREQ(wrapper.GetImplementationName(), "qovix_video_encoder_wrapper");
  EXPECT_FALSE(wrapper.HandlesNativeBuffers());
  EXPECT_FALSE(wrapper.GetScalingSettings().thresholds.has_value());
  EXPECT_EQ(wrapper.Encode(Frame(), nullptr, nullptr), WEBRTC_VIDEO_CODEC_FAILURE);
  EXPECT_EQ(wrapper.InitEncode(nullptr, 1, 1200), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);

  // Hardware 7 fails and is destroyed; 3 makes nothing; software 11 takes over.
  const VideoCodec settings = Settings();
  ASSERT_EQ(wrapper.InitEncode(&settings, 2, 1200), 0);
  EXPECT_EQ(c.created, (std::vector<int32_t>{7, 3, 11}));
  EXPECT_EQ(c.logs[7]->destroyed, 1);
  EXPECT_STREQ(wrapper.GetImplementationName(), "sw");
  EXPECT_TRUE(log.contains("[AVE]: CreateAndInitEncoder."));
  EXPECT_TRUE(log.contains("[AVE]: Encoder sw Init Succeeds."));

  // Release keeps the inner encoder; the next InitEncode reuses it.
  EXPECT_EQ(wrapper.Release(), 0);
  ASSERT_EQ(wrapper.InitEncode(&settings, 2, 1200), 0);
  EXPECT_EQ(c.logs[11]->init_calls, 2);
  EXPECT_EQ(c.logs[11]->release_calls, 1);
  EXPECT_EQ(c.created.size(), 3u);
}

TEST(QovixVideoEncoderWrapperTest, ExhaustedListAnswersMinus7AndKeepsEncoder) {
  Candidates c;
  c.options[11] = Named("sw", 0);
  FakeVideoEncoder* inner = nullptr;
  auto list = std::make_unique<EncoderCandidateList>(
      [&](int32_t) -> std::unique_ptr<VideoEncoder> {
        auto e = std::make_unique<FakeVideoEncoder>(Named("sw", 0));
        inner = e.get();
        return e;
      },
      std::vector<int32_t>{}, std::vector<int32_t>{11});
  QovixVideoEncoderWrapper wrapper("VP8", std::move(list));
  const VideoCodec settings = Settings();
  ASSERT_EQ(wrapper.InitEncode(&settings, 1, 1200), 0);
  inner->options().init_result = -1;
  EXPECT_EQ(wrapper.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  EXPECT_STREQ(wrapper.GetImplementationName(), "sw");  // still in place
  EXPECT_EQ(inner->log()->destroyed, 0);

  QovixVideoEncoderWrapper no_list("VP8", nullptr);
  EXPECT_EQ(no_list.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
}

// An H.264 key frame of three NAL units (SPS, PPS, IDR) with 4-byte start
// codes, and the frame bytes as the fake encoder replays them.
std::vector<uint8_t> ThreeNalFrame() {
  return {0,    0,    0,    1, 0x67, 0x42, 0xC0, 0x1E, 0,    0,    0,    1,    0x68,
          0xCE, 0x3C, 0x80, 0, 0,    0,    1,    0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
}

TEST(QovixVideoEncoderWrapperTest, SeiBeforeLastNalUnit) {
  Candidates c;
  c.options[1] = Named("hw264", 0);
  c.units = {ThreeNalFrame()};
  QovixVideoEncoderWrapper wrapper("H264", c.List({1}, {}));
  const VideoCodec settings = Settings();
  ASSERT_EQ(wrapper.InitEncode(&settings, 1, 1200), 0);
  RecordingEncodedCallback sink;
  wrapper.RegisterEncodeCompleteCallback(&sink);

  VideoFrame frame = Frame();
  const std::vector<uint8_t> metadata = {0xDE, 0x00, 0x00, 0x01, 0xAD};
  frame.set_metadata(metadata);
  frame.mutable_frame_path_times()[0] = 4242;
  frame.mutable_processing_intervals().push_back(FrameInterval{1, 2});
  CodecSpecificInfo caller_info;
  caller_info.codecType = kVideoCodecH264;
  caller_info.metadata = {9, 9};  // replaced by the frame's bytes
  ASSERT_EQ(wrapper.Encode(frame, &caller_info, nullptr), 0);
  EXPECT_EQ(c.logs[1]->codec_infos[0].metadata, metadata);

  ASSERT_EQ(sink.frames.size(), 1u);
  const RecordingEncodedCallback::Frame& out = sink.frames[0];
  ASSERT_TRUE(out.has_fragmentation);
  ASSERT_EQ(out.fragmentation.fragmentationVectorSize, 4);
  // The third fragment is the SEI, the fourth the incoming IDR slice.
  const uint8_t* sei = out.bytes.data() + out.fragmentation.fragmentationOffset[2];
  EXPECT_EQ(sei[0], 6);
  EXPECT_EQ(sei[1], 101);
  EXPECT_EQ(sei[2], metadata.size());
  const std::vector<uint8_t> unescaped =
      H264::ParseRbsp(sei, out.fragmentation.fragmentationLength[2]);
  EXPECT_EQ(std::vector<uint8_t>(unescaped.begin() + 3, unescaped.begin() + 3 + metadata.size()),
            metadata);
  EXPECT_EQ(unescaped.back(), 0x80);
  const uint8_t* idr = out.bytes.data() + out.fragmentation.fragmentationOffset[3];
  EXPECT_EQ(idr[0], 0x65);
  EXPECT_EQ(out.fragmentation.fragmentationLength[3], 6u);
  EXPECT_EQ(out.bytes.size(),
            ThreeNalFrame().size() + out.fragmentation.fragmentationLength[2] + 4);
  // Every fragment sits behind a 4-byte start code.
  for (int i = 0; i < 4; ++i) {
    const uint8_t* p = out.bytes.data() + out.fragmentation.fragmentationOffset[i] - 4;
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 0, 0, 1})) << i;
  }
  // Side data and marks.
  EXPECT_EQ(out.image.frame_path_times[0], 4242);
  EXPECT_EQ(out.image.e2e_first_time_ms, 4242);
  ASSERT_EQ(out.image.processing_intervals.size(), 1u);
  EXPECT_LE(out.image.stage_intervals[0].begin_ms, out.image.stage_intervals[0].end_ms);
  EXPECT_EQ(out.image.e2e_second_time_ms, out.image.stage_intervals[0].end_ms);
  EXPECT_EQ(out.info.codecSpecific.H264.hardware_encoded, 1);
  EXPECT_EQ(out.info.codecSpecific.H264.i422_fake, 0);
}

TEST(QovixVideoEncoderWrapperTest, SeiNeedsRoomAndFourByteStartCodes) {
  qovix::testing::RtcLogLines log;
  Candidates c;
  c.options[1] = Named("sw264", 0);
  // 3-byte start code before the second NAL unit: no room for the rewrite.
  c.units = {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88}};
  QovixVideoEncoderWrapper wrapper("H264", c.List({}, {1}));
  const VideoCodec tiny = Settings(2, 2);  // scratch of 6 + 1024 bytes
  ASSERT_EQ(wrapper.InitEncode(&tiny, 1, 1200), 0);
  EXPECT_EQ(wrapper.sei_scratch_size(), 1030u);
  RecordingEncodedCallback sink;
  wrapper.RegisterEncodeCompleteCallback(&sink);
  VideoFrame frame = Frame(2, 2);
  frame.set_metadata({1, 2, 3});
  ASSERT_EQ(wrapper.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(wrapper.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.frames[0].fragmentation.fragmentationVectorSize, 2);  // unchanged
  EXPECT_EQ(sink.frames[0].bytes, c.units[0]);
  EXPECT_EQ(log.count("without 4-byte start codes"), 1);  // logged once

  // Metadata larger than the scratch: the buffer grows.
  Candidates big;
  big.options[1] = Named("sw264", 0);
  big.units = {ThreeNalFrame()};
  QovixVideoEncoderWrapper grows("H264", big.List({}, {1}));
  ASSERT_EQ(grows.InitEncode(&tiny, 1, 1200), 0);
  grows.RegisterEncodeCompleteCallback(&sink);
  frame.set_metadata(std::vector<uint8_t>(3000, 0x42));
  ASSERT_EQ(grows.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(sink.frames.size(), 3u);
  EXPECT_EQ(sink.frames[2].fragmentation.fragmentationVectorSize, 4);
  EXPECT_GE(grows.sei_scratch_size(), ThreeNalFrame().size() + 3000 + 4);
}

TEST(QovixVideoEncoderWrapperTest, Vp8AndI422Marks) {
  Candidates c;
  c.options[5] = Named("vp8hw", 0, kVideoCodecVP8);
  QovixVideoEncoderWrapper wrapper("VP8", c.List({5}, {}));
  const VideoCodec settings = Settings();
  ASSERT_EQ(wrapper.InitEncode(&settings, 1, 1200), 0);
  RecordingEncodedCallback sink;
  EXPECT_EQ(wrapper.Encode(Frame(), nullptr, nullptr), 0);  // no callback yet: dropped
  wrapper.RegisterEncodeCompleteCallback(&sink);
  VideoFrame frame = Frame();
  frame.set_metadata({1, 2});
  ASSERT_EQ(wrapper.Encode(frame, nullptr, nullptr), 0);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_EQ(sink.frames[0].bytes.size(), 16u);  // unchanged
  EXPECT_FALSE(sink.frames[0].has_fragmentation);
  EXPECT_EQ(sink.frames[0].info.codecSpecific.VP8.hardware_encoded, 1);

  // Without a registered callback the wrapper answers a send failure.
  QovixVideoEncoderWrapper lonely("VP8", nullptr);
  const EncodedImage image;
  EXPECT_EQ(lonely.OnEncodedFrame(image, nullptr, nullptr).error,
            VideoEncoder::Callback::Result::ERROR_SEND_FAILED);

  // A software H.264 encoder fed a 4:2:2-in-4:2:0 frame marks it.
  Candidates h;
  h.options[2] = Named("sw264", 0);
  QovixVideoEncoderWrapper h264("H264", h.List({}, {2}));
  ASSERT_EQ(h264.InitEncode(&settings, 1, 1200), 0);
  h264.RegisterEncodeCompleteCallback(&sink);
  VideoFrame fake422(I422Buffer::CreateUnpooled(64, 48), 0, 0, kVideoRotation_0);
  ASSERT_EQ(h264.Encode(fake422, nullptr, nullptr), 0);
  ASSERT_EQ(sink.frames.size(), 2u);
  EXPECT_EQ(sink.frames[1].info.codecSpecific.H264.i422_fake, 1);
  EXPECT_EQ(sink.frames[1].info.codecSpecific.H264.hardware_encoded, 0);
  h264.ReportDroppedFrame(3);
  EXPECT_EQ(sink.dropped, (std::vector<uint8_t>{3}));
}

// FfmpegLive: an ffmpeg-made H.264 stream replayed through the wrapper with
// metadata; ffmpeg finds the SEI before each frame's last NAL unit and decodes
// the same pictures as from the input.
TEST(QovixVideoEncoderWrapperTest, FfmpegSeesSeiAndSamePictures) {
  qovix::testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(qovix::testing::RunCommand(
                "ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=s=160x120 "
                "-frames:v 8 -c:v libx264 -preset ultrafast -bsf:v h264_mp4toannexb -f h264 -y " +
                    dir.Path("in.h264") + " 2>&1",
                &out),
            0)
      << out;
  const std::vector<uint8_t> input = qovix::testing::ReadBinaryFile(dir.Path("in.h264"));
  Candidates c;
  c.options[1] = Named("replay", 0);
  c.units = qovix::testing::splitAccessUnits(input);
  ASSERT_EQ(c.units.size(), 8u);
  QovixVideoEncoderWrapper wrapper("H264", c.List({}, {1}));
  const VideoCodec settings = Settings(160, 120);
  ASSERT_EQ(wrapper.InitEncode(&settings, 1, 1200), 0);
  RecordingEncodedCallback sink;
  wrapper.RegisterEncodeCompleteCallback(&sink);
  std::vector<uint8_t> output;
  for (int i = 0; i < 8; ++i) {
    VideoFrame frame = Frame(160, 120);
    frame.set_metadata({static_cast<uint8_t>(0xA0 + i), 0x00, 0x00, 0x00, 0x42});
    ASSERT_EQ(wrapper.Encode(frame, nullptr, nullptr), 0);
    output.insert(output.end(), sink.frames.back().bytes.begin(), sink.frames.back().bytes.end());
  }
  ASSERT_TRUE(qovix::testing::WriteBinaryFile(dir.Path("out.h264"), output));

  std::string error;
  const std::vector<qovix::testing::TracedUnit> units =
      qovix::testing::TraceHeadersOf(dir.Path("out.h264"), &error);
  ASSERT_FALSE(units.empty()) << error;
  int seis = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].GetOr("last_payload_type_byte", -1) != 101) continue;
    ASSERT_LT(i + 1, units.size());
    // The next unit is the frame's slice (its last NAL unit).
    EXPECT_NE(units[i + 1].title.find("Slice"), std::string::npos) << units[i + 1].title;
    EXPECT_EQ(units[i].GetOr("last_payload_size_byte", -1), 5);
    const int64_t expected[5] = {0xA0 + seis, 0, 0, 0, 0x42};
    for (int b = 0; b < 5; ++b) {
      EXPECT_EQ(units[i].GetOr("payload_byte[" + std::to_string(b) + "]", -1), expected[b]);
    }
    ++seis;
  }
  EXPECT_EQ(seis, 8);

  std::string md5_in, md5_out;
  ASSERT_EQ(qovix::testing::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error -i " +
                                           dir.Path("in.h264") + " -f framemd5 -",
                                       &md5_in),
            0);
  ASSERT_EQ(qovix::testing::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error -i " +
                                           dir.Path("out.h264") + " -f framemd5 -",
                                       &md5_out),
            0);
  EXPECT_EQ(md5_in, md5_out);
  EXPECT_NE(md5_in.find("0,"), std::string::npos);
}

}  // namespace
}  // namespace webrtc
