#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_STREAM_RECEIVE_CALCULATOR_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_STREAM_RECEIVE_CALCULATOR_H_

// Receive statistics of one data stream of a remote user: every received
// packet is recorded (sequence number, the sender's time stamp, receive time,
// size); a calculation takes a closed stretch of at least a second of
// receive time that ended at least five seconds ago and gives loss,
// lateness, delay percentiles and rates of its packets.
//
//   PeerStreamMaps maps;
//   maps.init(peerManager);
//   maps.onPacket(packet);
//   StreamReceiveStats stats;
//   if (maps.calculate(now, uid, stats)) listener->onStreamStats(uid, streamId, stats);
//
// Thread: the worker that runs the remote peer; no locks.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace qovix {
namespace rtc {

class IPeerManager;
struct DataStreamPacket;

struct StreamReceiveStats {
  uint32_t firstSeq = 0;
  uint16_t expected = 0;
  uint16_t duration = 0;  // ms
  int64_t beginTime = 0;
  uint16_t bitrate = 0;  // kbit/s
  uint16_t fastestOffset = 0;
  uint16_t delay100 = 0;
  uint16_t delay95 = 0;
  uint16_t delay90 = 0;
  uint16_t delay80 = 0;
  std::vector<uint32_t> list;  // cleared by each calculation
  uint8_t late400 = 0;         // per cent
  uint8_t late800 = 0;
  uint8_t loss = 0;
  uint16_t peerDelay = 0;
  uint16_t packetRate = 0;
};

class StreamReceiveCalculator {
 public:
  static constexpr uint32_t kMaxPayload = 1400;
  // A packet that finds this many recorded starts the statistics over.
  static constexpr size_t kMaxPackets = 2499;
  static constexpr uint32_t kMinDurationMs = 1000;
  static constexpr uint32_t kMaxDurationMs = 50000;
  static constexpr uint32_t kMinSeqDistance = 10;
  static constexpr uint32_t kMaxSeqDistance = 2499;

  explicit StreamReceiveCalculator(uint32_t defer_ms) : defer_ms_(defer_ms) {}

  void onPacket(uint32_t seq, uint32_t send_ts, int64_t receive_ms, uint32_t size);
  // True when `stats` was filled from the stretch ending `defer` ms before
  // `now`.
  bool calculate(int64_t now, uint32_t duration_ms, StreamReceiveStats& stats);
  void reset();

  bool started() const { return started_; }
  int64_t lastRts() const { return last_rts_; }
  uint32_t lastSeq() const { return last_seq_; }
  uint32_t maxSeq() const { return max_seq_; }
  size_t seqPacketCount() const { return seq_packets_.size(); }
  size_t rtsPacketCount() const { return rts_packets_.size(); }

 private:
  struct Record {
    uint32_t seq;
    uint32_t sendTs;
    uint32_t size;
    int64_t receiveMs;
  };

  bool compute(uint32_t from, uint32_t top, int64_t begin, int64_t end,
               const std::vector<Record>& packets, StreamReceiveStats& stats) const;

  const uint32_t defer_ms_;
  bool started_ = false;
  int64_t last_rts_ = 0;
  uint32_t last_seq_ = 0;
  uint32_t max_seq_ = 0;
  int64_t latest_receive_ms_ = 0;
  uint64_t bytes_ = 0;
  std::map<uint32_t, Record> seq_packets_;
  std::multimap<int64_t, uint32_t> rts_packets_;
};

// The statistics holder of one data stream of a remote peer.
class PeerStreamMaps {
 public:
  static constexpr uint32_t kDeferMs = 5000;
  static constexpr uint32_t kDurationMs = 1000;

  // `peers` (may be null) answers the sender's delay value.
  void init(std::shared_ptr<IPeerManager> peers);
  int onPacket(const DataStreamPacket& packet);
  bool calculate(int64_t now, uint32_t uid, StreamReceiveStats& stats);
  // Forgets everything recorded.
  void clear();

  const StreamReceiveCalculator* calculator() const { return calculator_.get(); }

 private:
  // Weak: the peer manager owns the peers that own these maps.
  std::weak_ptr<IPeerManager> peers_;
  std::unique_ptr<StreamReceiveCalculator> calculator_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_RELAY_RECEIVE_STREAM_RECEIVE_CALCULATOR_H_
