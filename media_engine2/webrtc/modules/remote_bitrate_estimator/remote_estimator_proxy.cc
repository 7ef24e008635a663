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
  OnPacketArrival(header.ssrc, header.extension.transport_sequence_number, arrival_time_ms);
}

void StreamFeedbackGenerator::OnPacketArrival(uint32_t ssrc, uint16_t sequence_number,
                                              int64_t arrival_time_ms) {
  media_ssrc_ = ssrc;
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
  PacketArrivalRing& arrivals = packet_arrival_times_;
  // Once everything stored was reported, forget what is old enough that a
  // late packet no longer needs it as a neighbour.
  if (arrivals.empty() || arrivals.last_sequence() < window_start_seq_) {
    while (!arrivals.empty() && arrivals.first_sequence() < seq &&
           arrival_time_ms - arrivals.first_arrival_ms() >= kBackWindowMs) {
      arrivals.PopFirst();
    }
  }
  if (!arrivals.empty() && seq < arrivals.first_sequence() &&
      arrivals.end_sequence() - seq > static_cast<int64_t>(kMaxArrivals)) {
    // So late that keeping it would push out newer arrivals: it is the
    // oldest, and goes first.
    ++dropped_arrivals_;
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Feedback generator of SSRC " << media_ssrc_ << " dropped a packet too late to keep ("
        << dropped_arrivals_ << " arrivals dropped so far)";
    return;
  }
  if (!arrivals.empty() && seq - arrivals.first_sequence() >= static_cast<int64_t>(kMaxArrivals)) {
    DropOldestBefore(seq);
  }
  // A late packet re-opens the window so that it is reported.
  if (seq < window_start_seq_) window_start_seq_ = seq;
  arrivals.Insert(seq, arrival_time_ms);  // a duplicate keeps its first arrival
}

void StreamFeedbackGenerator::DropOldestBefore(int64_t seq) {
  // The oldest go first; when the window start was among them it moves up.
  PacketArrivalRing& arrivals = packet_arrival_times_;
  const size_t stored = arrivals.size();
  while (!arrivals.empty() &&
         seq - arrivals.first_sequence() >= static_cast<int64_t>(kMaxArrivals)) {
    if (arrivals.first_sequence() >= window_start_seq_)
      window_start_seq_ = arrivals.first_sequence() + 1;
    arrivals.PopFirst();
  }
  dropped_arrivals_ += stored - arrivals.size();
  RTC_LOG_RATE_LIMITED(LS_WARNING)
      << "Feedback generator of SSRC " << media_ssrc_
      << " holds too many arrivals; dropped the oldest (" << dropped_arrivals_ << " so far)";
}

bool StreamFeedbackGenerator::BuildFeedbackPacket(rtcp::TransportFeedback* feedback_packet) {
  rtc::ScopedMutexLock lock(&lock_);
  const PacketArrivalRing& arrivals = packet_arrival_times_;
  // The arrivals to report are the stored ones from the window start on, in
  // order: walked by position.
  size_t position = arrivals.PositionOf(window_start_seq_);
  const size_t stored = arrivals.size();
  if (position == stored) return false;

  feedback_packet->SetMediaSsrc(media_ssrc_);
  // The base is the expected next sequence number even when it never
  // arrived; the reference time is that of the first packet received.
  feedback_packet->SetBase(static_cast<uint16_t>(window_start_seq_ & 0xFFFF),
                           arrivals.ArrivalMsAt(position) * 1000);
  feedback_packet->SetFeedbackSequenceNumber(feedback_sequence_++);
  feedback_packet->ReservePackets(stored - position);
  bool added_any = false;
  for (; position < stored; ++position) {
    const int64_t seq = arrivals.SequenceAt(position);
    if (!feedback_packet->AddReceivedPacket(static_cast<uint16_t>(seq & 0xFFFF),
                                            arrivals.ArrivalMsAt(position) * 1000)) {
      if (!added_any) {
        // Cannot happen for arrivals that passed the checks above; should it
        // anyway, the arrival is dropped rather than blocking the stream.
        RTC_LOG_RATE_LIMITED(LS_ERROR)
            << "Transport feedback refused its first packet (" << seq << "); dropped";
        window_start_seq_ = seq + 1;
        return false;
      }
      break;  // the message is full; the rest goes into the next one
    }
    added_any = true;
    window_start_seq_ = seq + 1;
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

bool StreamFeedbackGenerator::HasUnreportedArrivals() const {
  rtc::ScopedMutexLock lock(&lock_);
  const PacketArrivalRing& arrivals = packet_arrival_times_;
  return !arrivals.empty() && arrivals.NextStored(window_start_seq_) != arrivals.end_sequence();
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
  stream_cache_.fill(CachedStream());
  generators_.clear();
  retired_.clear();
}

void RemoteEstimatorProxy::IncomingPacket(int64_t arrival_time_ms, size_t /*payload_size*/,
                                          const ReceivedPacketHeader& header) {
  if (!header.extension.has_transport_sequence_number) {
    WarnMissingSequenceNumber();
    return;
  }
  OnTransportSequencedPacket(arrival_time_ms, header.ssrc,
                             header.extension.transport_sequence_number);
}

void RemoteEstimatorProxy::OnTransportSequencedPacket(int64_t arrival_time_ms, uint32_t ssrc,
                                                      uint16_t transport_sequence_number) {
  rtc::ScopedMutexLock lock(&lock_);
  TakeStagedArrivals();
  AddArrival(arrival_time_ms, ssrc, transport_sequence_number);
}

void RemoteEstimatorProxy::AddAfterStagedArrivals(int64_t arrival_time_ms, uint32_t ssrc,
                                                  uint16_t transport_sequence_number) {
  rtc::ScopedMutexLock lock(&lock_);
  TakeStagedArrivals();
  AddArrival(arrival_time_ms, ssrc, transport_sequence_number);
}

void RemoteEstimatorProxy::TakeStagedArrivals() {
  staged_.Drain([this](const StagedArrivals::Arrival& a) {
    AddArrival(a.arrival_time_ms, a.ssrc, a.sequence_number);
  });
}

void RemoteEstimatorProxy::AddArrival(int64_t arrival_time_ms, uint32_t ssrc,
                                      uint16_t transport_sequence_number) {
  CachedStream& cached = stream_cache_[CacheSlot(ssrc)];
  if (cached.stream == nullptr || cached.ssrc != ssrc) {
    // Finding or adding it may empty the cache; the slot is filled after.
    Stream* found = FindOrAddStream(ssrc);
    cached = CachedStream{ssrc, found};
  }
  Stream* const stream = cached.stream;
  stream->last_seen = ++packet_counter_;
  // The proxy's lock serialises its generators: no second lock per packet.
  stream->generator->OnPacketArrival(ssrc, transport_sequence_number, arrival_time_ms);
}

RemoteEstimatorProxy::Stream* RemoteEstimatorProxy::FindOrAddStream(uint32_t ssrc) {
  auto it = generators_.find(ssrc);
  if (it == generators_.end()) {
    if (generators_.size() >= kMaxStreams) RetireLeastRecentStream();
    auto retired = retired_.find(ssrc);
    if (retired != retired_.end()) {
      // Back before its arrivals were reported: it carries on where it was.
      it = generators_.emplace(ssrc, std::move(retired->second)).first;
      retired_.erase(retired);
    } else {
      Stream stream;
      stream.generator = std::make_unique<StreamFeedbackGenerator>(clock_, feedback_sender_);
      it = generators_.emplace(ssrc, std::move(stream)).first;
    }
  }
  return &it->second;
}

void RemoteEstimatorProxy::RetireLeastRecentStream() {
  auto oldest = std::min_element(
      generators_.begin(), generators_.end(),
      [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
  if (oldest->second.generator->HasUnreportedArrivals()) {
    if (retired_.size() >= kMaxRetiredStreams) {
      auto dropped = std::min_element(
          retired_.begin(), retired_.end(),
          [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
      ++dropped_streams_;
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << "RemoteEstimatorProxy: too many streams; dropped the unreported arrivals of SSRC "
          << dropped->first << " (" << dropped_streams_ << " streams so far)";
      retired_.erase(dropped);
    }
    retired_.emplace(oldest->first, std::move(oldest->second));
  }
  EraseStream(oldest);
}

void RemoteEstimatorProxy::EraseStream(StreamMap::iterator it) {
  stream_cache_.fill(CachedStream());
  generators_.erase(it);
}

void RemoteEstimatorProxy::RemoveStream(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  TakeStagedArrivals();
  auto it = generators_.find(ssrc);
  if (it != generators_.end()) EraseStream(it);
  retired_.erase(ssrc);
}

void RemoteEstimatorProxy::Process() {
  last_process_time_ms_ = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&lock_);
  // Everything staged before this call is in the feedback it sends.
  TakeStagedArrivals();
  for (auto& entry : generators_) entry.second.generator->Process();
  for (auto& entry : retired_) entry.second.generator->Process();
  retired_.clear();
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

size_t RemoteEstimatorProxy::retired_stream_count() const {
  rtc::ScopedMutexLock lock(&lock_);
  return retired_.size();
}

size_t RemoteEstimatorProxy::dropped_streams() const {
  rtc::ScopedMutexLock lock(&lock_);
  return dropped_streams_;
}

}  // namespace webrtc
