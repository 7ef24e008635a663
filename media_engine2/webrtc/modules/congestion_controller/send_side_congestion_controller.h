#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_SEND_SIDE_CONGESTION_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_SEND_SIDE_CONGESTION_CONTROLLER_H_

// Congestion control of the media engine: the send-side controller object on
// its queue "rtp_send_controller" (this header, send_side_control.h), GoogCc
// with its delay-based estimator, acknowledged bitrate, ALR detector, probes
// and trendline (goog_cc/), the transport feedback adapter and send time
// history (rtp/), the receive-side controller
// (receive_side_congestion_controller.h), the fixed-rate and our own network
// controllers (fixed_rate_network_controller.h, qovix_cc_network_controller.h)
// and the network records (network_control.h, network_units.h).
//
// The send side of congestion control for one call. Every observation of the
// network (packets added and sent, transport-wide feedback, the back-channel
// message, RTCP receiver reports and estimates, round-trip times, limits,
// availability and routes) becomes a record for one pluggable network
// controller; what the controller answers drives the pacer and the rate the
// encoders are told:
//
//   rtc::TaskQueue queue("rtp_send_controller");   // outlived by nothing below
//   SendSideCongestionController cc(clock, &queue, event_log, &pacer, 300000, 30000, 2000000,
//                                   /*factory=*/nullptr);   // null: GoogCc
//   cc.RegisterNetworkObserver(&transport_controller);     // creates the controller
//   cc.SignalNetworkState(0);                              // up
//
// Thread: the controller, its control handler and the pacer controller live
// on the task queue "rtp_send_controller"; the operations below may be called
// from any thread and post their work there, except where said. The queue
// belongs to the owner and must be destroyed before this object (its pending
// tasks are dropped then), or this object destroyed on the queue itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/send_side_control.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtt_stats.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace rtc {
class TaskQueue;
}  // namespace rtc

namespace webrtc {

class Clock;
class PacketFeedbackObserver;
class RtcEventLog;
class TransportFeedbackAdapter;

// The route a transport's packets take; a change of network ids resets the
// estimate.
struct NetworkRoute {
  bool connected = false;
  uint16_t local_network_id = 0;
  uint16_t remote_network_id = 0;
  int32_t last_sent_packet_id = -1;
  // Bytes every packet carries on this route besides its RTP packet.
  int32_t packet_overhead = 0;
};

// What the send-side controller asks of the pacer. The pacer itself lives
// above this folder; its owner hands an adapter in.
class CongestionPacer {
 public:
  virtual void SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps) = 0;
  virtual void CreateProbeCluster(int bitrate_bps) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // -1: no window.
  virtual void SetCongestionWindow(int64_t congestion_window_bytes) = 0;
  virtual void UpdateOutstandingData(int64_t outstanding_bytes) = 0;
  // Milliseconds the queue needs to drain at the pacing rate.
  virtual int64_t ExpectedQueueTimeMs() const = 0;

 protected:
  virtual ~CongestionPacer() = default;
};

// Applies the network controller's pacing decisions. Thread: the task
// queue "rtp_send_controller".
class PacerController {
 public:
  explicit PacerController(CongestionPacer* pacer) : pacer_(pacer) {}

  void OnCongestionWindow(int64_t congestion_window_bytes);
  void OnNetworkAvailability(const NetworkAvailability& msg);
  void OnNetworkRouteChange(const NetworkRouteChange& msg);
  void OnOutstandingData(int64_t outstanding_bytes);
  void OnPacerConfig(const PacerConfig& config);
  void OnProbeClusterConfig(const ProbeClusterConfig& config);

  bool pacer_paused() const { return pacer_paused_; }

 private:
  CongestionPacer* const pacer_;
  bool pacer_paused_ = false;
  bool network_available_ = true;
};

