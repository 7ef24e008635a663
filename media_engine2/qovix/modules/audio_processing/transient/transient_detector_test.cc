// The click detector's parts: the wavelet filters, the moving moments, the
// packet tree and the detection values on steady noise and on clicks.
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/transient/moving_moments.h"
#include "media_engine2/qovix/modules/audio_processing/transient/transient_detector.h"
#include "media_engine2/qovix/modules/audio_processing/transient/wavelet_packet_tree.h"

namespace webrtc {
namespace {

TEST(Daubechies8Test, FiltersAreAnOrthonormalQuadratureMirrorPair) {
  double low_sum = 0.0;
  double low_energy = 0.0;
  double high_sum = 0.0;
  for (size_t i = 0; i < kDaubechies8Length; ++i) {
    low_sum += kDaubechies8LowPass[i];
    low_energy += static_cast<double>(kDaubechies8LowPass[i]) * kDaubechies8LowPass[i];
    high_sum += kDaubechies8HighPass[i];
    // The high-pass filter is the low-pass one reversed with alternating signs.
    const double mirrored =
        ((i % 2 == 0) ? -1.0 : 1.0) * kDaubechies8LowPass[kDaubechies8Length - 1 - i];
    EXPECT_FLOAT_EQ(kDaubechies8HighPass[i], static_cast<float>(mirrored)) << i;
  }
  EXPECT_NEAR(low_sum, std::sqrt(2.0), 1e-6);
  EXPECT_NEAR(low_energy, 1.0, 1e-6);
  EXPECT_NEAR(high_sum, 0.0, 1e-6);
  // Orthogonal to its own shifts by two, and eight vanishing moments make the
  // high-pass filter blind to polynomials of degree below eight: checked here
  // for the first three, where float rounding stays small.
  for (size_t shift = 2; shift < kDaubechies8Length; shift += 2) {
    double dot = 0.0;
    for (size_t i = 0; i + shift < kDaubechies8Length; ++i) {
      dot += static_cast<double>(kDaubechies8LowPass[i]) * kDaubechies8LowPass[i + shift];
    }
    EXPECT_NEAR(dot, 0.0, 1e-6) << shift;
  }
  for (int power = 1; power <= 3; ++power) {
    double moment = 0.0;
    for (size_t i = 0; i < kDaubechies8Length; ++i) {
      moment += std::pow(static_cast<double>(i), power) * kDaubechies8HighPass[i];
    }
    EXPECT_NEAR(moment, 0.0, 1e-6 * std::pow(15.0, power)) << power;
  }
}

TEST(MovingMomentsTest, MatchesTheWindowAverageIncludingTheInitialZeros) {
  const size_t kWindow = 5;
  MovingMoments moments(kWindow);
  std::mt19937 random(3);
  std::uniform_real_distribution<float> value(-10.0f, 10.0f);
  std::vector<float> all;
  // Three calls of different lengths: the window carries over between them.
  for (const size_t count : {3u, 7u, 1u}) {
    std::vector<float> in(count);
    for (float& x : in) x = value(random);
    std::vector<float> first(count);
    std::vector<float> second(count);
    moments.CalculateMoments(in.data(), count, first.data(), second.data());
    for (size_t i = 0; i < count; ++i) {
      all.push_back(in[i]);
      double sum = 0.0;
      double squares = 0.0;
      for (size_t k = all.size() >= kWindow ? all.size() - kWindow : 0; k < all.size(); ++k) {
        sum += all[k];
        squares += static_cast<double>(all[k]) * all[k];
      }
      EXPECT_NEAR(first[i], sum / kWindow, 1e-4);
      EXPECT_NEAR(second[i], squares / kWindow, 1e-3);
    }
  }
}

TEST(MovingMomentsTest, SecondMomentNeverGoesNegative) {
  MovingMoments moments(2);
  // Rounding of a large value leaving the window can push the running sum of
  // squares just below zero.
  const float in[] = {1e8f, 1e-3f, 1e-3f, 0.0f, 0.0f};
  float first[5];
  float second[5];
  moments.CalculateMoments(in, 5, first, second);
  for (const float s : second) EXPECT_GE(s, 0.0f);
}

TEST(WaveletPacketTreeTest, CreationAndNodeLookupBounds) {
  const float low[] = {0.5f, 0.5f};
  const float high[] = {0.5f, -0.5f};
  EXPECT_EQ(WaveletPacketTree::Create(12, 3, low, high, 2), nullptr);  // not a multiple of 8
  EXPECT_EQ(WaveletPacketTree::Create(0, 3, low, high, 2), nullptr);
  EXPECT_EQ(WaveletPacketTree::Create(16, 3, nullptr, high, 2), nullptr);
  auto tree = WaveletPacketTree::Create(16, 3, low, high, 2);
  ASSERT_NE(tree, nullptr);
  struct Case {
    int level;
    int index;
    bool found;
    size_t length;
  };
  const Case cases[] = {{0, 0, true, 16}, {0, 1, false, 0},  {1, 1, true, 8},
                        {2, 3, true, 4},  {3, 7, true, 2},   {3, 8, false, 0},
                        {4, 0, false, 0}, {-1, 0, false, 0}, {2, -1, false, 0}};
  for (const Case& c : cases) {
    const WaveletPacketNode* node = tree->NodeAt(c.level, c.index);
    EXPECT_EQ(node != nullptr, c.found) << c.level << "," << c.index;
    if (node != nullptr) {
      EXPECT_EQ(node->length(), c.length);
    }
  }
  std::vector<float> data(16, 1.0f);
  EXPECT_EQ(tree->Update(data.data(), 15), -1);
  EXPECT_EQ(tree->Update(nullptr, 16), -1);
  EXPECT_EQ(tree->Update(data.data(), 16), 0);
}

TEST(WaveletPacketTreeTest, NodesKeepTheOddFilteredSamplesAsMagnitudes) {
  const float low[] = {0.5f, 0.5f};
  const float high[] = {0.5f, -0.5f};
  auto tree = WaveletPacketTree::Create(8, 2, low, high, 2);
  ASSERT_NE(tree, nullptr);
  const std::vector<float> data = {1, 3, -2, 6, 0, -4, 5, 5};
  ASSERT_EQ(tree->Update(data.data(), data.size()), 0);
  // Level 1: filtered sample j = 0.5 (x[j] +- x[j - 1]), kept at j = 1, 3, 5, 7.
  const std::vector<float> low1 = {2, 2, 2, 5};
  const std::vector<float> high1 = {1, 4, 2, 0};
  const WaveletPacketNode* a = tree->NodeAt(1, 0);
  const WaveletPacketNode* b = tree->NodeAt(1, 1);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(a->data()[i], low1[i]) << i;
    EXPECT_FLOAT_EQ(b->data()[i], high1[i]) << i;
  }
  // Level 2 from the high-pass child: 0.5 (4 - 1) and 0.5 (0 - 2), as magnitudes.
  const WaveletPacketNode* c = tree->NodeAt(2, 3);
  EXPECT_FLOAT_EQ(c->data()[0], 1.5f);
  EXPECT_FLOAT_EQ(c->data()[1], 1.0f);
}

std::vector<float> Noise(size_t count, float amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> value(0.0f, amplitude);
  std::vector<float> out(count);
  for (float& x : out) x = value(random);
  return out;
}

TEST(TransientDetectorTest, BlanksStartupThenSeparatesClicksFromSteadyNoise) {
  for (const int rate : {8000, 16000, 32000, 48000}) {
    SCOPED_TRACE(rate);
    TransientDetector detector(rate);
    const size_t chunk = static_cast<size_t>(rate / 100);
    ASSERT_EQ(detector.samples_per_chunk(), chunk);
    const std::vector<float> noise = Noise(chunk * 60, 300.0f, 5);
    float steady_max = 0.0f;
    for (int i = 0; i < 50; ++i) {
      const float value = detector.Detect(&noise[i * chunk], chunk, nullptr, 0);
      if (i < 3) {
        EXPECT_EQ(value, 0.0f) << i;
      }
      if (i >= 10) steady_max = std::max(steady_max, value);
    }
    EXPECT_LT(steady_max, 0.5f);
    // A click: a few samples far above the noise.
    std::vector<float> click(noise.begin() + 50 * chunk, noise.begin() + 51 * chunk);
    for (size_t i = chunk / 2; i < chunk / 2 + chunk / 40 + 1; ++i) click[i] += 20000.0f;
    EXPECT_GT(detector.Detect(click.data(), chunk, nullptr, 0), 0.9f);
    // The value is held for two more chunks (the largest of the last three).
    EXPECT_GT(detector.Detect(&noise[51 * chunk], chunk, nullptr, 0), 0.9f);
    EXPECT_GT(detector.Detect(&noise[52 * chunk], chunk, nullptr, 0), 0.9f);
    EXPECT_EQ(detector.Detect(&noise[52 * chunk], chunk - 1, nullptr, 0), -1.0f);
  }
}

TEST(TransientDetectorTest, SilentOrMissingReferenceCountsAsNoReference) {
  const size_t chunk = 160;
  const std::vector<float> noise = Noise(chunk * 20, 300.0f, 9);
  const std::vector<float> silent(chunk, 0.0f);
  const std::vector<float> one_sample(1, 5000.0f);
  TransientDetector with_null(16000);
  TransientDetector with_silence(16000);
  TransientDetector with_one(16000);
  for (int i = 0; i < 20; ++i) {
    const float* in = &noise[i * chunk];
    const float a = with_null.Detect(in, chunk, nullptr, 0);
    EXPECT_EQ(with_silence.Detect(in, chunk, silent.data(), chunk), a);
    EXPECT_EQ(with_one.Detect(in, chunk, one_sample.data(), 1), a);
    EXPECT_FALSE(with_silence.using_reference());
    EXPECT_FALSE(with_one.using_reference());
  }
  TransientDetector with_reference(16000);
  const std::vector<float> loud = Noise(chunk, 100.0f, 11);
  for (int i = 0; i < 4; ++i) with_reference.Detect(&noise[i * chunk], chunk, loud.data(), chunk);
  EXPECT_TRUE(with_reference.using_reference());
}

}  // namespace
}  // namespace webrtc
