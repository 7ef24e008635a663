// Messages per second echoed over loopback, 1 KiB each, through the link an
// owner gets from the link factory: the universal-transport link (a session
// over a datagram link) against the plain TCP link. Both keep the same
// number of messages in flight. The sides run in pairs of rounds, which side
// goes first alternating, and the ratio is the median of the pairs' ratios:
// the machine's load drifts between rounds, and a pair shares its minute.
//
// The client's worker runs on the processor the program starts on and both
// echo servers on the next one, for both sides alike. Left to the scheduler
// a client and its server share one processor in some rounds and not in
// others (the transport's client and server were seen on one processor,
// each at half of it), which moved the TCP side between about 30,000 and
// 700,000 messages a second from round to round and the ratio with it.
// The TCP echo server sends its echoes unheld (TCP_NODELAY): with Nagle's
// hold some rounds stalled on the delayed acknowledgement (35,000-98,000
// messages a second in a third of the rounds, against 170,000-600,000);
// "--scheduler" leaves the threads there (what an application's threads
// get). "--one-processor" keeps every thread of both sides on the
// processor the program starts on (a steadier comparison of CPU cost per
// message, and a harder one for us: TCP's loopback is at its cheapest
// there); "--two-processors" is the default placement; "--only=transport|tcp"
// runs one side alone (a profile); "--rounds=N" sets the number of pairs.
// Beside the rate it prints the processor time each side spends per echoed
// message (both ends, all threads of this process: the idle side's threads
// only wait), a figure the machine's load moves far less than the rate, as
// "info transport_link_cpu_vs_tcp_link <ours / tcp>".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include "bench/quick_mode.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/worker/zorvat_link.h"
#include "sek_sdk/src/utils/net/link/link.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"
#include "testing/echo_server/echo_server.h"
#include "testing/transport_server/loopback_session_endpoint.h"

