#include "media_engine2/webrtc/rtc_base/shared_byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "media_engine2/webrtc/rtc_base/recycled_blocks.h"
#include "media_engine2/webrtc/rtc_base/slab_blocks.h"

namespace rtc {
namespace {

// Blocks for the copies of received packets, by the packets they fit: audio
// and control packets, larger audio, a video packet of a usual payload, and
// one up to a link's MTU.
constexpr size_t kBlockSizes[] = {256, 512, 1280, 2048};
// Blocks waiting to be taken again, per size, beyond which freed ones go
// back to the heap: about the packets of a size among what the event log
// frees at once (its history takes new events a thousand at a time), so
// that the reserve stays small.
constexpr size_t kMaxWaitingBlocks = 256;
template <size_t kIndex>
using Blocks = RecycledBlocks<kBlockSizes[kIndex], kMaxWaitingBlocks>;

// Blocks for storages of a buffer's own (a packet a sender builds, a buffer
// that grows), by capacity: a packet's header and a small payload, larger
// audio, a video packet, one up to a link's MTU, and a little more. A slow
// moment keeps more of them in flight for a while; slabs give that back
// (slab_blocks.h).
constexpr size_t kSlabBlockSizes[] = {256, 512, 1280, 1536, 2048};
constexpr uint8_t kFirstSlabKind = 5;
constexpr size_t kSlabKinds = sizeof(kSlabBlockSizes) / sizeof(kSlabBlockSizes[0]);

SlabBlocks& Slabs(size_t index) {
  // Never destroyed: buffers may be freed by threads still running at exit.
  static SlabBlocks* const kSlabs[kSlabKinds] = {
      new SlabBlocks(kSlabBlockSizes[0]), new SlabBlocks(kSlabBlockSizes[1]),
      new SlabBlocks(kSlabBlockSizes[2]), new SlabBlocks(kSlabBlockSizes[3]),
      new SlabBlocks(kSlabBlockSizes[4])};
  return *kSlabs[index];
}

void* AllocateBlock(uint8_t kind) {
  switch (kind) {
    case 1:
      return Blocks<0>::Allocate();
    case 2:
      return Blocks<1>::Allocate();
    case 3:
      return Blocks<2>::Allocate();
    default:
      return Blocks<3>::Allocate();
  }
}

void FreeBlock(uint8_t kind, void* block) {
  if (kind >= kFirstSlabKind) return Slabs(kind - kFirstSlabKind).Free(block);
  switch (kind) {
    case 1:
      return Blocks<0>::Free(block);
    case 2:
      return Blocks<1>::Free(block);
    case 3:
      return Blocks<2>::Free(block);
    default:
      return Blocks<3>::Free(block);
  }
}

// Where the bytes start in a block: after the storage, aligned as the heap
// aligns.
template <typename T>
constexpr size_t BytesOffset() {
  return (sizeof(T) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
         alignof(std::max_align_t);
}

}  // namespace

SharedByteBuffer::Storage::Storage(size_t size, size_t capacity)
    : size(size), capacity(capacity), data(new uint8_t[capacity]) {}

SharedByteBuffer::Storage::Storage(size_t size, size_t capacity, uint8_t block)
    : size(size),
      capacity(capacity),
      data(reinterpret_cast<uint8_t*>(this) + BytesOffset<Storage>()),
      block(block) {}

SharedByteBuffer::Storage::~Storage() {
  if (block == 0) delete[] data;
}

SharedByteBuffer::Storage* SharedByteBuffer::CopyOf(const uint8_t* data, size_t size) {
  constexpr size_t kOffset = BytesOffset<Storage>();
  Storage* storage = nullptr;
  for (uint8_t kind = 1; kind <= 4 && storage == nullptr; ++kind) {
    const size_t capacity = kBlockSizes[kind - 1] - kOffset;
    if (size <= capacity) storage = new (AllocateBlock(kind)) Storage(size, capacity, kind);
  }
  if (storage == nullptr) storage = new Storage(size, size);
  memcpy(storage->data, data, size);
  return storage;
}

SharedByteBuffer::Storage* SharedByteBuffer::OwnStorage(size_t size, size_t capacity) {
  constexpr size_t kOffset = BytesOffset<Storage>();
  for (size_t i = 0; i < kSlabKinds; ++i) {
    if (capacity + kOffset > kSlabBlockSizes[i]) continue;
    void* block = Slabs(i).Allocate();
    if (block == nullptr) break;
    return new (block) Storage(size, capacity, static_cast<uint8_t>(kFirstSlabKind + i));
  }
  return new Storage(size, capacity);
}

size_t SharedByteBuffer::SlabsMappedForTest() {
  size_t slabs = 0;
  for (size_t i = 0; i < kSlabKinds; ++i) slabs += Slabs(i).mappedSlabs();
  return slabs;
}

SharedByteBuffer::SharedByteBuffer(size_t size) : SharedByteBuffer(size, size) {}

SharedByteBuffer::SharedByteBuffer(size_t size, size_t capacity) {
  capacity = std::max(size, capacity);
  if (capacity > 0) storage_ = OwnStorage(size, capacity);
}

SharedByteBuffer::SharedByteBuffer(const std::string& bytes)
    : SharedByteBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}

SharedByteBuffer::SharedByteBuffer(const uint8_t* data, size_t size) : SharedByteBuffer(size) {
  if (size > 0) memcpy(storage_->data, data, size);
}

SharedByteBuffer::SharedByteBuffer(const SharedByteBuffer& other) : storage_(other.storage_) {
  if (storage_ != nullptr) {
    storage_->references.fetch_add(1, std::memory_order_relaxed);
  } else if (other.borrowed_ != nullptr) {
    // The lender's bytes may be gone when the copy is read.
    storage_ = CopyOf(other.borrowed_, other.borrowed_size_);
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
  if (storage->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const uint8_t block = storage->block;
  if (block == 0) {
    delete storage;
    return;
  }
  storage->~Storage();
  FreeBlock(block, storage);
}

uint8_t* SharedByteBuffer::MutableData() {
  if (IsShared()) ReplaceWithCopy(capacity(), size());
  return storage_ != nullptr ? storage_->data : nullptr;
}

void SharedByteBuffer::ReplaceWithCopy(size_t capacity, size_t keep) {
  Storage* copy = OwnStorage(std::min({size(), capacity, keep}), capacity);
  if (copy->size > 0) memcpy(copy->data, cdata(), copy->size);
  if (storage_ != nullptr) Release(storage_);
  storage_ = copy;
  borrowed_ = nullptr;
  borrowed_size_ = 0;
}

void SharedByteBuffer::SetSize(size_t size) {
  if (IsShared()) ReplaceWithCopy(std::max(capacity(), size), size);
  if (storage_ == nullptr) {
    if (size > 0) storage_ = OwnStorage(size, size);
    return;
  }
  if (storage_->capacity < size) {
    const size_t grown = std::max(size, storage_->capacity + storage_->capacity / 2);
    Storage* bigger = OwnStorage(storage_->size, grown);
    if (storage_->size > 0) memcpy(bigger->data, storage_->data, storage_->size);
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
