#include "qovix_universal_transport/zorvat/core/security/p256_curve.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/boringssl/boringssl.h"
#include "testing/openssl_cli/openssl_cli.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdh.h>
#include <openssl/nid.h>

namespace qovix {
namespace zorvat {
namespace {

using testing::fromHex;
using testing::toHex;

const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
const std::string kPrime = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";

std::string RandomBytes(std::mt19937& random, size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

const uint8_t* U8(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

// Ours, as byte strings: the public key, or "" when refused.
std::string PublicKey(const std::string& private_key) {
  std::string out(64, '\x77');
  if (!uECC_compute_public_key(U8(private_key), reinterpret_cast<uint8_t*>(out.data()),
                               uECC_p256())) {
    EXPECT_EQ(out, std::string(64, '\x77')) << "written although refused";
    return "";
  }
  return out;
}

struct SecretResult {
  int ok;
  std::string secret;
};

SecretResult SharedSecret(const std::string& peer, const std::string& private_key,
                          void* context = nullptr) {
  SecretResult result{0, std::string(32, '\x77')};
  result.ok = uECC_compute_shared_secret(U8(peer), U8(private_key),
                                         reinterpret_cast<uint8_t*>(result.secret.data()),
                                         uECC_p256(), context);
  return result;
}

// BoringSSL as the reference: the public point of d (x || y), and ECDH.
class BoringSslP256 {
 public:
  BoringSslP256() : group_(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)) {}
  ~BoringSslP256() { EC_GROUP_free(group_); }

  std::string PublicKey(const std::string& private_key) {
    BIGNUM* d = BN_bin2bn(U8(private_key), private_key.size(), nullptr);
    EC_POINT* point = EC_POINT_new(group_);
    std::string out;
    if (EC_POINT_mul(group_, point, d, nullptr, nullptr, nullptr)) out = Encode(point);
    EC_POINT_free(point);
    BN_free(d);
    return out;
  }

  // "" when BoringSSL refuses the peer point or the key.
  std::string Ecdh(const std::string& peer, const std::string& private_key) {
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* d = BN_bin2bn(U8(private_key), private_key.size(), nullptr);
    EC_POINT* point = EC_POINT_new(group_);
    const std::string octets = "\x04" + peer;
    std::string out;
    if (EC_KEY_set_private_key(key, d) &&
        EC_POINT_oct2point(group_, point, U8(octets), octets.size(), nullptr)) {
      out.resize(32);
      if (ECDH_compute_key(out.data(), out.size(), point, key, nullptr) != 32) out.clear();
    }
    EC_POINT_free(point);
    BN_free(d);
    EC_KEY_free(key);
    return out;
  }

 private:
  std::string Encode(const EC_POINT* point) {
    uint8_t octets[65];
    if (EC_POINT_point2oct(group_, point, POINT_CONVERSION_UNCOMPRESSED, octets, sizeof(octets),
                           nullptr) != sizeof(octets)) {
      return "";
    }
    return std::string(reinterpret_cast<char*>(octets) + 1, 64);
  }

  EC_GROUP* group_;
};

// A random source the hook reads: scripted values first, then a generator.
struct RandomScript {
  std::vector<std::string> draws;
  size_t calls = 0;
  bool fail = false;
  std::mt19937 random{7};
};

int ScriptedHook(uint8_t* destination, unsigned length, void* context) {
  RandomScript* script = static_cast<RandomScript*>(context);
  const size_t call = script->calls++;
  if (script->fail) return 0;
  if (call < script->draws.size()) {
    EXPECT_EQ(script->draws[call].size(), length);
    memcpy(destination, script->draws[call].data(), length);
    return 1;
  }
  for (unsigned i = 0; i < length; ++i) destination[i] = static_cast<uint8_t>(script->random());
  return 1;
}

class P256CurveTest : public ::testing::Test {
 protected:
  void SetUp() override { uECC_set_random_hook(&ScriptedHook); }
  void TearDown() override { uECC_set_random_hook(nullptr); }

  BoringSslP256 reference_;
};

TEST_F(P256CurveTest, KeyLengths) {
  EXPECT_EQ(uECC_private_key_length(uECC_p256()), 32);
  EXPECT_EQ(uECC_public_key_length(uECC_p256()), 64);
}

// RFC 5903, section 8.1.
TEST_F(P256CurveTest, Rfc5903Vectors) {
  const std::string i = fromHex("C88F01F510D9AC3F70A292DAA2316DE544E9AAB8AFE84049C62A9C57862D1433");
  const std::string r = fromHex("C6EF9C5D78AE012A011164ACB397CE2088685D8F06BF9BE0B283AB46476BEE53");
  const std::string gi = fromHex(
      "DAD0B65394221CF9B051E1FECA5787D098DFE637FC90B9EF945D0C3772581180"
      "5271A0461CDB8252D61F1C456FA3E59AB1F45B33ACCF5F58389E0577B8990BB3");
  const std::string gr = fromHex(
      "D12DFB5289C8D4F81208B70270398C342296970A0BCCB74C736FC7554494BF63"
      "56FBF3CA366CC23E8157854C13C58D6AAC23F046ADA30F8353E74F33039872AB");
  const std::string shared =
      fromHex("D6840F6B42F6EDAFD13116E0E12565202FEF8E9ECE7DCE03812464D04B9442DE");
  EXPECT_EQ(toHex(PublicKey(i)), toHex(gi));
  EXPECT_EQ(toHex(PublicKey(r)), toHex(gr));
  RandomScript script;
  for (void* context : {static_cast<void*>(nullptr), static_cast<void*>(&script)}) {
    SCOPED_TRACE(context == nullptr ? "no random Z" : "random Z");
    const SecretResult a = SharedSecret(gr, i, context);
    const SecretResult b = SharedSecret(gi, r, context);
    EXPECT_EQ(a.ok, 1);
    EXPECT_EQ(b.ok, 1);
    EXPECT_EQ(toHex(a.secret), toHex(shared));
    EXPECT_EQ(toHex(b.secret), toHex(shared));
  }
  EXPECT_EQ(script.calls, 2u);  // one random Z per computation
}

std::string MinusOne(std::string value, int k) {
  // value - k for small k, big-endian.
  int borrow = k;
  for (int at = static_cast<int>(value.size()) - 1; at >= 0 && borrow > 0; --at) {
    int byte = static_cast<uint8_t>(value[at]) - borrow;
    borrow = byte < 0 ? 1 : 0;
    value[at] = static_cast<char>(byte & 0xFF);
  }
  return value;
}

// Keys outside [1, n-1] fail the range check; 1, n-2 and n-1 pass it but
// their ladder meets the point at infinity. Neither case writes a public
// key; the shared secret of an in-range key at infinity is 32 zero bytes.
TEST_F(P256CurveTest, PrivateKeysAtTheEdgesOfTheOrder) {
  const std::string n = fromHex(kOrder);
  const std::string peer = reference_.PublicKey(fromHex(std::string(63, '0') + "7"));
  const struct {
    const char* name;
    std::string key;
    bool in_range;
    bool usable;
  } kCases[] = {
      {"0", std::string(32, '\0'), false, false},
      {"1", fromHex(std::string(63, '0') + "1"), true, false},
      {"2", fromHex(std::string(63, '0') + "2"), true, true},
      {"n-3", MinusOne(n, 3), true, true},
      {"n-2", MinusOne(n, 2), true, false},
      {"n-1", MinusOne(n, 1), true, false},
      {"n", n, false, false},
      {"ff..ff", std::string(32, '\xff'), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string ours = PublicKey(c.key);
    EXPECT_EQ(!ours.empty(), c.usable);
    if (c.usable) {
      EXPECT_EQ(toHex(ours), toHex(reference_.PublicKey(c.key)));
    }
    const SecretResult secret = SharedSecret(peer, c.key);
    EXPECT_EQ(secret.ok, c.usable ? 1 : 0);
    if (c.usable) {
      EXPECT_EQ(toHex(secret.secret), toHex(reference_.Ecdh(peer, c.key)));
    } else {
      EXPECT_EQ(secret.secret, std::string(32, c.in_range ? '\0' : '\x77'));
    }
  }
}

TEST_F(P256CurveTest, AgreesWithBoringSslOnRandomKeys) {
  std::mt19937 random(256);
  RandomScript script;
  for (int i = 0; i < 40; ++i) {
    const std::string a = RandomBytes(random, 32);
    const std::string b = RandomBytes(random, 32);
    const std::string public_a = PublicKey(a);
    const std::string public_b = PublicKey(b);
    ASSERT_EQ(toHex(public_a), toHex(reference_.PublicKey(a)));
    ASSERT_EQ(toHex(public_b), toHex(reference_.PublicKey(b)));
    const SecretResult ab = SharedSecret(public_b, a, i % 2 ? &script : nullptr);
    const SecretResult ba = SharedSecret(public_a, b);
    ASSERT_EQ(ab.ok, 1);
    ASSERT_EQ(ba.ok, 1);
    EXPECT_EQ(ab.secret, ba.secret);
    EXPECT_EQ(toHex(ab.secret), toHex(reference_.Ecdh(public_b, a)));
  }
}

// Arbitrary 64-byte peer values, points with one bit flipped and coordinates
// not below p: refused, as BoringSSL refuses them.
TEST_F(P256CurveTest, RefusesPeerPointsOffTheCurve) {
  std::mt19937 random(64);
  const std::string own = RandomBytes(random, 32);
  const std::string valid = reference_.PublicKey(RandomBytes(random, 32));
  std::vector<std::string> peers;
  for (int i = 0; i < 50; ++i) peers.push_back(RandomBytes(random, 64));
  for (int bit : {0, 7, 100, 255, 256, 300, 511}) {
    std::string flipped = valid;
    flipped[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    peers.push_back(flipped);
  }
  peers.push_back(std::string(64, '\0'));
  peers.push_back(std::string(64, '\xff'));
  peers.push_back(fromHex(kPrime) + valid.substr(32));     // x = p
  peers.push_back(valid.substr(0, 32) + fromHex(kPrime));  // y = p
  for (const std::string& peer : peers) {
    SCOPED_TRACE(toHex(peer));
    const SecretResult ours = SharedSecret(peer, own);
    EXPECT_EQ(ours.ok, 0);
    EXPECT_EQ(ours.secret, std::string(32, '\x77'));
    EXPECT_EQ(reference_.Ecdh(peer, own), "");
  }
  EXPECT_EQ(SharedSecret(valid, own).ok, 1);
}

TEST_F(P256CurveTest, KeyGenerationDrawsThroughTheHook) {
  std::string public_key(64, '\x77');
  std::string private_key(32, '\x77');
  auto generate = [&](void* context) {
    return uECC_generate_key_pair(reinterpret_cast<uint8_t*>(public_key.data()),
                                  reinterpret_cast<uint8_t*>(private_key.data()), uECC_p256(),
                                  context);
  };
  RandomScript script;
  // No context, then no hook: nothing drawn, nothing written.
  EXPECT_EQ(generate(nullptr), 0);
  uECC_set_random_hook(nullptr);
  EXPECT_EQ(generate(&script), 0);
  EXPECT_EQ(script.calls, 0u);
  EXPECT_EQ(private_key, std::string(32, '\x77'));
  uECC_set_random_hook(&ScriptedHook);

  // FF..FF is not below n, zero is refused, 1 gives the point at infinity
  // and is discarded, 5 is kept: four draws of 32 bytes.
  std::string one(32, '\0');
  one[0] = 1;
  std::string five(32, '\0');
  five[0] = 5;
  script.draws = {std::string(32, '\xff'), std::string(32, '\0'), one, five};
  ASSERT_EQ(generate(&script), 1);
  EXPECT_EQ(script.calls, 4u);
  const std::string expected_private = fromHex(std::string(63, '0') + "5");
  EXPECT_EQ(toHex(private_key), toHex(expected_private));
  EXPECT_EQ(toHex(public_key), toHex(reference_.PublicKey(expected_private)));

  // A failing hook ends generation at once.
  RandomScript failing;
  failing.fail = true;
  EXPECT_EQ(generate(&failing), 0);
  EXPECT_EQ(failing.calls, 1u);

  // A source that never yields a value in range gives up after 64 draws.
  RandomScript stuck;
  stuck.draws.assign(100, std::string(32, '\xff'));
  EXPECT_EQ(generate(&stuck), 0);
  EXPECT_EQ(stuck.calls, 64u);

  // Random keys pass the range check and give the same public key.
  for (int i = 0; i < 10; ++i) {
    RandomScript source;
    source.random.seed(i);
    ASSERT_EQ(generate(&source), 1);
    EXPECT_EQ(PublicKey(private_key), public_key);
  }
}

TEST_F(P256CurveTest, SharedSecretWithAFailingRandomZ) {
  std::mt19937 random(11);
  const std::string own = RandomBytes(random, 32);
  const std::string peer = reference_.PublicKey(RandomBytes(random, 32));
  RandomScript failing;
  failing.fail = true;
  const SecretResult refused = SharedSecret(peer, own, &failing);
  EXPECT_EQ(refused.ok, 0);
  EXPECT_EQ(refused.secret, std::string(32, '\x77'));
  // A context without a hook: no random Z, the same secret.
  uECC_set_random_hook(nullptr);
  const SecretResult plain = SharedSecret(peer, own, &failing);
  EXPECT_EQ(plain.ok, 1);
  EXPECT_EQ(toHex(plain.secret), toHex(reference_.Ecdh(peer, own)));
}

// openssl's ECDH on prime256v1: same public keys, same x.
TEST_F(P256CurveTest, AgreesWithOpensslPkeyutlDerive) {
  testing::OpensslCli openssl;
  for (int i = 0; i < 2; ++i) {
    const testing::OpensslEcKey a = openssl.generateEcKey("prime256v1", "a" + std::to_string(i));
    const testing::OpensslEcKey b = openssl.generateEcKey("prime256v1", "b" + std::to_string(i));
    ASSERT_FALSE(a.private_pem.empty());
    ASSERT_FALSE(b.private_pem.empty());
    const std::string private_a =
        std::string(32 - a.private_scalar.size(), '\0') + a.private_scalar;
    ASSERT_EQ(b.public_point.size(), 65u);
    EXPECT_EQ(toHex(PublicKey(private_a)), toHex(a.public_point.substr(1)));
    const SecretResult ours = SharedSecret(b.public_point.substr(1), private_a);
    ASSERT_EQ(ours.ok, 1);
    EXPECT_EQ(toHex(ours.secret), toHex(openssl.deriveSharedSecret(a.private_pem, b.public_pem)));
  }
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