namespace {

using qovix::commons::BaseWorker;
using qovix::commons::ILink;
using qovix::commons::Unpacker;

constexpr size_t kMessage = 1024;
constexpr int64_t kMessages = 5000;
constexpr int64_t kWindow = 64;
constexpr int kRounds = 15;

std::vector<uint8_t> messageBytes() {
  std::vector<uint8_t> bytes(kMessage, 0x5a);
  bytes[0] = kMessage & 0xff;
  bytes[1] = kMessage >> 8;
  bytes[2] = 1;
  bytes[3] = 0;
  bytes[4] = 2;
  bytes[5] = 0;
  return bytes;
}

// Keeps kWindow messages in flight from the worker: every echo sends the
// next; a send the link has no room for waits for the retry timer. The
// thread that waits for a run sleeps until the last echo (or a change of
// the link's state): a waiter spinning beside the worker and the servers
// would take a processor from them.
class EchoPump : public qovix::commons::ILinkListener {
 public:
  explicit EchoPump(BaseWorker* worker) : worker_(worker) {}
  void onLinkConnected(ILink*, bool connected) override {
    connected_.store(connected ? 1 : -1);
    wake();
  }
  void onLinkError(ILink*, int) override {
    connected_.store(-1);
    wake();
  }
  void onLinkPacket(ILink*, Unpacker&, uint16_t, uint16_t) override {
    if (received_.fetch_add(1, std::memory_order_release) + 1 == kMessages) wake();
    pump();
  }
  // Waits until `done` holds or `ms` passed; whether it holds.
  template <typename Done>
  bool waitFor(Done done, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
  void start(ILink* link) {
    link_ = link;
    retry_ = worker_->createTimer([this] { pump(); }, 1, true);
    pump();
  }
  void stop() {
    retry_.reset();
    link_ = nullptr;
  }
  int connected() const { return connected_.load(); }
  int64_t received() const { return received_.load(std::memory_order_acquire); }
  int lastResult() const { return last_result_.load(); }

 private:
  void pump() {
    static const std::vector<uint8_t> kBytes = messageBytes();
    while (link_ != nullptr && sent_ < kMessages && sent_ - received() < kWindow) {
      const int result = link_->sendData(kBytes.data(), static_cast<uint32_t>(kBytes.size()));
      last_result_.store(result);
      if (result != 0) return;
      ++sent_;
    }
  }

  BaseWorker* worker_;
  ILink* link_ = nullptr;
  int64_t sent_ = 0;
  std::atomic<int> connected_{0};
  std::atomic<int> last_result_{0};
  std::atomic<int64_t> received_{0};
  qovix::commons::IoTimerPtr retry_;
  std::mutex mutex_;
  std::condition_variable changed_;

  void wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
  }
};

// The loopback session server, echoing every stream, on a thread of its own.
class TransportEchoServer {
 public:
  TransportEchoServer() {
    thread_ = std::thread([this] {
      qovix::testing::VirtualClockServices clock(3);
      qovix::zorvat::LinkStreamFactory streams;
      qovix::zorvat::ZorvatConnectionOptions options;
      // The packet sizes the link's own connections start from and probe
      // towards: with the connection's default 1000 bytes every echo of a
      // 1 KiB message took two packets until discovery had grown it.
      options.max_packet_size = 1280;
      options.mtu_discovery_target = 1450;
      options.crypto = qovix::zorvat::ZorvatOptionGroup();
      options.cc_type = qovix::zorvat::kCubicBytes;
      qovix::testing::LoopbackSessionEndpoint endpoint(&clock, options, true, &streams);
      // Like the TCP echo server, it echoes without keeping what it saw.
      endpoint.owner().keep_messages = false;
      if (!endpoint.open()) {
        port_.store(-1);
        return;
      }
      port_.store(endpoint.address().port());
      qovix::testing::pumpSessions(
          &clock, {&endpoint}, [this] { return stop_.load(); }, 3600 * 1000);
    });
    while (port_.load() == 0) std::this_thread::yield();
  }
  ~TransportEchoServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> port_{0};
  std::thread thread_;
};

// Processor time of every thread of this process so far, in microseconds.
double processMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

struct RunResult {
  double rate = 0;             // messages per second; 0 when the link did not come up
  double cpu_per_message = 0;  // microseconds of processor time per echoed message
};

RunResult run(BaseWorker* worker, qovix::commons::LinkFactory* factory, bool transport,
              uint16_t port) {
  EchoPump pump(worker);
  ILink* link = nullptr;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    link = transport ? factory->createTransportLink(&pump)
                     : factory->createStreamLink(&pump, 1, false, nullptr);
    if (link != nullptr) link->connect(qovix::commons::makeSocketAddress("127.0.0.1", port));
    return 0;
  });
  while (link != nullptr && !pump.waitFor([&] { return pump.connected() != 0; }, 100)) {
  }
  RunResult result;
  if (pump.connected() == 1) {
    const auto begin = std::chrono::steady_clock::now();
    const double cpu_begin = processMicroseconds();
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      pump.start(link);
      return 0;
    });
    // A run that stops moving for 3 s is reported and ends.
    int64_t seen = -1;
    auto moved = std::chrono::steady_clock::now();
    const auto over = [&] { return pump.received() >= kMessages || pump.connected() != 1; };
    while (!pump.waitFor(over, 100)) {
      if (pump.received() != seen) {
        seen = pump.received();
        moved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - moved > std::chrono::seconds(3)) {
        std::fprintf(stderr, "%s link stalled at %lld messages, last send result %d\n",
                     transport ? "transport" : "tcp", static_cast<long long>(seen),
                     pump.lastResult());
        break;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = processMicroseconds() - cpu_begin;
    result.rate = static_cast<double>(pump.received()) / seconds;
    if (pump.received() > 0) result.cpu_per_message = cpu / static_cast<double>(pump.received());
  }
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    pump.stop();
    if (link != nullptr) link->release();
    return 0;
  });
  return result;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Keeps the calling thread, and every thread it starts from now on, on the
// processor it runs on; which one, or -1 when that cannot be done.
int stayOnThisProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0 ? cpu : -1;
}

