#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/boringssl/boringssl.h"
#include "qovix_universal_transport/zorvat/core/data_reader.h"
#include "testing/openssl_cli/openssl_cli.h"
#include "testing/runtime/log_capture.h"

#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>

namespace qovix {
namespace zorvat {
namespace {

using testing::fromHex;
using testing::toHex;

std::string RandomBytes(std::mt19937& random, size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// BoringSSL's AES-128-GCM with the tag cut to 12 bytes, given the nonce.
std::string ReferenceSeal(const std::string& key, const std::string& nonce, const std::string& ad,
                          const std::string& plaintext) {
  EVP_AEAD_CTX ctx;
  EXPECT_TRUE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(),
                                reinterpret_cast<const uint8_t*>(key.data()), key.size(), 12,
                                nullptr));
  std::string out(plaintext.size() + 12, '\0');
  size_t out_length = 0;
  EXPECT_TRUE(EVP_AEAD_CTX_seal(&ctx, reinterpret_cast<uint8_t*>(out.data()), &out_length,
                                out.size(), reinterpret_cast<const uint8_t*>(nonce.data()),
                                nonce.size(), reinterpret_cast<const uint8_t*>(plaintext.data()),
                                plaintext.size(), reinterpret_cast<const uint8_t*>(ad.data()),
                                ad.size()));
  EVP_AEAD_CTX_cleanup(&ctx);
  out.resize(out_length);
  return out;
}

std::string PacketNumberLittleEndian(uint64_t packet_number) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(packet_number >> (8 * i));
  return bytes;
}

std::string Seal(AesGcmEncrypter& encrypter, uint64_t packet_number, const std::string& ad,
                 const std::string& plaintext) {
  std::string out(plaintext.size() + 12, '\0');
  uint32_t length = 0;
  if (!encrypter.EncryptPacket(packet_number, ad, plaintext, out.data(), &length,
                               static_cast<uint32_t>(out.size()))) {
    return "sealing failed";
  }
  out.resize(length);
  return out;
}

// Opens in place, as the packet reader does.
bool Open(AesGcmDecrypter& decrypter, uint64_t packet_number, const std::string& ad,
          std::string* packet) {
  uint32_t length = 0;
  if (!decrypter.DecryptPacket(packet_number, ad, *packet, packet->data(), &length,
                               static_cast<uint32_t>(packet->size()))) {
    return false;
  }
  packet->resize(length);
  return true;
}

class AesGcmCrypterTest : public ::testing::Test {
 protected:
  void Key(const std::string& key, const std::string& prefix) {
    ASSERT_TRUE(encrypter_.SetKey(key));
    ASSERT_TRUE(encrypter_.SetNoncePrefix(prefix));
    ASSERT_TRUE(decrypter_.SetKey(key));
    ASSERT_TRUE(decrypter_.SetNoncePrefix(prefix));
  }

