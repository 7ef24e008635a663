#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_LEVEL_HISTOGRAM_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_LEVEL_HISTOGRAM_H_

// A histogram of 10 ms RMS values in 77 logarithmic bins (13.4 bins per
// decade, bin 15 centred on 1.0), each value weighted by how likely it is
// speech (Q10: 1024 is one frame of certain speech). With a window, only the
// latest entries count, and a burst of at most 7 likely entries that ends in
// an unlikely one is taken out again:
//
//   std::unique_ptr<LevelHistogram> h = LevelHistogram::Create(100);
//   h->Update(rms, voice_probability);   // per 10 ms frame
//   double loudness_rms = h->CurrentRms();
//
// Nothing allocates after creation.
// Thread: the capture thread of its analysis owns it.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class LevelHistogram {
 public:
  static constexpr int kNumBins = 77;
  // Weights at or below this (0.2 in Q10) count as unlikely speech.
  static constexpr int kLowProbabilityThreshold = 204;
  static constexpr int kTransientWidth = 7;
  static constexpr int kProbabilityScale = 1024;

  // Without a window every entry stays until Reset.
  static std::unique_ptr<LevelHistogram> Create();
  // Null for a negative length.
  static std::unique_ptr<LevelHistogram> Create(int window_length);
  ~LevelHistogram();
  LevelHistogram(const LevelHistogram&) = delete;
  LevelHistogram& operator=(const LevelHistogram&) = delete;

  // A probability outside [0, 1] is taken at the nearer end.
  void Update(double rms, double voice_probability);
  // Frames of speech in the histogram.
  double AudioContent() const;
  // The weighted mean of the bin centres.
  double CurrentRms() const;
  void Reset();
  int update_count() const { return update_count_; }

  // For tests and the analysis' diagnostics.
  static double BinCentre(int bin);
  static int BinOf(double rms);
  int64_t bin_weight(int bin) const { return bin_weights_[bin]; }
  int64_t audio_content_q10() const { return audio_content_; }

 private:
  explicit LevelHistogram(int window_length);
  void InsertNewest(int weight, int bin);
  void RemoveTransient();

  int update_count_ = 0;
  int64_t audio_content_ = 0;
  int64_t bin_weights_[kNumBins] = {};
  std::unique_ptr<int32_t[]> window_probabilities_;
  std::unique_ptr<int32_t[]> window_bins_;
  int window_position_ = 0;
  bool window_full_ = false;
  int window_length_ = 0;
  int high_activity_run_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC_LEVEL_HISTOGRAM_H_
