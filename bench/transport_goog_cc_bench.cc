// CPU per acknowledgement event of the transport's delay-based send
// algorithm (WebRTCSender, type 4) against the media engine's GoogCc on the
// same steady flow: each event acknowledges the 50 packets sent just before
// it (1 ms apart, arriving 20 ms later, the event 40 ms after the last
// send), and both sides also take those 50 sends and their periodic
// processing. WebRTCSender keeps its sends in its own send-time history and
// builds the feedback from it; on the media engine's side its send-time
// history does that part (as its feedback adapter uses it, without the
// RTCP parsing), then its controller takes the feedback record.
// Prints "ratio transport_goog_cc_vs_media <v> goal <= 1.5" (the
// transport's time over the media engine's), and in free form the same
// against the media engine's controller alone, fed ready-made records.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/goog_cc_network_control.h"
#include "media_engine2/webrtc/modules/congestion_controller/network_units.h"
#include "media_engine2/webrtc/modules/congestion_controller/rtp/send_time_history.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/webrtc_sender.h"

namespace {

constexpr uint32_t kPacketsPerEvent = 50;
constexpr uint32_t kPacket = 1200;
constexpr int64_t kOneWayMs = 20;
constexpr int64_t kAckDelayMs = 40;
constexpr int kEventsPerIteration = 100;

// One steady flow through a WebRTCSender that lives across iterations.
struct TransportFlow {
  TransportFlow()
      : sender(0, 0, nullptr, nullptr, 20, 43666, nullptr, nullptr), acked(kPacketsPerEvent) {}

  void run(int events) {
    const qovix::zorvat::LostPacketVector no_losses;
    for (int e = 0; e < events; ++e) {
      const uint32_t first = pn;
      for (uint32_t i = 0; i < kPacketsPerEvent; ++i) {
        sender.OnPacketSent(now + i, 0, qovix::zorvat::PacketNumber(pn++), kPacket, true);
      }
      for (uint32_t i = 0; i < kPacketsPerEvent; ++i) {
        acked[i].packet_number = qovix::zorvat::PacketNumber(first + i);
        acked[i].bytes_acked = kPacket;
        acked[i].receive_time = now + i + kOneWayMs;
      }
      now += kPacketsPerEvent - 1 + kAckDelayMs;
      sender.OnCongestionEvent(true, 0, now, acked, no_losses);
      ++now;
    }
  }

  qovix::zorvat::WebRTCSender sender;
  qovix::zorvat::AckedPacketVector acked;
  uint32_t pn = 1;
  int64_t now = 1000;
};

// The same flow through the media engine's controller, configured as the
// transport's is (10 kbit/s to 25 Mbit/s, starting at 300 kbit/s).
struct MediaFlow {
  explicit MediaFlow(bool with_history)
      : with_history(with_history), clock(now * 1000), history(&clock, 60000), factory(nullptr) {
    webrtc::NetworkControllerConfig config;
    config.constraints.at_time = webrtc::MsToUs(now);
    config.constraints.min_data_rate = 10000;
    config.constraints.max_data_rate = 25000000;
    config.constraints.starting_rate = 300000;
    config.stream_based_config.min_pacing_rate = 10000;
    config.stream_based_config.max_padding_rate = 300000;
    config.starting_bandwidth = 300000;
    controller = factory.Create(config);
  }

  void run(int events) {
    for (int e = 0; e < events; ++e) {
      const uint16_t first = sequence;
      for (uint32_t i = 0; i < kPacketsPerEvent; ++i) {
        clock.AdvanceTimeMilliseconds(i == 0 ? 0 : 1);
        if (with_history) {
          history.AddAndRemoveOld(
              webrtc::PacketFeedback(now + i, sequence, kPacket, 0, 0, webrtc::PacedPacketInfo()));
          history.OnSentPacket(sequence, now + i);
        }
        webrtc::SentPacket packet;
        packet.send_time = webrtc::MsToUs(now + i);
        packet.size = kPacket;
        packet.sequence_number = sequence;
        benchmark::DoNotOptimize(controller->OnSentPacket(packet));
        ++sequence;
      }
      webrtc::TransportPacketsFeedback report;
      report.packet_feedbacks.reserve(kPacketsPerEvent);
      for (uint32_t i = 0; i < kPacketsPerEvent; ++i) {
        webrtc::PacketFeedback feedback(now + i, static_cast<uint16_t>(first + i), kPacket, 0, 0,
                                        webrtc::PacedPacketInfo());
        feedback.send_time_ms = now + i;
        feedback.long_sequence_number = first + i;
        feedback.arrival_time_ms = now + i + kOneWayMs;
        if (with_history && !history.GetFeedback(&feedback, true)) continue;
        webrtc::PacketResult result;
        webrtc::SentPacket packet;
        packet.send_time = webrtc::MsToUs(feedback.send_time_ms);
        packet.size = feedback.payload_size;
        packet.sequence_number = feedback.long_sequence_number;
        result.sent_packet = packet;
        result.receive_time = webrtc::MsToUs(feedback.arrival_time_ms);
        report.packet_feedbacks.push_back(result);
      }
      const int64_t step = kPacketsPerEvent - 1 + kAckDelayMs;
      clock.AdvanceTimeMilliseconds(step - (kPacketsPerEvent - 1));
      now += step;
      report.feedback_time = webrtc::MsToUs(now);
      benchmark::DoNotOptimize(controller->OnTransportPacketsFeedback(report));
      benchmark::DoNotOptimize(controller->OnProcessInterval({webrtc::MsToUs(now)}));
      ++now;
      clock.AdvanceTimeMilliseconds(1);
    }
  }

  const bool with_history;
  int64_t now = 1000;
  webrtc::SimulatedClock clock;
  webrtc::SendTimeHistory history;
  webrtc::GoogCcNetworkControllerFactory factory;
  std::unique_ptr<webrtc::NetworkControllerInterface> controller;
  uint16_t sequence = 1;
};

void BM_Transport(benchmark::State& state) {
  TransportFlow flow;
  flow.run(200);  // past the start phase
  for (auto _ : state) {
    flow.run(kEventsPerIteration);
    benchmark::DoNotOptimize(flow.sender.TargetSendingRate());
  }
  state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

void runMedia(benchmark::State& state, bool with_history) {
  MediaFlow flow(with_history);
  flow.run(200);
  for (auto _ : state) flow.run(kEventsPerIteration);
  state.SetItemsProcessed(state.iterations() * kEventsPerIteration);
}

void BM_Media(benchmark::State& state) { runMedia(state, true); }
void BM_MediaControllerOnly(benchmark::State& state) { runMedia(state, false); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("transport_goog_cc_per_event", BM_Transport)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("media_goog_cc_per_event", BM_Media)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("media_controller_only_per_event", BM_MediaControllerOnly)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("transport_goog_cc_per_event");
  // Rates are events per second: our time over the peer's is the inverse.
  std::printf("ratio transport_goog_cc_vs_media %.2f goal <= 1.5\n",
              ours > 0 ? reporter.rate("media_goog_cc_per_event") / ours : 0.0);
  std::printf("transport_goog_cc over the media engine's controller alone: %.2f\n",
              ours > 0 ? reporter.rate("media_controller_only_per_event") / ours : 0.0);
  benchmark::Shutdown();
  return 0;
}
