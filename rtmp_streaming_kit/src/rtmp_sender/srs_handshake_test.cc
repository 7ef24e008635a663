#include "rtmp_streaming_kit/src/rtmp_sender/srs_handshake.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_error.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_log.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_socket_stream.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace rtmp {
namespace {

// Two socket streams joined back to back.
struct Link {
  Link() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client.attach(fds[0]);
    server.attach(fds[1]);
    client.setRecvTimeout(5000000);
    server.setRecvTimeout(5000000);
  }
  SimpleSocketStream client;
  SimpleSocketStream server;
};

std::string block(const std::unique_ptr<char[]>& bytes, int offset, int size) {
  return std::string(bytes.get() + offset, static_cast<size_t>(size));
}

TEST(SrsHandshakeTest, ClientAndServerExchangeEchoedBlocks) {
  Link link;
  SrsHandshakeBytes client_bytes;
  SrsHandshakeBytes server_bytes;
  int server_ret = -1;
  std::thread server(
      [&] { server_ret = SrsSimpleHandshake().serverHandshake(&server_bytes, &link.server); });
  EXPECT_EQ(SrsSimpleHandshake().clientHandshake(&client_bytes, &link.client), kSrsSuccess);
  server.join();
  ASSERT_EQ(server_ret, kSrsSuccess);
  EXPECT_EQ(link.client.getSendBytes(), 1537 + 1536);
  EXPECT_EQ(link.client.getRecvBytes(), 3073);

  const std::string c1 = block(client_bytes.c0c1, 1, 1536);
  EXPECT_EQ(client_bytes.c0c1[0], 3);
  EXPECT_EQ(c1.substr(0, 8), std::string(8, '\0'));
  for (size_t i = 8; i < c1.size(); ++i) {
    const auto b = static_cast<uint8_t>(c1[i]);
    ASSERT_TRUE(b >= 15 && b <= 240) << "byte " << i << " is " << int(b);
  }
  EXPECT_EQ(block(server_bytes.c0c1, 0, 1537), block(client_bytes.c0c1, 0, 1537));
  // S2 echoes C1, S1 bytes 4..7 carry C1's time, C2 echoes S1.
  const std::string s1 = block(server_bytes.s0s1s2, 1, 1536);
  EXPECT_EQ(block(server_bytes.s0s1s2, 1537, 1536), c1);
  EXPECT_EQ(s1.substr(4, 4), c1.substr(0, 4));
  EXPECT_EQ(block(client_bytes.c2, 0, 1536), s1);
  EXPECT_EQ(block(server_bytes.c2, 0, 1536), s1);

  // A second object draws other random bytes; creating again keeps the first.
  SrsHandshakeBytes other;
  ASSERT_EQ(other.createC0C1(), kSrsSuccess);
  EXPECT_NE(block(other.c0c1, 9, 1528), c1.substr(8));
  const std::string before = block(other.c0c1, 0, 1537);
  ASSERT_EQ(other.createC0C1(), kSrsSuccess);
  EXPECT_EQ(block(other.c0c1, 0, 1537), before);
}

// A server that reads C0C1, answers with `s0s1s2` (may be short or empty),
// closes its sending side and keeps what the client sends afterwards.
void runScriptedServer(int fd, const std::string& s0s1s2, std::string* after) {
  std::string c0c1(1537, '\0');
  size_t got = 0;
  while (got < c0c1.size()) {
    const ssize_t n = recv(fd, c0c1.data() + got, c0c1.size() - got, 0);
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
  size_t sent = 0;
  while (sent < s0s1s2.size()) {
    const ssize_t n = send(fd, s0s1s2.data() + sent, s0s1s2.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);  // nothing more comes: a short block ends in the client's read
  char piece[4096];
  for (;;) {  // what the client sends after S0S1S2, up to its close
    const ssize_t n = recv(fd, piece, sizeof(piece), 0);
    if (n <= 0) return;
    after->append(piece, static_cast<size_t>(n));
  }
}

TEST(SrsHandshakeTest, ClientRefusesBadServers) {
  acquireRtmpLogBridge();
  testing::LogLines lines;
  std::string wrong_version(3073, 'A');
  wrong_version[0] = 6;
  const struct {
    const char* name;
    std::string s0s1s2;
    int code;
    const char* line;
  } cases[] = {
      {"S0 is 6", wrong_version, kSrsErrorHandshakeServerVersion,
       "handshake failed, plain text required. ret=2016"},
      {"short S0S1S2", std::string(3000, '\3'), kSrsErrorSocketRead,
       "read s0s1s2 failed. ret=1007"},
      {"close after C0C1", "", kSrsErrorSocketRead, "read s0s1s2 failed. ret=1007"},
  };
  for (const auto& c : cases) {
    std::string after;
    int client_ret = -1;
    {
      Link link;
      SrsHandshakeBytes bytes;
      std::thread server([&] { runScriptedServer(link.server.getSocket()->fd, c.s0s1s2, &after); });
      client_ret = SrsSimpleHandshake().clientHandshake(&bytes, &link.client);
      shutdown(link.client.getSocket()->fd, SHUT_RDWR);
      server.join();
      if (!c.s0s1s2.empty() && c.s0s1s2.size() == 3073) {
        // The whole block was read before the version was judged.
        EXPECT_EQ(link.client.getRecvBytes(), 3073) << c.name;
      }
    }
    EXPECT_EQ(client_ret, c.code) << c.name;
    EXPECT_TRUE(after.empty()) << c.name << ": C2 went out";
    EXPECT_EQ(lines.count(c.line), 1) << c.name;
    lines.clear();
  }
  releaseRtmpLogBridge();
}

TEST(SrsHandshakeTest, ServerRefusesAnotherVersion) {
  Link link;
  std::string c0c1(1537, '\0');
  c0c1[0] = 6;
  int written = 0;
  ASSERT_EQ(link.client.write(c0c1.data(), 1537, &written), kSrsSuccess);
  SrsHandshakeBytes bytes;
  EXPECT_EQ(SrsSimpleHandshake().serverHandshake(&bytes, &link.server),
            kSrsErrorHandshakeClientVersion);
  EXPECT_EQ(link.server.getSendBytes(), 0);
}

}  // namespace
}  // namespace rtmp
}  // namespace qovix