  AesGcmEncrypter encrypter_;
  AesGcmDecrypter decrypter_;
};

// The GCM specification's Test Case 4, with its IV split into the 4-byte
// prefix and the packet number: the tag is its first 12 bytes.
TEST_F(AesGcmCrypterTest, SealsTheGcmSpecificationsTestCase4) {
  Key(fromHex("feffe9928665731c6d6a8f9467308308"), fromHex("cafebabe00000000"));
  const std::string plaintext = fromHex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b39");
  const std::string ad = fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const uint64_t packet_number = 0x88F8CADEADDBCEFAull;
  std::string packet = plaintext;
  packet.resize(plaintext.size() + 12);
  uint32_t length = 0;
  // In place.
  ASSERT_TRUE(encrypter_.EncryptPacket(packet_number, ad, std::string_view(packet.data(), 60),
                                       packet.data(), &length,
                                       static_cast<uint32_t>(packet.size())));
  EXPECT_EQ(length, 72u);
  EXPECT_EQ(toHex(packet),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a"
            "5aac84aa051ba30b396a0aac973d58e091"
            "5bc94fbc3221a5db94fae95a");
  ASSERT_TRUE(Open(decrypter_, packet_number, ad, &packet));
  EXPECT_EQ(packet, plaintext);
}

TEST_F(AesGcmCrypterTest, NonceIsFourPrefixBytesAndThePacketNumberLittleEndian) {
  const std::string key = fromHex("000102030405060708090a0b0c0d0e0f");
  const struct {
    std::string prefix;
    uint64_t packet_number;
    std::string nonce;
  } kCases[] = {
      {"a0a1a2a3a4a5a6a7", 258, "a0a1a2a30201000000000000"},
      {"a0a1a2a3ffffffff", 258, "a0a1a2a30201000000000000"},  // bytes 4-7 never count
      {"0000000000000000", 0, "000000000000000000000000"},
      {"0102030405060708", 0xFFFFFFFFFFFFFFFFull, "01020304ffffffffffffffff"},
      {"0102030405060708", 0x0123456789ABCDEFull, "01020304efcdab8967452301"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.prefix);
    Key(key, fromHex(c.prefix));
    EXPECT_EQ(toHex(encrypter_.GetNoncePrefix()), c.prefix);
    EXPECT_EQ(Seal(encrypter_, c.packet_number, "ad", "payload"),
              ReferenceSeal(key, fromHex(c.nonce), "ad", "payload"));
  }
}

TEST_F(AesGcmCrypterTest, SealsAndOpensLikeBoringSslOverRandomPackets) {
  std::mt19937 random(27);
  for (int i = 0; i < 200; ++i) {
    const std::string key = RandomBytes(random, 16);
    const std::string prefix = RandomBytes(random, 8);
    const uint64_t packet_number = (uint64_t{random()} << 32) | random();
    const std::string ad = RandomBytes(random, random() % 40);
    const std::string plaintext = RandomBytes(random, random() % 1500);
    Key(key, prefix);
    const std::string nonce = prefix.substr(0, 4) + PacketNumberLittleEndian(packet_number);
    const std::string reference = ReferenceSeal(key, nonce, ad, plaintext);
    ASSERT_EQ(Seal(encrypter_, packet_number, ad, plaintext), reference);
    std::string packet = reference;
    ASSERT_TRUE(Open(decrypter_, packet_number, ad, &packet));
    ASSERT_EQ(packet, plaintext);
  }
}

TEST_F(AesGcmCrypterTest, RefusesShortTamperedAndMisnumberedCiphertexts) {
  Key(std::string(16, 'k'), std::string(8, 'p'));
  const std::string sealed = Seal(encrypter_, 9, "header", "hello");
  ASSERT_EQ(sealed.size(), 17u);
  char output[64];
  uint32_t length = 0;
  // Shorter than the tag: refused before the library is asked.
  EXPECT_FALSE(
      decrypter_.DecryptPacket(9, "header", sealed.substr(0, 11), output, &length, sizeof(output)));
  const struct {
    const char* name;
    uint64_t packet_number;
    std::string ad;
    size_t flipped_byte;  // npos: none
  } kCases[] = {
      {"tag", 9, "header", 16},
      {"payload", 9, "header", 0},
      {"associated data", 9, "headeR", std::string::npos},
      {"packet number", 10, "header", std::string::npos},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string packet = sealed;
    if (c.flipped_byte != std::string::npos) packet[c.flipped_byte] ^= 0x01;
    EXPECT_FALSE(Open(decrypter_, c.packet_number, c.ad, &packet));
  }
  std::string packet = sealed;
  EXPECT_TRUE(Open(decrypter_, 9, "header", &packet));
  // Too small an output for the plaintext.
  EXPECT_FALSE(decrypter_.DecryptPacket(9, "header", sealed, output, &length, 4));
}

TEST_F(AesGcmCrypterTest, SizesAndTheOutputLimit) {
  EXPECT_EQ(encrypter_.GetKeySize(), 16u);
  EXPECT_EQ(encrypter_.GetIVSize(), 12u);
  EXPECT_EQ(encrypter_.GetNoncePrefixSize(), 8u);
  EXPECT_EQ(encrypter_.GetCiphertextSize(100), 112u);
  EXPECT_EQ(encrypter_.GetMaxPlaintextSize(112), 100u);
  EXPECT_EQ(encrypter_.GetMaxPlaintextSize(12), 0u);
  EXPECT_EQ(encrypter_.GetMaxPlaintextSize(11), 0u);  // not a wrapped-around size
  EXPECT_EQ(encrypter_.GetMaxPlaintextSize(0), 0u);

  // Before a key: refused, not a crash.
  std::vector<char> out(112, 'x');
  uint32_t length = 0;
  const std::string plaintext(100, 'a');
  EXPECT_FALSE(encrypter_.EncryptPacket(1, "", plaintext, out.data(), &length, 112));
  EXPECT_FALSE(decrypter_.DecryptPacket(1, "", std::string(20, 'c'), out.data(), &length, 20));

  Key(std::string(16, 'k'), std::string(8, 'p'));
  EXPECT_FALSE(encrypter_.EncryptPacket(1, "", plaintext, out.data(), &length, 111));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(112, 'x'));  // nothing written
  EXPECT_TRUE(encrypter_.EncryptPacket(1, "", plaintext, out.data(), &length, 112));
  EXPECT_EQ(length, 112u);
}

