#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_

// The parts of a call below the media engine's call object
// (media_engine2/qovix/call/call.h): stream records and configs
// (video_send_stream.h, video_receive_stream.h), the sync sources lip sync
// reads (sync_source.h), RTP payload parameters (rtp_payload_params.h), the
// send bitrate configurator (send_bitrate_configurator.h), the RTP video sender
// with its modules per simulcast SSRC (rtp_video_sender.h), the post-encode
// observer (encoded_frame_observer.h), the packet entry, demuxer and receiver
// controllers (packet_receiver.h, rtp_demuxer.h,
// rtp_stream_receiver_controller.h), the RTX receive stream
// (rtx_receive_stream.h), the bitrate allocator (bitrate_allocator.h),
// round-trip statistics (call_stats.h) and the send side of the call's
// transport: pacer, packet router, congestion controller and target-rate
// announcements (this header).
//
// Everything between a call's send streams and the network: the packet
// router, the pacer on its process thread "SendControllerThread", the
// send-side congestion controller on the task queue "rtp_send_controller",
// the RTP video senders, the retransmission rate limiter and the send bitrate
// configurator. It announces every new target rate to the call:
//
//   auto controller = std::make_unique<RtpTransportControllerSend>(
//       clock, event_log, /*factory=*/nullptr, {min_bps, start_bps, max_bps});
//   auto call = Call::Create(call_config, std::move(controller), &streams);
//
// Thread: configured from the call's configuration thread (limits, routes,
// availability and constraints have no lock and stay there; the video
// senders are behind their own lock, as send streams make theirs on their
// worker queue); the
// pacer and the congestion controller's module run on "SendControllerThread";
// congestion control and every target-rate announcement on
// "rtp_send_controller"; sent packets arrive from the transport's send path.
// Nothing here waits for "rtp_send_controller" from that queue itself.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/call/rtp_video_sender.h"
#include "media_engine2/webrtc/call/send_bitrate_configurator.h"
#include "media_engine2/webrtc/modules/congestion_controller/send_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/pacing/paced_sender.h"
#include "media_engine2/webrtc/modules/pacing/packet_router.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace rtc {
class TaskQueue;
}  // namespace rtc

