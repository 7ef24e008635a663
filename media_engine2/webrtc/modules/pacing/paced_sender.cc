#include "media_engine2/webrtc/modules/pacing/paced_sender.h"

#include <algorithm>
#include <limits>

#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/alr_detector.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/interval_budget.h"
#include "media_engine2/webrtc/modules/pacing/bitrate_prober.h"
#include "media_engine2/webrtc/modules/pacing/round_robin_packet_queue.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

bool TrialDisabled(const char* name) { return FindFieldTrial(name).rfind("Disabled", 0) == 0; }

int ClampToInt(int64_t value) {
  return static_cast<int>(std::min<int64_t>(
      std::max<int64_t>(value, std::numeric_limits<int>::min()), std::numeric_limits<int>::max()));
}

}  // namespace

constexpr int64_t PacedSender::kMinProcessIntervalMs;
constexpr int64_t PacedSender::kPausedProcessIntervalMs;
constexpr int64_t PacedSender::kKeepAliveIntervalMs;
constexpr int64_t PacedSender::kMaxElapsedTimeMs;
constexpr int64_t PacedSender::kMaxIntervalTimeMs;
constexpr int64_t PacedSender::kDefaultQueueTimeLimitMs;
constexpr float PacedSender::kDefaultPaceMultiplier;
constexpr size_t PacedSender::kMaxQueuedPackets;
constexpr int64_t PacedSender::kMaxSkippedSteps;

namespace {
constexpr int64_t kStepUs = PacedSender::kMinProcessIntervalMs * 1000;
// What one step on the grid credits the budgets.
constexpr int64_t kStepCreditMs =
    std::min(PacedSender::kMaxIntervalTimeMs, PacedSender::kMinProcessIntervalMs);
}  // namespace

PacedSender::PacedSender(const Clock* clock, PacketSender* packet_sender, RtcEventLog* event_log)
    : clock_(clock),
      packet_sender_(packet_sender),
      alr_detector_(std::make_unique<AlrDetector>(event_log)),
      drain_large_queues_(!TrialDisabled("WebRTC-Pacer-DrainQueue")),
      send_padding_if_silent_(field_trial::IsEnabled("WebRTC-Pacer-PadInSilence")),
      video_blocks_audio_(!TrialDisabled("WebRTC-Pacer-BlockAudio")),
      media_budget_(std::make_unique<IntervalBudget>(0)),
      padding_budget_(std::make_unique<IntervalBudget>(0)),
      prober_(std::make_unique<BitrateProber>(event_log)),
      time_last_process_us_(clock->TimeInMicroseconds()),
      last_send_time_us_(clock->TimeInMicroseconds()),
      packets_(std::make_unique<RoundRobinPacketQueue>(clock->TimeInMilliseconds())),
      sleep_while_idle_(!TrialDisabled("Qovix-Pacer-SleepWhileIdle")) {
  if (!drain_large_queues_) {
    RTC_LOG(LS_WARNING) << "Pacer queues will not be drained,"
                           "pushback experiment must be enabled.";
  }
  UpdateBudgetWithElapsedTime(kMinProcessIntervalMs);
}

PacedSender::~PacedSender() = default;

void PacedSender::CreateProbeCluster(int bitrate_bps) {
  rtc::ScopedMutexLock lock(&lock_);
  prober_->CreateProbeCluster(bitrate_bps, clock_->TimeInMilliseconds());
}

void PacedSender::Pause() {
  {
    rtc::ScopedMutexLock lock(&lock_);
    CatchUpSkippedSteps(clock_->TimeInMicroseconds(), true);
    sleeping_ = false;  // processed at once
    if (!paused_) RTC_LOG(LS_INFO) << "PacedSender paused.";
    paused_ = true;
    packets_->SetPauseState(true, clock_->TimeInMilliseconds());
  }
  WakeProcessThread();
}

