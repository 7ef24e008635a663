// Linear echo subtraction: convergence on a synthetic room, robustness to
// double talk, and the filter's edge cases.
#include "media_engine2/qovix/modules/audio_processing/aec/aec_adaptive_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_processing/aec/aec_test_signals.h"

namespace webrtc {
namespace {

using aec_test::EnergyOf;
using aec_test::RatioDb;

constexpr int kRate = 16000;

// Feeds a far signal and a near signal block by block, the far spectrum
// built as the core builds it (previous and current block, unwindowed).
class FilterRig {
 public:
  FilterRig() : filter_(std::make_unique<AecAdaptiveFilter>()) { aecFilterInit(filter_.get()); }

  AecAdaptiveFilter* filter() { return filter_.get(); }

  // Processes block `t` of the two signals into out[64 t ..]; returns the
  // restore flag.
  int Block(const std::vector<float>& far, const std::vector<float>& near, size_t t,
            std::vector<float>* out) {
    float time[kAecFftLength] = {};
    const size_t start = t * kAecBlockLength;
    for (int n = 0; n < kAecFftLength; ++n) {
      const long index = static_cast<long>(start) - kAecBlockLength + n;
      time[n] = index >= 0 ? far[static_cast<size_t>(index)] : 0.f;
    }
    const float far_energy = static_cast<float>(EnergyOf(time + kAecBlockLength, kAecBlockLength));
    float re[kAecBins];
    float im[kAecBins];
    aecTimeToFrequency(time, re, im, false);
    float power[kAecBins];
    for (int i = 0; i < kAecBins; ++i) power[i] = (re[i] * re[i] + im[i] * im[i]) / 16384.f;
    out->resize(std::max(out->size(), start + kAecBlockLength));
    return aecFilterProcessBlock(filter_.get(), &near[start], re, im, power, far_energy,
                                 &(*out)[start]);
  }

  void Run(const std::vector<float>& far, const std::vector<float>& near, std::vector<float>* out) {
    for (size_t t = 0; t < far.size() / kAecBlockLength; ++t) Block(far, near, t, out);
  }

