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
  if (storage_ != nullptr) storage_->references.fetch_add(1, std::memory_order_relaxed);
}

SharedByteBuffer::SharedByteBuffer(SharedByteBuffer&& other) noexcept
    : storage_(std::exchange(other.storage_, nullptr)) {}

SharedByteBuffer& SharedByteBuffer::operator=(const SharedByteBuffer& other) {
  if (storage_ != other.storage_) {
    if (other.storage_ != nullptr)
      other.storage_->references.fetch_add(1, std::memory_order_relaxed);
    Release(storage_);
    storage_ = other.storage_;
  }
  return *this;
}

SharedByteBuffer& SharedByteBuffer::operator=(SharedByteBuffer&& other) noexcept {
  if (this != &other) {
    Release(storage_);
    storage_ = std::exchange(other.storage_, nullptr);
  }
  return *this;
}

SharedByteBuffer::~SharedByteBuffer() { Release(storage_); }

void SharedByteBuffer::Release(Storage* storage) {
  if (storage != nullptr && storage->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete storage;
  }
}

size_t SharedByteBuffer::size() const { return storage_ != nullptr ? storage_->size : 0; }

size_t SharedByteBuffer::capacity() const { return storage_ != nullptr ? storage_->capacity : 0; }

const uint8_t* SharedByteBuffer::cdata() const {
  return storage_ != nullptr ? storage_->data.get() : nullptr;
}

bool SharedByteBuffer::IsShared() const {
  return storage_ != nullptr && storage_->references.load(std::memory_order_acquire) > 1;
}

uint8_t* SharedByteBuffer::MutableData() {
  if (storage_ == nullptr) return nullptr;
  if (IsShared()) ReplaceWithCopy(storage_->capacity, storage_->size);
  return storage_->data.get();
}

void SharedByteBuffer::ReplaceWithCopy(size_t capacity, size_t keep) {
  Storage* copy = new Storage(std::min({storage_->size, capacity, keep}), capacity);
  if (copy->size > 0) memcpy(copy->data.get(), storage_->data.get(), copy->size);
  Release(storage_);
  storage_ = copy;
}

void SharedByteBuffer::SetSize(size_t size) {
  if (storage_ == nullptr) {
    if (size > 0) storage_ = new Storage(size, size);
    return;
  }
  if (IsShared()) ReplaceWithCopy(std::max(storage_->capacity, size), size);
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
  if (IsShared()) ReplaceWithCopy(std::max(capacity, storage_->size), storage_->size);
}

bool SharedByteBuffer::operator==(const SharedByteBuffer& other) const {
  if (storage_ == other.storage_) return true;
  return size() == other.size() && (size() == 0 || memcmp(cdata(), other.cdata(), size()) == 0);
}

}  // namespace rtc
