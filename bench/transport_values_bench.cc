// The universal transport's value types against named peers, side by side in
// one run:
//  - tag_value_map: a TagValueMap of 8 integer pairs serialised and parsed
//    back, against ngtcp2 encoding and decoding 8 integer transport
//    parameters (both are runs of varint TLVs); goal >= 1.0.
//  - packet_frames: the frames of a typical 1200-byte packet (STREAM with 1100
//    data bytes, ACK of 8 ranges, CC of 4 streams) serialised and parsed,
//    against memcpy of the same bytes out and back; goal >= 0.25.
//  - ack_bookkeeping: a receiver's interval set, receive-time map and ACK
//    building at 10,000 packets/s with 1 % loss over 60 s of virtual time;
//    the CPU cost per packet of the first tenth over that of the last tenth,
//    goal >= 0.8 (the cost stays flat as the run goes on).
#include <ngtcp2/ngtcp2.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/quick_mode.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "qovix_universal_transport/zorvat/core/ack_frame.h"
#include "qovix_universal_transport/zorvat/core/cc_frame.h"
#include "qovix_universal_transport/zorvat/core/data_writer.h"
#include "qovix_universal_transport/zorvat/core/frames.h"
#include "qovix_universal_transport/zorvat/core/tag_value_map.h"

namespace {

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a benchmark's own file

// The same eight values on both sides, of mixed varint widths.
constexpr uint64_t kValues[8] = {262144, 131072, 65536, 1048576, 100, 3, 30000, 1472};

void BM_TagValueMap(benchmark::State& state) {
  TagValueMap map;
  for (uint64_t i = 0; i < 8; ++i) map.Set(i + 4, kValues[i]);
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    map.Serialize(&bytes);
    TagValueMap parsed;
    parsed.Parse(bytes);
    benchmark::DoNotOptimize(parsed.encoded_size());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Ngtcp2TransportParams(benchmark::State& state) {
  ngtcp2_transport_params params;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kValues[0];
  params.initial_max_stream_data_bidi_remote = kValues[1];
  params.initial_max_stream_data_uni = kValues[2];
  params.initial_max_data = kValues[3];
  params.initial_max_streams_bidi = kValues[4];
  params.ack_delay_exponent = kValues[5];
  params.max_idle_timeout = kValues[6] * NGTCP2_MILLISECONDS;
  params.max_udp_payload_size = kValues[7];
  uint8_t bytes[256];
  for (auto _ : state) {
    const ngtcp2_ssize n = ngtcp2_encode_transport_params(
        bytes, sizeof(bytes), NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO, &params);
    ngtcp2_transport_params parsed;
    const int rv = ngtcp2_decode_transport_params(
        &parsed, NGTCP2_TRANSPORT_PARAMS_TYPE_CLIENT_HELLO, bytes, static_cast<size_t>(n));
    if (n <= 0 || rv != 0) state.SkipWithError("ngtcp2 refused its own parameters");
    benchmark::DoNotOptimize(parsed.initial_max_data);
  }
  state.SetItemsProcessed(state.iterations());
}

// The frames of one typical packet.
struct PacketFrames {
  PacketFrames() : stream(3) {
    std::vector<uint8_t> data(1100, 0x5A);
    stream.data = BufferSliceList(data.data(), data.size());
    PacketNumberIntervalSet received;
    for (uint32_t i = 0; i < 8; ++i)
      received.AddRange(PacketNumber(1000 + i * 12), PacketNumber(1000 + i * 12 + 9));
    PacketNumberMap<int64_t> no_times(-1);
    ack.Build(5, received, no_times, PacketNumber(), PacketNumber());
    CcFrameStats stats;
    stats.loss_rate = 0.01;
    stats.bandwidth_estimate = Bandwidth::FromKBitsPerSecond(2500);
    stats.sent_total = Bandwidth::FromKBitsPerSecond(1800);
    stats.jitter95_ms = 12;
    for (uint16_t s = 1; s <= 4; ++s)
      stats.stream_rates.emplace_back(s, Bandwidth::FromKBitsPerSecond(400));
    cc.Build(stats, 1234, no_times);
    size = stream.SerializedSize() + ack.SerializedSize() + cc.SerializedSize();
  }
  StreamFrame stream;
  AckFrame ack;
  CcFrame cc;
  size_t size = 0;
};

void BM_PacketFrames(benchmark::State& state) {
  const PacketFrames frames;
  RefBufferSlice packet(RefBuffer::Create(static_cast<uint32_t>(frames.size)));
  uint8_t* bytes = const_cast<uint8_t*>(packet.data());
  StreamFrame stream;
  AckFrame ack;
  CcFrame cc;
  // The walk's cursor, set back to the whole packet each round as a receive
  // loop does: a slice assigned from the buffer it holds changes only its
  // bounds.
  RefBufferSlice at = packet;
  for (auto _ : state) {
    DataWriter writer(frames.size, bytes);
    frames.ack.Serialize(writer);
    frames.cc.Serialize(writer);
    frames.stream.Serialize(writer);
    at = packet;
    ack.Parse(at);
    at.RemovePrefix(static_cast<uint32_t>(frames.ack.SerializedSize()));
    cc.Parse(at);
    at.RemovePrefix(static_cast<uint32_t>(frames.cc.SerializedSize()));
    stream.Parse(at);
    benchmark::DoNotOptimize(stream.data.total_length());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PacketMemcpy(benchmark::State& state) {
  const PacketFrames frames;
  std::vector<uint8_t> wire(frames.size, 0x33);
  std::vector<uint8_t> out(frames.size);
  std::vector<uint8_t> back(frames.size);
  for (auto _ : state) {
    memcpy(out.data(), wire.data(), wire.size());
    benchmark::ClobberMemory();
    memcpy(back.data(), out.data(), out.size());
    benchmark::ClobberMemory();
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// The receiver's work per packet: record it, trim what expired, and build an
// acknowledgement every other packet. Returns the CPU seconds of each tenth.
std::vector<double> ackBookkeepingTenths() {
  constexpr int kRate = 10000;
  const int kSeconds = qovix::bench::quickOr(3, 60);
  const int kPackets = kRate * kSeconds;
  constexpr int64_t kExpiryMs = 5000;
  std::mt19937 random(1);
  PacketNumberIntervalSet received;
  PacketNumberMap<int64_t> times(-1);
  AckFrame frame;
  std::vector<double> tenths;
  PacketNumber pn(16777215 - kPackets / 2);  // Crosses the wrap half way.
  double start = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < kPackets; ++i, ++pn) {
    const int64_t now = i / (kRate / 1000);
    if (random() % 100 != 0) {
      received.Add(pn);
      times.Emplace(pn, now);
    }
    while (times.present_count() > 0 && *times.GetEntry(times.first_packet()) + kExpiryMs < now) {
      received.RemoveUpTo(times.first_packet() + 1);
      times.Remove(times.first_packet());
    }
    while (received.NumIntervals() > 250) received.RemoveSmallestInterval();
    if (i % 2 == 1 && !received.Empty()) {
      frame.Build(1, received, times, PacketNumber(), received.Max() + 1);
      benchmark::DoNotOptimize(frame.SerializedSize());
    }
    if ((i + 1) % (kPackets / 10) == 0) {
      const double end = qovix::bench::cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      tenths.push_back(end - start);
      start = end;
    }
  }
  return tenths;
}

}  // namespace

int main(int argc, char** argv) {
  // A filter that leaves the bookkeeping out skips it (it takes seconds).
  bool bookkeeping = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--benchmark_filter=", 0) == 0 &&
        arg.find("ack_bookkeeping") == std::string::npos) {
      bookkeeping = false;
    }
  }
  benchmark::RegisterBenchmark("tag_value_map_qovix", BM_TagValueMap)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("tag_value_map_ngtcp2", BM_Ngtcp2TransportParams)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("packet_frames_qovix", BM_PacketFrames)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("packet_frames_memcpy", BM_PacketMemcpy)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto ratio = [&](const char* ours, const char* peer) {
    const double peer_rate = reporter.rate(peer);
    return peer_rate > 0 ? reporter.rate(ours) / peer_rate : 0.0;
  };
  std::printf("ratio tag_value_map_vs_ngtcp2 %.2f goal >= 1.0\n",
              ratio("tag_value_map_qovix", "tag_value_map_ngtcp2"));
  std::printf("ratio packet_frames_vs_memcpy %.2f goal >= 0.25\n",
              ratio("packet_frames_qovix", "packet_frames_memcpy"));

  if (!bookkeeping) {
    benchmark::Shutdown();
    return 0;
  }
  // Three runs; the medians of the first and the last tenth.
  std::vector<double> first, last;
  for (int run = 0; run < 3; ++run) {
    const std::vector<double> tenths = ackBookkeepingTenths();
    first.push_back(tenths.front());
    last.push_back(tenths.back());
  }
  const double first_cost = qovix::bench::median(first);
  const double last_cost = qovix::bench::median(last);
  std::printf("ack bookkeeping: %.1f ns per packet in the first tenth, %.1f ns in the last\n",
              first_cost / 60000 * 1e9, last_cost / 60000 * 1e9);
  std::printf("ratio ack_bookkeeping_flat %.2f goal >= 0.8\n",
              last_cost > 0 ? first_cost / last_cost : 0.0);
  benchmark::Shutdown();
  return 0;
}
