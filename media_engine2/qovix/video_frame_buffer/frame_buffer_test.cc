// Planar buffers: geometry, rotation, crop and scale, black fill, the 4:2:2
// packing modes and aligned memory.
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/webrtc/system_wrappers/source/aligned_malloc.h"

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

// A 4:2:2 picture w x h: luma rows r, chroma rows c (per plane, h rows).
struct I422Source {
  I422Source(int width, int height) : width(width), height(height) {
    const int cw = (width + 1) / 2;
    y.resize(width * height);
    u.resize(cw * height);
    v.resize(cw * height);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(10 + i);
    for (int r = 0; r < height; ++r) {
      for (int x = 0; x < cw; ++x) {
        u[r * cw + x] = static_cast<uint8_t>(100 + r);  // one value per row: a, b, c ...
        v[r * cw + x] = static_cast<uint8_t>(200 + r);
      }
    }
  }
  rtc::scoped_refptr<I422Buffer> Pack(int mode, int stride_y = -1) const {
    const int cw = (width + 1) / 2;
    return I422Buffer::CreateFromI422(width, height, y.data(), stride_y < 0 ? width : stride_y,
                                      u.data(), cw, v.data(), cw, mode);
  }
  int width, height;
  std::vector<uint8_t> y, u, v;
};

TEST(I422BufferTest, ModesTable) {
  const I422Source src(4, 4);
  struct Case {
    int mode;
    std::vector<int> chroma_rows;  // source chroma row of each target chroma row
  };
  const Case cases[] = {{0, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}, {2, {0, 2, 1, 3}}, {3, {0, 2, 1, 3}}};
  for (const Case& c : cases) {
    rtc::scoped_refptr<I422Buffer> packed = src.Pack(c.mode);
    ASSERT_TRUE(packed) << c.mode;
    EXPECT_EQ(packed->type(), VideoFrameBuffer::Type::kI422Fake);
    EXPECT_EQ(packed->width(), 4);
    EXPECT_EQ(packed->height(), 8);
    EXPECT_EQ(packed->ChromaHeight(), 4);
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(packed->DataU()[r * packed->StrideU()], 100 + c.chroma_rows[r]) << c.mode;
      EXPECT_EQ(packed->DataV()[r * packed->StrideV()], 200 + c.chroma_rows[r]) << c.mode;
    }
    const uint8_t* y = packed->DataY();
    switch (c.mode) {
      case 0:
        EXPECT_EQ(y[0], src.y[0]);
        EXPECT_EQ(y[4], src.y[0] / 2 + src.y[4] / 2);  // between rows 0 and 1
        EXPECT_EQ(y[6 * 4], src.y[12]);                // last two rows repeat row 3
        EXPECT_EQ(y[7 * 4], src.y[12]);
        break;
      case 1:
        EXPECT_EQ(memcmp(y, src.y.data(), 16), 0);
        for (int i = 16; i < 32; ++i) EXPECT_EQ(y[i], 0);
        break;
      case 2:
        EXPECT_EQ(memcmp(y, src.y.data(), 16), 0);
        EXPECT_EQ(memcmp(y + 16, src.y.data(), 16), 0);
        break;
      case 3:
        // Top: U / 2 + V / 2 of the even chroma rows, two columns per sample.
        EXPECT_EQ(y[0], 100 / 2 + 200 / 2);
        EXPECT_EQ(y[1], y[0]);
        EXPECT_EQ(y[2 * 4], 102 / 2 + 202 / 2);
        EXPECT_EQ(memcmp(y + 16, src.y.data(), 16), 0);
        break;
    }
  }
  // Mode 1 of a 4 x 2 picture: rows 2 and 3 of the 4 x 4 result are zero.
  const I422Source small(4, 2);
  rtc::scoped_refptr<I422Buffer> packed = small.Pack(1);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->height(), 4);
  for (int i = 8; i < 16; ++i) EXPECT_EQ(packed->DataY()[i], 0);
}

TEST(I422BufferTest, RefusedInputs) {
  const I422Source src(4, 4);
  EXPECT_FALSE(src.Pack(4));
  EXPECT_FALSE(src.Pack(-1));
  EXPECT_FALSE(src.Pack(2, 8));  // stride_y != width
  EXPECT_FALSE(I422Buffer::CreateFromI422(4, 4, nullptr, 4, src.u.data(), 2, src.v.data(), 2, 2));
  // A 4:2:2 buffer reads as 4:2:0 through GetI420.
  rtc::scoped_refptr<I422Buffer> packed = src.Pack(2);
  rtc::scoped_refptr<I420BufferInterface> view = packed->GetI420();
  EXPECT_EQ(view.get(), packed.get());
  EXPECT_EQ(view->ChromaHeight(), 4);
}

TEST(AlignedMallocTest, Table) {
  EXPECT_EQ(AlignedMalloc(0, 64), nullptr);
  EXPECT_EQ(AlignedMalloc(100, 0), nullptr);
  EXPECT_EQ(AlignedMalloc(100, 48), nullptr);
  for (size_t alignment : {1u, 2u, 16u, 64u, 4096u}) {
    void* p = AlignedMalloc(100, alignment);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    memset(p, 1, 100);
    AlignedFree(p);
  }
  AlignedFree(nullptr);
}

}  // namespace
}  // namespace webrtc
