#include "media_engine2/webrtc/modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

#include <string>
#include <vector>

#include <sys/resource.h>
#include <vpx/vp8.h>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "testing/field_trials/scoped_field_trials.h"
#include "testing/video/frame_md5.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace {

using qovix::testing::ScopedFieldTrials;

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

// The frames of an IVF file: a 32-byte file header, then per frame a 4-byte
// little-endian size, an 8-byte timestamp and the data. Empty on a bad file.
std::vector<std::vector<uint8_t>> ReadIvf(const std::vector<uint8_t>& file) {
  std::vector<std::vector<uint8_t>> frames;
  if (file.size() < 32 || file[0] != 'D' || file[1] != 'K' || file[2] != 'I' || file[3] != 'F') {
    return frames;
  }
  size_t at = 32;
  while (file.size() - at >= 12) {
    const size_t size =
        file[at] | file[at + 1] << 8 | file[at + 2] << 16 | static_cast<size_t>(file[at + 3]) << 24;
    at += 12;
    if (size > file.size() - at) return {};
    frames.emplace_back(file.begin() + at, file.begin() + at + size);
    at += size;
  }
  return frames;
}

struct Vp8Stream {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> md5s;
};

// `filter` follows the test source in the filter graph.
Vp8Stream EncodeVp8(const char* size, int frames, int gop, const char* filter = "") {
  qovix::testing::ScratchDir dir;
  const std::string file = dir.Path("in.ivf");
  std::string output;
  EXPECT_EQ(
      qovix::testing::RunCommand(
          std::string("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=") +
              size + ":r=25" + filter + " -frames:v " + std::to_string(frames) +
              " -pix_fmt yuv420p -c:v libvpx -b:v 300k -deadline realtime -g " +
              std::to_string(gop) + " -f ivf " + file + " 2>&1",
          &output),
      0)
      << output;
  Vp8Stream stream;
  stream.frames = ReadIvf(qovix::testing::ReadBinaryFile(file));
  stream.md5s = qovix::testing::ffmpegFrameMd5s(file);
  return stream;
}

// The process's peak resident size so far, in KiB.
long PeakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

EncodedImage Image(std::vector<uint8_t>* data, bool key, bool complete = true) {
  EncodedImage image(data->data(), data->size(), data->size());
  image.frame_type = key ? kVideoFrameKey : kVideoFrameDelta;
  image.complete_frame = complete;
  return image;
}

