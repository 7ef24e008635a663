#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_

// The receive side's bandwidth estimation. An estimator is fed every received
// RTP packet (network thread), round-trip times (call statistics) and its
// periodic Process (the call's module process thread); it tells its observer
// the bitrate it estimates for a set of SSRCs, which the packet router sends
// back as REMB. Implementations lock themselves.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/rtc_base/received_packet_header.h"

namespace webrtc {

class RemoteBitrateObserver {
 public:
  // The estimate `bitrate_bps` covers the streams `ssrcs`.
  virtual void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs,
                                       uint32_t bitrate_bps) = 0;
  virtual ~RemoteBitrateObserver() = default;
};

class RemoteBitrateEstimator {
 public:
  virtual void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) = 0;
  virtual ~RemoteBitrateEstimator() = default;

  // One received RTP packet: arrival time on the local clock, payload size
  // and the parsed header (with its extension values).
  virtual void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                              const ReceivedPacketHeader& header) = 0;
  virtual void RemoveStream(uint32_t ssrc) = 0;
  // False while there is no valid estimate; else the streams it covers and
  // the estimate (0 when no stream is known).
  virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const = 0;
  virtual void SetMinBitrate(int min_bitrate_bps) = 0;

  // The estimator's periodic work; the owner registers it on a process
  // thread, which asks TimeUntilNextProcess (ms) when to call Process.
  virtual void Process() = 0;
  virtual int64_t TimeUntilNextProcess() = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
