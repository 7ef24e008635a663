#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_MERGE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_MERGE_H_

// Joins freshly decoded audio to a concealment: finds where the new audio
// best continues the concealed signal, cross-fades into it and raises the
// level smoothly. Rebuilt on every sample-rate change. Used by NetEqImpl
// under its lock on the playout thread.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"

namespace webrtc {

class Merge {
 public:
  // `expand` and `sync_buffer` are not owned and outlive the merge.
  Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer);
  Merge(const Merge&) = delete;
  Merge& operator=(const Merge&) = delete;
  virtual ~Merge();

  // Merges `input_length` interleaved samples into the concealment; the
  // part that replaces the sync buffer's unplayed samples is written back
  // there, the rest goes to `output`. Returns the samples per channel added
  // beyond those taken back from the sync buffer.
  virtual size_t Process(int16_t* input, size_t input_length, AudioMultiVector* output);
  virtual size_t RequiredFutureSamples();

 protected:
  const int fs_hz_;
  const size_t num_channels_;

 private:
  static constexpr size_t kMaxSampleRate = 48000;
  static constexpr size_t kExpandDownsampLength = 100;
  static constexpr size_t kInputDownsampLength = 40;
  static constexpr size_t kMaxCorrelationLength = 60;

  // The unplayed sync buffer followed by concealment periods; returns its
  // length and sets the sync buffer's unplayed length and the period.
  size_t GetExpandedSignal(size_t* old_length, size_t* expand_period);
  // The level (Q14) that brings `input` down to `expanded_signal`'s energy.
  int16_t SignalScaling(const int16_t* input, size_t input_length,
                        const int16_t* expanded_signal) const;
  void Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                  size_t expanded_length);
  size_t CorrelateAndPeakSearch(size_t start_position, size_t input_length, size_t expand_period);

  const int fs_mult_;
  const size_t timestamps_per_call_;
  Expand* expand_;
  SyncBuffer* sync_buffer_;
  int16_t expanded_downsampled_[kExpandDownsampLength];
  int16_t input_downsampled_[kInputDownsampLength];
  AudioMultiVector expanded_;
  std::vector<int16_t> temp_data_;
  // Working buffers kept between merges so that a merge allocates nothing
  // once they have reached their size.
  AudioMultiVector input_vector_;
  AudioMultiVector expanded_period_;
  std::vector<int16_t> expanded_channel_;
  std::vector<int16_t> input_channel_;
  std::vector<int16_t> correlation16_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_MERGE_H_