TEST(LibvpxVp8DecoderTest, FramesMatchFfmpegAndCarryQp) {
  // An odd size (cut exactly, as ffmpeg rounds 4:2:0 sizes to even) has
  // chroma planes of half the size rounded up.
  for (const char* filter : {"", ",format=yuv420p,crop=177:99:0:0:exact=1"}) {
    SCOPED_TRACE(filter);
    Vp8Stream stream = EncodeVp8("352x288", 8, 100, filter);
    ASSERT_EQ(stream.frames.size(), 8u);
    ASSERT_EQ(stream.md5s.size(), 8u);
    LibvpxVp8Decoder decoder;
    EXPECT_STREQ(decoder.GetImplementationName(), "libvpx");
    CollectingCallback callback;
    ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
    decoder.RegisterDecodeCompleteCallback(&callback);
    for (size_t i = 0; i < stream.frames.size(); ++i) {
      EncodedImage image = Image(&stream.frames[i], i == 0);
      image.rtp_timestamp = static_cast<uint32_t>(1000 + i);
      image.ntp_time_ms = static_cast<int64_t>(5000 + i);
      ASSERT_EQ(decoder.Decode(image, false, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS) << i;
    }
    ASSERT_EQ(callback.frames.size(), 8u);
    for (size_t i = 0; i < callback.frames.size(); ++i) {
      const VideoFrame& frame = callback.frames[i];
      EXPECT_EQ(qovix::testing::i420Md5(*frame.video_frame_buffer()->ToI420()), stream.md5s[i])
          << i;
      EXPECT_EQ(frame.timestamp(), 1000 + i);
      EXPECT_EQ(frame.ntp_time_ms(), static_cast<int64_t>(5000 + i));
      ASSERT_TRUE(callback.qps[i].has_value());
      EXPECT_GT(*callback.qps[i], 0);
    }
  }
}

TEST(LibvpxVp8DecoderTest, KeyFrameRequiredAndPropagation) {
  Vp8Stream stream = EncodeVp8("160x120", 34, 1000);
  ASSERT_EQ(stream.frames.size(), 34u);
  LibvpxVp8Decoder decoder;
  CollectingCallback callback;
  EncodedImage first = Image(&stream.frames[0], true);
  EXPECT_EQ(decoder.Decode(first, false, nullptr, 0), WEBRTC_VIDEO_CODEC_NOT_INITIALISED);
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  // A delta frame first, then an incomplete key frame: both refused.
  EncodedImage delta = Image(&stream.frames[1], false);
  EXPECT_EQ(decoder.Decode(delta, false, nullptr, 0), WEBRTC_VIDEO_CODEC_FAILURE);
  EncodedImage partial_key = Image(&stream.frames[0], true, false);
  EXPECT_EQ(decoder.Decode(partial_key, false, nullptr, 0), WEBRTC_VIDEO_CODEC_FAILURE);
  EncodedImage bad(nullptr, 5, 5);
  EXPECT_EQ(decoder.Decode(bad, false, nullptr, 0), WEBRTC_VIDEO_CODEC_BAD_PARAMETER);
  ASSERT_EQ(decoder.Decode(first, false, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(decoder.propagation_count(), -1);
  // Frame 2 arrives after frame 1 was lost: the count starts.
  EncodedImage after_loss = Image(&stream.frames[2], false);
  EXPECT_EQ(decoder.Decode(after_loss, true, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(decoder.propagation_count(), 1);
  int failures = 0;
  for (size_t i = 3; i < 33; ++i) {
    EncodedImage image = Image(&stream.frames[i], false);
    const int32_t result = decoder.Decode(image, false, nullptr, 0);
    if (result == WEBRTC_VIDEO_CODEC_FAILURE) {
      ++failures;
      // The 31st frame since the loss asks for a key frame and restarts the count.
      EXPECT_EQ(i, 32u);
      EXPECT_EQ(decoder.propagation_count(), 0);
    }
  }
  EXPECT_EQ(failures, 1);
  // A complete key frame ends the count.
  EXPECT_EQ(decoder.Decode(first, false, nullptr, 0), WEBRTC_VIDEO_CODEC_SUCCESS);
  EXPECT_EQ(decoder.propagation_count(), -1);
}

TEST(LibvpxVp8DecoderTest, KeyFramesAnnouncingAHugePictureAreRefusedUndecoded) {
  Vp8Stream stream = EncodeVp8("160x120", 2, 1000);
  ASSERT_EQ(stream.frames.size(), 2u);
  LibvpxVp8Decoder decoder;
  CollectingCallback callback;
  ASSERT_EQ(decoder.InitDecode(nullptr, 1), WEBRTC_VIDEO_CODEC_SUCCESS);
  decoder.RegisterDecodeCompleteCallback(&callback);
  // The key frame's 14-bit width and height (bytes 6-9, little endian) set
  // past 8K: refused before any picture of that size is allocated.
  const long peak_before = PeakResidentKib();
  struct Case {
    uint16_t width;
    uint16_t height;
  };
  for (const Case& c : {Case{16192, 16383}, Case{7681, 4320}}) {
    std::vector<uint8_t> key = stream.frames[0];
    ASSERT_GE(key.size(), 10u);
    key[6] = c.width & 0xff;
    key[7] = c.width >> 8;
    key[8] = c.height & 0xff;
    key[9] = c.height >> 8;
    const size_t before = callback.frames.size();
    EXPECT_EQ(decoder.Decode(Image(&key, true), false, nullptr, 0), WEBRTC_VIDEO_CODEC_FAILURE)
        << c.width;
    EXPECT_EQ(callback.frames.size(), before);
  }
  EXPECT_LT(PeakResidentKib() - peak_before, 64 * 1024);
  // The stream's own key frame still decodes after the refusals.
  EXPECT_EQ(decoder.Decode(Image(&stream.frames[0], true), false, nullptr, 0),
            WEBRTC_VIDEO_CODEC_SUCCESS);
  ASSERT_FALSE(callback.frames.empty());
  EXPECT_EQ(callback.frames.back().width(), 160);
}

TEST(LibvpxVp8DecoderTest, PostprocTrialParameters) {
  struct Case {
    const char* trials;
    LibvpxVp8Decoder::DeblockParams expected;
  };
  const Case cases[] = {
      {"WebRTC-VP8-Postproc-Config-Arm/Enabled-6,30,50/", {6, 50, 30}},
      {"WebRTC-VP8-Postproc-Config-Arm/Enabled-16,0,1/", {16, 1, 0}},
      {"WebRTC-VP8-Postproc-Config-Arm/Enabled-17,30,50/", {6, 1, 0}},
      {"WebRTC-VP8-Postproc-Config-Arm/Enabled-6,30,30/", {6, 1, 0}},
      {"WebRTC-VP8-Postproc-Config-Arm/Enabled-6,-1,30/", {6, 1, 0}},
      {"WebRTC-VP8-Postproc-Config-Arm/Enabled/", {6, 1, 0}},
  };
  for (const Case& c : cases) {
    ScopedFieldTrials trials(c.trials);
    LibvpxVp8Decoder decoder;
    EXPECT_EQ(decoder.deblock_params().max_level, c.expected.max_level) << c.trials;
    EXPECT_EQ(decoder.deblock_params().degrade_qp, c.expected.degrade_qp) << c.trials;
    EXPECT_EQ(decoder.deblock_params().min_qp, c.expected.min_qp) << c.trials;
  }
}

TEST(LibvpxVp8DecoderTest, DeblockingFollowsSizeAndSmoothedQp) {
  ScopedFieldTrials trials("WebRTC-VP8-Postproc-Config-Arm/Enabled-6,30,50/");
  LibvpxVp8Decoder decoder;
  int level = -1;
  // Stock libvpx numbers the flags 8 (multi-frame quality enhancement), 1
  // (deblocking) and 2 (de-macroblocking).
  EXPECT_EQ(decoder.PostprocFlags(&level), VP8_MFQE);
  decoder.AddQpSampleForTesting(40, 640, 360);
  EXPECT_EQ(decoder.PostprocFlags(&level), VP8_MFQE);
  LibvpxVp8Decoder small;
  small.AddQpSampleForTesting(40, 320, 240);
  EXPECT_EQ(small.PostprocFlags(&level), VP8_MFQE | VP8_DEBLOCK | VP8_DEMACROBLOCK);
  EXPECT_EQ(level, 3);
  LibvpxVp8Decoder low_qp;
  low_qp.AddQpSampleForTesting(20, 320, 240);
  EXPECT_EQ(low_qp.PostprocFlags(&level), VP8_MFQE);
}

TEST(FieldTrialTest, IsDisabled) {
  struct Case {
    const char* trials;
    bool disabled;
  };
  const Case cases[] = {{"WebRTC-Foo/Disabled/", true},
                        {"WebRTC-Foo/Disabled-5/", true},
                        {"WebRTC-Foo/Enabled/", false},
                        {"WebRTC-Foo//", false},
                        {"WebRTC-Bar/Disabled/", false}};
  for (const Case& c : cases) {
    ScopedFieldTrials trials(c.trials);
    EXPECT_EQ(field_trial::IsDisabled("WebRTC-Foo"), c.disabled) << c.trials;
  }
}

}  // namespace
}  // namespace webrtc
