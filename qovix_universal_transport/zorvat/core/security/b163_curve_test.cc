#include "qovix_universal_transport/zorvat/core/security/b163_curve.h"

#include <algorithm>
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "testing/openssl_cli/openssl_cli.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::fromHex;
using testing::toHex;

// A field element or scalar written big-endian in hex, as our 24 bytes
// (least significant byte first).
std::string Le24(const std::string& hex_big_endian) {
  std::string bytes = fromHex(hex_big_endian);
  std::reverse(bytes.begin(), bytes.end());
  bytes.resize(24, '\0');
  return bytes;
}

// Our 24 little-endian bytes as openssl's 21 big-endian bytes.
std::string Be21(const std::string& le24) {
  std::string bytes = le24.substr(0, 21);
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

const std::string kGx = Le24("03f0eba16286a2d57ea0991168d4994637e8343e36");
const std::string kGy = Le24("00d51fbc6c71a0094fa2cdd545b11c5c0c797324f1");
const std::string kOrder = Le24("040000000000000000000292fe77e70c12a4234c33");
// (0, sqrt(b)): on the curve, of order 2.
const std::string kHalfPoint =
    std::string(24, '\0') + Le24("02c25b85badf8927593d21c366da89c03969f34da5");
// G + (0, sqrt(b)): on the curve, of order 2n.
const std::string kOutsideSubgroup = Le24("02a4d3fb44478eb29dd29430ca8fa4814c3b9e5a99") +
                                     Le24("02ca072fb15f78dfa4888ddb50bffd6b6b207ef97d");

uint8_t* U8(std::string& bytes) { return reinterpret_cast<uint8_t*>(bytes.data()); }
const uint8_t* U8(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

std::string WithBit(int bit) {
  std::string key(24, '\0');
  key[bit / 8] = static_cast<char>(1 << (bit % 8));
  return key;
}

struct KeyResult {
  int ok;
  std::string public_key;
  std::string private_key;  // as the call left it
};

KeyResult Generate(std::string private_key) {
  KeyResult result{0, std::string(48, '\x77'), private_key};
  result.ok = tidh_generate_public_key(U8(result.public_key), U8(result.private_key));
  return result;
}

struct SharedResult {
  int ok;
  std::string point;
};

SharedResult Shared(const std::string& private_key, const std::string& peer) {
  SharedResult result{0, std::string(48, '\x77')};
  result.ok = tidh_compute_shared_point(U8(private_key), U8(peer), U8(result.point));
  return result;
}

TEST(B163CurveTest, PrivateKeysNeedEightyOneBits) {
  const struct {
    const char* name;
    std::string key;
    int ok;
  } kCases[] = {
      {"zero", std::string(24, '\0'), 0},
      {"bit length 80", WithBit(79), 0},
      {"bit length 81", WithBit(80), 1},
      {"bit length 162", WithBit(161), 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const KeyResult result = Generate(c.key);
    EXPECT_EQ(result.ok, c.ok);
    // A refused key leaves G in the output.
    if (c.ok) {
      EXPECT_NE(result.public_key, kGx + kGy);
    } else {
      EXPECT_EQ(toHex(result.public_key), toHex(kGx + kGy));
    }
  }
}

TEST(B163CurveTest, BitsFrom162AreClearedInTheCallersKey) {
  std::mt19937 random(163);
  std::string key(24, '\0');
  for (char& c : key) c = static_cast<char>(random());
  key[20] = static_cast<char>(key[20] | 0xFC);  // bits 162-167
  key[23] = '\x80';                             // bit 191
  const KeyResult masked = Generate(key);
  ASSERT_EQ(masked.ok, 1);
  std::string expected_key = key;
  expected_key[20] = static_cast<char>(expected_key[20] & 0x03);
  expected_key[21] = expected_key[22] = expected_key[23] = '\0';
  EXPECT_EQ(toHex(masked.private_key), toHex(expected_key));
  EXPECT_EQ(Generate(expected_key).public_key, masked.public_key);

  // Only bits 162-191: the length test passes, the scalar becomes zero.
  const KeyResult vanished = Generate(WithBit(170));
  EXPECT_EQ(vanished.ok, 1);
  EXPECT_EQ(vanished.private_key, std::string(24, '\0'));
  EXPECT_EQ(vanished.public_key, std::string(48, '\0'));
}

TEST(B163CurveTest, BothSidesAgreeAndGAsPeerGivesThePublicKey) {
  std::mt19937 random(2);
  for (int i = 0; i < 5; ++i) {
    std::string a(24, '\0');
    std::string b(24, '\0');
    for (char& c : a) c = static_cast<char>(random());
    for (char& c : b) c = static_cast<char>(random());
    const KeyResult key_a = Generate(a);
    const KeyResult key_b = Generate(b);
    ASSERT_EQ(key_a.ok, 1);
    ASSERT_EQ(key_b.ok, 1);
    const SharedResult ab = Shared(key_a.private_key, key_b.public_key);
    const SharedResult ba = Shared(key_b.private_key, key_a.public_key);
    ASSERT_EQ(ab.ok, 1);
    ASSERT_EQ(ba.ok, 1);
    EXPECT_EQ(toHex(ab.point), toHex(ba.point));
    const SharedResult with_g = Shared(key_a.private_key, kGx + kGy);
    EXPECT_EQ(with_g.ok, 1);
    EXPECT_EQ(with_g.point, key_a.public_key);
  }
}

TEST(B163CurveTest, RefusesPeerPointsItCannotTrust) {
  std::mt19937 random(48);
  const std::string own = Generate(WithBit(100)).private_key;
  std::string flipped_y = kGx + kGy;
  flipped_y[30] ^= 0x04;
  std::string high_x = kGx + kGy;
  high_x[21] ^= 0x04;  // bit 170 of x
  std::string reduced_plus_f = kGx + kGy;
  // x + f names the same field element unreduced: still refused.
  reduced_plus_f[0] ^= static_cast<char>(0xC9);
  reduced_plus_f[20] ^= 0x08;
  const struct {
    const char* name;
    std::string peer;
  } kCases[] = {
      {"all zero", std::string(48, '\0')},
      {"G with one bit of y flipped", flipped_y},
      {"bit 170 of x set", high_x},
      {"x plus the field polynomial", reduced_plus_f},
      {"(0, sqrt(b)), of order 2", kHalfPoint},
      {"a point of order 2n", kOutsideSubgroup},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SharedResult result = Shared(own, c.peer);
    EXPECT_EQ(result.ok, 0);
    EXPECT_EQ(result.point, std::string(48, '\x77'));
  }
  for (int i = 0; i < 50; ++i) {
    std::string peer(48, '\0');
    for (char& c : peer) c = static_cast<char>(random());
    EXPECT_EQ(Shared(own, peer).ok, 0);
  }
  // A product at infinity is refused too: the scalars 0 and n.
  EXPECT_EQ(Shared(std::string(24, '\0'), kGx + kGy).ok, 0);
  EXPECT_EQ(Shared(kOrder, kGx + kGy).ok, 0);
}

// openssl on sect163r2: our public key of its private key, and our shared x
// against `pkeyutl -derive` (21 bytes big-endian there, 24 little-endian
// here).
TEST(B163CurveTest, AgreesWithOpensslPkeyutlDerive) {
  testing::OpensslCli openssl;
  for (int i = 0; i < 2; ++i) {
    const testing::OpensslEcKey a = openssl.generateEcKey("sect163r2", "a" + std::to_string(i));
    const testing::OpensslEcKey b = openssl.generateEcKey("sect163r2", "b" + std::to_string(i));
    ASSERT_FALSE(a.private_pem.empty());
    ASSERT_FALSE(b.private_pem.empty());
    ASSERT_EQ(a.public_point.size(), 43u);
    ASSERT_EQ(b.public_point.size(), 43u);
    const std::string private_a = Le24(toHex(a.private_scalar));
    const std::string public_a =
        Le24(toHex(a.public_point.substr(1, 21))) + Le24(toHex(a.public_point.substr(22)));
    const std::string public_b =
        Le24(toHex(b.public_point.substr(1, 21))) + Le24(toHex(b.public_point.substr(22)));
    const KeyResult ours = Generate(private_a);
    ASSERT_EQ(ours.ok, 1);
    EXPECT_EQ(toHex(ours.public_key), toHex(public_a));
    const SharedResult shared = Shared(ours.private_key, public_b);
    ASSERT_EQ(shared.ok, 1);
    EXPECT_EQ(toHex(Be21(shared.point.substr(0, 24))),
              toHex(openssl.deriveSharedSecret(a.private_pem, b.public_pem)));
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
