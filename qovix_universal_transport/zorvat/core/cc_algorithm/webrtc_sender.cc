#include "qovix_universal_transport/zorvat/core/cc_algorithm/webrtc_sender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr int64_t kMaxBitrateBps = 25000000;
constexpr int64_t kProcessIntervalMs = 24;
constexpr int64_t kAlrWarmUpMs = 10000;
constexpr int64_t kAlrCheckIntervalMs = 1000;
constexpr float kAlrRatio = 0.8f;

uint32_t ToUint32(int64_t v) {
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 0xFFFFFFFF));
}

int64_t ToUs(int64_t ms) { return SaturatedMul(ms, 1000); }

// The peer's receive time, or -1 when it gave none.
int64_t ReceiveTimeMs(int64_t receive_time) {
  return receive_time <= 0 || receive_time == kInfiniteReceiveTime ? -1 : receive_time;
}

}  // namespace

WebRTCSender::WebRTCSender(int32_t mode, int64_t now, const RttStats* /*rtt_stats*/,
                           const SentPacketMap* /*sent*/, uint32_t /*initial_window_packets*/,
                           uint32_t /*max_window_packets*/, RandomGenerator* /*random*/,
                           ConnectionStats* /*stats*/)
    : mode_(mode),
      created_time_(now),
      last_process_time_(now),
      last_alr_check_time_(now),
      latest_time_(now) {
  ZORVAT_LOG(kTransportLogInfo) << static_cast<const void*>(this) << " Initializing WebRTCSender "
                                << mode << " @ " << static_cast<long long>(now);
  NetworkControllerConfig config;
  config.constraints.at_time = ToUs(now);
  config.constraints.min_rate = kMinBitrateBps;
  config.constraints.max_rate = kMaxBitrateBps;
  config.constraints.starting_rate = GoogCcNetworkController::kDefaultStartRate;
  config.stream_based_config.at_time = ToUs(now);
  config.stream_based_config.min_pacing_rate = kMinBitrateBps;
  config.stream_based_config.max_padding_rate = GoogCcNetworkController::kDefaultStartRate;
  controller_ = std::make_unique<GoogCcNetworkController>(config, true);
  pacer_ = std::make_unique<PacedSender2>(now);
  history_ = std::make_unique<SendTimeHistory>(kPacketAgeLimitMs);
  bandwidth_ = static_cast<uint32_t>(initial_rate_kbps_) * 1000;
  pacing_rate_ = static_cast<uint32_t>(2.5f * static_cast<float>(bandwidth_));
  padding_rate_ = bandwidth_;
  pacer_->SetPacingRates(pacing_rate_, padding_rate_);
  source_bitrate_ = static_cast<float>(bandwidth_);
}

WebRTCSender::~WebRTCSender() {
  history_.reset();
  pacer_.reset();
  controller_.reset();
}

int64_t WebRTCSender::Monotonic(int64_t time_ms) {
  latest_time_ = std::max(latest_time_, time_ms);
  return latest_time_;
}

CongestionControlType WebRTCSender::GetCongestionControlType() const {
  if (mode_ == 2) return kWebRTCPCC;
  if (mode_ == 1) return kWebRTCBBR;
  return kWebRTCGoogCC;
}

Bandwidth WebRTCSender::BandwidthEstimate() const {
  const double base = in_alr_ && max_bitrate_ > 0
                          ? static_cast<double>(static_cast<int64_t>(source_bitrate_))
                          : static_cast<double>(padding_rate_);
  return Bandwidth::FromBitsPerSecond(static_cast<int64_t>(0.9 * base));
}

void WebRTCSender::OnSendingRateMeasured(Bandwidth rate) {
  source_bitrate_ = 0.1f * static_cast<float>(std::max<int64_t>(rate.ToBitsPerSecond(), 0)) +
                    0.9f * source_bitrate_;
}

