#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/security/b163_curve.h"
#include "qovix_universal_transport/zorvat/core/security/crypto_factory.h"
#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "testing/openssl_cli/openssl_cli.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::fromHex;
using testing::toHex;

// SubjectPublicKeyInfo headers of an uncompressed point, for handing our
// public values to openssl as DER.
const std::string kP256SpkiHeader = fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200");
const std::string kB163SpkiHeader = fromHex("3040301006072a8648ce3d020106052b8104000f032c00");

CryptoPolicy Legacy() {
  CryptoPolicy policy;
  policy.allow_legacy = true;
  return policy;
}

// B-163 values: 24 little-endian bytes <-> 21 big-endian bytes.
std::string LittleToBig21(std::string_view little) {
  std::string big(little.rbegin(), little.rend());
  return big.substr(3);
}
std::string Big21ToLittle(std::string big) {
  big.insert(0, 24 - big.size(), '\0');
  return std::string(big.rbegin(), big.rend());
}

class KeyExchangeTest : public ::testing::Test {
 protected:
  // The shared secret openssl derives with its key file and our public value
  // (DER public key made from `spki_header` and `point`).
  std::string OpensslDerive(const std::string& private_pem, const std::string& spki_header,
                            const std::string& point) {
    const std::string peer = openssl_.writeFile("peer.der", spki_header + point);
    const std::string out = openssl_.path("derived.bin");
    testing::OpensslRun run = openssl_.run({"pkeyutl", "-derive", "-inkey", private_pem, "-peerkey",
                                            peer, "-peerform", "DER", "-out", out});
    EXPECT_TRUE(run.ok) << run.error;
    return openssl_.readFile("derived.bin");
  }

  testing::OpensslCli openssl_;
};

TEST_F(KeyExchangeTest, P256AndMeccAgreeWithOpensslPrime256v1) {
  const testing::OpensslEcKey peer = openssl_.generateEcKey("prime256v1", "peer");
  ASSERT_EQ(peer.public_point.size(), 65u);

  auto p256 = EcP256KeyExchange::New();
  ASSERT_NE(p256, nullptr);
  std::string ours;
  ASSERT_TRUE(p256->ComputeSharedKey(peer.public_point, &ours));
  EXPECT_EQ(ours.size(), 32u);
  EXPECT_EQ(OpensslDerive(peer.private_pem, kP256SpkiHeader, std::string(p256->GetPublicValue())),
            ours);

  auto mecc = MeccKeyExchange::New(DefaultRandomGenerator());
  ASSERT_NE(mecc, nullptr);
  ASSERT_TRUE(mecc->ComputeSharedKey(peer.public_point.substr(1), &ours));
  EXPECT_EQ(OpensslDerive(peer.private_pem, kP256SpkiHeader,
                          "\x04" + std::string(mecc->GetPublicValue())),
            ours);
  // An openssl scalar gives openssl's public point.
  auto from_scalar = MeccKeyExchange::New(peer.private_scalar);
  ASSERT_NE(from_scalar, nullptr);
  EXPECT_EQ("\x04" + std::string(from_scalar->GetPublicValue()), peer.public_point);
}

TEST_F(KeyExchangeTest, TidhAgreesWithOpensslSect163r2) {
  const testing::OpensslEcKey peer = openssl_.generateEcKey("sect163r2", "peer163");
  ASSERT_EQ(peer.public_point.size(), 43u);
  const std::string peer_value = Big21ToLittle(peer.public_point.substr(1, 21)) +
                                 Big21ToLittle(peer.public_point.substr(22, 21));

  auto tidh = TidhKeyExchange::New(DefaultRandomGenerator());
  ASSERT_NE(tidh, nullptr);
  std::string ours;
  ASSERT_TRUE(tidh->ComputeSharedKey(peer_value, &ours));
  ASSERT_EQ(ours.size(), 48u);
  const std::string our_point = "\x04" + LittleToBig21(tidh->GetPublicValue().substr(0, 24)) +
                                LittleToBig21(tidh->GetPublicValue().substr(24));
  EXPECT_EQ(OpensslDerive(peer.private_pem, kB163SpkiHeader, our_point),
            LittleToBig21(std::string_view(ours).substr(0, 24)));
}