void PacedSender::Resume() {
  {
    rtc::ScopedMutexLock lock(&lock_);
    CatchUpSkippedSteps(clock_->TimeInMicroseconds(), true);
    sleeping_ = false;  // processed at once
    if (paused_) RTC_LOG(LS_INFO) << "PacedSender resumed.";
    paused_ = false;
    packets_->SetPauseState(false, clock_->TimeInMilliseconds());
  }
  WakeProcessThread();
}

void PacedSender::WakeProcessThread() {
  // Asks the thread to consult TimeUntilNextProcess again.
  rtc::ScopedMutexLock lock(&process_thread_lock_);
  if (process_thread_ != nullptr) process_thread_->WakeModule(this);
}

void PacedSender::RescheduleProcessThread() {
  rtc::ScopedMutexLock lock(&process_thread_lock_);
  if (process_thread_ != nullptr) process_thread_->RescheduleModule(this);
}

bool PacedSender::StepIsIdle() const {
  // A waiting probe cluster may start with the next packet, and a probe's
  // steps keep the prober's times, not the grid's.
  if (paused_ || prober_->HasClusters() || send_padding_if_silent_ || Congested()) return false;
  // An empty queue pads from the padding budget, unless the media sent left
  // that budget in debt.
  if (packets_->Empty()) return !PaddingWanted() || padding_budget_->bytes_remaining() == 0;
  // Queued packets wait for the budget, audio too.
  return media_budget_->bytes_remaining() == 0 && (video_blocks_audio_ || account_for_audio_);
}

int64_t PacedSender::MediaTargetKbpsAt(int64_t step_ms) const {
  int64_t target_bitrate_kbps = pacing_bitrate_kbps_;
  const uint64_t queue_size_bytes = packets_->SizeInBytes();
  if (queue_size_bytes > 0 && drain_large_queues_) {
    const int64_t avg_time_left_ms =
        std::max<int64_t>(1, queue_time_limit_ms_ - packets_->AverageQueueTimeMsAt(step_ms));
    const int64_t min_bitrate_needed_kbps =
        static_cast<int64_t>(
            std::min<uint64_t>(queue_size_bytes * 8, std::numeric_limits<int64_t>::max())) /
        avg_time_left_ms;
    target_bitrate_kbps = std::max(target_bitrate_kbps, min_bitrate_needed_kbps);
  }
  return target_bitrate_kbps;
}

bool PacedSender::PaddingWanted() const {
  // No padding before the first media packet.
  return padding_budget_->target_rate_kbps() != 0 && packet_counter_ > 0;
}

