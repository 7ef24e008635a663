#include "sek_sdk/src/main/core/video/video_frame_filters.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "libyuv.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace qovix {
namespace rtc {
namespace {

// A picture whose every pixel differs from its neighbours, so that any
// misplaced row, column or plane shows.
::rtc::scoped_refptr<webrtc::I420Buffer> patternBuffer(int width, int height) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::CreateUnpooled(width, height, width, (width + 1) / 2, (width + 1) / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
  }
  for (int y = 0; y < (height + 1) / 2; ++y) {
    for (int x = 0; x < (width + 1) / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(x * 3 + y * 5 + 1);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(x * 11 + y * 2 + 9);
    }
  }
  return buffer;
}

webrtc::VideoFrame frameOf(const ::rtc::scoped_refptr<webrtc::VideoFrameBuffer>& buffer,
                           webrtc::VideoRotation rotation) {
  webrtc::VideoFrame frame(buffer, rotation, 12345);
  frame.set_timestamp(9000);
  frame.set_metadata({1, 2, 3});
  return frame;
}

// The packed planes of an I420 picture, for comparison.
std::string planes(const webrtc::I420BufferInterface& b) {
  std::string out;
  auto add = [&out](const uint8_t* data, int stride, int w, int h) {
    for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(data + y * stride), w);
  };
  add(b.DataY(), b.StrideY(), b.width(), b.height());
  add(b.DataU(), b.StrideU(), (b.width() + 1) / 2, (b.height() + 1) / 2);
  add(b.DataV(), b.StrideV(), (b.width() + 1) / 2, (b.height() + 1) / 2);
  return out;
}

std::string planesOf(const webrtc::VideoFrame& frame) {
  return planes(*frame.video_frame_buffer()->ToI420());
}

// libyuv's own scaling of the crop rectangle, the reference for the adapter.
std::string referenceCropScale(const webrtc::I420Buffer& src, int x, int y, int cw, int ch, int ow,
                               int oh) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> dst =
      webrtc::I420Buffer::CreateUnpooled(ow, oh, ow, (ow + 1) / 2, (ow + 1) / 2);
  libyuv::I420Scale(src.DataY() + y * src.StrideY() + x, src.StrideY(),
                    src.DataU() + (y / 2) * src.StrideU() + x / 2, src.StrideU(),
                    src.DataV() + (y / 2) * src.StrideV() + x / 2, src.StrideV(), cw, ch,
                    dst->MutableDataY(), dst->StrideY(), dst->MutableDataU(), dst->StrideU(),
                    dst->MutableDataV(), dst->StrideV(), ow, oh, libyuv::kFilterBox);
  return planes(*dst);
}

TEST(VideoFrameFiltersTest, FrameIntervalOfRates) {
  EXPECT_EQ(frameIntervalNs(0), 100000);
  EXPECT_EQ(frameIntervalNs(15), 66666666);
  EXPECT_EQ(frameIntervalNs(30), 33333333);
  EXPECT_EQ(frameIntervalNs(1), 1000000000);
}

// Filters that have nothing to do hand on the very same frame: same buffer,
// same timestamp, same side data.
TEST(VideoFrameFiltersTest, PassThroughCases) {
  struct Case {
    const char* name;
    std::function<::rtc::scoped_refptr<IVideoTrackFilter>()> make;
    ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer;
    webrtc::VideoRotation rotation;
  };
  auto disabled = [](::rtc::scoped_refptr<IVideoTrackFilter> f) {
    f->setEnabled(false);
    return f;
  };
  auto applied_rotator = [] {
    ::rtc::scoped_refptr<VideoFrameRotator> r = VideoFrameRotator::create();
    r->setOutputFormat({640, 360, 15}, true);
    return ::rtc::scoped_refptr<IVideoTrackFilter>(r);
  };
  const std::vector<Case> cases = {
      {"disabled adapter", [&] { return disabled(VideoFrameAdapter::create()); },
       patternBuffer(1280, 720), webrtc::kVideoRotation_0},
      {"disabled rotator", [&] { return disabled(applied_rotator()); }, patternBuffer(64, 48),
       webrtc::kVideoRotation_90},
      {"disabled mirror",
       [] { return ::rtc::scoped_refptr<IVideoTrackFilter>(VideoFrameMirror::create()); },
       patternBuffer(64, 48), webrtc::kVideoRotation_0},
      {"I422 through adapter",
       [] { return ::rtc::scoped_refptr<IVideoTrackFilter>(VideoFrameAdapter::create()); },
       webrtc::I422Buffer::CreateUnpooled(64, 32), webrtc::kVideoRotation_0},
      {"rotation 0 through an applied rotator", applied_rotator, patternBuffer(64, 48),
       webrtc::kVideoRotation_0},
      {"rotator before rotation is applied",
       [] { return ::rtc::scoped_refptr<IVideoTrackFilter>(VideoFrameRotator::create()); },
       patternBuffer(64, 48), webrtc::kVideoRotation_90},
      {"adapter at the frame's own size",
       [] { return ::rtc::scoped_refptr<IVideoTrackFilter>(VideoFrameAdapter::create()); },
       patternBuffer(640, 360), webrtc::kVideoRotation_0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.buffer);
    ::rtc::scoped_refptr<IVideoTrackFilter> filter = c.make();
    const webrtc::VideoFrame in = frameOf(c.buffer, c.rotation);
    webrtc::VideoFrame out(nullptr, webrtc::kVideoRotation_0, 0);
    ASSERT_TRUE(filter->adaptFrame(in, out));
    EXPECT_EQ(out.video_frame_buffer().get(), c.buffer.get());
    EXPECT_EQ(out.rotation(), c.rotation);
    EXPECT_EQ(out.timestamp(), 9000u);
    EXPECT_EQ(out.metadata(), (std::vector<uint8_t>{1, 2, 3}));
  }
}

