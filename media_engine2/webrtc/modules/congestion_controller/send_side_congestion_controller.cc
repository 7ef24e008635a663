#include "media_engine2/webrtc/modules/congestion_controller/send_side_congestion_controller.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "media_engine2/webrtc/modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

bool SortByArrivalThenSendThenSequence(const PacketFeedback& a, const PacketFeedback& b) {
  if (a.arrival_time_ms != b.arrival_time_ms) return a.arrival_time_ms < b.arrival_time_ms;
  if (a.send_time_ms != b.send_time_ms) return a.send_time_ms < b.send_time_ms;
  return a.sequence_number < b.sequence_number;
}

uint32_t ClampToUint32(int64_t value) {
  return static_cast<uint32_t>(std::max<int64_t>(0, std::min<int64_t>(value, 0xFFFFFFFF)));
}

}  // namespace

void PacerController::OnCongestionWindow(int64_t congestion_window_bytes) {
  pacer_->SetCongestionWindow(congestion_window_bytes == kNotSet ? -1 : congestion_window_bytes);
}

void PacerController::OnNetworkAvailability(const NetworkAvailability& msg) {
  network_available_ = msg.network_available;
  pacer_->UpdateOutstandingData(0);
  if (network_available_ && pacer_paused_) {
    pacer_->Resume();
  } else if (!network_available_ && !pacer_paused_) {
    pacer_->Pause();
  }
  pacer_paused_ = !network_available_;
}

void PacerController::OnNetworkRouteChange(const NetworkRouteChange& /*msg*/) {
  pacer_->UpdateOutstandingData(0);
}

void PacerController::OnOutstandingData(int64_t outstanding_bytes) {
  pacer_->UpdateOutstandingData(outstanding_bytes);
}

void PacerController::OnPacerConfig(const PacerConfig& config) {
  // A window of no time carries no rate.
  if (config.time_window <= 0 || config.time_window == kNotSet) return;
  const int64_t pacing = config.data_window * 8000000 / config.time_window;
  const int64_t padding = config.pad_window * 8000000 / config.time_window;
  pacer_->SetPacingRates(ClampToUint32(pacing), ClampToUint32(padding));
}

void PacerController::OnProbeClusterConfig(const ProbeClusterConfig& config) {
  pacer_->CreateProbeCluster(static_cast<int>(ClampToUint32(config.target_data_rate)));
}

// Runs its closure every period until its flag goes false; the flag is only
// read and written on the queue.
class SendSideCongestionController::RepeatingTask : public rtc::PostedTask {
 public:
  RepeatingTask(rtc::TaskQueue* queue, std::shared_ptr<bool> running, uint32_t period_ms,
                std::function<void()> closure)
      : queue_(queue),
        running_(std::move(running)),
        period_ms_(period_ms),
        closure_(std::move(closure)) {}

  bool Run() override {
    if (!*running_) return true;
    closure_();
    if (!*running_) return true;
    queue_->PostDelayed(std::unique_ptr<rtc::PostedTask>(this), period_ms_);
    return false;
  }

 private:
  rtc::TaskQueue* const queue_;
  const std::shared_ptr<bool> running_;
  const uint32_t period_ms_;
  const std::function<void()> closure_;
};

template <typename Closure>
void SendSideCongestionController::PostTask(Closure&& closure) {
  std::shared_ptr<bool> alive = alive_;
  task_queue_->Post([alive, closure = std::forward<Closure>(closure)]() mutable {
    if (*alive) closure();
  });
}

