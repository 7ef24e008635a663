#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_PITCH_SMOOTHER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_PITCH_SMOOTHER_H_

// The pitch smoother re-times the first capture channel with an
// overlap-add time-scale modification at 32 kHz: it compresses while speech
// is present and stretches in pauses, so that the backlog drifts back to
// 200 ms, and gates the channel with a gain that follows the voice
// probability.
// Thread: the recording thread, under the module's capture lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"
#include "media_engine2/webrtc/common_audio/sample_fifo.h"

namespace webrtc {

class AudioBuffer;

// Waveform-similarity overlap-add over blocks of one internal rate.
class TimeScaler {
 public:
  static constexpr size_t kInputCapacity = 8192;
  static constexpr size_t kOverlapCapacity = 2560;

  explicit TimeScaler(int internal_rate_hz);

  // Queues `count` samples of silence as the starting backlog, which is
  // also the backlog pauses stretch back to.
  void Prefill(size_t count);
  // Time-scales one block of `count` samples in place: compressed (0.85)
  // when `speech` and the backlog holds a whole step, stretched (1.4) in a
  // pause while the backlog is under its target, passed through otherwise.
  void Process(int16_t* samples, size_t count, bool speech);

  // Samples waiting in the input: the delay the scaler adds.
  size_t backlog() const { return fill_; }
  uint64_t steps() const { return steps_; }

 private:
  void Append(const int16_t* samples, size_t count);
  void DropInput(size_t count);
  void PassThrough(int16_t* samples, size_t count, size_t overlap_length);
  // One scaling step; false when the input holds too little for any lag.
  bool Step(size_t overlap_length, size_t search_length, size_t input_hop, size_t output_hop);

  std::vector<int16_t> input_;
  size_t fill_ = 0;
  std::vector<int16_t> overlap_;
  SampleFifo output_;
  // The input index of the next sample to place after the overlap, kept
  // absolute (a step from the last hop lengths goes wrong when the factor
  // changes between blocks).
  size_t next_input_ = 0;
  size_t target_backlog_ = 0;
  // Counts steps, from 1 once prefilled: scaling waits for it.
  uint64_t steps_ = 0;
  bool first_frame_ = true;
};

class PitchSmoother {
 public:
  static constexpr int kInternalRateHz = 32000;
  static constexpr size_t kHistoryLength = 20;

  PitchSmoother() = default;
  virtual ~PitchSmoother() = default;

  // Switching on builds the resamplers and a new scaler with 200 ms of
  // silence queued; the gate's gain keeps its value. Answers 0.
  virtual int SetEnabled(bool enabled);
  virtual bool IsActive() const { return enabled_; }
  // Re-times and gates channel 0; other channels pass untouched. Answers 0.
  virtual int Process(AudioBuffer* capture, float voice_probability);

  float gain_for_testing() const { return gain_; }
  const TimeScaler* scaler_for_testing() const { return scaler_.get(); }

 private:
  void SetUp();

  bool enabled_ = false;
  float gain_ = 0.0f;
  std::unique_ptr<PushResampler<int16_t>> to_internal_;
  std::unique_ptr<PushResampler<int16_t>> from_internal_;
  std::vector<int16_t> work_;
  std::array<float, kHistoryLength> history_{};
  std::unique_ptr<TimeScaler> scaler_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_PITCH_SMOOTHER_H_