TEST(VideoFrameFiltersTest, DisabledAdapterDoesNotRestamp) {
  ::rtc::scoped_refptr<VideoFrameAdapter> adapter = VideoFrameAdapter::create();
  const webrtc::VideoFrame in = frameOf(patternBuffer(640, 360), webrtc::kVideoRotation_0);
  webrtc::VideoFrame out(nullptr, webrtc::kVideoRotation_0, 0);
  adapter->setEnabled(false);
  ASSERT_TRUE(adapter->adaptFrame(in, out));
  EXPECT_EQ(out.timestamp_us(), 12345);
  adapter->setEnabled(true);
  ASSERT_TRUE(adapter->adaptFrame(in, out));
  EXPECT_NE(out.timestamp_us(), 12345) << "an enabled adapter stamps the capture time";
}

// Frames the adapter scales: output size, rotation and pixels against
// libyuv on the expected crop rectangle. Each case is one frame through a
// fresh adapter (the rate gate always lets a first frame through).
TEST(VideoFrameFiltersTest, AdapterCropsAndScales) {
  struct Case {
    const char* name;
    VideoFormat format;
    bool fixed;
    int width, height;
    webrtc::VideoRotation rotation;
    // Expected buffer size and crop rectangle in buffer coordinates.
    int out_w, out_h, x, y, cw, ch;
  };
  const std::vector<Case> cases = {
      {"portrait into a fixed landscape box",
       {640, 360, 15},
       true,
       720,
       1280,
       webrtc::kVideoRotation_0,
       640,
       360,
       40,
       460,
       640,
       360},
      {"rotated frame keeps its rotation",
       {640, 360, 15},
       true,
       1280,
       720,
       webrtc::kVideoRotation_90,
       360,
       640,
       460,
       40,
       360,
       640},
      {"landscape 720p down to the 640x360 limit",
       {640, 360, 15},
       false,
       1280,
       720,
       webrtc::kVideoRotation_0,
       640,
       360,
       0,
       0,
       1280,
       720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::rtc::scoped_refptr<VideoFrameAdapter> adapter = VideoFrameAdapter::create();
    adapter->setOutputFormat(c.format, c.fixed);
    ::rtc::scoped_refptr<webrtc::I420Buffer> src = patternBuffer(c.width, c.height);
    const webrtc::VideoFrame in = frameOf(src, c.rotation);
    webrtc::VideoFrame out(nullptr, webrtc::kVideoRotation_0, 0);
    ASSERT_TRUE(adapter->adaptFrame(in, out));
    ASSERT_TRUE(out.video_frame_buffer());
    EXPECT_NE(out.video_frame_buffer().get(), src.get());
    EXPECT_EQ(out.video_frame_buffer()->width(), c.out_w);
    EXPECT_EQ(out.video_frame_buffer()->height(), c.out_h);
    EXPECT_EQ(out.rotation(), c.rotation);
    EXPECT_EQ(out.timestamp(), 9000u);
    EXPECT_EQ(out.metadata(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(planesOf(out), referenceCropScale(*src, c.x, c.y, c.cw, c.ch, c.out_w, c.out_h));
  }
}

TEST(VideoFrameFiltersTest, RotatorAppliesOnceAskedAndStaysApplied) {
  for (const bool by_wants : {false, true}) {
    SCOPED_TRACE(by_wants ? "asked by a sink" : "fixed format");
    ::rtc::scoped_refptr<VideoFrameRotator> rotator = VideoFrameRotator::create();
    if (by_wants) {
      ::rtc::VideoSinkWants wants;
      wants.rotation_applied = true;
      rotator->onSinkWantsChanged(wants);
      rotator->onSinkWantsChanged(::rtc::VideoSinkWants());
    } else {
      rotator->setOutputFormat({640, 360, 15}, true);
      rotator->setOutputFormat({640, 360, 15}, false);
    }
    EXPECT_TRUE(rotator->rotationApplied());
    for (const webrtc::VideoRotation rotation :
         {webrtc::kVideoRotation_90, webrtc::kVideoRotation_180, webrtc::kVideoRotation_270}) {
      ::rtc::scoped_refptr<webrtc::I420Buffer> src = patternBuffer(64, 48);
      webrtc::VideoFrame out(nullptr, webrtc::kVideoRotation_0, 0);
      ASSERT_TRUE(rotator->adaptFrame(frameOf(src, rotation), out));
      EXPECT_EQ(out.rotation(), webrtc::kVideoRotation_0);
      EXPECT_EQ(out.timestamp_us(), 12345);
      EXPECT_EQ(out.metadata(), (std::vector<uint8_t>{1, 2, 3}));
      const bool quarter = rotation != webrtc::kVideoRotation_180;
      const int w = quarter ? 48 : 64;
      const int h = quarter ? 64 : 48;
      ::rtc::scoped_refptr<webrtc::I420Buffer> ref =
          webrtc::I420Buffer::CreateUnpooled(w, h, w, w / 2, w / 2);
      libyuv::I420Rotate(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                         src->StrideV(), ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                         ref->StrideU(), ref->MutableDataV(), ref->StrideV(), 64, 48,
                         static_cast<libyuv::RotationMode>(rotation));
      EXPECT_EQ(planesOf(out), planes(*ref));
    }
  }
}

TEST(VideoFrameFiltersTest, MirrorDirectionFollowsRotation) {
  ::rtc::scoped_refptr<VideoFrameMirror> mirror = VideoFrameMirror::create();
  EXPECT_FALSE(mirror->isEnabled()) << "a new mirror is off";
  mirror->setEnabled(true);
  for (const webrtc::VideoRotation rotation :
       {webrtc::kVideoRotation_0, webrtc::kVideoRotation_90, webrtc::kVideoRotation_180,
        webrtc::kVideoRotation_270}) {
    SCOPED_TRACE(static_cast<int>(rotation));
    ::rtc::scoped_refptr<webrtc::I420Buffer> src = patternBuffer(64, 48);
    webrtc::VideoFrame out(nullptr, webrtc::kVideoRotation_0, 0);
    ASSERT_TRUE(mirror->adaptFrame(frameOf(src, rotation), out));
    EXPECT_EQ(out.rotation(), rotation);
    EXPECT_EQ(out.metadata(), (std::vector<uint8_t>{1, 2, 3}));
    ::rtc::scoped_refptr<webrtc::I420Buffer> ref =
        webrtc::I420Buffer::CreateUnpooled(64, 48, 64, 32, 32);
    const bool vertical =
        rotation == webrtc::kVideoRotation_90 || rotation == webrtc::kVideoRotation_270;
    if (vertical) {
      libyuv::I420Copy(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                       src->StrideV(), ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                       ref->StrideU(), ref->MutableDataV(), ref->StrideV(), 64, -48);
    } else {
      libyuv::I420Mirror(src->DataY(), src->StrideY(), src->DataU(), src->StrideU(), src->DataV(),
                         src->StrideV(), ref->MutableDataY(), ref->StrideY(), ref->MutableDataU(),
                         ref->StrideU(), ref->MutableDataV(), ref->StrideV(), 64, 48);
    }
    EXPECT_EQ(planesOf(out), planes(*ref));
    EXPECT_NE(planesOf(out), planes(*src));
  }
}

// A native buffer standing for one Java holds (`java`) or a plug-in's raw
// block; counts its conversions to I420.
class NativeBuffer : public webrtc::VideoFrameBuffer {
 public:
  NativeBuffer(int width, int height, bool java) : width_(width), height_(height), java_(java) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  ::rtc::scoped_refptr<webrtc::I420BufferInterface> ToI420() override {
    ++conversions;
    return patternBuffer(width_, height_);
  }
  bool java() const { return java_; }
  int conversions = 0;

 private:
  const int width_;
  const int height_;
  const bool java_;
};

::rtc::scoped_refptr<NativeBuffer> nativeBuffer(int width, int height, bool java) {
  return new ::rtc::RefCountedObject<NativeBuffer>(width, height, java);
}

// The Java layer's pixel work as the filters call it: records each call and
// answers a new Java buffer of the asked size, or nothing once `refuse`.
class RecordingJavaBuffers : public IJavaFrameBuffers {
 public:
  RecordingJavaBuffers() { setJavaFrameBuffers(this); }
  ~RecordingJavaBuffers() override { setJavaFrameBuffers(nullptr); }
  bool isJavaBuffer(const webrtc::VideoFrameBuffer& buffer) override {
    return static_cast<const NativeBuffer&>(buffer).java();
  }
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> cropAndScale(webrtc::VideoFrameBuffer&, int x,
                                                              int y, int cw, int ch, int sw,
                                                              int sh) override {
    calls.push_back("cropAndScale " + std::to_string(x) + "," + std::to_string(y) + " " +
                    std::to_string(cw) + "x" + std::to_string(ch) + " to " + std::to_string(sw) +
                    "x" + std::to_string(sh));
    return answer(sw, sh);
  }
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> mirror(webrtc::VideoFrameBuffer& buffer,
                                                        int rotation) override {
    calls.push_back("mirror " + std::to_string(rotation));
    return answer(buffer.width(), buffer.height());
  }
  ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> answer(int width, int height) {
    if (refuse) return nullptr;
    last = nativeBuffer(width, height, true);
    return last;
  }
  std::vector<std::string> calls;
  ::rtc::scoped_refptr<NativeBuffer> last;
  bool refuse = false;
};

// Java's buffers are cropped, scaled and mirrored by Java, never read back
// here; a thread Java does not answer drops the frame; a plug-in's native
// block still takes the I420 road.
TEST(VideoFrameFiltersTest, JavaBuffersAreTransformedByJava) {
  RecordingJavaBuffers java;
  // A new one for each frame: the adapter keeps to 15 fps.
  const auto adapter = [] {
    ::rtc::scoped_refptr<VideoFrameAdapter> made = VideoFrameAdapter::create();
    made->setOutputFormat({640, 360, 15}, true);
    return made;
  };
  ::rtc::scoped_refptr<VideoFrameMirror> mirror = VideoFrameMirror::create();
  mirror->setEnabled(true);
  ::rtc::scoped_refptr<NativeBuffer> camera = nativeBuffer(1280, 720, true);
  webrtc::VideoFrame scaled(nullptr, webrtc::kVideoRotation_0, 0);
  // The rotated case of AdapterCropsAndScales, through Java.
  ASSERT_TRUE(adapter()->adaptFrame(frameOf(camera, webrtc::kVideoRotation_90), scaled));
  EXPECT_EQ(scaled.video_frame_buffer().get(), java.last.get());
  EXPECT_EQ(scaled.rotation(), webrtc::kVideoRotation_90);
  EXPECT_EQ(scaled.timestamp(), 9000u);
  EXPECT_EQ(scaled.metadata(), (std::vector<uint8_t>{1, 2, 3}));
  for (const webrtc::VideoRotation rotation :
       {webrtc::kVideoRotation_90, webrtc::kVideoRotation_0}) {
    webrtc::VideoFrame in = scaled;
    in.set_rotation(rotation);
    webrtc::VideoFrame mirrored(nullptr, webrtc::kVideoRotation_0, 0);
    ASSERT_TRUE(mirror->adaptFrame(in, mirrored));
    EXPECT_EQ(mirrored.video_frame_buffer().get(), java.last.get());
    EXPECT_EQ(mirrored.rotation(), rotation);
    EXPECT_EQ(mirrored.timestamp_us(), in.timestamp_us());
    EXPECT_EQ(mirrored.timestamp(), 9000u);
  }
  EXPECT_EQ(java.calls, (std::vector<std::string>{"cropAndScale 460,40 360x640 to 360x640",
                                                  "mirror 90", "mirror 0"}));
  EXPECT_EQ(camera->conversions, 0);

  java.refuse = true;
  webrtc::VideoFrame dropped(nullptr, webrtc::kVideoRotation_0, 0);
  EXPECT_FALSE(adapter()->adaptFrame(frameOf(camera, webrtc::kVideoRotation_0), dropped));
  EXPECT_FALSE(mirror->adaptFrame(frameOf(camera, webrtc::kVideoRotation_0), dropped));
  EXPECT_EQ(camera->conversions, 0);

  java.calls.clear();
  ::rtc::scoped_refptr<NativeBuffer> block = nativeBuffer(1280, 720, false);
  webrtc::VideoFrame out(nullptr, webrtc::kVideoRotation_0, 0);
  ASSERT_TRUE(adapter()->adaptFrame(frameOf(block, webrtc::kVideoRotation_0), out));
  EXPECT_EQ(out.video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kI420);
  ASSERT_TRUE(mirror->adaptFrame(frameOf(block, webrtc::kVideoRotation_0), out));
  EXPECT_EQ(out.video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kI420);
  EXPECT_EQ(block->conversions, 2);
  EXPECT_TRUE(java.calls.empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
