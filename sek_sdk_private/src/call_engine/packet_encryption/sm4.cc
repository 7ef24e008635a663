#include "sek_sdk_private/src/call_engine/packet_encryption/sm4.h"

#include <cstring>

namespace qovix {
namespace rtc {
namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xa3b1bac6u, 0x56aa3350u, 0x677d9197u, 0xb27022dcu};

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t tau(uint32_t x) {
  return (static_cast<uint32_t>(kSbox[(x >> 24) & 0xff]) << 24) |
         (static_cast<uint32_t>(kSbox[(x >> 16) & 0xff]) << 16) |
         (static_cast<uint32_t>(kSbox[(x >> 8) & 0xff]) << 8) |
         static_cast<uint32_t>(kSbox[x & 0xff]);
}

// The round transform T = L(tau(x)) and the key schedule's T' = L'(tau(x)).
uint32_t roundT(uint32_t x) {
  const uint32_t b = tau(x);
  return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}

uint32_t keyT(uint32_t x) {
  const uint32_t b = tau(x);
  return b ^ rotl(b, 13) ^ rotl(b, 23);
}

// Fixed parameter CK[i]: byte j is (4i + j) * 7 mod 256.
uint32_t ck(int i) {
  uint32_t word = 0;
  for (int j = 0; j < 4; ++j) word = (word << 8) | (static_cast<uint32_t>((4 * i + j) * 7) & 0xffu);
  return word;
}

// The legacy mode's word order: little-endian.
uint32_t loadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void storeWord(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void Sm4Context::setKey(const uint8_t* key) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = loadWord(key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    const uint32_t next = k[0] ^ keyT(k[1] ^ k[2] ^ k[3] ^ ck(i));
    round_keys_[i] = next;
    k[0] = k[1];
    k[1] = k[2];
    k[2] = k[3];
    k[3] = next;
  }
  key_set_ = true;
}

void Sm4Context::clearKey() {
  // Volatile writes so the wipe is not optimised away.
  volatile uint32_t* keys = round_keys_;
  for (int i = 0; i < 32; ++i) keys[i] = 0;
  key_set_ = false;
}

void Sm4Context::crypt(const uint8_t* in, uint8_t* out, bool decrypt) const {
  uint32_t x[4];
  for (int i = 0; i < 4; ++i) x[i] = loadWord(in + 4 * i);
  for (int i = 0; i < 32; ++i) {
    const uint32_t rk = round_keys_[decrypt ? 31 - i : i];
    const uint32_t next = x[0] ^ roundT(x[1] ^ x[2] ^ x[3] ^ rk);
    x[0] = x[1];
    x[1] = x[2];
    x[2] = x[3];
    x[3] = next;
  }
  // Output X35, X34, X33, X32.
  for (int i = 0; i < 4; ++i) storeWord(x[3 - i], out + 4 * i);
}

void Sm4Context::encryptBlock(const uint8_t* in, uint8_t* out) const { crypt(in, out, false); }

void Sm4Context::decryptBlock(const uint8_t* in, uint8_t* out) const { crypt(in, out, true); }

int sm4EncryptEcb(const Sm4Context& context, const uint8_t* in, size_t len, uint8_t* out,
                  size_t out_capacity) {
  if (len == 0 || !context.keySet()) return -1;
  const size_t pad = Sm4Context::kBlockSize - len % Sm4Context::kBlockSize;
  const size_t total = len + pad;
  if (total > out_capacity || total > 0x7fffffff) return -1;
  const size_t whole = len - len % Sm4Context::kBlockSize;
  for (size_t offset = 0; offset < whole; offset += Sm4Context::kBlockSize)
    context.encryptBlock(in + offset, out + offset);
  uint8_t last[Sm4Context::kBlockSize];
  const size_t tail = len - whole;
  if (tail > 0) std::memcpy(last, in + whole, tail);
  std::memset(last + tail, static_cast<int>(pad), Sm4Context::kBlockSize - tail);
  context.encryptBlock(last, out + whole);
  return static_cast<int>(total);
}

int sm4DecryptEcb(const Sm4Context& context, const uint8_t* in, size_t len, uint8_t* out,
                  size_t out_capacity) {
  if (len < Sm4Context::kBlockSize || !context.keySet()) return -1;
  const size_t whole = len - len % Sm4Context::kBlockSize;
  if (whole > out_capacity || whole > 0x7fffffff) return -1;
  for (size_t offset = 0; offset < whole; offset += Sm4Context::kBlockSize)
    context.decryptBlock(in + offset, out + offset);
  const size_t pad = out[whole - 1];
  // A padding byte that would leave nothing keeps the padded length, as
  // older peers do; the header's length decides what is used.
  return static_cast<int>(whole > pad ? whole - pad : whole);
}

}  // namespace rtc
}  // namespace qovix