SendSideCongestionController::SendSideCongestionController(Clock* clock, rtc::TaskQueue* task_queue,
                                                           RtcEventLog* event_log,
                                                           CongestionPacer* pacer,
                                                           int start_bitrate_bps,
                                                           int min_bitrate_bps, int max_bitrate_bps,
                                                           NetworkControllerFactory* factory)
    : clock_(clock),
      task_queue_(task_queue),
      transport_feedback_adapter_(std::make_unique<TransportFeedbackAdapter>(clock)),
      controller_factory_(factory),
      fallback_factory_(std::make_unique<GoogCcNetworkControllerFactory>(event_log)),
      pacer_controller_(std::make_unique<PacerController>(pacer)),
      pacer_(pacer),
      send_side_bwe_with_overhead_(field_trial::IsEnabled("WebRTC-SendSideBwe-WithOverhead")),
      alive_(std::make_shared<bool>(true)),
      process_interval_us_(fallback_factory_->GetProcessInterval()),
      last_report_block_time_us_(clock->TimeInMicroseconds()),
      starting_bandwidth_bps_(start_bitrate_bps) {
  initial_constraints_ = ConstraintsOf(min_bitrate_bps, start_bitrate_bps, max_bitrate_bps);
  streams_config_.at_time = clock_->TimeInMicroseconds();
}

SendSideCongestionController::~SendSideCongestionController() {
  // On the queue, the tasks still waiting behind this one must find nothing.
  // Compares pointers only: the queue may already be gone.
  if (rtc::TaskQueue::Current() == task_queue_) *alive_ = false;
}

TargetRateConstraints SendSideCongestionController::ConstraintsOf(int min_bps, int start_bps,
                                                                  int max_bps) const {
  TargetRateConstraints constraints;
  constraints.at_time = clock_->TimeInMicroseconds();
  constraints.min_data_rate = std::max(min_bps, 0);
  constraints.max_data_rate = max_bps > 0 ? int64_t{max_bps} : kNotSet;
  if (start_bps > 0) constraints.starting_rate = start_bps;
  return constraints;
}

void SendSideCongestionController::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  const int64_t now_us = clock_->TimeInMicroseconds();
  PostTask([this, avg_rtt_ms, now_us]() {
    if (!controller_) return;
    RoundTripTimeUpdate report;
    report.receive_time = now_us;
    report.round_trip_time = MsToUs(avg_rtt_ms);
    report.smoothed = true;
    ApplyUpdate(controller_->OnRoundTripTimeUpdate(report));
  });
}

void SendSideCongestionController::RegisterPacketFeedbackObserver(
    PacketFeedbackObserver* observer) {
  transport_feedback_adapter_->RegisterPacketFeedbackObserver(observer);
}

void SendSideCongestionController::DeRegisterPacketFeedbackObserver(
    PacketFeedbackObserver* observer) {
  transport_feedback_adapter_->DeRegisterPacketFeedbackObserver(observer);
}

void SendSideCongestionController::RegisterNetworkObserver(NetworkChangedObserver* observer) {
  PostTask([this, observer]() {
    observer_ = observer;
    MaybeCreateControllers();
  });
}

void SendSideCongestionController::SetBweBitrates(int min_bitrate_bps, int start_bitrate_bps,
                                                  int max_bitrate_bps) {
  const TargetRateConstraints constraints =
      ConstraintsOf(min_bitrate_bps, start_bitrate_bps, max_bitrate_bps);
  PostTask([this, constraints]() {
    if (controller_) {
      ApplyUpdate(controller_->OnTargetRateConstraints(constraints));
      return;
    }
    initial_constraints_ = constraints;
    if (constraints.starting_rate) starting_bandwidth_bps_ = *constraints.starting_rate;
  });
}

void SendSideCongestionController::SetAllocatedSendBitrateLimits(int64_t min_send_bitrate_bps,
                                                                 int64_t max_padding_bitrate_bps,
                                                                 int64_t max_total_bitrate_bps) {
  PostTask([this, min_send_bitrate_bps, max_padding_bitrate_bps, max_total_bitrate_bps]() {
    streams_config_.min_pacing_rate = min_send_bitrate_bps;
    streams_config_.max_padding_rate = max_padding_bitrate_bps;
    streams_config_.max_total_allocated_bitrate = max_total_bitrate_bps;
    UpdateStreamsConfig();
  });
}

