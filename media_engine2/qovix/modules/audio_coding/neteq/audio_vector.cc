#include "media_engine2/qovix/modules/audio_coding/neteq/audio_vector.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace webrtc {

namespace {
constexpr size_t kDefaultInitialSize = 10;
}  // namespace

AudioVector::AudioVector() : AudioVector(kDefaultInitialSize) { Clear(); }

AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size + 1]), capacity_(initial_size + 1), end_index_(initial_size) {
  std::fill(array_.get(), array_.get() + capacity_, int16_t{0});
}

AudioVector::~AudioVector() = default;

void AudioVector::Clear() { begin_index_ = end_index_ = 0; }

void AudioVector::CopyTo(AudioVector* copy_to) const {
  if (!copy_to) return;
  copy_to->Reserve(Size());
  CopyTo(Size(), 0, copy_to->array_.get());
  copy_to->begin_index_ = 0;
  copy_to->end_index_ = Size();
}

void AudioVector::CopyTo(size_t length, size_t position, int16_t* out) const {
  position = std::min(position, Size());
  length = std::min(length, Size() - position);
  if (length == 0) return;
  const size_t copy_index = (begin_index_ + position) % capacity_;
  const size_t first_chunk = std::min(length, capacity_ - copy_index);
  memcpy(out, &array_[copy_index], first_chunk * sizeof(int16_t));
  if (first_chunk < length) {
    memcpy(&out[first_chunk], &array_[0], (length - first_chunk) * sizeof(int16_t));
  }
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t length = prepend_this.Size();
  if (length == 0) return;
  // Copied aside first: `prepend_this` may be this vector.
  std::vector<int16_t> samples(length);
  prepend_this.CopyTo(length, 0, samples.data());
  PushFront(samples.data(), length);
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  if (length == 0) return;
  Reserve(Size() + length);
  const size_t first_chunk = std::min(length, begin_index_);
  memcpy(&array_[begin_index_ - first_chunk], &prepend_this[length - first_chunk],
         first_chunk * sizeof(int16_t));
  const size_t remaining = length - first_chunk;
  if (remaining > 0) {
    memcpy(&array_[capacity_ - remaining], prepend_this, remaining * sizeof(int16_t));
  }
  begin_index_ = (begin_index_ + capacity_ - length) % capacity_;
}

void AudioVector::PushBack(const AudioVector& append_this) {
  PushBack(append_this, append_this.Size(), 0);
}

void AudioVector::PushBack(const AudioVector& append_this, size_t length, size_t position) {
  position = std::min(position, append_this.Size());
  length = std::min(length, append_this.Size() - position);
  if (length == 0) return;
  std::vector<int16_t> samples(length);
  append_this.CopyTo(length, position, samples.data());
  PushBack(samples.data(), length);
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  Reserve(Size() + length);
  const size_t first_chunk = std::min(length, capacity_ - end_index_);
  memcpy(&array_[end_index_], append_this, first_chunk * sizeof(int16_t));
  const size_t remaining = length - first_chunk;
  if (remaining > 0) memcpy(&array_[0], &append_this[first_chunk], remaining * sizeof(int16_t));
  end_index_ = (end_index_ + length) % capacity_;
}

void AudioVector::PopFront(size_t length) {
  length = std::min(length, Size());
  begin_index_ = (begin_index_ + length) % capacity_;
}

void AudioVector::PopBack(size_t length) {
  length = std::min(length, Size());
  end_index_ = (end_index_ + capacity_ - length) % capacity_;
}

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  InsertZerosByPushBack(extra_length, Size());
}

void AudioVector::InsertAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  if (position <= Size() - position) {
    InsertByPushFront(insert_this, length, position);
  } else {
    InsertByPushBack(insert_this, length, position);
  }
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  if (position <= Size() - position) {
    InsertZerosByPushFront(length, position);
  } else {
    InsertZerosByPushBack(length, position);
  }
}

void AudioVector::OverwriteAt(const AudioVector& insert_this, size_t length, size_t position) {
  length = std::min(length, insert_this.Size());
  if (length == 0) return;
  std::vector<int16_t> samples(length);
  insert_this.CopyTo(length, 0, samples.data());
  OverwriteAt(samples.data(), length, position);
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  const size_t new_size = std::max(Size(), position + length);
  Reserve(new_size);
  const size_t overwrite_index = (begin_index_ + position) % capacity_;
  const size_t first_chunk = std::min(length, capacity_ - overwrite_index);
  memcpy(&array_[overwrite_index], insert_this, first_chunk * sizeof(int16_t));
  const size_t remaining = length - first_chunk;
  if (remaining > 0) memcpy(&array_[0], &insert_this[first_chunk], remaining * sizeof(int16_t));
  end_index_ = (begin_index_ + new_size) % capacity_;
}

void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  const size_t fade = std::min({fade_length, Size(), append_this.Size()});
  const size_t position = Size() - fade;
  const int alpha_step = 16384 / (static_cast<int>(fade) + 1);
  int alpha = 16384;
  for (size_t i = 0; i < fade; ++i) {
    alpha -= alpha_step;
    int16_t& own = (*this)[position + i];
    own = static_cast<int16_t>((alpha * own + (16384 - alpha) * append_this[i] + 8192) >> 14);
  }
  PushBack(append_this, append_this.Size() - fade, fade);
}

size_t AudioVector::Size() const { return (end_index_ + capacity_ - begin_index_) % capacity_; }

bool AudioVector::Empty() const { return begin_index_ == end_index_; }

const int16_t& AudioVector::operator[](size_t index) const {
  return array_[(begin_index_ + index) % capacity_];
}

int16_t& AudioVector::operator[](size_t index) {
  return array_[(begin_index_ + index) % capacity_];
}

void AudioVector::Reserve(size_t n) {
  if (capacity_ > n) return;
  const size_t length = Size();
  std::unique_ptr<int16_t[]> grown(new int16_t[n + 1]);
  CopyTo(length, 0, grown.get());
  array_ = std::move(grown);
  begin_index_ = 0;
  end_index_ = length;
  capacity_ = n + 1;
}

void AudioVector::InsertByPushBack(const int16_t* insert_this, size_t length, size_t position) {
  const size_t move_chunk = Size() - position;
  std::vector<int16_t> tail(move_chunk);
  CopyTo(move_chunk, position, tail.data());
  PopBack(move_chunk);
  PushBack(insert_this, length);
  PushBack(tail.data(), move_chunk);
}

void AudioVector::InsertByPushFront(const int16_t* insert_this, size_t length, size_t position) {
  std::vector<int16_t> head(position);
  CopyTo(position, 0, head.data());
  PopFront(position);
  PushFront(insert_this, length);
  PushFront(head.data(), position);
}

void AudioVector::InsertZerosByPushBack(size_t length, size_t position) {
  const std::vector<int16_t> zeros(length, 0);
  InsertByPushBack(zeros.data(), length, position);
}

void AudioVector::InsertZerosByPushFront(size_t length, size_t position) {
  const std::vector<int16_t> zeros(length, 0);
  InsertByPushFront(zeros.data(), length, position);
}

}  // namespace webrtc