void WebRTCSender::OnPacketSent(int64_t sent_time, uint32_t /*bytes_in_flight*/,
                                PacketNumber packet_number, uint32_t bytes,
                                bool has_retransmittable_data) {
  if (!has_retransmittable_data) return;
  sent_time = Monotonic(sent_time);
  pacer_->OnPacketSent(sent_time, bytes);
  const auto sequence = static_cast<uint16_t>(packet_number.value() & 0xFFFF);
  history_->AddAndRemoveOld(sent_time,
                            PacketFeedback(sent_time, sequence, bytes, 0, 0, PacingInfo()));
  history_->OnSentPacket(sequence, sent_time);
  pacer_->UpdateOutstandingData(history_->GetOutstandingData(0, 0));
  const PacketFeedback* entry = history_->FindPacket(sequence);
  if (entry == nullptr) return;
  SentPacket sent;
  sent.send_time = ToUs(entry->send_time);
  sent.size = entry->payload_size;
  sent.sequence_number = entry->unwrapped_sequence_number;
  sent.extra_value = history_->GetOutstandingData(0, 0);
  const NetworkControlUpdate update = controller_->OnSentPacket(sent);
  if (mode_ == 2) ApplyNetworkUpdate(update);
}

void WebRTCSender::OnCongestionEvent(bool /*rtt_updated*/, uint32_t /*prior_in_flight*/,
                                     int64_t event_time, const AckedPacketVector& acked,
                                     const LostPacketVector& lost) {
  event_time = Monotonic(event_time);
  const int64_t prior_outstanding = history_->GetOutstandingData(0, 0);
  feedback_scratch_.clear();
  feedback_scratch_.reserve(acked.size() + lost.size());
  for (const LostPacket& packet : lost) {
    PacketFeedback record(-1, static_cast<uint16_t>(packet.packet_number.value() & 0xFFFF));
    history_->GetFeedback(&record, true);
    feedback_scratch_.push_back(record);
  }
  int32_t unknown_receive_count = 0;
  for (const AckedPacket& packet : acked) {
    const int64_t arrival = ReceiveTimeMs(packet.receive_time);
    if (arrival == -1) ++unknown_receive_count;
    PacketFeedback record(arrival, static_cast<uint16_t>(packet.packet_number.value() & 0xFFFF));
    history_->GetFeedback(&record, true);
    feedback_scratch_.push_back(record);
  }
  std::sort(feedback_scratch_.begin(), feedback_scratch_.end(),
            [](const PacketFeedback& a, const PacketFeedback& b) {
              return std::tie(a.arrival_time, a.send_time, a.sequence_number) <
                     std::tie(b.arrival_time, b.send_time, b.sequence_number);
            });
  pacer_->UpdateOutstandingData(history_->GetOutstandingData(0, 0));

  if (!feedback_scratch_.empty()) {
    TransportPacketsFeedback& report = last_feedback_;
    report.feedback_time = ToUs(event_time);
    report.data_in_flight = history_->GetOutstandingData(0, 0);
    report.prior_in_flight = prior_outstanding;
    report.unknown_receive_count = unknown_receive_count;
    report.results.clear();
    report.results.reserve(feedback_scratch_.size());
    for (const PacketFeedback& record : feedback_scratch_) {
      PacketResult result;
      result.receive_time = record.arrival_time == -1 ? kPlusInfinity : ToUs(record.arrival_time);
      if (record.send_time != -1) {
        SentPacket sent;
        sent.send_time = ToUs(record.send_time);
        sent.size = record.payload_size;
        sent.pacing_info = record.pacing_info;
        sent.sequence_number = record.unwrapped_sequence_number;
        result.sent_info = sent;
      }
      report.results.push_back(result);
    }
    ApplyNetworkUpdate(controller_->OnTransportPacketsFeedback(report));
    if (event_time - last_process_time_ > kProcessIntervalMs) {
      last_process_time_ = event_time;
      ProcessInterval process;
      process.at_time = ToUs(event_time);
      ApplyNetworkUpdate(controller_->OnProcessInterval(process));
    }
  }

  if (event_time - created_time_ > kAlrWarmUpMs &&
      event_time - last_alr_check_time_ > kAlrCheckIntervalMs) {
    const bool alr = source_bitrate_ < kAlrRatio * static_cast<float>(bandwidth_);
    if (alr != in_alr_) {
      ZORVAT_LOG(kTransportLogInfo) << "Actual Source Bitrate = " << source_bitrate_ / 1000.0f
                                    << "kbps alr = " << (alr ? 1 : 0);
      in_alr_ = alr;
      StreamsConfig config;
      config.at_time = ToUs(event_time);
      config.option_flag = alr;
      controller_->OnStreamsConfig(config);
    }
    last_alr_check_time_ = event_time;
  }
}

