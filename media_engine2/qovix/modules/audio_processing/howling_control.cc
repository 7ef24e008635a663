#include "media_engine2/qovix/modules/audio_processing/howling_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_engine2/webrtc/common_audio/ring_buffer.h"

namespace webrtc {

namespace {

constexpr size_t kRingSize = 144;
constexpr int kDefaultRateHz = 32000;
constexpr size_t kHighBins = 32;  // bins 32..63
constexpr size_t kHighBinHistory = 25;
constexpr size_t kVoteHistory = 15;
constexpr float kHighPeakLevel = 130000.0f;
constexpr float kVotePeakLevel = 32000.0f;
constexpr int kReleaseBlocks = 1250;  // 5 s
constexpr float kTonalityCentre = 12.0f;
constexpr float kTonalityScale = 2.0f;

struct RingDeleter {
  void operator()(RingBuffer* ring) const { RingBufferFree(ring); }
};
using Ring = std::unique_ptr<RingBuffer, RingDeleter>;

}  // namespace

float TonalityHowlingScore::Score(const float power[65]) {
  float peak = 0.0f, sum = 0.0f;
  for (int k = 1; k <= 63; ++k) {
    peak = std::max(peak, power[k]);
    sum += power[k];
  }
  if (!(sum > 0.0f)) return 0.0f;
  const float ratio = peak / (sum / 63.0f);
  return 1.0f / (1.0f + std::exp(-(ratio - kTonalityCentre) / kTonalityScale));
}

struct HowlingControl::State {
  std::array<Ring, 3> rings;
  int sample_rate_hz = kDefaultRateHz;
  std::array<float, kBlock> previous{};
  std::array<float, kBlock> current{};
  float gain = 1.0f;
  bool active = false;
  int release_counter = 0;
  bool decision = false;
  int attenuated_speech = 0;
  std::array<float, kHighBins> high_bin_counters{};
  std::array<std::array<uint8_t, kHighBinHistory>, kHighBins> high_bin_history{};
  size_t high_bin_position = 0;
  std::array<uint8_t, kVoteHistory> votes{};
  size_t vote_position = 0;
};

std::unique_ptr<HowlingControl> HowlingControl::Create(int id) {
  if (id != 0) return nullptr;
  return std::make_unique<HowlingControl>(std::make_unique<TonalityHowlingScore>());
}

HowlingControl::HowlingControl(std::unique_ptr<HowlingScore> score) : score_(std::move(score)) {}

HowlingControl::~HowlingControl() = default;

int HowlingControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return 0;
  enabled_ = enabled;
  state_.reset();
  if (!enabled) return 0;
  auto state = std::make_unique<State>();
  for (Ring& ring : state->rings) {
    ring.reset(RingBufferCreate(kRingSize, sizeof(int16_t)));
    if (!ring) return 0;  // stays without state: frames pass untouched
  }
  state_ = std::move(state);
  return 0;
}

float HowlingControl::gain_for_testing() const { return state_ ? state_->gain : 1.0f; }
bool HowlingControl::active_for_testing() const { return state_ && state_->active; }

int HowlingControl::Statistics() {
  if (!enabled_ || !state_) return 0;
  const int statistics = (state_->decision ? 1024 : 0) + state_->attenuated_speech;
  state_->attenuated_speech = 0;
  return statistics;
}

int HowlingControl::Process(int16_t* band0, int16_t* band1, int16_t* band2, int sample_rate_hz,
                            size_t count, float voice_probability) {
  if (!enabled_ || !state_ || band0 == nullptr || count < kChunk) return 0;
  state_->sample_rate_hz = sample_rate_hz;
  for (size_t at = 0; at + kChunk <= count; at += kChunk) {
    ProcessChunk(band0 + at, band1 != nullptr ? band1 + at : nullptr,
                 band2 != nullptr ? band2 + at : nullptr, voice_probability);
  }
  return 0;
}

