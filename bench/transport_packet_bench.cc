// A 1000-byte data packet sealed by SerializeAndEncrypt and opened by Parse,
// against bare BoringSSL EVP_AEAD_CTX_seal/open over the same bytes (the
// plaintext image copied into a fresh buffer first, as serialising does):
// goal 0.87 or more. And 1000-byte datagrams sent by UdpPacketWriter against
// a bare sendto loop on a non-blocking (libevent) socket, both to a loopback
// socket that is never read: goal 0.9 or more. The packet ratio comes from
// pairs of rounds on sides that live across all rounds (its runs, printed
// too, swing by a fifth from one to the next on a quiet machine); the
// writer's compares medians of five runs.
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

// Our packet, filled once with one STREAM frame, renumbered, sealed and
// parsed again per call into one receiving packet, reset after each parse as
// the connection resets its own.
class OurPacketSide {
 public:
  OurPacketSide()
      : crypters_(makeCrypters()),
        data_(kDataSize, '\x11'),
        packet_(PacketNumber(0), kPacketSize, &crypters_) {
    StreamFrame frame(5);
    frame.data = BufferSliceList(data_.data(), data_.size());
    full_ = packet_.AddStreamFrame(std::move(frame)) && packet_.packet_size() == kPacketSize;
  }
  bool full() const { return full_; }
  bool sealAndParse() {
    packet_.set_packet_number(PacketNumber(++number_));
    packet_.set_least_unacked(PacketNumber(number_));
    BufferSliceList datagram;
    const bool ok = packet_.SerializeAndEncrypt(datagram) && received_.Parse(datagram.slice(0)) &&
                    received_.stream_frames().size() == 1;
    benchmark::DoNotOptimize(received_.stream_bytes());
    // As a connection does after each datagram: one receiving packet whose
    // frame lists keep their storage.
    received_.ResetToReceive(&crypters_);
    return ok;
  }

 private:
  const CrypterPair crypters_;
  const std::string data_;
  TransportPacket packet_;
  TransportPacket received_{&crypters_};
  bool full_ = false;
  uint32_t number_ = 0;
};

// Bare BoringSSL sealing and opening the same image in a fresh buffer per
// call.
class BarePacketSide {
 public:
  BarePacketSide() : image_(kPacketSize, 0x11) {
    EVP_AEAD_CTX_init(&ctx_, EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(kKey.data()),
                      kKey.size(), kTagSize, nullptr);
    memcpy(nonce_, kPrefix.data(), 4);
  }
  ~BarePacketSide() { EVP_AEAD_CTX_cleanup(&ctx_); }
  BarePacketSide(const BarePacketSide&) = delete;
  BarePacketSide& operator=(const BarePacketSide&) = delete;
  bool sealAndParse() {
    ++number_;
    memcpy(nonce_ + 4, &number_, 8);
    RefBufferSlice buffer(RefBuffer::Create(kPacketSize + kTagSize));
    uint8_t* bytes = buffer.buffer()->data();
    memcpy(bytes, image_.data(), kPacketSize);
    uint8_t* payload = bytes + kHeaderSize;
    const size_t payload_size = kPacketSize - kHeaderSize;
    size_t length = 0;
    if (!EVP_AEAD_CTX_seal(&ctx_, payload, &length, payload_size + kTagSize, nonce_, sizeof(nonce_),
                           payload, payload_size, bytes, kHeaderSize) ||
        !EVP_AEAD_CTX_open(&ctx_, payload, &length, payload_size + kTagSize, nonce_, sizeof(nonce_),
                           payload, length, bytes, kHeaderSize)) {
      return false;
    }
    benchmark::DoNotOptimize(payload[0]);
    return true;
  }

 private:
  EVP_AEAD_CTX ctx_;
  const std::vector<uint8_t> image_;
  uint8_t nonce_[12];
  uint64_t number_ = 0;
};

void BM_PacketSealParse_Qovix(benchmark::State& state) {
  OurPacketSide side;
  if (!side.full()) {
    state.SkipWithError("packet not full");
    return;
  }
  for (auto _ : state) {
    if (!side.sealAndParse()) {
      state.SkipWithError("seal or parse failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
}

void BM_PacketSealParse_BoringSsl(benchmark::State& state) {
  BarePacketSide side;
  for (auto _ : state) {
    if (!side.sealAndParse()) {
      state.SkipWithError("seal or open failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
}

// The packet line in pairs of rounds (qovix::bench::pairedRoundsTotalRatio):
// both sides live across all rounds and each round seals and parses
// kPacketRoundPackets packets on one side. Summed over the pairs, not their
// median: our side (framing, copies, allocations) is slowed more than the
// bare one (mostly AES-GCM) by bursts of other programs' load, and the
// median of the pairs, dropping the pairs those bursts hit, read 2-3 % above
// the older measure on a loaded machine. 0 when a side fails.
constexpr int kPacketRoundPackets = 25000;
constexpr int kPacketRounds = 25;

double pairedPacketRatio() {
  OurPacketSide ours;
  BarePacketSide bare;
  bool failed = !ours.full();
  const double ratio = qovix::bench::pairedRoundsTotalRatio(
      kPacketRounds,
      [&] {
        for (int i = 0; i < kPacketRoundPackets && !failed; ++i) failed = !ours.sealAndParse();
      },
      [&] {
        for (int i = 0; i < kPacketRoundPackets && !failed; ++i) failed = !bare.sealAndParse();
      });
  return failed ? 0 : ratio;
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
// that a shared machine's load falls on both sides alike; the writer's ratio
// uses their medians.
BENCHMARK(BM_PacketSealParse_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PacketSealParse_BoringSsl)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UdpSend_Qovix)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_UdpSend_Libevent)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The packet benchmarks above print their rates; the line comes from pairs
  // of rounds (see pairedPacketRatio).
  std::printf("ratio transport_packet %.2f goal >= 0.87\n", pairedPacketRatio());
  const double writer = reporter.rate("BM_UdpSend_Qovix");
  const double send_loop = reporter.rate("BM_UdpSend_Libevent");
  if (writer > 0 && send_loop > 0) {
    std::printf("ratio udp_writer %.2f goal >= 0.9\n", writer / send_loop);
  }
  benchmark::Shutdown();
  return 0;
}