namespace {

// The last of the first `limit` steps for which `quiet` holds, when it holds
// for every step up to some one and for none after.
template <typename Quiet>
int64_t LastQuietStep(int64_t limit, const Quiet& quiet) {
  if (limit == 0 || quiet(limit)) return limit;
  int64_t low = 0;
  int64_t high = limit;
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    if (quiet(middle)) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace

int64_t PacedSender::WakeStepUs() const {
  int64_t quiet_steps =
      alr_detector_->IdleSendsWithoutChange(kMinProcessIntervalMs, kMaxSkippedSteps - 1);
  if (!packets_->Empty()) {
    // Skipped steps must leave the budget in debt at the pacing rate: the
    // first to raise the rate to drain the queue, or to pay the debt off,
    // is run. Both fail from some step on, if at all: the queue's average
    // age only grows, and the debt only shrinks.
    const auto step_ms = [this](int64_t k) { return (time_last_process_us_ + kStepUs * k) / 1000; };
    quiet_steps = LastQuietStep(quiet_steps, [this, &step_ms](int64_t k) {
      if (MediaTargetKbpsAt(step_ms(k)) != pacing_bitrate_kbps_) return false;
      IntervalBudget budget = *media_budget_;
      budget.set_target_rate_kbps(ClampToInt(pacing_bitrate_kbps_));
      budget.IncreaseBudgetRepeatedly(kStepCreditMs, k);
      return budget.bytes_remaining() == 0;
    });
  } else if (PaddingWanted()) {
    // The first step whose credit pays the padding budget's debt off pads.
    quiet_steps = LastQuietStep(quiet_steps, [this](int64_t k) {
      IntervalBudget budget = *padding_budget_;
      budget.IncreaseBudgetRepeatedly(kStepCreditMs, k);
      return budget.bytes_remaining() == 0;
    });
  }
  return time_last_process_us_ + kStepUs * (quiet_steps + 1);
}

void PacedSender::BeginSleep() {
  sleeping_ = true;
  wake_step_us_ = WakeStepUs();
}

void PacedSender::CatchUpSkippedSteps(int64_t now_us, bool inclusive) {
  if (!sleeping_) return;
  const int64_t last_due_us = inclusive ? now_us : now_us - 1;
  const int64_t due = (last_due_us - time_last_process_us_) / kStepUs;
  const int64_t before_wake = (wake_step_us_ - time_last_process_us_) / kStepUs - 1;
  const int64_t steps = std::min(due, before_wake);
  if (steps <= 0) return;
  // The first as a step does it (a rate set since the last step applies
  // from here); the rest repeat it. The queue's time sum grows linearly:
  // its next update covers these steps.
  time_last_process_us_ += kStepUs;
  media_budget_->set_target_rate_kbps(ClampToInt(pacing_bitrate_kbps_));
  UpdateBudgetWithElapsedTime(kMinProcessIntervalMs);
  alr_detector_->OnBytesSent(0, time_last_process_us_ / 1000);
  if (steps == 1) return;
  const int64_t more = steps - 1;
  time_last_process_us_ += kStepUs * more;
  media_budget_->IncreaseBudgetRepeatedly(kStepCreditMs, more);
  padding_budget_->IncreaseBudgetRepeatedly(kStepCreditMs, more);
  alr_detector_->OnIdleSends(kMinProcessIntervalMs, more);
}

bool PacedSender::SleepAfterChange() {
  if (!sleeping_) return false;
  if (!StepIsIdle()) {
    // The thread of a ticking pacer would come at the next step on the grid
    // whatever changed meanwhile (a probe now due included).
    sleeping_ = false;
    woken_for_next_step_ = true;
    return true;
  }
  const int64_t wake_us = WakeStepUs();
  const bool earlier = wake_us < wake_step_us_;
  wake_step_us_ = wake_us;
  return earlier;
}

void PacedSender::SetCongestionWindow(int64_t congestion_window_bytes) {
  bool reschedule;
  {
    rtc::ScopedMutexLock lock(&lock_);
    CatchUpSkippedSteps(clock_->TimeInMicroseconds(), true);
    congestion_window_bytes_ = congestion_window_bytes;
    reschedule = SleepAfterChange();
  }
  if (reschedule) RescheduleProcessThread();
}

void PacedSender::UpdateOutstandingData(int64_t outstanding_bytes) {
  bool reschedule;
  {
    rtc::ScopedMutexLock lock(&lock_);
    CatchUpSkippedSteps(clock_->TimeInMicroseconds(), true);
    outstanding_bytes_ = outstanding_bytes;
    reschedule = SleepAfterChange();
  }
  if (reschedule) RescheduleProcessThread();
}

bool PacedSender::Congested() const {
  if (congestion_window_bytes_ == -1) return false;
  return outstanding_bytes_ >= congestion_window_bytes_;
}

void PacedSender::SetEstimatedBitrate(uint32_t bitrate_bps) {
  if (bitrate_bps == 0) RTC_LOG(LS_ERROR) << "PacedSender is not designed to handle 0 bitrate.";
  bool reschedule;
  {
    rtc::ScopedMutexLock lock(&lock_);
    CatchUpSkippedSteps(clock_->TimeInMicroseconds(), true);
    estimated_bitrate_bps_ = bitrate_bps;
    padding_budget_->set_target_rate_kbps(0);
    const uint32_t bitrate_kbps = bitrate_bps / 1000;  // whole kbps, then the factor
    pacing_bitrate_kbps_ = static_cast<uint32_t>(static_cast<float>(bitrate_kbps) * pacing_factor_);
    alr_detector_->SetEstimatedBitrate(static_cast<int>(
        std::min<uint32_t>(bitrate_bps, static_cast<uint32_t>(std::numeric_limits<int>::max()))));
    reschedule = SleepAfterChange();
  }
  if (reschedule) RescheduleProcessThread();
}

void PacedSender::SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps) {
  bool reschedule;
  {
    rtc::ScopedMutexLock lock(&lock_);
    CatchUpSkippedSteps(clock_->TimeInMicroseconds(), true);
    pacing_bitrate_kbps_ = pacing_rate_bps / 1000;
    padding_budget_->set_target_rate_kbps(static_cast<int>(padding_rate_bps / 1000));
    reschedule = SleepAfterChange();
  }
  if (reschedule) RescheduleProcessThread();
}

void PacedSender::InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                               int64_t capture_time_ms, size_t bytes, bool retransmission) {
  bool reschedule;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (packets_->SizeInPackets() >= kMaxQueuedPackets) {
      ++dropped_packets_;
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << "Pacer queue full (" << kMaxQueuedPackets << " packets), dropped packet "
          << sequence_number << " of ssrc " << ssrc << "; dropped " << dropped_packets_
          << " in total";
      return;
    }
    const int64_t now_us = clock_->TimeInMicroseconds();
    const int64_t now_ms = clock_->TimeInMilliseconds();
    CatchUpSkippedSteps(now_us, true);
    prober_->OnIncomingPacket(bytes);
    if (capture_time_ms < 0) capture_time_ms = now_ms;
    packets_->Push(RoundRobinPacketQueue::Packet(priority, ssrc, sequence_number, capture_time_ms,
                                                 now_ms, bytes, retransmission, packet_counter_++));
    // The packet goes out at the next step on the grid, as it would have.
    reschedule = SleepAfterChange();
  }
  if (reschedule) RescheduleProcessThread();
}

