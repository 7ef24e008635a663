#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_PACING_PACED_SENDER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_PACING_PACED_SENDER_H_

// Smooths one call's outgoing RTP onto the network. The RTP/RTCP modules
// keep their packets and announce them (InsertPacket); every process step
// the pacer asks its packet sender (the packet router) to send as many as the
// media budget allows, in priority order, pads from the padding budget when
// nothing waits, and sends bursts at the probe rate while a probe cluster is
// active:
//
//   PacedSender pacer(clock, &packet_router, event_log);
//   process_thread->AddModule(&pacer, RTC_FROM_HERE);   // "SendControllerThread"
//   pacer.SetPacingRates(pacing_bps, padding_bps);
//   pacer.InsertPacket(RtpPacketSender::kLowPriority, ssrc, seq, capture_ms, 1200, false);
//
// While a step would only refill the budgets and tell the ALR detector of no
// bytes sent (nothing queued and no padding due, none asked for or its
// budget still in debt from the media sent; or the queue waiting for the
// media budget's debt to be paid off), the pacer sleeps: its 5 ms steps are skipped and their
// effect applied at once, on the same grid, when anything next changes the state, and it wakes for
// the step that would do more (send, raise the rate to drain the queue, change the ALR region).
// Packets go out at the step they would have gone out at, in the same bursts.
//
// Thread: the process thread runs Process and TimeUntilNextProcess; the rest
// comes from the encoder and network task queues. One recursive lock guards the
// state and is released around every call into the packet sender, so a module
// may insert packets (and the controller pause the pacer) while it sends.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/utility/source/process_thread.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

class AlrDetector;
class BitrateProber;
class Clock;
class IntervalBudget;
class RoundRobinPacketQueue;
class RtcEventLog;

// A process module that paces the packets the RTP modules announce.
class Pacer : public ProcessModule, public RtpPacketSender {
 public:
  ~Pacer() override = default;
  virtual void SetEstimatedBitrate(uint32_t bitrate_bps) = 0;
  virtual void SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps) = 0;
};

class PacedSender : public Pacer {
 public:
  // What the pacer drives: the packet router.
  class PacketSender {
   public:
    // Sends the stored packet now; true when it was sent or need not be any
    // more.
    virtual bool TimeToSendPacket(uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                                  bool retransmission, const PacedPacketInfo& pacing_info) = 0;
    // Sends up to about `bytes` of padding; answers the bytes sent.
    virtual size_t TimeToSendPadding(size_t bytes, const PacedPacketInfo& pacing_info) = 0;

   protected:
    virtual ~PacketSender() = default;
  };

  static constexpr int64_t kMinProcessIntervalMs = 5;
  static constexpr int64_t kPausedProcessIntervalMs = 500;
  // Between keep-alive paddings while paused, congested or silent.
  static constexpr int64_t kKeepAliveIntervalMs = 500;
  static constexpr int64_t kMaxElapsedTimeMs = 2000;
  static constexpr int64_t kMaxIntervalTimeMs = 30;
  static constexpr int64_t kDefaultQueueTimeLimitMs = 2000;
  static constexpr float kDefaultPaceMultiplier = 2.5f;
  // Descriptors beyond this are dropped (and counted), so that a rate of 0
  // cannot grow the queue without bound.
  static constexpr size_t kMaxQueuedPackets = 10000;
  // A sleeping pacer still runs one step in this many.
  static constexpr int64_t kMaxSkippedSteps = 200;

  PacedSender(const Clock* clock, PacketSender* packet_sender, RtcEventLog* event_log);
  ~PacedSender() override;
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  // ProcessModule.
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  void ProcessThreadAttached(ProcessThread* process_thread) override;

  // Pacer.
  void SetEstimatedBitrate(uint32_t bitrate_bps) override;
  void SetPacingRates(uint32_t pacing_rate_bps, uint32_t padding_rate_bps) override;

