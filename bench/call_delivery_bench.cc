// The call's packet entry for 1, 10 and 100 received video SSRCs, against a
// bare parse of the same packets plus one ordered-map lookup of the SSRC:
//   ratio call_delivery_<n> <value> goal >= 0.5
// The call parses into one packet object per delivering thread, reused from
// packet to packet; the bare parse reuses its packet object too, so that
// neither side pays an allocation the other does not. The call reads the
// bytes it is handed in place; the bare parse is the plain one, which copies
// them into its packet. The loop moves the call's simulated time with a
// plain store, not the shared simulated clock's atomic read-modify-write:
// moving time is the loop's work, which the bare parse does not do, and
// one took about 13 % of the call side's time here.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "testing/media_engine_fakes/fake_call_streams.h"

namespace {

constexpr int kPacketsPerSsrc = 64;
constexpr uint32_t kFirstSsrc = 1000;

// Simulated time moved by one thread (the measuring loop) and read by any
// (the call's own threads read it too), read as the shared simulated clock
// reads.
class StepClock : public webrtc::Clock {
 public:
  explicit StepClock(int64_t start_us) : now_us_(start_us) {}
  int64_t TimeInMilliseconds() const override { return (TimeInMicroseconds() + 500) / 1000; }
  int64_t TimeInMicroseconds() const override { return now_us_.load(std::memory_order_acquire); }
  webrtc::NtpTime CurrentNtpTime() const override {
    const int64_t now_us = TimeInMicroseconds();
    return webrtc::NtpFromWallClock(now_us / 1000000, now_us % 1000000);
  }
  int64_t CurrentNtpInMilliseconds() const override {
    return TimeInMilliseconds() + int64_t{1000} * webrtc::kNtpJan1970;
  }
  timeval CurrentTimeVal() const override {
    const int64_t now_us = TimeInMicroseconds();
    return timeval{static_cast<time_t>(now_us / 1000000),
                   static_cast<suseconds_t>(now_us % 1000000)};
  }
  // Only from the one thread that moves it.
  void advance(int64_t us) {
    now_us_.store(now_us_.load(std::memory_order_relaxed) + us, std::memory_order_release);
  }

 private:
  std::atomic<int64_t> now_us_;
};

std::vector<std::vector<uint8_t>> makePackets(int ssrcs) {
  webrtc::RtpHeaderExtensionMap map;
  map.Register<webrtc::TransportSequenceNumber>(5);
  std::vector<std::vector<uint8_t>> packets;
  uint16_t transport_seq = 0;
  for (int i = 0; i < kPacketsPerSsrc; ++i) {
    for (int s = 0; s < ssrcs; ++s) {
      webrtc::RtpPacket packet(map);
      packet.SetSsrc(kFirstSsrc + s);
      packet.SetPayloadType(96);
      packet.SetSequenceNumber(static_cast<uint16_t>(i));
      packet.SetTimestamp(i * 3000u);
      packet.SetExtension<webrtc::TransportSequenceNumber>(transport_seq++);
      uint8_t* payload = packet.AllocatePayload(1000);
      for (int b = 0; b < 1000; ++b) payload[b] = static_cast<uint8_t>(b);
      packets.emplace_back(packet.data(), packet.data() + packet.size());
    }
  }
  return packets;
}

void BM_Call(benchmark::State& state, int ssrcs) {
  StepClock clock(1000000000);
  qovix::testing::FakeCallStreamFactory factory;
  factory.keep_packets = false;
  auto controller = std::make_unique<qovix::testing::FakeCallTransportController>();
  std::unique_ptr<webrtc::Call> call =
      webrtc::Call::Create(webrtc::Call::Config(), std::move(controller), &factory, &clock);
  std::vector<webrtc::CallVideoReceiveStream*> streams;
  for (int s = 0; s < ssrcs; ++s) {
    webrtc::VideoReceiveStream::Config config(nullptr);
    config.rtp.remote_ssrc = kFirstSsrc + s;
    config.rtp.transport_cc = true;
    config.rtp.extensions.emplace_back(
        "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01", 5);
    streams.push_back(call->CreateVideoReceiveStream(config));
  }
  const auto packets = makePackets(ssrcs);
  const webrtc::PacketSideInfo info;
  uint64_t n = 0;
  for (auto _ : state) {
    for (const auto& p : packets) {
      clock.advance(100);
      const auto result =
          call->DeliverIncomingPacket(webrtc::MediaKind::kVideo, p.data(), p.size(), -1, info);
      benchmark::DoNotOptimize(result);
      ++n;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
  for (auto* stream : streams) call->DestroyVideoReceiveStream(stream);
}

void BM_Parse(benchmark::State& state, int ssrcs) {
  std::map<uint32_t, int> table;
  for (int s = 0; s < ssrcs; ++s) table[kFirstSsrc + s] = s;
  const auto packets = makePackets(ssrcs);
  uint64_t n = 0;
  webrtc::RtpPacketReceived packet;
  for (auto _ : state) {
    for (const auto& p : packets) {
      const bool parsed = packet.Parse(p.data(), p.size());
      const auto it = table.find(packet.Ssrc());
      benchmark::DoNotOptimize(parsed);
      benchmark::DoNotOptimize(it);
      ++n;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  for (int ssrcs : {1, 10, 100}) {
    const std::string suffix = std::to_string(ssrcs);
    benchmark::RegisterBenchmark(("BM_Call_" + suffix).c_str(), BM_Call, ssrcs)
        ->Repetitions(qovix::bench::repetitions(5))
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("BM_Parse_" + suffix).c_str(), BM_Parse, ssrcs)
        ->Repetitions(qovix::bench::repetitions(5))
        ->ReportAggregatesOnly(true);
  }
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(reporter, {{"call_delivery_1", "BM_Call_1", "BM_Parse_1", 0.5},
                                       {"call_delivery_10", "BM_Call_10", "BM_Parse_10", 0.5},
                                       {"call_delivery_100", "BM_Call_100", "BM_Parse_100", 0.5}});
  benchmark::Shutdown();
  return 0;
}
