#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_

// The receive side of send-side bandwidth estimation: records the arrival
// time of every packet that carries a transport-wide sequence number and
// reports them back in transport feedback messages, one message stream per
// media SSRC:
//
//   RemoteEstimatorProxy proxy(clock, &packet_router);
//   proxy.IncomingPacket(arrival_ms, payload_size, header);  // network thread
//   proxy.Process();                                          // process thread
//
// Thread: packets come from the network thread, Process from the module process
// thread and OnBitrateChanged from the receive-side estimate; the proxy's lock
// guards its map and interval, each generator's lock its arrivals. The proxy's
// lock alone serialises the generators it owns, so a packet passing through the
// proxy takes that one lock. Process holds it while it sends, on the process
// thread under that thread's own lock: so it is the proxy's alone, never a lock
// its owner's packets are delivered under.
//
// A caller that already serialises its packets (the call, under its delivery
// lock) stages them instead: no lock per packet. Staged arrivals reach their
// generators in order, in batches taken under the proxy's lock: by the
// staging call that finds the stage full, by Process before it builds
// feedback, and by every other entry that reads or changes the generators.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/packet_arrival_ring.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class TransportFeedbackSenderInterface;
namespace rtcp {
class TransportFeedback;
}

// The arrivals of one media stream and the feedback messages built from
// them.
class StreamFeedbackGenerator : public RemoteBitrateEstimator {
 public:
  static constexpr int64_t kMaxTimeMs = INT64_MAX / 1000;
  static constexpr int64_t kBackWindowMs = 500;
  // Sequence numbers kept per stream, from the oldest arrival stored to the
  // newest; beyond it the oldest are dropped (and counted): a peer cannot
  // grow the arrivals without bound.
  static constexpr size_t kMaxArrivals = size_t{1} << 15;

  StreamFeedbackGenerator(Clock* clock, TransportFeedbackSenderInterface* feedback_sender);
  ~StreamFeedbackGenerator() override;

  void OnRttUpdate(int64_t, int64_t) override {}
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ReceivedPacketHeader& header) override;
  void RemoveStream(uint32_t) override {}
  bool LatestEstimate(std::vector<uint32_t>*, uint32_t*) const override { return false; }
  void SetMinBitrate(int) override {}
  void Process() override;
  int64_t TimeUntilNextProcess() override;

  // Builds the next message; false when every stored arrival at or after the
  // window start was reported.
  bool BuildFeedbackPacket(rtcp::TransportFeedback* feedback_packet);
  size_t dropped_arrivals() const;
  size_t stored_arrivals() const;
  // Whether an arrival at or after the window start waits to be reported.
  bool HasUnreportedArrivals() const;

 private:
  friend class RemoteEstimatorProxy;
  // Under the generator's lock, or under its owner's lock when the owner is
  // the only way to reach the generator.
  void OnPacketArrival(uint32_t ssrc, uint16_t sequence_number, int64_t arrival_time_ms);
  // Makes room for `seq` beyond the newest arrival.
  void DropOldestBefore(int64_t seq);

  Clock* const clock_;
  TransportFeedbackSenderInterface* const feedback_sender_;
  int64_t last_process_time_ms_ = -1;
  mutable rtc::Mutex lock_;
  uint32_t media_ssrc_ = 0;
  uint8_t feedback_sequence_ = 0;
  SequenceNumberUnwrapper unwrapper_;
  int64_t window_start_seq_ = -1;
  PacketArrivalRing packet_arrival_times_;
  int64_t send_interval_ms_ = 100;
  size_t dropped_arrivals_ = 0;
};

// Arrivals handed from one producer at a time (its callers serialise it) to
// one consumer at a time (under the proxy's lock), without a lock between
// them: the producer publishes each slot with its release store of the write
// count, the consumer frees slots with its release store of the read count.
class StagedArrivals {
 public:
  struct Arrival {
    int64_t arrival_time_ms;
    uint32_t ssrc;
    uint16_t sequence_number;
  };
  static constexpr uint32_t kCapacity = 512;

  // False, staging nothing, when every slot is taken.
  bool Push(const Arrival& arrival) {
    const uint32_t write = write_.load(std::memory_order_relaxed);
    if (write - read_.load(std::memory_order_acquire) == kCapacity) return false;
    slots_[write % kCapacity] = arrival;
    write_.store(write + 1, std::memory_order_release);
    return true;
  }
  // Hands every arrival staged so far to `take`, oldest first.
  template <typename Take>
  void Drain(Take&& take) {
    uint32_t read = read_.load(std::memory_order_relaxed);
    const uint32_t write = write_.load(std::memory_order_acquire);
    if (read == write) return;
    for (; read != write; ++read) take(slots_[read % kCapacity]);
    read_.store(read, std::memory_order_release);
  }

