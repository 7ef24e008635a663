#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace {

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

}  // namespace
}  // namespace webrtc
