#include "qovix_universal_transport/zorvat/core/security/taes_crypter.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/openssl_cli/openssl_cli.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::fromHex;
using testing::toHex;

const std::string kKey = fromHex("000102030405060708090a0b0c0d0e0f");

struct Sealed {
  bool ok;
  std::string bytes;
};

Sealed Seal(TaesEncrypter* encrypter, std::string_view header, std::string_view plaintext,
            uint32_t room = 4096) {
  std::vector<char> out(std::max<size_t>(room, 1));
  uint32_t length = 0;
  const bool ok = encrypter->EncryptPacket(1, header, plaintext, out.data(), &length, room);
  return {ok, ok ? std::string(out.data(), length) : std::string()};
}

Sealed Open(TaesDecrypter* decrypter, std::string_view header, std::string_view ciphertext,
            uint32_t room = 4096) {
  std::vector<char> out(std::max<size_t>(room, 1));
  uint32_t length = 0;
  const bool ok = decrypter->DecryptPacket(1, header, ciphertext, out.data(), &length, room);
  return {ok, ok ? std::string(out.data(), length) : std::string()};
}

class TaesCrypterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(encrypter_.SetKey(kKey));
    ASSERT_TRUE(decrypter_.SetKey(kKey));
  }
  TaesEncrypter encrypter_;
  TaesDecrypter decrypter_;
};

TEST_F(TaesCrypterTest, MatchesOpensslAesCbcWithTheHeaderAsIv) {
  testing::OpensslCli openssl;
  std::mt19937 random(7);
  for (size_t size : {1u, 15u, 16u, 17u, 100u, 1350u}) {
    std::string plaintext(size, '\0');
    for (char& c : plaintext) c = static_cast<char>(random());
    const std::string header = size % 2 ? "\xa0\xa1\xa2\xa3" : std::string(16, '\x5c');
    const Sealed sealed = Seal(&encrypter_, header, plaintext);
    ASSERT_TRUE(sealed.ok);
    ASSERT_EQ(sealed.bytes.size(), encrypter_.GetCiphertextSize(size));
    // openssl pads the same way (PKCS #7) and takes the zero-padded header.
    std::string iv = header;
    iv.resize(16, '\0');
    testing::OpensslRun run = openssl.run(
        {"enc", "-aes-128-cbc", "-K", toHex(kKey), "-iv", toHex(iv), "-in",
         openssl.writeFile("plain.bin", plaintext), "-out", openssl.path("cipher.bin")});
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(openssl.readFile("cipher.bin"), sealed.bytes) << size;
    // And -nopad shows the padding bytes we appended.
    run = openssl.run({"enc", "-d", "-aes-128-cbc", "-nopad", "-K", toHex(kKey), "-iv", toHex(iv),
                       "-in", openssl.writeFile("ours.bin", sealed.bytes), "-out",
                       openssl.path("padded.bin")});
    ASSERT_TRUE(run.ok) << run.error;
    const std::string padded = openssl.readFile("padded.bin");
    const size_t pad = sealed.bytes.size() - size;
    EXPECT_EQ(padded, plaintext + std::string(pad, static_cast<char>(pad)));
    const Sealed opened = Open(&decrypter_, header, sealed.bytes);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.bytes, plaintext);
  }
}