void PacedSender::SetAccountForAudioPackets(bool account_for_audio) {
  rtc::ScopedMutexLock lock(&lock_);
  account_for_audio_ = account_for_audio;
}

int64_t PacedSender::ExpectedQueueTimeMs() const {
  rtc::ScopedMutexLock lock(&lock_);
  if (packets_->Empty()) return 0;
  // Floored at 1 kbps: no division by zero before a rate is set.
  const uint64_t rate_kbps = std::max<uint32_t>(pacing_bitrate_kbps_, 1);
  return static_cast<int64_t>(packets_->SizeInBytes() * 8 / rate_kbps);
}

absl::optional<int64_t> PacedSender::GetApplicationLimitedRegionStartTime() const {
  rtc::ScopedMutexLock lock(&lock_);
  return alr_detector_->GetApplicationLimitedRegionStartTime();
}

size_t PacedSender::QueueSizePackets() const {
  rtc::ScopedMutexLock lock(&lock_);
  return packets_->SizeInPackets();
}

uint64_t PacedSender::DroppedPackets() const {
  rtc::ScopedMutexLock lock(&lock_);
  return dropped_packets_;
}

int64_t PacedSender::FirstSentPacketTimeMs() const {
  rtc::ScopedMutexLock lock(&lock_);
  return first_sent_packet_ms_;
}

int64_t PacedSender::QueueInMs() const {
  rtc::ScopedMutexLock lock(&lock_);
  const int64_t oldest_packet = packets_->OldestEnqueueTimeMs();
  if (oldest_packet == 0) return 0;
  return clock_->TimeInMilliseconds() - oldest_packet;
}