void HowlingControl::ProcessChunk(int16_t* band0, int16_t* band1, int16_t* band2,
                                  float voice_probability) {
  State& s = *state_;
  RingBufferWrite(s.rings[0].get(), band0, kChunk);
  const bool high_band = s.sample_rate_hz == 32000 || s.sample_rate_hz == 48000;
  if (high_band && band1 != nullptr) RingBufferWrite(s.rings[1].get(), band1, kChunk);
  if (s.sample_rate_hz == 48000 && band2 != nullptr) {
    RingBufferWrite(s.rings[2].get(), band2, kChunk);
  }
  while (RingBufferAvailableRead(s.rings[0].get()) >= kBlock) {
    AnalyzeBlock(voice_probability);
  }
  if (!s.active) return;

  double in_energy = 0.0, out_energy = 0.0;
  for (size_t i = 0; i < kChunk; ++i) {
    const float in = band0[i];
    // Truncated toward zero; the gain never exceeds 1.
    band0[i] = static_cast<int16_t>(in * s.gain);
    in_energy += static_cast<double>(in) * in;
    out_energy += static_cast<double>(band0[i]) * band0[i];
  }
  if (s.sample_rate_hz == 32000 && band1 != nullptr) {
    std::memset(band1, 0, kChunk * sizeof(int16_t));
  }
  if (voice_probability > 0.9f && out_energy / (in_energy + 0.01) < 0.707) {
    ++s.attenuated_speech;
  }
}

void HowlingControl::AnalyzeBlock(float voice_probability) {
  State& s = *state_;
  int16_t samples[kBlock];
  RingBufferRead(s.rings[0].get(), nullptr, samples, kBlock);
  // The high bands move in step with the low band; they do not vote.
  int16_t discard[kBlock];
  for (size_t b = 1; b < 3; ++b) {
    if (RingBufferAvailableRead(s.rings[b].get()) >= kBlock) {
      RingBufferRead(s.rings[b].get(), nullptr, discard, kBlock);
    }
  }
  for (size_t i = 0; i < kBlock; ++i) s.current[i] = samples[i];
  float block[kRdft128Length];
  std::copy(s.previous.begin(), s.previous.end(), block);
  std::copy(s.current.begin(), s.current.end(), block + kBlock);
  fft_.Forward(block);
  s.previous = s.current;

  float power[65];
  power[0] = block[0] * block[0];
  power[64] = block[1] * block[1];
  for (int k = 1; k < 64; ++k) {
    power[k] = block[2 * k] * block[2 * k] + block[2 * k + 1] * block[2 * k + 1];
  }
  Decide(power, voice_probability);
}

void HowlingControl::Decide(const float power[65], float voice_probability) {
  State& s = *state_;
  // The strongest and second strongest magnitudes of bins 1..62.
  int peak_bin = 0, second_bin = 0;
  float peak = -1.0f, second = -1.0f;
  for (int k = 1; k <= 62; ++k) {
    const float magnitude = std::sqrt(power[k]);
    if (magnitude > peak) {
      second = peak;
      second_bin = peak_bin;
      peak = magnitude;
      peak_bin = k;
    } else if (magnitude > second) {
      second = magnitude;
      second_bin = k;
    }
  }

  // A loud peak that keeps coming back in the upper half of the band.
  if (peak > kHighPeakLevel) {
    if (peak_bin >= static_cast<int>(kHighBins)) s.high_bin_counters[peak_bin - kHighBins] += 1.0f;
    if (second_bin >= static_cast<int>(kHighBins)) {
      s.high_bin_counters[second_bin - kHighBins] += 1.0f;
    }
  }
  bool persistent_peak = false;
  for (size_t b = 0; b < kHighBins; ++b) {
    s.high_bin_counters[b] *= 0.99f;
    s.high_bin_history[b][s.high_bin_position] = s.high_bin_counters[b] >= 10.0f ? 1 : 0;
    int sum = 0;
    for (const uint8_t v : s.high_bin_history[b]) sum += v;
    if (sum >= 22) persistent_peak = true;
  }
  s.high_bin_position = (s.high_bin_position + 1) % kHighBinHistory;

  const float score = score_->Score(power);
  s.votes[s.vote_position] =
      peak > kVotePeakLevel && score > 0.5f && voice_probability < 0.9f ? 1 : 0;
  s.vote_position = (s.vote_position + 1) % kVoteHistory;
  int votes = 0;
  for (const uint8_t v : s.votes) votes += v;

  s.decision = votes > 4 || persistent_peak;
  if (s.decision) {
    s.gain *= votes > 4 && persistent_peak ? 0.5f : 0.92f;
  } else {
    s.gain *= 1.002f;
  }
  if (voice_probability > 0.95f || s.gain > 1.0f) s.gain = 1.0f;
  if (s.gain < 0.01f) s.gain = 0.01f;

  if (s.decision) {
    s.active = true;
    s.release_counter = 0;
  } else if (s.active && ++s.release_counter >= kReleaseBlocks) {
    s.active = false;
    s.release_counter = 0;
  }
}

}  // namespace webrtc
