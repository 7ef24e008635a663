#include "media_engine2/qovix/modules/video_capture/video_capture_impl.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/video/video_test_support.h"

namespace webrtc {
namespace videocapturemodule {
namespace {

// The platform side of a test: a module with a device id and nothing else.
class FakeCapture : public VideoCaptureImpl {
 public:
  static rtc::scoped_refptr<FakeCapture> Create() {
    return rtc::scoped_refptr<FakeCapture>(new rtc::RefCountedObject<FakeCapture>());
  }
  using VideoCaptureImpl::SetDeviceUniqueId;
};

class RecordingSink : public VideoFrameSink {
 public:
  void OnFrame(const VideoFrame& frame) override { frames.push_back(frame); }
  std::vector<VideoFrame> frames;
};

CaptureCapability Description(int32_t w, int32_t h, VideoType type) {
  CaptureCapability c;
  c.width = w;
  c.height = h;
  c.video_type = type;
  return c;
}

// The I420 planes of a frame, row by row without stride padding.
std::vector<uint8_t> Planes(const VideoFrame& frame) {
  rtc::scoped_refptr<I420BufferInterface> b = frame.video_frame_buffer()->ToI420();
  std::vector<uint8_t> out;
  auto append = [&out](const uint8_t* p, int stride, int w, int h) {
    for (int y = 0; y < h; ++y) out.insert(out.end(), p + y * stride, p + y * stride + w);
  };
  append(b->DataY(), b->StrideY(), b->width(), b->height());
  append(b->DataU(), b->StrideU(), b->ChromaWidth(), b->ChromaHeight());
  append(b->DataV(), b->StrideV(), b->ChromaWidth(), b->ChromaHeight());
  return out;
}

TEST(VideoCaptureImplTest, DefaultsOfTheBase) {
  rtc::scoped_refptr<FakeCapture> capture = FakeCapture::Create();
  EXPECT_EQ(capture->CurrentDeviceId(), nullptr);
  capture->SetDeviceUniqueId("camera-0");
  EXPECT_STREQ(capture->CurrentDeviceId(), "camera-0");
  CaptureCapability initial = Description(640, 480, VideoType::kI420);
  initial.max_fps = 30;
  EXPECT_EQ(capture->requested_capability(), initial);
  CaptureCapability wanted = Description(1280, 720, VideoType::kNV21);
  EXPECT_EQ(capture->StartCapture(wanted), -1);
  EXPECT_EQ(capture->requested_capability(), wanted);
  EXPECT_EQ(capture->StopCapture(), -1);
  EXPECT_FALSE(capture->IsCapturing());
  EXPECT_EQ(capture->CurrentCapability(&wanted), -1);
  EXPECT_FALSE(capture->isZoomSupported());
  EXPECT_EQ(capture->setZoom(2.0f), -1);
  EXPECT_EQ(capture->getMaxZoom(), 0.0f);
  EXPECT_FALSE(capture->isFocusSupported());
  EXPECT_EQ(capture->setFocus(0.5f, 0.5f), -1);
  EXPECT_FALSE(capture->isAutoFaceFocusSupported());
  EXPECT_EQ(capture->setAutoFaceFocus(true), -1);
  EXPECT_EQ(capture->setFaceDetection(true), -1);
  EXPECT_FALSE(capture->RotationApplied());
  EXPECT_TRUE(capture->SetRotationApplied(true));
  EXPECT_TRUE(capture->RotationApplied());
}

TEST(VideoCaptureImplTest, WeakSinkRegistry) {
  rtc::scoped_refptr<FakeCapture> capture = FakeCapture::Create();
  auto sink = std::make_shared<RecordingSink>();
  auto other = std::make_shared<RecordingSink>();
  capture->RegisterFrameSink(sink);
  capture->RegisterFrameSink(sink);  // same address: one entry
  capture->RegisterFrameSink(nullptr);
  capture->RegisterFrameSink(other);
  const std::vector<uint8_t> i420(16 * 16 * 3 / 2, 100);
  const CaptureCapability info = Description(16, 16, VideoType::kI420);
  ASSERT_EQ(capture->IncomingFrame(i420.data(), i420.size(), info, 5, kVideoRotation_0), 0);
  EXPECT_EQ(sink->frames.size(), 1u);
  EXPECT_EQ(other->frames.size(), 1u);
  EXPECT_EQ(sink->frames[0].ntp_time_ms(), 5);
  EXPECT_EQ(sink->frames[0].timestamp(), 0u);
  EXPECT_GT(sink->frames[0].frame_path_times()[0], 0);

  // The module holds no strong reference: a released sink gets nothing more.
  std::weak_ptr<RecordingSink> watch = other;
  other.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(capture->DeregisterFrameSink(nullptr), 0);
  ASSERT_EQ(capture->IncomingFrame(i420.data(), i420.size(), info, 6, kVideoRotation_0), 0);
  EXPECT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(capture->DeregisterFrameSink(sink.get()), 0);
  capture->DeliverCapturedFrame(sink->frames[0]);
  EXPECT_EQ(sink->frames.size(), 2u);
}

TEST(VideoCaptureImplTest, LengthCheck) {
  qovix::testing::RtcLogLines log;
  rtc::scoped_refptr<FakeCapture> capture = FakeCapture::Create();
  auto sink = std::make_shared<RecordingSink>();
  capture->RegisterFrameSink(sink);
  // 641 x 480 I420: 641 x 480 + 240 x 642 bytes.
  const size_t exact = 461760;
  const std::vector<uint8_t> bytes(exact + 1, 16);
  const CaptureCapability i420 = Description(641, 480, VideoType::kI420);
  EXPECT_EQ(capture->IncomingFrame(bytes.data(), exact - 1, i420, 0, kVideoRotation_0), -1);
  EXPECT_EQ(capture->IncomingFrame(bytes.data(), exact + 1, i420, 0, kVideoRotation_0), -1);
  EXPECT_EQ(log.count("Wrong incoming frame length.", rtc::LS_ERROR), 2);
  EXPECT_EQ(capture->IncomingFrame(bytes.data(), exact, i420, 0, kVideoRotation_0), 0);
  // Bottom-up rows: the size is that of |height|.
  EXPECT_EQ(capture->IncomingFrame(bytes.data(), exact, Description(641, -480, VideoType::kI420), 0,
                                   kVideoRotation_0),
            0);
  EXPECT_EQ(sink->frames.size(), 2u);

  // MJPEG is taken at any length: a real JPEG with trailing bytes decodes.
  qovix::testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(qovix::testing::RunCommand(
                "ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=s=64x48 "
                "-frames:v 1 -f mjpeg -y " +
                    dir.Path("frame.jpg") + " 2>&1",
                &out),
            0)
      << out;
  std::vector<uint8_t> jpeg = qovix::testing::ReadBinaryFile(dir.Path("frame.jpg"));
  ASSERT_FALSE(jpeg.empty());
  jpeg.resize(jpeg.size() + 7, 0);
  log.clear();
  EXPECT_EQ(capture->IncomingFrame(jpeg.data(), jpeg.size(), Description(64, 48, VideoType::kMJPEG),
                                   0, kVideoRotation_0),
            0);
  EXPECT_EQ(log.count("Wrong incoming frame length."), 0);
  ASSERT_EQ(sink->frames.size(), 3u);
  EXPECT_EQ(sink->frames[2].width(), 64);
}

TEST(VideoCaptureImplTest, RotationFlag) {
  rtc::scoped_refptr<FakeCapture> capture = FakeCapture::Create();
  auto sink = std::make_shared<RecordingSink>();
  capture->RegisterFrameSink(sink);
  const std::vector<uint8_t> bytes(640 * 480 * 3 / 2, 50);
  const CaptureCapability info = Description(640, 480, VideoType::kI420);
  ASSERT_EQ(capture->IncomingFrame(bytes.data(), bytes.size(), info, 0, kVideoRotation_90), 0);
  capture->SetRotationApplied(true);
  ASSERT_EQ(capture->IncomingFrame(bytes.data(), bytes.size(), info, 0, kVideoRotation_90), 0);
  ASSERT_EQ(sink->frames.size(), 2u);
  EXPECT_EQ(sink->frames[0].width(), 640);
  EXPECT_EQ(sink->frames[0].height(), 480);
  EXPECT_EQ(sink->frames[0].rotation(), kVideoRotation_90);
  EXPECT_EQ(sink->frames[1].width(), 480);
  EXPECT_EQ(sink->frames[1].height(), 640);
  EXPECT_EQ(sink->frames[1].rotation(), kVideoRotation_0);
  // The target's strides follow its own width.
  rtc::scoped_refptr<I420BufferInterface> turned = sink->frames[1].video_frame_buffer()->ToI420();
  EXPECT_EQ(turned->StrideY(), 480);
  EXPECT_EQ(turned->StrideU(), 240);
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sse = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  if (sse == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / sse);
}

// Raw frames made by ffmpeg from the same test pattern in several layouts.
TEST(VideoCaptureImplTest, ConversionsMatchFfmpeg) {
  qovix::testing::ScratchDir dir;
  const std::string source = "-f lavfi -i testsrc2=s=642x480 -frames:v 2 -f rawvideo";
  struct Output {
    const char* name;
    const char* args;
  };
  const Output outputs[] = {{"i420", "-pix_fmt yuv420p"},
                            {"nv21", "-pix_fmt nv21"},
                            {"yuy2", "-pix_fmt yuyv422"},
                            {"clock", "-vf transpose=clock -pix_fmt yuv420p"}};
  for (const Output& o : outputs) {
    std::string out;
    ASSERT_EQ(qovix::testing::RunCommand("ffmpeg -hide_banner -nostdin -loglevel error " + source +
                                             " " + o.args + " -y " + dir.Path(o.name) + " 2>&1",
                                         &out),
              0)
        << out;
  }
  const size_t i420_size = 642 * 480 + 2 * 321 * 240;
  const std::vector<uint8_t> i420 = qovix::testing::ReadBinaryFile(dir.Path("i420"));
  const std::vector<uint8_t> nv21 = qovix::testing::ReadBinaryFile(dir.Path("nv21"));
  const std::vector<uint8_t> yuy2 = qovix::testing::ReadBinaryFile(dir.Path("yuy2"));
  const std::vector<uint8_t> clock = qovix::testing::ReadBinaryFile(dir.Path("clock"));
  ASSERT_EQ(i420.size(), 2 * i420_size);
  ASSERT_EQ(nv21.size(), 2 * i420_size);
  ASSERT_EQ(yuy2.size(), 2u * 642 * 480 * 2);
  ASSERT_EQ(clock.size(), 2 * i420_size);

  rtc::scoped_refptr<FakeCapture> capture = FakeCapture::Create();
  auto sink = std::make_shared<RecordingSink>();
  capture->RegisterFrameSink(sink);
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f);
    const std::vector<uint8_t> expected(i420.begin() + f * i420_size,
                                        i420.begin() + (f + 1) * i420_size);
    sink->frames.clear();
    capture->SetRotationApplied(false);
    ASSERT_EQ(capture->IncomingFrame(nv21.data() + f * i420_size, i420_size,
                                     Description(642, 480, VideoType::kNV21), 0, kVideoRotation_0),
              0);
    const size_t yuy2_size = 642 * 480 * 2;
    ASSERT_EQ(capture->IncomingFrame(yuy2.data() + f * yuy2_size, yuy2_size,
                                     Description(642, 480, VideoType::kYUY2), 0, kVideoRotation_0),
              0);
    capture->SetRotationApplied(true);
    ASSERT_EQ(capture->IncomingFrame(i420.data() + f * i420_size, i420_size,
                                     Description(642, 480, VideoType::kI420), 0, kVideoRotation_90),
              0);
    ASSERT_EQ(sink->frames.size(), 3u);
    EXPECT_TRUE(Planes(sink->frames[0]) == expected) << "NV21 differs from yuv420p";
    EXPECT_GE(Psnr(Planes(sink->frames[1]), expected), 50.0);
    const std::vector<uint8_t> turned(clock.begin() + f * i420_size,
                                      clock.begin() + (f + 1) * i420_size);
    EXPECT_EQ(sink->frames[2].width(), 480);
    EXPECT_EQ(sink->frames[2].height(), 642);
    EXPECT_TRUE(Planes(sink->frames[2]) == turned) << "rotation 90 differs from transpose=clock";
  }
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace webrtc