TimeDelta WebRTCSender::TimeUntilSend(int64_t now, uint32_t /*bytes_in_flight*/,
                                      bool has_retransmittable_data) {
  if (!has_retransmittable_data) return TimeDelta::Zero();
  now = Monotonic(now);
  pacer_->UpdateOutstandingData(history_->GetOutstandingData(0, 0));
  return TimeDelta::FromMilliseconds(pacer_->Process(now));
}

void WebRTCSender::SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) {
  ZORVAT_LOG(kTransportLogInfo) << "CC SetBitrateConstraints: "
                                << " min " << static_cast<long long>(min_bitrate.ToBitsPerSecond())
                                << " max " << static_cast<long long>(max_bitrate.ToBitsPerSecond());
  max_bitrate_ = max_bitrate.ToBitsPerSecond();
  TargetRateConstraints constraints;
  constraints.at_time = ToUs(last_process_time_);
  constraints.min_rate = min_bitrate.ToBitsPerSecond();
  constraints.max_rate = max_bitrate.ToBitsPerSecond();
  ApplyNetworkUpdate(controller_->OnTargetRateConstraints(constraints));
  // Before the controller's first processing it only keeps the limits and
  // answers nothing; a lower maximum still bounds the target at once.
  if (max_bitrate_ > 0 && bandwidth_ > max_bitrate_) {
    bandwidth_ = std::max(ToUint32(max_bitrate_), kMinBitrateBps);
  }
  StreamsConfig config;
  config.at_time = ToUs(last_process_time_);
  config.max_padding_rate = max_bitrate.ToBitsPerSecond();
  controller_->OnStreamsConfig(config);
}

void WebRTCSender::ApplyNetworkUpdate(const NetworkControlUpdate& update) {
  if (update.target_rate.has_value()) {
    const float estimate = static_cast<float>(update.target_rate->network_estimate.bandwidth);
    int64_t bandwidth = estimate >= 4294967295.0f ? 0xFFFFFFFF : static_cast<int64_t>(estimate);
    // Never above a maximum the application set, never below the floor.
    if (max_bitrate_ > 0) bandwidth = std::min(bandwidth, max_bitrate_);
    bandwidth_ = std::max(ToUint32(bandwidth), kMinBitrateBps);
    if (IsTransportCheckLogEnabled() && TransportShouldLog(kTransportLogDebug)) {
      const auto loss_byte = static_cast<uint8_t>(
          static_cast<int32_t>(update.target_rate->network_estimate.loss_rate_ratio * 255.0f) &
          0xFF);
      ZORVAT_LOG(kTransportLogDebug)
          << "CC"
          << " bandwidth=" << bandwidth_ / 1000 << "kbps"
          << " pacing=" << pacing_rate_ / 1000 << "kbps"
          << " Loss=" << static_cast<float>(loss_byte) / 255.0f << " rtt="
          << static_cast<long long>(UsToMs(update.target_rate->network_estimate.round_trip_time))
          << "ms"
          << " inflight=" << history_->GetOutstandingData(0, 0)
          << " window=" << static_cast<long long>(congestion_window_);
    }
  }
  if (update.pacer_config.has_value()) {
    pacing_rate_ = ToUint32(update.pacer_config->data_rate());
    padding_rate_ = ToUint32(update.pacer_config->pad_rate());
    pacer_->SetPacingRates(pacing_rate_, padding_rate_);
  }
  if (update.congestion_window.has_value()) {
    congestion_window_ = *update.congestion_window;
    pacer_->SetCongestionWindow(congestion_window_);
  }
  for (const ProbeClusterConfig& probe : update.probe_configs) {
    ZORVAT_LOG(kTransportLogInfo) << "CC"
                                  << " probe bitrate="
                                  << static_cast<long long>(probe.target_data_rate) << "bps";
  }
}

}  // namespace zorvat
}  // namespace qovix
