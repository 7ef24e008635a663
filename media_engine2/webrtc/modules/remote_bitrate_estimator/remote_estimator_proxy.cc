#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_estimator_proxy.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

// One feedback message taken as 68 bytes on the wire (20 IPv4 + 8 UDP + 10
// SRTP + 30 average feedback), sent so that feedback uses 5 % of the rate.
constexpr double kMaxFeedbackBandwidthShare = 0.05;
constexpr double kFeedbackBitsPerSecondTimesMs = 68 * 8 * 1000;

void WarnMissingSequenceNumber() {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "RemoteEstimatorProxy: Incoming packet is missing the "
                                      "transport sequence number extension!";
}

int64_t TimeUntil(int64_t last_process_time_ms, int64_t interval_ms, int64_t now_ms) {
  if (last_process_time_ms == -1) return 0;
  return std::max<int64_t>(0, last_process_time_ms + interval_ms - now_ms);
}

}  // namespace

StreamFeedbackGenerator::StreamFeedbackGenerator(Clock* clock,
                                                 TransportFeedbackSenderInterface* feedback_sender)
    : clock_(clock), feedback_sender_(feedback_sender) {}

StreamFeedbackGenerator::~StreamFeedbackGenerator() = default;

void StreamFeedbackGenerator::IncomingPacket(int64_t arrival_time_ms, size_t /*payload_size*/,
                                             const ReceivedPacketHeader& header) {
  if (!header.extension.has_transport_sequence_number) {
    WarnMissingSequenceNumber();
    return;
  }
  rtc::ScopedMutexLock lock(&lock_);
  media_ssrc_ = header.ssrc;
  OnPacketArrival(header.extension.transport_sequence_number, arrival_time_ms);
}

void StreamFeedbackGenerator::OnPacketArrival(uint16_t sequence_number, int64_t arrival_time_ms) {
  if (arrival_time_ms < 0 || arrival_time_ms > kMaxTimeMs) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Arrival time out of bounds: " << arrival_time_ms;
    return;
  }
  const int64_t seq = unwrapper_.Unwrap(sequence_number);
  if (window_start_seq_ == -1) window_start_seq_ = seq;
  if (seq > window_start_seq_ + 0xFFFF / 2) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Skipping this sequence number (" << sequence_number
        << ") since it likely is reordered, but the unwrapperfailed to handle it. Feedback "
           "window starts at "
        << window_start_seq_ << ".";
    return;
  }
  // Once everything stored was reported, forget what is old enough that a
  // late packet no longer needs it as a neighbour.
  if (packet_arrival_times_.empty() || packet_arrival_times_.rbegin()->first < window_start_seq_) {
    for (auto it = packet_arrival_times_.begin(); it != packet_arrival_times_.end() &&
                                                  it->first < seq &&
                                                  arrival_time_ms - it->second >= kBackWindowMs;) {
      it = packet_arrival_times_.erase(it);
    }
  }
  // A late packet re-opens the window so that it is reported.
  if (seq < window_start_seq_) window_start_seq_ = seq;
  if (packet_arrival_times_.empty() || packet_arrival_times_.rbegin()->first < seq) {
    // In order, the common case: no search.
    packet_arrival_times_.emplace_hint(packet_arrival_times_.end(), seq, arrival_time_ms);
  } else if (!packet_arrival_times_.emplace(seq, arrival_time_ms).second) {
    return;  // a duplicate keeps its first arrival
  }
  if (packet_arrival_times_.size() > kMaxArrivals) {
    // The oldest go first; when the window start was among them it moves up.
    auto oldest = packet_arrival_times_.begin();
    if (oldest->first >= window_start_seq_) window_start_seq_ = oldest->first + 1;
    packet_arrival_times_.erase(oldest);
    ++dropped_arrivals_;
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Feedback generator of SSRC " << media_ssrc_
        << " holds too many arrivals; dropped the oldest (" << dropped_arrivals_ << " so far)";
  }
}

bool StreamFeedbackGenerator::BuildFeedbackPacket(rtcp::TransportFeedback* feedback_packet) {
  rtc::ScopedMutexLock lock(&lock_);
  auto it = packet_arrival_times_.lower_bound(window_start_seq_);
  if (it == packet_arrival_times_.end()) return false;

  feedback_packet->SetMediaSsrc(media_ssrc_);
  // The base is the expected next sequence number even when it never
  // arrived; the reference time is that of the first packet received.
  feedback_packet->SetBase(static_cast<uint16_t>(window_start_seq_ & 0xFFFF), it->second * 1000);
  feedback_packet->SetFeedbackSequenceNumber(feedback_sequence_++);
  bool added_any = false;
  for (; it != packet_arrival_times_.end(); ++it) {
    if (!feedback_packet->AddReceivedPacket(static_cast<uint16_t>(it->first & 0xFFFF),
                                            it->second * 1000)) {
      if (!added_any) {
        // Cannot happen for arrivals that passed the checks above; should it
        // anyway, the arrival is dropped rather than blocking the stream.
        RTC_LOG_RATE_LIMITED(LS_ERROR)
            << "Transport feedback refused its first packet (" << it->first << "); dropped";
        window_start_seq_ = it->first + 1;
        return false;
      }
      break;  // the message is full; the rest goes into the next one
    }
    added_any = true;
    window_start_seq_ = it->first + 1;
  }
  // Arrivals stay stored, so that a late packet is reported again together
  // with its neighbours; culling happens on arrival.
  return true;
}

