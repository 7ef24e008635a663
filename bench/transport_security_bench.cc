// The transport's handshake security against bare BoringSSL and zlib doing
// the same work, goal 0.9 or more each:
//   CompressChain of 3 certificates vs a bare deflate of the same content with
//   the same dictionary;
//   ComputeProof vs a bare EVP_DigestSign of the same signed data;
//   the "P256" shared key from a 65-byte peer value vs EC_POINT_oct2point and
//   ECDH_compute_key.
#include <malloc.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/security/cert_compressor.h"
#include "qovix_universal_transport/zorvat/core/security/certificate_utils.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/security/proof.h"

#include <openssl/bn.h>
#include <openssl/digest.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

using namespace qovix::zorvat;

// Certificate-like bytes: fragments of the common block between random runs.
std::vector<std::string> makeChain() {
  std::vector<std::string> chain;
  std::mt19937 random(5);
  for (size_t size : {1400u, 1100u, 900u}) {
    std::string certificate;
    while (certificate.size() < size) {
      const size_t at = random() % (kCommonCertSubstringsSize - 40);
      certificate.append(kCommonCertSubstrings + at, 8 + random() % 32);
      for (int i = 0; i < 24; ++i) certificate.push_back(static_cast<char>(random()));
    }
    certificate.resize(size);
    chain.push_back(certificate);
  }
  return chain;
}

