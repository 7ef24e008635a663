// The transport client's media packers against the media-relay message
// classes on the same packets, side by side in one run: uri 25 (one audio
// packet) and uri 148 (a video packet with a two-entry extension), each
// with a 1200-byte payload. One item is one packet packed into a new buffer
// and read back into a new packet record, as a sender and a receiver each
// do. Prints our rate over the message classes' per uri (goal >= 1.0) and
// the heap allocations per packet of both.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/allocation_counter.h"
#include "bench/kem_media_round_trips.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_media_packet.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"

namespace {

using qovix::rtc::KemMediaPacket;
using qovix::rtc::KemVideoMediaPacket;
using qovix::rtc::MediaAudioPacket;
using qovix::rtc::MediaAudioPacketList;
using qovix::rtc::MediaBuffer;
using qovix::rtc::MediaVideoPacket;

using qovix::bench::countAllocations;

const std::string& payload() { return qovix::bench::mediaPayload(); }

void BM_Audio25_Packers(benchmark::State& state) {
  KemMediaPacket packer(7, 1001);
  auto packet = std::make_shared<MediaAudioPacket>();
  packet->seq = 12;
  packet->aux = 3;
  packet->mark = 0x66;
  packet->stamp = 0x12345678;
  packet->payload = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    MediaBuffer wire;
    MediaAudioPacketList list;
    if (!packer.pack(packet, &wire) ||
        !KemMediaPacket::unpack(wire->data(), wire->size(), &list, 2)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(list.packets.front()->payload.data());
  }
  countAllocations(state, before);
}

void BM_Audio25_Messages(benchmark::State& state) { qovix::bench::kemAudio25RoundTrips(state); }

void BM_Video148_Packers(benchmark::State& state) {
  KemVideoMediaPacket packer(7, 1001, true);
  MediaVideoPacket packet;
  packet.seq = 12;
  packet.aux = 3;
  packet.frameStamp = 0x01020304;
  packet.frameKind = 2;
  packet.streamNo = 1;
  packet.flags = MediaVideoPacket::kKeyFrameType;
  packet.hasExtension = true;
  packet.extTag = 9;
  packet.extList = {0x0A0B0C0D, 0x01020304};
  packet.payload = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    MediaBuffer wire;
    MediaVideoPacket in;
    if (!packer.pack(packet, &wire) ||
        !KemVideoMediaPacket::unpack(wire->data(), wire->size(), &in, 0, 0, 2)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.payload.data());
  }
  countAllocations(state, before);
}

void BM_Video148_Messages(benchmark::State& state) { qovix::bench::kemVideo148RoundTrips(state); }

BENCHMARK(BM_Audio25_Packers)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Audio25_Messages)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Video148_Packers)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Video148_Messages)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* uri : {"Audio25", "Video148"}) {
    const double ours = reporter.rate(std::string("BM_") + uri + "_Packers");
    const double peer = reporter.rate(std::string("BM_") + uri + "_Messages");
    if (ours > 0 && peer > 0) {
      std::printf("ratio media_packets_%s_vs_kem_messages %.2f goal >= 1.0\n", uri, ours / peer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
