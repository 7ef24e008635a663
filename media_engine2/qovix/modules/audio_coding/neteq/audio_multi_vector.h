#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_AUDIO_MULTI_VECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_AUDIO_MULTI_VECTOR_H_

// One AudioVector per channel, kept the same length. Operations that take
// another multi-vector do nothing when the channel counts differ. Used under
// the jitter buffer's lock only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_vector.h"

namespace webrtc {

class AudioMultiVector {
 public:
  // `num_channels` channels (0 counts as 1) of empty vectors.
  explicit AudioMultiVector(size_t num_channels);
  // `num_channels` channels of `initial_size` zero samples each.
  AudioMultiVector(size_t num_channels, size_t initial_size);
  AudioMultiVector(const AudioMultiVector&) = delete;
  AudioMultiVector& operator=(const AudioMultiVector&) = delete;
  virtual ~AudioMultiVector();

  virtual void Clear();
  // Clears, then `length` zeros per channel.
  virtual void Zeros(size_t length);
  virtual void CopyTo(AudioMultiVector* copy_to) const;
  // De-interleaves length / Channels() frames onto the end of the channels.
  virtual void PushBackInterleaved(const int16_t* append_this, size_t length);
  virtual void PushBack(const AudioMultiVector& append_this);
  // Appends the samples of `append_this` from `index` (clamped to its last
  // sample) on.
  virtual void PushBackFromIndex(const AudioMultiVector& append_this, size_t index);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  // Interleaves up to `length` frames into `destination`; returns the number
  // of samples written (frames times channels).
  virtual size_t ReadInterleaved(size_t length, int16_t* destination) const;
  virtual size_t ReadInterleavedFromIndex(size_t start_index, size_t length,
                                          int16_t* destination) const;
  // The last min(length, Size()) frames.
  virtual size_t ReadInterleavedFromEnd(size_t length, int16_t* destination) const;
  virtual void OverwriteAt(const AudioMultiVector& insert_this, size_t length, size_t position);
  virtual void CrossFade(const AudioMultiVector& append_this, size_t fade_length);
  virtual size_t Channels() const;
  // Samples per channel (of channel 0).
  virtual size_t Size() const;
  // Extends every channel shorter than `required_size` to that size.
  virtual void AssertSize(size_t required_size);
  virtual bool Empty() const;
  virtual void CopyChannel(size_t from_channel, size_t to_channel);

  const AudioVector& operator[](size_t index) const;
  AudioVector& operator[](size_t index);

 protected:
  std::vector<std::unique_ptr<AudioVector>> channels_;
  size_t num_channels_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_AUDIO_MULTI_VECTOR_H_
