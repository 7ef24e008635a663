#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_

// The receive side of congestion control, one per call. Packets with a
// transport-wide sequence number go to the feedback generator (the sender
// estimates); all others to a receive-side estimator that follows the
// packets' header extensions: absolute send time when present, else the
// RTP timestamps. Both report to the packet router (REMB, transport
// feedback):
//
//   ReceiveSideCongestionController rscc(clock, &packet_router, &packet_router);
//   rscc.OnReceivedPacket(arrival_ms, payload_size, header);  // network thread
//   rscc.Process();                                            // process thread
//
// Thread: OnReceivedPacket runs on the network thread, Process on the call's
// module process thread, OnRttUpdate from the call statistics; the wrapping
// estimator serialises them with its lock, the proxy locks itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class TransportFeedbackSenderInterface;

// Switches between the absolute-send-time estimator set and the
// single-stream estimator by the extensions of the packets it is given.
class WrappingBitrateEstimator : public RemoteBitrateEstimator {
 public:
  // Packets without absolute send time, in a row, that switch back.
  static constexpr int kTimeOffsetSwitchThreshold = 30;

  WrappingBitrateEstimator(RemoteBitrateObserver* observer, Clock* clock);
  ~WrappingBitrateEstimator() override;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ReceivedPacketHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override;
  void Process() override;
  int64_t TimeUntilNextProcess() override;

  bool using_absolute_send_time() const;

 private:
  void PickEstimatorFromHeader(const ReceivedPacketHeader& header);
  void PickEstimator();

  RemoteBitrateObserver* const observer_;
  Clock* const clock_;
  mutable rtc::Mutex lock_;
  std::unique_ptr<RemoteBitrateEstimator> rbe_;
  bool using_absolute_send_time_ = false;
  int packets_since_absolute_send_time_ = 0;
  int min_bitrate_bps_;
};

class ReceiveSideCongestionController {
 public:
  // `remote_bitrate_observer` and `feedback_sender` are the packet router's
  // two faces; both outlive the controller.
  ReceiveSideCongestionController(Clock* clock, RemoteBitrateObserver* remote_bitrate_observer,
                                  TransportFeedbackSenderInterface* feedback_sender);
  virtual ~ReceiveSideCongestionController();

  virtual void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms);
  virtual void OnReceivedPacket(int64_t arrival_time_ms, size_t payload_size,
                                const ReceivedPacketHeader& header);
  // A packet whose transport-wide number was read: straight to the feedback
  // generator, as OnReceivedPacket would send it, without a header.
  void OnTransportSequencedPacket(int64_t arrival_time_ms, uint32_t ssrc,
                                  uint16_t transport_sequence_number);
  // The same without a lock per packet, for a caller that never runs it on
  // two threads at once (the call, under its delivery lock): the arrival is
  // staged and reaches the feedback generator with its batch, before any
  // feedback is built.
  void StageTransportSequencedPacket(int64_t arrival_time_ms, uint32_t ssrc,
                                     uint16_t transport_sequence_number) {
    remote_estimator_proxy_.StageTransportSequencedPacket(arrival_time_ms, ssrc,
                                                          transport_sequence_number);
  }
  // The feedback generator when `send_side_bwe`, else the estimator.
  RemoteBitrateEstimator* GetRemoteBitrateEstimator(bool send_side_bwe);
  const RemoteBitrateEstimator* GetRemoteBitrateEstimator(bool send_side_bwe) const;
  // The receive-side estimate sets how often feedback goes out.
  void OnBitrateChanged(int bitrate_bps);
  int64_t TimeUntilNextProcess();
  void Process();

 private:
  WrappingBitrateEstimator remote_bitrate_estimator_;
  RemoteEstimatorProxy remote_estimator_proxy_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_
