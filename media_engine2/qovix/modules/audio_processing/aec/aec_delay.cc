#include "media_engine2/qovix/modules/audio_processing/aec/aec_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr float kB0 = 0.266555607f;
constexpr float kFarActivityLevel = 0.0005f;
constexpr float kEnvelopeKeep = 0.995f;
constexpr float kEnvelopeTake = 0.005f;
constexpr float kPeakRatio = 0.35f;
constexpr float kFoundScore = 300.f;
constexpr float kEstablishedScore = 3500.f;
constexpr int kMinWindowPeaks = 850;
constexpr int kMinFarActivity = 200;
constexpr float kPeakConcentration = 0.93f;
constexpr int kMinDelayChange = 10;

struct SectionCoefficients {
  float a1;
  float a2;
  float b1;
};

constexpr SectionCoefficients kSetA[3] = {{-1.79872966f, 0.876407385f, 0.f},
                                          {-1.8149997f, 0.946160316f, -0.479999065f},
                                          {-1.91657042f, 0.966311872f, -0.52410233f}};
constexpr SectionCoefficients kSetB[3] = {{-0.950467706f, 0.876407385f, 0.f},
                                          {-0.864013374f, 0.954382002f, -0.204133794f},
                                          {-1.10778761f, 0.957987428f, -0.326444f}};

void Load(const SectionCoefficients* set, EchoBiquadSection* sections) {
  for (int s = 0; s < 3; ++s) {
    EchoBiquadSection q;
    q.a0 = 1.f;
    q.a1 = set[s].a1;
    q.a2 = set[s].a2;
    q.b0 = kB0;
    q.b1 = set[s].b1;
    q.b2 = s == 0 ? -kB0 : kB0;
    sections[s] = q;  // zero state
  }
}

int FirstMaxIndex(const float* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i) {
    if (v[i] > v[best]) best = i;
  }
  return best;
}

void TrackWindow(AecDelayEstablish* self) {
  int sum = 0;
  int best = 0;
  for (int i = 0; i < kDelayEstablishLags; ++i) {
    sum += self->peak_histogram[i];
    if (self->peak_histogram[i] > self->peak_histogram[best]) best = i;
  }
  if (sum <= kMinWindowPeaks || self->far_activity_count <= kMinFarActivity) return;
  best = std::min(std::max(best, 2), kDelayEstablishLags - 3);
  int around = 0;
  for (int i = best - 2; i <= best + 2; ++i) around += self->peak_histogram[i];
  if (static_cast<float>(around) <= kPeakConcentration * static_cast<float>(sum + 1)) return;
  const int candidate = std::max(best - kDelayEstablishOffset, 0);
  if (std::abs(candidate - self->established_delay) > kMinDelayChange) {
    self->established_delay = candidate;
  }
}

}  // namespace

void aecDelayEstablishInit(AecDelayEstablish* self) { *self = AecDelayEstablish(); }

int aecDelayEstablish(AecDelayEstablish* self, float far[kBiquadBlockLength],
                      float near[kBiquadBlockLength], bool use_set_b) {
  if (self->filters_built == 0) {
    Load(kSetA, self->far_a);
    Load(kSetA, self->near_a);
    Load(kSetB, self->far_b);
    Load(kSetB, self->near_b);
    self->filters_built = 1;
  }
  for (int n = 0; n < kBiquadBlockLength; ++n) {
    far[n] *= 1.f / 32768.f;
    near[n] *= 1.f / 32768.f;
  }
  biquadCascade64(far, use_set_b ? self->far_b : self->far_a);
  biquadCascade64(near, use_set_b ? self->near_b : self->near_a);

  if (self->establish_block_counter % kDelayEstablishWindow == 0) {
    std::memset(self->peak_histogram, 0, sizeof(self->peak_histogram));
    self->far_activity_count = 0;
  }
  ++self->establish_block_counter;
  for (int k = 0; k < kBiquadBlockLength; k += kDelayEstablishStep) {
    if (std::fabs(far[k]) > kFarActivityLevel) ++self->far_activity_count;
  }

  float far_envelope = 0.f;
  float near_envelope = 0.f;
  float ratio[kDelayEstablishLags];
  for (int k = 0; k < kBiquadBlockLength; k += kDelayEstablishStep) {
    const float x = far[k];
    const float y = near[k];
    far_envelope = kEnvelopeKeep * far_envelope + kEnvelopeTake * std::fabs(x);
    near_envelope = kEnvelopeKeep * near_envelope + kEnvelopeTake * std::fabs(y);
    std::memmove(self->far_history + 1, self->far_history,
                 (kDelayEstablishLags - 1) * sizeof(float));
    std::memmove(self->far_envelope_history + 1, self->far_envelope_history,
                 (kDelayEstablishLags - 1) * sizeof(float));
    self->far_history[0] = x;
    self->far_envelope_history[0] = far_envelope;
    for (int j = 0; j < kDelayEstablishLags; ++j) {
      self->cross_correlation[j] =
          kEnvelopeKeep * self->cross_correlation[j] + kEnvelopeTake * self->far_history[j] * y;
      ratio[j] = std::fabs(self->cross_correlation[j] /
                           ((self->far_envelope_history[j] + 0.001f) * (near_envelope + 0.001f)));
    }
    const int peak = FirstMaxIndex(ratio, kDelayEstablishLags);
    if (ratio[peak] > kPeakRatio) {
      self->peak_score[peak] += 1.f;
      ++self->peak_histogram[peak];
    }
  }

  if (self->first_time_search == 1) {
    const int best = FirstMaxIndex(self->peak_score, kDelayEstablishLags);
    if (self->peak_score[best] > kFoundScore) {
      self->established_delay = best > kDelayEstablishOffset ? best - kDelayEstablishOffset : 0;
      // The mute after the first delay only follows the mute that waited
      // for it: once the suppressor gave up waiting, a delay found later
      // is left to the filter and the suppressor's own gains.
      if (self->delay_found_once == 0 && self->unfound_mute_blocks < kMaxUnfoundMuteBlocks) {
        self->post_establish_countdown = kDelayEstablishWindow;
      }
      self->delay_found_once = 1;
      if (self->peak_score[best] > kEstablishedScore) {
        self->first_time_search = 0;
        RTC_LOG(LS_INFO) << "[AEC_Delay] First time delay is established, listening to delay "
                            "change!";
      }
    }
  } else if (self->establish_block_counter % kDelayEstablishWindow == 0) {
    TrackWindow(self);
  }
  return self->established_delay;
}

}  // namespace webrtc
