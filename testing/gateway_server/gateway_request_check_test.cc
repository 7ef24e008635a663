#include "testing/gateway_server/gateway_request_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/gateway_server/gateway_server.h"
#include "testing/hex/hex_bytes.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"
#include "testing/wire_reader/record_builder.h"

namespace qovix {
namespace testing {
namespace {

using Entries = std::vector<std::pair<uint32_t, std::string>>;

// uri 42 for channel "room" with the detail entries in the order given.
std::vector<uint8_t> createChannel(const Entries& details, uint64_t stamp = 1700000000000ull,
                                   uint32_t uid = 1001) {
  RecordBuilder record(0, 42);
  record.u64(stamp).text("token").text("room").text("");
  record.u16(static_cast<uint16_t>(details.size()));
  for (const auto& entry : details) record.entry(entry.first, entry.second);
  return record.u32(uid).bytes();
}

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* fault;  // empty: accepted
};

TEST(GatewayRequestCheckTest, AcceptsRequestsAsTabledAndRefusesEveryDeparture) {
  const std::vector<Case> cases = {
      // Channel "c1", key "k", empty info, uid 0, {7: "0", 9: "0", 11: "a"}.
      {"create-channel as bytes",
       hexBytes("3200 0000 2A00 000000008C010000 01006B 02006331 0000 0300"
                "07000000 010030 09000000 010030 0B000000 010061 00000000"),
       ""},
      {"broadcaster", createChannel({{7, "800"}, {9, "1"}, {11, "GLOBAL"}}), ""},
      {"audience", createChannel({{7, "0"}, {9, "2"}, {11, "GLOBAL"}}), ""},
      {"every key",
       createChannel({{5, R"({"tarv_ip":[],"kem_ip":[]})"},
                      {6, "alice"},
                      {7, "4294967295"},
                      {9, "1"},
                      {10, "zorvat"},
                      {11, ""}}),
       ""},
      {"role 3", createChannel({{7, "0"}, {9, "3"}, {11, "GLOBAL"}}),
       "uri 42: details: role (key 9) \"3\""},
      {"role written 01", createChannel({{7, "0"}, {9, "01"}, {11, "GLOBAL"}}),
       "uri 42: details: role (key 9) \"01\""},
      {"role missing", createChannel({{7, "0"}, {11, "GLOBAL"}}), "uri 42: details: key 9 missing"},
      {"bitrate missing", createChannel({{9, "1"}, {11, "GLOBAL"}}),
       "uri 42: details: key 7 missing"},
      {"area missing", createChannel({{7, "0"}, {9, "0"}}), "uri 42: details: key 11 missing"},
      {"bitrate with a sign", createChannel({{7, "-5"}, {9, "1"}, {11, "GLOBAL"}}),
       "uri 42: details: bitrate (key 7) \"-5\""},
      {"bitrate empty", createChannel({{7, ""}, {9, "1"}, {11, "GLOBAL"}}),
       "uri 42: details: bitrate (key 7) \"\""},
      {"bitrate with a leading zero", createChannel({{7, "0800"}, {9, "1"}, {11, "GLOBAL"}}),
       "uri 42: details: bitrate (key 7) \"0800\""},
      {"bitrate past 32 bits", createChannel({{7, "4294967296"}, {9, "1"}, {11, "GLOBAL"}}),
       "uri 42: details: bitrate (key 7) \"4294967296\""},
      {"audience with a bitrate", createChannel({{7, "500"}, {9, "2"}, {11, "GLOBAL"}}),
       "uri 42: details: bitrate (key 7) \"500\" for an audience member"},
      {"keys not ascending", createChannel({{7, "0"}, {11, "GLOBAL"}, {9, "0"}}),
       "uri 42: details: key 9 after key 11"},
      {"key repeated", createChannel({{7, "0"}, {7, "0"}, {9, "0"}, {11, "GLOBAL"}}),
       "uri 42: details: key 7 repeated"},
      {"unknown key", createChannel({{7, "0"}, {8, "x"}, {9, "0"}, {11, "GLOBAL"}}),
       "uri 42: details: key 8 not expected"},
      {"another label", createChannel({{7, "0"}, {9, "0"}, {10, "quic"}, {11, "GLOBAL"}}),
       "uri 42: details: key 10 \"quic\""},
      {"no time stamp", createChannel({{7, "0"}, {9, "0"}, {11, "GLOBAL"}}, 0),
       "uri 42: time stamp: 0"},
      // The uid written before the details: its bytes are read as the count.
      {"uid before the details",
       RecordBuilder(0, 42).u64(1).text("k").text("c").text("").u32(7).u16(0).bytes(),
       "uri 42: details: truncated"},
      {"request-Kem-list", RecordBuilder(0, 38).text("app").u16(1).entry(11, "US").bytes(), ""},
      {"request-Kem-list without area", RecordBuilder(0, 38).text("app").u16(0).bytes(),
       "uri 38: details: key 11 missing"},
      {"an answer sent to the gateway", RecordBuilder(0, 43).u32(0).bytes(),
       "uri 43: not a request to a gateway"},
  };
  for (const Case& c : cases) {
    const std::string fault = checkGatewayRequest(c.bytes.data(), c.bytes.size());
    if (c.fault[0] == '\0') {
      EXPECT_EQ(fault, "") << c.name;
    } else {
      EXPECT_EQ(fault, c.fault) << c.name;
    }
  }
}

// The stand-in drops a refused request, answers the next good one (the
// answer echoes the asker's uid, so it tells the two apart), and keeps the
// role and bitrate the good one carried.
TEST(GatewayRequestCheckTest, ServerDropsARefusedRequestAndKeepsTheRoleOfTheGoodOne) {
  GatewayServer gateway;
  ASSERT_TRUE(gateway.start());
  rtc::TarvCreateChannelResponse answer;
  answer.cid = 77;
  answer.uid = 0;
  gateway.setCreateChannelAnswer(answer);
  uint16_t port = 0;
  const int fd = bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(gateway.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint64_t stamp = 1700000000000ull;
  for (const auto& bytes : {createChannel({{7, "800"}, {9, "3"}, {11, "GLOBAL"}}, stamp, 1),
                            createChannel({{7, "800"}, {9, "1"}, {11, "GLOBAL"}}, stamp, 2)}) {
    ASSERT_EQ(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(bytes.size()));
  }
  pollfd readable = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, kWaitLimitMs), 1);
  uint8_t reply[2048];
  ASSERT_GE(recv(fd, reply, sizeof(reply), 0), 18);
  EXPECT_EQ(reply[4] | reply[5] << 8, 43);
  // code, cid, then the uid answered.
  EXPECT_EQ(reply[14], 2);
  EXPECT_EQ(gateway.count(42), 2);
  EXPECT_EQ(gateway.refusals(), 1);
  EXPECT_EQ(gateway.lastRefusal(), "uri 42: details: role (key 9) \"3\"");
  EXPECT_EQ(gateway.lastRole(), "1");
  EXPECT_EQ(gateway.lastBitrate(), "800");
  close(fd);
}

// Asked with the transport detail (key 10 "zorvat") the gateway names the
// transport relay; asked without it, the scripted servers.
TEST(GatewayRequestCheckTest, NamesTheTransportRelayWhenAskedForIt) {
  GatewayServer gateway;
  ASSERT_TRUE(gateway.start());
  rtc::TarvCreateChannelResponse answer;
  answer.cid = 77;
  answer.uid = 1001;
  answer.servers = {GatewayServer::server("127.0.0.1", 4001, "udp-ticket")};
  gateway.setCreateChannelAnswer(answer);
  gateway.setTransportRelay(GatewayServer::server("127.0.0.1", 4002, "transport-ticket"));
  uint16_t port = 0;
  const int fd = bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(gateway.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct Case {
    Entries details;
    uint16_t port;
    const char* ticket;
  };
  const Case cases[] = {
      {{{7, "0"}, {9, "0"}, {10, "zorvat"}, {11, "GLOBAL"}}, 4002, "transport-ticket"},
      {{{7, "0"}, {9, "0"}, {11, "GLOBAL"}}, 4001, "udp-ticket"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = createChannel(c.details);
    ASSERT_EQ(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(bytes.size()));
    pollfd readable = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, kWaitLimitMs), 1);
    uint8_t reply[2048];
    const ssize_t n = recv(fd, reply, sizeof(reply), 0);
    ASSERT_GT(n, 6);
    rtc::TarvCreateChannelResponse got;
    commons::Unpacker reader(reply, static_cast<size_t>(n), 2);
    ASSERT_TRUE(got.unmarshal(reader));
    ASSERT_EQ(got.servers.size(), 1u);
    EXPECT_EQ(got.servers[0].port, c.port);
    EXPECT_EQ(got.servers[0].ticket, c.ticket);
    EXPECT_EQ(got.servers[0].ip, (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(got.cid, 77u);
  }
  EXPECT_EQ(gateway.refusals(), 0) << gateway.lastRefusal();
  close(fd);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