void SendSideCongestionController::OnNetworkRouteChanged(const NetworkRoute& route,
                                                         int start_bitrate_bps, int min_bitrate_bps,
                                                         int max_bitrate_bps) {
  transport_feedback_adapter_->SetNetworkIds(route.local_network_id, route.remote_network_id);
  transport_overhead_bytes_per_packet_ = std::max(route.packet_overhead, 0);
  NetworkRouteChange msg;
  msg.at_time = clock_->TimeInMicroseconds();
  msg.constraints = ConstraintsOf(min_bitrate_bps, start_bitrate_bps, max_bitrate_bps);
  PostTask([this, msg]() {
    if (controller_) {
      ApplyUpdate(controller_->OnNetworkRouteChange(msg));
    } else {
      initial_constraints_ = msg.constraints;
      if (msg.constraints.starting_rate) starting_bandwidth_bps_ = *msg.constraints.starting_rate;
    }
    pacer_controller_->OnNetworkRouteChange(msg);
  });
}

void SendSideCongestionController::SignalNetworkState(int state) {
  const bool available = state == 0;
  RTC_LOG(LS_INFO) << "SignalNetworkState " << (available ? "Up" : "Down");
  PostTask([this, available]() { OnNetworkAvailabilityTask(available); });
}

void SendSideCongestionController::OnNetworkAvailabilityTask(bool available) {
  network_available_ = available;
  if (!controller_) {
    MaybeCreateControllers();
    return;
  }
  NetworkAvailability msg;
  msg.at_time = clock_->TimeInMicroseconds();
  msg.network_available = available;
  ApplyUpdate(controller_->OnNetworkAvailability(msg));
  pacer_controller_->OnNetworkAvailability(msg);
  control_handler_->SetNetworkAvailability(available);
}

bool SendSideCongestionController::AvailableBandwidth(uint32_t* bandwidth_bps) const {
  if (!control_handler_ || !control_handler_->last_target()) return false;
  *bandwidth_bps = ClampToUint32(control_handler_->last_target()->network_estimate.bandwidth);
  return true;
}

void SendSideCongestionController::SetPerPacketFeedbackAvailable(bool available) {
  PostTask([this, available]() {
    packet_feedback_available_ = available;
    MaybeCreateControllers();
  });
}

void SendSideCongestionController::EnablePeriodicAlrProbing(bool enable) {
  PostTask([this, enable]() {
    streams_config_.requests_alr_probing = enable;
    UpdateStreamsConfig();
  });
}

void SendSideCongestionController::SetPacingFactor(float pacing_factor) {
  PostTask([this, pacing_factor]() {
    streams_config_.pacing_factor = pacing_factor;
    UpdateStreamsConfig();
  });
}

void SendSideCongestionController::UpdateStreamsConfig() {
  streams_config_.at_time = clock_->TimeInMicroseconds();
  if (controller_) ApplyUpdate(controller_->OnStreamsConfig(streams_config_));
}

void SendSideCongestionController::OnSentPacket(int64_t packet_id, int64_t send_time_ms) {
  if (packet_id == -1) return;
  const uint16_t sequence_number = static_cast<uint16_t>(packet_id & 0xFFFF);
  transport_feedback_adapter_->OnSentPacket(sequence_number, send_time_ms);
  const int64_t outstanding =
      static_cast<int64_t>(transport_feedback_adapter_->GetOutstandingData());
  PostTask([this, outstanding]() { OnOutstandingDataTask(outstanding); });
  const absl::optional<PacketFeedback> packet =
      transport_feedback_adapter_->GetPacket(sequence_number);
  if (!packet) return;
  SentPacket msg;
  msg.send_time = MsToUs(packet->send_time_ms);
  msg.size = packet->payload_size;
  msg.pacing_info.send_bitrate_bps = -1;
  msg.pacing_info.probe_cluster_id = -1;
  msg.pacing_info.probe_cluster_min_probes = -1;
  msg.pacing_info.probe_cluster_min_bytes = -1;
  msg.sequence_number = packet->long_sequence_number;
  msg.data_in_flight = outstanding;
  PostTask([this, msg]() {
    if (controller_) ApplyUpdate(controller_->OnSentPacket(msg));
  });
}

