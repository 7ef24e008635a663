// A 1000-byte data packet sealed by SerializeAndEncrypt and opened by Parse,
// against bare BoringSSL EVP_AEAD_CTX_seal/open over the same bytes (the
// plaintext image copied into a fresh buffer first, as serialising does):
// goal 0.87 or more. And 1000-byte datagrams sent by UdpPacketWriter against
// a bare sendto loop on a non-blocking (libevent) socket, both to a loopback
// socket that is never read: goal 0.9 or more.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"

#include <event2/util.h>
#include <netinet/in.h>
#include <openssl/aead.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qovix_universal_transport/zorvat/worker/udp_packet_writer.h"
#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"

namespace {

using qovix::zorvat::BufferSliceList;
using qovix::zorvat::CrypterPair;
using qovix::zorvat::PacketNumber;
using qovix::zorvat::RefBuffer;
using qovix::zorvat::RefBufferSlice;
using qovix::zorvat::StreamFrame;
using qovix::zorvat::TransportPacket;

constexpr uint32_t kPacketSize = qovix::zorvat::kDefaultMaxPacketSize;
constexpr size_t kHeaderSize = 4;
constexpr size_t kTagSize = 12;
// Header and frame-count word (8) and the STREAM frame's head (6).
constexpr size_t kDataSize = kPacketSize - 8 - 6;
const std::string kKey(16, '\x5c');
const std::string kPrefix(8, '\x3a');

CrypterPair makeCrypters() {
  CrypterPair pair;
  auto encrypter = std::make_unique<qovix::zorvat::AesGcmEncrypter>();
  auto decrypter = std::make_unique<qovix::zorvat::AesGcmDecrypter>();
  encrypter->SetKey(kKey);
  encrypter->SetNoncePrefix(kPrefix);
  decrypter->SetKey(kKey);
  decrypter->SetNoncePrefix(kPrefix);
  pair.encrypter = std::move(encrypter);
  pair.decrypter = std::move(decrypter);
  return pair;
}

void BM_PacketSealParse_Qovix(benchmark::State& state) {
  const CrypterPair crypters = makeCrypters();
  const std::string data(kDataSize, '\x11');
  TransportPacket packet(PacketNumber(0), kPacketSize, &crypters);
  StreamFrame frame(5);
  frame.data = BufferSliceList(data.data(), data.size());
  if (!packet.AddStreamFrame(std::move(frame)) || packet.packet_size() != kPacketSize) {
    state.SkipWithError("packet not full");
    return;
  }
  uint32_t number = 0;
  for (auto _ : state) {
    packet.set_packet_number(PacketNumber(++number));
    packet.set_least_unacked(PacketNumber(number));
    BufferSliceList datagram;
    TransportPacket received(&crypters);
    if (!packet.SerializeAndEncrypt(datagram) || !received.Parse(datagram.slice(0)) ||
        received.stream_frames().size() != 1) {
      state.SkipWithError("seal or parse failed");
      break;
    }
    benchmark::DoNotOptimize(received.stream_bytes());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
}

void BM_PacketSealParse_BoringSsl(benchmark::State& state) {
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(kKey.data()),
                    kKey.size(), kTagSize, nullptr);
  const std::vector<uint8_t> image(kPacketSize, 0x11);
  uint8_t nonce[12];
  memcpy(nonce, kPrefix.data(), 4);
  uint64_t number = 0;
  for (auto _ : state) {
    ++number;
    memcpy(nonce + 4, &number, 8);
    RefBufferSlice buffer(RefBuffer::Create(kPacketSize + kTagSize));
    uint8_t* bytes = buffer.buffer()->data();
    memcpy(bytes, image.data(), kPacketSize);
    uint8_t* payload = bytes + kHeaderSize;
    const size_t payload_size = kPacketSize - kHeaderSize;
    size_t length = 0;
    if (!EVP_AEAD_CTX_seal(&ctx, payload, &length, payload_size + kTagSize, nonce, sizeof(nonce),
                           payload, payload_size, bytes, kHeaderSize) ||
        !EVP_AEAD_CTX_open(&ctx, payload, &length, payload_size + kTagSize, nonce, sizeof(nonce),
                           payload, length, bytes, kHeaderSize)) {
      state.SkipWithError("seal or open failed");
      break;
    }
    benchmark::DoNotOptimize(payload[0]);
  }
  EVP_AEAD_CTX_cleanup(&ctx);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
}

// A loopback socket bound to a free port that nobody reads: the sends of
// both sides land in (and overflow) its buffer alike.
struct Sink {
  Sink() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~Sink() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  uint16_t port = 0;
};

struct NoOwner : qovix::zorvat::UdpPacketWriterOwner {
  void OnSocketError(int) override {}
};

void BM_UdpSend_Qovix(benchmark::State& state) {
  Sink sink;
  NoOwner owner;
  // The loop is never run: sends happen on this thread, as on a worker's.
  qovix::commons::NetworkEngine engine(false);
  std::unique_ptr<qovix::zorvat::UdpPacketWriter> writer = qovix::zorvat::CreateUdpPacketWriter(
      &engine, &owner, qovix::commons::makeSocketAddress("127.0.0.1", 0));
  const qovix::commons::SocketAddress to =
      qovix::commons::makeSocketAddress("127.0.0.1", sink.port);
  if (writer == nullptr || sink.port == 0) {
    state.SkipWithError("no socket");
    return;
  }
  const std::string bytes(kPacketSize, '\x42');
  // A sealed packet is one slice, as SerializeAndEncrypt leaves it.
  const BufferSliceList datagram(bytes.data(), bytes.size());
  for (auto _ : state) {
    BufferSliceList copy = datagram;
    if (!writer->WritePacket(to, std::move(copy))) {
      state.SkipWithError("send failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UdpSend_Libevent(benchmark::State& state) {
  Sink sink;
  const evutil_socket_t fd = socket(AF_INET, SOCK_DGRAM, 0);
  evutil_make_socket_nonblocking(fd);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(sink.port);
  const std::vector<uint8_t> bytes(kPacketSize, 0x42);
  for (auto _ : state) {
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof(to)) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("send failed");
      break;
    }
  }
  evutil_closesocket(fd);
  state.SetItemsProcessed(state.iterations());
}

// Five runs each, ours and the peer's interleaved at random (see main), so
// that a shared machine's load falls on both sides alike; ratios use medians.
BENCHMARK(BM_PacketSealParse_Qovix)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PacketSealParse_BoringSsl)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UdpSend_Qovix)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UdpSend_Libevent)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.rate("BM_PacketSealParse_Qovix");
  const double bare = reporter.rate("BM_PacketSealParse_BoringSsl");
  if (ours > 0 && bare > 0) {
    std::printf("ratio transport_packet %.2f goal >= 0.87\n", ours / bare);
  }
  const double writer = reporter.rate("BM_UdpSend_Qovix");
  const double send_loop = reporter.rate("BM_UdpSend_Libevent");
  if (writer > 0 && send_loop > 0) {
    std::printf("ratio udp_writer %.2f goal >= 0.9\n", writer / send_loop);
  }
  benchmark::Shutdown();
  return 0;
}
