// The transport's send path per 1200-byte packet against a bare copy of the
// same packets into a std::deque: collector, pacing sender over Cubic,
// packet sender with its numbering and sealing (in the clear here) and the
// sent-packet map, acknowledged in ranges of 16 so that the map stays short.
// Also Cubic's OnCongestionEvent per acknowledgement against an empty loop
// over the same events.
// Prints "ratio send_path_per_packet <v> goal <= 8" and
// "ratio cubic_per_ack <v> goal <= 3" (our time over the peer's).
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/tcp_cubic_sender_bytes.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/packet_collector.h"
#include "qovix_universal_transport/zorvat/core/packet_sender.h"
#include "qovix_universal_transport/zorvat/core/rtt_stats.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "testing/transport/manual_transport_services.h"

namespace {

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a benchmark's own file

constexpr uint32_t kPackets = 10000;
constexpr uint32_t kPayload = 1200 - 8 - StreamFrame::kHeadSize;
constexpr uint32_t kAckRange = 16;

// Counts what would go to the socket.
class CountingSocket : public DatagramWriter {
 public:
  bool WriteDatagram(const qovix::commons::SocketAddress&, const qovix::commons::SocketAddress&,
                     BufferSliceList&& datagram) override {
    bytes += datagram.total_length();
    return true;
  }
  uint64_t bytes = 0;
};

// The connection's part: feeds the send algorithm and the sent-packet map.
class Connection : public PacketCollectorDelegate, public PacketSenderDelegate {
 public:
  bool WritePacket(std::unique_ptr<TransportPacket> packet) override {
    return sender->SendPacket(std::move(packet));
  }
  void OnPacketSent(int64_t send_time, std::unique_ptr<TransportPacket> packet) override {
    algorithm->OnPacketSent(send_time, sent->bytes_in_flight(), packet->packet_number(),
                            packet->packet_size(), true);
    sent->AddSentPacket(std::move(packet), send_time);
  }
  void OnWriteBlocked() override {}
  void OnCanWrite() override {}

  PacketSender* sender = nullptr;
  SendAlgorithm* algorithm = nullptr;
  SentPacketMap* sent = nullptr;
};

StreamFrame payloadFrame(const BufferSliceList& payload) {
  StreamFrame frame(5);
  frame.data = payload;
  return frame;
}

void BM_SendPath(benchmark::State& state) {
  std::vector<uint8_t> bytes(kPayload, 0x42);
  const BufferSliceList payload(bytes.data(), bytes.size());
  for (auto _ : state) {
    qovix::testing::ManualTransportServices clock;
    clock.now_ms = 1;
    ConnectionStats stats;
    RttStats rtt;
    SentPacketMap sent(0, nullptr);
    CountingSocket socket;
    Connection connection;
    auto cubic = std::make_unique<TcpCubicSenderBytes>(&clock, &rtt, false, 1000,
                                                       kMaxCongestionWindowPackets, &stats);
    PacingSender pacing(std::move(cubic), TimeDelta::FromMilliseconds(1), 10);
    PacketSender sender(&connection, &clock, &stats, nullptr, nullptr, nullptr, PacketNumber(0),
                        std::make_unique<WriterAdapter>(&socket, qovix::commons::SocketAddress(),
                                                        qovix::commons::SocketAddress()),
                        &sent);
    sender.set_send_algorithm(&pacing);
    PacketCollector collector(&clock, nullptr, &connection, &stats, 1200, std::nullopt, 0);
    connection.sender = &sender;
    connection.algorithm = &pacing;
    connection.sent = &sent;
    std::vector<SentPacketRecord> records;
    for (uint32_t pn = 0; pn < kPackets; ++pn) {
      collector.AddStreamFrame(payloadFrame(payload));
      ++clock.now_ms;
      if (pn % kAckRange != kAckRange - 1) continue;
      for (uint32_t a = pn + 1 - kAckRange; a <= pn; ++a) {
        sent.OnPacketAcked(PacketNumber(a), clock.now_ms, a == pn ? 0 : -1, clock.now_ms);
      }
      sent.TakeAckedPackets(&records);
      records.clear();
      sent.RemoveObsolete(clock.now_ms);
    }
    benchmark::DoNotOptimize(socket.bytes);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

void BM_DequeCopy(benchmark::State& state) {
  std::vector<uint8_t> bytes(kPayload, 0x42);
  for (auto _ : state) {
    std::deque<std::vector<uint8_t>> queue;
    uint64_t total = 0;
    for (uint32_t pn = 0; pn < kPackets; ++pn) {
      queue.emplace_back(bytes.begin(), bytes.end());
      total += queue.back().size();
      if (pn % kAckRange != kAckRange - 1) continue;
      for (uint32_t a = 0; a < kAckRange; ++a) queue.pop_front();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
}

constexpr uint32_t kEvents = 100000;

std::vector<AckedPacketVector> ackEvents() {
  std::vector<AckedPacketVector> events(kEvents);
  for (uint32_t i = 0; i < kEvents; ++i) {
    events[i].push_back(AckedPacket{PacketNumber(i + 1), 1200, 0, 0});
  }
  return events;
}

void BM_CubicPerAck(benchmark::State& state) {
  const std::vector<AckedPacketVector> events = ackEvents();
  const LostPacketVector no_losses;
  for (auto _ : state) {
    qovix::testing::ManualTransportServices clock;
    RttStats rtt;
    rtt.AddRttSample(40, 0, 1000);
    TcpCubicSenderBytes cubic(&clock, &rtt, false, 20, kMaxCongestionWindowPackets, nullptr);
    cubic.OnPacketSent(0, 0, PacketNumber(1), 1200, true);
    cubic.OnCongestionEvent(false, 0, 0, {}, {LostPacket{PacketNumber(1), 1200, 0, 0}});
    uint32_t in_flight = cubic.GetCongestionWindow();
    for (uint32_t i = 0; i < kEvents; ++i) {
      clock.now_ms = 1000 + i / 8;
      cubic.OnCongestionEvent(false, in_flight, clock.now_ms, events[i], no_losses);
      in_flight = cubic.GetCongestionWindow();
    }
    benchmark::DoNotOptimize(in_flight);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_EmptyLoop(benchmark::State& state) {
  const std::vector<AckedPacketVector> events = ackEvents();
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < kEvents; ++i) {
      for (const AckedPacket& packet : events[i]) bytes += packet.bytes_acked;
      benchmark::DoNotOptimize(bytes);
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("send_path", BM_SendPath)->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("deque_copy", BM_DequeCopy)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("cubic_per_ack", BM_CubicPerAck)
      ->Repetitions(qovix::bench::repetitions(5));
  benchmark::RegisterBenchmark("empty_loop", BM_EmptyLoop)
      ->Repetitions(qovix::bench::repetitions(5));
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("send_path");
  const double cubic = reporter.rate("cubic_per_ack");
  // Rates are items per second: our time over the peer's is the inverse ratio.
  std::printf("ratio send_path_per_packet %.2f goal <= 8\n",
              ours > 0 ? reporter.rate("deque_copy") / ours : 0.0);
  std::printf("ratio cubic_per_ack %.2f goal <= 3\n",
              cubic > 0 ? reporter.rate("empty_loop") / cubic : 0.0);
  benchmark::Shutdown();
  return 0;
}
