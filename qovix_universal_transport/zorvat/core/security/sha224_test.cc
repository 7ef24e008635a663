#include "qovix_universal_transport/zorvat/core/security/sha224.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/boringssl/boringssl.h"
#include "testing/openssl_cli/openssl_cli.h"

#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace qovix {
namespace zorvat {
namespace {

using testing::fromHex;
using testing::toHex;

std::string Digest(std::string_view message) {
  uint8_t digest[kSha224DigestSize];
  Sha224(message.data(), message.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string ReferenceDigest(std::string_view message) {
  uint8_t digest[SHA224_DIGEST_LENGTH];
  SHA224(reinterpret_cast<const uint8_t*>(message.data()), message.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof(digest));
}

std::string Mac(std::string_view key, std::string_view data, size_t length = kSha224DigestSize) {
  uint8_t mac[kSha224DigestSize];
  HmacSha224(key.data(), key.size(), data.data(), data.size(), mac, length);
  return std::string(reinterpret_cast<char*>(mac), length);
}

// Our HKDF keyed with `key` over `data`: BoringSSL's with salt and secret
// swapped.
std::string ReferenceHkdf(std::string_view key, std::string_view data, std::string_view info,
                          size_t length) {
  std::string out(length, '\0');
  EXPECT_TRUE(HKDF(reinterpret_cast<uint8_t*>(out.data()), length, EVP_sha224(),
                   reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                   reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                   reinterpret_cast<const uint8_t*>(info.data()), info.size()));
  return out;
}

std::string RandomBytes(std::mt19937& random, size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// FIPS 180-4 examples.
TEST(Sha224Test, PublishedExamples) {
  EXPECT_EQ(toHex(Digest("abc")), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_EQ(toHex(Digest("")), "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f");
  EXPECT_EQ(toHex(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525");
}

// Both compression functions: the CPU's SHA extensions (where this machine
// has them) and plain C.
class Sha224PathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Sha224UsePortableForTest(GetParam()); }
  void TearDown() override { Sha224UsePortableForTest(false); }
};

INSTANTIATE_TEST_SUITE_P(Compression, Sha224PathTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Portable" : "Fastest";
                         });

// Every length up to four blocks (the padding's one- and two-block cases at
// 55, 56, 63, 64 and 65 among them), fed whole and in random pieces, and a
// long message.
TEST_P(Sha224PathTest, MatchesBoringSslAtEveryLengthAndPiecing) {
  EXPECT_EQ(toHex(Digest("abc")), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  const std::string long_message(100000, 'q');
  EXPECT_EQ(Digest(long_message), ReferenceDigest(long_message));
  std::mt19937 random(224);
  const std::string message = RandomBytes(random, 256);
  for (size_t length = 0; length <= message.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string_view part(message.data(), length);
    const std::string reference = ReferenceDigest(part);
    ASSERT_EQ(Digest(part), reference);
    Sha224Context context;
    Sha224Init(&context);
    for (size_t at = 0; at < length;) {
      const size_t piece = std::min<size_t>(length - at, random() % 70);
      Sha224Update(&context, part.data() + at, piece);
      at += piece;
    }
    uint8_t digest[kSha224DigestSize];
    Sha224Final(&context, digest);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(digest), sizeof(digest)), reference);
  }
}

TEST(Sha224Test, MatchesOpensslDgst) {
  std::mt19937 random(180);
  testing::OpensslCli openssl;
  std::vector<std::string> args = {"dgst", "-sha224", "-r"};
  std::vector<std::string> messages;
  for (size_t length : {1u, 119u, 1000u, 70000u}) {
    messages.push_back(RandomBytes(random, length));
    args.push_back(openssl.writeFile("m" + std::to_string(length), messages.back()));
  }
  const testing::OpensslRun run = openssl.run(args);
  ASSERT_TRUE(run.ok) << run.error;
  for (const std::string& message : messages) {
    EXPECT_NE(run.output.find(toHex(Digest(message)) + " *"), std::string::npos);
  }
}

// The length goes into the padding as 64 bits: from 512 MiB on a 32-bit
// count would give a wrong digest. Both hashes continue from the same
// midstate with the same count of bytes behind them.
TEST(Sha224Test, CountsLengthsBeyond32Bits) {
  for (uint64_t behind :
       {uint64_t{1} << 29, (uint64_t{1} << 32) + 64, uint64_t{0x123456789} * 64}) {
    SCOPED_TRACE(behind);
    Sha224Context ours;
    Sha224Init(&ours);
    ours.total = behind;
    SHA256_CTX reference;
    SHA224_Init(&reference);
    reference.Nl = static_cast<uint32_t>(behind << 3);
    reference.Nh = static_cast<uint32_t>(behind >> 29);
    Sha224Update(&ours, "tail", 4);
    SHA224_Update(&reference, "tail", 4);
    uint8_t digest[kSha224DigestSize];
    uint8_t expected[SHA224_DIGEST_LENGTH];
    Sha224Final(&ours, digest);
    SHA224_Final(expected, &reference);
    EXPECT_EQ(toHex(std::string(reinterpret_cast<char*>(digest), 28)),
              toHex(std::string(reinterpret_cast<char*>(expected), 28)));
  }
}

// RFC 4231, test cases 1 to 7 (case 5 truncated to 128 bits; 6 and 7 hash
// their 131-byte key first).
TEST(HmacSha224Test, Rfc4231Vectors) {
  const std::string long_key(131, '\xaa');
  const struct {
    std::string key;
    std::string data;
    size_t length;
    const char* mac;
  } kCases[] = {
      {std::string(20, '\x0b'), "Hi There", 28,
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {"Jefe", "what do ya want for nothing?", 28,
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'), 28,
       "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
      {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'), 28,
       "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
      {std::string(20, '\x0c'), "Test With Truncation", 16, "0e2aea68a90c8d37c988bcdb9fca6fa8"},
      {long_key, "Test Using Larger Than Block-Size Key - Hash Key First", 28,
       "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
      {long_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       28, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mac);
    EXPECT_EQ(toHex(Mac(c.key, c.data, c.length)), c.mac);
  }
}

TEST(HmacSha224Test, MatchesBoringSslAndResetsForTheNextMessage) {
  std::mt19937 random(2104);
  for (size_t key_length : {0u, 1u, 28u, 63u, 64u, 65u, 150u}) {
    SCOPED_TRACE(key_length);
    const std::string key = RandomBytes(random, key_length);
    HmacSha224Context context;
    HmacSha224Init(&context, key.data(), key.size());
    for (int message = 0; message < 3; ++message) {
      const std::string data = RandomBytes(random, random() % 300);
      uint8_t expected[EVP_MAX_MD_SIZE];
      unsigned expected_length = 0;
      HMAC(EVP_sha224(), key.data(), key.size(), reinterpret_cast<const uint8_t*>(data.data()),
           data.size(), expected, &expected_length);
      ASSERT_EQ(expected_length, 28u);
      const std::string reference(reinterpret_cast<char*>(expected), 28);
      EXPECT_EQ(Mac(key, data), reference);
      HmacSha224Reset(&context);
      HmacSha224Update(&context, data.data(), data.size() / 2);
      HmacSha224Update(&context, data.data() + data.size() / 2, data.size() - data.size() / 2);
      uint8_t mac[kSha224DigestSize];
      HmacSha224Final(&context, mac, sizeof(mac));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(mac), sizeof(mac)), reference);
    }
    HmacSha224Wipe(&context);
  }
}

TEST(HkdfSha224Test, OutputLengthsAtTheEdges) {
  const std::string key = "premaster secret";
  const std::string data = std::string(32, 'c') + std::string(32, 's');
  const std::string info = "info";
  const struct {
    size_t length;
    bool ok;
  } kCases[] = {{0, true},  {1, true},    {28, true},   {30, true},
                {80, true}, {7140, true}, {7141, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    std::string out(c.length + 1, '\x5a');
    EXPECT_EQ(HkdfSha224(reinterpret_cast<uint8_t*>(out.data()), c.length, key.data(), key.size(),
                         data.data(), data.size(), info.data(), info.size()),
              c.ok);
    if (!c.ok || c.length == 0) {
      EXPECT_EQ(out, std::string(c.length + 1, '\x5a'));  // untouched
      continue;
    }
    EXPECT_EQ(out.back(), '\x5a');
    out.pop_back();
    EXPECT_EQ(out, ReferenceHkdf(key, data, info, c.length));
  }
  // 30 bytes: T(1) and the first two bytes of T(2).
  uint8_t prk[28];
  HmacSha224(key.data(), key.size(), data.data(), data.size(), prk, sizeof(prk));
  const std::string prk_key(reinterpret_cast<char*>(prk), sizeof(prk));
  const std::string t1 = Mac(prk_key, info + '\x01');
  const std::string t2 = Mac(prk_key, t1 + info + '\x02');
  std::string thirty(30, '\0');
  ASSERT_TRUE(HkdfSha224(reinterpret_cast<uint8_t*>(thirty.data()), 30, key.data(), key.size(),
                         data.data(), data.size(), info.data(), info.size()));
  EXPECT_EQ(thirty, t1 + t2.substr(0, 2));
}

// openssl's HKDF with SHA2-224 and the roles of salt and key swapped, as the
// transport's extract step has them.
TEST(HkdfSha224Test, MatchesOpensslKdfWithSaltAndKeySwapped) {
  std::mt19937 random(5869);
  testing::OpensslCli openssl;
  for (size_t length : {30u, 80u, 200u}) {
    const std::string key = RandomBytes(random, 32);
    const std::string data = RandomBytes(random, 64);
    std::string ours(length, '\0');
    ASSERT_TRUE(HkdfSha224(reinterpret_cast<uint8_t*>(ours.data()), length, key.data(), key.size(),
                           data.data(), data.size(), nullptr, 0));
    const testing::OpensslRun run = openssl.run(
        {"kdf", "-keylen", std::to_string(length), "-kdfopt", "digest:SHA2-224", "-kdfopt",
         "hexkey:" + toHex(data), "-kdfopt", "hexsalt:" + toHex(key), "HKDF"});
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(toHex(ours), toHex(fromHex(run.output)));
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
