#include "media_engine2/webrtc/call/rtp_transport_controller_send.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/location.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

constexpr int64_t kRetransmitWindowSizeMs = 500;

}  // namespace

// The pacer as the congestion controller drives it.
class RtpTransportControllerSend::PacerAdapter : public CongestionPacer {
 public:
  explicit PacerAdapter(PacedSender* pacer) : pacer_(pacer) {}
  void SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps) override {
    pacer_->SetPacingRates(pacing_rate_bps, padding_rate_bps);
  }
  void CreateProbeCluster(int bitrate_bps) override { pacer_->CreateProbeCluster(bitrate_bps); }
  void Pause() override { pacer_->Pause(); }
  void Resume() override { pacer_->Resume(); }
  void SetCongestionWindow(int64_t bytes) override { pacer_->SetCongestionWindow(bytes); }
  void UpdateOutstandingData(int64_t bytes) override { pacer_->UpdateOutstandingData(bytes); }
  int64_t ExpectedQueueTimeMs() const override { return pacer_->ExpectedQueueTimeMs(); }

 private:
  PacedSender* const pacer_;
};

RtpTransportControllerSend::RtpTransportControllerSend(Clock* clock, RtcEventLog* event_log,
                                                       NetworkControllerFactory* factory,
                                                       const BitrateConstraints& bitrate_config)
    : clock_(clock),
      pacer_(std::make_unique<PacedSender>(clock, &packet_router_, event_log)),
      pacer_adapter_(std::make_unique<PacerAdapter>(pacer_.get())),
      bitrate_configurator_(bitrate_config),
      process_thread_(ProcessThread::Create("SendControllerThread")),
      retransmission_rate_limiter_(std::make_unique<RateLimiter>(clock, kRetransmitWindowSizeMs)),
      alive_(std::make_shared<bool>(true)),
      task_queue_(std::make_unique<rtc::TaskQueue>("rtp_send_controller")) {
  RTC_LOG(LS_INFO) << "Using TaskQueue based SSCC";
  send_side_cc_ = std::make_unique<SendSideCongestionController>(
      clock, task_queue_.get(), event_log, pacer_adapter_.get(), bitrate_config.start_bitrate_bps,
      bitrate_config.min_bitrate_bps, bitrate_config.max_bitrate_bps, factory);
  process_thread_->AddModule(pacer_.get(), RTC_FROM_HERE);
  process_thread_->AddModule(send_side_cc_.get(), RTC_FROM_HERE);
  process_thread_->Start();
}

RtpTransportControllerSend::~RtpTransportControllerSend() { Stop(); }

void RtpTransportControllerSend::Stop() {
  if (stopped_) return;
  stopped_ = true;
  process_thread_->Stop();
  process_thread_->RemoveModule(send_side_cc_.get());
  process_thread_->RemoveModule(pacer_.get());
  if (task_queue_->IsCurrentThread()) {
    // A queue cannot stop itself: the tasks behind this one find the flags
    // down and do nothing, and another thread ends the queue once this task
    // has returned.
    RTC_LOG(LS_ERROR) << "RtpTransportControllerSend destroyed on rtp_send_controller";
    *alive_ = false;
    rtc::TaskQueue* queue = task_queue_.release();
    send_side_cc_.reset();  // on its queue: its own tasks go inert too
    std::thread([queue]() { delete queue; }).detach();
    return;
  }
  // Pending tasks are dropped with the queue; none runs after this. The
  // task running now may still call back here (on the queue) while the
  // queue winds down, so the pointer stays set until the queue is gone.
  delete task_queue_.get();
  (void)task_queue_.release();
}

RtpVideoSender* RtpTransportControllerSend::CreateVideoSender(
    const std::vector<uint32_t>& ssrcs, const std::map<uint32_t, RtpState>& suspended_ssrcs,
    const std::map<uint32_t, RtpPayloadState>& payload_states,
    const VideoSendStream::Config::Rtp& rtp_config,
    const VideoSendStream::Config::Rtcp& rtcp_config, Transport* send_transport,
    const RtpSenderObservers& observers, RtcEventLog* event_log) {
  std::map<uint32_t, RtpState> own_states(suspended_ssrcs.begin(), suspended_ssrcs.end());
  std::unique_ptr<RtpVideoSender> sender = RtpVideoSender::Create(
      ssrcs, std::move(own_states), payload_states, rtp_config, rtcp_config, send_transport,
      observers, this, event_log, retransmission_rate_limiter_.get());
  if (!sender) return nullptr;
  RtpVideoSender* made = sender.get();
  rtc::ScopedMutexLock lock(&video_senders_lock_);
  video_senders_.push_back(std::move(sender));
  return made;
}

