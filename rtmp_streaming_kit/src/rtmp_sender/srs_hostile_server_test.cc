// The wire layer against a server that misbehaves: every case must end in
// an error code within the read time-out, with memory bounded (ASan watches
// the allocations).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_handshake.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_packets.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_protocol.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"
#include "testing/rtmp_server/hostile_rtmp_server.h"

namespace qovix {
namespace rtmp {
namespace {

using testing::bigEndian;
using testing::HostileScript;
using testing::rtmpChunks;

struct Outcome {
  int handshake = -1;
  int recv = -1;   // the code that ended the reading (0: a decode did)
  int decode = 0;  // the first decode failure
  int messages = 0;
};

// Connects, shakes hands and reads (decoding each message) until a failure.
Outcome runClient(uint16_t port, int64_t recv_timeout_us) {
  Outcome outcome;
  SimpleSocketStream socket;
  EXPECT_EQ(socket.createSocket(), kSrsSuccess);
  EXPECT_EQ(socket.connect("127.0.0.1", port), kSrsSuccess);
  socket.setRecvTimeout(recv_timeout_us);
  socket.setSendTimeout(recv_timeout_us);
  SrsHandshakeBytes bytes;
  outcome.handshake = SrsSimpleHandshake().clientHandshake(&bytes, &socket);
  if (outcome.handshake != kSrsSuccess) return outcome;
  SrsProtocol protocol(&socket);
  for (;;) {
    std::unique_ptr<SrsCommonMessage> msg;
    outcome.recv = protocol.recvMessage(&msg);
    if (outcome.recv != kSrsSuccess) return outcome;
    ++outcome.messages;
    std::unique_ptr<SrsPacket> packet;
    const int ret = protocol.decodeMessage(msg.get(), &packet);
    if (ret != kSrsSuccess) {
      outcome.decode = ret;
      return outcome;
    }
  }
}

std::string deepAmf(int depth) {
  std::string body = std::string("\x02\x00\x08", 3) + "onStatus" + std::string(9, '\0');
  for (int i = 0; i < depth; ++i)
    body += std::string(
        "\x03\x00\x01"
        "a",
        4);
  return body;
}

std::string manyPartials(int count) {
  std::string wire;
  wire.reserve(static_cast<size_t>(count) * 142);
  const std::string data(128, 'p');
  for (int i = 0; i < count; ++i) {
    const int id = 64 + i;
    wire.push_back(1);  // fmt 0, three-byte basic header
    wire.push_back(static_cast<char>((id - 64) & 0xFF));
    wire.push_back(static_cast<char>((id - 64) >> 8));
    wire += bigEndian(0, 3) + bigEndian(200, 3) + std::string("\x09\x00\x00\x00\x00", 5) + data;
  }
  return wire;
}

TEST(SrsHostileServerTest, EveryCaseEndsInAnError) {
  std::string wrong_version(3073, '\x10');
  wrong_version[0] = 6;
  const std::string ping = rtmpChunks(2, 4, bigEndian(6, 2) + bigEndian(0x0A0B0C0D, 4));
  const struct {
    const char* name;
    HostileScript script;
    int handshake;
    int recv;
    int decode;
  } cases[] = {
      {"S0 is 6",
       {HostileScript::kCustom, wrong_version, "", 0, false},
       kSrsErrorHandshakeServerVersion,
       -1,
       0},
      {"short S0S1S2",
       {HostileScript::kCustom, std::string(3000, '\3'), "", 0, true},
       kSrsErrorSocketRead,
       -1,
       0},
      {"close after C0C1",
       {HostileScript::kCloseAfterC0C1, "", "", 0, false},
       kSrsErrorSocketRead,
       -1,
       0},
      {"16,777,215-byte message",
       {HostileScript::kPlain, "",
        std::string("\x04", 1) + bigEndian(0, 3) + bigEndian(0xFFFFFF, 3) +
            std::string("\x09\x00\x00\x00\x00", 5),
        0, false},
       kSrsSuccess,
       kSrsErrorChunkCap,
       0},
      {"AMF 10,000 deep",
       {HostileScript::kPlain, "", rtmpChunks(3, 20, deepAmf(10000)), 0, true},
       kSrsSuccess,
       kSrsSuccess,
       kSrsErrorAmf0Decode},
      {"65,000 chunk ids with partials",
       {HostileScript::kPlain, "", manyPartials(65000), 0, false},
       kSrsSuccess,
       kSrsErrorChunkCap,
       0},
      {"fmt 1 first chunk",
       {HostileScript::kPlain, "",
        std::string("\x45", 1) + bigEndian(0, 3) + bigEndian(4, 3) +
            "\x09"
            "abcd",
        0, false},
       kSrsSuccess,
       kSrsErrorChunkFmt,
       0},
      {"chunk size 64",
       {HostileScript::kPlain, "", rtmpChunks(2, 1, bigEndian(64, 4)), 0, false},
       kSrsSuccess,
       kSrsErrorChunkSize,
       0},
      {"pings then close",
       {HostileScript::kPlain, "", ping + ping, 0, true},
       kSrsSuccess,
       kSrsErrorSocketRead,
       0},
      {"window then data then close",
       {HostileScript::kPlain, "",
        rtmpChunks(2, 5, bigEndian(1000, 4)) + rtmpChunks(4, 8, std::string(600, 'a')), 0, true},
       kSrsSuccess,
       kSrsErrorSocketRead,
       0},
      {"one byte per second",
       {HostileScript::kPlain, "", rtmpChunks(4, 8, std::string(200, 'a')), 1000, false},
       kSrsSuccess,
       kSrsErrorSocketTimeout,
       0},
  };
  for (const auto& c : cases) {
    testing::HostileRtmpServer server;
    ASSERT_TRUE(server.start(c.script)) << c.name;
    const Outcome outcome = runClient(server.port(), 300 * 1000);
    EXPECT_EQ(outcome.handshake, c.handshake) << c.name;
    EXPECT_EQ(outcome.recv, c.recv) << c.name;
    EXPECT_EQ(outcome.decode, c.decode) << c.name;
    // The client's socket is closed: the server sees the end.
    const std::string sent = server.receivedAtEnd();
    server.stop();
    if (c.handshake != kSrsSuccess) {
      EXPECT_EQ(sent, "") << c.name << ": nothing, not even C2, follows a refused handshake";
    }
    if (c.script.after.find(ping) == 0) {
      // Both pings answered with their timestamp.
      const std::string pong = rtmpChunks(2, 4, bigEndian(7, 2) + bigEndian(0x0A0B0C0D, 4));
      EXPECT_EQ(sent, pong + pong) << c.name;
    }
    if (std::string(c.name).find("window") == 0) {
      // An acknowledgement: fmt 0 on chunk stream 2, 4 bytes of type 3.
      EXPECT_EQ(sent.substr(0, 12), std::string("\x02\0\0\0\0\0\x04\x03\0\0\0\0", 12)) << c.name;
    }
  }
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
