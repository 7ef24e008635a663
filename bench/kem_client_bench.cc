// Sending one 1200-byte video packet through a joined media-relay client
// (message build, header, counters, framing, the UDP link's send) against a
// bare send() of the same datagram on a connected socket, both to the same
// loopback receiver that drains them on a thread of its own. Both senders
// keep at most kWindow datagrams in flight, so that neither outruns the
// receiver's socket (a non-blocking send would then fail fast and look
// cheap). Runs of the two alternate; the ratio of the median rates is
// printed.
//
// Second pair: admitting 10,000 requested packets through the video
// retransmission controller (duplicate filter, budget, pacer queue) and
// draining them, against pushing and popping the same entries on a plain
// std::deque; the ratio printed is the controller's time over the deque's,
// taken from short slices of the two in turn (pairedRexferRatio); the
// ratio of the runs' median rates is shown beside it.
//
// Third pair: 80-byte audio packets through the transport client's
// sendAudioBundle to the loopback transport relay stand-in, against the
// UDP client's sendAudioBundle to the loopback receiver above. The
// transport only queues into its streams; its worker's loop sends them
// (pacing, acknowledgements). So both sides hand the worker at most
// kAudioWindow packets beyond what their receiver counted and let the loop
// run in between; the rate is of packets handed over and received. The
// printed ratio is the UDP client's rate over the transport client's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/io_engine_factory.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client.h"
#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "testing/tls_server/test_certificates.h"
#include "testing/transport_relay_server/transport_relay_server.h"

namespace {

using namespace qovix;  // NOLINT

constexpr int kBatch = 2000;
constexpr int64_t kWindow = 48;
constexpr size_t kPayload = 1200;

std::vector<double> g_client_rates;
std::vector<double> g_bare_rates;

// Answers the login and the pings (the client would drop a silent server
// after 4 s) and drains everything else.
class Receiver {
 public:
  Receiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~Receiver() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::atomic<int64_t> received{0};

 private:
  void loop() {
    std::vector<uint8_t> buffer(65536);
    bool answered = false;
    while (!stop_.load()) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n =
          recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 6) continue;
      uint16_t uri = static_cast<uint16_t>(buffer[4] | (buffer[5] << 8));
      commons::Packer packer;
      if (uri == rtc::kKemPing1RequestUri) {
        rtc::KemPing1Request ping;
        commons::Unpacker in(buffer.data(), static_cast<size_t>(n), 2);
        if (!ping.unmarshal(in)) continue;
        rtc::KemPing1Response pong;
        pong.echoedPingTime = ping.sendTime;
        if (pong.pack(packer) != 0) std::abort();
      } else if (!answered &&
                 (uri == rtc::kKemLoginRequestUri || uri == rtc::kKemEncryptedLoginRequestUri)) {
        rtc::KemLoginResponse answer;
        if (answer.pack(packer) != 0) std::abort();
        answered = true;
      } else {
        received.fetch_add(1, std::memory_order_release);
        continue;
      }
      std::string bytes = packer.packed();
      sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// A joined client on a worker of its own.
struct ClientSetup {
  ClientSetup() {
    engines.createEngine = [] { return new commons::NetworkEngine(false); };
    worker = std::make_shared<commons::BaseWorker>(&engines, "KemClientBench", 1);
    commons::bindWorkerThread(worker, QOVIX_FROM_HERE);
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      factory = std::make_unique<commons::LinkFactory>(worker.get());
      context = std::make_unique<rtc::CallContext>(&engine, nullptr);
      context->setCallState(rtc::CallState::kCall);
      context->setLoginStrategy(rtc::kLoginSingle);
      engine.setParameters("{\"rtc.video.enabled\":true,\"rtc.audio.enabled\":true}");
      call = std::make_unique<rtc::CallContextKemCall>(context.get());
      client = std::make_unique<rtc::KemClient>(call.get(), nullptr, factory.get(), 0, nullptr);
      return client->join(commons::makeSocketAddress("127.0.0.1", receiver.port()), "t", 2);
    });
    for (int i = 0; i < 1000 && !joined(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // set-up only, not measured
    }
    if (!joined()) std::abort();
    record.payload.assign(kPayload, 'v');
    int result = 0;
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      result = client->sendVideoPacket(record);
      return 0;
    });
    if (result != 0) {
      fprintf(stderr, "SendVideoPacket answered %d\n", result);
      std::abort();
    }
  }
  ~ClientSetup() {
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      client.reset();
      call.reset();
      context.reset();
      factory.reset();
      return 0;
    });
    worker->asyncCall(QOVIX_FROM_HERE, [] { commons::unbindCurrentThread(); });
    worker->stop();
  }
  bool joined() {
    bool on = false;
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      on = client->isJoined();
      return 0;
    });
    return on;
  }

  Receiver receiver;
  commons::IoEngineFactory engines;
  std::shared_ptr<commons::BaseWorker> worker;
  base::ParameterEngine engine;
  std::unique_ptr<commons::LinkFactory> factory;
  std::unique_ptr<rtc::CallContext> context;
  std::unique_ptr<rtc::CallContextKemCall> call;
  std::unique_ptr<rtc::KemClient> client;
  rtc::VideoPacketRecord record;
};

