// The receive side's per-packet cost: OnReceivedPacket of the receive-side
// congestion controller on the transport-wide path (the feedback generator,
// with a feedback build every 64 packets counted in) and on the
// absolute-send-time path (the estimator set), side by side with parsing the
// same packet with RtpPacketReceived. Goal: each path at 0.5 of the parse
// rate or more. The benchmarks show each side's rate; the lines come from
// paired rounds on thread processor time (see printPairedRatios).
// Prints:
//   ratio receive_side_transport_wide_vs_parse <value> goal >= 0.50
//   ratio receive_side_abs_send_time_vs_parse <value> goal >= 0.50
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace {

constexpr int kTransportSequenceId = 3;
constexpr int kAbsSendTimeId = 4;
constexpr size_t kPayloadSize = 1000;
constexpr int kBatch = 64;

class Sink : public webrtc::RemoteBitrateObserver, public webrtc::TransportFeedbackSenderInterface {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override { ++rembs; }
  bool SendTransportFeedback(webrtc::rtcp::TransportFeedback*) override {
    ++feedbacks;
    return true;
  }
  uint64_t rembs = 0;
  uint64_t feedbacks = 0;
};

// The simulated time, stepped by the measuring loop: a plain counter, so that
// moving it costs the loop next to nothing (the shared simulated clock moves
// with an atomic read-modify-write, which is no part of the receive side).
class StepClock : public webrtc::Clock {
 public:
  int64_t TimeInMilliseconds() const override { return (now_us_ + 500) / 1000; }
  int64_t TimeInMicroseconds() const override { return now_us_; }
  webrtc::NtpTime CurrentNtpTime() const override { return webrtc::NtpTime(); }
  int64_t CurrentNtpInMilliseconds() const override { return 0; }
  timeval CurrentTimeVal() const override {
    return timeval{static_cast<time_t>(now_us_ / 1000000),
                   static_cast<suseconds_t>(now_us_ % 1000000)};
  }
  void advance(int64_t us) { now_us_ += us; }

 private:
  int64_t now_us_ = 1000000;
};

webrtc::RtpHeaderExtensionMap extensionMap() {
  webrtc::RtpHeaderExtensionMap map;
  map.Register<webrtc::TransportSequenceNumber>(kTransportSequenceId);
  map.Register<webrtc::AbsoluteSendTime>(kAbsSendTimeId);
  return map;
}

std::vector<uint8_t> packetBytes(bool transport_sequence) {
  webrtc::RtpPacketToSend packet(extensionMap());
  packet.SetPayloadType(96);
  packet.SetSequenceNumber(1);
  packet.SetTimestamp(90000);
  packet.SetSsrc(0x1234);
  if (transport_sequence) {
    packet.SetExtension<webrtc::TransportSequenceNumber>(17);
  } else {
    packet.SetExtension<webrtc::AbsoluteSendTime>(0x123456);
  }
  packet.AllocatePayload(kPayloadSize);
  return std::vector<uint8_t>(packet.data(), packet.data() + packet.size());
}

void BM_Parse(benchmark::State& state, bool transport_sequence) {
  const std::vector<uint8_t> bytes = packetBytes(transport_sequence);
  webrtc::RtpPacketReceived packet(extensionMap());
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      benchmark::DoNotOptimize(packet.Parse(bytes.data(), bytes.size()));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

void BM_TransportWide(benchmark::State& state) {
  StepClock clock;
  Sink sink;
  webrtc::ReceiveSideCongestionController controller(&clock, &sink, &sink);
  webrtc::ReceivedPacketHeader header;
  header.ssrc = 0x1234;
  header.extension.has_transport_sequence_number = true;
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      header.extension.transport_sequence_number = static_cast<uint16_t>(n);
      controller.OnReceivedPacket(clock.TimeInMilliseconds(), kPayloadSize, header);
      clock.advance(500);
    }
    controller.GetRemoteBitrateEstimator(true)->Process();
  }
  if (sink.feedbacks == 0) state.SkipWithError("no feedback built");
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

void BM_AbsSendTime(benchmark::State& state) {
  StepClock clock;
  Sink sink;
  webrtc::ReceiveSideCongestionController controller(&clock, &sink, &sink);
  webrtc::ReceivedPacketHeader header;
  header.ssrc = 0x1234;
  header.extension.has_absolute_send_time = true;
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, ++n) {
      header.extension.absolute_send_time =
          static_cast<uint32_t>(((clock.TimeInMicroseconds() << 18) / 1000000) & 0xFFFFFF);
      controller.OnReceivedPacket(clock.TimeInMilliseconds(), kPayloadSize, header);
      clock.advance(500);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

// One side's packets, on objects that live across the paired rounds.
class ParseSide {
 public:
  explicit ParseSide(bool transport_sequence)
      : bytes_(packetBytes(transport_sequence)), packet_(extensionMap()) {}
  void step() { benchmark::DoNotOptimize(packet_.Parse(bytes_.data(), bytes_.size())); }

 private:
  const std::vector<uint8_t> bytes_;
  webrtc::RtpPacketReceived packet_;
};

class ControllerSide {
 public:
  explicit ControllerSide(bool transport_sequence)
      : transport_sequence_(transport_sequence), controller_(&clock_, &sink_, &sink_) {
    header_.ssrc = 0x1234;
    header_.extension.has_transport_sequence_number = transport_sequence;
    header_.extension.has_absolute_send_time = !transport_sequence;
  }
  // As the benchmarks above: the feedback is built once every kBatch
  // packets on the transport-wide path.
  void step() {
    if (transport_sequence_) {
      header_.extension.transport_sequence_number = static_cast<uint16_t>(n_);
    } else {
      header_.extension.absolute_send_time =
          static_cast<uint32_t>(((clock_.TimeInMicroseconds() << 18) / 1000000) & 0xFFFFFF);
    }
    controller_.OnReceivedPacket(clock_.TimeInMilliseconds(), kPayloadSize, header_);
    clock_.advance(500);
    if (transport_sequence_ && ++n_ % kBatch == 0) {
      controller_.GetRemoteBitrateEstimator(true)->Process();
    }
  }

 private:
  const bool transport_sequence_;
  StepClock clock_;
  Sink sink_;
  webrtc::ReceiveSideCongestionController controller_;
  webrtc::ReceivedPacketHeader header_;
  uint64_t n_ = 0;
};

// The lines come from pairs of rounds (qovix::bench::pairedStepsRatio): each
// pair runs kRoundPackets packets through one side right after the other,
// on thread processor time, and the line is the median of kRounds pairs.
// The benchmarks above, each run at its own moment, gave one binary
// 0.48 to 0.66 for the absolute-send-time line on a shared machine.
constexpr int kRoundPackets = 64 * kBatch;
constexpr int kRounds = 41;

void printPairedRatios() {
  struct Line {
    const char* name;
    bool transportSequence;
  };
  const Line lines[] = {{"receive_side_transport_wide_vs_parse", true},
                        {"receive_side_abs_send_time_vs_parse", false}};
  std::printf("\nreceive side rate / parse rate (median of paired rounds):\n");
  for (const Line& line : lines) {
    ControllerSide ours(line.transportSequence);
    ParseSide parse(line.transportSequence);
    auto ours_round = [&] {
      for (int i = 0; i < kRoundPackets; ++i) ours.step();
    };
    auto parse_round = [&] {
      for (int i = 0; i < kRoundPackets; ++i) parse.step();
    };
    std::vector<double> ratios;
    std::vector<double> ours_ns;
    std::vector<double> parse_ns;
    for (const auto& [ours_s, parse_s] :
         qovix::bench::pairedRoundTimes(kRounds, ours_round, parse_round)) {
      if (ours_s <= 0) continue;
      ratios.push_back(parse_s / ours_s);
      ours_ns.push_back(ours_s * 1e9 / kRoundPackets);
      parse_ns.push_back(parse_s * 1e9 / kRoundPackets);
    }
    std::printf("%s: %.1f ns a packet, the parse %.1f ns (medians)\n", line.name,
                qovix::bench::median(ours_ns), qovix::bench::median(parse_ns));
    std::printf("ratio %s %.2f goal >= 0.50\n", line.name, qovix::bench::median(ratios));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Parse_TransportWide", BM_Parse, true)
      ->Repetitions(qovix::bench::repetitions(5))
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_Parse_AbsSendTime", BM_Parse, false)
      ->Repetitions(qovix::bench::repetitions(5))
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_TransportWide", BM_TransportWide)
      ->Repetitions(qovix::bench::repetitions(5))
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_AbsSendTime", BM_AbsSendTime)
      ->Repetitions(qovix::bench::repetitions(5))
      ->ReportAggregatesOnly(true);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printPairedRatios();
  benchmark::Shutdown();
  return 0;
}