class SendSideCongestionController : public CallStatsObserver,
                                     public ProcessModule,
                                     public TransportFeedbackObserver,
                                     public RtcpBandwidthObserver {
 public:
  static constexpr int64_t kPacerQueueUpdateIntervalMs = 25;
  static constexpr int64_t kModuleProcessIntervalMs = 60000;

  // `factory` null: the built-in GoogCc controller. Clock, queue, event log,
  // pacer and factory outlive this object.
  SendSideCongestionController(Clock* clock, rtc::TaskQueue* task_queue, RtcEventLog* event_log,
                               CongestionPacer* pacer, int start_bitrate_bps, int min_bitrate_bps,
                               int max_bitrate_bps, NetworkControllerFactory* factory);
  ~SendSideCongestionController() override;
  SendSideCongestionController(const SendSideCongestionController&) = delete;
  SendSideCongestionController& operator=(const SendSideCongestionController&) = delete;

  // CallStatsObserver.
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms);
  void OnRoundTripTimes(int64_t avg_rtt_ms, int64_t max_rtt_ms) override {
    OnRttUpdate(avg_rtt_ms, max_rtt_ms);
  }

  void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer);
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer);
  // The first one creates the network controller.
  void RegisterNetworkObserver(NetworkChangedObserver* observer);
  void SetBweBitrates(int min_bitrate_bps, int start_bitrate_bps, int max_bitrate_bps);
  void SetAllocatedSendBitrateLimits(int64_t min_send_bitrate_bps, int64_t max_padding_bitrate_bps,
                                     int64_t max_total_bitrate_bps);
  void OnNetworkRouteChanged(const NetworkRoute& route, int start_bitrate_bps, int min_bitrate_bps,
                             int max_bitrate_bps);
  // 0: up; anything else: down.
  void SignalNetworkState(int state);
  RtcpBandwidthObserver* GetBandwidthObserver() { return this; }
  // Call on the task queue: the last target's bandwidth estimate.
  bool AvailableBandwidth(uint32_t* bandwidth_bps) const;
  TransportFeedbackObserver* GetTransportFeedbackObserver() { return this; }
  void SetPerPacketFeedbackAvailable(bool available);
  void EnablePeriodicAlrProbing(bool enable);
  // A packet left the socket; -1: it had no transport-wide number.
  void OnSentPacket(int64_t packet_id, int64_t send_time_ms);
  void OnSequenceNumberSent(int32_t sequence_number);
  void SetExternalEstimate(int64_t rate_bps, float loss_ratio, int32_t rtt_ms);
  void RepeatLastTargetRate();
  void SetPacingFactor(float pacing_factor);
  // Rates allocated without feedback change nothing here.
  void SetAllocatedBitrateWithoutFeedback(uint32_t /*bitrate_bps*/) {}
  // Not collected by this controller: every field 0.
  struct CongestionStatsRecord {
    int64_t first = 0;
    int32_t second = 0;
    int32_t third = 0;
    uint8_t fourth = 0;
    uint8_t fifth = 0;
    int32_t sixth = 0;
  };
  CongestionStatsRecord GetCongestionStats() const { return CongestionStatsRecord(); }

  // The periodic tasks run on the queue until stopped; from another thread
  // the stop is posted. For a caller that drives time itself (simulations):
  // disable them before the controller is created and run one round with
  // RunPeriodicTasksOnce() (posted).
  void DisablePeriodicTasks();
  void StopPeriodicTasks();
  void RunPeriodicTasksOnce();

  // RtcpBandwidthObserver.
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override;

  // ProcessModule: nothing to do; it only sits on the pacer's thread.
  int64_t TimeUntilNextProcess() override { return kModuleProcessIntervalMs; }
  void Process() override {}

  // TransportFeedbackObserver.
  void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                 const PacedPacketInfo& pacing_info) override;
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override;
  // Feedback is read in place; OnTransportFeedback stays for direct callers.
  bool TakesTransportFeedbackView() const override { return true; }
  void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) override;
  void OnQovixFeedbackMessage(const std::string& message) override {
    OnBackChannelMessage(message);
  }
  // Every receiver of a stream reports the same packets: the controller
  // follows one of them, and another only once it has said nothing for
  // kBackChannelSourceTimeoutMs.
  static constexpr int64_t kBackChannelSourceTimeoutMs = 2000;
  void OnQovixFeedbackMessageFrom(uint32_t sender_ssrc, const std::string& message) override;
  void OnBackChannelMessage(const std::string& message);

 private:
  class RepeatingTask;
  template <typename Closure>
  void PostTask(Closure&& closure);
  // After the adapter took a feedback: its records and the bytes in flight
  // go to the queue.
  void PostFeedback(int64_t now_us, int64_t prior_in_flight);

  // The rest run on the task queue.
  void MaybeCreateControllers();
  void StartPeriodicTasks();
  void UpdatePacerQueue();
  void UpdateControllerWithTimeInterval();
  void OnNetworkAvailabilityTask(bool available);
  void OnOutstandingDataTask(int64_t outstanding_bytes);
  void OnReceiverReportTask(const ReportBlockList& report_blocks, int64_t now_ms);
  void UpdateStreamsConfig();
  void ApplyUpdate(const NetworkControlUpdate& update);
  TargetRateConstraints ConstraintsOf(int min_bps, int start_bps, int max_bps) const;

  Clock* const clock_;
  rtc::TaskQueue* const task_queue_;
  const std::unique_ptr<TransportFeedbackAdapter> transport_feedback_adapter_;
  NetworkControllerFactory* const controller_factory_;
  const std::unique_ptr<NetworkControllerFactory> fallback_factory_;
  const std::unique_ptr<PacerController> pacer_controller_;
  CongestionPacer* const pacer_;
  const bool send_side_bwe_with_overhead_;
  std::atomic<int> transport_overhead_bytes_per_packet_{0};
  // Only touched by OnSequenceNumberSent's caller.
  std::atomic<int64_t> last_sent_sequence_{-1};
  // Set on the queue; a task finding it false does nothing (the object went
  // away on the queue itself).
  const std::shared_ptr<bool> alive_;

  // On the task queue.
  std::unique_ptr<SendSideControlHandler> control_handler_;
  std::unique_ptr<NetworkControllerInterface> controller_;
  int64_t process_interval_us_;
  ReceiverReportLossCounter loss_counter_;
  int64_t last_report_block_time_us_;
  NetworkChangedObserver* observer_ = nullptr;
  TargetRateConstraints initial_constraints_;
  StreamsConfig streams_config_;
  int64_t starting_bandwidth_bps_;
  bool network_available_ = false;
  bool periodic_tasks_enabled_ = true;
  bool packet_feedback_available_ = false;
  std::shared_ptr<bool> pacer_queue_task_running_;
  std::shared_ptr<bool> process_task_running_;
  // The receiver whose back channel the controller follows, and when it
  // was last heard (-1: none yet).
  uint32_t back_channel_source_ = 0;
  int64_t back_channel_heard_ms_ = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_SEND_SIDE_CONGESTION_CONTROLLER_H_
