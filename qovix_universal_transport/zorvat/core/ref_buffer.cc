#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qovix {
namespace zorvat {

RefBuffer* RefBuffer::Create(uint32_t size) {
  void* block = malloc(sizeof(RefBuffer) + size);
  if (block == nullptr) return nullptr;
  return new (block) RefBuffer(size);
}

RefBuffer* RefBuffer::CreateCopy(const void* data, uint32_t size) {
  RefBuffer* buffer = Create(size);
  if (buffer != nullptr && size > 0) memcpy(buffer->data(), data, size);
  return buffer;
}

void RefBuffer::Free() {
  this->~RefBuffer();
  free(this);
}

RefBufferSlice::RefBufferSlice(RefBuffer* buffer) {
  if (buffer == nullptr) return;
  buffer->AddRef();
  buffer_ = buffer;
  end_ = std::min(buffer->size(), kMaxRefBufferSliceLength);
}

RefBufferSlice& RefBufferSlice::operator=(const RefBufferSlice& other) {
  if (this == &other) return *this;
  if (buffer_ != other.buffer_) {
    // Take the new reference first: `other` may hold the last one to a
    // buffer this slice releases.
    if (other.buffer_ != nullptr) other.buffer_->AddRef();
    if (buffer_ != nullptr) buffer_->Release();
    buffer_ = other.buffer_;
  }
  begin_ = other.begin_;
  end_ = other.end_;
  return *this;
}

void RefBufferSlice::Reset(RefBuffer* buffer) {
  if (buffer != nullptr) buffer->AddRef();
  if (buffer_ != nullptr) buffer_->Release();
  buffer_ = buffer;
  begin_ = 0;
  end_ = buffer != nullptr ? buffer->size() : 0;
}

}  // namespace zorvat
}  // namespace qovix