 private:
  // Apart, so that the producer's and the consumer's counts do not share a
  // cache line.
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) std::atomic<uint32_t> read_{0};
  Arrival slots_[kCapacity];
};

class RemoteEstimatorProxy : public RemoteBitrateEstimator {
 public:
  static constexpr int kMinSendIntervalMs = 50;
  static constexpr int kMaxSendIntervalMs = 250;
  static constexpr int kDefaultSendIntervalMs = 100;
  // Streams with their own generator. The call feeds only the streams it
  // receives and removes each with its stream, so this only bounds what a
  // peer can make other users hold. Past it the least recently seen stream
  // is set aside: when it still holds unreported arrivals it reports them
  // with the next Process and is deleted then; should it come back first it
  // carries on.
  static constexpr size_t kMaxStreams = 256;
  // Streams set aside between two Process calls; past it (a flood of new
  // SSRCs) one of them is dropped with its arrivals, and counted.
  static constexpr size_t kMaxRetiredStreams = 4 * kMaxStreams;

  RemoteEstimatorProxy(Clock* clock, TransportFeedbackSenderInterface* feedback_sender);
  ~RemoteEstimatorProxy() override;

  void OnRttUpdate(int64_t, int64_t) override {}
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ReceivedPacketHeader& header) override;
  // The same for a packet whose transport-wide number was read: the proxy
  // uses nothing else of the header.
  void OnTransportSequencedPacket(int64_t arrival_time_ms, uint32_t ssrc,
                                  uint16_t transport_sequence_number);
  // The same without the proxy's lock, for a caller that never runs it on
  // two threads at once: the arrival is staged (see the top of the file).
  // The feedback is the same as OnTransportSequencedPacket's for the same
  // packets in the same order.
  void StageTransportSequencedPacket(int64_t arrival_time_ms, uint32_t ssrc,
                                     uint16_t transport_sequence_number) {
    if (!staged_.Push({arrival_time_ms, ssrc, transport_sequence_number})) {
      AddAfterStagedArrivals(arrival_time_ms, ssrc, transport_sequence_number);
    }
  }
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>*, uint32_t*) const override { return false; }
  void SetMinBitrate(int) override {}
  void Process() override;
  int64_t TimeUntilNextProcess() override;
  // The receive-side estimate: feedback uses about 5 % of it.
  void OnBitrateChanged(int bitrate_bps);

  int64_t send_interval_ms() const;
  // The counts leave out arrivals still staged.
  size_t stream_count() const;
  // Set aside, waiting for Process to report what they hold.
  size_t retired_stream_count() const;
  // Dropped before reporting everything they held.
  size_t dropped_streams() const;

 private:
  struct Stream {
    std::unique_ptr<StreamFeedbackGenerator> generator;
    uint64_t last_seen = 0;  // order of the last packet
  };
  using StreamMap = std::unordered_map<uint32_t, Stream>;
  // Both under lock_; the staged arrivals go first, so that arrivals keep
  // their order whichever entry they came by.
  void TakeStagedArrivals();
  // The staging entry's full-stage path: takes the lock, hands the batch in,
  // then its own arrival after it.
  void AddAfterStagedArrivals(int64_t arrival_time_ms, uint32_t ssrc,
                              uint16_t transport_sequence_number);
  void AddArrival(int64_t arrival_time_ms, uint32_t ssrc, uint16_t transport_sequence_number);
  Stream* FindOrAddStream(uint32_t ssrc);
  // Makes room for one more stream: the least recently seen one goes, and is
  // kept until Process when it holds arrivals not yet reported.
  void RetireLeastRecentStream();
  void EraseStream(StreamMap::iterator it);

  Clock* const clock_;
  TransportFeedbackSenderInterface* const feedback_sender_;
  mutable rtc::Mutex lock_;
  // Guarded by lock_.
  StreamMap generators_;
  StreamMap retired_;
  // The streams last seen, by a slot of their SSRC: most arrivals skip the
  // map. Emptied whenever a stream leaves the map.
  struct CachedStream {
    uint32_t ssrc = 0;
    Stream* stream = nullptr;
  };
  static constexpr int kCacheSlotBits = 8;
  static size_t CacheSlot(uint32_t ssrc) {
    return static_cast<size_t>((uint64_t{ssrc} * 0x9E3779B97F4A7C15ull) >> (64 - kCacheSlotBits));
  }
  std::array<CachedStream, size_t{1} << kCacheSlotBits> stream_cache_{};
  uint64_t packet_counter_ = 0;
  size_t dropped_streams_ = 0;
  int64_t send_interval_ms_ = kDefaultSendIntervalMs;
  int64_t last_process_time_ms_ = -1;
  // Written by the staging caller, read under lock_.
  StagedArrivals staged_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_
