#include "media_engine2/qovix/wrappers/video_custom_encoder_wrapper.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"

namespace webrtc {
namespace {

int64_t g_now = 0;
int64_t fakeClock() { return g_now; }

class FakeSource : public ExternalEncodedFrameSource {
 public:
  void setObserver(ExternalEncodedFrameObserver* o) override { observer = o; }
  int clearObserver() override {
    observer = nullptr;
    clears += 1;
    return 0;
  }
  int push(const std::vector<uint8_t>& bytes, int type, int codec = 2, int rate = 30) {
    ExternalEncodedFrame frame;
    frame.data = bytes.data();
    frame.length = bytes.size();
    frame.frameType = type;
    frame.codecType = codec;
    frame.frameRate = rate;
    frame.width = 64;
    frame.height = 48;
    frame.rotation = 90;
    return observer != nullptr ? observer->deliverFrame(frame) : -100;
  }
  ExternalEncodedFrameObserver* observer = nullptr;
  int clears = 0;
};

struct Seen {
  FrameType type;
  uint32_t rtp;
  int64_t capture;
  VideoCodecType codec;
  int32_t picture;
  int32_t reference;
  size_t fragments;
  size_t length;
  size_t capacity;
  VideoRotation rotation;
};

class RecordingCallback : public VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo* info,
                        const RtpFragmentationHeader* fragmentation) override {
    seen.push_back(
        {image.frame_type, image.rtp_timestamp, image.capture_time_ms, info->codecType,
         info->frame_number, info->ref_frame_number,
         fragmentation != nullptr ? size_t{fragmentation->fragmentationVectorSize} : size_t{0},
         image._length, image._size, image.rotation});
    Result result(error ? Result::ERROR_SEND_FAILED : Result::OK);
    result.drop_next_frame = drop_next;
    drop_next = false;
    return result;
  }
  std::vector<Seen> seen;
  bool drop_next = false;
  bool error = false;
};

TEST(VideoCustomEncoderWrapperTest, NumbersFramesAndFollowsTheCallbackAnswers) {
  auto source = std::make_shared<FakeSource>();
  RecordingCallback callback;
  g_now = 5000;
  {
    VideoCustomEncoderWrapper wrapper(source, &fakeClock);
    ASSERT_EQ(source->observer, &wrapper);
    const std::vector<uint8_t> h264 = {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3};
    // Before a callback: dropped without a picture id.
    EXPECT_EQ(source->push(h264, 3), 0);
    ASSERT_EQ(wrapper.RegisterEncodeCompleteCallback(&callback), 0);
    struct Step {
      int type;
      int codec;
      int result;
      bool drop_next;
    };
    const Step steps[] = {{3, 2, 0, false}, {4, 1, 0, false}, {6, 6, 0, false}, {5, 5, -1, false},
                          {4, 2, 0, true},  {4, 2, 0, false}, {4, 2, 0, false}};
    for (const Step& s : steps) {
      callback.drop_next = s.drop_next;
      EXPECT_EQ(source->push(h264, s.type == 5 ? 4 : s.type, s.codec), s.result);
    }
    // Key, delta, droppable delta, (codec 5 refused), delta answering
    // drop-next, (dropped), delta.
    ASSERT_EQ(callback.seen.size(), 5u);
    const int32_t pictures[] = {0, 1, 2, 3, 4};
    const int32_t references[] = {-1, 0, 1, 1, 3};
    for (size_t i = 0; i < callback.seen.size(); ++i) {
      EXPECT_EQ(callback.seen[i].picture, pictures[i]) << i;
      EXPECT_EQ(callback.seen[i].reference, references[i]) << i;
      EXPECT_EQ(callback.seen[i].capacity, callback.seen[i].length) << i;
      EXPECT_EQ(callback.seen[i].rotation, kVideoRotation_90);
    }
    EXPECT_EQ(callback.seen[0].type, kVideoFrameKey);
    EXPECT_EQ(callback.seen[0].codec, kVideoCodecH264);
    EXPECT_EQ(callback.seen[0].fragments, 3u);
    EXPECT_EQ(callback.seen[1].codec, kVideoCodecVP8);
    EXPECT_EQ(callback.seen[1].fragments, 1u);
    EXPECT_EQ(callback.seen[2].codec, kVideoCodecGeneric);
    EXPECT_EQ(callback.seen[2].type, kVideoFrameDelta);
    EXPECT_EQ(callback.seen[2].fragments, 0u);
    callback.error = true;
    EXPECT_EQ(source->push(h264, 4), -1);
  }
  EXPECT_EQ(source->observer, nullptr);
  EXPECT_EQ(source->clears, 1);
}

TEST(FrameTimestampGeneratorTest, SpacingAndReanchoring) {
  struct Case {
    int rate;
    std::vector<int64_t> offsets;  // of successive frames from the first
  };
  std::vector<int64_t> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(i * 33);
  thirty.push_back(1000);
  thirty.push_back(1033);
  std::vector<int64_t> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(i * 10);
  hundred.push_back(1000);
  const Case cases[] = {{30, thirty}, {250, hundred}, {0, {0, 0, 0}}, {-3, {0, 0}}};
  for (const Case& c : cases) {
    g_now = 10000;
    FrameTimestampGenerator generator(&fakeClock);
    const int64_t first = generator.next(c.rate);
    EXPECT_EQ(first, 10000);
    for (size_t i = 1; i < c.offsets.size(); ++i) {
      // The clock moves on; only a restart reads it.
      g_now += 7;
      const int64_t expected = c.rate > 0 ? first + c.offsets[i] : g_now;
      EXPECT_EQ(generator.next(c.rate), expected) << c.rate << " frame " << i;
    }
  }
  g_now = 500;
  FrameTimestampGenerator generator(&fakeClock);
  EXPECT_EQ(generator.next(30), 500);
  EXPECT_EQ(generator.next(30), 533);
  g_now = 900;
  EXPECT_EQ(generator.next(15), 900);  // a new rate restarts at now
  EXPECT_EQ(generator.next(15), 967);
}

}  // namespace
}  // namespace webrtc
