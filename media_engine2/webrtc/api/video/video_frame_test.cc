// Video frame value, buffer kinds, content type byte, timing record and sink
// wants.
#include <climits>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_content_type.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/api/video/video_timing.h"

namespace webrtc {
namespace {

// A buffer whose pixels must be converted first.
class NativeBufferBase : public VideoFrameBuffer {
 public:
  Type type() const override { return Type::kNative; }
  int width() const override { return 8; }
  int height() const override { return 8; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override { return I420Buffer::Create(8, 8); }
};
using NativeBuffer = rtc::RefCountedObject<NativeBufferBase>;

rtc::scoped_refptr<I420Buffer> Buffer() { return I420Buffer::CreateUnpooled(4, 2, 4, 2, 2); }

TEST(VideoFrameTest, BuilderDefaultsAndTimes) {
  VideoFrame empty = VideoFrame::Builder().build();
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.height(), 0);
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.render_time_ms(), 0);
  EXPECT_FALSE(empty.video_frame_buffer());

  VideoFrame::Builder builder;
  builder.set_video_frame_buffer(Buffer()).set_timestamp_ms(5).set_timestamp_rtp(90).set_rotation(
      kVideoRotation_90);
  VideoFrame frame = builder.build();
  EXPECT_EQ(frame.timestamp_us(), 5000);
  EXPECT_EQ(frame.render_time_ms(), 5);
  EXPECT_EQ(frame.timestamp(), 90u);
  EXPECT_EQ(frame.size(), 8u);
  EXPECT_FALSE(frame.color_space());
  // The builder keeps its values.
  EXPECT_EQ(builder.build().timestamp_us(), 5000);

  VideoFrame negative(Buffer(), kVideoRotation_0, -1500);
  EXPECT_EQ(negative.render_time_ms(), -1);
  VideoFrame rtp(Buffer(), 7, 33, kVideoRotation_180);
  EXPECT_EQ(rtp.timestamp_us(), 33000);
  builder.set_color_space(ColorSpace(1, 2, 3, 4));
  EXPECT_EQ(*builder.build().color_space(), ColorSpace(1, 2, 3, 4));
}

TEST(VideoFrameTest, CopyMoveAndSideData) {
  rtc::scoped_refptr<I420Buffer> buffer = Buffer();
  VideoFrame frame(buffer, kVideoRotation_0, 0);
  frame.set_metadata({1, 2, 3});
  frame.set_is_fake_422(true);
  frame.mutable_processing_intervals().push_back({10, 20});

  // A builder fed from that frame's buffer makes a frame without side data.
  VideoFrame built =
      VideoFrame::Builder().set_video_frame_buffer(frame.video_frame_buffer()).build();
  EXPECT_FALSE(built.is_fake_422());
  EXPECT_TRUE(built.metadata().empty());

  VideoFrame copy = frame;
  EXPECT_EQ(copy.video_frame_buffer().get(), buffer.get());
  EXPECT_EQ(copy.metadata(), frame.metadata());
  EXPECT_EQ(copy.processing_intervals(), frame.processing_intervals());
  EXPECT_FALSE(buffer->HasOneRef());

  VideoFrame moved = std::move(copy);
  EXPECT_FALSE(copy.video_frame_buffer());  // NOLINT: the moved-from state is defined
  EXPECT_TRUE(copy.metadata().empty());
  EXPECT_TRUE(copy.processing_intervals().empty());
  EXPECT_EQ(moved.metadata(), (std::vector<uint8_t>{1, 2, 3}));

  VideoFrame assigned(Buffer(), kVideoRotation_0, 0);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.video_frame_buffer().get(), buffer.get());
  const VideoFrame& same = assigned;
  assigned = same;  // self-assignment keeps the vectors
  EXPECT_EQ(assigned.metadata().size(), 3u);

  VideoFrame filtered(Buffer(), kVideoRotation_0, 0);
  filtered.CopySideData(frame);
  EXPECT_EQ(filtered.processing_intervals(), frame.processing_intervals());
}

TEST(VideoFrameBufferTest, GetI420ByKind) {
  rtc::scoped_refptr<VideoFrameBuffer> i420 = Buffer();
  EXPECT_EQ(i420->GetI420().get(), i420.get());
  const uint8_t y[8] = {};
  const uint8_t uv[4] = {};
  rtc::scoped_refptr<VideoFrameBuffer> fake =
      I422Buffer::CreateFromI422(4, 2, y, 4, uv, 2, uv, 2, 2);
  ASSERT_TRUE(fake);
  EXPECT_EQ(fake->GetI420()->ChromaHeight(), 2);
  rtc::scoped_refptr<VideoFrameBuffer> native(new NativeBuffer());
  EXPECT_TRUE(native->ToI420());
}