ClientSetup* g_setup = nullptr;

// Sends a batch through `send`, never more than kWindow ahead of the
// receiver; a datagram missing for 20 ms counts as lost and the window
// moves on.
template <typename Send>
void pacedBatch(Send&& send) {
  const std::atomic<int64_t>& received = g_setup->receiver.received;
  int64_t start = received.load(std::memory_order_acquire);
  int64_t lost = 0;
  for (int64_t sent = 0; sent < kBatch; ++sent) {
    auto waited = std::chrono::steady_clock::now();
    while (start + sent - lost - received.load(std::memory_order_acquire) >= kWindow) {
      if (std::chrono::steady_clock::now() - waited > std::chrono::milliseconds(20)) {
        ++lost;
        break;
      }
    }
    if (send() != 0) {
      fprintf(stderr, "a send failed\n");
      std::abort();
    }
  }
  while (received.load(std::memory_order_acquire) < start + kBatch - lost) {
  }
}

void BM_KemClientSendVideo(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    commons::SyncCallResult call = g_setup->worker->syncCall(QOVIX_FROM_HERE, [&] {
      auto begin = std::chrono::steady_clock::now();
      pacedBatch([] { return g_setup->client->sendVideoPacket(g_setup->record); });
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      return 0;
    });
    if (!call.ran()) {
      state.SkipWithError("the worker did not run the batch");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  g_client_rates.push_back(static_cast<double>(state.iterations()) * kBatch / seconds);
}

void BM_BareSend(benchmark::State& state) {
  // The same datagram the client sends.
  rtc::KemVideoHeaderPacket message;
  message.payload.assign(kPayload, 'v');
  commons::Packer packer;
  if (message.pack(packer) != 0) std::abort();
  std::string bytes = packer.packed();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(g_setup->receiver.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) std::abort();
  double seconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    pacedBatch([&] { return send(fd, bytes.data(), bytes.size(), 0) < 0 ? -1 : 0; });
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * kBatch);
  g_bare_rates.push_back(static_cast<double>(state.iterations()) * kBatch / seconds);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

constexpr int kRexferRequests = 10000;
// Requests admitted between two drains (the pacer queue holds 1024).
constexpr int kRexferBurst = 500;
std::vector<double> g_rexfer_rates;
std::vector<double> g_deque_rates;

class CountingRexferSender : public rtc::IKemRexferSender {
 public:
  bool sendQueuedRexfer(uint32_t key, bool) override {
    sum += key;
    return true;
  }
  uint64_t getRexferBytesSent() const override { return 0; }
  uint64_t getAudioResendBytes() const override { return 0; }
  uint64_t getFirstVideoSendTime() const override { return 0; }
  int32_t rexferLinkIndex() const override { return 0; }
  uint64_t sum = 0;
};

// One pass of each side, shared by the registered benchmarks and the paired
// slices so that both measure the same work. Inlined into each caller, so
// that the caller's locals stay in registers as when the loops stood there.
__attribute__((always_inline)) inline void rexferPass(rtc::RexferController& controller,
                                                      uint64_t* now, uint16_t* sequence) {
  for (int done = 0; done < kRexferRequests; done += kRexferBurst) {
    for (int i = 0; i < kRexferBurst; ++i) {
      controller.admitResend(0, static_cast<uint32_t>((*sequence)++) << 16, 1000);
      ++*now;
    }
    controller.updateMaxVideoPayload();
  }
}

__attribute__((always_inline)) inline void dequePass(std::deque<rtc::RexferPacer::Entry>& queue,
                                                     rtc::RexferPacer::Entry& entry,
                                                     uint16_t* sequence, uint64_t* sum) {
  for (int done = 0; done < kRexferRequests; done += kRexferBurst) {
    for (int i = 0; i < kRexferBurst; ++i) {
      entry.key = static_cast<uint32_t>((*sequence)++) << 16;
      entry.flags = 1000;
      queue.push_back(entry);
    }
    while (!queue.empty()) {
      *sum += queue.front().key;
      queue.pop_front();
    }
  }
}

void BM_RexferAdmitDrain(benchmark::State& state) {
  CountingRexferSender sender;
  uint64_t now = 1000;
  rtc::RexferController controller(
      &sender, nullptr, [&now] { return now; }, true);
  controller.onVideoSendSwitch(false, 1000);  // unpaced: a drain empties the queue
  uint16_t sequence = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    rexferPass(controller, &now, &sequence);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  benchmark::DoNotOptimize(sender.sum);
  state.SetItemsProcessed(state.iterations() * kRexferRequests);
  g_rexfer_rates.push_back(static_cast<double>(state.iterations()) * kRexferRequests / seconds);
}

void BM_DequeAdmitDrain(benchmark::State& state) {
  rtc::RexferPacer::Entry entry;
  std::deque<rtc::RexferPacer::Entry> queue;
  uint16_t sequence = 0;
  uint64_t sum = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    dequePass(queue, entry, &sequence, &sum);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRexferRequests);
  g_deque_rates.push_back(static_cast<double>(state.iterations()) * kRexferRequests / seconds);
}

