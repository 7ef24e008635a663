#include "media_engine2/webrtc/common_audio/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace webrtc {

RingBuffer* RingBufferCreate(size_t element_count, size_t element_size) {
  if (element_count == 0 || element_size == 0) return nullptr;
  if (element_count > std::numeric_limits<size_t>::max() / element_size ||
      element_count > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  auto* self = new (std::nothrow) RingBuffer();
  if (self == nullptr) return nullptr;
  self->data = new (std::nothrow) char[element_count * element_size];
  if (self->data == nullptr) {
    delete self;
    return nullptr;
  }
  self->element_count = element_count;
  self->element_size = element_size;
  RingBufferInit(self);
  return self;
}

void RingBufferInit(RingBuffer* self) {
  self->read_pos = 0;
  self->write_pos = 0;
  self->rw_wrap = RingWrap::kSameWrap;
  std::memset(self->data, 0, self->element_count * self->element_size);
}

void RingBufferFree(RingBuffer* self) {
  if (self == nullptr) return;
  delete[] self->data;
  delete self;
}

size_t RingBufferAvailableRead(const RingBuffer* self) {
  if (self == nullptr) return 0;
  if (self->rw_wrap == RingWrap::kSameWrap) return self->write_pos - self->read_pos;
  return self->element_count - self->read_pos + self->write_pos;
}

size_t RingBufferAvailableWrite(const RingBuffer* self) {
  if (self == nullptr) return 0;
  return self->element_count - RingBufferAvailableRead(self);
}

size_t RingBufferRead(RingBuffer* self, void** data_ptr, void* data, size_t element_count) {
  if (self == nullptr || data == nullptr) return 0;
  const size_t n = std::min(element_count, RingBufferAvailableRead(self));
  const size_t margin = self->element_count - self->read_pos;
  const size_t size = self->element_size;
  char* at_read = self->data + self->read_pos * size;
  if (n > margin) {
    std::memcpy(data, at_read, margin * size);
    std::memcpy(static_cast<char*>(data) + margin * size, self->data, (n - margin) * size);
    if (data_ptr != nullptr) *data_ptr = data;
  } else if (data_ptr != nullptr) {
    *data_ptr = at_read;
  } else if (n > 0) {
    std::memcpy(data, at_read, n * size);
  }
  if (n == 0 && data_ptr != nullptr) *data_ptr = nullptr;
  RingBufferMoveReadPtr(self, static_cast<int>(n));
  return n;
}

size_t RingBufferWrite(RingBuffer* self, const void* data, size_t element_count) {
  if (self == nullptr || data == nullptr) return 0;
  const size_t n = std::min(element_count, RingBufferAvailableWrite(self));
  const size_t margin = self->element_count - self->write_pos;
  const size_t size = self->element_size;
  const char* in = static_cast<const char*>(data);
  size_t rest = n;
  if (n > margin) {
    std::memcpy(self->data + self->write_pos * size, in, margin * size);
    self->write_pos = 0;
    self->rw_wrap = RingWrap::kDifferentWrap;
    in += margin * size;
    rest = n - margin;
  }
  if (rest > 0) std::memcpy(self->data + self->write_pos * size, in, rest * size);
  self->write_pos += rest;
  return n;
}

int RingBufferMoveReadPtr(RingBuffer* self, int element_count) {
  if (self == nullptr) return 0;
  // Sizes are capped at INT_MAX at creation, so both fit an int.
  const int readable = static_cast<int>(RingBufferAvailableRead(self));
  const int free_elements = static_cast<int>(RingBufferAvailableWrite(self));
  element_count = std::max(-free_elements, std::min(element_count, readable));
  const long long count = static_cast<long long>(self->element_count);
  long long pos = static_cast<long long>(self->read_pos) + element_count;
  if (pos > count) {
    pos -= count;
    self->rw_wrap = RingWrap::kSameWrap;
  }
  if (pos < 0) {
    pos += count;
    self->rw_wrap = RingWrap::kDifferentWrap;
  }
  self->read_pos = static_cast<size_t>(pos);
  return element_count;
}

}  // namespace webrtc
