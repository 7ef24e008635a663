#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rtc {

SharedByteBuffer::Storage::Storage(size_t size, size_t capacity)
    : size(size), capacity(capacity), data(new uint8_t[capacity]) {}

SharedByteBuffer::SharedByteBuffer(size_t size) : SharedByteBuffer(size, size) {}

SharedByteBuffer::SharedByteBuffer(size_t size, size_t capacity) {
  capacity = std::max(size, capacity);
  if (capacity > 0) storage_ = new Storage(size, capacity);
}

SharedByteBuffer::SharedByteBuffer(const std::string& bytes)
    : SharedByteBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

SharedByteBuffer::SharedByteBuffer(const uint8_t* data, size_t size) : SharedByteBuffer(size) {
  if (size > 0) memcpy(storage_->data.get(), data, size);
}

SharedByteBuffer::SharedByteBuffer(const SharedByteBuffer& other) : storage_(other.storage_) {
  if (storage_ != nullptr) {
    storage_->references.fetch_add(1, std::memory_order_relaxed);
  } else if (other.borrowed_ != nullptr) {
    // The lender's bytes may be gone when the copy is read.
    storage_ = new Storage(other.borrowed_size_, other.borrowed_size_);
    memcpy(storage_->data.get(), other.borrowed_, other.borrowed_size_);
  }
}

SharedByteBuffer& SharedByteBuffer::operator=(const SharedByteBuffer& other) {
  if (this == &other) return *this;
  if (other.borrowed_ != nullptr) return *this = SharedByteBuffer(other);
  if (storage_ != other.storage_) {
    if (other.storage_ != nullptr)
      other.storage_->references.fetch_add(1, std::memory_order_relaxed);
    if (storage_ != nullptr) Release(storage_);
    storage_ = other.storage_;
  }
  borrowed_ = nullptr;
  borrowed_size_ = 0;
  return *this;
}

void SharedByteBuffer::Release(Storage* storage) {
  if (storage->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete storage;
  }
}

uint8_t* SharedByteBuffer::MutableData() {
  if (IsShared()) ReplaceWithCopy(capacity(), size());
  return storage_ != nullptr ? storage_->data.get() : nullptr;
}

void SharedByteBuffer::ReplaceWithCopy(size_t capacity, size_t keep) {
  Storage* copy = new Storage(std::min({size(), capacity, keep}), capacity);
  if (copy->size > 0) memcpy(copy->data.get(), cdata(), copy->size);
  if (storage_ != nullptr) Release(storage_);
  storage_ = copy;
  borrowed_ = nullptr;
  borrowed_size_ = 0;
}

void SharedByteBuffer::SetSize(size_t size) {
  if (IsShared()) ReplaceWithCopy(std::max(capacity(), size), size);
  if (storage_ == nullptr) {
    if (size > 0) storage_ = new Storage(size, size);
    return;
  }
  if (storage_->capacity < size) {
    const size_t grown = std::max(size, storage_->capacity + storage_->capacity / 2);
    Storage* bigger = new Storage(storage_->size, grown);
    if (storage_->size > 0) memcpy(bigger->data.get(), storage_->data.get(), storage_->size);
    Release(storage_);
    storage_ = bigger;
  }
  storage_->size = size;
}

void SharedByteBuffer::CloneWithCapacity(size_t capacity) {
  if (IsShared()) ReplaceWithCopy(std::max(capacity, size()), size());
}

bool SharedByteBuffer::operator==(const SharedByteBuffer& other) const {
  if (storage_ != nullptr && storage_ == other.storage_) return true;
  return size() == other.size() && (size() == 0 || memcmp(cdata(), other.cdata(), size()) == 0);
}

}  // namespace rtc
