#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_DATA_STREAM_RECEIVER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_DATA_STREAM_RECEIVER_H_

// The receive side of one data stream of one remote user. Every stream drops
// duplicates; the ordered streams (ids 0x4000 and up) also deliver in
// sequence order, hold packets that arrive ahead of a gap, list the missing
// numbers for retransfer requests, give up on a number missing for 5 s
// (stream-message error 117 with the missed and held counts) and start over
// after 5 s without activity.
//
//   DataStreamReceiver receiver(&sink, uid, streamId);
//   if (receiver.onPacket(packet) == 0) sink.deliverStreamMessage(...);
//   std::vector<uint32_t> missing;
//   if (receiver.collectRexfer(now, interval, missing) > 0) sendRexferRequest(missing);
//   if (receiver.checkGiveUp(now)) dropStreamState();
//
// Thread: the remote peer's worker; no locks.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace rtc {

struct DataStreamPacket {
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint16_t payloadLength = 0;
  uint32_t sendTs = 0;
  int64_t receiveMs = 0;
  uint32_t extra = 0;
  uint32_t kind = 0;
  std::string payload;
  uint16_t streamId = 0;
};

// The peer's other form of a data-stream packet; receiveMs 0 means none.
struct ConvertedDataStreamPacket {
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint16_t streamId = 0;
  uint32_t sendTs = 0;
  std::string payload;
  uint32_t extra = 0;
  int64_t receiveMs = 0;
};

// What the receiver needs of the call engine.
class DataStreamSink {
 public:
  virtual ~DataStreamSink() = default;
  // A message for the application.
  virtual void deliverStreamMessage(uint32_t uid, uint16_t stream_id,
                                    const std::string& payload) = 0;
  // The stream-message error event.
  virtual void onStreamMessageError(uint32_t uid, uint16_t stream_id, int code, int missed,
                                    int cached) = 0;
};

// The missing sequence numbers of a stream, by number and by due time.
class DataPacketRexferList {
 public:
  // Numbers listed at once; past it a gap is not listed (logged).
  static constexpr size_t kMaxListed = 4096;

  void add(int64_t time, uint32_t seq);
  void remove(uint32_t seq);
  // Up to `max` numbers due at `now`, each then due again at now + interval.
  size_t collect(int64_t now, int64_t interval, size_t max, std::vector<uint32_t>& out);
  // Removes and returns, ascending, the numbers first listed at least
  // `age` ms before `now`, stopping at the first younger one.
  std::vector<uint32_t> takeOlderThan(int64_t now, int64_t age);

  size_t size() const { return packets_.size(); }
  size_t dueSize() const { return ts_packets_.size(); }
  bool contains(uint32_t seq) const { return packets_.count(seq) != 0; }
  uint32_t requestCount(uint32_t seq) const;

 private:
  struct Entry {
    uint32_t requests = 0;
    int64_t firstListed = 0;
    std::multimap<int64_t, uint32_t>::iterator due;
  };
  std::map<uint32_t, Entry> packets_;
  std::multimap<int64_t, uint32_t> ts_packets_;
};

class DataStreamReceiver {
 public:
  static constexpr uint16_t kFirstOrderedStream = 0x4000;
  static constexpr int kErrorCode = 117;
  static constexpr uint32_t kMaxAhead = 1000;
  static constexpr uint32_t kMaxListedGap = 200;
  static constexpr int64_t kGiveUpMs = 5000;
  static constexpr int64_t kIdleMs = 5000;
  static constexpr int64_t kDuplicateLifetimeMs = 10000;
  static constexpr size_t kMaxRexferBatch = 10;
  // Bounds of the duplicate table and of the held packets.
  static constexpr size_t kMaxDuplicates = 4096;
  static constexpr size_t kMaxCached = 1000;

  // `sink` outlives the receiver. `tick` defaults to the monotonic clock.
  DataStreamReceiver(DataStreamSink* sink, uint32_t uid, uint16_t stream_id,
                     commons::TickSource tick = nullptr);

  // 0: the caller delivers the packet itself; 1: dealt with here
  // (delivered, held or dropped).
  int onPacket(const DataStreamPacket& packet);
  int onConvertedPacket(const ConvertedDataStreamPacket& packet);
  // The sender announced `seq` as its latest.
  void onLatestSeq(uint32_t seq);
  // At most 10 numbers to request again now; returns their count.
  size_t collectRexfer(int64_t now, int64_t interval_ms, std::vector<uint32_t>& out);
  // True when the receiver gave up on missing packets or restarted an idle
  // stream: the caller drops the stream's state.
  bool checkGiveUp(int64_t now);
  // Drops expired duplicate-table entries (all of them with `all`).
  void houseKeeping(int64_t now, bool all);

  uint32_t last() const { return last_; }
  uint32_t highest() const { return highest_; }
  size_t duplicateCount() const { return duplicates_.size(); }
  size_t cachedCount() const { return cache_.size(); }
  const DataPacketRexferList& rexferList() const { return rexfer_; }

 private:
  bool ordered() const { return stream_id_ >= kFirstOrderedStream; }
  int receive(const DataStreamPacket& packet, bool list_gaps);
  // False when the table is full even after a sweep.
  bool rememberDuplicate(uint32_t seq, int64_t expiry, int64_t now);
  void listRange(int64_t time, uint32_t top, bool including_top);
  void deliverCached();
  void flushAll();
  void resetSequence();

  DataStreamSink* sink_;
  const uint32_t uid_;
  const uint16_t stream_id_;
  commons::TickSource tick_;
  std::unordered_map<uint32_t, int64_t> duplicates_;
  std::map<uint32_t, DataStreamPacket> cache_;
  uint32_t last_ = 0;
  int64_t delivery_ms_ = 0;
  int64_t activity_ms_ = 0;
  uint32_t highest_ = 0;
  DataPacketRexferList rexfer_;
  int64_t last_full_log_ms_ = -1;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_DATA_STREAM_RECEIVER_H_