void SendSideCongestionController::OnSequenceNumberSent(int32_t sequence_number) {
  if (last_sent_sequence_.exchange(sequence_number) == sequence_number) return;
  SentPacket msg;
  msg.send_time = clock_->TimeInMicroseconds();
  msg.sequence_number = sequence_number;
  PostTask([this, msg]() {
    if (controller_) ApplyUpdate(controller_->OnSentPacket(msg));
  });
}

void SendSideCongestionController::SetExternalEstimate(int64_t rate_bps, float loss_ratio,
                                                       int32_t rtt_ms) {
  PostTask([this, rate_bps, loss_ratio, rtt_ms]() {
    if (controller_) ApplyUpdate(controller_->OnExternalEstimate(rate_bps, loss_ratio, rtt_ms));
  });
}

void SendSideCongestionController::RepeatLastTargetRate() {
  PostTask([this]() {
    if (!control_handler_ || !control_handler_->last_target() || observer_ == nullptr) return;
    const TargetTransferRate& target = *control_handler_->last_target();
    const double loss =
        std::min(255.0, std::max(0.0, target.network_estimate.loss_rate_ratio * 255.0));
    observer_->OnNetworkChanged(ClampToUint32(target.target_rate), static_cast<uint8_t>(loss),
                                target.network_estimate.round_trip_time / 1000,
                                target.network_estimate.bwe_period / 1000);
  });
}

void SendSideCongestionController::DisablePeriodicTasks() {
  PostTask([this]() { periodic_tasks_enabled_ = false; });
}

void SendSideCongestionController::StopPeriodicTasks() {
  auto stop = [this]() {
    if (pacer_queue_task_running_) *pacer_queue_task_running_ = false;
    if (process_task_running_) *process_task_running_ = false;
    pacer_queue_task_running_.reset();
    process_task_running_.reset();
  };
  // The flags belong to the queue; from elsewhere the stop waits its turn
  // there (posted, never waited for).
  if (task_queue_->IsCurrentThread()) {
    stop();
  } else {
    PostTask(stop);
  }
}

void SendSideCongestionController::RunPeriodicTasksOnce() {
  PostTask([this]() {
    UpdatePacerQueue();
    UpdateControllerWithTimeInterval();
  });
}

void SendSideCongestionController::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  RemoteBitrateReport msg;
  msg.receive_time = clock_->TimeInMicroseconds();
  msg.bandwidth = bitrate_bps;
  PostTask([this, msg]() {
    if (controller_) ApplyUpdate(controller_->OnRemoteBitrateReport(msg));
  });
}

void SendSideCongestionController::OnReceivedRtcpReceiverReport(
    const ReportBlockList& report_blocks, int64_t rtt_ms, int64_t now_ms) {
  PostTask([this, report_blocks, now_ms]() { OnReceiverReportTask(report_blocks, now_ms); });
  PostTask([this, rtt_ms, now_ms]() {
    if (!controller_) return;
    RoundTripTimeUpdate report;
    report.receive_time = MsToUs(now_ms);
    report.round_trip_time = MsToUs(rtt_ms);
    report.smoothed = false;
    ApplyUpdate(controller_->OnRoundTripTimeUpdate(report));
  });
}

void SendSideCongestionController::OnReceiverReportTask(const ReportBlockList& report_blocks,
                                                        int64_t now_ms) {
  const absl::optional<ReceiverReportLossCounter::Delta> delta =
      loss_counter_.OnReport(report_blocks);
  if (!delta) return;
  if (controller_) {
    TransportLossReport msg;
    msg.receive_time = MsToUs(now_ms);
    msg.start_time = last_report_block_time_us_;
    msg.end_time = MsToUs(now_ms);
    // Duplicates can make the cumulative loss shrink; that is no negative loss.
    msg.packets_lost_delta = static_cast<uint64_t>(std::max<int64_t>(0, delta->packets_lost));
    msg.packets_received_delta =
        static_cast<uint64_t>(std::max<int64_t>(0, delta->packets_received));
    ApplyUpdate(controller_->OnTransportLossReport(msg));
  }
  last_report_block_time_us_ = MsToUs(now_ms);
}

