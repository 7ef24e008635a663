#include "media_engine2/webrtc/common_audio/sample_fifo.h"

#include <algorithm>
#include <cstring>

namespace webrtc {

namespace {
// Extra room a ring takes when it grows, beyond what the push needs.
constexpr size_t kRingGrowthSlack = 960;
}  // namespace

SampleFifo::SampleFifo(size_t capacity, Layout layout, size_t max_capacity)
    : storage_(std::min(capacity, max_capacity)),
      ring_(layout == Layout::kRing),
      max_capacity_(max_capacity) {}

void SampleFifo::DropOldest(size_t count) {
  count = std::min(count, size_);
  if (count == 0) return;
  read_ = ring_ ? (read_ + count) % storage_.size() : read_ + count;
  size_ -= count;
  dropped_ += count;
}

void SampleFifo::Grow(size_t needed) {
  size_t grown = ring_ ? std::max(needed + kRingGrowthSlack, 2 * storage_.size()) : 2 * needed;
  grown = std::min(grown, max_capacity_);
  std::vector<int16_t> next(grown);
  // The held samples move to the front, in order (a ring's in two runs when
  // they wrap).
  if (size_ > 0) {
    const size_t first = ring_ ? std::min(size_, storage_.size() - read_) : size_;
    std::memcpy(next.data(), storage_.data() + read_, first * sizeof(int16_t));
    if (first < size_) {
      std::memcpy(next.data() + first, storage_.data(), (size_ - first) * sizeof(int16_t));
    }
  }
  storage_.swap(next);
  read_ = 0;
}

void SampleFifo::Push(const int16_t* samples, size_t count) {
  if (count == 0) return;
  if (count > max_capacity_) {
    // Only the newest samples can be kept.
    dropped_ += count - max_capacity_;
    samples += count - max_capacity_;
    count = max_capacity_;
  }
  if (size_ + count > max_capacity_) DropOldest(size_ + count - max_capacity_);
  if (size_ + count > storage_.size()) Grow(size_ + count);
  if (!ring_) {
    if (read_ > 0 && size_ > 0) {
      std::memmove(storage_.data(), storage_.data() + read_, size_ * sizeof(int16_t));
    }
    read_ = 0;
    std::memcpy(storage_.data() + size_, samples, count * sizeof(int16_t));
    size_ += count;
    return;
  }
  size_t write = (read_ + size_) % storage_.size();
  size_t left = count;
  while (left > 0) {
    const size_t run = std::min(left, storage_.size() - write);
    std::memcpy(storage_.data() + write, samples, run * sizeof(int16_t));
    samples += run;
    left -= run;
    write = (write + run) % storage_.size();
  }
  size_ += count;
}

bool SampleFifo::Pull(int16_t* out, size_t count) {
  if (count > size_) {
    std::fill(out, out + count, int16_t{0});
    return false;
  }
  size_t left = count;
  while (left > 0) {
    const size_t run = ring_ ? std::min(left, storage_.size() - read_) : left;
    std::memcpy(out, storage_.data() + read_, run * sizeof(int16_t));
    out += run;
    left -= run;
    read_ = ring_ ? (read_ + run) % storage_.size() : read_ + run;
  }
  size_ -= count;
  return true;
}

}  // namespace webrtc