void RtpTransportControllerSend::DestroyVideoSender(RtpVideoSender* sender) {
  std::unique_ptr<RtpVideoSender> gone;
  {
    rtc::ScopedMutexLock lock(&video_senders_lock_);
    const auto it = std::find_if(
        video_senders_.begin(), video_senders_.end(),
        [sender](const std::unique_ptr<RtpVideoSender>& s) { return s.get() == sender; });
    if (it == video_senders_.end()) return;
    gone = std::move(*it);
    video_senders_.erase(it);
  }
}

TransportFeedbackObserver* RtpTransportControllerSend::FeedbackSink() {
  return send_side_cc_ ? send_side_cc_->GetTransportFeedbackObserver() : nullptr;
}

void RtpTransportControllerSend::SetPacingMultiplier(float pacing_factor) {
  send_side_cc_->SetPacingFactor(pacing_factor);
}

void RtpTransportControllerSend::SetPacerQueueLimit(int32_t limit_ms) {
  pacer_->SetQueueTimeLimit(limit_ms);
}

CallStatsObserver* RtpTransportControllerSend::RttObserver() { return send_side_cc_.get(); }

void RtpTransportControllerSend::AddFeedbackObserver(PacketFeedbackObserver* observer) {
  send_side_cc_->RegisterPacketFeedbackObserver(observer);
}

void RtpTransportControllerSend::RemoveFeedbackObserver(PacketFeedbackObserver* observer) {
  send_side_cc_->DeRegisterPacketFeedbackObserver(observer);
}

void RtpTransportControllerSend::HandleRouteChange(const std::string& transport_name,
                                                   const NetworkRoute& route) {
  if (!route.connected) {
    RTC_LOG(LS_INFO) << "Transport " << transport_name << " is disconnected";
    return;
  }
  const auto inserted = network_routes_.emplace(transport_name, route);
  // The first connection of a transport does not reset the estimate.
  if (inserted.second) return;
  NetworkRoute& stored = inserted.first->second;
  if (stored.connected == route.connected && stored.local_network_id == route.local_network_id &&
      stored.remote_network_id == route.remote_network_id) {
    return;
  }
  stored = route;
  const BitrateConstraints constraints = bitrate_configurator_.GetConfig();
  RTC_LOG(LS_INFO) << "Network route changed on transport " << transport_name
                   << ": new local network id " << route.local_network_id
                   << " new remote network id " << route.remote_network_id
                   << " Reset bitrates to min: " << constraints.min_bitrate_bps
                   << " bps, start: " << constraints.start_bitrate_bps
                   << " bps,  max: " << constraints.max_bitrate_bps << " bps.";
  send_side_cc_->OnNetworkRouteChanged(route, constraints.start_bitrate_bps,
                                       constraints.min_bitrate_bps, constraints.max_bitrate_bps);
}

RtcpBandwidthObserver* RtpTransportControllerSend::BandwidthObserver() {
  return send_side_cc_->GetBandwidthObserver();
}

void RtpTransportControllerSend::SetExternalEstimate(uint32_t rate_bps, uint32_t loss_bits,
                                                     uint32_t rtt_ms, uint32_t /*reserved*/) {
  // The words as the caller packed them: rate, the loss ratio's float bits,
  // the round-trip time.
  float loss_ratio = 0.0f;
  static_assert(sizeof(loss_ratio) == sizeof(loss_bits), "a float is 32 bits");
  std::memcpy(&loss_ratio, &loss_bits, sizeof(loss_ratio));
  send_side_cc_->SetExternalEstimate(rate_bps, loss_ratio, static_cast<int32_t>(rtt_ms));
}

void RtpTransportControllerSend::RepeatLastTargetRate() { send_side_cc_->RepeatLastTargetRate(); }

void RtpTransportControllerSend::SetSdpBitrateParameters(const BitrateConstraints& constraints) {
  const absl::optional<BitrateConstraints> updated =
      bitrate_configurator_.UpdateWithSdpParameters(constraints);
  if (updated) {
    send_side_cc_->SetBweBitrates(updated->min_bitrate_bps, updated->start_bitrate_bps,
                                  updated->max_bitrate_bps);
  } else {
    RTC_LOG(LS_VERBOSE) << "WebRTC.RtpTransportControllerSend.SetSdpBitrateParameters: "
                        << "nothing to update";
  }
}

