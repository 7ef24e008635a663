#include "rtmp_streaming_kit/src/rtmp_sender/srs_handshake.h"

#include <cstring>
#include <ctime>

#include "platform/boringssl/boringssl.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_io.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"

#include <openssl/rand.h>

namespace qovix {
namespace rtmp {
namespace {

constexpr int kC0C1Size = 1 + kSrsHandshakeBlock;
constexpr int kS0S1S2Size = 1 + 2 * kSrsHandshakeBlock;
constexpr char kPlainVersion = 3;

void putBigEndian32(char* p, uint32_t value) {
  p[0] = static_cast<char>(value >> 24);
  p[1] = static_cast<char>(value >> 16);
  p[2] = static_cast<char>(value >> 8);
  p[3] = static_cast<char>(value);
}

int readBlock(ISrsProtocolReaderWriter* io, std::unique_ptr<char[]>* block, int size,
              const char* failure) {
  if (*block) return kSrsSuccess;
  block->reset(new char[static_cast<size_t>(size)]());
  int nread = 0;
  const int ret = io->readFully(block->get(), size, &nread);
  if (ret != kSrsSuccess) srsWarn(failure, ret);
  return ret;
}

int writeBlock(ISrsProtocolReaderWriter* io, const char* block, int size, const char* failure) {
  int written = 0;
  const int ret = io->write(block, size, &written);
  if (ret != kSrsSuccess) srsWarn(failure, ret);
  return ret;
}

}  // namespace

SrsHandshakeBytes::SrsHandshakeBytes() : random_state_(0) {
  uint8_t seed[sizeof(random_state_)] = {};
  if (RAND_bytes(seed, sizeof(seed)) != 1) {
    // The secure source failing is not a reason to refuse a connection; the
    // fields are padding to the peer, only their sameness across runs hurts.
    random_state_ = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(this);
  } else {
    memcpy(&random_state_, seed, sizeof(seed));
  }
}

void SrsHandshakeBytes::fillRandom(char* bytes, int size) {
  for (int i = 0; i < size; ++i) {
    // splitmix64: a cheap generator with well-mixed output bits.
    uint64_t z = (random_state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    bytes[i] = static_cast<char>(15 + (z >> 33) % 226);
  }
}

int SrsHandshakeBytes::readC0C1(ISrsProtocolReaderWriter* io) {
  return readBlock(io, &c0c1, kC0C1Size, "read c0c1 failed. ret=%d");
}

int SrsHandshakeBytes::readS0S1S2(ISrsProtocolReaderWriter* io) {
  return readBlock(io, &s0s1s2, kS0S1S2Size, "read s0s1s2 failed. ret=%d");
}

int SrsHandshakeBytes::readC2(ISrsProtocolReaderWriter* io) {
  return readBlock(io, &c2, kSrsHandshakeBlock, "read c2 failed. ret=%d");
}

int SrsHandshakeBytes::createC0C1() {
  if (c0c1) return kSrsSuccess;
  c0c1.reset(new char[kC0C1Size]);
  fillRandom(c0c1.get(), kC0C1Size);
  c0c1[0] = kPlainVersion;
  memset(c0c1.get() + 1, 0, 8);
  return kSrsSuccess;
}

int SrsHandshakeBytes::createS0S1S2(const char* c1) {
  if (s0s1s2) return kSrsSuccess;
  s0s1s2.reset(new char[kS0S1S2Size]);
  fillRandom(s0s1s2.get(), kS0S1S2Size);
  s0s1s2[0] = kPlainVersion;
  putBigEndian32(s0s1s2.get() + 1, static_cast<uint32_t>(time(nullptr)));
  if (c0c1) memcpy(s0s1s2.get() + 5, c0c1.get() + 1, 4);
  if (c1 != nullptr) memcpy(s0s1s2.get() + 1 + kSrsHandshakeBlock, c1, kSrsHandshakeBlock);
  return kSrsSuccess;
}

int SrsHandshakeBytes::createC2() {
  if (c2) return kSrsSuccess;
  c2.reset(new char[kSrsHandshakeBlock]());
  if (s0s1s2) {
    memcpy(c2.get(), s0s1s2.get() + 1, 4);
    memcpy(c2.get() + 8, s0s1s2.get() + 9, kSrsHandshakeBlock - 8);
  } else if (c0c1) {
    memcpy(c2.get(), c0c1.get() + 1, 4);
  }
  return kSrsSuccess;
}

int SrsSimpleHandshake::clientHandshake(SrsHandshakeBytes* bytes, ISrsProtocolReaderWriter* io) {
  int ret = bytes->createC0C1();
  if (ret != kSrsSuccess) return ret;
  ret = writeBlock(io, bytes->c0c1.get(), kC0C1Size, "write c0c1 failed. ret=%d");
  if (ret != kSrsSuccess) return ret;
  ret = bytes->readS0S1S2(io);
  if (ret != kSrsSuccess) return ret;
  if (bytes->s0s1s2[0] != kPlainVersion) {
    srsWarn("handshake failed, plain text required. ret=%d", kSrsErrorHandshakeServerVersion);
    return kSrsErrorHandshakeServerVersion;
  }
  ret = bytes->createC2();
  if (ret != kSrsSuccess) return ret;
  // C2 echoes S1 whole.
  memcpy(bytes->c2.get(), bytes->s0s1s2.get() + 1, kSrsHandshakeBlock);
  ret = writeBlock(io, bytes->c2.get(), kSrsHandshakeBlock,
                   "simple handshake write c2 failed. ret=%d");
  if (ret != kSrsSuccess) return ret;
  srsTrace("simple handshake success.");
  return kSrsSuccess;
}

int SrsSimpleHandshake::serverHandshake(SrsHandshakeBytes* bytes, ISrsProtocolReaderWriter* io) {
  int ret = bytes->readC0C1(io);
  if (ret != kSrsSuccess) return ret;
  if (bytes->c0c1[0] != kPlainVersion) {
    srsWarn("only support rtmp plain text. ret=%d", kSrsErrorHandshakeClientVersion);
    return kSrsErrorHandshakeClientVersion;
  }
  ret = bytes->createS0S1S2(bytes->c0c1.get() + 1);
  if (ret != kSrsSuccess) return ret;
  ret = writeBlock(io, bytes->s0s1s2.get(), kS0S1S2Size,
                   "simple handshake send s0s1s2 failed. ret=%d");
  if (ret != kSrsSuccess) return ret;
  ret = bytes->readC2(io);
  if (ret != kSrsSuccess) return ret;
  srsTrace("simple handshake success.");
  return kSrsSuccess;
}

}  // namespace rtmp
}  // namespace qovix