int64_t PacedSender::TimeUntilNextProcess() {
  rtc::ScopedMutexLock lock(&lock_);
  const int64_t now_us = clock_->TimeInMicroseconds();
  if (sleeping_) return std::max<int64_t>(0, (wake_step_us_ - now_us + 999) / 1000);
  const int64_t elapsed_time_us = now_us - time_last_process_us_;
  const int64_t elapsed_time_ms = (elapsed_time_us + 500) / 1000;
  if (paused_) return std::max<int64_t>(kPausedProcessIntervalMs - elapsed_time_ms, 0);
  if (woken_for_next_step_) return std::max<int64_t>(kMinProcessIntervalMs - elapsed_time_ms, 0);

  if (prober_->IsProbing()) {
    const int ret = prober_->TimeUntilNextProbe(clock_->TimeInMilliseconds());
    if (ret > 0 || (ret == 0 && !probing_send_failure_)) return ret;
  }
  return std::max<int64_t>(kMinProcessIntervalMs - elapsed_time_ms, 0);
}

void PacedSender::Process() {
  const int64_t now_us = clock_->TimeInMicroseconds();
  rtc::ScopedMutexLock lock(&lock_);
  // Skipped steps first; this one is run as it comes.
  CatchUpSkippedSteps(now_us, false);
  sleeping_ = false;
  woken_for_next_step_ = false;
  int64_t elapsed_time_ms = (now_us - time_last_process_us_ + 500) / 1000;
  time_last_process_us_ = now_us;
  if (elapsed_time_ms > kMaxElapsedTimeMs) {
    RTC_LOG(LS_WARNING) << "Elapsed time (" << elapsed_time_ms
                        << " ms) longer than expected, limiting to " << kMaxElapsedTimeMs << " ms";
    elapsed_time_ms = kMaxElapsedTimeMs;
  }

  // Keep the connection alive while media is held, but never pad before the
  // first media packet.
  if (send_padding_if_silent_ || paused_ || Congested()) {
    if (now_us - last_send_time_us_ >= kKeepAliveIntervalMs * 1000 && packet_counter_ > 0) {
      const size_t bytes_sent = SendPadding(1, PacedPacketInfo());
      alr_detector_->OnBytesSent(bytes_sent, now_us / 1000);
    }
  }
  if (paused_) return;

  if (elapsed_time_ms > 0) {
    int64_t target_bitrate_kbps = pacing_bitrate_kbps_;
    const uint64_t queue_size_bytes = packets_->SizeInBytes();
    if (queue_size_bytes > 0) {
      // Raise the rate so that the queue drains within the time limit.
      packets_->UpdateQueueTime(clock_->TimeInMilliseconds());
      if (drain_large_queues_) {
        const int64_t avg_time_left_ms =
            std::max<int64_t>(1, queue_time_limit_ms_ - packets_->AverageQueueTimeMs());
        const int64_t min_bitrate_needed_kbps =
            static_cast<int64_t>(
                std::min<uint64_t>(queue_size_bytes * 8, std::numeric_limits<int64_t>::max())) /
            avg_time_left_ms;
        target_bitrate_kbps = std::max(target_bitrate_kbps, min_bitrate_needed_kbps);
      }
    }
    media_budget_->set_target_rate_kbps(ClampToInt(target_bitrate_kbps));
    UpdateBudgetWithElapsedTime(elapsed_time_ms);
  }

  const bool is_probing = prober_->IsProbing();
  PacedPacketInfo pacing_info;
  size_t bytes_sent = 0;
  size_t recommended_probe_size = 0;
  if (is_probing) {
    pacing_info = prober_->CurrentCluster();
    recommended_probe_size = prober_->RecommendedMinProbeSize();
  }
  // The lock is dropped while sending: re-check the queue and the pause on
  // every round.
  while (!packets_->Empty() && !paused_) {
    const RoundRobinPacketQueue::Packet packet = packets_->BeginPop();
    if (SendPacket(packet.priority, packet.ssrc, packet.sequence_number, packet.capture_time_ms,
                   packet.bytes, packet.retransmission, pacing_info)) {
      bytes_sent += packet.bytes;
      packets_->FinalizePop(packet);
      if (is_probing && bytes_sent > recommended_probe_size) break;
    } else {
      // The packet stays first in line for the next step.
      packets_->CancelPop(packet);
      break;
    }
  }

  if (packets_->Empty() && !Congested() && packet_counter_ > 0) {
    size_t padding_needed;
    if (is_probing) {
      padding_needed =
          recommended_probe_size > bytes_sent ? recommended_probe_size - bytes_sent : 0;
    } else {
      padding_needed = padding_budget_->bytes_remaining();
    }
    if (padding_needed > 0) bytes_sent += SendPadding(padding_needed, pacing_info);
  }
  if (is_probing) {
    probing_send_failure_ = bytes_sent == 0;
    if (!probing_send_failure_) prober_->ProbeSent(clock_->TimeInMilliseconds(), bytes_sent);
  }
  alr_detector_->OnBytesSent(bytes_sent, now_us / 1000);
  if (sleep_while_idle_ && StepIsIdle()) BeginSleep();
}