TEST(VideoFrameBufferDeathTest, GetI420OfNativeBufferIsFatal) {
  rtc::scoped_refptr<VideoFrameBuffer> native(new NativeBuffer());
  EXPECT_DEATH(native->GetI420(), "type\\(\\) == Type::kI420 \\|\\| type\\(\\) == Type::kI422Fake");
}

TEST(VideoContentTypeTest, BitOperationsTable) {
  using namespace videocontenttypehelpers;  // NOLINT
  VideoContentType value = VideoContentType::UNSPECIFIED;
  EXPECT_FALSE(SetSimulcastId(&value, 4));
  EXPECT_EQ(static_cast<uint8_t>(value), 0);
  EXPECT_TRUE(SetSimulcastId(&value, 3));
  EXPECT_EQ(static_cast<uint8_t>(value), 6);
  VideoContentType experiment = VideoContentType::SCREENSHARE;
  EXPECT_FALSE(SetExperimentId(&experiment, 8));
  EXPECT_TRUE(SetExperimentId(&experiment, 7));
  EXPECT_EQ(static_cast<uint8_t>(experiment), 57);
  EXPECT_EQ(GetExperimentId(experiment), 7);
  EXPECT_EQ(GetSimulcastId(value), 3);
  EXPECT_TRUE(IsScreenshare(experiment));
  EXPECT_FALSE(IsScreenshare(value));
  EXPECT_TRUE(IsValidContentType(63));
  EXPECT_FALSE(IsValidContentType(64));
}

TEST(TimingFrameInfoTest, DelayOrdering) {
  TimingFrameInfo none;
  EXPECT_EQ(none.EndToEndDelay(), -1);
  EXPECT_EQ(none.flags, 0);
  TimingFrameInfo short_delay;
  short_delay.capture_time_ms = 100;
  short_delay.decode_finish_ms = 150;
  TimingFrameInfo long_delay;
  long_delay.capture_time_ms = 100;
  long_delay.decode_finish_ms = 300;
  EXPECT_TRUE(short_delay <= long_delay);
  EXPECT_FALSE(long_delay <= short_delay);
  EXPECT_FALSE(short_delay <= none);  // no capture time on the right
  EXPECT_FALSE(none <= none);
}

TEST(VideoSinkWantsTest, Defaults) {
  rtc::VideoSinkWants wants;
  EXPECT_FALSE(wants.rotation_applied);
  EXPECT_FALSE(wants.black_frames);
  EXPECT_EQ(wants.max_pixel_count, INT_MAX);
  EXPECT_EQ(wants.max_framerate_fps, INT_MAX);
  EXPECT_FALSE(wants.target_pixel_count);
}

TEST(EncodedImageTest, DefaultsPaddingAndCopies) {
  EncodedImage image;
  EXPECT_EQ(image.frame_type, kVideoFrameDelta);
  EXPECT_EQ(image.qp_, -1);
  EXPECT_EQ(image.min_playout_delay_ms, -1);
  EXPECT_EQ(image.max_playout_delay_ms, -1);
  EXPECT_EQ(image.timing_flags, 0xFF);
  EXPECT_EQ(image.tail_value, -1);
  EXPECT_EQ(EncodedImage::GetBufferPaddingBytes(kVideoCodecH264), 8u);
  EXPECT_EQ(EncodedImage::GetBufferPaddingBytes(kVideoCodecH265), 0u);
  EXPECT_EQ(EncodedImage::GetBufferPaddingBytes(kVideoCodecVP8), 0u);

  uint8_t bytes[16] = {};
  EncodedImage source(bytes, 10, 16);
  source.processing_intervals = {{1, 2}, {3, 4}, {5, 6}};
  source.SetEncodeTime(7, 9);
  EXPECT_EQ(source.timing_flags, 0xFF);  // untouched
  EncodedImage copy = source;
  copy.processing_intervals[0].begin_ms = 99;
  EXPECT_EQ(source.processing_intervals[0].begin_ms, 1);
  EXPECT_EQ(copy.buffer, source.buffer);
  EXPECT_EQ(copy.encode_finish_ms, 9);
}

}  // namespace
}  // namespace webrtc
