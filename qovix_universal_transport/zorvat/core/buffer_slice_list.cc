#include "qovix_universal_transport/zorvat/core/buffer_slice_list.h"

#include <algorithm>
#include <utility>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {

BufferSliceList::BufferSliceList(RefBuffer* buffer) {
  if (buffer == nullptr) return;
  RefBufferSlice slice(buffer);
  if (buffer->size() > kMaxRefBufferSliceLength) {
    // A whole-buffer slice stops at 4 MiB: a list counting the full size
    // would hand out bytes it does not hold. The slice going out of scope
    // releases the buffer.
    ZORVAT_LOG(kTransportLogWarning)
        << "buffer slice list refuses a buffer of " << buffer->size() << " bytes";
    return;
  }
  Append(std::move(slice));
}

BufferSliceList::BufferSliceList(const void* data, size_t n) {
  if (n > kMaxRefBufferSliceLength) {
    ZORVAT_LOG(kTransportLogWarning) << "buffer slice list refuses " << n << " bytes";
    return;
  }
  RefBuffer* buffer = RefBuffer::CreateCopy(data, static_cast<uint32_t>(n));
  if (buffer == nullptr) return;
  Append(RefBufferSlice(buffer));
}

BufferSliceList::BufferSliceList(RefBufferSlice slice) { Assign(std::move(slice)); }

BufferSliceList::BufferSliceList(const BufferSliceList& other) { *this = other; }

BufferSliceList& BufferSliceList::operator=(const BufferSliceList& other) {
  if (this == &other) return *this;
  Clear();
  Reserve(other.count_);
  for (uint32_t i = 0; i < other.count_; ++i) slices_[i] = other.slices_[i];
  count_ = other.count_;
  RecomputeLength();
  return *this;
}

BufferSliceList& BufferSliceList::operator=(BufferSliceList&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  TakeFrom(other);
  RecomputeLength();
  return *this;
}

void BufferSliceList::RecomputeLength() {
  total_length_ = 0;
  for (uint32_t i = 0; i < count_; ++i) total_length_ += slices_[i].length();
}

bool BufferSliceList::Append(RefBufferSlice slice) {
  if (count_ == capacity_) Reserve(count_ + 1);
  total_length_ += slice.length();
  slices_[count_++] = std::move(slice);
  return true;
}

void BufferSliceList::Assign(RefBufferSlice slice) {
  Clear();
  if (!slice.empty()) Append(std::move(slice));
}

void BufferSliceList::AssignPart(const RefBufferSlice& from, uint32_t offset, uint32_t length) {
  for (uint32_t i = 1; i < count_; ++i) slices_[i].Reset(nullptr);
  RefBufferSlice& slice = slices_[0];
  slice = from;
  slice.RemovePrefix(offset);
  slice.SetLength(length);
  if (slice.empty()) {
    slice.Reset(nullptr);
    count_ = 0;
    total_length_ = 0;
    return;
  }
  count_ = 1;
  total_length_ = slice.length();
}

void BufferSliceList::Reserve(uint32_t n) {
  if (n <= capacity_) return;
  uint32_t power = 1;
  while (power <= capacity_ + 2) power <<= 1;
  const uint32_t capacity = std::max(n, power);
  RefBufferSlice* grown = new RefBufferSlice[capacity];
  for (uint32_t i = 0; i < count_; ++i) grown[i] = std::move(slices_[i]);
  if (slices_ != inline_) delete[] slices_;
  slices_ = grown;
  capacity_ = capacity;
}

void BufferSliceList::Clear() {
  for (uint32_t i = 0; i < count_; ++i) slices_[i].Reset(nullptr);
  count_ = 0;
  total_length_ = 0;
}

std::vector<uint8_t> BufferSliceList::Flatten() const {
  std::vector<uint8_t> out;
  FlattenInto(&out);
  return out;
}

void BufferSliceList::FlattenInto(std::vector<uint8_t>* out) const {
  out->clear();
  AppendTo(out);
}

void BufferSliceList::AppendTo(std::vector<uint8_t>* out) const {
  if (total_length_ == 0 || count_ == 0) return;
  // Inserted slice by slice: growing `out` first would zero what is then
  // copied over.
  for (uint32_t i = count_; i-- > 0;) {
    const RefBufferSlice& slice = slices_[i];
    if (slice.length() > 0) out->insert(out->end(), slice.data(), slice.data() + slice.length());
  }
}

}  // namespace zorvat
}  // namespace qovix