constexpr int kRexferSlicePasses = 12;  // about 3 ms
constexpr int kDequeSlicePasses = 48;   // about as long

// Both slices start on a 64-byte boundary: their loops then sit the same
// way in the fetch lines whatever code the linker puts before them. Without
// this, shifting the code by 16 to 48 bytes moved either side's rate by up
// to a tenth and the ratio with it, in binaries of identical code.

// The state the slices of the controller's side carry on.
struct RexferSliceState {
  RexferSliceState()
      : controller(
            &sender, nullptr, [this] { return now; }, true) {
    controller.onVideoSendSwitch(false, 1000);  // unpaced: a drain empties the queue
  }
  CountingRexferSender sender;
  uint64_t now = 1000;
  rtc::RexferController controller;
  uint16_t sequence = 0;
};

// The seconds per pass of kRexferSlicePasses passes of BM_RexferAdmitDrain.
__attribute__((noinline, aligned(64))) double rexferSlice(RexferSliceState* state) {
  rtc::RexferController& controller = state->controller;
  uint16_t sequence = state->sequence;
  auto begin = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kRexferSlicePasses; ++pass)
    rexferPass(controller, &state->now, &sequence);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  state->sequence = sequence;
  return seconds / kRexferSlicePasses;
}

// The seconds per pass of kDequeSlicePasses passes of BM_DequeAdmitDrain,
// its state local as there (the compiler keeps the deque's in registers;
// a deque kept between slices would not be).
__attribute__((noinline, aligned(64))) double dequeSlice(uint16_t* next_sequence, uint64_t* keys) {
  rtc::RexferPacer::Entry entry;
  std::deque<rtc::RexferPacer::Entry> queue;
  uint16_t sequence = *next_sequence;
  uint64_t sum = 0;
  auto begin = std::chrono::steady_clock::now();
  for (int pass = 0; pass < kDequeSlicePasses; ++pass) dequePass(queue, entry, &sequence, &sum);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  *next_sequence = sequence;
  *keys += sum;
  return seconds / kDequeSlicePasses;
}

