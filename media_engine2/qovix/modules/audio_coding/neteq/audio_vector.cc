#include "media_engine2/qovix/modules/audio_coding/neteq/audio_vector.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

namespace {
constexpr size_t kDefaultInitialSize = 10;

// Strided copies with the common stride known at compile time, so that
// they run as vector shuffles rather than one sample at a time.
template <size_t kStride>
void GatherStrided(const int16_t* source, size_t length, int16_t* out) {
  for (size_t i = 0; i < length; ++i) out[i] = source[i * kStride];
}
void GatherStrided(const int16_t* source, size_t length, size_t stride, int16_t* out) {
  if (stride == 2) return GatherStrided<2>(source, length, out);
  for (size_t i = 0; i < length; ++i) out[i] = source[i * stride];
}
template <size_t kStride>
void ScatterStrided(const int16_t* source, size_t length, int16_t* out) {
  for (size_t i = 0; i < length; ++i) out[i * kStride] = source[i];
}
void ScatterStrided(const int16_t* source, size_t length, size_t stride, int16_t* out) {
  if (stride == 2) return ScatterStrided<2>(source, length, out);
  for (size_t i = 0; i < length; ++i) out[i * stride] = source[i];
}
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
  VisitRuns(length, position, [&out](const int16_t* run, size_t count) {
    memcpy(out, run, count * sizeof(int16_t));
    out += count;
  });
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t length = prepend_this.Size();
  if (length == 0) return;
  InsertByPushFront(nullptr, length, 0);
  if (&prepend_this == this) {
    // The gap is filled from the old samples, now `length` further on.
    for (size_t i = 0; i < length; ++i) (*this)[i] = (*this)[i + length];
  } else {
    WriteRuns(prepend_this, length, 0);
  }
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
  // Room first, so that a source that is this vector stays where it is; the
  // appended samples then land in free space, never over the source.
  Reserve(Size() + length);
  append_this.VisitRuns(length, position,
                        [this](const int16_t* run, size_t count) { PushBack(run, count); });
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

void AudioVector::PushBackStrided(const int16_t* source, size_t length, size_t stride) {
  if (length == 0) return;
  Reserve(Size() + length);
  // The free room runs from end_index_ to the array's end, then from its
  // start.
  const size_t first_chunk = std::min(length, capacity_ - end_index_);
  GatherStrided(source, first_chunk, stride, &array_[end_index_]);
  const size_t remaining = length - first_chunk;
  if (remaining > 0) GatherStrided(source + first_chunk * stride, remaining, stride, &array_[0]);
  end_index_ = (end_index_ + length) % capacity_;
}

void AudioVector::CopyStridedTo(size_t length, size_t position, int16_t* out, size_t stride) const {
  size_t index = (begin_index_ + position) % capacity_;
  while (length > 0) {
    const size_t run = std::min(length, capacity_ - index);
    ScatterStrided(&array_[index], run, stride, out);
    out += run * stride;
    length -= run;
    index = 0;
  }
}

void AudioVector::PushBackDeinterleaved(const int16_t* source, size_t length, AudioVector* left,
                                        AudioVector* right) {
  if (length == 0) return;
  left->Reserve(left->Size() + length);
  right->Reserve(right->Size() + length);
  size_t left_index = left->end_index_;
  size_t right_index = right->end_index_;
  while (length > 0) {
    const size_t run =
        std::min({length, left->capacity_ - left_index, right->capacity_ - right_index});
    int16_t* const left_run = &left->array_[left_index];
    int16_t* const right_run = &right->array_[right_index];
    for (size_t i = 0; i < run; ++i) {
      left_run[i] = source[2 * i];
      right_run[i] = source[2 * i + 1];
    }
    source += 2 * run;
    length -= run;
    left_index = (left_index + run) % left->capacity_;
    right_index = (right_index + run) % right->capacity_;
  }
  left->end_index_ = left_index;
  right->end_index_ = right_index;
}

void AudioVector::CopyInterleavedTo(const AudioVector& left, const AudioVector& right,
                                    size_t length, size_t position, int16_t* out) {
  size_t left_index = (left.begin_index_ + position) % left.capacity_;
  size_t right_index = (right.begin_index_ + position) % right.capacity_;
  while (length > 0) {
    const size_t run =
        std::min({length, left.capacity_ - left_index, right.capacity_ - right_index});
    const int16_t* const left_run = &left.array_[left_index];
    const int16_t* const right_run = &right.array_[right_index];
    for (size_t i = 0; i < run; ++i) {
      out[2 * i] = left_run[i];
      out[2 * i + 1] = right_run[i];
    }
    out += 2 * run;
    length -= run;
    left_index = (left_index + run) % left.capacity_;
    right_index = (right_index + run) % right.capacity_;
  }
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
  InsertByPushBack(nullptr, extra_length, Size());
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
    InsertByPushFront(nullptr, length, position);
  } else {
    InsertByPushBack(nullptr, length, position);
  }
}

void AudioVector::OverwriteAt(const AudioVector& insert_this, size_t length, size_t position) {
  length = std::min(length, insert_this.Size());
  if (length == 0) return;
  position = std::min(Size(), position);
  const size_t new_size = std::max(Size(), position + length);
  Reserve(new_size);
  end_index_ = (begin_index_ + new_size) % capacity_;
  if (&insert_this == this) {
    // The first samples copied further on, overlapping: back to front.
    for (size_t i = length; i-- > 0;) (*this)[position + i] = (*this)[i];
  } else {
    WriteRuns(insert_this, length, position);
  }
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  position = std::min(Size(), position);
  const size_t new_size = std::max(Size(), position + length);
  Reserve(new_size);
  end_index_ = (begin_index_ + new_size) % capacity_;
  WriteAt(insert_this, length, position);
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

void AudioVector::WriteAt(const int16_t* samples, size_t length, size_t position) {
  if (length == 0) return;
  const size_t index = (begin_index_ + position) % capacity_;
  const size_t first_chunk = std::min(length, capacity_ - index);
  const size_t remaining = length - first_chunk;
  if (samples != nullptr) {
    memcpy(&array_[index], samples, first_chunk * sizeof(int16_t));
    if (remaining > 0) memcpy(&array_[0], &samples[first_chunk], remaining * sizeof(int16_t));
  } else {
    std::fill_n(&array_[index], first_chunk, int16_t{0});
    std::fill_n(&array_[0], remaining, int16_t{0});
  }
}

void AudioVector::WriteRuns(const AudioVector& source, size_t length, size_t position) {
  source.VisitRuns(length, 0, [this, &position](const int16_t* run, size_t count) {
    WriteAt(run, count, position);
    position += count;
  });
}

// Both inserts grow in place: the samples on one side of `position` move
// by `length`, then the gap is written (zeros when `insert_this` is null).
void AudioVector::InsertByPushBack(const int16_t* insert_this, size_t length, size_t position) {
  const size_t move_chunk = Size() - position;
  Reserve(Size() + length);
  end_index_ = (end_index_ + length) % capacity_;
  for (size_t i = move_chunk; i-- > 0;) (*this)[position + length + i] = (*this)[position + i];
  WriteAt(insert_this, length, position);
}

void AudioVector::InsertByPushFront(const int16_t* insert_this, size_t length, size_t position) {
  Reserve(Size() + length);
  begin_index_ = (begin_index_ + capacity_ - length) % capacity_;
  for (size_t i = 0; i < position; ++i) (*this)[i] = (*this)[i + length];
  WriteAt(insert_this, length, position);
}

}  // namespace webrtc