TEST_F(AesGcmCrypterTest, KeyAndPrefixSizesAreCheckedAndIvIsRefused) {
  testing::LogCapture log;
  EXPECT_FALSE(encrypter_.SetKey(std::string(15, 'k')));
  EXPECT_FALSE(decrypter_.SetKey(std::string(32, 'k')));
  EXPECT_TRUE(encrypter_.SetNoncePrefix(std::string(8, 'p')));
  EXPECT_FALSE(encrypter_.SetNoncePrefix(std::string(4, 'p')));
  EXPECT_FALSE(decrypter_.SetNoncePrefix(std::string(12, 'p')));
  EXPECT_EQ(encrypter_.GetNoncePrefix(), std::string(8, 'p'));  // kept
  EXPECT_FALSE(encrypter_.SetIV(std::string(12, 'i')));
  EXPECT_FALSE(decrypter_.SetIV(std::string(12, 'i')));
  EXPECT_EQ(log.count("Check failed: (key.size()) == (key_size_)"), 2);
  EXPECT_EQ(
      log.count("Check failed: (nonce_prefix.size()) == (nonce_size_ - sizeof(PacketNumber))"), 2);
  EXPECT_EQ(log.count("Attempted to set IV on Google QUIC crypter"), 2);
}

TEST_F(AesGcmCrypterTest, ReKeyingReplacesTheKey) {
  const std::string first(16, '1');
  const std::string second(16, '2');
  Key(first, std::string(8, 'p'));
  const std::string sealed = Seal(encrypter_, 5, "", "data");
  ASSERT_TRUE(decrypter_.SetKey(second));
  EXPECT_EQ(decrypter_.GetKey(), second);
  std::string packet = sealed;
  EXPECT_FALSE(Open(decrypter_, 5, "", &packet));
  ASSERT_TRUE(decrypter_.SetKey(first));
  packet = sealed;
  EXPECT_TRUE(Open(decrypter_, 5, "", &packet));
}

TEST_F(AesGcmCrypterTest, PreliminaryKeyRefusesPacketsUntilDiversified) {
  testing::LogCapture log;
  const std::string key = fromHex("00112233445566778899aabbccddeeff");
  const std::string prefix = fromHex("0102030405060708");
  DiversificationNonce nonce;
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(0xA0 + i);

  // Without a preliminary key there is nothing to diversify.
  ASSERT_TRUE(decrypter_.SetKey(key));
  ASSERT_TRUE(decrypter_.SetNoncePrefix(prefix));
  EXPECT_TRUE(decrypter_.DiversifyKey(nonce));
  EXPECT_EQ(decrypter_.GetKey(), key);

  AesGcmDecrypter pending;
  ASSERT_TRUE(pending.SetPreliminaryKey(key));
  ASSERT_TRUE(pending.SetNoncePrefix(prefix));
  // The new key and prefix: HKDF-SHA-224 keyed with key || prefix over the
  // nonce (BoringSSL's salt and secret swapped), 16 + 8 bytes.
  uint8_t material[40];
  const std::string secret = key + prefix;
  ASSERT_TRUE(HKDF(material, sizeof(material), EVP_sha224(), nonce.data(), nonce.size(),
                   reinterpret_cast<const uint8_t*>(secret.data()), secret.size(),
                   reinterpret_cast<const uint8_t*>("QUIC key diversification"), 24));
  const std::string new_key(reinterpret_cast<char*>(material), 16);
  const std::string new_prefix(reinterpret_cast<char*>(material) + 16, 8);
  Key(new_key, new_prefix);
  std::string packet = Seal(encrypter_, 3, "h", "after diversification");
  for (int i = 0; i < 3; ++i) {
    std::string copy = packet;
    EXPECT_FALSE(Open(pending, 3, "h", &copy));
  }
  ASSERT_TRUE(pending.DiversifyKey(nonce));
  EXPECT_EQ(pending.GetKey(), new_key);
  EXPECT_EQ(pending.GetNoncePrefix(), new_prefix);
  EXPECT_TRUE(Open(pending, 3, "h", &packet));
  EXPECT_EQ(packet, "after diversification");
  EXPECT_EQ(log.count("Unable to decrypt while key diversification is pending"), 3);
}