TEST_F(KeyExchangeTest, PairsAgreeAndRefuseBadPeerValues) {
  testing::LogCapture log;
  const CryptoPolicy legacy = Legacy();
  for (Tag method : {kTagP256, kTagMECC, kTagTIDH}) {
    auto a = CreateKeyExchange(method, DefaultRandomGenerator(), legacy);
    auto b = CreateKeyExchange(method, DefaultRandomGenerator(), legacy);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->GetMethodTag(), method);
    std::string ab = "old", ba;
    ASSERT_TRUE(a->ComputeSharedKey(b->GetPublicValue(), &ab));
    ASSERT_TRUE(b->ComputeSharedKey(a->GetPublicValue(), &ba));
    EXPECT_EQ(ab, ba) << TagToString(method);

    // Wrong lengths, a flipped coordinate bit (off the curve), all zeros.
    std::string value(a->GetPublicValue());
    std::string out = "kept";
    EXPECT_FALSE(b->ComputeSharedKey(value.substr(1), &out));
    EXPECT_FALSE(b->ComputeSharedKey(value + "x", &out));
    value[value.size() - 2] ^= 1;
    EXPECT_FALSE(b->ComputeSharedKey(value, &out));
    EXPECT_FALSE(b->ComputeSharedKey(std::string(value.size(), '\0'), &out));
    EXPECT_EQ(out, "kept");

    struct Recorder : KeyExchange::Callback {
      void Run(bool ok) override { runs.push_back(ok); }
      std::vector<bool> runs;
    } recorder;
    a->ComputeSharedKeyAsync(b->GetPublicValue(), &out, &recorder);
    EXPECT_EQ(recorder.runs, std::vector<bool>{true});
    EXPECT_EQ(out, ab);
  }
  EXPECT_GE(log.count("Peer public value is invalid"), 1);
  EXPECT_GE(log.count("Can't convert peer public value to curve point."), 1);
}

TEST_F(KeyExchangeTest, StoredKeysAreChecked) {
  testing::LogCapture log;
  const CryptoPolicy legacy = Legacy();
  EXPECT_EQ(EcP256KeyExchange::New(""), nullptr);
  EXPECT_EQ(EcP256KeyExchange::New(std::string(10, '\x42')), nullptr);
  EXPECT_EQ(MeccKeyExchange::New(std::string(31, '\x01')), nullptr);
  EXPECT_EQ(MeccKeyExchange::New(std::string(32, '\0')), nullptr);
  EXPECT_EQ(TidhKeyExchange::New(std::string(23, '\x01')), nullptr);
  EXPECT_EQ(TidhKeyExchange::New(std::string(24, '\0')), nullptr);
  EXPECT_EQ(log.count("Private key is empty"), 1);
  EXPECT_EQ(log.count("Private key is invalid."), 1);
  EXPECT_EQ(log.count("size not match"), 1);
  EXPECT_EQ(log.count("uECC_compute_public_key fail"), 1);

  // A stored key rebuilds the same key exchange.
  for (Tag method : {kTagP256, kTagMECC, kTagTIDH}) {
    SecretBuffer key = NewKeyExchangePrivateKey(method, DefaultRandomGenerator(), legacy);
    ASSERT_FALSE(key.empty());
    auto a = CreateKeyExchangeWithKey(method, key.view(), legacy);
    auto b = CreateKeyExchangeWithKey(method, key.view(), legacy);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetPublicValue(), b->GetPublicValue());
  }
  // A TIDH key keeps the public value of its masked scalar.
  std::string scalar(24, '\xff');
  auto tidh = TidhKeyExchange::New(scalar);
  ASSERT_NE(tidh, nullptr);
  uint8_t expected[48];
  ASSERT_EQ(tidh_generate_public_key(expected, reinterpret_cast<uint8_t*>(scalar.data())), 1);
  EXPECT_EQ(tidh->GetPublicValue(), std::string(reinterpret_cast<char*>(expected), 48));
}