  // RtpPacketSender.
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                    int64_t capture_time_ms, size_t bytes, bool retransmission) override;
  void SetAccountForAudioPackets(bool account_for_audio) override;

  void CreateProbeCluster(int bitrate_bps);
  // How long the oldest queued packet has waited; 0 when the queue is empty.
  int64_t QueueInMs() const;
  size_t QueueSizePackets() const;
  // -1 until the packet sender has accepted a packet.
  int64_t FirstSentPacketTimeMs() const;
  // Milliseconds to drain the queue at the pacing rate; 0 when empty.
  int64_t ExpectedQueueTimeMs() const;
  absl::optional<int64_t> GetApplicationLimitedRegionStartTime() const;
  // Descriptors refused because the queue was full.
  uint64_t DroppedPackets() const;

  void Pause();
  void Resume();
  // -1 switches the window off.
  void SetCongestionWindow(int64_t congestion_window_bytes);
  void UpdateOutstandingData(int64_t outstanding_bytes);
  void SetQueueTimeLimit(int limit_ms);

 private:
  bool Congested() const;
  // With the lock held; releases it around the packet sender's call.
  bool SendPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                  int64_t capture_time_ms, size_t bytes, bool retransmission,
                  const PacedPacketInfo& pacing_info);
  size_t SendPadding(size_t padding_needed, const PacedPacketInfo& pacing_info);
  void UpdateBudgetWithElapsedTime(int64_t delta_time_ms);
  void UpdateBudgetWithBytesSent(size_t bytes);
  void WakeProcessThread();
  // Has the process thread ask TimeUntilNextProcess again.
  void RescheduleProcessThread();

  // With the lock held. Whether a step now would do nothing but refill the
  // budgets and tell the ALR detector of no bytes.
  bool StepIsIdle() const;
  // Starts sleeping after a step; with the lock held.
  void BeginSleep();
  // Applies the skipped steps at or before `now_us` (before it, with
  // `inclusive` false), never the one the pacer wakes for; lock held.
  void CatchUpSkippedSteps(int64_t now_us, bool inclusive);
  // After a change while sleeping (steps caught up): stops sleeping or moves
  // the wake. Answers whether the process thread must ask again.
  bool SleepAfterChange();
  // The step the sleeping pacer wakes for; lock held.
  int64_t WakeStepUs() const;
  // The media budget's rate a step at `step_ms` would set; lock held.
  int64_t MediaTargetKbpsAt(int64_t step_ms) const;
  // Whether a step with nothing queued pads from the padding budget when it
  // has bytes; lock held.
  bool PaddingWanted() const;

  const Clock* const clock_;
  PacketSender* const packet_sender_;
  const std::unique_ptr<AlrDetector> alr_detector_;
  const bool drain_large_queues_;
  const bool send_padding_if_silent_;
  const bool video_blocks_audio_;

  mutable rtc::Mutex lock_;
  bool paused_ = false;
  const std::unique_ptr<IntervalBudget> media_budget_;
  const std::unique_ptr<IntervalBudget> padding_budget_;
  const std::unique_ptr<BitrateProber> prober_;
  bool probing_send_failure_ = false;
  uint32_t estimated_bitrate_bps_ = 0;
  uint32_t pacing_bitrate_kbps_ = 0;
  int64_t time_last_process_us_;
  int64_t last_send_time_us_;
  int64_t first_sent_packet_ms_ = -1;
  const std::unique_ptr<RoundRobinPacketQueue> packets_;
  uint64_t packet_counter_ = 0;
  uint64_t dropped_packets_ = 0;
  int64_t congestion_window_bytes_ = -1;
  int64_t outstanding_bytes_ = 0;
  float pacing_factor_ = kDefaultPaceMultiplier;
  int64_t queue_time_limit_ms_ = kDefaultQueueTimeLimitMs;
  bool account_for_audio_ = false;
  // Off only where the ticking pacer is compared with the sleeping one.
  const bool sleep_while_idle_;
  // Skipping steps: time_last_process_us_ is the last step applied.
  bool sleeping_ = false;
  int64_t wake_step_us_ = 0;
  // Woken by a change: the next step is the grid's, as it was while asleep.
  bool woken_for_next_step_ = false;

  rtc::Mutex process_thread_lock_;
  ProcessThread* process_thread_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_PACING_PACED_SENDER_H_
