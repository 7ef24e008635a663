#include "testing/goog_cc_trace/goog_cc_trace.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/webrtc_sender.h"
#include "testing/network_sim/simulated_link.h"

namespace qovix {
namespace testing {
namespace {

constexpr uint32_t kPacketBytes = 1200;
constexpr int64_t kStepUs = 500;
constexpr int64_t kOneWayMs = 20;
// The source holds at most ten packets, as an encoder drops frames rather
// than queueing seconds of them.
constexpr double kSourceCapBytes = 12000;
constexpr int64_t kMinBitrateBps = 10000;
constexpr int64_t kMaxBitrateBps = 25000000;
constexpr int64_t kStartBitrateBps = 300000;
constexpr int64_t kMediaProcessIntervalMs = 25;
constexpr int64_t kReceiverReportIntervalMs = 1000;
constexpr size_t kRttWindow = 32;

std::unique_ptr<zorvat::WebRTCSender> makeSender() {
  return std::make_unique<zorvat::WebRTCSender>(0, 0, nullptr, nullptr, 20, 43666, nullptr,
                                                nullptr);
}

// Feeds one recorded step into a WebRTCSender.
void applyStep(const FeedbackTrace& trace, const TraceStep& step, zorvat::WebRTCSender* sender) {
  if (!step.is_event) {
    const TracedPacket& p = trace.sent[step.index];
    sender->OnPacketSent(p.send_ms, 0, zorvat::PacketNumber(p.number), p.size, true);
    return;
  }
  const TraceEvent& e = trace.events[step.index];
  zorvat::AckedPacketVector acked;
  acked.reserve(e.acked.size());
  for (const auto& a : e.acked) {
    zorvat::AckedPacket packet;
    packet.packet_number = zorvat::PacketNumber(a.first);
    packet.bytes_acked = kPacketBytes;
    packet.receive_time = a.second;
    acked.push_back(packet);
  }
  zorvat::LostPacketVector lost;
  lost.reserve(e.lost.size());
  for (uint32_t n : e.lost) {
    zorvat::LostPacket packet;
    packet.packet_number = zorvat::PacketNumber(n);
    packet.bytes_lost = kPacketBytes;
    lost.push_back(packet);
  }
  sender->OnCongestionEvent(true, 0, e.time_ms, acked, lost);
}

size_t segmentAt(const std::vector<TraceSegment>& plan, int64_t time_ms) {
  size_t i = 0;
  while (i + 1 < plan.size() && plan[i + 1].start_ms <= time_ms) ++i;
  return i;
}

}  // namespace

void RateSeries::set(int64_t time_ms, int64_t bps) {
  if (!points_.empty() && points_.back().second == bps) return;
  if (!points_.empty() && points_.back().first == time_ms) {
    points_.back().second = bps;
    return;
  }
  points_.emplace_back(time_ms, bps);
}

int64_t RateSeries::at(int64_t time_ms) const {
  auto it =
      std::upper_bound(points_.begin(), points_.end(), time_ms,
                       [](int64_t t, const std::pair<int64_t, int64_t>& p) { return t < p.first; });
  return it == points_.begin() ? 0 : std::prev(it)->second;
}

FeedbackTrace recordFeedbackTrace(const std::vector<TraceSegment>& plan, int64_t end_ms,
                                  uint32_t seed) {
  FeedbackTrace trace;
  trace.end_ms = end_ms;
  trace.max_queue_ms.assign(plan.size(), 0);
  LinkConfig config;
  config.rate_bps = plan.empty() ? 2000000 : plan.front().rate_bps;
  config.delay_ms = kOneWayMs;
  config.queue_bytes = 150000;
  config.seed = seed;
  SimulatedLink link(config);
  // Random loss is drawn here, so that a segment can switch it on.
  std::mt19937 random(seed * 7919 + 1);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::unique_ptr<zorvat::WebRTCSender> sender = makeSender();

  std::map<uint32_t, int64_t> in_flight;
  std::deque<std::pair<int64_t, std::pair<uint32_t, int64_t>>> acks;  // due, (number, receive)
  uint32_t next = 1;
  double source_bytes = 0;
  size_t segment = 0;
  for (int64_t now_us = 0; now_us < end_ms * 1000; now_us += kStepUs) {
    const int64_t now_ms = now_us / 1000;
    const size_t current = plan.empty() ? 0 : segmentAt(plan, now_ms);
    if (!plan.empty() && current != segment) {
      segment = current;
      link.setRate(plan[segment].rate_bps);
    }
    for (const SimulatedPacket& p : link.deliver(now_us)) {
      acks.push_back(
          {p.arrival_us + kOneWayMs * 1000, {static_cast<uint32_t>(p.id), p.arrival_us / 1000}});
    }
    TraceEvent event;
    event.time_ms = now_ms;
    while (!acks.empty() && acks.front().first <= now_us) {
      const uint32_t n = acks.front().second.first;
      if (in_flight.erase(n) > 0) event.acked.emplace_back(n, acks.front().second.second);
      acks.pop_front();
    }
    if (!event.acked.empty()) {
      const uint32_t largest = event.acked.back().first;
      for (auto it = in_flight.begin(); it != in_flight.end() && it->first + 3 < largest;) {
        event.lost.push_back(it->first);
        it = in_flight.erase(it);
      }
    }
    if (!event.acked.empty() || !event.lost.empty()) {
      trace.events.push_back(std::move(event));
      trace.steps.push_back({true, trace.events.size() - 1});
      applyStep(trace, trace.steps.back(), sender.get());
    }

    const int64_t target = sender->TargetSendingRate().ToBitsPerSecond();
    trace.recorded_target.set(now_ms, target);
    source_bytes =
        std::min(source_bytes + static_cast<double>(target) * kStepUs / 8e6, kSourceCapBytes);
    while (source_bytes >= kPacketBytes && sender->TimeUntilSend(now_ms, 0, true).IsZero()) {
      trace.sent.push_back({next, now_ms, kPacketBytes});
      trace.steps.push_back({false, trace.sent.size() - 1});
      applyStep(trace, trace.steps.back(), sender.get());
      in_flight[next] = now_us;
      const double loss = plan.empty() ? 0 : plan[segment].loss;
      if (!(loss > 0 && uniform(random) < loss)) link.send(next, kPacketBytes, now_us);
      source_bytes -= kPacketBytes;
      ++next;
    }
    if (!plan.empty()) {
      trace.max_queue_ms[segment] =
          std::max(trace.max_queue_ms[segment], link.queueDelayUs(now_us) / 1000);
    }
  }
  return trace;
}

RateSeries replayThroughTransport(const FeedbackTrace& trace, const SenderObserver& observe) {
  RateSeries series;
  std::unique_ptr<zorvat::WebRTCSender> sender = makeSender();
  series.set(0, sender->TargetSendingRate().ToBitsPerSecond());
  for (const TraceStep& step : trace.steps) {
    applyStep(trace, step, sender.get());
    const int64_t time =
        step.is_event ? trace.events[step.index].time_ms : trace.sent[step.index].send_ms;
    series.set(time, sender->TargetSendingRate().ToBitsPerSecond());
    if (observe) observe(time, *sender);
  }
  return series;
}

RateSeries replayThroughMediaGoogCc(const FeedbackTrace& trace) {
  webrtc::NetworkControllerConfig config;
  config.constraints.at_time = 0;
  config.constraints.min_data_rate = kMinBitrateBps;
  config.constraints.max_data_rate = kMaxBitrateBps;
  config.constraints.starting_rate = kStartBitrateBps;
  config.stream_based_config.at_time = 0;
  config.stream_based_config.min_pacing_rate = kMinBitrateBps;
  config.stream_based_config.max_padding_rate = kStartBitrateBps;
  config.starting_bandwidth = kStartBitrateBps;
  webrtc::GoogCcNetworkControllerFactory factory(nullptr);
  std::unique_ptr<webrtc::NetworkControllerInterface> controller = factory.Create(config);

  RateSeries series;
  auto apply = [&series](int64_t time_ms, const webrtc::NetworkControlUpdate& update) {
    if (update.target_rate) series.set(time_ms, update.target_rate->target_rate);
  };
  int64_t next_process_ms = 0;
  auto process_until = [&](int64_t time_ms) {
    while (next_process_ms <= time_ms) {
      apply(next_process_ms, controller->OnProcessInterval({webrtc::MsToUs(next_process_ms)}));
      next_process_ms += kMediaProcessIntervalMs;
    }
  };

  std::map<uint32_t, const TracedPacket*> sent;  // awaiting feedback
  std::deque<int64_t> rtts_ms;
  int64_t lost_since_report = 0;
  int64_t received_since_report = 0;
  int64_t next_report_ms = 0;
  int64_t last_rtt_ms = -1;
  int64_t sequence = 0;
  for (const TraceStep& step : trace.steps) {
    if (!step.is_event) {
      const TracedPacket& p = trace.sent[step.index];
      process_until(p.send_ms);
      sent[p.number] = &p;
      webrtc::SentPacket msg;
      msg.send_time = webrtc::MsToUs(p.send_ms);
      msg.size = p.size;
      msg.sequence_number = sequence++;
      apply(p.send_ms, controller->OnSentPacket(msg));
      continue;
    }
    const TraceEvent& e = trace.events[step.index];
    process_until(e.time_ms);
    webrtc::TransportPacketsFeedback report;
    report.feedback_time = webrtc::MsToUs(e.time_ms);
    // As the transport orders them: losses first, then by arrival.
    std::vector<std::tuple<int64_t, int64_t, uint32_t>> order;  // arrival, send, number
    for (uint32_t n : e.lost) {
      auto it = sent.find(n);
      order.emplace_back(-1, it != sent.end() ? it->second->send_ms : -1, n);
    }
    for (const auto& a : e.acked) {
      auto it = sent.find(a.first);
      order.emplace_back(a.second, it != sent.end() ? it->second->send_ms : -1, a.first);
    }
    std::sort(order.begin(), order.end());
    int64_t max_receive_ms = -1;
    for (const auto& o : order) {
      const int64_t arrival = std::get<0>(o);
      const uint32_t n = std::get<2>(o);
      auto it = sent.find(n);
      webrtc::PacketResult result;
      result.receive_time = arrival < 0 ? webrtc::kNotSet : webrtc::MsToUs(arrival);
      if (it != sent.end()) {
        webrtc::SentPacket packet;
        packet.send_time = webrtc::MsToUs(it->second->send_ms);
        packet.size = it->second->size;
        packet.sequence_number = n;
        result.sent_packet = packet;
        if (arrival >= 0) max_receive_ms = std::max(max_receive_ms, arrival);
        sent.erase(it);
      }
      report.packet_feedbacks.push_back(result);
    }
    lost_since_report += static_cast<int64_t>(e.lost.size());
    received_since_report += static_cast<int64_t>(e.acked.size());

    // The propagation round trip the transport's controller derives.
    int64_t min_rtt_ms = -1;
    for (const webrtc::PacketResult& r : report.packet_feedbacks) {
      if (!r.sent_packet || r.receive_time == webrtc::kNotSet) continue;
      const int64_t rtt = e.time_ms - webrtc::UsToMs(r.sent_packet->send_time) -
                          (webrtc::UsToMs(r.receive_time) - max_receive_ms);
      if (min_rtt_ms < 0 || rtt < min_rtt_ms) min_rtt_ms = rtt;
    }
    if (min_rtt_ms >= 0) {
      last_rtt_ms = min_rtt_ms;
      rtts_ms.push_back(min_rtt_ms);
      if (rtts_ms.size() > kRttWindow) rtts_ms.pop_front();
      int64_t sum = 0;
      for (int64_t v : rtts_ms) sum += v;
      webrtc::RoundTripTimeUpdate smoothed;
      smoothed.receive_time = report.feedback_time;
      smoothed.round_trip_time = webrtc::MsToUs(sum / static_cast<int64_t>(rtts_ms.size()));
      smoothed.smoothed = true;
      apply(e.time_ms, controller->OnRoundTripTimeUpdate(smoothed));
    }
    if (e.time_ms >= next_report_ms && last_rtt_ms >= 0) {
      next_report_ms = e.time_ms + kReceiverReportIntervalMs;
      webrtc::RoundTripTimeUpdate plain;
      plain.receive_time = report.feedback_time;
      plain.round_trip_time = webrtc::MsToUs(last_rtt_ms);
      plain.smoothed = false;
      apply(e.time_ms, controller->OnRoundTripTimeUpdate(plain));
      webrtc::TransportLossReport loss;
      loss.receive_time = report.feedback_time;
      loss.packets_lost_delta = static_cast<uint64_t>(lost_since_report);
      loss.packets_received_delta = static_cast<uint64_t>(received_since_report);
      apply(e.time_ms, controller->OnTransportLossReport(loss));
      lost_since_report = 0;
      received_since_report = 0;
    }
    apply(e.time_ms, controller->OnTransportPacketsFeedback(report));
  }
  process_until(trace.end_ms);
  return series;
}

}  // namespace testing
}  // namespace qovix
