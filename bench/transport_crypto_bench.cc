// The transport's crypto primitives against BoringSSL doing the same work:
//   "AESG" seal + open of a 1200-byte packet in place vs bare
//   EVP_AEAD_CTX_seal/open: goal 0.95 or more, and no allocation per packet;
//   HKDF-SHA-224 of 80 bytes of key material vs BoringSSL's HKDF: goal 0.5
//   or more;
//   the P-256 ("MECC") shared secret vs ECDH_compute_key: printed only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "qovix_universal_transport/zorvat/core/security/p256_curve.h"
#include "qovix_universal_transport/zorvat/core/security/sha224.h"

#include <openssl/aead.h>
#include <openssl/bn.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/hkdf.h>
#include <openssl/nid.h>

namespace {

using qovix::zorvat::AesGcmDecrypter;
using qovix::zorvat::AesGcmEncrypter;

constexpr size_t kPacketSize = 1200;
constexpr size_t kHeaderSize = 26;
const std::string kKey(16, '\x5c');
const std::string kPrefix(8, '\x3a');

void BM_AesgSealOpen_Qovix(benchmark::State& state) {
  AesGcmEncrypter encrypter;
  AesGcmDecrypter decrypter;
  encrypter.SetKey(kKey);
  encrypter.SetNoncePrefix(kPrefix);
  decrypter.SetKey(kKey);
  decrypter.SetNoncePrefix(kPrefix);
  std::string packet(kPacketSize + 12, '\x11');
  const std::string_view header(packet.data(), kHeaderSize);
  char* payload = packet.data() + kHeaderSize;
  const uint32_t payload_size = kPacketSize - kHeaderSize;
  uint64_t packet_number = 0;
  const uint64_t allocations_before = qovix::bench::allocationCount();
  for (auto _ : state) {
    uint32_t length = 0;
    ++packet_number;
    if (!encrypter.EncryptPacket(packet_number, header, std::string_view(payload, payload_size),
                                 payload, &length, payload_size + 12) ||
        !decrypter.DecryptPacket(packet_number, header, std::string_view(payload, length), payload,
                                 &length, payload_size + 12)) {
      state.SkipWithError("seal or open failed");
      break;
    }
    benchmark::DoNotOptimize(payload[0]);
  }
  state.counters["allocs_per_packet"] =
      static_cast<double>(qovix::bench::allocationCount() - allocations_before) /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
}

void BM_AesgSealOpen_BoringSsl(benchmark::State& state) {
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), reinterpret_cast<const uint8_t*>(kKey.data()),
                    kKey.size(), 12, nullptr);
  std::string packet(kPacketSize + 12, '\x11');
  const uint8_t* header = reinterpret_cast<const uint8_t*>(packet.data());
  uint8_t* payload = reinterpret_cast<uint8_t*>(packet.data()) + kHeaderSize;
  const size_t payload_size = kPacketSize - kHeaderSize;
  uint8_t nonce[12];
  memcpy(nonce, kPrefix.data(), 4);
  uint64_t packet_number = 0;
  for (auto _ : state) {
    ++packet_number;
    memcpy(nonce + 4, &packet_number, 8);
    size_t length = 0;
    if (!EVP_AEAD_CTX_seal(&ctx, payload, &length, payload_size + 12, nonce, sizeof(nonce), payload,
                           payload_size, header, kHeaderSize) ||
        !EVP_AEAD_CTX_open(&ctx, payload, &length, payload_size + 12, nonce, sizeof(nonce), payload,
                           length, header, kHeaderSize)) {
      state.SkipWithError("seal or open failed");
      break;
    }
    benchmark::DoNotOptimize(payload[0]);
  }
  EVP_AEAD_CTX_cleanup(&ctx);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacketSize));
}

// The key material of an "AESG" connection: 2 x (16 + 16) + 8 + 8 bytes from
// a 32-byte shared secret and two 32-byte nonces.
const std::string kSecret(32, '\x21');
const std::string kNonces(64, '\x43');