TEST_F(KeyExchangeTest, SecretBufferMovesAndKeySets) {
  SecretBuffer a("secret", 6);
  SecretBuffer b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(b.view(), "secret");
  a = std::move(b);
  EXPECT_EQ(a.view(), "secret");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)

  PrivateKeySet modern(DefaultRandomGenerator(), CryptoPolicy());
  ASSERT_EQ(modern.keys().size(), 2u);
  KeyExchangeSet modern_set(modern);
  EXPECT_EQ(modern_set.Tags(), (std::vector<Tag>{kTagP256, kTagMECC}));
  EXPECT_TRUE(modern_set.GetPublicValue(kTagTIDH).empty());

  PrivateKeySet legacy(DefaultRandomGenerator(), Legacy());
  KeyExchangeSet legacy_set(legacy);
  EXPECT_EQ(legacy_set.Tags(), (std::vector<Tag>{kTagP256, kTagMECC, kTagTIDH}));
  auto peer = MeccKeyExchange::New(DefaultRandomGenerator());
  std::string from_set, direct;
  ASSERT_TRUE(legacy_set.ComputeSharedKey(kTagMECC, peer->GetPublicValue(), &from_set));
  ASSERT_TRUE(peer->ComputeSharedKey(legacy_set.GetPublicValue(kTagMECC), &direct));
  EXPECT_EQ(from_set, direct);
  EXPECT_FALSE(legacy_set.ComputeSharedKey(kTagAESG, peer->GetPublicValue(), &from_set));
}

TEST_F(KeyExchangeTest, PolicyWithoutLegacyYieldsNoTaesOrTidh) {
  testing::LogCapture log;
  const CryptoPolicy modern;
  EXPECT_EQ(CreateEncrypter(kTagTAES, modern), nullptr);
  EXPECT_EQ(CreateDecrypter(kTagTAES, modern), nullptr);
  EXPECT_EQ(CreateKeyExchange(kTagTIDH, DefaultRandomGenerator(), modern), nullptr);
  EXPECT_EQ(CreateKeyExchangeWithKey(kTagTIDH, std::string(24, '\x11'), modern), nullptr);
  EXPECT_TRUE(NewKeyExchangePrivateKey(kTagTIDH, DefaultRandomGenerator(), modern).empty());
  EXPECT_EQ(SupportedAeads(modern), std::vector<Tag>{kTagAESG});
  EXPECT_EQ(KeyExchangeMethods(modern), (std::vector<Tag>{kTagMECC, kTagP256}));
  CrypterPair pair;
  EXPECT_FALSE(CryptoConfig::DeriveKeys(std::string(48, 's'), kTagTAES, std::string(32, 'c'), "",
                                        "", "", kPerspectiveClient, Diversification::Never(),
                                        modern, &pair, nullptr));
  EXPECT_EQ(CreateEncrypter(0, modern), nullptr);
  EXPECT_EQ(log.count("Unsupported algorithm: 1397047636"), 4);
  EXPECT_EQ(log.count("Unknown key exchange method: TIDH"), 3);
  EXPECT_EQ(log.count("weak transport crypto is on"), 0);
  EXPECT_EQ(log.count("Unsupported algorithm: 0"), 1);

  const CryptoPolicy legacy = Legacy();
  EXPECT_NE(CreateEncrypter(kTagTAES, legacy), nullptr);
  EXPECT_NE(CreateKeyExchange(kTagTIDH, DefaultRandomGenerator(), legacy), nullptr);
  EXPECT_EQ(SupportedAeads(legacy), (std::vector<Tag>{kTagTAES, kTagAESG}));
  EXPECT_EQ(KeyExchangeMethods(legacy), (std::vector<Tag>{kTagTIDH, kTagMECC, kTagP256}));
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
