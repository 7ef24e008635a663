#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_MUSIC_TONALITY_ANALYSIS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_MUSIC_TONALITY_ANALYSIS_H_

// Tells music from speech and noise in 16 kHz audio, one analysis frame per
// 20 ms. Each frame's spectrum (512-point FFT of the newest 32 ms) gives a
// tonality per bin from how well its phase follows a steady sinusoid over
// the last three frames: held notes keep their phase, the gliding harmonics
// of speech and the bins of noise do not. Band tonalities, spectral
// flatness, flux and level, and their statistics over the last second, go
// through a small network fitted on music, speech and noise made here
// (tools/music_fit/), and a two-state Markov filter turns its per-frame
// answers into a music probability that switches only on lasting evidence.
// The activity probability says the frame holds sound rather than silence.
//
//   TonalityAnalysis analysis;
//   analysis.analyze(samples, 320);   // any count; whole frames are analysed
//   const TonalityInfo& info = analysis.info();
//   if (info.valid) use(info.musicProbability, info.activityProbability);
//
// Not thread-safe; one instance per stream (the capture thread).

#include <array>
#include <cstddef>
#include <cstdint>

namespace webrtc {

struct TonalityInfo {
  // False until the first frame was analysed.
  bool valid = false;
  // 0..1: the energy-weighted tonality of the frame's spectrum.
  float tonality = 0.0f;
  // 1 - tonality.
  float noisiness = 1.0f;
  // 0..1: the network's answer for this frame alone.
  float frameMusic = 0.0f;
  // 0..1: the filtered probability of music.
  float musicProbability = 0.0f;
  // 0..1: sound rather than silence.
  float activityProbability = 0.0f;
};

class TonalityAnalysis {
 public:
  static constexpr int kSampleRateHz = 16000;
  static constexpr size_t kFrameSize = 320;  // 20 ms
  static constexpr size_t kFftSize = 512;
  static constexpr size_t kBands = 10;
  static constexpr size_t kHistoryFrames = 50;  // 1 s
  static constexpr size_t kFeatures = 26;
  // The probability before the first frames give evidence.
  static constexpr float kInitialMusicProbability = 0.625f;

  using Features = std::array<float, kFeatures>;

  TonalityAnalysis();

  // Forgets everything analysed.
  void reset();
  // Analyses `count` 16 kHz samples: each whole 20 ms frame once (samples
  // short of a frame wait for the next call).
  void analyze(const int16_t* samples, size_t count);
  const TonalityInfo& info() const { return info_; }
  // The last frame's features, as the network takes them (before its
  // normalisation); for the parameter fitting.
  const Features& features() const { return features_; }

 private:
  void analyzeFrame();
  void computeFeatures();
  float network() const;
  void filter(float frame_music, float activity);

  // The newest kFftSize samples, oldest first.
  std::array<float, kFftSize> input_{};
  size_t pending_ = 0;  // samples of the current frame so far
  std::array<float, kFftSize> window_{};
  std::array<float, kFftSize> fft_{};
  std::array<int, 2 + 32> fft_work_{};
  std::array<float, kFftSize / 2> fft_table_{};
  // Phases of the last two frames per bin.
  std::array<float, kFftSize / 2> phase1_{};
  std::array<float, kFftSize / 2> phase2_{};
  std::array<float, kBands> band_energy_db_{};
  size_t frames_ = 0;

  // The last second, per frame: tonality, flux, level, flatness, centroid
  // and the three band-group tonalities.
  struct Past {
    float tonality = 0;
    float flux = 0;
    float level_db = 0;
    float flatness = 0;
    float centroid = 0;
    float low = 0;
    float mid = 0;
    float high = 0;
  };
  std::array<Past, kHistoryFrames> past_{};
  size_t past_count_ = 0;
  size_t past_next_ = 0;

  Features features_{};
  float music_ = kInitialMusicProbability;
  TonalityInfo info_;
};

// The fitted parameters (music_model.cc, written by tools/music_fit/).
struct MusicModel {
  static constexpr size_t kHidden = 16;
  std::array<float, TonalityAnalysis::kFeatures> mean;
  std::array<float, TonalityAnalysis::kFeatures> scale;
  std::array<std::array<float, TonalityAnalysis::kFeatures>, kHidden> hiddenWeights;
  std::array<float, kHidden> hiddenBias;
  std::array<float, kHidden> outputWeights;
  float outputBias;
  // The filter: the chance per frame that music starts or stops, the
  // exponent that tempers each frame's evidence, and the bounds of a
  // frame's answer.
  float switchProbability;
  float evidenceExponent;
  float answerFloor;
};
const MusicModel& musicModel();

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_MUSIC_TONALITY_ANALYSIS_H_
