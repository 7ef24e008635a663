#include "qovix_universal_transport/zorvat/core/security/sha224.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "qovix_universal_transport/zorvat/core/security/secure_memory.h"

namespace qovix {
namespace zorvat {
namespace {

// SHA-224 initial hash value (FIPS 180-4, 5.3.2).
constexpr uint32_t kSha224Initial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                        0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// SHA-224/256 round constants (FIPS 180-4, 4.2.2).
constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t RotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void StoreBigEndian32(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The compression function in plain C.
void TransformPortable(uint32_t* state, const uint8_t* blocks, size_t count) {
  uint32_t w[64];
  ScopedWipe wipe_schedule(w);
  for (size_t block = 0; block < count; ++block, blocks += kSha224BlockSize) {
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
             g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
      const uint32_t choice = (e & f) ^ (~e & g);
      const uint32_t t1 = h + sum1 + choice + kRoundConstants[t] + w[t];
      const uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
      const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
      const uint32_t t2 = sum0 + majority;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The compression function on the SHA extensions of x86 (two rounds per
// instruction). The state is kept as the register pair ABEF / CDGH the
// instructions work on.
__attribute__((target("sha,sse4.1,ssse3"))) void TransformShaNi(uint32_t* state,
                                                                const uint8_t* blocks,
                                                                size_t count) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (size_t block = 0; block < count; ++block, blocks += kSha224BlockSize) {
    const __m128i abef_saved = abef;
    const __m128i cdgh_saved = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)),
                              byte_swap);
    }
    // Group g runs rounds 4g to 4g + 3 with the schedule words w[g % 4], and
    // prepares the words of later groups on the way.
    for (int g = 0; g < 16; ++g) {
      __m128i message = _mm_add_epi32(
          w[g % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      if (g >= 3 && g <= 14) {
        __m128i& next = w[(g + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[g % 4], w[(g + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, w[g % 4]);
      }
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
      if (g >= 1 && g <= 12) w[(g + 3) % 4] = _mm_sha256msg1_epu32(w[(g + 3) % 4], w[g % 4]);
    }
    abef = _mm_add_epi32(abef, abef_saved);
    cdgh = _mm_add_epi32(cdgh, cdgh_saved);
    for (__m128i& words : w) words = _mm_setzero_si128();
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool CpuHasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = ecx & (1u << 9);
  const bool sse41 = ecx & (1u << 19);
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return ssse3 && sse41 && (ebx & (1u << 29));
}
#else
bool CpuHasShaExtensions() { return false; }
void TransformShaNi(uint32_t*, const uint8_t*, size_t) {}
#endif

std::atomic<bool> g_force_portable{false};

}  // namespace

void Sha224Init(Sha224Context* context) {
  context->total = 0;
  context->buffered = 0;
  memset(context->block, 0, sizeof(context->block));
  memcpy(context->state, kSha224Initial, sizeof(kSha224Initial));
}

void Sha224Transform(Sha224Context* context, const uint8_t* blocks, size_t count) {
  static const bool kHardware = CpuHasShaExtensions();
  if (kHardware && !g_force_portable.load(std::memory_order_relaxed)) {
    TransformShaNi(context->state, blocks, count);
  } else {
    TransformPortable(context->state, blocks, count);
  }
  context->total += kSha224BlockSize * count;
}

void Sha224UsePortableForTest(bool portable) { g_force_portable.store(portable); }

void Sha224Update(Sha224Context* context, const void* data, size_t length) {
  if (length == 0) return;
  const uint8_t* input = static_cast<const uint8_t*>(data);
  if (context->buffered > 0) {
    const size_t take = std::min<size_t>(length, kSha224BlockSize - context->buffered);
    memcpy(context->block + context->buffered, input, take);
    context->buffered += static_cast<uint32_t>(take);
    input += take;
    length -= take;
    if (context->buffered < kSha224BlockSize) return;
    Sha224Transform(context, context->block, 1);
    context->buffered = 0;
  }
  const size_t whole = length / kSha224BlockSize;
  if (whole > 0) {
    Sha224Transform(context, input, whole);
    input += whole * kSha224BlockSize;
    length -= whole * kSha224BlockSize;
  }
  if (length > 0) {
    memcpy(context->block, input, length);
    context->buffered = static_cast<uint32_t>(length);
  }
}

void Sha224Final(Sha224Context* context, uint8_t* digest) {
  const uint32_t n = context->buffered;
  // Counted in 64 bits: a 32-bit byte count would give wrong digests from
  // 512 MiB on.
  const uint64_t bit_length = (context->total + n) * 8;
  const size_t padded = n < 56 ? kSha224BlockSize : 2 * kSha224BlockSize;
  context->block[n] = 0x80;
  memset(context->block + n + 1, 0, padded - 8 - (n + 1));
  for (int i = 0; i < 8; ++i) {
    context->block[padded - 1 - i] = static_cast<uint8_t>(bit_length >> (8 * i));
  }
  Sha224Transform(context, context->block, padded / kSha224BlockSize);
  for (size_t i = 0; i < kSha224DigestSize / 4; ++i) {
    StoreBigEndian32(context->state[i], digest + 4 * i);
  }
  WipeMemory(context, sizeof(*context));
}

void Sha224(const void* data, size_t length, uint8_t* digest) {
  Sha224Context context;
  Sha224Init(&context);
  Sha224Update(&context, data, length);
  Sha224Final(&context, digest);
}

void HmacSha224Init(HmacSha224Context* context, const void* key, size_t key_length) {
  uint8_t block_key[kSha224BlockSize] = {};
  ScopedWipe wipe_block_key(block_key);
  if (key_length > kSha224BlockSize) {
    Sha224(key, key_length, block_key);
  } else if (key_length > 0) {
    memcpy(block_key, key, key_length);
  }
  for (size_t i = 0; i < kSha224BlockSize; ++i) {
    context->inner_pad[i] = block_key[i] ^ 0x36;
    context->outer_pad[i] = block_key[i] ^ 0x5C;
  }
  Sha224Init(&context->keyed_inner);
  Sha224Update(&context->keyed_inner, context->inner_pad, kSha224BlockSize);
  Sha224Init(&context->keyed_outer);
  Sha224Update(&context->keyed_outer, context->outer_pad, kSha224BlockSize);
  HmacSha224Reset(context);
}

void HmacSha224Update(HmacSha224Context* context, const void* data, size_t length) {
  Sha224Update(&context->inner, data, length);
}

void HmacSha224Final(HmacSha224Context* context, uint8_t* mac, size_t length) {
  uint8_t digest[kSha224DigestSize];
  ScopedWipe wipe_digest(digest);
  Sha224Final(&context->inner, digest);
  Sha224Update(&context->outer, digest, sizeof(digest));
  Sha224Final(&context->outer, digest);
  memcpy(mac, digest, std::min(length, sizeof(digest)));
}

void HmacSha224Reset(HmacSha224Context* context) {
  context->inner = context->keyed_inner;
  context->outer = context->keyed_outer;
}

void HmacSha224Wipe(HmacSha224Context* context) { WipeMemory(context, sizeof(*context)); }

void HmacSha224(const void* key, size_t key_length, const void* data, size_t data_length,
                uint8_t* mac, size_t length) {
  HmacSha224Context context;
  HmacSha224Init(&context, key, key_length);
  HmacSha224Update(&context, data, data_length);
  HmacSha224Final(&context, mac, length);
  HmacSha224Wipe(&context);
}

bool HkdfSha224(uint8_t* output, size_t length, const void* key_input, size_t key_input_length,
                const void* data_input, size_t data_input_length, const void* info,
                size_t info_length) {
  if (length > kHkdfSha224MaxOutput) return false;
  uint8_t prk[kSha224DigestSize];
  ScopedWipe wipe_prk(prk);
  HmacSha224(key_input, key_input_length, data_input, data_input_length, prk, sizeof(prk));
  if (length == 0) return true;

  HmacSha224Context context;
  ScopedWipe wipe_context(context);
  HmacSha224Init(&context, prk, sizeof(prk));
  uint8_t block[kSha224DigestSize];
  ScopedWipe wipe_block(block);
  size_t written = 0;
  for (uint32_t i = 1; written < length; ++i) {
    if (i > 1) {
      HmacSha224Reset(&context);
      HmacSha224Update(&context, block, sizeof(block));
    }
    HmacSha224Update(&context, info, info_length);
    const uint8_t counter = static_cast<uint8_t>(i);
    HmacSha224Update(&context, &counter, 1);
    HmacSha224Final(&context, block, sizeof(block));
    const size_t take = std::min(length - written, sizeof(block));
    memcpy(output + written, block, take);
    written += take;
  }
  return true;
}

}  // namespace zorvat
}  // namespace qovix