// The controller's time over the deque's, from short slices of the two
// benchmarks' passes in turn: on a shared machine the rate of a run differs
// by a third from that of its peer's run a second later (load, clock),
// while the two slices of a pair, a few milliseconds apart, see the same.
// The median of the pairs' ratios; which side goes first alternates.
double pairedRexferRatio(double* rexfer_rate, double* plain_rate) {
  constexpr int kPairs = 61;
  RexferSliceState rexfer;
  uint16_t sequence = 0;
  uint64_t keys = 0;
  rexferSlice(&rexfer);  // warm-up
  dequeSlice(&sequence, &keys);
  std::vector<double> ratios;
  std::vector<double> rexfer_seconds;
  std::vector<double> plain_seconds;
  for (int pair = 0; pair < kPairs; ++pair) {
    if (pair % 2 == 0) {
      rexfer_seconds.push_back(rexferSlice(&rexfer));
      plain_seconds.push_back(dequeSlice(&sequence, &keys));
    } else {
      plain_seconds.push_back(dequeSlice(&sequence, &keys));
      rexfer_seconds.push_back(rexferSlice(&rexfer));
    }
    ratios.push_back(rexfer_seconds.back() / plain_seconds.back());
  }
  benchmark::DoNotOptimize(rexfer.sender.sum + keys);
  *rexfer_rate = kRexferRequests / median(rexfer_seconds);
  *plain_rate = kRexferRequests / median(plain_seconds);
  return median(ratios);
}

constexpr int64_t kAudioWindow = 128;
constexpr size_t kAudioPayload = 80;
std::vector<double> g_transport_audio_rates;
std::vector<double> g_udp_audio_rates;
// Packets a client refused as blocked (its send cache had no room): not
// in flight, and counted apart.
int64_t g_transport_refused = 0;
int64_t g_udp_refused = 0;

rtc::AudioPacketList oneAudioPacket() {
  rtc::AudioPacketList list;
  rtc::AudioPacketRecord record;
  record.codec = 120;
  record.payload.assign(kAudioPayload, 'a');
  list.packets.push_back(record);
  return list;
}

