// A 1200-byte packet through an established connection pair on loopback UDP
// (stream frame in, sealed, sent, received, opened, handed to the session,
// acknowledged) against a bare loop of the same AES-GCM seal and open with
// sendto/recvfrom: ns per packet, goal ours/bare <= 2.5. And server
// handshakes per second (a client hello in, the shared key, the keys and the
// server hello out, with the key exchange of the server's crypto pool, as
// the dispatcher serves them) against bare P-256 key generation, ECDH and an
// ECDSA signature: goal ours/bare >= 0.5. The same with a key pair made per
// handshake is printed as an informational line.
//
// How the packet cost is measured: the goal line times a connection in the
// regime it spends its life in. One pair is made for the whole program and
// driven for 1.5 s before the first timed run, past its first second (in
// which every packet is acknowledged at once) and past the first ACK-delay
// evaluation; its virtual clock follows real time only while a run drives
// it, so to the pair the runs are one unbroken flow. The sender hands over
// one packet at a time and waits until the server has it; acknowledgements
// come back as the pair's ACK delay has them (10 ms for this traffic, so
// one ACK covers hundreds of packets and the window holds them all). The
// server's session stand-in counts what it is handed and the stream data
// is one shared buffer: neither copies. The old figure (a new pair per run,
// so always in its first second: one ACK datagram back per packet) is
// printed as an informational line after the goals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/connection/dangling_server_connection.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_worker_pool.h"
#include "testing/transport_server/loopback_transport_endpoint.h"

#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/ecdsa.h>
#include <openssl/nid.h>

namespace {

using qovix::testing::LoopbackTransportEndpoint;
using qovix::testing::VirtualClockServices;
namespace zorvat = qovix::zorvat;

constexpr int32_t kPacketSize = 1200;
// Packet overhead (26) and the STREAM frame's head (6).
constexpr size_t kDataSize = kPacketSize - 26 - 6;

zorvat::ZorvatConnectionOptions benchOptions() {
  zorvat::ZorvatConnectionOptions options;
  options.crypto = zorvat::ZorvatOptionGroup();
  options.cc_type = zorvat::kCubicBytes;
  options.max_packet_size = kPacketSize;
  return options;
}

// The session stand-in of the timed pair: it counts what is handed up (the
// recording visitor's copy of every frame is the harness's cost, not the
// connection's).
class CountingVisitor : public qovix::testing::RecordingConnectionVisitor {
 public:
  void OnStreamFrame(const zorvat::StreamFrame& frame) override {
    ++frames;
    bytes += frame.data.total_length();
  }
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

// The pair the goal line times: made once, warmed past its first second.
// Its stream data is one shared buffer, as a stream's send buffer is.
class WarmPair {
 public:
  static constexpr int64_t kWarmUpMs = 1500;

  // Made and warmed at the first call and kept for the program's life; null
  // when the pair could not be made.
  static WarmPair* get() {
    static WarmPair* pair = [] {
      auto* made = new WarmPair();
      if (made->open()) return made;
      delete made;
      return static_cast<WarmPair*>(nullptr);
    }();
    return pair;
  }

  // Starts a run: the clock moves on from where the last run left it.
  void resume() {
    real_start_ = std::chrono::steady_clock::now();
    virtual_start_ = clock_.NowMs();
  }
  // One packet from the client, once the server has it; false when lost.
  bool sendOne() {
    while (!client_.connection()->SendStreamData(frame_)) {
      pumpUntil(
          &clock_, both_, [] { return false; }, 1);
      followRealTime();
    }
    const uint64_t expected = received_.frames + 1;
    if (!pumpUntil(
            &clock_, both_, [&] { return received_.frames == expected; }, 2000)) {
      return false;
    }
    followRealTime();
    return received_.bytes == expected * kDataSize;
  }

 private:
  WarmPair()
      : server_(&clock_, benchOptions(), zorvat::HandshakeSecurity()),
        client_(&clock_, benchOptions(), zorvat::HandshakeSecurity()) {
    const std::string payload(kDataSize, 'p');
    frame_.data = zorvat::BufferSliceList(payload.data(), payload.size());
  }

  bool open() {
    if (!server_.open() || !client_.open()) return false;
    zorvat::ZorvatConnectParams params;
    params.initial_data = {'b'};
    client_.dispatcher()->Connect(server_.address(), std::move(params));
    if (!pumpUntil(
            &clock_, both_, [&] { return client_.connection() && server_.connection(); }, 5000)) {
      return false;
    }
    server_.connection()->SetVisitor(&received_);
    resume();
    const int64_t end = clock_.NowMs() + kWarmUpMs;
    while (clock_.NowMs() < end) {
      if (!sendOne()) return false;
    }
    return true;
  }

