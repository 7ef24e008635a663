#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"

#include <cstring>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

TEST(I420BufferTest, GeometryTable) {
  struct Case {
    int width, height, chroma_width, chroma_height;
    size_t block;
  };
  const Case cases[] = {{641, 481, 321, 241, 641 * 481 + 642 * 241},
                        {640, 360, 320, 180, 640 * 360 + 640 * 180},
                        {1, 1, 1, 1, 3}};
  for (const Case& c : cases) {
    rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(c.width, c.height);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->ChromaWidth(), c.chroma_width);
    EXPECT_EQ(buffer->ChromaHeight(), c.chroma_height);
    EXPECT_EQ(buffer->StrideY(), c.width);
    EXPECT_EQ(buffer->StrideU(), c.chroma_width);
    EXPECT_EQ(buffer->StrideV(), c.chroma_width);
    EXPECT_EQ(I420Buffer::BlockSize(c.height, c.width, c.chroma_width, c.chroma_width), c.block);
    EXPECT_EQ(buffer->DataU(), buffer->DataY() + c.width * c.height);
    EXPECT_EQ(buffer->DataV(), buffer->DataU() + c.chroma_width * c.chroma_height);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer->DataY()) % 64, 0u);
    EXPECT_EQ(buffer->type(), VideoFrameBuffer::Type::kI420);
    EXPECT_EQ(buffer->ToI420().get(), buffer.get());
  }
}

// A buffer whose every byte tells its plane and position.
rtc::scoped_refptr<I420Buffer> Pattern(int width, int height) {
  rtc::scoped_refptr<I420Buffer> buffer =
      I420Buffer::CreateUnpooled(width, height, width, (width + 1) / 2, (width + 1) / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) buffer->MutableDataY()[y * width + x] = (x + 3 * y) & 0xFF;
  }
  for (int y = 0; y < buffer->ChromaHeight(); ++y) {
    for (int x = 0; x < buffer->ChromaWidth(); ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = (2 * x + y) & 0xFF;
      buffer->MutableDataV()[y * buffer->StrideV() + x] = (x + 5 * y) & 0xFF;
    }
  }
  return buffer;
}

TEST(I420BufferTest, RotateTable) {
  struct Case {
    VideoRotation rotation;
    int width, height;
  };
  const rtc::scoped_refptr<I420Buffer> source = Pattern(640, 360);
  const Case cases[] = {{kVideoRotation_0, 640, 360},
                        {kVideoRotation_90, 360, 640},
                        {kVideoRotation_180, 640, 360},
                        {kVideoRotation_270, 360, 640}};
  for (const Case& c : cases) {
    rtc::scoped_refptr<I420Buffer> rotated = I420Buffer::Rotate(*source, c.rotation);
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->width(), c.width);
    EXPECT_EQ(rotated->height(), c.height);
  }
  // 90 degrees clockwise: the bottom-left source pixel lands top-left.
  rtc::scoped_refptr<I420Buffer> rotated = I420Buffer::Rotate(*source, kVideoRotation_90);
  EXPECT_EQ(rotated->DataY()[0], source->DataY()[359 * 640]);
  rtc::scoped_refptr<I420Buffer> upside_down = I420Buffer::Rotate(*source, kVideoRotation_180);
  EXPECT_EQ(upside_down->DataY()[0], source->DataY()[359 * 640 + 639]);
}

TEST(I420BufferTest, CropReadsFromEvenCell) {
  const rtc::scoped_refptr<I420Buffer> source = Pattern(64, 48);
  // A 1:1 crop at (3, 5) starts at luma (2, 4) and chroma (1, 2).
  rtc::scoped_refptr<I420Buffer> target = I420Buffer::CreateUnpooled(20, 10, 20, 10, 10);
  target->CropAndScaleFrom(*source, 3, 5, 20, 10);
  EXPECT_EQ(target->DataY()[0], source->DataY()[4 * 64 + 2]);
  EXPECT_EQ(target->DataU()[0], source->DataU()[2 * source->StrideU() + 1]);
  EXPECT_EQ(target->DataV()[0], source->DataV()[2 * source->StrideV() + 1]);

  rtc::scoped_refptr<I420Buffer> same = I420Buffer::CreateUnpooled(64, 48, 64, 32, 32);
  same->ScaleFrom(*source);
  EXPECT_EQ(memcmp(same->DataY(), source->DataY(), 64 * 48), 0);
}

TEST(I420BufferDeathTest, CropOutsideSourceIsFatal) {
  const rtc::scoped_refptr<I420Buffer> source = Pattern(64, 48);
  rtc::scoped_refptr<I420Buffer> target = I420Buffer::CreateUnpooled(16, 16, 16, 8, 8);
  EXPECT_DEATH(target->CropAndScaleFrom(*source, 50, 0, 20, 16),
               "crop_width \\+ offset_x <= src.width\\(\\)");
}

TEST(I420BufferTest, FillBlackKeepsStridePadding) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::CreateUnpooled(6, 4, 8, 5, 5);
  memset(buffer->MutableDataY(), 0x55, I420Buffer::BlockSize(4, 8, 5, 5));
  I420Buffer::FillBlack(buffer.get());
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(buffer->DataY()[y * 8 + x], x < 6 ? 0 : 0x55);
  }
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(buffer->DataU()[y * 5 + x], x < 3 ? 128 : 0x55);
      EXPECT_EQ(buffer->DataV()[y * 5 + x], x < 3 ? 128 : 0x55);
    }
  }
  buffer->InitializeData();
  EXPECT_EQ(buffer->DataV()[9], 0);
}

}  // namespace
}  // namespace webrtc