void RtpTransportControllerSend::SetClientBitratePreferences(const BitrateSettings& preferences) {
  const absl::optional<BitrateConstraints> updated =
      bitrate_configurator_.UpdateWithClientPreferences(preferences);
  if (updated) {
    send_side_cc_->SetBweBitrates(updated->min_bitrate_bps, updated->start_bitrate_bps,
                                  updated->max_bitrate_bps);
  } else {
    RTC_LOG(LS_VERBOSE) << "WebRTC.RtpTransportControllerSend.SetClientBitratePreferences: "
                        << "nothing to update";
  }
}

void RtpTransportControllerSend::SetRateWithoutFeedback(uint32_t bitrate_bps) {
  send_side_cc_->SetAllocatedBitrateWithoutFeedback(bitrate_bps);
}

CallTransportController::CongestionBlock RtpTransportControllerSend::CongestionStats() const {
  return send_side_cc_->GetCongestionStats();
}

void RtpTransportControllerSend::SetTargetRateObserver(TargetRateObserver* observer) {
  {
    rtc::ScopedMutexLock lock(&observer_lock_);
    observer_ = observer;
  }
  // Registered once; clearing the observer (the call going away) only stops
  // the announcements.
  if (observer != nullptr && !observer_registered_) {
    observer_registered_ = true;
    send_side_cc_->RegisterNetworkObserver(this);
  }
}

void RtpTransportControllerSend::SetNetworkAvailable(bool available) {
  send_side_cc_->SignalNetworkState(available ? 0 : 1);
  rtc::ScopedMutexLock lock(&video_senders_lock_);
  for (const std::unique_ptr<RtpVideoSender>& sender : video_senders_) {
    sender->OnNetworkAvailability(available);
  }
}

void RtpTransportControllerSend::SetSendBitrateLimits(int32_t min_send_bitrate_bps,
                                                      int32_t max_padding_bitrate_bps,
                                                      int32_t total_bitrate_bps) {
  send_side_cc_->SetAllocatedSendBitrateLimits(min_send_bitrate_bps, max_padding_bitrate_bps,
                                               total_bitrate_bps);
}

void RtpTransportControllerSend::SetPacketFeedbackAvailable(bool available) {
  send_side_cc_->SetPerPacketFeedbackAvailable(available);
}

int64_t RtpTransportControllerSend::PacerQueueDelayMs() const { return pacer_->QueueInMs(); }

int64_t RtpTransportControllerSend::FirstPacketTimeMs() const {
  return pacer_->FirstSentPacketTimeMs();
}

void RtpTransportControllerSend::HandleSentPacket(int64_t packet_id, int64_t send_time_ms) {
  send_side_cc_->OnSentPacket(packet_id, send_time_ms);
}

void RtpTransportControllerSend::NotifySequenceSent(int32_t sequence_number) {
  send_side_cc_->OnSequenceNumberSent(sequence_number);
}

void RtpTransportControllerSend::EnablePeriodicAlrProbing(bool enable) {
  send_side_cc_->EnablePeriodicAlrProbing(enable);
}

uint32_t RtpTransportControllerSend::retransmission_limit_bps() const {
  return retransmission_limit_bps_.load();
}

void RtpTransportControllerSend::OnNetworkChanged(uint32_t target_bps, uint8_t fraction_loss,
                                                  int64_t rtt_ms, int64_t probing_interval_ms) {
  TargetTransferRate rate;
  rate.at_time = clock_->TimeInMicroseconds();
  rate.network_estimate.at_time = rate.at_time;
  rate.network_estimate.bwe_period = probing_interval_ms * 1000;
  rate.network_estimate.round_trip_time = rtt_ms * 1000;
  rate.network_estimate.loss_rate_ratio = static_cast<float>(fraction_loss / 255.0);
  rate.target_rate = target_bps;
  uint32_t bandwidth_bps = 0;
  const bool on_queue = task_queue_ && task_queue_->IsCurrentThread();
  // The estimate lives on the queue; elsewhere it is not read.
  if (on_queue && send_side_cc_->AvailableBandwidth(&bandwidth_bps)) {
    rate.network_estimate.bandwidth = bandwidth_bps;
    retransmission_rate_limiter_->SetMaxRate(bandwidth_bps);
    retransmission_limit_bps_ = bandwidth_bps;
  } else {
    rate.network_estimate.bandwidth = kNotSet;
  }
  auto announce = [this, rate]() {
    rtc::ScopedMutexLock lock(&observer_lock_);
    if (observer_ != nullptr) observer_->HandleTargetRateUpdate(rate);
  };
  if (on_queue) {
    announce();
    return;
  }
  std::shared_ptr<bool> alive = alive_;
  task_queue_->Post([alive, announce]() {
    if (*alive) announce();
  });
}

}  // namespace webrtc
