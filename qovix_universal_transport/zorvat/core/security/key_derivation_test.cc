#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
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

class FixedRandom : public RandomGenerator {
 public:
  void RandBytes(void* data, size_t length) override { std::memset(data, 0xab, length); }
};

CryptoPolicy Legacy() {
  CryptoPolicy policy;
  policy.allow_legacy = true;
  return policy;
}

bool Derive(std::string_view secret, Tag aead, int32_t perspective,
            const Diversification& diversification, CrypterPair* pair,
            const CryptoPolicy& policy = Legacy(), std::string_view psk = "",
            std::string* subkey = nullptr) {
  return CryptoConfig::DeriveKeys(secret, aead, std::string(32, 'C'), std::string(32, 'S'), psk, "",
                                  perspective, diversification, policy, pair, subkey);
}

// Seals with `encrypter` and opens with `decrypter`.
bool RoundTrip(Encrypter* encrypter, Decrypter* decrypter) {
  const std::string header = "hdr1";
  const std::string payload = "a packet payload of some length";
  std::vector<char> buffer(128);
  uint32_t length = 0;
  if (!encrypter->EncryptPacket(7, header, payload, buffer.data(), &length, buffer.size())) {
    return false;
  }
  std::vector<char> opened(128);
  uint32_t opened_length = 0;
  return decrypter->DecryptPacket(7, header, std::string_view(buffer.data(), length), opened.data(),
                                  &opened_length, opened.size()) &&
         std::string(opened.data(), opened_length) == payload;
}

TEST(KeyDerivationTest, AesgMaterialEqualsOpensslHkdfWithSaltAndKeySwapped) {
  // Shared secrets from real key exchanges on both sides.
  for (Tag method : {kTagP256, kTagMECC, kTagTIDH}) {
    auto client_exchange = CreateKeyExchange(method, DefaultRandomGenerator(), Legacy());
    auto server_exchange = CreateKeyExchange(method, DefaultRandomGenerator(), Legacy());
    std::string client_secret, server_secret;
    ASSERT_TRUE(
        client_exchange->ComputeSharedKey(server_exchange->GetPublicValue(), &client_secret));
    ASSERT_TRUE(
        server_exchange->ComputeSharedKey(client_exchange->GetPublicValue(), &server_secret));
    CrypterPair client, server;
    ASSERT_TRUE(
        Derive(client_secret, kTagAESG, kPerspectiveClient, Diversification::Never(), &client));
    ASSERT_TRUE(
        Derive(server_secret, kTagAESG, kPerspectiveServer, Diversification::Never(), &server));
    EXPECT_TRUE(RoundTrip(client.encrypter.get(), server.decrypter.get()));
    EXPECT_TRUE(RoundTrip(server.encrypter.get(), client.decrypter.get()));

    testing::OpensslCli openssl;
    testing::OpensslRun run =
        openssl.run({"kdf", "-keylen", "80", "-kdfopt", "digest:SHA2-224", "-kdfopt",
                     "hexkey:" + toHex(std::string(32, 'C') + std::string(32, 'S')), "-kdfopt",
                     "hexsalt:" + toHex(client_secret), "HKDF"});
    ASSERT_TRUE(run.ok) << run.error;
    const std::string material = fromHex(run.output);
    ASSERT_EQ(material.size(), 80u);
    EXPECT_EQ(client.encrypter->GetKey(), material.substr(0, 16));
    EXPECT_EQ(server.encrypter->GetKey(), material.substr(16, 16));
    EXPECT_EQ(client.encrypter->GetNoncePrefix(), material.substr(32, 8));
    EXPECT_EQ(server.encrypter->GetNoncePrefix(), material.substr(40, 8));
    EXPECT_EQ(client.decrypter->GetKey(), server.encrypter->GetKey());
  }
}

TEST(KeyDerivationTest, KeyMaterialLayout) {
  KeyMaterial aesg("secret", "salt", "", 16, 8, 0);
  EXPECT_EQ(aesg.size(), 80u);
  EXPECT_EQ(aesg.client_write_iv().size(), 8u);
  EXPECT_EQ(aesg.server_hp_key().data() - aesg.client_write_key().data(), 64);
  KeyMaterial taes("secret", "salt", "", 16, 0, 0);
  EXPECT_EQ(taes.size(), 64u);
  EXPECT_TRUE(taes.client_write_iv().empty());
  EXPECT_EQ(taes.client_hp_key().data() - taes.client_write_key().data(), 32);

  testing::LogCapture log;
  KeyMaterial too_long("secret", "salt", "", 1000, 3141, 0);  // 2 * 2000 + 2 * 3141 > 8192
  EXPECT_TRUE(too_long.client_write_key().empty());
  KeyMaterial hkdf_limit("secret", "salt", "", 0, 0, 0, 0, 7141);
  EXPECT_TRUE(hkdf_limit.subkey_secret().empty());
  KeyMaterial at_limit("secret", "salt", "", 0, 0, 0, 0, 7140);
  EXPECT_EQ(at_limit.subkey_secret().size(), 7140u);
  EXPECT_EQ(log.count("Check failed: (material_length) < (kMaxKeyMaterialSize)"), 1);
  EXPECT_EQ(log.count("HKDF fail"), 2);
}

