#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_

// The jitter buffer's output history: a fixed-length multi-channel vector
// holding played samples (before next_index) and samples not yet played
// (from next_index on). Pushing new audio at the back drops as much from the
// front. Used under the jitter buffer's lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/webrtc/api/audio_frame.h"

namespace webrtc {

class SyncBuffer : public AudioMultiVector {
 public:
  SyncBuffer(size_t channels, size_t length)
      : AudioMultiVector(channels, length), next_index_(length) {}

  // Samples not yet played.
  size_t FutureLength() const;
  // Appends `append_this` and drops as many samples from the front.
  void PushBack(const AudioMultiVector& append_this) override;
  void PushFrontZeros(size_t length);
  // Inserts zeros at `position`, dropping as many from the end.
  virtual void InsertZerosAtIndex(size_t length, size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t length, size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t position);
  // Moves up to `requested_len` unplayed samples per channel into `output`
  // (interleaved); false when `output` is null.
  bool GetNextAudioInterleaved(size_t requested_len, AudioFrame* output);
  void IncreaseEndTimestamp(uint32_t increment);
  // Zeros everything and marks it all played.
  void Flush();

  const AudioVector& Channel(size_t n) const { return *channels_[n]; }
  AudioVector& Channel(size_t n) { return *channels_[n]; }

  size_t next_index() const { return next_index_; }
  void set_next_index(size_t value);
  uint32_t end_timestamp() const { return end_timestamp_; }
  void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
  size_t dtmf_index() const { return dtmf_index_; }
  void set_dtmf_index(size_t value);

 private:
  size_t next_index_;
  uint32_t end_timestamp_ = 0;
  size_t dtmf_index_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_SYNC_BUFFER_H_
