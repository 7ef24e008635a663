#include "media_engine2/qovix/modules/audio_coding/neteq/dsp_helper.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {
namespace {

TEST(DspHelperTest, RampReachesUnityAndStays) {
  std::vector<int16_t> signal(16384 + 100, 1000);
  const int factor = DspHelper::RampSignal(signal.data(), signal.size(), 0, 64);
  EXPECT_EQ(16384, factor);
  EXPECT_EQ(0, signal[0]);
  EXPECT_EQ(1000, signal.back());
  // Never below 0 either.
  std::vector<int16_t> down(100, 1000);
  EXPECT_EQ(0, DspHelper::RampSignal(down.data(), down.size(), 100, -1000000));
}

TEST(DspHelperTest, MuteAndCrossFade) {
  std::vector<int16_t> signal(4, 16384);
  DspHelper::MuteSignal(signal.data(), 1 << 18, signal.size());  // -0.25 per sample
  EXPECT_EQ((std::vector<int16_t>{16384, 12288, 8192, 4096}), signal);
  // Past the end of the fade the signal stays silent instead of inverting.
  std::vector<int16_t> longer(7, 16384);
  DspHelper::MuteSignal(longer.data(), 1 << 18, longer.size());
  EXPECT_EQ((std::vector<int16_t>{16384, 12288, 8192, 4096, 0, 0, 0}), longer);

  const int16_t a[] = {1000, 1000, 1000};
  const int16_t b[] = {0, 0, 0};
  int16_t out[3];
  int16_t mix = 16384;
  DspHelper::CrossFade(a, b, 3, &mix, 4096, out);
  EXPECT_EQ(1000, out[0]);
  EXPECT_EQ(750, out[1]);
  EXPECT_EQ(500, out[2]);
  EXPECT_EQ(4096, mix);
}

TEST(DspHelperTest, MinDistortionFindsThePeriod) {
  std::vector<int16_t> signal(200);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>((i % 20) * 100);
  int32_t distortion = 0;
  EXPECT_EQ(20u, DspHelper::MinDistortion(&signal[100], 10, 30, 50, &distortion));
  EXPECT_EQ(0, distortion);
  EXPECT_EQ(0u, DspHelper::MinDistortion(&signal[100], 30, 10, 50, &distortion));
  EXPECT_EQ(2147483647, distortion);
}

TEST(DspHelperTest, ParabolicFitOfASymmetricPeakKeepsTheMiddle) {
  for (int fs_mult : {1, 2, 4, 6}) {
    int16_t points[] = {100, 300, 100};
    size_t index = 7;
    int16_t value = 0;
    DspHelper::ParabolicFit(points, fs_mult, &index, &value);
    EXPECT_EQ(300, value);
    EXPECT_EQ(static_cast<size_t>(2 * fs_mult * 7), index);
  }
  // A peak leaning right moves the index right.
  int16_t points[] = {100, 300, 290};
  size_t index = 7;
  int16_t value = 0;
  DspHelper::ParabolicFit(points, 2, &index, &value);
  EXPECT_GT(index, 28u);
  EXPECT_GE(value, 300);
}

TEST(DspHelperTest, PeakDetectionNeverReadsPastTheData) {
  // Exactly the stated length on the heap: a read past it would be caught
  // by the address sanitizer. The peak at the last sample is averaged with
  // a missing neighbour counted as 0.
  std::unique_ptr<int16_t[]> data(new int16_t[8]{-90, -80, -70, -60, -50, -40, -30, -20});
  size_t index = 0;
  int16_t value = 0;
  DspHelper::PeakDetection(data.get(), 8, 1, 1, &index, &value);
  EXPECT_EQ(-10, value);
  EXPECT_EQ(15u, index);
  // A positive last peak is fitted against the missing 0.
  std::unique_ptr<int16_t[]> rising(new int16_t[4]{0, 10, 20, 100});
  DspHelper::PeakDetection(rising.get(), 4, 1, 1, &index, &value);
  EXPECT_GE(value, 100);
  EXPECT_LE(index, 7u);

  std::unique_ptr<int16_t[]> two(new int16_t[12]{0, 10, 50, 10, 0, 0, 0, 0, 20, 60, 20, 0});
  size_t indices[2];
  int16_t values[2];
  DspHelper::PeakDetection(two.get(), 12, 2, 1, indices, values);
  EXPECT_EQ(60, values[0]);
  EXPECT_EQ(18u, indices[0]);
  EXPECT_EQ(50, values[1]);
  EXPECT_EQ(4u, indices[1]);
}

TEST(DspHelperTest, DownsampleTo4kHz) {
  std::vector<int16_t> input(160, 1000);
  std::vector<int16_t> output(40);
  EXPECT_EQ(
      0, DspHelper::DownsampleTo4kHz(input.data(), input.size(), 39, 16000, true, output.data()));
  // The 16 kHz filter sums to 4095 in Q12: a constant passes almost unchanged.
  EXPECT_NEAR(1000, output[20], 1);
  EXPECT_EQ(
      -1, DspHelper::DownsampleTo4kHz(input.data(), input.size(), 40, 44100, true, output.data()));
  EXPECT_EQ(-1, DspHelper::DownsampleTo4kHz(input.data(), 2, 1, 8000, false, output.data()));
}

TEST(DspHelperTest, CrossCorrelationShiftsToFit) {
  SplInitOnce();
  std::vector<int16_t> seq(100, 32767);
  int32_t correlation[3];
  const int shift =
      DspHelper::CrossCorrelationWithAutoShift(seq.data(), seq.data(), 80, 3, 1, correlation);
  EXPECT_GT(shift, 0);
  EXPECT_EQ(static_cast<int32_t>(80 * ((32767 * 32767) >> shift)), correlation[0]);
  std::vector<int16_t> quiet(100, 10);
  EXPECT_EQ(0, DspHelper::CrossCorrelationWithAutoShift(quiet.data(), quiet.data(), 80, 3, 1,
                                                        correlation));
  EXPECT_EQ(8000, correlation[1]);
}

}  // namespace
}  // namespace webrtc
