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

}  // namespace zorvat
}  // namespace qovix