void PacedSender::ProcessThreadAttached(ProcessThread* process_thread) {
  RTC_LOG(LS_INFO) << "ProcessThreadAttached 0x" << static_cast<const void*>(process_thread);
  rtc::ScopedMutexLock lock(&process_thread_lock_);
  process_thread_ = process_thread;
}

bool PacedSender::SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                             int64_t capture_time_ms, size_t bytes, bool retransmission,
                             const PacedPacketInfo& pacing_info) {
  const bool is_audio = priority == kHighPriority;
  const bool apply_pacing = !is_audio || account_for_audio_ || video_blocks_audio_;
  if (apply_pacing) {
    // A probe ignores the media budget but not the congestion window.
    if (Congested()) return false;
    if (media_budget_->bytes_remaining() == 0 &&
        pacing_info.probe_cluster_id == PacedPacketInfo::kNotAProbe) {
      return false;
    }
  }

  lock_.Unlock();
  const bool success = packet_sender_->TimeToSendPacket(ssrc, sequence_number, capture_time_ms,
                                                        retransmission, pacing_info);
  lock_.Lock();
  if (!success) return false;

  if (first_sent_packet_ms_ == -1) first_sent_packet_ms_ = clock_->TimeInMilliseconds();
  if (!is_audio || account_for_audio_) {
    // Audio that does not count is left out of the budgets and the window.
    outstanding_bytes_ += static_cast<int64_t>(bytes);
    UpdateBudgetWithBytesSent(bytes);
    last_send_time_us_ = clock_->TimeInMicroseconds();
  }
  return true;
}

size_t PacedSender::SendPadding(size_t padding_needed, const PacedPacketInfo& pacing_info) {
  lock_.Unlock();
  const size_t bytes_sent = packet_sender_->TimeToSendPadding(padding_needed, pacing_info);
  lock_.Lock();
  if (bytes_sent > 0) {
    outstanding_bytes_ += static_cast<int64_t>(bytes_sent);
    UpdateBudgetWithBytesSent(bytes_sent);
  }
  last_send_time_us_ = clock_->TimeInMicroseconds();
  return bytes_sent;
}

void PacedSender::UpdateBudgetWithElapsedTime(int64_t delta_time_ms) {
  delta_time_ms = std::min(kMaxIntervalTimeMs, delta_time_ms);
  media_budget_->IncreaseBudget(delta_time_ms);
  padding_budget_->IncreaseBudget(delta_time_ms);
}

void PacedSender::UpdateBudgetWithBytesSent(size_t bytes_sent) {
  media_budget_->UseBudget(bytes_sent);
  padding_budget_->UseBudget(bytes_sent);
}

void PacedSender::SetQueueTimeLimit(int limit_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  queue_time_limit_ms_ = limit_ms;
}

}  // namespace webrtc
