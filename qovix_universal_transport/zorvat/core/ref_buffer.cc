#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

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

void RefBuffer::AddRef() { ref_count_.fetch_add(1); }

void RefBuffer::Release() {
  if (ref_count_.fetch_sub(1) == 1) {
    this->~RefBuffer();
    free(this);
  }
}

RefBufferSlice::RefBufferSlice(RefBuffer* buffer) {
  if (buffer == nullptr) return;
  buffer->AddRef();
  buffer_ = buffer;
  end_ = std::min(buffer->size(), kMaxRefBufferSliceLength);
}

RefBufferSlice::RefBufferSlice(const RefBufferSlice& other)
    : buffer_(other.buffer_), begin_(other.begin_), end_(other.end_) {
  if (buffer_ != nullptr) buffer_->AddRef();
}

RefBufferSlice::RefBufferSlice(RefBufferSlice&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)) {}

RefBufferSlice& RefBufferSlice::operator=(const RefBufferSlice& other) {
  if (this == &other) return *this;
  // Take the new reference first: `other` may hold the last one to a buffer
  // this slice releases.
  if (other.buffer_ != nullptr) other.buffer_->AddRef();
  if (buffer_ != nullptr) buffer_->Release();
  buffer_ = other.buffer_;
  begin_ = other.begin_;
  end_ = other.end_;
  return *this;
}

RefBufferSlice& RefBufferSlice::operator=(RefBufferSlice&& other) noexcept {
  if (this == &other) return *this;
  if (buffer_ != nullptr) buffer_->Release();
  buffer_ = std::exchange(other.buffer_, nullptr);
  begin_ = std::exchange(other.begin_, 0);
  end_ = std::exchange(other.end_, 0);
  return *this;
}

RefBufferSlice::~RefBufferSlice() {
  if (buffer_ != nullptr) buffer_->Release();
}

void RefBufferSlice::Reset(RefBuffer* buffer) {
  if (buffer != nullptr) buffer->AddRef();
  if (buffer_ != nullptr) buffer_->Release();
  buffer_ = buffer;
  begin_ = 0;
  end_ = buffer != nullptr ? buffer->size() : 0;
}

uint8_t* RefBufferSlice::SetLength(uint32_t n) {
  if (buffer_ == nullptr) return nullptr;
  // begin + n past 32 bits keeps the end at begin, as the wire code expects.
  const uint64_t wanted = uint64_t{begin_} + n;
  end_ = wanted > UINT32_MAX ? std::min(buffer_->size(), begin_)
                             : static_cast<uint32_t>(std::min<uint64_t>(buffer_->size(), wanted));
  return buffer_->data() + end_;
}

uint8_t* RefBufferSlice::RemovePrefix(uint32_t n) {
  const uint64_t wanted = uint64_t{begin_} + n;
  begin_ = static_cast<uint32_t>(std::min<uint64_t>(end_, wanted));
  return buffer_ != nullptr ? buffer_->data() + begin_ : nullptr;
}

}  // namespace zorvat
}  // namespace qovix