// A joined transport client on a worker of its own, its relay stand-in
// trusted through the test CA.
struct TransportSetup {
  TransportSetup() {
    previous = commons::DeploymentSettings::current();
    commons::DeploymentSettings settings = previous;
    settings.tlsServerName = testing::TestPki::kHostName;
    settings.tlsRootCertificates = testing::testPki().ca_pem;
    settings.edgeDomainSuffix = testing::kTestEdgeSuffix;
    commons::DeploymentSettings::install(settings);
    if (!relay.start()) std::abort();
    engines.createEngine = [] { return new commons::NetworkEngine(false); };
    worker = std::make_shared<commons::BaseWorker>(&engines, "KemClient2Bench", 1);
    commons::bindWorkerThread(worker, QOVIX_FROM_HERE);
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      factory = std::make_unique<commons::LinkFactory>(worker.get());
      context = std::make_unique<rtc::CallContext>(&engine, nullptr);
      context->setCallState(rtc::CallState::kCall);
      context->setLoginStrategy(rtc::kLoginSingle);
      context->setChannelId(77);
      context->setLocalUid(1001);
      engine.setParameters("{\"rtc.audio.enabled\":true}");
      call = std::make_unique<rtc::CallContextKemCall>(context.get());
      client = std::make_unique<rtc::KemClient2>(call.get(), nullptr, factory.get(), 0, nullptr);
      return client->join(commons::makeSocketAddress("127.0.0.1", relay.port()), "t", 2);
    });
    for (int i = 0; i < 5000 && !joined(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // set-up only, not measured
    }
    if (!joined()) {
      fprintf(stderr, "the transport client did not join\n");
      std::abort();
    }
  }
  ~TransportSetup() {
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      client.reset();
      call.reset();
      context.reset();
      factory.reset();
      return 0;
    });
    worker->asyncCall(QOVIX_FROM_HERE, [] { commons::unbindCurrentThread(); });
    worker->stop();
    relay.stop();
    commons::DeploymentSettings::install(previous);
  }
  bool joined() {
    bool on = false;
    worker->syncCall(QOVIX_FROM_HERE, [&] {
      on = client->isJoined();
      return 0;
    });
    return on;
  }

  commons::DeploymentSettings previous;
  testing::TransportRelayServer relay;
  commons::IoEngineFactory engines;
  std::shared_ptr<commons::BaseWorker> worker;
  base::ParameterEngine engine;
  std::unique_ptr<commons::LinkFactory> factory;
  std::unique_ptr<rtc::CallContext> context;
  std::unique_ptr<rtc::CallContextKemCall> call;
  std::unique_ptr<rtc::KemClient2> client;
};

TransportSetup* g_transport = nullptr;