// No crypter of the system uses the IV construction, but the base supports
// it: the IV's last 8 bytes XORed with the packet number big-endian.
class IvModeEncrypter : public AeadEncrypter {
 public:
  IvModeEncrypter()
      : AeadEncrypter(EVP_aead_aes_128_gcm, 16, 12, 12, /*use_ietf_nonce_construction=*/true) {}
  bool SetHeaderProtectionKey(std::string_view) override { return false; }
  std::string HeaderProtectionMask(std::string_view) override { return std::string(); }
};

TEST(AeadEncrypterTest, IvConstructionXorsThePacketNumberBigEndian) {
  testing::LogCapture log;
  IvModeEncrypter encrypter;
  const std::string key(16, 'k');
  ASSERT_TRUE(encrypter.SetKey(key));
  EXPECT_FALSE(encrypter.SetNoncePrefix(std::string(8, 'p')));
  EXPECT_FALSE(encrypter.SetIV(std::string(8, 'i')));
  ASSERT_TRUE(encrypter.SetIV(fromHex("000102030405060708090a0b")));
  std::string out(19, '\0');
  uint32_t length = 0;
  ASSERT_TRUE(encrypter.EncryptPacket(0x0102, "ad", "payload", out.data(), &length, 19));
  EXPECT_EQ(out, ReferenceSeal(key, fromHex("000102030405060708090b09"), "ad", "payload"));
  EXPECT_EQ(log.count("Attempted to set nonce prefix on IETF QUIC crypter"), 1);
  EXPECT_EQ(log.count("Check failed: (iv.size()) == (nonce_size_)"), 1);
}

// FIPS 197 appendix C.1, and openssl's AES-128-ECB over random samples.
TEST_F(AesGcmCrypterTest, HeaderProtectionMaskIsOneAesBlock) {
  testing::LogCapture log;
  EXPECT_FALSE(encrypter_.SetHeaderProtectionKey(std::string(15, 'h')));
  EXPECT_FALSE(decrypter_.SetHeaderProtectionKey(std::string(17, 'h')));
  EXPECT_EQ(log.count("Invalid key size for header protection: 15"), 1);
  EXPECT_EQ(log.count("Invalid key size for header protection"), 2);
  EXPECT_TRUE(encrypter_.HeaderProtectionMask(std::string(16, 's')).empty());  // no key yet

  const std::string key = fromHex("000102030405060708090a0b0c0d0e0f");
  ASSERT_TRUE(encrypter_.SetHeaderProtectionKey(key));
  ASSERT_TRUE(decrypter_.SetHeaderProtectionKey(key));
  const std::string sample = fromHex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(toHex(encrypter_.HeaderProtectionMask(sample)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_TRUE(encrypter_.HeaderProtectionMask(sample.substr(0, 15)).empty());
  EXPECT_TRUE(encrypter_.HeaderProtectionMask(sample + "x").empty());
  const std::string tail = "xx" + sample.substr(0, 15);
  DataReader short_reader(tail);
  short_reader.Seek(2);
  EXPECT_TRUE(decrypter_.HeaderProtectionMask(&short_reader).empty());

  std::mt19937 random(97);
  testing::OpensslCli openssl;
  for (int i = 0; i < 4; ++i) {
    const std::string hp_key = RandomBytes(random, 16);
    const std::string samples = RandomBytes(random, 16 * 8);
    ASSERT_TRUE(encrypter_.SetHeaderProtectionKey(hp_key));
    ASSERT_TRUE(decrypter_.SetHeaderProtectionKey(hp_key));
    const testing::OpensslRun run =
        openssl.run({"enc", "-aes-128-ecb", "-nopad", "-K", toHex(hp_key), "-in",
                     openssl.writeFile("samples", samples), "-out", openssl.path("masks")});
    ASSERT_TRUE(run.ok) << run.error;
    const std::string masks = openssl.readFile("masks");
    ASSERT_EQ(masks.size(), samples.size());
    DataReader reader(samples);
    for (size_t at = 0; at < samples.size(); at += 16) {
      EXPECT_EQ(encrypter_.HeaderProtectionMask(samples.substr(at, 16)), masks.substr(at, 16));
      EXPECT_EQ(decrypter_.HeaderProtectionMask(&reader), masks.substr(at, 16));
    }
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
