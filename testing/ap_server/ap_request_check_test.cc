#include "testing/ap_server/ap_request_check.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ap_server/ap_server.h"
#include "testing/hex/hex_bytes.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/wait.h"
#include "testing/wire_reader/record_builder.h"

namespace qovix {
namespace testing {
namespace {

// uri 69 up to its details: sid, flags, the zero u64, uid, key, channel.
RecordBuilder requireAddress(uint32_t flags = 2, const std::string& key = "app-key",
                             const std::string& channel = "room") {
  RecordBuilder record(0, 69);
  record.text("sid-1").u32(flags).u64(0).u32(1001).text(key).text(channel);
  return record;
}

// uri 74 with one payload: the load-balancing query (uri 1) `query`.
std::vector<uint8_t> uniLbs(const RecordBuilder& query, uint16_t type = 1) {
  return RecordBuilder(0, 74)
      .text("sid-1")
      .u64(3)
      .u64(123456)
      .text("app")
      .text("")
      .u16(1)
      .u16(type)
      .text(query.asString())
      .bytes();
}

RecordBuilder query() {
  RecordBuilder record(0, 1);
  record.u32(0x8000).text("app").text("NULL").u16(1).entry(11, "GLOBAL").u32(0);
  return record;
}

struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* fault;  // empty: accepted
};

TEST(ApRequestCheckTest, AcceptsRequestsAsTabledAndRefusesEveryDeparture) {
  const std::vector<Case> cases = {
      // sid "s", flags 2, 0, uid 1001, key "k", channel "c1", {11: "a"}.
      {"require-address as bytes",
       hexBytes("2900 0000 4500 010073 02000000 0000000000000000 E9030000 01006B 02006331"
                "0100 0B000000 010061"),
       ""},
      {"require-address with account",
       requireAddress().u16(2).entry(6, "alice").entry(11, "GLOBAL").bytes(), ""},
      {"require-address asking KEM and STUN", requireAddress(3).u16(1).entry(11, "").bytes(), ""},
      {"require-address keys descending",
       requireAddress().u16(2).entry(11, "GLOBAL").entry(6, "alice").bytes(),
       "uri 69: details: key 6 after key 11"},
      {"require-address key repeated",
       requireAddress().u16(2).entry(11, "GLOBAL").entry(11, "US").bytes(),
       "uri 69: details: key 11 repeated"},
      {"require-address without area", requireAddress().u16(1).entry(6, "alice").bytes(),
       "uri 69: details: key 11 missing"},
      {"require-address with an unknown key",
       requireAddress().u16(2).entry(7, "0").entry(11, "GLOBAL").bytes(),
       "uri 69: details: key 7 not expected"},
      {"require-address with an empty account",
       requireAddress().u16(2).entry(6, "").entry(11, "GLOBAL").bytes(),
       "uri 69: details: key 6 empty"},
      {"require-address asking nothing", requireAddress(0).u16(1).entry(11, "GLOBAL").bytes(),
       "uri 69: flags: 0"},
      {"require-address asking CDS", requireAddress(0x8).u16(1).entry(11, "GLOBAL").bytes(),
       "uri 69: flags: 8"},
      {"require-address without key", requireAddress(2, "").u16(1).entry(11, "GLOBAL").bytes(),
       "uri 69: key: empty"},
      {"require-address without channel",
       requireAddress(2, "k", "").u16(1).entry(11, "GLOBAL").bytes(), "uri 69: channel: empty"},
      // The channel and key swapped with the flags: fields out of order.
      {"require-address fields out of order",
       RecordBuilder(0, 69).text("sid-1").text("app-key").u32(2).u64(0).u32(1001).bytes(),
       "uri 69: flags: "},
      {"require-address with a byte more",
       requireAddress().u16(1).entry(11, "GLOBAL").u8(0).bytes(),
       "uri 69: 1 bytes after the last field"},
      {"require-address cut short", requireAddress().u16(2).entry(11, "GLOBAL").bytes(),
       "uri 69: details: truncated"},
      {"require-address of server type 1",
       RecordBuilder(1, 69).text("s").u32(2).u64(0).u32(1).text("k").text("c").u16(0).bytes(),
       "server type: 1"},
      {"configuration request",
       RecordBuilder(0, 54).u32(0x48).u16(2).text("b").text("1").text("a").text("2").u16(1).bytes(),
       ""},
      {"configuration request with a repeated parameter",
       RecordBuilder(0, 54).u32(0x8).u16(2).text("a").text("1").text("a").text("2").u16(1).bytes(),
       "uri 54: params: key repeated \"a\""},
      {"configuration request without cipher", RecordBuilder(0, 54).u32(0x8).u16(0).u16(0).bytes(),
       "uri 54: cipher: 0, not 1"},
      {"last-mile request",
       RecordBuilder(0, 67)
           .u32(0)
           .text("")
           .u32(0x200)
           .u64(0)
           .u32(0)
           .text("")
           .text("key")
           .u16(0)
           .bytes(),
       ""},
      {"last-mile request with details",
       RecordBuilder(0, 67)
           .u32(0)
           .text("")
           .u32(0x200)
           .u64(0)
           .u32(0)
           .text("")
           .text("key")
           .u16(1)
           .entry(11, "GLOBAL")
           .bytes(),
       "uri 67: details: not empty"},
      {"user-account request",
       RecordBuilder(0, 72).text("sid").u64(0).text("app").text("alice").bytes(), ""},
      {"worker-manager request", RecordBuilder(0, 61).text("name").text("{}").bytes(), ""},
      {"load-balancing request", uniLbs(query()), ""},
      {"load-balancing request of payload type 2", uniLbs(query(), 2), "uri 74: payload type: 2"},
      {"load-balancing query without area",
       uniLbs(RecordBuilder(0, 1).u32(0x8000).text("app").text("NULL").u16(0).u32(0)),
       "uri 74: payload: details: key 11 missing"},
      {"a response sent to the access point", RecordBuilder(0, 70).u32(0).bytes(),
       "uri 70: not a request to an access point"},
  };
  for (const Case& c : cases) {
    const std::string fault = checkApRequest(c.bytes.data(), c.bytes.size());
    if (c.fault[0] == '\0') {
      EXPECT_EQ(fault, "") << c.name;
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << c.name << ": " << fault;
    }
  }
}

// The stand-in drops a request it refuses and answers the next good one: the
// first answer the asker gets is the good request's.
TEST(ApRequestCheckTest, ServerDropsARefusedRequestAndSaysWhy) {
  ApServer server;
  ASSERT_TRUE(server.start());
  uint16_t port = 0;
  const int fd = bindLoopback(SOCK_DGRAM, &port);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
        static_cast<ssize_t>(bytes.size()));
  };
  send(RecordBuilder(0, 72).text("sid").u64(0).text("app").text("").bytes());
  send(RecordBuilder(0, 72).text("sid").u64(0).text("app").text("alice").bytes());

  pollfd readable = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&readable, 1, kWaitLimitMs), 1);
  uint8_t answer[2048];
  const ssize_t n = recv(fd, answer, sizeof(answer), 0);
  ASSERT_GT(n, 6);
  EXPECT_EQ(answer[4] | answer[5] << 8, 73);
  // uri 73: code, u64, uid, then the account answered.
  ASSERT_GE(n, 29);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(answer) + 24, 5), "alice");
  EXPECT_EQ(server.count(72), 2);
  EXPECT_EQ(server.refusals(), 1);
  EXPECT_EQ(server.lastRefusal(), "uri 72: userAccount: empty");
  close(fd);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
