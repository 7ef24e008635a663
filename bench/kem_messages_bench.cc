// Media-relay codec against protobuf-lite messages of the same fields, side
// by side in one run, for the two media records a call sends most: uri 25
// (one audio packet) and uri 148 (a video packet with a header extension),
// each with a 1200-byte payload. One item is one message packed into a new
// buffer and read back into a new message object, as a sender and a
// receiver each do. Prints our rate over protobuf's per uri (goal >= 1.0)
// and the heap allocations per message of both.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/allocation_counter.h"
#include "bench/kem_media_round_trips.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "kem_messages_bench.pb.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"

namespace {

using qovix::bench::countAllocations;
using qovix::rtc::KemVideoHeader;

const std::string& payload() { return qovix::bench::mediaPayload(); }

void BM_Audio25_Qovix(benchmark::State& state) { qovix::bench::kemAudio25RoundTrips(state); }

void BM_Audio25_Protobuf(benchmark::State& state) {
  std::string media = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    qovix::bench::AudioPacket25 out;
    out.set_cid(7);
    out.set_uid(1001);
    out.set_sequence(12);
    out.set_second_word(3);
    out.set_codec_byte(0x66);
    out.set_word(0x12345678);
    out.mutable_payload()->swap(media);
    out.set_inner_length(static_cast<uint32_t>(out.payload().size() + 7));
    std::string wire;
    bool packed = out.SerializeToString(&wire);
    out.mutable_payload()->swap(media);

    qovix::bench::AudioPacket25 in;
    if (!packed || !in.ParseFromString(wire)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.payload().data());
  }
  countAllocations(state, before);
}

void BM_Video148_Qovix(benchmark::State& state) { qovix::bench::kemVideo148RoundTrips(state); }

void BM_Video148_Protobuf(benchmark::State& state) {
  std::string media = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    qovix::bench::VideoHeaderPacket148 out;
    out.set_cid(7);
    out.set_uid(1001);
    out.set_sequence(12);
    out.set_second_word(3);
    out.set_word0(0x01020304);
    out.set_nibbles(0x21);
    out.set_byte2(KemVideoHeader::kKeyFrameBit);
    out.set_flags(KemVideoHeader::kFlagExtension | KemVideoHeader::kFlagEncrypted);
    out.set_extension_word(9);
    out.add_extension_list(0x0A0B0C0D);
    out.add_extension_list(0x01020304);
    out.mutable_payload()->swap(media);
    std::string wire;
    bool packed = out.SerializeToString(&wire);
    out.mutable_payload()->swap(media);

    qovix::bench::VideoHeaderPacket148 in;
    if (!packed || !in.ParseFromString(wire)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.payload().data());
  }
  countAllocations(state, before);
}

// Five runs each, ours and protobuf's interleaved at random (see main), so
// that a shared machine's load falls on both sides alike; ratios use medians.
BENCHMARK(BM_Audio25_Qovix)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_Audio25_Protobuf)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Video148_Qovix)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_Video148_Protobuf)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* uri : {"Audio25", "Video148"}) {
    const double ours = reporter.rate(std::string("BM_") + uri + "_Qovix");
    const double peer = reporter.rate(std::string("BM_") + uri + "_Protobuf");
    if (ours > 0 && peer > 0) {
      std::printf("ratio kem_%s_vs_protobuf_lite %.2f goal >= 1.0\n", uri, ours / peer);
    }
  }
  benchmark::Shutdown();
  google::protobuf::ShutdownProtobufLibrary();
  return 0;
}