void SendSideCongestionController::AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                                             const PacedPacketInfo& pacing_info) {
  if (send_side_bwe_with_overhead_) {
    length += static_cast<size_t>(transport_overhead_bytes_per_packet_.load());
  }
  transport_feedback_adapter_->AddPacket(ssrc, sequence_number, length, pacing_info);
}

void SendSideCongestionController::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  const int64_t now_us = clock_->TimeInMicroseconds();
  const int64_t prior_in_flight =
      static_cast<int64_t>(transport_feedback_adapter_->GetOutstandingData());
  transport_feedback_adapter_->OnTransportFeedback(feedback);
  PostFeedback(now_us, prior_in_flight);
}

void SendSideCongestionController::OnTransportFeedbackView(
    const rtcp::TransportFeedbackView& feedback) {
  const int64_t now_us = clock_->TimeInMicroseconds();
  const int64_t prior_in_flight =
      static_cast<int64_t>(transport_feedback_adapter_->GetOutstandingData());
  transport_feedback_adapter_->OnTransportFeedbackView(feedback);
  PostFeedback(now_us, prior_in_flight);
}

void SendSideCongestionController::PostFeedback(int64_t now_us, int64_t prior_in_flight) {
  const int64_t outstanding =
      static_cast<int64_t>(transport_feedback_adapter_->GetOutstandingData());
  PostTask([this, outstanding]() { OnOutstandingDataTask(outstanding); });

  std::vector<PacketFeedback> packets = transport_feedback_adapter_->GetTransportFeedbackVector();
  if (packets.empty()) return;
  std::sort(packets.begin(), packets.end(), SortByArrivalThenSendThenSequence);
  TransportPacketsFeedback msg;
  msg.feedback_time = now_us;
  msg.prior_in_flight = prior_in_flight;
  msg.data_in_flight = outstanding;
  for (const PacketFeedback& packet : packets) {
    PacketResult result;
    if (packet.arrival_time_ms != PacketFeedback::kNotReceived) {
      result.receive_time = MsToUs(packet.arrival_time_ms);
    }
    if (packet.send_time_ms != PacketFeedback::kNoSendTime) {
      SentPacket sent;
      sent.send_time = MsToUs(packet.send_time_ms);
      sent.size = packet.payload_size;
      sent.pacing_info = packet.pacing_info;
      sent.sequence_number = packet.long_sequence_number;
      result.sent_packet = sent;
    }
    msg.packet_feedbacks.push_back(result);
  }
  PostTask([this, msg]() {
    if (controller_) ApplyUpdate(controller_->OnTransportPacketsFeedback(msg));
  });
}

void SendSideCongestionController::OnBackChannelMessage(const std::string& message) {
  if (message.empty()) return;
  TransportPacketsFeedback msg;
  msg.feedback_time = clock_->TimeInMicroseconds();
  msg.back_channel_message = message;
  PostTask([this, msg]() {
    if (controller_) ApplyUpdate(controller_->OnTransportPacketsFeedback(msg));
  });
}

void SendSideCongestionController::OnQovixFeedbackMessageFrom(uint32_t sender_ssrc,
                                                              const std::string& message) {
  if (message.empty()) return;
  TransportPacketsFeedback msg;
  msg.feedback_time = clock_->TimeInMicroseconds();
  msg.back_channel_message = message;
  PostTask([this, sender_ssrc, msg]() {
    const int64_t now_ms = clock_->TimeInMilliseconds();
    if (back_channel_heard_ms_ >= 0 && sender_ssrc != back_channel_source_ &&
        now_ms - back_channel_heard_ms_ < kBackChannelSourceTimeoutMs) {
      return;
    }
    back_channel_source_ = sender_ssrc;
    back_channel_heard_ms_ = now_ms;
    if (controller_) ApplyUpdate(controller_->OnTransportPacketsFeedback(msg));
  });
}