 private:
  std::unique_ptr<AecAdaptiveFilter> filter_;
};

// Echo return loss enhancement over [from, to) samples.
double ErleDb(const std::vector<float>& echo, const std::vector<float>& residual, size_t from,
              size_t to) {
  return RatioDb(EnergyOf(&echo[from], to - from), EnergyOf(&residual[from], to - from));
}

struct Scene {
  const char* name;
  bool speech;    // speech-like far end, else white noise
  size_t delay;   // samples before the first tap
  size_t length;  // decay length of the room
};

// The room (delay plus 60 dB decay) fits the 768-sample filter; the
// near-end noise sits 45 dB under the echo, so a filter that has learnt the
// room leaves a residual near that floor (36 to 43 dB measured). 30 dB over
// the last second leaves room for the misadjustment of a filter that keeps
// adapting, and is out of reach of one that learnt only part of the path
// (the first taps alone hold under 10 dB of the echo).
TEST(AecAdaptiveFilterTest, ConvergesOnRoomEcho) {
  const Scene scenes[] = {
      {"noise, short room", false, 40, 300},
      {"noise, long room", false, 160, 560},
      {"speech, short room", true, 40, 300},
      {"speech, long room", true, 160, 560},
  };
  const size_t n = 4 * kRate;
  for (const Scene& s : scenes) {
    SCOPED_TRACE(s.name);
    const std::vector<float> far =
        s.speech ? aec_test::SpeechLike(n, kRate, 3000.f, 11) : aec_test::WhiteNoise(n, 3000.f, 11);
    const std::vector<float> echo =
        aec_test::Convolve(far, aec_test::RoomResponse(s.delay, s.length, 0.5f, 5));
    const double echo_rms = std::sqrt(EnergyOf(echo.data(), n) / n);
    std::vector<float> near = aec_test::WhiteNoise(n, static_cast<float>(echo_rms * 0.0056), 23);
    for (size_t i = 0; i < n; ++i) near[i] += echo[i];
    FilterRig rig;
    std::vector<float> out;
    rig.Run(far, near, &out);
    const double early = ErleDb(near, out, 0, kRate / 10);
    const double late = ErleDb(near, out, n - kRate, n);
    EXPECT_GT(late, 30.0) << "early " << early;
    EXPECT_GT(late, early + 10.0);
    EXPECT_EQ(rig.filter()->main_phase, 1);
  }
}

// Near-end speech louder than the echo must not make the filter forget the
// room: the echo left in the output during and after the talk stays small.
TEST(AecAdaptiveFilterTest, DoubleTalkDoesNotDiverge) {
  const size_t n = 6 * kRate;
  const std::vector<float> far = aec_test::WhiteNoise(n, 3000.f, 31);
  const std::vector<float> echo = aec_test::Convolve(far, aec_test::RoomResponse(80, 400, 0.5f, 7));
  const std::vector<float> talk = aec_test::SpeechLike(n, kRate, 4000.f, 41);
  const std::vector<float> noise = aec_test::WhiteNoise(n, 3.f, 43);
  std::vector<float> near(n);
  const size_t talk_from = 2 * kRate;
  const size_t talk_to = 4 * kRate;
  for (size_t i = 0; i < n; ++i) {
    near[i] = echo[i] + noise[i] + (i >= talk_from && i < talk_to ? talk[i] : 0.f);
  }
  FilterRig rig;
  std::vector<float> out;
  rig.Run(far, near, &out);
  const double before = ErleDb(near, out, talk_from - kRate / 2, talk_from);
  // Echo left during the talk: the output minus the talker.
  std::vector<float> residual(n);
  for (size_t i = 0; i < n; ++i) residual[i] = out[i] - (near[i] - echo[i]);
  const double during = ErleDb(echo, residual, talk_from, talk_to);
  const double after = ErleDb(near, out, n - kRate, n);
  // 43, 33 and 46 dB measured. A step size that ignores the error energy
  // (and so keeps adapting at full speed on the talker) leaves 19 dB during
  // the talk.
  EXPECT_GT(before, 30.0);
  EXPECT_GT(during, 25.0) << "before " << before;
  EXPECT_GT(after, 30.0) << "during " << during;
}

TEST(AecAdaptiveFilterTest, ZeroFarEndLeavesFilterAndStepsAlone) {
  FilterRig rig;
  const std::vector<float> far(kRate, 0.f);
  const std::vector<float> near = aec_test::WhiteNoise(kRate, 1000.f, 3);
  std::vector<float> out;
  rig.Run(far, near, &out);
  const AecAdaptiveFilter* f = rig.filter();
  EXPECT_EQ(f->main_phase, 0);
  EXPECT_EQ(f->initial_step_sum, 0.f);
  for (int i = 0; i < kAecBins; ++i) EXPECT_EQ(f->step_sizes[i], 0.f) << i;
  for (int i = 0; i < kAecFilterPartitions * kAecBins; ++i) {
    ASSERT_EQ(f->adaptive_re[i], 0.01f) << i;
    ASSERT_EQ(f->backup_im[i], 0.01f) << i;
  }
  // Nothing to subtract: the near end passes unchanged.
  for (size_t i = 0; i < near.size(); ++i) ASSERT_EQ(out[i], near[i]) << i;
}

TEST(AecAdaptiveFilterTest, FreshFilterEstimatesEchoFromFarEnd) {
  FilterRig rig;
  const std::vector<float> far = aec_test::WhiteNoise(kAecBlockLength, 1000.f, 9);
  const std::vector<float> near(kAecBlockLength, 0.f);
  std::vector<float> out;
  rig.Block(far, near, 0, &out);
  EXPECT_GT(EnergyOf(out.data(), kAecBlockLength), 0.0);
}

TEST(AecAdaptiveFilterTest, HistoryRingReusesSlotAfterThirteenBlocks) {
  FilterRig rig;
  const std::vector<float> far = aec_test::WhiteNoise(20 * kAecBlockLength, 1000.f, 9);
  const std::vector<float> near(far.size(), 0.f);
  std::vector<float> out;
  std::vector<int> slots;
  for (size_t t = 0; t < 14; ++t) {
    rig.Block(far, near, t, &out);
    slots.push_back(rig.filter()->history_position);
  }
  EXPECT_EQ(slots[0], kAecFilterPartitions);
  EXPECT_EQ(slots[12], 0);
  EXPECT_EQ(slots[13], slots[0]);
  for (size_t t = 1; t < 13; ++t) EXPECT_NE(slots[t], slots[0]);
}

// A clipped near-end sample (at or beyond +-32000) suspends the next
// block's adaptation, and only that one.
TEST(AecAdaptiveFilterTest, ClippedNearEndSuspendsNextAdaptation) {
  struct Case {
    float peak;
    bool suspends;
  };
  const Case cases[] = {{31999.f, false}, {32000.f, true}, {-32000.f, true}, {-31999.f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peak);
    const std::vector<float> far = aec_test::WhiteNoise(40 * kAecBlockLength, 3000.f, 13);
    std::vector<float> near = aec_test::Convolve(far, {0.f, 0.5f});
    near[10 * kAecBlockLength + 5] = c.peak;
    FilterRig rig;
    std::vector<float> out;
    for (size_t t = 0; t <= 10; ++t) rig.Block(far, near, t, &out);
    EXPECT_EQ(rig.filter()->adaptation_holdoff, c.suspends ? 1 : 0);
    const float* weights = rig.filter()->adaptive_re;
    const std::vector<float> before(weights, weights + kAecFilterPartitions * kAecBins);
    rig.Block(far, near, 11, &out);
    const bool moved = !std::equal(before.begin(), before.end(), rig.filter()->adaptive_re);
    EXPECT_EQ(moved, !c.suspends);
    EXPECT_EQ(rig.filter()->adaptation_holdoff, 0);
  }
}

#if defined(__SSE2__)
// The SSE2 per-bin loops (filtering and gradient) against the portable
// ones on the same converging run with double talk: the subtraction output
// and both filters agree within float rounding (the products and sums are
// the same; only a compiler's fused multiply-add could split them).
TEST(AecAdaptiveFilterTest, Sse2MatchesPortable) {
  const size_t n = 3 * kRate;
  const std::vector<float> far = aec_test::SpeechLike(n, kRate, 6000.f, 931);
  std::vector<float> near = aec_test::Convolve(far, aec_test::RoomResponse(80, 400, 0.5f, 932));
  const std::vector<float> talker = aec_test::SpeechLike(n, kRate, 3000.f, 933);
  for (size_t i = 2 * kRate; i < n; ++i) near[i] += talker[i];
  FilterRig portable;
  FilterRig sse2;
  aecFilterUseSse2(portable.filter(), false);
  aecFilterUseSse2(sse2.filter(), true);
  ASSERT_EQ(sse2.filter()->use_sse2, 1);
  std::vector<float> out_portable;
  std::vector<float> out_sse2;
  portable.Run(far, near, &out_portable);
  sse2.Run(far, near, &out_sse2);
  ASSERT_EQ(portable.filter()->main_phase, 1);  // the weighted adaptation ran too
  auto near_equal = [](float a, float b) {
    return std::fabs(a - b) <= 1e-4f * std::max(1.f, std::fabs(a));
  };
  size_t differing = 0;
  for (size_t i = 0; i < out_portable.size(); ++i) {
    differing += near_equal(out_portable[i], out_sse2[i]) ? 0 : 1;
  }
  EXPECT_EQ(differing, 0u);
  const AecAdaptiveFilter& a = *portable.filter();
  const AecAdaptiveFilter& b = *sse2.filter();
  for (int i = 0; i < a.partition_count * kAecBins; ++i) {
    ASSERT_TRUE(near_equal(a.adaptive_re[i], b.adaptive_re[i])) << i;
    ASSERT_TRUE(near_equal(a.adaptive_im[i], b.adaptive_im[i])) << i;
    ASSERT_TRUE(near_equal(a.backup_re[i], b.backup_re[i])) << i;
    ASSERT_TRUE(near_equal(a.backup_im[i], b.backup_im[i])) << i;
  }
}
#endif

}  // namespace
}  // namespace webrtc
