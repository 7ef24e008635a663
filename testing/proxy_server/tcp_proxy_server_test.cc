// The TCP proxy stand-in reads the client's messages against their table:
// a login that does not match it is dropped and counted, one that does is
// answered with the join record of the table.

#include "testing/proxy_server/tcp_proxy_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/wire_reader/record_builder.h"

namespace qovix {
namespace testing {
namespace {

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

TEST(TcpProxyServerTest, LoginsAreReadAgainstTheirTable) {
  TcpProxyServer server(false);
  ASSERT_TRUE(server.start());
  server.setJoinCode(7);
  const int fd = connectTo(server.port());
  ASSERT_GE(fd, 0);
  struct Case {
    std::vector<uint8_t> login;
    const char* refusal;  // null: accepted
  };
  const Case cases[] = {
      // Two details where the table has exactly one (key 1).
      {RecordBuilder(5, 1)
           .u32(1)
           .text("sid")
           .text("t")
           .u16(2)
           .entry(1, "app")
           .entry(2, "x")
           .bytes(),
       "login: version 1, 2 details"},
      // Version 2.
      {RecordBuilder(5, 1).u32(2).text("sid").text("t").u16(1).entry(1, "app").bytes(),
       "login: version 2, 1 details"},
      // A byte after the last field.
      {RecordBuilder(5, 1).u32(1).text("sid").text("t").u16(1).entry(1, "app").u8(0).bytes(),
       "login: 1 bytes after the last field"},
      {RecordBuilder(5, 1).u32(1).text("sid-1").text("ticket-1").u16(1).entry(1, "app-1").bytes(),
       nullptr},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal != nullptr ? c.refusal : "accepted");
    ASSERT_TRUE(sendAll(fd, c.login));
    if (c.refusal != nullptr) {
      ++refused;
      ASSERT_TRUE(server.waitUntil([&] { return server.refusals() == refused; }));
      EXPECT_EQ(server.lastRefusal(), c.refusal);
      EXPECT_EQ(server.logins(), 0);
    }
  }
  ASSERT_TRUE(server.waitUntil([&] { return server.logins() == 1; }));
  EXPECT_EQ(server.lastSid(), "sid-1");
  EXPECT_EQ(server.lastTicket(), "ticket-1");
  EXPECT_EQ(server.lastAppId(), "app-1");
  // The join answer: code 7 and an empty detail map, 12 bytes in all.
  const std::vector<uint8_t> expected = RecordBuilder(5, 2).u32(7).u16(0).bytes();
  std::vector<uint8_t> answer(expected.size());
  size_t got = 0;
  while (got < answer.size()) {
    const ssize_t n = recv(fd, answer.data() + got, answer.size() - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(answer, expected);
  close(fd);
  server.stop();
}

}  // namespace
}  // namespace testing
}  // namespace qovix
