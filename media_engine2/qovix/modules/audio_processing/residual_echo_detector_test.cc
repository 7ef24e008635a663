#include "media_engine2/qovix/modules/audio_processing/residual_echo_detector.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {
namespace {

// The detector as the module holds it: reference counted.
class Detector {
 public:
  Detector() : detector_(new rtc::RefCountedObject<ResidualEchoDetector>()) {}
  ResidualEchoDetector* operator->() { return detector_.get(); }
  ResidualEchoDetector* get() { return detector_.get(); }

 private:
  rtc::scoped_refptr<rtc::RefCountedObject<ResidualEchoDetector>> detector_;
};

// A 10 ms frame at 16 kHz whose power is `amplitude` squared.
std::vector<float> Frame(float amplitude) { return std::vector<float>(160, amplitude); }

void Render(ResidualEchoDetector* detector, float amplitude) {
  const std::vector<float> frame = Frame(amplitude);
  detector->AnalyzeRenderAudio(frame.data(), frame.size());
}

void Capture(ResidualEchoDetector* detector, float amplitude) {
  const std::vector<float> frame = Frame(amplitude);
  detector->AnalyzeCaptureAudio(frame.data(), frame.size());
}

TEST(ResidualEchoDetectorTest, EchoAtAFixedLagIsFoundAndRampsInWithReliability) {
  for (const int lag : {0, 7, 42}) {
    SCOPED_TRACE(lag);
    Detector detector;
    detector->Initialize(16000, 1, 16000, 1);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(0.0f, 1000.0f);
    std::vector<float> rendered;
    for (int n = 0; n < 3000; ++n) {
      rendered.push_back(level(random));
      Render(detector.get(), rendered.back());
      // The capture carries the render of `lag` frames ago at -20 dB.
      const int source = n - lag;
      Capture(detector.get(), source >= 0 ? 0.1f * rendered[source] : 0.0f);
    }
    EXPECT_EQ(detector->best_delay_for_testing(), lag);
    const EchoDetector::Metrics metrics = detector->GetMetrics();
    // 3000 frames in: reliability 1 - 0.999^3000, about 0.95.
    EXPECT_NEAR(detector->reliability_for_testing(), 0.95f, 0.01f);
    EXPECT_GT(metrics.echo_likelihood, 0.8 * detector->reliability_for_testing());
    EXPECT_LE(metrics.echo_likelihood, 1.0);
    EXPECT_GE(metrics.echo_likelihood_recent_max, metrics.echo_likelihood);
  }
}

TEST(ResidualEchoDetectorTest, UnrelatedCaptureGivesALowLikelihood) {
  Detector detector;
  std::mt19937 random(9);
  std::uniform_real_distribution<float> level(0.0f, 1000.0f);
  for (int n = 0; n < 3000; ++n) {
    Render(detector.get(), level(random));
    Capture(detector.get(), level(random));
  }
  EXPECT_LT(detector->GetMetrics().echo_likelihood, 0.3);
}

TEST(ResidualEchoDetectorTest, FramesWithoutPartnersAreIgnoredOrDropped) {
  Detector detector;
  // Capture before any render: nothing changes.
  Capture(detector.get(), 100.0f);
  EXPECT_EQ(detector->GetMetrics().echo_likelihood, 0.0);
  EXPECT_EQ(detector->reliability_for_testing(), 0.0f);

  // Render frames from before the first capture are discarded by it...
  Detector fresh;
  Render(fresh.get(), 100.0f);
  Render(fresh.get(), 100.0f);
  Capture(fresh.get(), 100.0f);
  EXPECT_EQ(fresh->reliability_for_testing(), 0.0f);
  // ...later ones pair with captures.
  Render(fresh.get(), 100.0f);
  Capture(fresh.get(), 100.0f);
  EXPECT_NEAR(fresh->reliability_for_testing(), 0.001f, 1e-6f);

  // Render piles up to 30 frames; beyond that the oldest go.
  for (int n = 0; n < 45; ++n) Render(fresh.get(), 100.0f);
  for (int n = 0; n < 40; ++n) Capture(fresh.get(), 100.0f);
  EXPECT_NEAR(fresh->reliability_for_testing(), 1.0f - std::pow(0.999f, 31.0f), 1e-5f);

  // Initialize clears the estimate, not the first-call state: the next
  // capture pairs with a render frame given after it.
  fresh->Initialize(16000, 1, 16000, 1);
  EXPECT_EQ(fresh->GetMetrics().echo_likelihood, 0.0);
  EXPECT_EQ(fresh->reliability_for_testing(), 0.0f);
  Render(fresh.get(), 100.0f);
  Capture(fresh.get(), 100.0f);
  EXPECT_NEAR(fresh->reliability_for_testing(), 0.001f, 1e-6f);
}

TEST(ResidualEchoDetectorTest, MovingMaxDecaysAfterItsWindow) {
  echo_detector::MovingMax max(3);
  max.Update(1.0f);
  max.Update(0.0f);
  max.Update(0.0f);
  EXPECT_FLOAT_EQ(max.max(), 1.0f);  // still inside the window
  max.Update(0.0f);
  EXPECT_FLOAT_EQ(max.max(), 0.99f);
  max.Update(2.0f);
  EXPECT_FLOAT_EQ(max.max(), 2.0f);
}

}  // namespace
}  // namespace webrtc
