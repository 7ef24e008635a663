#include "sek_sdk_private/src/call_engine/packet_encryption/sm4.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "testing/openssl_cli/openssl_cli.h"

namespace qovix {
namespace rtc {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// The legacy form is a standard SM4 with the bytes of every 4-byte group
// reversed around it.
Bytes swapWords(const Bytes& in) {
  Bytes out = in;
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    std::swap(out[i], out[i + 3]);
    std::swap(out[i + 1], out[i + 2]);
  }
  return out;
}

TEST(Sm4Test, StandardVectorInLittleEndianWords) {
  // GB/T 32907-2016 example 1: key = plaintext = 0123...3210.
  const Bytes standard = fromHex("0123456789abcdeffedcba9876543210");
  const Bytes expected = fromHex("681edf34d206965e86b3e94f536e4246");
  Sm4Context sm4;
  const Bytes key = swapWords(standard);
  sm4.setKey(key.data());
  Bytes block = swapWords(standard);
  sm4.encryptBlock(block.data(), block.data());
  EXPECT_EQ(swapWords(block), expected);
  sm4.decryptBlock(block.data(), block.data());
  EXPECT_EQ(swapWords(block), standard);
}

TEST(Sm4Test, MatchesOpensslOnRandomBlocks) {
  std::mt19937 random(91);
  testing::OpensslCli openssl;
  for (int round = 0; round < 4; ++round) {
    Bytes key(16), data(16 * 64);
    for (uint8_t& b : key) b = static_cast<uint8_t>(random());
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    const Bytes standard_key = swapWords(key);
    const Bytes standard_data = swapWords(data);
    const std::string in =
        openssl.writeFile("in", std::string(standard_data.begin(), standard_data.end()));
    const testing::OpensslRun run =
        openssl.run({"enc", "-sm4-ecb", "-nopad", "-K", toHex(standard_key.data(), 16), "-in", in,
                     "-out", openssl.path("out")});
    ASSERT_TRUE(run.ok) << run.error;
    const std::string reference = openssl.readFile("out");
    ASSERT_EQ(reference.size(), data.size());

    Sm4Context sm4;
    sm4.setKey(key.data());
    Bytes ours(data.size());
    for (size_t i = 0; i < data.size(); i += 16) sm4.encryptBlock(&data[i], &ours[i]);
    EXPECT_EQ(swapWords(ours), Bytes(reference.begin(), reference.end())) << "round " << round;
  }
}

TEST(Sm4Test, EcbPaddingLengths) {
  Sm4Context sm4;
  const Bytes key(16, 7);
  sm4.setKey(key.data());
  struct Case {
    size_t plain;
    int cipher;
  };
  const Case cases[] = {{1, 16}, {15, 16}, {16, 32}, {17, 32}, {1416, 1424}};
  for (const Case& c : cases) {
    Bytes plain(c.plain);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13);
    Bytes cipher(1500), back(1500);
    ASSERT_EQ(sm4EncryptEcb(sm4, plain.data(), plain.size(), cipher.data(), cipher.size()),
              c.cipher)
        << c.plain;
    const int n =
        sm4DecryptEcb(sm4, cipher.data(), static_cast<size_t>(c.cipher), back.data(), back.size());
    ASSERT_EQ(n, static_cast<int>(c.plain)) << c.plain;
    EXPECT_EQ(Bytes(back.begin(), back.begin() + n), plain);
    // A trailing partial block is ignored.
    EXPECT_EQ(sm4DecryptEcb(sm4, cipher.data(), static_cast<size_t>(c.cipher) + 5, back.data(),
                            back.size()),
              n);
  }
}

TEST(Sm4Test, RefusesWhatItCannotDo) {
  Sm4Context sm4;
  uint8_t buffer[64] = {};
  EXPECT_EQ(sm4EncryptEcb(sm4, buffer, 16, buffer, sizeof(buffer)), -1);  // no key
  const Bytes key(16, 1);
  sm4.setKey(key.data());
  EXPECT_EQ(sm4EncryptEcb(sm4, buffer, 0, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(sm4EncryptEcb(sm4, buffer, 16, buffer, 31), -1);  // needs 32
  EXPECT_EQ(sm4DecryptEcb(sm4, buffer, 15, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(sm4DecryptEcb(sm4, buffer, 32, buffer, 16), -1);
  sm4.clearKey();
  EXPECT_FALSE(sm4.keySet());
  EXPECT_EQ(sm4DecryptEcb(sm4, buffer, 16, buffer, sizeof(buffer)), -1);
}

TEST(Sm4Test, PaddingThatWouldLeaveNothingKeepsThePaddedLength) {
  Sm4Context sm4;
  const Bytes key(16, 3);
  sm4.setKey(key.data());
  Bytes block(16, 0x20);  // last byte 32 > 16 bytes
  Bytes cipher(16), back(16);
  sm4.encryptBlock(block.data(), cipher.data());
  EXPECT_EQ(sm4DecryptEcb(sm4, cipher.data(), 16, back.data(), back.size()), 16);
  block.assign(16, 0x10);  // exactly a whole padding block
  sm4.encryptBlock(block.data(), cipher.data());
  EXPECT_EQ(sm4DecryptEcb(sm4, cipher.data(), 16, back.data(), back.size()), 16);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