void BM_CompressChain_Qovix(benchmark::State& state) {
  const std::vector<std::string> chain = makeChain();
  for (auto _ : state) {
    std::string compressed = CertCompressor::CompressChain(chain, "", "", nullptr);
    benchmark::DoNotOptimize(compressed.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CompressChain_Zlib(benchmark::State& state) {
  const std::vector<std::string> chain = makeChain();
  std::string content;
  for (const std::string& certificate : chain) {
    const uint32_t size = static_cast<uint32_t>(certificate.size());
    content.append(reinterpret_cast<const char*>(&size), 4);
    content += certificate;
  }
  for (auto _ : state) {
    z_stream z = {};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(kCommonCertSubstrings),
                         kCommonCertSubstringsSize);
    std::string out(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(content.data());
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// A root and a leaf for "bench.test" made in process, written to a temporary
// folder for the proof source to load.
struct BenchPki {
  BenchPki() {
    char pattern[] = "/tmp/qovix_bench_pki_XXXXXX";
    folder = mkdtemp(pattern);
    EVP_PKEY* root_key = newRsaKey();
    key = newRsaKey();
    X509* root = newCertificate("Qovix Bench Root", "Qovix Bench Root", root_key, root_key, true);
    X509* leaf = newCertificate("bench.test", "Qovix Bench Root", key, root_key, false);
    root_pem = CertificateToPem(root);
    write("chain.pem", CertificateToPem(leaf) + root_pem);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_RSAPrivateKey(bio, EVP_PKEY_get0_RSA(key), nullptr, nullptr, 0, nullptr, nullptr);
    const uint8_t* contents = nullptr;
    size_t length = 0;
    BIO_mem_contents(bio, &contents, &length);
    write("leaf.key", std::string(reinterpret_cast<const char*>(contents), length));
    BIO_free(bio);
    X509_free(root);
    X509_free(leaf);
    EVP_PKEY_free(root_key);
  }
  ~BenchPki() {
    std::remove((folder + "/chain.pem").c_str());
    std::remove((folder + "/leaf.key").c_str());
    std::remove(folder.c_str());
    EVP_PKEY_free(key);
  }

  static EVP_PKEY* newRsaKey() {
    RSA* rsa = RSA_new();
    BIGNUM* e = BN_new();
    BN_set_word(e, RSA_F4);
    RSA_generate_key_ex(rsa, 2048, e, nullptr);
    BN_free(e);
    EVP_PKEY* key = EVP_PKEY_new();
    EVP_PKEY_assign_RSA(key, rsa);
    return key;
  }

  static X509* newCertificate(const char* subject, const char* issuer, EVP_PKEY* key,
                              EVP_PKEY* signer, bool ca) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    auto name = [](const char* common_name) {
      X509_NAME* n = X509_NAME_new();
      X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const uint8_t*>(common_name), -1, -1, 0);
      return n;
    };
    X509_NAME* subject_name = name(subject);
    X509_NAME* issuer_name = name(issuer);
    X509_set_subject_name(certificate, subject_name);
    X509_set_issuer_name(certificate, issuer_name);
    X509_NAME_free(subject_name);
    X509_NAME_free(issuer_name);
    X509_set_pubkey(certificate, key);
    if (ca) {
      X509_EXTENSION* extension =
          X509V3_EXT_nconf_nid(nullptr, nullptr, NID_basic_constraints, "critical,CA:TRUE");
      X509_add_ext(certificate, extension, -1);
      X509_EXTENSION_free(extension);
    }
    X509_sign(certificate, signer, EVP_sha256());
    return certificate;
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
  }

  std::string folder;
  std::string root_pem;
  EVP_PKEY* key = nullptr;
};

BenchPki& pki() {
  static BenchPki pki;
  return pki;
}

const std::string kServerConfig(600, 'c');
const std::string kClientHello(1200, 'h');

class CountingCallback : public ProofCallback {
 public:
  explicit CountingCallback(size_t* bytes) : bytes_(bytes) {}
  void Run(bool, const CertificateChain&, const std::string& proof) override {
    *bytes_ += proof.size();
  }

 private:
  size_t* bytes_;
};

void BM_ComputeProof_Qovix(benchmark::State& state) {
  ProofSourceConfig config;
  config.certificates.push_back({pki().folder + "/chain.pem", pki().folder + "/leaf.key"});
  config.verifier.extra_trust_anchors_pem.push_back(pki().root_pem);
  config.verifier.use_default_store = false;
  ProofSource source(config);
  size_t bytes = 0;
  for (auto _ : state) {
    source.ComputeProof("", "bench.test", kServerConfig, kClientHello,
                        std::make_unique<CountingCallback>(&bytes));
  }
  if (bytes != static_cast<size_t>(state.iterations()) * 256) state.SkipWithError("no proof");
  state.SetItemsProcessed(state.iterations());
}

void BM_ComputeProof_EvpDigestSign(benchmark::State& state) {
  std::string signed_data(ProofSignatureContext());
  signed_data += Sha256Digest(kClientHello);
  signed_data += kServerConfig;
  for (auto _ : state) {
    bssl::ScopedEVP_MD_CTX context;
    size_t length = 0;
    EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, pki().key);
    EVP_DigestSignUpdate(context.get(), signed_data.data(), signed_data.size());
    EVP_DigestSignFinal(context.get(), nullptr, &length);
    std::string signature(length, '\0');
    EVP_DigestSignFinal(context.get(), reinterpret_cast<uint8_t*>(signature.data()), &length);
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetItemsProcessed(state.iterations());
}

std::string peerValue() {
  auto peer = EcP256KeyExchange::New();
  return std::string(peer->GetPublicValue());
}

void BM_P256SharedKey_Qovix(benchmark::State& state) {
  auto exchange = EcP256KeyExchange::New();
  const std::string peer = peerValue();
  std::string shared;
  for (auto _ : state) {
    if (!exchange->ComputeSharedKey(peer, &shared)) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_P256SharedKey_Ecdh(benchmark::State& state) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  EC_KEY_generate_key(key);
  const std::string peer = peerValue();
  const EC_GROUP* group = EC_KEY_get0_group(key);
  uint8_t secret[32];
  for (auto _ : state) {
    EC_POINT* point = EC_POINT_new(group);
    EC_POINT_oct2point(group, point, reinterpret_cast<const uint8_t*>(peer.data()), peer.size(),
                       nullptr);
    if (ECDH_compute_key(secret, sizeof(secret), point, key, nullptr) != 32) {
      state.SkipWithError("refused");
    }
    EC_POINT_free(point);
  }
  EC_KEY_free(key);
  state.SetItemsProcessed(state.iterations());
}

// Five runs each, interleaved at random (see main); ratios use medians.
BENCHMARK(BM_CompressChain_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CompressChain_Zlib)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ComputeProof_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ComputeProof_EvpDigestSign)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_P256SharedKey_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_P256SharedKey_Ecdh)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // zlib's stream state (about 270 KB) would otherwise be mapped and unmapped
  // on every compression, and the page faults of a loaded machine would swamp
  // what both sides do; kept on the heap, each side pays only its own work.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* peer) {
    const double a = reporter.rate(ours);
    const double b = reporter.rate(peer);
    return a > 0 && b > 0 ? a / b : 0.0;
  };
  const double compress = ratio("BM_CompressChain_Qovix", "BM_CompressChain_Zlib");
  const double proof = ratio("BM_ComputeProof_Qovix", "BM_ComputeProof_EvpDigestSign");
  const double p256 = ratio("BM_P256SharedKey_Qovix", "BM_P256SharedKey_Ecdh");
  if (compress > 0) std::printf("ratio compress_chain_vs_deflate %.2f goal >= 0.9\n", compress);
  if (proof > 0) std::printf("ratio compute_proof_vs_evp_digest_sign %.2f goal >= 0.9\n", proof);
  if (p256 > 0) std::printf("ratio p256_shared_key_vs_ecdh_compute_key %.2f goal >= 0.9\n", p256);
  benchmark::Shutdown();
  return 0;
}
