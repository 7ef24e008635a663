#include "media_engine2/qovix/video_frame_buffer/raw_pixel_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/plugin_video_frame.h"

namespace webrtc {
namespace {

TEST(RawPixelBufferTest, KindsAndBlockSizes) {
  EXPECT_EQ(createRawPixelBuffer(7, 64, 64), nullptr);
  EXPECT_EQ(createRawPixelBuffer(0, 64, 64), nullptr);
  struct Case {
    int kind, width, height;
    size_t size;
  } const cases[] = {{kRawPixelRGBA, 64, 64, 16384}, {kRawPixelBGRA, 3, 3, 36},
                     {kRawPixelI422, 63, 10, 1270},  {kRawPixelNV12, 63, 9, 63 * 9 + 64 * 5},
                     {kRawPixelNV21, 64, 64, 6144},  {kRawPixelI420, 63, 9, 63 * 9 + 64 * 5}};
  for (const Case& c : cases) {
    auto buffer = createRawPixelBuffer(c.kind, c.width, c.height);
    ASSERT_NE(buffer, nullptr) << c.kind;
    EXPECT_EQ(buffer->kind(), c.kind);
    EXPECT_EQ(buffer->size(), c.size) << c.kind;
    EXPECT_EQ(buffer->type(), VideoFrameBuffer::Type::kNative);
    EXPECT_NE(buffer->data(), nullptr);
  }
  EXPECT_EQ(RawPixelFourCC(kRawPixelNV12), 0x3231564E);  // "NV12", first character lowest
  EXPECT_EQ(RawPixelFourCC(9), -1);
}

TEST(RawPixelBufferTest, ReshapeInPlace) {
  auto rgba = createRawPixelBuffer(kRawPixelRGBA, 64, 64);
  const uint8_t* block = rgba->data();
  EXPECT_TRUE(rgba->reshape(kRawPixelNV12, 64, 64));
  EXPECT_EQ(rgba->size(), 6144u);
  EXPECT_EQ(rgba->data(), block);
  EXPECT_FALSE(rgba->reshape(kRawPixelRGBA, 64, 64));
  EXPECT_FALSE(rgba->reshape(kRawPixelI420, 8, 8));
  EXPECT_FALSE(rgba->reshape(0, 8, 8));

  auto i420 = createRawPixelBuffer(kRawPixelI420, 640, 480);
  EXPECT_TRUE(i420->reshape(kRawPixelI420, 640, 480));
  EXPECT_EQ(i420->width(), 640);
  EXPECT_TRUE(i420->reshape(kRawPixelI420, 320, 240));
  EXPECT_EQ(i420->width(), 320);
  EXPECT_EQ(i420->ToI420()->StrideU(), 160);
  EXPECT_FALSE(i420->reshape(kRawPixelI420, 641, 480));
  EXPECT_FALSE(i420->reshape(kRawPixelNV12, 16, 16));
}

rtc::scoped_refptr<I420Buffer> Gradient(int width, int height, int stride_y) {
  auto buffer =
      I420Buffer::CreateUnpooled(width, height, stride_y, (width + 1) / 2, (width + 1) / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) buffer->MutableDataY()[y * stride_y + x] = (x + 3 * y) & 0xFF;
  }
  for (int i = 0; i < (width + 1) / 2 * ((height + 1) / 2); ++i) {
    buffer->MutableDataU()[i] = static_cast<uint8_t>(i * 7);
    buffer->MutableDataV()[i] = static_cast<uint8_t>(255 - i);
  }
  return buffer;
}

TEST(RawPixelBufferTest, CopyFromAndBackToI420) {
  auto nv12 = createRawPixelBuffer(kRawPixelNV12, 64, 32);
  const auto source = Gradient(64, 32, 64);
  ASSERT_EQ(nv12->copyFrom(source), 0);
  auto back = nv12->ToI420();
  ASSERT_NE(back, nullptr);
  for (int y = 0; y < 32; ++y) {
    ASSERT_EQ(std::memcmp(back->DataY() + y * back->StrideY(), source->DataY() + y * 64, 64), 0);
  }
  for (int y = 0; y < 16; ++y) {
    ASSERT_EQ(std::memcmp(back->DataU() + y * back->StrideU(), source->DataU() + y * 32, 32), 0);
    ASSERT_EQ(std::memcmp(back->DataV() + y * back->StrideV(), source->DataV() + y * 32, 32), 0);
  }
  EXPECT_EQ(nv12->copyFrom(nullptr), -2);
  EXPECT_EQ(nv12->copyFrom(Gradient(128, 32, 128)), -2);  // does not fit

  auto i420 = createRawPixelBuffer(kRawPixelI420, 640, 480);
  EXPECT_EQ(i420->copyFrom(Gradient(640, 480, 704)), -4);
  const auto packed = Gradient(320, 240, 320);
  EXPECT_EQ(i420->copyFrom(packed), 0);
  EXPECT_EQ(i420->data(), packed->DataY());  // adopted, not copied
}

TEST(RawPixelBufferTest, PoolListsReuseAndRelease) {
  FrameBufferPool* pool = FrameBufferPool::Instance();
  pool->releaseIdleRaw();
  const int64_t before = pool->pooledBytes();
  {
    auto first = pool->createRaw(kRawPixelBGRA, 48, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pool->pooledBytes(), before + 4 * 48 * 16);
    ASSERT_TRUE(first->reshape(kRawPixelNV21, 48, 16));
  }
  // The idle buffer comes back with the asked kind.
  auto again = pool->createRaw(kRawPixelBGRA, 48, 16);
  EXPECT_EQ(again->kind(), kRawPixelBGRA);
  EXPECT_EQ(pool->pooledBytes(), before + 4 * 48 * 16);
  again = nullptr;
  auto nv12 = pool->createRaw(kRawPixelNV12, 48, 16);
  EXPECT_EQ(pool->pooledBytes(), before + 4 * 48 * 16 + 2 * 48 * 16);
  pool->releaseIdleRaw();  // frees the idle BGRA buffer only
  EXPECT_EQ(pool->pooledBytes(), before + 2 * 48 * 16);
  EXPECT_EQ(pool->createRaw(1, 48, 16), nullptr);
}

TEST(PluginVideoFrameTest, ResizeAndFill) {
  auto frame = PluginVideoFrame::create(kRawPixelRGBA, 16, 16);
  ASSERT_NE(frame->data(), nullptr);
  EXPECT_EQ(frame->timestampUs(), 0);
  EXPECT_EQ(frame->textureHandle(), -4);
  EXPECT_EQ(frame->sideData(), nullptr);
  frame->setTimestampUs(1234);

  // Fits in place: same block, timestamp kept.
  std::vector<uint8_t> pixels(4 * 16 * 16, 0x7F);
  const uint8_t* block = frame->data();
  ASSERT_EQ(frame->fill(kRawPixelNV12, 16, 16, 90, pixels.data()), 0);
  EXPECT_EQ(frame->data(), block);
  EXPECT_EQ(frame->kind(), kRawPixelNV12);
  EXPECT_EQ(frame->rotation(), 90);
  EXPECT_EQ(frame->timestampUs(), 1234);

  // Does not fit: a new buffer, the current time.
  std::vector<uint8_t> big(4 * 32 * 32, 0x11);
  ASSERT_EQ(frame->fill(kRawPixelBGRA, 32, 32, 180, big.data()), 0);
  EXPECT_NE(frame->timestampUs(), 1234);
  EXPECT_EQ(frame->width(), 32);
  EXPECT_EQ(frame->data()[4 * 32 * 32 - 1], 0x11);

  ASSERT_EQ(frame->resize(64, 8), 0);  // 4 x 64 x 8 bytes fit in the 32 x 32 block
  EXPECT_EQ(frame->width(), 64);
  ASSERT_EQ(frame->resize(64, 64), 0);  // a new, larger block with the old bytes first
  EXPECT_EQ(frame->size(), 4u * 64 * 64);
  EXPECT_EQ(frame->data()[0], 0x11);
  EXPECT_EQ(frame->resize(0, 5), -2);
  EXPECT_EQ(frame->fill(kRawPixelBGRA, 4, 4, 0, nullptr), -2);

  auto empty = PluginVideoFrame::create(9, 16, 16);
  EXPECT_EQ(empty->data(), nullptr);
  EXPECT_EQ(empty->resize(8, 8), -8);
  EXPECT_EQ(empty->fill(kRawPixelBGRA, 4, 4, 0, pixels.data()), -8);
}

// Block sizes are figured where no int figures wrap: one a size_t holds
// comes out exact, one past it (a 32-bit build's 4 GiB) comes out 0, and
// such a picture gets no block, where a wrapped size would have handed out
// a block too small for it. The figures stand in 64 bits; the sizes that
// wrap in 32 bits are exact on a 64-bit build.
TEST(PictureBlockSizeTest, SizesPastASizeTAreNoBlockAndTheRestAreExact) {
  constexpr int kPlanar = 0;  // I420Buffer::BlockSize with the row strides given
  struct Case {
    const char* name;
    int kind, width, height, strideY, strideUV;
    uint64_t bytes;
    bool wraps32;
  } const cases[] = {
      {"I420 1080p", kPlanar, 1920, 1080, 1920, 960, 3'110'400, false},
      {"I420 46341 square", kPlanar, 46341, 46341, 46341, 23171, 3'221'278'763, false},
      {"I420 65536 square", kPlanar, 65536, 65536, 65536, 32768, 6'442'450'944, true},
      {"I420 3 rows of 2^30", kPlanar, 1 << 30, 3, 1 << 30, 1 << 29, 5'368'709'120, true},
      {"I420 INT_MAX rows of 1", kPlanar, 1, std::numeric_limits<int>::max(), 1, 1, 4'294'967'295,
       false},
      {"I420 INT_MAX rows of 2", kPlanar, 2, std::numeric_limits<int>::max(), 2, 2, 8'589'934'590,
       true},
      {"NV12 40000 square", kRawPixelNV12, 40000, 40000, 0, 0, 2'400'000'000, false},
      {"RGBA 32767 square", kRawPixelRGBA, 32767, 32767, 0, 0, 4'294'705'156, false},
      {"RGBA 32768x32769", kRawPixelRGBA, 32768, 32769, 0, 0, 4'295'098'368, true},
      {"I422 65536x32768", kRawPixelI422, 65536, 32768, 0, 0, 4'294'967'296, true},
      {"I420 raw 65536 square", kRawPixelI420, 65536, 65536, 0, 0, 6'442'450'944, true},
  };
  constexpr uint64_t kSizeMax = std::numeric_limits<size_t>::max();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.bytes > std::numeric_limits<uint32_t>::max(), c.wraps32);
    const size_t expected = c.bytes <= kSizeMax ? static_cast<size_t>(c.bytes) : 0;
    if (c.kind == kPlanar) {
      EXPECT_EQ(I420Buffer::BlockSize(c.height, c.strideY, c.strideUV, c.strideUV), expected);
    } else {
      EXPECT_EQ(RawPixelBlockSize(c.kind, c.width, c.height), expected);
    }
    // Only a size past a size_t is built: the others would take gigabytes.
    if (expected != 0) continue;
    if (c.kind == kPlanar) {
      EXPECT_EQ(I420Buffer::TryCreateUnpooled(c.width, c.height, c.strideY, c.strideUV, c.strideUV),
                nullptr);
    } else {
      rtc::scoped_refptr<RawPixelBuffer> raw(new RawPixelBuffer(c.kind, c.width, c.height));
      EXPECT_EQ(raw->data(), nullptr);
      EXPECT_EQ(raw->size(), 0u);
    }
  }
  // A 4:2:2 picture goes out as one of twice its height: a height whose
  // double passes an int is refused before any block is asked for.
  const uint8_t plane[2] = {0, 0};
  EXPECT_EQ(I422Buffer::CreateFromI422(2, std::numeric_limits<int>::max() / 2 + 1, plane, 2, plane,
                                       1, plane, 1, 0),
            nullptr);
}

}  // namespace
}  // namespace webrtc
