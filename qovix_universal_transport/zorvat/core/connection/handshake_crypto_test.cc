#include "qovix_universal_transport/zorvat/core/connection/handshake_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/transport/virtual_clock_services.h"

namespace qovix {
namespace zorvat {
namespace {

struct Sides {
  HandshakeCryptoContext client;
  HandshakeCryptoContext server;
  HandshakePacket client_hello;
  HandshakePacket server_hello;
};

// A client hello and a server hello carrying each side's message; the
// server's computes nothing yet.
void Exchange(Sides* sides) {
  sides->client.NewNonce(1000);
  sides->server.NewNonce(1000);
  sides->client_hello = HandshakePacket(PacketNumber(10), 0, PacketNumber(0));
  ASSERT_TRUE(AddCryptoTag(&sides->client.message(), &sides->client_hello));
  sides->server_hello = HandshakePacket(PacketNumber(20), 0, PacketNumber(10));
  ASSERT_TRUE(AddCryptoTag(&sides->server.message(), &sides->server_hello));
}

bool ServerCrypters(Sides* sides, CrypterPair* out) {
  CryptoHandshakeMessage client_message;
  std::string_view client_public;
  if (!ReadCryptoTag(sides->client_hello, &client_message) ||
      !client_message.GetStringPiece(kTagPUBS, &client_public)) {
    return false;
  }
  std::string shared;
  if (!sides->server.key_exchange()->ComputeSharedKey(client_public, &shared)) return false;
  return NegotiateClientHello(shared, sides->client_hello, sides->server.message(), CryptoPolicy(),
                              out);
}

TEST(HandshakeCryptoTest, BothSidesDeriveMatchingCryptersAndSealEarlyData) {
  testing::SeededRandom random(5);
  for (Tag method : {kTagP256, kTagMECC}) {
    Sides sides{HandshakeCryptoContext(&random, kTagAESG, method, CryptoPolicy()),
                HandshakeCryptoContext(&random, kTagAESG, method, CryptoPolicy()),
                HandshakePacket(), HandshakePacket()};
    Exchange(&sides);
    CrypterPair client;
    CrypterPair server;
    ASSERT_TRUE(
        NegotiateServerHello(sides.client, sides.server_hello, kPerspectiveClient, &client));
    ASSERT_TRUE(ServerCrypters(&sides, &server));
    const std::vector<uint8_t> login = {'l', 'o', 'g', 'i', 'n'};
    const std::vector<uint8_t> sealed = EncryptEarlyData(&client, 10, login);
    ASSERT_GT(sealed.size(), login.size());
    EXPECT_EQ(DecryptEarlyData(&server, 10, sealed), login);
    // Another packet number, a flipped bit or our own decrypter: nothing.
    EXPECT_TRUE(DecryptEarlyData(&server, 11, sealed).empty());
    std::vector<uint8_t> flipped = sealed;
    flipped[0] ^= 1;
    EXPECT_TRUE(DecryptEarlyData(&server, 10, flipped).empty());
    EXPECT_TRUE(DecryptEarlyData(&client, 10, sealed).empty());
    // Empty data is neither sealed nor opened.
    EXPECT_TRUE(EncryptEarlyData(&client, 10, {}).empty());
    EXPECT_TRUE(DecryptEarlyData(&server, 10, {}).empty());
  }
}

TEST(HandshakeCryptoTest, NegotiationFailsOnMismatchOrMissingTags) {
  testing::SeededRandom random(6);
  struct Case {
    const char* name;
    Tag server_aead;
    Tag server_method;
    Tag drop_tag;
  };
  const Case cases[] = {
      {"other aead", kTagTAES, kTagP256, 0},
      {"other method", kTagAESG, kTagMECC, 0},
      {"no public value", kTagAESG, kTagP256, kTagPUBS},
      {"no nonce", kTagAESG, kTagP256, kTagNONC},
  };
  CryptoPolicy legacy;
  legacy.allow_legacy = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandshakeCryptoContext client(&random, kTagAESG, kTagP256, CryptoPolicy());
    HandshakeCryptoContext server(&random, c.server_aead, c.server_method, legacy);
    client.NewNonce(1);
    server.NewNonce(1);
    CryptoHandshakeMessage message = server.message();
    if (c.drop_tag != 0) {
      CryptoHandshakeMessage trimmed;
      for (const auto& entry : message.tag_values()) {
        if (entry.first != c.drop_tag) trimmed.SetValue(entry.first, entry.second);
      }
      message = trimmed;
    }
    HandshakePacket hello(PacketNumber(3), 0, PacketNumber(1));
    ASSERT_TRUE(AddCryptoTag(&message, &hello));
    CrypterPair crypters;
    EXPECT_FALSE(NegotiateServerHello(client, hello, kPerspectiveClient, &crypters));
    EXPECT_EQ(crypters.encrypter, nullptr);
  }
}

TEST(HandshakeCryptoTest, OnlyAesGcmWithP256IsAcceptedByDefault) {
  CryptoPolicy legacy;
  legacy.allow_legacy = true;
  struct Case {
    Tag aead;
    Tag method;
    bool by_default;
    bool with_legacy;
  };
  const Case cases[] = {
      {kTagAESG, kTagP256, true, true},  {kTagAESG, kTagMECC, true, true},
      {kTagTAES, kTagP256, false, true}, {kTagAESG, kTagTIDH, false, true},
      {kTagTAES, kTagTIDH, false, true}, {MakeTag('X', 'X', 'X', 'X'), kTagP256, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAcceptedCryptoPair(c.aead, c.method, CryptoPolicy()), c.by_default);
    EXPECT_EQ(IsAcceptedCryptoPair(c.aead, c.method, legacy), c.with_legacy);
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
