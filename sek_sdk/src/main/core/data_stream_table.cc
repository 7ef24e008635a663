#include "sek_sdk/src/main/core/data_stream_table.h"

#include "sek_sdk/src/main/core/error_code.h"

namespace qovix {
namespace rtc {

int RateWindow::admit(uint64_t now, size_t length, size_t count_limit, size_t byte_limit) {
  while (!entries_.empty() && now - entries_.front().first >= kSpanMs) {
    bytes_ -= entries_.front().second;
    entries_.pop_front();
  }
  if (count_limit != 0 && entries_.size() >= count_limit) return errorResult(kErrTooOften);
  if (byte_limit != 0 && bytes_ + length > byte_limit) return errorResult(kErrTooManyBytes);
  entries_.emplace_back(now, length);
  bytes_ += length;
  return 0;
}

DataStreamTable::DataStreamTable(commons::TickSource tick)
    : tick_(commons::tickSourceOr(std::move(tick))) {
  streams_[kInternalStream];
}

uint16_t DataStreamTable::allocate(bool reliable, bool ordered) {
  commons::MutexLock lock(&mutex_);
  if (streams_.size() >= kMaxStreams) return 0;
  ++counter_;
  const uint16_t id =
      static_cast<uint16_t>(counter_ | (reliable ? kReliableBit : 0) | (ordered ? kOrderedBit : 0));
  streams_[id];
  return id;
}

int DataStreamTable::admitMessage(uint16_t id, size_t length, uint32_t* sequence) {
  if ((id & kInternalStream) == 0) {
    const uint16_t number = id & 0x3FFF;
    if (number < 1 || number > kMaxStreamNumber) return errorResult(kErrInvalidArgument);
  }
  commons::MutexLock lock(&mutex_);
  auto found = streams_.find(id);
  if (found == streams_.end()) return errorResult(kErrInvalidArgument);
  const uint64_t now = tick_();
  int result = connection_window_.admit(now, length, 0, kMaxBytesPerSecond);
  if (result != 0) return result;
  result = found->second.window.admit(now, length, kMaxMessagesPerSecond, 0);
  if (result != 0) return result;
  *sequence = ++found->second.sequence;
  return 0;
}

}  // namespace rtc
}  // namespace qovix
