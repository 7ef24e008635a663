// Datagrams per second received over loopback, 1200 bytes each, one sender
// and one receiver: a UDP link on a worker (shared socket, peer lookup, frame
// check, delivery to the owner) against a bare recv loop on a thread of its
// own. The sender keeps a bounded number of datagrams in flight so that the
// receiver's socket never overflows; the ratio of the two rates is printed.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/net/socket/socket_address_util.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"

namespace {

using qovix::commons::BaseWorker;
using qovix::commons::ILink;
using qovix::commons::ILinkListener;
using qovix::commons::LinkFactory;
using qovix::commons::Unpacker;

constexpr size_t kDatagram = 1200;
constexpr int64_t kBatch = 2000;
constexpr int64_t kWindow = 48;

double g_bare_rate = 0;
double g_link_rate = 0;

int loopbackSocket(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    perror("loopback socket");
    std::abort();
  }
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

std::vector<uint8_t> frameBytes() {
  std::vector<uint8_t> bytes(kDatagram, 0x5a);
  bytes[0] = kDatagram & 0xff;
  bytes[1] = kDatagram >> 8;
  bytes[2] = 1;
  bytes[3] = 0;
  bytes[4] = 2;
  bytes[5] = 0;
  return bytes;
}

// Sends a batch, never more than kWindow ahead of the receiver. A datagram
// that does not arrive within 20 ms is counted as lost and the window moves.
int64_t sendBatch(int fd, uint16_t to, const std::atomic<int64_t>& received, int64_t start) {
  static const std::vector<uint8_t> bytes = frameBytes();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(to);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int64_t lost = 0;
  for (int64_t sent = 0; sent < kBatch; ++sent) {
    auto waited = std::chrono::steady_clock::now();
    while (start + sent - lost - received.load(std::memory_order_acquire) >= kWindow) {
      if (std::chrono::steady_clock::now() - waited > std::chrono::milliseconds(20)) {
        ++lost;
        break;
      }
    }
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  while (received.load(std::memory_order_acquire) < start + kBatch - lost) {
  }
  return lost;
}

void BM_BareRecvLoop(benchmark::State& state) {
  uint16_t rx_port = 0, tx_port = 0;
  int rx = loopbackSocket(&rx_port);
  int tx = loopbackSocket(&tx_port);
  timeval tv{0, 100000};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::atomic<int64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    std::vector<uint8_t> buffer(65536);
    while (!stop.load()) {
      ssize_t n = recv(rx, buffer.data(), buffer.size(), 0);
      // The same check the link makes: one whole frame per datagram.
      if (n > 2 && (buffer[0] | (buffer[1] << 8)) == n)
        received.fetch_add(1, std::memory_order_release);
    }
  });
  int64_t lost = 0;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) lost += sendBatch(tx, rx_port, received, received.load() + lost);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  stop = true;
  receiver.join();
  close(rx);
  close(tx);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["lost"] = static_cast<double>(lost);
  g_bare_rate = static_cast<double>(received.load()) / seconds;
}

class CountingListener : public ILinkListener {
 public:
  void onLinkConnected(ILink*, bool) override {}
  void onLinkError(ILink*, int) override {}
  void onLinkPacket(ILink*, Unpacker&, uint16_t, uint16_t) override {
    received.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int64_t> received{0};
};

void BM_UdpLink(benchmark::State& state) {
  qovix::commons::IoEngineFactory engines;
  engines.createEngine = [] { return new qovix::commons::NetworkEngine(false); };
  auto worker = std::make_shared<BaseWorker>(&engines, "UdpLinkBench", 1);
  qovix::commons::bindWorkerThread(worker, QOVIX_FROM_HERE);
  uint16_t tx_port = 0;
  int tx = loopbackSocket(&tx_port);
  CountingListener listener;
  std::unique_ptr<LinkFactory> factory;
  ILink* link = nullptr;
  uint16_t rx_port = 0;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    factory = std::make_unique<LinkFactory>(worker.get());
    link = factory->createDatagramLink(&listener, 0, nullptr);
    link->connect(qovix::commons::makeSocketAddress("127.0.0.1", tx_port));
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    getsockname(link->socketHandle(), reinterpret_cast<sockaddr*>(&addr), &len);
    rx_port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return 0;
  });
  int64_t lost = 0;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state)
    lost += sendBatch(tx, rx_port, listener.received, listener.received.load() + lost);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    link->release();
    factory.reset();
    return 0;
  });
  worker->asyncCall(QOVIX_FROM_HERE, [] { qovix::commons::unbindCurrentThread(); });
  worker->stop();
  close(tx);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["lost"] = static_cast<double>(lost);
  g_link_rate = static_cast<double>(listener.received.load()) / seconds;
}

BENCHMARK(BM_BareRecvLoop)->UseRealTime();
BENCHMARK(BM_UdpLink)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_bare_rate > 0 && g_link_rate > 0) {
    printf("udp link / bare recv loop: %.0f / %.0f datagrams/s\n", g_link_rate, g_bare_rate);
    printf("ratio udp_link_receive %.2f goal >= 0.80\n", g_link_rate / g_bare_rate);
  }
  return 0;
}