namespace webrtc {

class Clock;
class NetworkControllerFactory;
class ProcessThread;
class RateLimiter;
class RtcEventLog;

class RtpTransportControllerSend : public CallTransportController,
                                   public RtpTransportControllerSendInterface,
                                   public NetworkChangedObserver {
 public:
  struct KeepAliveConfig {
    int64_t timeout_interval_ms = -1;
    uint8_t payload_type = 20;
  };
  // The statistics record of the congestion controller, passed through.
  using CongestionStatsRecord = SendSideCongestionController::CongestionStatsRecord;

  // `factory` null: the congestion controller's built-in controller. Clock,
  // event log and factory outlive the controller.
  RtpTransportControllerSend(Clock* clock, RtcEventLog* event_log,
                             NetworkControllerFactory* factory,
                             const BitrateConstraints& bitrate_config);
  ~RtpTransportControllerSend() override;
  // Stops the process thread and the controller's queue (what the
  // destructor does; later calls do nothing). A subclass calls it first in
  // its own destructor, so no queued task calls into a half-destroyed
  // object.
  void Stop();
  RtpTransportControllerSend(const RtpTransportControllerSend&) = delete;
  RtpTransportControllerSend& operator=(const RtpTransportControllerSend&) = delete;

  rtc::TaskQueue* WorkerQueue() { return task_queue_.get(); }
  PacketRouter* Router() { return &packet_router_; }
  // Null, with an error line, when the sender cannot be built. The list
  // keeps ownership.
  RtpVideoSender* CreateVideoSender(const std::vector<uint32_t>& ssrcs,
                                    const std::map<uint32_t, RtpState>& suspended_ssrcs,
                                    const std::map<uint32_t, RtpPayloadState>& payload_states,
                                    const VideoSendStream::Config::Rtp& rtp_config,
                                    const VideoSendStream::Config::Rtcp& rtcp_config,
                                    Transport* send_transport, const RtpSenderObservers& observers,
                                    RtcEventLog* event_log);
  // A sender not made here is ignored.
  void DestroyVideoSender(RtpVideoSender* sender);
  TransportFeedbackObserver* FeedbackSink();
  RtpPacketSender* PacedPacketSender() { return pacer_.get(); }
  const KeepAliveConfig& KeepAliveSettings() const { return keepalive_; }
  void SetPacingMultiplier(float pacing_factor);
  void SetPacerQueueLimit(int32_t limit_ms);
  void SetPacingFactor(float pacing_factor) override { SetPacingMultiplier(pacing_factor); }
  void SetQueueTimeLimit(int64_t limit_ms) override {
    SetPacerQueueLimit(static_cast<int32_t>(
        std::max<int64_t>(0, std::min<int64_t>(limit_ms, std::numeric_limits<int32_t>::max()))));
  }
  CallStatsObserver* RttObserver() override;
  void AddFeedbackObserver(PacketFeedbackObserver* observer);
  void RemoveFeedbackObserver(PacketFeedbackObserver* observer);
  void HandleRouteChange(const std::string& transport_name, const NetworkRoute& route);
  RtcpBandwidthObserver* BandwidthObserver();
  void SetPeriodicAlrProbing(bool enable) { EnablePeriodicAlrProbing(enable); }
  void SetExternalEstimate(uint32_t rate_bps, uint32_t loss_bits, uint32_t rtt_ms,
                           uint32_t reserved);
  void RepeatLastTargetRate();
  void SetSdpBitrateParameters(const BitrateConstraints& constraints);
  void SetClientBitratePreferences(const BitrateSettings& preferences);
  void SetRateWithoutFeedback(uint32_t bitrate_bps);
  CongestionBlock CongestionStats() const override;
  SendSideCongestionController* congestion_controller() { return send_side_cc_.get(); }
  PacedSender* pacer() { return pacer_.get(); }
  // The retransmission limit the last estimate set; 0 before any.
  uint32_t retransmission_limit_bps() const;

  // CallTransportController.
  void SetTargetRateObserver(TargetRateObserver* observer) override;
  void SetNetworkAvailable(bool available) override;
  void SetSendBitrateLimits(int32_t min_send_bitrate_bps, int32_t max_padding_bitrate_bps,
                            int32_t total_bitrate_bps) override;
  void SetPacketFeedbackAvailable(bool available) override;
  int64_t PacerQueueDelayMs() const override;
  int64_t FirstPacketTimeMs() const override;
  void HandleSentPacket(int64_t packet_id, int64_t send_time_ms) override;
  void NotifySequenceSent(int32_t sequence_number) override;
  RemoteBitrateObserver* RemoteBitrateObserverFace() override { return &packet_router_; }
  TransportFeedbackSenderInterface* FeedbackSenderFace() override { return &packet_router_; }

  // RtpTransportControllerSendInterface.
  rtc::TaskQueue* GetWorkerQueue() override { return WorkerQueue(); }
  PacketRouter* packet_router() override { return &packet_router_; }
  TransportFeedbackObserver* transport_feedback_observer() override { return FeedbackSink(); }
  RtpPacketSender* packet_sender() override { return pacer_.get(); }
  void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) override {
    AddFeedbackObserver(observer);
  }
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) override {
    RemoveFeedbackObserver(observer);
  }
  void EnablePeriodicAlrProbing(bool enable) override;
  RtcpBandwidthObserver* GetBandwidthObserver() override { return BandwidthObserver(); }
  void SetAllocatedBitrateWithoutFeedback(uint32_t bitrate_bps) override {
    SetRateWithoutFeedback(bitrate_bps);
  }

  // NetworkChangedObserver: from the congestion controller, on its queue.
  void OnNetworkChanged(uint32_t target_bps, uint8_t fraction_loss, int64_t rtt_ms,
                        int64_t probing_interval_ms) override;

 private:
  class PacerAdapter;

  Clock* const clock_;
  PacketRouter packet_router_;
  rtc::Mutex video_senders_lock_;
  std::vector<std::unique_ptr<RtpVideoSender>> video_senders_;  // guarded by video_senders_lock_
  const std::unique_ptr<PacedSender> pacer_;
  const std::unique_ptr<PacerAdapter> pacer_adapter_;
  const KeepAliveConfig keepalive_;
  SendBitrateConfigurator bitrate_configurator_;
  std::map<std::string, NetworkRoute> network_routes_;
  const std::unique_ptr<ProcessThread> process_thread_;
  mutable rtc::Mutex observer_lock_;
  TargetRateObserver* observer_ = nullptr;  // guarded by observer_lock_
  bool observer_registered_ = false;        // configuration thread only
  std::unique_ptr<SendSideCongestionController> send_side_cc_;
  const std::unique_ptr<RateLimiter> retransmission_rate_limiter_;
  std::atomic<uint32_t> retransmission_limit_bps_{0};
  // Set false on the queue when the controller goes away there; tasks
  // posted before find it false and do nothing.
  const std::shared_ptr<bool> alive_;
  bool stopped_ = false;
  std::unique_ptr<rtc::TaskQueue> task_queue_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_