TEST_F(TaesCrypterTest, Fips197VectorWithAZeroHeader) {
  const std::string plaintext = fromHex("00112233445566778899aabbccddeeff");
  const Sealed sealed = Seal(&encrypter_, std::string(16, '\0'), plaintext);
  ASSERT_TRUE(sealed.ok);
  ASSERT_EQ(sealed.bytes.size(), 32u);
  EXPECT_EQ(toHex(sealed.bytes.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  const Sealed opened = Open(&decrypter_, std::string(16, '\0'), sealed.bytes);
  ASSERT_TRUE(opened.ok);
  EXPECT_EQ(opened.bytes, plaintext);
  EXPECT_EQ(encrypter_.GetNoncePrefix(), std::string(16, '\0'));
  Seal(&encrypter_, "\xa0\xa1\xa2\xa3", plaintext);
  EXPECT_EQ(toHex(encrypter_.GetNoncePrefix()), "a0a1a2a3" + std::string(24, '0'));
}

TEST_F(TaesCrypterTest, SizesAndRefusals) {
  struct Size {
    uint32_t plaintext, ciphertext;
  };
  for (const Size& s : {Size{0, 0}, Size{1, 16}, Size{15, 16}, Size{16, 32}, Size{33, 48}}) {
    EXPECT_EQ(encrypter_.GetCiphertextSize(s.plaintext), s.ciphertext) << s.plaintext;
  }
  EXPECT_EQ(encrypter_.GetMaxPlaintextSize(15), 0u);
  EXPECT_EQ(encrypter_.GetMaxPlaintextSize(16), 15u);
  EXPECT_EQ(encrypter_.GetNoncePrefixSize(), 0u);
  EXPECT_EQ(encrypter_.HeaderProtectionMask("sample"), "sample");
  EXPECT_EQ(decrypter_.HeaderProtectionMask(nullptr), "");

  EXPECT_FALSE(Seal(&encrypter_, "", "").ok);
  EXPECT_FALSE(Seal(&encrypter_, std::string(17, 'h'), "data").ok);
  EXPECT_FALSE(Seal(&encrypter_, "", std::string(16, 'p'), 31).ok);
  EXPECT_TRUE(Seal(&encrypter_, "", std::string(16, 'p'), 32).ok);
  const std::string sealed = Seal(&encrypter_, "h", std::string(20, 'p')).bytes;
  EXPECT_FALSE(Open(&decrypter_, std::string(17, 'h'), sealed).ok);
  EXPECT_FALSE(Open(&decrypter_, "h", sealed.substr(0, 20)).ok);
  EXPECT_FALSE(Open(&decrypter_, "h", sealed.substr(0, 8)).ok);
  EXPECT_FALSE(Open(&decrypter_, "h", sealed, 16).ok);
  EXPECT_TRUE(Open(&decrypter_, "h", sealed, 32).ok);

  EXPECT_FALSE(encrypter_.SetKey(std::string(15, 'k')));
  EXPECT_FALSE(encrypter_.SetKey(std::string(17, 'k')));
  EXPECT_EQ(encrypter_.GetKey(), kKey);  // unchanged

  TaesEncrypter unkeyed_encrypter;
  TaesDecrypter unkeyed_decrypter;
  EXPECT_FALSE(unkeyed_encrypter.SetIV("iv"));
  EXPECT_FALSE(Seal(&unkeyed_encrypter, "h", "data").ok);
  EXPECT_FALSE(Open(&unkeyed_decrypter, "h", sealed).ok);
}

TEST_F(TaesCrypterTest, PaddingIsCheckedInFull) {
  // Raw CBC blocks whose last plaintext block ends in chosen padding.
  auto ending_in = [](const std::string& last_block) {
    TaesEncrypter raw;
    raw.SetKey(kKey);
    // Encrypt 32 bytes: our block then a full padding block we cut off.
    const Sealed sealed = Seal(&raw, "h", std::string(16, 'a') + last_block);
    return sealed.bytes.substr(0, 32);
  };
  struct Case {
    const char* name;
    std::string last_block;
    bool ok;
    size_t length;
  };
  const Case cases[] = {
      {"one byte of padding", std::string(15, 'b') + '\x01', true, 31},
      {"full block of padding", std::string(16, '\x10'), true, 16},
      {"zero", std::string(15, 'b') + '\x00', false, 0},
      {"seventeen", std::string(15, 'b') + '\x11', false, 0},
      {"over the whole packet", std::string(15, 'b') + '\xff', false, 0},
      {"unequal padding bytes", std::string(12, 'b') + "\x04\x04\x03\x04", false, 0},
      {"first padding byte differs", std::string(10, 'b') + "\x05\x06\x06\x06\x06\x06", false, 0},
  };
  for (const Case& c : cases) {
    const Sealed opened = Open(&decrypter_, "h", ending_in(c.last_block));
    EXPECT_EQ(opened.ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(opened.bytes.size(), c.length) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