void BM_HkdfSha224_Qovix(benchmark::State& state) {
  uint8_t material[80];
  for (auto _ : state) {
    qovix::zorvat::HkdfSha224(material, sizeof(material), kSecret.data(), kSecret.size(),
                              kNonces.data(), kNonces.size(), nullptr, 0);
    benchmark::DoNotOptimize(material[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HkdfSha224_BoringSsl(benchmark::State& state) {
  uint8_t material[80];
  for (auto _ : state) {
    HKDF(material, sizeof(material), EVP_sha224(), reinterpret_cast<const uint8_t*>(kNonces.data()),
         kNonces.size(), reinterpret_cast<const uint8_t*>(kSecret.data()), kSecret.size(), nullptr,
         0);
    benchmark::DoNotOptimize(material[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// A fixed key pair made by BoringSSL, used by both sides.
struct P256Pair {
  uint8_t private_key[32];
  uint8_t peer_public[64];
  EC_KEY* key = nullptr;
  EC_POINT* peer = nullptr;
};

const P256Pair& Pair() {
  static P256Pair* pair = [] {
    auto* p = new P256Pair();
    const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    p->key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY* peer = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    EC_KEY_generate_key(p->key);
    EC_KEY_generate_key(peer);
    BN_bn2bin_padded(p->private_key, 32, EC_KEY_get0_private_key(p->key));
    uint8_t octets[65];
    EC_POINT_point2oct(group, EC_KEY_get0_public_key(peer), POINT_CONVERSION_UNCOMPRESSED, octets,
                       sizeof(octets), nullptr);
    memcpy(p->peer_public, octets + 1, 64);
    p->peer = EC_POINT_dup(EC_KEY_get0_public_key(peer), group);
    EC_KEY_free(peer);  // only its public point is kept
    return p;
  }();
  return *pair;
}

void BM_MeccSharedSecret_Qovix(benchmark::State& state) {
  const P256Pair& pair = Pair();
  uint8_t secret[32];
  for (auto _ : state) {
    if (!qovix::zorvat::uECC_compute_shared_secret(pair.peer_public, pair.private_key, secret,
                                                   qovix::zorvat::uECC_p256(), nullptr)) {
      state.SkipWithError("shared secret failed");
      break;
    }
    benchmark::DoNotOptimize(secret[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MeccSharedSecret_BoringSsl(benchmark::State& state) {
  const P256Pair& pair = Pair();
  uint8_t secret[32];
  for (auto _ : state) {
    if (ECDH_compute_key(secret, sizeof(secret), pair.peer, pair.key, nullptr) != 32) {
      state.SkipWithError("ECDH_compute_key failed");
      break;
    }
    benchmark::DoNotOptimize(secret[0]);
  }
  state.SetItemsProcessed(state.iterations());
}

// Five runs each, ours and the peer's interleaved at random (see main), so
// that a shared machine's load falls on both sides alike; ratios use medians.
BENCHMARK(BM_AesgSealOpen_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AesgSealOpen_BoringSsl)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HkdfSha224_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_HkdfSha224_BoringSsl)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MeccSharedSecret_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_MeccSharedSecret_BoringSsl)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#ifndef QOVIX_BENCH_SANITIZED
  // Shows that the allocation counter behind allocs_per_packet is live.
  std::printf("heap allocations counted in this run: %llu\n",
              static_cast<unsigned long long>(qovix::bench::allocationCount()));
#endif
  auto ratio = [&](const char* ours, const char* peer) {
    const double a = reporter.rate(ours);
    const double b = reporter.rate(peer);
    return a > 0 && b > 0 ? a / b : 0.0;
  };
  const double aesg = ratio("BM_AesgSealOpen_Qovix", "BM_AesgSealOpen_BoringSsl");
  const double hkdf = ratio("BM_HkdfSha224_Qovix", "BM_HkdfSha224_BoringSsl");
  const double mecc = ratio("BM_MeccSharedSecret_Qovix", "BM_MeccSharedSecret_BoringSsl");
  if (aesg > 0) std::printf("ratio aesg_seal_open_vs_evp_aead %.2f goal >= 0.95\n", aesg);
  if (hkdf > 0) std::printf("ratio hkdf_sha224_vs_boringssl_hkdf %.2f goal >= 0.5\n", hkdf);
  // No goal: BoringSSL's P-256 has assembly and precomputed tables.
  if (mecc > 0) std::printf("mecc shared secret / ECDH_compute_key: %.2f (no goal)\n", mecc);
  benchmark::Shutdown();
  return 0;
}
