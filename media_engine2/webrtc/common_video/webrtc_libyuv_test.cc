// Raw frame sizes and fourcc codes, conversion refusal, NV12 scaling, frame
// dumps and the decoder-side buffer pool.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_video/i420_buffer_pool.h"
#include "media_engine2/webrtc/common_video/webrtc_libyuv.h"

namespace webrtc {
namespace {

TEST(WebRtcLibyuvTest, SizesAndFourccTable) {
  EXPECT_EQ(CalcBufferSize(VideoType::kI420, 3, 3), 17u);
  EXPECT_EQ(CalcBufferSize(VideoType::kNV12, 640, 480), 460800u);
  EXPECT_EQ(CalcBufferSize(VideoType::kRGB24, 2, 2), 12u);
  EXPECT_EQ(CalcBufferSize(VideoType::kMJPEG, 640, 480), 0u);
  EXPECT_EQ(CalcBufferSize(VideoType::kARGB, 2, 2), 16u);
  EXPECT_EQ(CalcBufferSize(VideoType::kRGBA, 2, 2), 0u);
  // The largest frame's size is counted without wrapping: exact where
  // size_t holds it (64 bits), the largest size_t where it does not.
  const uint64_t largest = 4 * uint64_t{0x7FFFFFFF} * 0x7FFFFFFF;
  EXPECT_EQ(CalcBufferSize(VideoType::kARGB, 0x7FFFFFFF, 0x7FFFFFFF),
            largest > std::numeric_limits<size_t>::max() ? std::numeric_limits<size_t>::max()
                                                         : static_cast<size_t>(largest));
  EXPECT_GE(CalcBufferSize(VideoType::kI420, 65536, 65536), size_t{0xFFFFFFFF});
  EXPECT_EQ(ConvertVideoType(VideoType::kIYUV), ConvertVideoType(VideoType::kYV12));
  EXPECT_EQ(ConvertVideoType(VideoType::kUnknown), -1);
  EXPECT_EQ(ConvertVideoType(static_cast<VideoType>(17)), -1);
}

TEST(WebRtcLibyuvTest, ConvertRefusesShortSamples) {
  std::vector<uint8_t> sample(CalcBufferSize(VideoType::kI420, 16, 16), 77);
  std::vector<uint8_t> y(256), u(64), v(64);
  EXPECT_EQ(
      ConvertVideoTypeToI420(sample.data(), sample.size() - 1, y.data(), 16, u.data(), 8, v.data(),
                             8, 0, 0, 16, 16, 16, 16, kVideoRotation_0, VideoType::kI420),
      -1);
  EXPECT_EQ(
      ConvertVideoTypeToI420(sample.data(), sample.size(), y.data(), 16, u.data(), 8, v.data(), 8,
                             0, 0, 16, 16, 16, 16, kVideoRotation_0, VideoType::kI420),
      0);
  EXPECT_EQ(y[0], 77);
}

TEST(NV12ToI420ScalerTest, ScratchFollowsTheSize) {
  NV12ToI420Scaler scaler;
  const int w = 641;
  const int h = 481;
  std::vector<uint8_t> src_y(w * h, 30);
  std::vector<uint8_t> src_uv(2 * 321 * 241, 90);
  std::vector<uint8_t> dst_y(320 * 240), dst_u(160 * 120), dst_v(160 * 120);
  scaler.NV12ToI420Scale(src_y.data(), w, src_uv.data(), 2 * 321, w, h, dst_y.data(), 320,
                         dst_u.data(), 160, dst_v.data(), 160, 320, 240);
  EXPECT_EQ(scaler.scratch_size(), 2u * 321 * 241);
  EXPECT_EQ(dst_y[100], 30);
  EXPECT_EQ(dst_u[100], 90);
  std::vector<uint8_t> full_y(w * h), full_u(321 * 241), full_v(321 * 241);
  scaler.NV12ToI420Scale(src_y.data(), w, src_uv.data(), 2 * 321, w, h, full_y.data(), w,
                         full_u.data(), 321, full_v.data(), 321, w, h);
  EXPECT_EQ(scaler.scratch_size(), 0u);
  EXPECT_EQ(scaler.scratch_capacity(), 0u);
  EXPECT_EQ(full_v[321 * 240], 90);
}

TEST(PrintVideoFrameTest, WritesVisibleRows) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::CreateUnpooled(3, 3, 8, 4, 4);
  buffer->InitializeData();
  buffer->MutableDataY()[0] = 'a';
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PrintVideoFrame(*buffer, file), 0);
  EXPECT_EQ(ftell(file), 9 + 2 * 4);
  fclose(file);
  FILE* read_only = fopen("/dev/null", "r");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(PrintVideoFrame(*buffer, read_only), -1);
  fclose(read_only);
}

TEST(I420BufferPoolTest, ZeroInitializedBuffers) {
  I420BufferPool pool(true);
  rtc::scoped_refptr<I420Buffer> buffer = pool.CreateBuffer(33, 17);
  ASSERT_TRUE(buffer);
  for (int i = 0; i < 33 * 17; ++i) ASSERT_EQ(buffer->DataY()[i], 0);
  for (int i = 0; i < 17 * 9; ++i) ASSERT_EQ(buffer->DataV()[i], 0);
  pool.release();
}

}  // namespace
}  // namespace webrtc