// kBatch packets, each by one `send` on `worker`, never more than
// kAudioWindow ahead of `received`; the worker's loop runs between the
// posts. A window with no progress for 20 ms counts as lost; a send
// refused as blocked adds to `refused`. Seconds.
double windowedAudio(commons::BaseWorker* worker, const std::function<int64_t()>& received,
                     const std::function<int()>& send, int64_t* refused) {
  const auto begin = std::chrono::steady_clock::now();
  const int64_t start = received();
  int64_t sent = 0;
  int64_t lost = 0;
  auto progress = begin;
  int64_t last_seen = start;
  auto in_flight = [&] { return start + sent - lost - received(); };
  while (sent < kBatch || in_flight() > 0) {
    const int64_t now_seen = received();
    const auto now = std::chrono::steady_clock::now();
    if (now_seen != last_seen) {
      last_seen = now_seen;
      progress = now;
    }
    const int64_t flying = in_flight();
    if (sent < kBatch && flying < kAudioWindow) {
      const int64_t n = std::min<int64_t>(kAudioWindow - flying, kBatch - sent);
      int failed = 0;
      int result = 0;
      int64_t blocked = 0;
      worker->syncCall(QOVIX_FROM_HERE, [&] {
        for (int64_t i = 0; i < n; ++i) {
          const int r = send();
          if (r == rtc::kKemWriteBlocked) {
            ++blocked;
          } else if (r != 0) {
            ++failed;
            result = r;
          }
        }
        return 0;
      });
      if (failed != 0) {
        fprintf(stderr, "%d audio sends failed, the last with %d\n", failed, result);
        std::abort();
      }
      sent += n;
      lost += blocked;
      *refused += blocked;
      progress = std::chrono::steady_clock::now();
      continue;
    }
    if (now - progress > std::chrono::milliseconds(20)) {
      lost += flying;
      progress = now;
      continue;
    }
    std::this_thread::yield();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Sends the same audio packet through `client` in windows, each packet with
// its own sequence and time, as the engine's are: the transport's send cache
// refuses a repeated sequence. `packets` carries the sequence on from one
// run to the next (a run starting again at 1 would repeat sequences the
// cache still holds).
template <typename Client, typename Received>
void runAudioSend(benchmark::State& state, commons::BaseWorker* worker, Received received,
                  Client* client, rtc::AudioPacketList* sequence, int64_t* refused,
                  std::vector<double>* rates) {
  rtc::AudioPacketList& packets = *sequence;
  double seconds = 0;
  for (auto _ : state) {
    seconds += windowedAudio(
        worker, received,
        [&] {
          rtc::AudioPacketRecord& packet = packets.packets[0];
          ++packet.sequence;
          packet.timestamp += 960;
          return client->sendAudioBundle(packets);
        },
        refused);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  rates->push_back(static_cast<double>(state.iterations()) * kBatch / seconds);
}

void BM_TransportAudioSend(benchmark::State& state) {
  static rtc::AudioPacketList packets = oneAudioPacket();
  runAudioSend(
      state, g_transport->worker.get(), [] { return g_transport->relay.audioReceived(); },
      g_transport->client.get(), &packets, &g_transport_refused, &g_transport_audio_rates);
}

void BM_UdpAudioSend(benchmark::State& state) {
  static rtc::AudioPacketList packets = oneAudioPacket();
  runAudioSend(
      state, g_setup->worker.get(),
      [] { return g_setup->receiver.received.load(std::memory_order_acquire); },
      g_setup->client.get(), &packets, &g_udp_refused, &g_udp_audio_rates);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ClientSetup setup;
  g_setup = &setup;
  TransportSetup transport;
  g_transport = &transport;
  // Alternating runs of the two sides.
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("BM_KemClientSendVideo", BM_KemClientSendVideo)->UseRealTime();
    benchmark::RegisterBenchmark("BM_BareSend", BM_BareSend)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RexferAdmitDrain", BM_RexferAdmitDrain)->UseRealTime();
    benchmark::RegisterBenchmark("BM_DequeAdmitDrain", BM_DequeAdmitDrain)->UseRealTime();
    benchmark::RegisterBenchmark("BM_TransportAudioSend", BM_TransportAudioSend)->UseRealTime();
    benchmark::RegisterBenchmark("BM_UdpAudioSend", BM_UdpAudioSend)->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double client = median(g_client_rates);
  double bare = median(g_bare_rates);
  if (client > 0 && bare > 0) {
    printf("kem client SendVideoPacket / bare send(): %.0f / %.0f packets/s\n", client, bare);
    printf("ratio kem_client_send_video %.2f goal >= 0.70\n", client / bare);
  }
  double rexfer = median(g_rexfer_rates);
  double plain = median(g_deque_rates);
  if (rexfer > 0 && plain > 0) {
    printf(
        "rexfer admit and drain / std::deque push and pop: %.0f / %.0f requests/s (medians of "
        "the runs: ratio %.2f)\n",
        rexfer, plain, plain / rexfer);
    double paired_rexfer = 0;
    double paired_plain = 0;
    const double ratio = pairedRexferRatio(&paired_rexfer, &paired_plain);
    printf("rexfer admit and drain / std::deque, paired slices: %.0f / %.0f requests/s\n",
           paired_rexfer, paired_plain);
    printf("ratio rexfer_admit_drain %.2f goal <= 4\n", ratio);
  }
  const double transport_audio = median(g_transport_audio_rates);
  const double udp_audio = median(g_udp_audio_rates);
  if (transport_audio > 0 && udp_audio > 0) {
    printf(
        "audio packets, transport client / UDP client: %.0f / %.0f packets/s (refused as "
        "blocked: %lld / %lld)\n",
        transport_audio, udp_audio, static_cast<long long>(g_transport_refused),
        static_cast<long long>(g_udp_refused));
    printf("ratio transport_vs_udp_relay_send %.2f goal <= 2.0\n", udp_audio / transport_audio);
  }
  g_transport = nullptr;
  g_setup = nullptr;
  return 0;
}
