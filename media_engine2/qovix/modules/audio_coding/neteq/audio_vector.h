#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_AUDIO_VECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_AUDIO_VECTOR_H_

// A growable ring buffer of 16-bit samples: the per-channel container of the
// jitter buffer's signal path. The ring holds capacity - 1 samples (begin ==
// end means empty); it grows to exactly the size needed and never shrinks.
// Positions beyond the size are clamped to the size. Used under the jitter
// buffer's lock only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class AudioVector {
 public:
  AudioVector();
  // `initial_size` zero samples.
  explicit AudioVector(size_t initial_size);
  AudioVector(const AudioVector&) = delete;
  AudioVector& operator=(const AudioVector&) = delete;
  virtual ~AudioVector();

  virtual void Clear();
  // Replaces the contents of `copy_to` with this vector's samples.
  virtual void CopyTo(AudioVector* copy_to) const;
  // Copies min(length, size - position) samples from `position` to `out`.
  virtual void CopyTo(size_t length, size_t position, int16_t* out) const;
  virtual void PushFront(const AudioVector& prepend_this);
  virtual void PushFront(const int16_t* prepend_this, size_t length);
  virtual void PushBack(const AudioVector& append_this);
  // Appends `length` samples of `append_this` starting at `position`.
  virtual void PushBack(const AudioVector& append_this, size_t length, size_t position);
  virtual void PushBack(const int16_t* append_this, size_t length);
  // Appends `length` samples taken `stride` apart from `source` (one
  // channel of interleaved audio).
  void PushBackStrided(const int16_t* source, size_t length, size_t stride);
  // Writes samples [position, position + length), read as operator[] reads
  // them, to every `stride`-th element of `out` (one channel of interleaved
  // audio).
  void CopyStridedTo(size_t length, size_t position, int16_t* out, size_t stride) const;
  // The two-channel forms of both, one pass for the pair: `left` and
  // `right` take the even and odd samples of `source`, or give them to
  // `out`.
  static void PushBackDeinterleaved(const int16_t* source, size_t length, AudioVector* left,
                                    AudioVector* right);
  static void CopyInterleavedTo(const AudioVector& left, const AudioVector& right, size_t length,
                                size_t position, int16_t* out);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  // Appends `extra_length` zeros.
  virtual void Extend(size_t extra_length);
  virtual void InsertAt(const int16_t* insert_this, size_t length, size_t position);
  virtual void InsertZerosAt(size_t length, size_t position);
  // Overwrites from `position`, growing to position + length when needed.
  virtual void OverwriteAt(const AudioVector& insert_this, size_t length, size_t position);
  virtual void OverwriteAt(const int16_t* insert_this, size_t length, size_t position);
  // Fades the last min(fade_length, size, other size) samples into the start
  // of `append_this` (Q14 linear ramp), then appends the rest of it.
  virtual void CrossFade(const AudioVector& append_this, size_t fade_length);
  virtual size_t Size() const;
  virtual bool Empty() const;

  const int16_t& operator[](size_t index) const;
  int16_t& operator[](size_t index);
  size_t Capacity() const { return capacity_; }

 private:
  // Grows to hold at least `n` samples (capacity n + 1 when it must grow).
  void Reserve(size_t n);
  // Insert `length` samples at `position` (zeros when `insert_this` is
  // null), moving the samples behind or before it; no allocation once the
  // capacity suffices.
  void InsertByPushBack(const int16_t* insert_this, size_t length, size_t position);
  void InsertByPushFront(const int16_t* insert_this, size_t length, size_t position);
  // Writes over samples [position, position + length), which must exist
  // (zeros when `samples` is null).
  void WriteAt(const int16_t* samples, size_t length, size_t position);
  // Writes the first `length` samples of another vector from `position`.
  void WriteRuns(const AudioVector& source, size_t length, size_t position);
  // Calls fn(run, count) for the at most two contiguous runs holding samples
  // [position, position + length), which must exist.
  template <typename Fn>
  void VisitRuns(size_t length, size_t position, Fn fn) const {
    if (length == 0) return;
    const size_t index = (begin_index_ + position) % capacity_;
    const size_t first_chunk = std::min(length, capacity_ - index);
    fn(&array_[index], first_chunk);
    if (first_chunk < length) fn(&array_[0], length - first_chunk);
  }

  std::unique_ptr<int16_t[]> array_;
  size_t capacity_;
  size_t begin_index_ = 0;
  size_t end_index_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_AUDIO_VECTOR_H_
