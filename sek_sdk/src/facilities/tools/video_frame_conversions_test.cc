#include "sek_sdk/src/facilities/tools/video_frame_conversions.h"

#include <cmath>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/qovix/video_frame_buffer/i422_buffer.h"
#include "testing/runtime/log_capture.h"
#include "testing/video/video_test_support.h"

namespace qovix {
namespace util {
namespace {

webrtc::VideoFrame emptyFrame() { return webrtc::VideoFrame(nullptr, webrtc::kVideoRotation_0, 0); }

ExternalVideoFrame pushed(int32_t format, const std::vector<uint8_t>& bytes, int w, int h) {
  ExternalVideoFrame f;
  f.format = format;
  f.buffer = bytes.data();
  f.stride = w;
  f.height = h;
  return f;
}

// The I420 planes of a frame, without stride padding.
std::vector<uint8_t> planes(const webrtc::VideoFrame& frame) {
  rtc::scoped_refptr<webrtc::I420BufferInterface> b = frame.video_frame_buffer()->ToI420();
  std::vector<uint8_t> out;
  auto append = [&out](const uint8_t* p, int stride, int w, int h) {
    for (int y = 0; y < h; ++y) out.insert(out.end(), p + y * stride, p + y * stride + w);
  };
  append(b->DataY(), b->StrideY(), b->width(), b->height());
  append(b->DataU(), b->StrideU(), b->ChromaWidth(), b->ChromaHeight());
  append(b->DataV(), b->StrideV(), b->ChromaWidth(), b->ChromaHeight());
  return out;
}

TEST(VideoFrameConversionsTest, ValidationOfPushedFrames) {
  testing::LogCapture capture;
  const std::vector<uint8_t> bytes(64 * 48 * 4, 77);
  struct Case {
    const char* name;
    ExternalVideoFrame frame;
    int expected;
  };
  ExternalVideoFrame null_buffer = pushed(1, bytes, 64, 48);
  null_buffer.buffer = nullptr;
  ExternalVideoFrame crop_full = pushed(4, bytes, 64, 48);
  crop_full.crop_left = 30;
  crop_full.crop_right = 34;
  ExternalVideoFrame crop_ok = crop_full;
  crop_ok.crop_right = 33;
  ExternalVideoFrame crop_negative = pushed(4, bytes, 64, 48);
  crop_negative.crop_top = -1;
  ExternalVideoFrame crop_height = pushed(1, bytes, 64, 48);
  crop_height.crop_top = 24;
  crop_height.crop_bottom = 24;
  const Case cases[] = {
      {"null buffer", null_buffer, -2},
      {"stride 0", pushed(1, bytes, 0, 48), -2},
      {"height above 16384", pushed(1, bytes, 64, 16385), -2},
      {"left + right = stride", crop_full, -2},
      {"left + right = stride - 1", crop_ok, 0},
      {"negative crop", crop_negative, -2},
      {"top + bottom = height", crop_height, -2},
      {"format 2", pushed(2, bytes, 64, 48), -4},
      {"format 5", pushed(5, bytes, 64, 48), -4},
      {"format 17", pushed(17, bytes, 64, 48), -4},
      {"I420", pushed(1, bytes, 64, 48), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    webrtc::VideoFrame out = emptyFrame();
    EXPECT_EQ(ExternalVideoFrame::toVideoFrame(c.frame, &out), c.expected);
  }
  EXPECT_EQ(capture.count("API call to push video frame : Invalid crop info"), 3);
  EXPECT_EQ(capture.count("API call to push video frame : Invalid frame or frame`s buffer"), 3);
}

TEST(VideoFrameConversionsTest, FormatsAndCrops) {
  const int w = 8;
  const int h = 4;
  std::vector<uint8_t> nv(w * h + w * h / 2);
  for (size_t i = 0; i < nv.size(); ++i) nv[i] = static_cast<uint8_t>(i);
  webrtc::VideoFrame nv12 = emptyFrame();
  webrtc::VideoFrame nv21 = emptyFrame();
  ExternalVideoFrame cropped = pushed(8, nv, w, h);
  cropped.crop_left = 2;  // ignored by NV12
  cropped.rotation = 90;
  ASSERT_EQ(ExternalVideoFrame::toVideoFrame(cropped, &nv12), 0);
  ASSERT_EQ(ExternalVideoFrame::toVideoFrame(pushed(3, nv, w, h), &nv21), 0);
  EXPECT_EQ(nv12.width(), w);
  EXPECT_EQ(nv12.rotation(), webrtc::kVideoRotation_90);
  EXPECT_GT(nv12.timestamp_us(), 0);
  // Same bytes: the U and V planes are exchanged.
  const auto a = nv12.video_frame_buffer()->GetI420();
  const auto b = nv21.video_frame_buffer()->GetI420();
  for (int i = 0; i < w / 2; ++i) {
    EXPECT_EQ(a->DataU()[i], b->DataV()[i]);
    EXPECT_EQ(a->DataV()[i], b->DataU()[i]);
    EXPECT_EQ(a->DataU()[i], nv[w * h + 2 * i]);
  }

  // I422 wraps the planes as the 4:2:2-in-4:2:0 kind.
  std::vector<uint8_t> i422(w * h * 2, 128);
  webrtc::VideoFrame fake = emptyFrame();
  ASSERT_EQ(ExternalVideoFrame::toVideoFrame(pushed(16, i422, w, h), &fake), 0);
  EXPECT_EQ(fake.video_frame_buffer()->type(), webrtc::VideoFrameBuffer::Type::kI422Fake);
  EXPECT_EQ(fake.is_fake_422(), absl::optional<bool>(true));

  // RGBA with crops: the converted area is the crop, turned by the rotation.
  std::vector<uint8_t> rgba(16 * 8 * 4, 0);
  for (size_t p = 0; p < rgba.size(); p += 4) rgba[p] = 255;  // red
  ExternalVideoFrame red = pushed(4, rgba, 16, 8);
  red.crop_left = 2;
  red.crop_right = 6;
  red.crop_top = 2;
  webrtc::VideoFrame upright = emptyFrame();
  ASSERT_EQ(ExternalVideoFrame::toVideoFrame(red, &upright), 0);
  EXPECT_EQ(upright.width(), 16);
  EXPECT_EQ(upright.height(), 8);
  EXPECT_NEAR(upright.video_frame_buffer()->GetI420()->DataY()[0], 82, 2);  // red's luma
  red.rotation = 270;
  webrtc::VideoFrame turned = emptyFrame();
  ASSERT_EQ(ExternalVideoFrame::toVideoFrame(red, &turned), 0);
  EXPECT_EQ(turned.width(), 6);   // crop height
  EXPECT_EQ(turned.height(), 8);  // crop width
  EXPECT_EQ(turned.video_frame_buffer()->GetI420()->StrideY(), 6);
  EXPECT_EQ(turned.rotation(), webrtc::kVideoRotation_270);
}

TEST(VideoFrameConversionsTest, KitFramesAndObserverRecords) {
  std::vector<uint8_t> y(6 * 4, 10), u(3 * 2, 20), v(3 * 2, 30);
  StreamingKitVideoFrame kit;
  kit.width = 6;
  kit.height = 4;
  kit.y_buffer = y.data();
  kit.u_buffer = u.data();
  kit.v_buffer = v.data();
  kit.rotation = 180;
  kit.timestamp_ms = 1234;
  webrtc::VideoFrame frame = emptyFrame();
  ASSERT_EQ(convertStreamingKitFrame(kit, &frame), 0);
  EXPECT_EQ(frame.timestamp_us(), 1234000);
  EXPECT_EQ(frame.rotation(), webrtc::kVideoRotation_180);

  ObserverVideoFrame record;
  ASSERT_EQ(describeVideoFrame(frame, &record), 0);
  EXPECT_EQ(record.type, 1);
  EXPECT_EQ(record.width, 6);
  EXPECT_EQ(record.height, 4);
  EXPECT_EQ(record.rotation, 180);
  EXPECT_EQ(record.render_time_ms, 1234);
  EXPECT_EQ(record.y_stride, 6);
  EXPECT_EQ(record.u_stride, 3);
  EXPECT_EQ(record.y_buffer[0], 10);
  EXPECT_EQ(record.v_buffer[5], 30);

  StreamingKitVideoFrame bad = kit;
  bad.format = 2;
  EXPECT_EQ(convertStreamingKitFrame(bad, &frame), -4);
  bad = kit;
  bad.u_buffer = nullptr;
  EXPECT_EQ(convertStreamingKitFrame(bad, &frame), -2);
  bad = kit;
  bad.height = 0;
  EXPECT_EQ(convertStreamingKitFrame(bad, &frame), -2);

  webrtc::VideoFrame fake(webrtc::I422Buffer::CreateUnpooled(4, 4), webrtc::kVideoRotation_0, 0);
  ObserverVideoFrame fake_record;
  EXPECT_EQ(describeVideoFrame(fake, &fake_record), -4);
  EXPECT_EQ(fake_record.type, 16);
  EXPECT_EQ(fake_record.y_buffer, nullptr);
}

TEST(VideoFrameConversionsTest, H264FrameSize) {
  // The 1920x1080 fixture: SPS, then PPS, SEI and slices.
  std::vector<uint8_t> unit =
      testing::ReadBinaryFile(testing::VideoFixturePath("h264_baseline_1080p.h264"));
  ASSERT_GT(unit.size(), 64u);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(findH264FrameSize(unit.data(), unit.size(), &width, &height));
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  // Only the bytes up to the next start code are the SPS: garbage after a
  // start code that follows it is never read.
  std::vector<uint8_t> head(unit.begin(), unit.begin() + 0x22);  // SPS, next start code
  head.insert(head.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(findH264FrameSize(head.data(), head.size(), &width, &height));
  EXPECT_EQ(width, 1920);

  const std::vector<uint8_t> slice_only = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
  EXPECT_FALSE(findH264FrameSize(slice_only.data(), slice_only.size(), &width, &height));
  EXPECT_FALSE(findH264FrameSize(unit.data(), 5, &width, &height));

  // The committed OpenH264 stream.
  const std::vector<uint8_t> stream =
      testing::ReadBinaryFile(testing::VideoFixturePath("h264_openh264.h264"));
  ASSERT_TRUE(findH264FrameSize(stream.data(), stream.size(), &width, &height));
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

// FfmpegLive: pushed NV12, NV21 and RGBA frames against ffmpeg's own
// conversions of the same test pattern.
TEST(VideoFrameConversionsTest, MatchFfmpeg) {
  testing::ScratchDir dir;
  const std::string source =
      "ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=s=320x240 -frames:v 1 "
      "-f rawvideo ";
  for (const char* fmt : {"yuv420p", "nv12", "nv21", "rgba"}) {
    std::string out;
    ASSERT_EQ(
        testing::RunCommand(source + "-pix_fmt " + fmt + " -y " + dir.Path(fmt) + " 2>&1", &out), 0)
        << out;
  }
  std::string out;
  ASSERT_EQ(testing::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error -f rawvideo "
                                "-pix_fmt rgba -s 320x240 -i " +
                                    dir.Path("rgba") + " -f rawvideo -pix_fmt yuv420p -y " +
                                    dir.Path("rgba_i420") + " 2>&1",
                                &out),
            0)
      << out;
  const std::vector<uint8_t> i420 = testing::ReadBinaryFile(dir.Path("yuv420p"));
  const std::vector<uint8_t> rgba_i420 = testing::ReadBinaryFile(dir.Path("rgba_i420"));
  ASSERT_EQ(i420.size(), 320u * 240 * 3 / 2);
  struct Case {
    const char* file;
    int32_t format;
    const std::vector<uint8_t>* expected;
    double min_psnr;
  };
  const Case cases[] = {
      {"nv12", 8, &i420, 99}, {"nv21", 3, &i420, 99}, {"rgba", 4, &rgba_i420, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = testing::ReadBinaryFile(dir.Path(c.file));
    webrtc::VideoFrame frame = emptyFrame();
    ASSERT_EQ(ExternalVideoFrame::toVideoFrame(pushed(c.format, bytes, 320, 240), &frame), 0);
    EXPECT_GE(psnr(planes(frame), *c.expected), c.min_psnr);
  }
}

}  // namespace
}  // namespace util
}  // namespace qovix
