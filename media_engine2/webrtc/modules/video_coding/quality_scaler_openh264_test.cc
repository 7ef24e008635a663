// The quality scaler fed by the QPs of real OpenH264 output: a starved rate
// must lead to a downscale, a generous one to an upscale.

#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_encoder_q264_impl.h"
#include "media_engine2/webrtc/modules/video_coding/utility/quality_scaler.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace webrtc {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 40;

class QpCollector : public VideoEncoder::Callback {
 public:
  Result OnEncodedFrame(const EncodedImage& image, const CodecSpecificInfo*,
                        const RtpFragmentationHeader*) override {
    qps.push_back(image.qp_);
    return Result(Result::OK);
  }
  std::vector<int> qps;
};

class Observer : public AdaptationObserverInterface {
 public:
  void AdaptUp(AdaptReason) override { ++ups; }
  void AdaptDown(AdaptReason) override { ++downs; }
  int ups = 0;
  int downs = 0;
};

// A textured picture that moves each frame, so every frame costs bits.
VideoFrame SyntheticFrame(int index) {
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
  uint32_t noise = 12345u + static_cast<uint32_t>(index) * 7919u;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1103515245u + 12345u;
      const int texture = ((x / 16 + y / 16) % 2) * 24 + static_cast<int>((noise >> 24) % 4);
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>((x * 2 + y + index * 5 + texture) & 0xFF);
    }
  }
  for (int y = 0; y < (kHeight + 1) / 2; ++y) {
    for (int x = 0; x < (kWidth + 1) / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] =
          static_cast<uint8_t>(128 + (x + index) % 40);
      buffer->MutableDataV()[y * buffer->StrideV() + x] =
          static_cast<uint8_t>(128 - (y + index) % 40);
    }
  }
  return VideoFrame::Builder()
      .set_video_frame_buffer(buffer)
      .set_timestamp_rtp(static_cast<uint32_t>(index) * 3000u)
      .build();
}

TEST(QualityScalerWithOpenH264, StarvedRateScalesDownGenerousRateScalesUp) {
  const struct {
    int kbps;
    int ups;
    int downs;
  } cases[] = {{20, 0, 1}, {4000, 1, 0}};
  for (const auto& c : cases) {
    H264EncoderQ264Impl encoder(cricket::VideoCodecDescription("H264"));
    VideoCodec settings;
    settings.codecType = kVideoCodecH264;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.maxFramerate = 30;
    settings.startBitrate = static_cast<uint32_t>(c.kbps);
    settings.targetBitrate = static_cast<uint32_t>(c.kbps);
    settings.maxBitrate = static_cast<uint32_t>(c.kbps);
    settings.H264()->keyFrameInterval = 3000;
    ASSERT_EQ(encoder.InitEncode(&settings, 1, 1200), WEBRTC_VIDEO_CODEC_SUCCESS);
    QpCollector collector;
    encoder.RegisterEncodeCompleteCallback(&collector);
    for (int i = 0; i < kFrames; ++i) encoder.Encode(SyntheticFrame(i), nullptr, nullptr);
    encoder.Release();
    ASSERT_GE(collector.qps.size(), 20u) << c.kbps;

    const ScalingSettings scaling = encoder.GetScalingSettings();
    ASSERT_TRUE(scaling.thresholds);
    std::deque<std::unique_ptr<rtc::PostedTask>> queue;
    SimulatedClock clock(1000000);
    Observer observer;
    QualityScaler scaler(&observer, *scaling.thresholds, QualityScaler::kDefaultSamplingPeriodMs,
                         &clock, [&queue](std::unique_ptr<rtc::PostedTask> task, uint32_t) {
                           queue.push_back(std::move(task));
                         });
    for (int qp : collector.qps) {
      if (qp >= 0) scaler.ReportQp(qp);
    }
    ASSERT_EQ(queue.size(), 1u);
    rtc::PostedTask* check = queue.front().release();
    queue.pop_front();
    if (check->Run()) delete check;
    EXPECT_EQ(observer.ups, c.ups) << c.kbps << " kbps, last QP " << collector.qps.back();
    EXPECT_EQ(observer.downs, c.downs) << c.kbps << " kbps, last QP " << collector.qps.back();
  }
}

}  // namespace
}  // namespace webrtc
