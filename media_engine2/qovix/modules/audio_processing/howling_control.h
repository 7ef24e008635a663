#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_HOWLING_CONTROL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_HOWLING_CONTROL_H_

// Howling control: detects acoustic feedback (a loud, stable, narrow tone
// built up through the loudspeaker-microphone loop) in the capture low band
// and attenuates that band until it stops. Frames are taken in chunks of 80
// samples and analysed in 4 ms blocks of 64. Recording thread, through the
// effect filter registry, which serialises every call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"

namespace webrtc {

struct RingBuffer;

// How much one block looks like feedback, in (0, 1), from its power
// spectrum (65 bins of a 128-point transform).
class HowlingScore {
 public:
  virtual ~HowlingScore() = default;
  virtual float Score(const float power[65]) = 0;
};

// The score in use: the tonality of the block, its strongest bin of 1..63
// over their mean, through a logistic that passes 0.5 at a ratio of 12 (a
// single dominant tone scores far above, noise and speech below). It stands
// in for a trained classifier.
class TonalityHowlingScore : public HowlingScore {
 public:
  float Score(const float power[65]) override;
};

class HowlingControl {
 public:
  static constexpr size_t kChunk = 80;
  static constexpr size_t kBlock = 64;

  // A disabled processor for filter id 0; null for any other id.
  static std::unique_ptr<HowlingControl> Create(int id);

  explicit HowlingControl(std::unique_ptr<HowlingScore> score);
  virtual ~HowlingControl();
  HowlingControl(const HowlingControl&) = delete;
  HowlingControl& operator=(const HowlingControl&) = delete;

  // Enabling starts from gain 1 and empty histories; disabling drops them.
  // Answers 0.
  virtual int SetEnabled(bool enabled);
  virtual bool IsEnabled() const { return enabled_; }
  // One frame of the first channel's bands (`band1` and `band2` null where
  // the rate has no such band), `count` samples per band. Answers 0.
  virtual int Process(int16_t* band0, int16_t* band1, int16_t* band2, int sample_rate_hz,
                      size_t count, float voice_probability);
  // The decision flag times 1024 plus the blocks of attenuated speech since
  // the last call (cleared); 0 while disabled.
  int Statistics();

  float gain_for_testing() const;
  bool active_for_testing() const;

 private:
  struct State;

  void ProcessChunk(int16_t* band0, int16_t* band1, int16_t* band2, float voice_probability);
  void AnalyzeBlock(float voice_probability);
  void Decide(const float power[65], float voice_probability);

  bool enabled_ = false;
  std::unique_ptr<HowlingScore> score_;
  std::unique_ptr<State> state_;
  OouraFft128 fft_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_HOWLING_CONTROL_H_
