#include "sek_sdk/src/utils/net/socket/stream_buffer.h"

#include <algorithm>
#include <cstring>

namespace qovix {
namespace commons {

StreamBuffer::StreamBuffer(Consumer consumer, uint32_t limit)
    : limit_(limit), consumer_(std::move(consumer)) {}

int64_t StreamBuffer::offer(const uint8_t* data, uint32_t length) {
  uint32_t taken = 0;
  while (taken < length) {
    int r = consumer_(data + taken, length - taken);
    if (r < 0) return kDamaged;
    if (r == 0) break;
    taken += std::min<uint32_t>(static_cast<uint32_t>(r), length - taken);
  }
  return taken;
}

uint32_t StreamBuffer::append(const uint8_t* data, uint32_t length) {
  uint32_t take = std::min(length, limit_ - length_);
  if (take == 0) return 0;
  const size_t needed = static_cast<size_t>(length_) + take;
  if (bytes_.size() < head_ + needed) {
    if (head_ > 0) {
      memmove(bytes_.data(), bytes_.data() + head_, length_);
      head_ = 0;
    }
    if (bytes_.size() < needed) {
      bytes_.resize(std::max<size_t>(needed, std::min<size_t>(kMinRoom, limit_)));
    }
  }
  memcpy(bytes_.data() + head_ + length_, data, take);
  length_ += take;
  return take;
}

void StreamBuffer::dropFront(uint32_t count) {
  if (count >= length_) {
    head_ = 0;
    length_ = 0;
    return;
  }
  head_ += count;
  length_ -= count;
}

bool StreamBuffer::feed(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0 || !consumer_) return false;
  while (length > 0) {
    if (length_ > 0) {
      uint32_t added = append(data, length);
      if (added == 0) return false;
      data += added;
      length -= added;
      int64_t taken = offer(bytes_.data() + head_, length_);
      if (taken == kDamaged) {
        clear();
        return false;
      }
      dropFront(static_cast<uint32_t>(taken));
    } else {
      int64_t taken = offer(data, length);
      if (taken == kDamaged) return false;
      data += taken;
      length -= static_cast<uint32_t>(taken);
      if (length > 0) {
        uint32_t added = append(data, length);
        if (added == 0) return false;
        data += added;
        length -= added;
      }
    }
  }
  return true;
}

}  // namespace commons
}  // namespace qovix