// Keeps the calling thread, and every thread it starts from now on, on
// processor `cpu`; false when that cannot be done.
bool stayOnProcessor(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// The processor after `cpu` among those this process may run on (wrapping
// round); `cpu` itself when it is the only one.
int nextAllowedProcessor(int cpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return cpu;
  for (int step = 1; step < CPU_SETSIZE; ++step) {
    const int next = (cpu + step) % CPU_SETSIZE;
    if (CPU_ISSET(next, &allowed)) return next;
  }
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = qovix::bench::quickOr(1, kRounds);
  int only = -1;  // 0 transport, 1 tcp
  bool spread = true;
  bool two = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strcmp(argv[i], "--one-processor") == 0) {
      spread = false;
      two = false;
    } else if (std::strcmp(argv[i], "--scheduler") == 0) {
      two = false;
    } else if (std::strcmp(argv[i], "--two-processors") == 0) {
      spread = true;
      two = true;
    } else if (std::strcmp(argv[i], "--only=transport") == 0) {
      only = 0;
    } else if (std::strcmp(argv[i], "--only=tcp") == 0) {
      only = 1;
    } else if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
      // scripts/bench.sh hands every program the benchmark library's flags.
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rounds=N] [--one-processor | --two-processors | --scheduler] "
                   "[--only=transport|tcp]\n",
                   argv[0]);
      return 1;
    }
  }
  // Before any thread starts: they all inherit it.
  const int cpu = spread ? -1 : stayOnThisProcessor();
  if (!spread && cpu < 0) std::fprintf(stderr, "cannot keep the threads on one processor\n");
  qovix::commons::IoEngineFactory engines;
  engines.createEngine = [] { return new qovix::commons::NetworkEngine(false); };
  const int base = sched_getcpu();
  const int servers = nextAllowedProcessor(base);
  if (two && (base < 0 || !stayOnProcessor(base))) {
    std::fprintf(stderr, "cannot keep the client's worker on one processor\n");
  }
  auto worker = std::make_shared<BaseWorker>(&engines, "TransportLinkBench", 1);
  qovix::commons::bindWorkerThread(worker, QOVIX_FROM_HERE);
  std::unique_ptr<qovix::commons::LinkFactory> factory;
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    factory = std::make_unique<qovix::commons::LinkFactory>(worker.get());
    // The echo server holds no certificate; the handshake is outside the
    // measured transfers.
    qovix::zorvat::ZorvatLinkOptions options;
    options.demandServerProof = false;
    qovix::zorvat::RegisterZorvatLink(factory.get(), options);
    return 0;
  });
  if (two && !stayOnProcessor(servers)) {
    std::fprintf(stderr, "cannot keep the echo servers on one processor\n");
  }
  TransportEchoServer transport_server;
  qovix::testing::EchoServer tcp_server;
  // The transport's server answers as soon as it has a message; so does
  // this one, instead of holding an echo for the client's delayed ack.
  tcp_server.setTcpNoDelay(true);
  if (transport_server.port() <= 0 || !tcp_server.start()) {
    std::fprintf(stderr, "echo servers did not start\n");
    return 1;
  }
  std::vector<double> ours;
  std::vector<double> tcp;
  std::vector<double> ratios;
  std::vector<double> ours_cpu;
  std::vector<double> tcp_cpu;
  std::vector<double> cpu_ratios;
  for (int i = 0; i < rounds; ++i) {
    // Pairs alternate which side goes first.
    const bool tcp_first = (i % 2) == 1;
    for (int k = 0; k < 2; ++k) {
      const bool transport = (k == 0) != tcp_first;
      if (transport && only == 1) continue;
      if (!transport && only == 0) continue;
      const RunResult result =
          run(worker.get(), factory.get(), transport,
              transport ? static_cast<uint16_t>(transport_server.port()) : tcp_server.tcpPort());
      (transport ? ours : tcp).push_back(result.rate);
      (transport ? ours_cpu : tcp_cpu).push_back(result.cpu_per_message);
    }
    const double our_rate = only != 1 ? ours.back() : 0.0;
    const double tcp_rate = only != 0 ? tcp.back() : 0.0;
    const double our_cpu = only != 1 ? ours_cpu.back() : 0.0;
    const double tcp_cpu_now = only != 0 ? tcp_cpu.back() : 0.0;
    if (our_rate > 0 && tcp_rate > 0) ratios.push_back(our_rate / tcp_rate);
    if (our_cpu > 0 && tcp_cpu_now > 0) cpu_ratios.push_back(our_cpu / tcp_cpu_now);
    std::fprintf(stderr,
                 "round %d (%s first): %.0f / %.0f messages/s, %.2f / %.2f us per message\n", i,
                 tcp_first ? "tcp" : "transport", our_rate, tcp_rate, our_cpu, tcp_cpu_now);
  }
  worker->syncCall(QOVIX_FROM_HERE, [&] {
    factory.reset();
    return 0;
  });
  worker->asyncCall(QOVIX_FROM_HERE, [] { qovix::commons::unbindCurrentThread(); });
  worker->stop();
  if (only >= 0) {
    std::printf("%s link: %.0f messages/s, %.2f us of processor time per message\n",
                only == 0 ? "transport" : "tcp", median(only == 0 ? ours : tcp),
                median(only == 0 ? ours_cpu : tcp_cpu));
    return 0;
  }
  const double ours_rate = median(ours);
  const double tcp_rate = median(tcp);
  std::printf("transport link / tcp link: median %.0f / %.0f messages/s (%s)\n", ours_rate,
              tcp_rate,
              cpu >= 0 ? "one processor"
              : two    ? "two processors"
                       : "spread by the scheduler");
  std::printf("processor time per echoed message: median %.2f / %.2f us\n", median(ours_cpu),
              median(tcp_cpu));
  // Every pair must have run: a round that failed is a failed benchmark.
  if (ratios.size() != static_cast<size_t>(rounds)) return 1;
  std::printf("ratio transport_link_vs_tcp_link %.2f goal >= 0.5\n", median(ratios));
  std::printf("info transport_link_cpu_vs_tcp_link %.2f\n", median(cpu_ratios));
  return 0;
}
