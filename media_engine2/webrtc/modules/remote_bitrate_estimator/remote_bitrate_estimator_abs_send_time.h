#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_

// Receive-side estimation on the absolute-send-time header extension: the
// packets are grouped by send time, a Kalman over-use estimator and detector
// judge the delay changes and an AIMD controller turns the verdict and the
// measured incoming rate into an estimate told to the observer (REMB).
// AbsSendTimeEstimatorSet keeps one such estimator per incoming SSRC, so
// every stream is estimated and reported on its own.
//
// Thread: packets come from the network thread, RTT from the call statistics,
// configuration from the call; each estimator locks its state and calls the
// observer outside its lock, the set holds its lock (or its owner's) around
// every call.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/inter_arrival.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_detector.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/overuse_estimator.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/windowed_rate.h"

namespace webrtc {

class Clock;

class RemoteBitrateEstimatorAbsSendTime : public RemoteBitrateEstimator {
 public:
  RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer, Clock* clock);
  ~RemoteBitrateEstimatorAbsSendTime() override;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ReceivedPacketHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override;
  void Process() override {}
  int64_t TimeUntilNextProcess() override { return 1000; }

 private:
  friend class AbsSendTimeEstimatorSet;
  // `owner_locked`: the caller holds the lock of the set that owns this
  // estimator, which serialises everything the set's estimators do.
  void IncomingPacketInfo(int64_t arrival_time_ms, uint32_t send_time_24bits, size_t payload_size,
                          uint32_t ssrc, bool owner_locked);
  // True when the estimate is to be reported, with its rate and streams.
  bool UpdateEstimate(int64_t arrival_time_ms, uint32_t timestamp, int64_t now_ms,
                      size_t payload_size, uint32_t ssrc, uint32_t* target_bitrate_bps,
                      std::vector<uint32_t>* ssrcs);
  void TimeoutStreams(int64_t now_ms);

  Clock* const clock_;
  RemoteBitrateObserver* const observer_;
  std::unique_ptr<InterArrival> inter_arrival_;
  std::unique_ptr<OveruseEstimator> estimator_;
  OveruseDetector detector_;
  WindowedRate incoming_bitrate_;
  bool incoming_bitrate_initialized_ = false;
  int64_t first_packet_time_ms_ = -1;
  int64_t last_update_ms_ = -1;
  bool uma_recorded_ = false;
  mutable rtc::Mutex lock_;
  std::map<uint32_t, int64_t> ssrcs_;
  AimdRateControl remote_rate_;
};

class AbsSendTimeEstimatorSet : public RemoteBitrateEstimator {
 public:
  // Streams with their own estimator; the least recently seen goes first.
  // Only bounds what a peer can make us hold: a call may receive many more
  // than 64 streams at once, and evicting an active one restarts its
  // estimate on each of its packets.
  static constexpr size_t kMaxStreams = 256;

  // `serialised_by_owner`: the set's owner holds a lock of its own around
  // every call into the set, so the set takes none (a lock step per packet
  // saved); otherwise the set locks.
  AbsSendTimeEstimatorSet(RemoteBitrateObserver* observer, Clock* clock,
                          bool serialised_by_owner = false);
  ~AbsSendTimeEstimatorSet() override;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ReceivedPacketHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>*, uint32_t*) const override { return false; }
  // Keeps the smaller of the stored and the given value for new streams;
  // existing streams keep theirs.
  void SetMinBitrate(int min_bitrate_bps) override;
  void Process() override {}
  int64_t TimeUntilNextProcess() override { return 1000; }

  size_t stream_count() const;
  size_t dropped_streams() const;
  int min_bitrate_bps() const;
  // The estimate of one stream; false when it has none.
  bool StreamEstimate(uint32_t ssrc, uint32_t* bitrate_bps) const;

 private:
  struct Stream {
    std::unique_ptr<RemoteBitrateEstimatorAbsSendTime> estimator;
    uint64_t last_seen = 0;
  };
  // The set's lock, unless its owner serialises the calls.
  class SetLock {
   public:
    explicit SetLock(const AbsSendTimeEstimatorSet* set)
        : mutex_(set->serialised_by_owner_ ? nullptr : &set->lock_) {
      if (mutex_ != nullptr) mutex_->Lock();
    }
    ~SetLock() {
      if (mutex_ != nullptr) mutex_->Unlock();
    }
    SetLock(const SetLock&) = delete;
    SetLock& operator=(const SetLock&) = delete;

   private:
    rtc::Mutex* const mutex_;
  };
  Stream* FindOrAddStream(uint32_t ssrc);
  void EraseStream(std::unordered_map<uint32_t, Stream>::iterator it);

  const bool serialised_by_owner_;
  mutable rtc::Mutex lock_;
  RemoteBitrateObserver* const observer_;
  Clock* const clock_;
  std::unordered_map<uint32_t, Stream> estimators_;
  // The stream of the last packet.
  uint32_t last_ssrc_ = 0;
  Stream* last_stream_ = nullptr;
  int min_bitrate_bps_ = 100000;
  uint64_t packet_counter_ = 0;
  size_t dropped_streams_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_
