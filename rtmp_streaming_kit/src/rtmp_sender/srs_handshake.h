#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_HANDSHAKE_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_HANDSHAKE_H_

// The plain RTMP handshake (version 3, no digests): C0C1, S0S1S2 and C2.
//
//   SrsHandshakeBytes bytes;
//   SrsSimpleHandshake handshake;
//   if (int ret = handshake.clientHandshake(&bytes, &socket); ret != 0) return ret;
//
// The client sends 1537 bytes, reads 3073 and sends 1536; the server side
// reads 1537, sends 3073 and reads 1536. A buffer, once there, is never
// replaced, so one object serves one handshake. Random fields come from a
// generator of this object seeded from the system's secure source, so two
// connections never send the same bytes.
//
// Runs on the thread that drives the connection; blocks up to the stream's
// time-outs.

#include <cstdint>
#include <memory>

namespace qovix {
namespace rtmp {

class ISrsProtocolReaderWriter;

constexpr int kSrsHandshakeBlock = 1536;
constexpr int kSrsErrorHandshakeClientVersion = 2000;
constexpr int kSrsErrorHandshakeServerVersion = 2016;

class SrsHandshakeBytes {
 public:
  SrsHandshakeBytes();
  virtual ~SrsHandshakeBytes() = default;
  SrsHandshakeBytes(const SrsHandshakeBytes&) = delete;
  SrsHandshakeBytes& operator=(const SrsHandshakeBytes&) = delete;

  // Each read takes exactly its block with readFully; the reader's code on
  // failure (the block stays with what was read).
  virtual int readC0C1(ISrsProtocolReaderWriter* io);
  virtual int readS0S1S2(ISrsProtocolReaderWriter* io);
  virtual int readC2(ISrsProtocolReaderWriter* io);
  // C0 = 3, C1 time and the next 4 bytes zero, the rest random.
  virtual int createC0C1();
  // S0 = 3, S1 time = now, S1 bytes 4..7 = C1's time when C0C1 is here, S2 =
  // `c1` (1536 bytes) when given; random elsewhere.
  virtual int createS0S1S2(const char* c1);
  // From S1: its time, zero, then S1's bytes 8..1535.
  virtual int createC2();

  std::unique_ptr<char[]> c0c1;    // 1537 bytes
  std::unique_ptr<char[]> s0s1s2;  // 3073 bytes
  std::unique_ptr<char[]> c2;      // 1536 bytes

 private:
  // Every byte in 15..240.
  void fillRandom(char* bytes, int size);

  uint64_t random_state_;
};

class SrsSimpleHandshake {
 public:
  virtual ~SrsSimpleHandshake() = default;
  // 2000 when the client's version is not 3.
  virtual int serverHandshake(SrsHandshakeBytes* bytes, ISrsProtocolReaderWriter* io);
  // 2016 when the server's version is not 3 (found after all of S0S1S2 was
  // read, before C2 is sent).
  virtual int clientHandshake(SrsHandshakeBytes* bytes, ISrsProtocolReaderWriter* io);
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_HANDSHAKE_H_