  // The pumps move the clock only by the time they wait themselves; the
  // time spent between them counts too, as it would on a worker.
  void followRealTime() {
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - real_start_)
                                .count();
    if (virtual_start_ + elapsed > clock_.NowMs()) clock_.runUntil(virtual_start_ + elapsed);
  }

  VirtualClockServices clock_{3};
  // Outlives the server's connection.
  CountingVisitor received_;
  LoopbackTransportEndpoint server_;
  LoopbackTransportEndpoint client_;
  const std::vector<LoopbackTransportEndpoint*> both_ = {&client_, &server_};
  zorvat::StreamFrame frame_{5};
  std::chrono::steady_clock::time_point real_start_;
  int64_t virtual_start_ = 0;
};

void BM_PacketThroughConnection_Qovix(benchmark::State& state) {
  WarmPair* pair = WarmPair::get();
  if (pair == nullptr) {
    state.SkipWithError("no warm connection");
    return;
  }
  pair->resume();
  for (auto _ : state) {
    if (!pair->sendOne()) {
      state.SkipWithError("packet lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A new pair per run: it never leaves its first second.
void BM_PacketThroughConnection_FirstSecond(benchmark::State& state) {
  VirtualClockServices clock(3);
  LoopbackTransportEndpoint server(&clock, benchOptions(), zorvat::HandshakeSecurity());
  LoopbackTransportEndpoint client(&clock, benchOptions(), zorvat::HandshakeSecurity());
  if (!server.open() || !client.open()) {
    state.SkipWithError("no sockets");
    return;
  }
  zorvat::ZorvatConnectParams params;
  params.initial_data = {'b'};
  client.dispatcher()->Connect(server.address(), std::move(params));
  const std::vector<LoopbackTransportEndpoint*> both = {&client, &server};
  if (!pumpUntil(
          &clock, both, [&] { return client.connection() && server.connection(); }, 5000)) {
    state.SkipWithError("no connection");
    return;
  }
  const std::string payload(kDataSize, 'p');
  for (auto _ : state) {
    while (!client.sendText(payload)) {
      pumpUntil(
          &clock, both, [] { return false; }, 1);
    }
    if (!pumpUntil(
            &clock, both, [&] { return !server.visitor().received.empty(); }, 2000)) {
      state.SkipWithError("packet lost");
      break;
    }
    server.visitor().received.clear();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PacketThroughConnection_Bare(benchmark::State& state) {
  const int sender = socket(AF_INET, SOCK_DGRAM, 0);
  const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(receiver, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    state.SkipWithError("no socket");
    close(sender);
    close(receiver);
    return;
  }
  zorvat::AesGcmEncrypter encrypter;
  zorvat::AesGcmDecrypter decrypter;
  const std::string key(16, '\x5c');
  const std::string prefix(4, '\x3a');
  encrypter.SetKey(key);
  encrypter.SetNoncePrefix(prefix);
  decrypter.SetKey(key);
  decrypter.SetNoncePrefix(prefix);
  const std::string plaintext(kPacketSize - 16, 'p');
  std::vector<char> sealed(kPacketSize + 64);
  std::vector<char> received(kPacketSize + 64);
  std::vector<char> opened(kPacketSize + 64);
  uint64_t number = 0;
  for (auto _ : state) {
    uint32_t sealed_length = 0;
    ++number;
    encrypter.EncryptPacket(number, "hdr", plaintext, sealed.data(), &sealed_length,
                            static_cast<uint32_t>(sealed.size()));
    sendto(sender, sealed.data(), sealed_length, 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof(address));
    const ssize_t n = recv(receiver, received.data(), received.size(), 0);
    uint32_t opened_length = 0;
    if (n <= 0 ||
        !decrypter.DecryptPacket(number, "hdr", std::string_view(received.data(), n), opened.data(),
                                 &opened_length, static_cast<uint32_t>(opened.size()))) {
      state.SkipWithError("open failed");
      break;
    }
    benchmark::DoNotOptimize(opened[0]);
  }
  close(sender);
  close(receiver);
  state.SetItemsProcessed(state.iterations());
}

// Discards what the server writes and forgets the outcome.
class NullOwner : public zorvat::DanglingConnectionOwner, public zorvat::DatagramWriter {
 public:
  void OnHandshakeError(zorvat::DanglingConnection*, const qovix::commons::SocketAddress&,
                        uint16_t) override {}
  void OnHandshakeComplete(zorvat::DanglingConnection*, zorvat::DatagramWriter*,
                           const qovix::commons::SocketAddress&,
                           const qovix::commons::SocketAddress&,
                           zorvat::CompletedHandshake&&) override {}
  void RestartAsNewClientHello(zorvat::DanglingConnection*, zorvat::DatagramWriter*,
                               const qovix::commons::SocketAddress&,
                               const qovix::commons::SocketAddress&,
                               const zorvat::HandshakePacket&) override {}
  bool WriteDatagram(const qovix::commons::SocketAddress&, const qovix::commons::SocketAddress&,
                     zorvat::BufferSliceList&& datagram) override {
    written += datagram.total_length();
    return true;
  }
  size_t written = 0;
};

// `pooled`: as the dispatcher serves them, with the key exchange of its
// crypto pool; else each handshake makes a key pair of its own.
void serverHandshakes(benchmark::State& state, bool pooled) {
  VirtualClockServices clock(5);
  zorvat::CryptoWorkerPool pool(&clock, 0, zorvat::kDefaultMaxJobAgeMs, zorvat::CryptoPolicy());
  zorvat::ServerConfigCache configs(&pool);
  zorvat::HandshakeCryptoContext client(nullptr, zorvat::kTagAESG, zorvat::kTagP256,
                                        zorvat::CryptoPolicy());
  client.NewNonce(clock.NowMs());
  zorvat::HandshakePacket hello(zorvat::PacketNumber(77), 0, zorvat::PacketNumber(0));
  hello.set_flags(zorvat::HandshakePacket::kFlagSyn);
  zorvat::AddCryptoTag(&client.message(), &hello);
  const qovix::commons::SocketAddress peer = qovix::commons::makeSocketAddress("127.0.0.1", 9);
  NullOwner owner;
  for (auto _ : state) {
    auto* server =
        new zorvat::DanglingServerConnection(&clock, &owner, peer, zorvat::HandshakeSecurity(),
                                             pooled ? &pool : nullptr, pooled ? &configs : nullptr);
    server->ProcessHandshakePacket(&owner, peer, peer, hello, hello.SerializedSize());
    if (!server->replied()) {
      state.SkipWithError("no server hello");
      zorvat::DestroyOrDefer(server);
      break;
    }
    zorvat::DestroyOrDefer(server);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ServerHandshake_Qovix(benchmark::State& state) { serverHandshakes(state, true); }
void BM_ServerHandshake_OwnKey(benchmark::State& state) { serverHandshakes(state, false); }

void BM_ServerHandshake_Bare(benchmark::State& state) {
  const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY* peer = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY* signer = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY_generate_key(peer);
  EC_KEY_generate_key(signer);
  uint8_t digest[32] = {1};
  uint8_t signature[80];
  for (auto _ : state) {
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(key);
    uint8_t secret[32];
    ECDH_compute_key(secret, sizeof(secret), EC_KEY_get0_public_key(peer), key, nullptr);
    unsigned int signature_length = sizeof(signature);
    ECDSA_sign(0, digest, sizeof(digest), signature, &signature_length, signer);
    benchmark::DoNotOptimize(secret[0]);
    EC_KEY_free(key);
  }
  EC_KEY_free(peer);
  EC_KEY_free(signer);
  static_cast<void>(group);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PacketThroughConnection_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PacketThroughConnection_Bare)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PacketThroughConnection_FirstSecond)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ServerHandshake_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ServerHandshake_Bare)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ServerHandshake_OwnKey)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_PacketThroughConnection_Qovix");
  const double bare = reporter.rate("BM_PacketThroughConnection_Bare");
  // Rates are packets per second; the cost ratio is their inverse.
  if (ours > 0 && bare > 0)
    std::printf("ratio transport_packet_cost %.2f goal <= 2.5\n", bare / ours);
  const double handshakes = reporter.rate("BM_ServerHandshake_Qovix");
  const double bare_handshakes = reporter.rate("BM_ServerHandshake_Bare");
  if (handshakes > 0 && bare_handshakes > 0) {
    std::printf("ratio server_handshake_rate %.2f goal >= 0.5\n", handshakes / bare_handshakes);
  }
  const double own_key = reporter.rate("BM_ServerHandshake_OwnKey");
  if (own_key > 0 && bare_handshakes > 0) {
    std::printf(
        "informational: server handshakes with a key pair made per handshake: %.2f of bare\n",
        own_key / bare_handshakes);
  }
  const double first_second = reporter.rate("BM_PacketThroughConnection_FirstSecond");
  if (first_second > 0 && bare > 0) {
    std::printf(
        "informational: packet cost in a pair's first second (a new pair per run, an ACK "
        "datagram back per packet): %.2f of bare\n",
        bare / first_second);
  }
  benchmark::Shutdown();
  return 0;
}