void SendSideCongestionController::MaybeCreateControllers() {
  if (controller_ || observer_ == nullptr) return;
  if (!control_handler_) control_handler_ = std::make_unique<SendSideControlHandler>(observer_);
  NetworkControllerConfig config;
  config.constraints = initial_constraints_;
  config.constraints.at_time = clock_->TimeInMicroseconds();
  config.stream_based_config = streams_config_;
  config.starting_bandwidth = starting_bandwidth_bps_;
  if (controller_factory_ != nullptr) {
    RTC_LOG(LS_INFO) << "Creating feedback based only controller";
    controller_ = controller_factory_->Create(config);
    process_interval_us_ = controller_factory_->GetProcessInterval();
  } else {
    RTC_LOG(LS_INFO) << "Creating fallback controller";
    controller_ = fallback_factory_->Create(config);
    process_interval_us_ = fallback_factory_->GetProcessInterval();
  }
  UpdateControllerWithTimeInterval();
  StartPeriodicTasks();
}

void SendSideCongestionController::StartPeriodicTasks() {
  if (!periodic_tasks_enabled_) return;
  if (!pacer_queue_task_running_) {
    pacer_queue_task_running_ = std::make_shared<bool>(true);
    task_queue_->PostDelayed(
        std::make_unique<RepeatingTask>(task_queue_, pacer_queue_task_running_,
                                        static_cast<uint32_t>(kPacerQueueUpdateIntervalMs),
                                        [this]() { UpdatePacerQueue(); }),
        static_cast<uint32_t>(kPacerQueueUpdateIntervalMs));
  }
  if (process_task_running_) *process_task_running_ = false;
  process_task_running_.reset();
  if (process_interval_us_ == kNotSet || process_interval_us_ <= 0) return;
  const uint32_t period_ms =
      static_cast<uint32_t>(std::max<int64_t>(1, (process_interval_us_ + 500) / 1000));
  process_task_running_ = std::make_shared<bool>(true);
  task_queue_->PostDelayed(
      std::make_unique<RepeatingTask>(task_queue_, process_task_running_, period_ms,
                                      [this]() { UpdateControllerWithTimeInterval(); }),
      period_ms);
}

void SendSideCongestionController::UpdatePacerQueue() {
  if (!control_handler_) return;
  control_handler_->SetPacerQueue(pacer_->ExpectedQueueTimeMs());
}

void SendSideCongestionController::UpdateControllerWithTimeInterval() {
  if (!controller_) return;
  ProcessInterval msg;
  msg.at_time = clock_->TimeInMicroseconds();
  ApplyUpdate(controller_->OnProcessInterval(msg));
}

void SendSideCongestionController::OnOutstandingDataTask(int64_t outstanding_bytes) {
  pacer_controller_->OnOutstandingData(outstanding_bytes);
  if (control_handler_) control_handler_->SetOutstandingData(outstanding_bytes);
}

void SendSideCongestionController::ApplyUpdate(const NetworkControlUpdate& update) {
  if (update.congestion_window) {
    if (control_handler_ && control_handler_->has_window_pushback()) {
      control_handler_->SetCongestionWindow(*update.congestion_window);
    } else {
      pacer_controller_->OnCongestionWindow(*update.congestion_window);
    }
  }
  if (update.pacer_config) pacer_controller_->OnPacerConfig(*update.pacer_config);
  for (const ProbeClusterConfig& probe : update.probe_cluster_configs) {
    pacer_controller_->OnProbeClusterConfig(probe);
  }
  if (update.target_rate && control_handler_) control_handler_->SetTargetRate(*update.target_rate);
}

}  // namespace webrtc
