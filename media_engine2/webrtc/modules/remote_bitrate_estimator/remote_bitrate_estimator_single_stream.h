#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_

// Receive-side estimation while packets carry no absolute send time: the
// delay changes are measured from the RTP timestamps (corrected by the
// transmission time offset when present) with one over-use detector per
// SSRC, and the worst verdict drives one AIMD estimate for all streams,
// reported from Process.
// Thread: packets come from the network thread, Process from the module
// process thread; the lock guards everything but the process time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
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

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
 public:
  // Streams with their own detector; the least recently seen goes first.
  // Only bounds what a peer can make us hold (idle streams time out anyway).
  static constexpr size_t kMaxStreams = 256;

  RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer, Clock* clock);
  ~RemoteBitrateEstimatorSingleStream() override;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ReceivedPacketHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override;
  void Process() override;
  int64_t TimeUntilNextProcess() override;

  size_t dropped_streams() const;

 private:
  struct Detector {
    Detector(int64_t last_packet_time_ms, const OveruseEstimatorOptions& options);
    int64_t last_packet_time_ms;
    InterArrival inter_arrival;
    OveruseEstimator estimator;
    OveruseDetector detector;
  };

  void UpdateEstimate(int64_t now_ms);
  AimdRateControl* GetRemoteRate();

  Clock* const clock_;
  std::map<uint32_t, std::unique_ptr<Detector>> overuse_detectors_;
  WindowedRate incoming_bitrate_;
  uint32_t last_valid_incoming_bitrate_ = 0;
  std::unique_ptr<AimdRateControl> remote_rate_;
  RemoteBitrateObserver* const observer_;
  mutable rtc::Mutex lock_;
  int64_t last_process_time_ = -1;
  int64_t process_interval_ms_ = 500;
  bool uma_recorded_ = false;
  size_t dropped_streams_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