void StreamFeedbackGenerator::Process() {
  last_process_time_ms_ = clock_->TimeInMilliseconds();
  while (true) {
    rtcp::TransportFeedback feedback_packet;
    if (!BuildFeedbackPacket(&feedback_packet)) break;
    feedback_sender_->SendTransportFeedback(&feedback_packet);
  }
}

int64_t StreamFeedbackGenerator::TimeUntilNextProcess() {
  return TimeUntil(last_process_time_ms_, send_interval_ms_, clock_->TimeInMilliseconds());
}

size_t StreamFeedbackGenerator::dropped_arrivals() const {
  rtc::ScopedMutexLock lock(&lock_);
  return dropped_arrivals_;
}

size_t StreamFeedbackGenerator::stored_arrivals() const {
  rtc::ScopedMutexLock lock(&lock_);
  return packet_arrival_times_.size();
}

RemoteEstimatorProxy::RemoteEstimatorProxy(Clock* clock,
                                           TransportFeedbackSenderInterface* feedback_sender)
    : clock_(clock), feedback_sender_(feedback_sender) {
  generators_.max_load_factor(1.0f);
}

RemoteEstimatorProxy::~RemoteEstimatorProxy() {
  rtc::ScopedMutexLock lock(&lock_);
  generators_.clear();
}

void RemoteEstimatorProxy::IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                                          const ReceivedPacketHeader& header) {
  if (!header.extension.has_transport_sequence_number) {
    WarnMissingSequenceNumber();
    return;
  }
  rtc::ScopedMutexLock lock(&lock_);
  auto it = generators_.find(header.ssrc);
  if (it == generators_.end()) {
    if (generators_.size() >= kMaxStreams) {
      auto oldest = std::min_element(
          generators_.begin(), generators_.end(),
          [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
      ++dropped_streams_;
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "RemoteEstimatorProxy: too many streams; forgetting SSRC "
                                       << oldest->first << " (" << dropped_streams_ << " so far)";
      generators_.erase(oldest);
    }
    Stream stream;
    stream.generator = std::make_unique<StreamFeedbackGenerator>(clock_, feedback_sender_);
    it = generators_.emplace(header.ssrc, std::move(stream)).first;
  }
  it->second.last_seen = ++packet_counter_;
  it->second.generator->IncomingPacket(arrival_time_ms, payload_size, header);
}

void RemoteEstimatorProxy::RemoveStream(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  generators_.erase(ssrc);
}

void RemoteEstimatorProxy::Process() {
  last_process_time_ms_ = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&lock_);
  for (auto& entry : generators_) entry.second.generator->Process();
}

int64_t RemoteEstimatorProxy::TimeUntilNextProcess() {
  rtc::ScopedMutexLock lock(&lock_);
  return TimeUntil(last_process_time_ms_, send_interval_ms_, clock_->TimeInMilliseconds());
}

void RemoteEstimatorProxy::OnBitrateChanged(int bitrate_bps) {
  const double kMinFeedbackBps = kFeedbackBitsPerSecondTimesMs / kMaxSendIntervalMs;  // 2176
  const double kMaxFeedbackBps = kFeedbackBitsPerSecondTimesMs / kMinSendIntervalMs;  // 10880
  const double feedback_bps = kMaxFeedbackBandwidthShare * bitrate_bps;
  rtc::ScopedMutexLock lock(&lock_);
  if (feedback_bps <= kMinFeedbackBps) {
    send_interval_ms_ = kMaxSendIntervalMs;
  } else {
    send_interval_ms_ = static_cast<int64_t>(0.5 + kFeedbackBitsPerSecondTimesMs /
                                                       std::min(feedback_bps, kMaxFeedbackBps));
  }
}

int64_t RemoteEstimatorProxy::send_interval_ms() const {
  rtc::ScopedMutexLock lock(&lock_);
  return send_interval_ms_;
}

size_t RemoteEstimatorProxy::stream_count() const {
  rtc::ScopedMutexLock lock(&lock_);
  return generators_.size();
}

size_t RemoteEstimatorProxy::dropped_streams() const {
  rtc::ScopedMutexLock lock(&lock_);
  return dropped_streams_;
}

}  // namespace webrtc
