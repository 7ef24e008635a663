#ifndef SEK_SDK_SRC_MAIN_CORE_DATA_STREAM_TABLE_H_
#define SEK_SDK_SRC_MAIN_CORE_DATA_STREAM_TABLE_H_

// The data streams of one connection: the ids handed out, each stream's
// sequence counter and the two one-second rate windows (per stream: 60
// messages; per connection: 30720 bytes) that admit a message before it goes
// to the call.
//
//   DataStreamTable table;
//   uint16_t id = table.allocate(true, true);            // 0xC001
//   uint32_t sequence = 0;
//   if (table.admitMessage(id, length, &sequence) == 0) { /* send it */ }
//
// Stream id bits: 15 reliable, 14 ordered, 13 the connection's own stream
// (8192, always present); bits 0-13 of an application stream count 1 to 5.
//
// Thread: any; every operation takes the table's mutex.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

// Messages within the last 1000 ms: their times and sizes.
class RateWindow {
 public:
  static constexpr uint64_t kSpanMs = 1000;

  // 0 and the message counted; -12 when `count_limit` messages are already
  // in the window, -115 when the bytes would pass `byte_limit` (a limit of 0
  // is none).
  int admit(uint64_t now, size_t length, size_t count_limit, size_t byte_limit);

 private:
  std::deque<std::pair<uint64_t, size_t>> entries_;
  size_t bytes_ = 0;
};

class DataStreamTable {
 public:
  static constexpr uint16_t kInternalStream = 0x2000;
  static constexpr uint16_t kReliableBit = 0x8000;
  static constexpr uint16_t kOrderedBit = 0x4000;
  // The internal stream included.
  static constexpr size_t kMaxStreams = 6;
  // The highest number (bits 0-13) a message may name.
  static constexpr uint16_t kMaxStreamNumber = 6;
  static constexpr size_t kMaxMessagesPerSecond = 60;
  static constexpr size_t kMaxBytesPerSecond = 30720;

  explicit DataStreamTable(commons::TickSource tick = nullptr);
  DataStreamTable(const DataStreamTable&) = delete;
  DataStreamTable& operator=(const DataStreamTable&) = delete;

  // The new stream's id, 0 when no id is left.
  uint16_t allocate(bool reliable, bool ordered);
  // 0 with the message's sequence number in `sequence` (1 for a stream's
  // first); -2 unknown or invalid id, -12 too many messages on the stream,
  // -115 too many bytes on the connection. The connection's bytes are
  // charged before the stream's count is checked.
  int admitMessage(uint16_t id, size_t length, uint32_t* sequence);

 private:
  struct Stream {
    RateWindow window;
    uint32_t sequence = 0;
  };

  const commons::TickSource tick_;
  commons::Mutex mutex_;
  uint16_t counter_ GUARDED_BY(mutex_) = 0;
  std::map<uint16_t, Stream> streams_ GUARDED_BY(mutex_);
  RateWindow connection_window_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_DATA_STREAM_TABLE_H_
