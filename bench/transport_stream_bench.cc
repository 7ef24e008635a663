// 16 MB through a reliable stream pair (1200-byte frames, a session stand-in
// that hands each frame over as one buffer and acknowledges it), beside a
// bare copy of the same frames into a std::deque.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/stream/reliable_stream.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "testing/transport/manual_transport_services.h"

namespace {

using namespace qovix::zorvat;  // NOLINT

constexpr size_t kTotalBytes = 16 << 20;
constexpr uint32_t kFrameLength = 1200;
constexpr uint32_t kPayload = kFrameLength - 10;

// Queues what a stream sends; the loop below carries it over.
class BenchOwner : public StreamOwner {
 public:
  int SendStreamFrame(const StreamFrame& frame) override {
    frames.push_back(frame);
    return kStreamSendOk;
  }
  int SendStreamFrames(const std::vector<StreamFrame>& list) override {
    for (const StreamFrame& frame : list) frames.push_back(frame);
    return kStreamSendOk;
  }
  void SendWindowUpdate(uint16_t, uint64_t offset) override { updates.push_back(offset); }
  void SendFinish(uint16_t, uint64_t) override {}
  void SendOption(uint16_t, const TagValueMap&) override {}
  void CloseStream(uint16_t, int32_t, uint16_t, const std::string&) override {}
  void AddConsumedBytes(uint32_t) override {}
  void ReportHandshake(uint16_t, TimeDelta, TimeDelta) override {}
  void SetStreamPriority(uint16_t, uint8_t) override {}
  uint32_t MaxStreamFrameLength() const override { return kFrameLength; }
  TimeDelta RoundTripTime() const override { return TimeDelta::FromMilliseconds(20); }
  const ConnectionStats& GetConnectionStats() const override { return stats; }

  std::vector<StreamFrame> frames;
  std::vector<uint64_t> updates;
  ConnectionStats stats;
};

// The received frame as a peer holds it: its data in one buffer.
StreamFrame onTheWire(const StreamFrame& sent) {
  StreamFrame received(sent.stream_id);
  const std::vector<uint8_t> bytes = sent.data.Flatten();
  received.data = BufferSliceList(bytes.data(), bytes.size());
  return received;
}

void BM_ReliableStream(benchmark::State& state) {
  std::vector<uint8_t> source(kPayload, 0x5a);
  uint64_t received_total = 0;
  for (auto _ : state) {
    qovix::testing::ManualTransportServices clock;
    BenchOwner sender_owner;
    BenchOwner receiver_owner;
    KemStreamFactory factory;
    TransportStream* sender = factory.CreateStream(4, &sender_owner, 5, {}, &clock);
    TransportStream* receiver = factory.CreateStream(4, &receiver_owner, 5, {}, &clock);
    sender->SetupWriter(false);
    receiver->SetupWriter(true);
    uint64_t received = 0;
    receiver->SetReadableCallback(
        [&received](const RefBufferSlice& message) {
          received += message.length();
          return true;
        },
        0);
    const RefBufferSlice message = CopyToSlice(source.data(), kPayload);
    size_t written = 0;
    while (received < kTotalBytes) {
      while (written < kTotalBytes) {
        const int result = sender->Write(message, 0, 0);
        if (result != kStreamWriteOk && result != kStreamWriteQueued) break;
        written += kPayload;
      }
      std::vector<StreamFrame> frames;
      frames.swap(sender_owner.frames);
      for (const StreamFrame& frame : frames) {
        receiver->OnStreamFrame(onTheWire(frame));
        sender->OnStreamFrameAcked(frame, 0, TimeDelta::FromMilliseconds(clock.now_ms));
      }
      std::vector<uint64_t> updates;
      updates.swap(receiver_owner.updates);
      for (uint64_t offset : updates) sender->OnWindowUpdate(offset);
      ++clock.now_ms;
      sender->Tick(TimeDelta::FromMilliseconds(clock.now_ms));
      receiver->Tick(TimeDelta::FromMilliseconds(clock.now_ms));
    }
    received_total += received;
    sender->Release();
    receiver->Release();
  }
  benchmark::DoNotOptimize(received_total);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

void BM_DequeCopy(benchmark::State& state) {
  std::vector<uint8_t> source(kPayload, 0x5a);
  uint64_t checksum = 0;
  for (auto _ : state) {
    std::deque<std::vector<uint8_t>> queue;
    for (size_t written = 0; written < kTotalBytes; written += kPayload) {
      queue.emplace_back(source.begin(), source.end());
    }
    while (!queue.empty()) {
      checksum += queue.front()[0];
      queue.pop_front();
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTotalBytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("reliable_stream", BM_ReliableStream)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("deque_copy", BM_DequeCopy)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double peer = reporter.rate("deque_copy");
  std::printf("ratio reliable_stream %.2f goal >= 0.3\n",
              peer > 0 ? reporter.rate("reliable_stream") / peer : 0.0);
  benchmark::Shutdown();
  return 0;
}
