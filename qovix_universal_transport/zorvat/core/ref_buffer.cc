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

void RefBuffer::Free() {
  this->~RefBuffer();
  free(this);
}

RefBufferSlice RefBufferSlice::Allocate(uint32_t size) {
  RefBufferSlice slice;
  void* block = malloc(sizeof(RefBuffer) + size);
  if (block == nullptr) return slice;
  RefBuffer* buffer = new (block) RefBuffer(size);
  buffer->ref_count_.store(1, std::memory_order_relaxed);
  slice.buffer_ = buffer;
  slice.end_ = size;
  return slice;
}

RefBufferSlice::RefBufferSlice(RefBuffer* buffer) {
  if (buffer == nullptr) return;
  buffer->AddRef();
  buffer_ = buffer;
  end_ = std::min(buffer->size(), kMaxRefBufferSliceLength);
}

RefBufferSlice RefBufferArena::Copy(const void* data, uint32_t n) {
  RefBufferSlice out;
  if (n > kMaxRefBufferSliceLength) return out;
  if (n > block_size_ / 4) {
    out.Reset(RefBuffer::CreateCopy(data, n));
    return out;
  }
  if (!MakeRoom(n)) return out;
  if (n > 0) memcpy(current_.buffer()->data() + used_, data, n);
  out = current_;
  out.RemovePrefix(used_);
  out.SetLength(n);
  used_ += n;
  return out;
}

bool RefBufferArena::MakeRoom(uint32_t n) {
  // A count of 1 is the arena's own reference: every copy cut from the block
  // is gone (the drop that made it 1 ordered their reads before this load).
  if (current_.buffer() != nullptr && current_.buffer()->ref_count() == 1) used_ = 0;
  if (current_.buffer() != nullptr && current_.buffer()->size() - used_ >= n) return true;
  if (spare_.buffer() != nullptr && spare_.buffer()->ref_count() == 1) {
    std::swap(current_, spare_);
    used_ = 0;
    return true;
  }
  RefBuffer* block = RefBuffer::Create(block_size_);
  if (block == nullptr) return false;
  // The full block waits as the spare; one still held before it is let go.
  spare_ = std::move(current_);
  current_.Reset(block);
  used_ = 0;
  return true;
}

}  // namespace zorvat
}  // namespace qovix