TEST(KeyDerivationTest, PreSharedKeySubkeyAndEmptyServerNonce) {
  const std::string secret(32, 'p');
  const std::string psk(16, 'k');
  CrypterPair with_psk, without_psk, combined;
  std::string subkey;
  ASSERT_TRUE(Derive(secret, kTagAESG, kPerspectiveClient, Diversification::Never(), &with_psk,
                     Legacy(), psk, &subkey));
  // The combined secret is "QUIC PSK\0" psk len(psk) secret len(secret).
  std::string expected = std::string("QUIC PSK\0", 9) + psk;
  expected += std::string("\x10\0\0\0\0\0\0\0", 8) + secret + std::string("\x20\0\0\0\0\0\0\0", 8);
  ASSERT_EQ(expected.size(), 73u);
  ASSERT_TRUE(Derive(expected, kTagAESG, kPerspectiveClient, Diversification::Never(), &combined));
  EXPECT_EQ(with_psk.encrypter->GetKey(), combined.encrypter->GetKey());
  ASSERT_TRUE(Derive(secret, kTagAESG, kPerspectiveClient, Diversification::Never(), &without_psk));
  EXPECT_NE(with_psk.encrypter->GetKey(), without_psk.encrypter->GetKey());
  EXPECT_EQ(subkey.size(), 73u);
  KeyMaterial material(expected, std::string(32, 'C') + std::string(32, 'S'), "", 16, 8, 73);
  EXPECT_EQ(subkey, material.subkey_secret());

  CrypterPair no_server_nonce;
  ASSERT_TRUE(CryptoConfig::DeriveKeys(secret, kTagAESG, std::string(32, 'C'), "", "", "",
                                       kPerspectiveClient, Diversification::Never(), Legacy(),
                                       &no_server_nonce, nullptr));
  KeyMaterial client_only(secret, std::string(32, 'C'), "", 16, 8, 0);
  EXPECT_EQ(no_server_nonce.encrypter->GetKey(), client_only.client_write_key());
}

TEST(KeyDerivationTest, DiversificationModes) {
  const std::string secret(32, 'd');
  DiversificationNonce nonce;
  nonce.fill(0x5a);
  CrypterPair client, server;
  ASSERT_TRUE(Derive(secret, kTagAESG, kPerspectiveClient, Diversification::Pending(), &client));
  ASSERT_TRUE(Derive(secret, kTagAESG, kPerspectiveServer, Diversification::Now(&nonce), &server));
  EXPECT_FALSE(RoundTrip(server.encrypter.get(), client.decrypter.get()));  // still preliminary
  ASSERT_TRUE(client.decrypter->DiversifyKey(nonce));
  EXPECT_EQ(toHex(client.decrypter->GetKey()), toHex(server.encrypter->GetKey()));
  EXPECT_EQ(toHex(client.decrypter->GetNoncePrefix()), toHex(server.encrypter->GetNoncePrefix()));
  EXPECT_TRUE(RoundTrip(server.encrypter.get(), client.decrypter.get()));
  EXPECT_TRUE(RoundTrip(client.encrypter.get(), server.decrypter.get()));

  testing::LogCapture log;
  CrypterPair wrong;
  EXPECT_FALSE(Derive(secret, kTagAESG, kPerspectiveServer, Diversification::Pending(), &wrong));
  EXPECT_FALSE(Derive(secret, kTagAESG, kPerspectiveClient, Diversification::Now(&nonce), &wrong));
  EXPECT_EQ(Diversification::Never().GetNonce(), nullptr);
  EXPECT_EQ(log.count("Pending diversification is only for clients."), 1);
  EXPECT_EQ(log.count("Immediate diversification is only for servers."), 1);
  EXPECT_EQ(log.count("Check failed: (mode_) == (NOW)"), 1);
}

TEST(KeyDerivationTest, TaesPairInteroperatesWithoutIvs) {
  CrypterPair client, server;
  ASSERT_TRUE(Derive(std::string(48, 't'), kTagTAES, kPerspectiveClient, Diversification::Never(),
                     &client));
  ASSERT_TRUE(Derive(std::string(48, 't'), kTagTAES, kPerspectiveServer, Diversification::Never(),
                     &server));
  EXPECT_TRUE(RoundTrip(client.encrypter.get(), server.decrypter.get()));
  EXPECT_TRUE(RoundTrip(server.encrypter.get(), client.decrypter.get()));
  KeyMaterial material(std::string(48, 't'), std::string(32, 'C') + std::string(32, 'S'), "", 16, 0,
                       0);
  EXPECT_EQ(client.encrypter->GetKey(), material.client_write_key());
}

TEST(KeyDerivationTest, GenerateNonce) {
  FixedRandom random;
  std::string nonce;
  GenerateNonce(5000000, &random, "", &nonce);
  EXPECT_EQ(toHex(nonce),
            "00001388" + std::string(56, 'a').replace(0, 56, toHex(std::string(28, '\xab'))));
  GenerateNonce(5000000, &random, "orbit-08", &nonce);
  EXPECT_EQ(nonce.substr(4, 8), "orbit-08");
  EXPECT_EQ(nonce.substr(12), std::string(20, '\xab'));
  GenerateNonce(0x1234567890ull * 1000, &random, "short", &nonce);
  EXPECT_EQ(toHex(nonce.substr(0, 4)), "34567890");
  EXPECT_EQ(nonce.size(), 32u);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
