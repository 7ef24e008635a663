#include "testing/transport_relay_server/transport_relay_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/transport_relay_server/transport_relay_test_support.h"

namespace qovix {
namespace testing {
namespace {

using relay_test::loginDetails;

std::string loginFault(const std::vector<uint8_t>& bytes) {
  LoginFacts facts;
  return checkTransportLogin(bytes.data(), bytes.size(), &facts);
}

std::map<uint32_t, std::string> with(uint32_t key, const std::string& value) {
  std::map<uint32_t, std::string> details = loginDetails();
  details[key] = value;
  return details;
}

std::map<uint32_t, std::string> without(uint32_t key) {
  std::map<uint32_t, std::string> details = loginDetails();
  details.erase(key);
  return details;
}

TEST(TransportRelayCheckTest, LoginReadsItsFacts) {
  const std::vector<uint8_t> bytes = relay_test::login(7001, 1001);
  LoginFacts facts;
  EXPECT_EQ(checkTransportLogin(bytes.data(), bytes.size(), &facts), "");
  EXPECT_EQ(facts.cid, 7001u);
  EXPECT_EQ(facts.uid, 1001u);
  EXPECT_EQ(facts.ticket, "ticket-1");
  EXPECT_EQ(facts.details, loginDetails());
}

// Capability text of `n` bytes beside the standard details: the details
// count 2 + the entries' 6 + text bytes.
std::map<uint32_t, std::string> withCapability(size_t total, const std::string& ticket) {
  std::map<uint32_t, std::string> details = loginDetails();
  size_t detail_size = 2;
  for (const auto& entry : details) detail_size += 6 + entry.second.size();
  details[30] = std::string(total - detail_size - ticket.size(), 'c');
  return details;
}

TEST(TransportRelayCheckTest, LoginTable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* fault;  // a part of the expected fault; "" passes
  };
  const Case cases[] = {
      {"network name", relay_test::login(1, 2, with(2, "WIFI")), ""},
      {"unknown network", relay_test::login(1, 2, with(2, "5G")), "key 2"},
      {"64-character device", relay_test::login(1, 2, with(3, std::string(64, 'd'))), ""},
      {"65-character device", relay_test::login(1, 2, with(3, std::string(65, 'd'))), "key 3"},
      {"role number 4", relay_test::login(1, 2, with(12, "4")), ""},
      {"role number 5", relay_test::login(1, 2, with(12, "5")), "key 12"},
      {"echo interval", relay_test::login(1, 2, with(28, "10000")), ""},
      {"the UDP login's mark", relay_test::login(1, 2, with(29, "19")), "key 29"},
      {"the UDP login's key 31", relay_test::login(1, 2, with(31, "")), "key 31 not expected"},
      {"no session id", relay_test::login(1, 2, without(5)), "key 5 missing"},
      {"no stream state", relay_test::login(1, 2, without(18)), "key 18 missing"},
      {"capability within a small login", relay_test::login(1, 2, withCapability(900, "tk"), "tk"),
       ""},
      {"login over 1024 bytes", relay_test::login(1, 2, loginDetails(), std::string(1000, 't')),
       "more than the login buffer"},
  };
  for (const Case& c : cases) {
    const std::string fault = loginFault(c.bytes);
    if (std::string(c.fault).empty()) {
      EXPECT_EQ(fault, "") << c.what;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
  }
  // A login that is not uri 71, and one cut short.
  std::vector<uint8_t> other = relay_test::login(1, 2);
  other[4] = 74;
  EXPECT_NE(loginFault(other), "");
  const std::vector<uint8_t> whole = relay_test::login(1, 2);
  EXPECT_NE(loginFault(std::vector<uint8_t>(whole.begin(), whole.end() - 3)), "");
}

// Within the 1024-byte login the capability entry always fits its
// 1199-byte bound: the size of the login decides.
TEST(TransportRelayCheckTest, LoginSizeDecidesAroundTheBuffer) {
  const std::string ticket = "tk";
  for (size_t total : {size_t{960}, size_t{990}, size_t{991}, size_t{1100}}) {
    const std::vector<uint8_t> bytes =
        relay_test::login(1, 2, withCapability(total, ticket), ticket);
    EXPECT_EQ(loginFault(bytes).empty(), bytes.size() <= 1024) << total << ": " << bytes.size();
  }
}

TEST(TransportRelayCheckTest, MessagesByKindAndTable) {
  using relay_test::peerFeedback;
  using relay_test::peerReport;
  struct Case {
    const char* what;
    uint16_t kind;
    std::vector<uint8_t> bytes;
    const char* fault;
  };
  const Case cases[] = {
      {"ping", 5, relay_test::ping(7, 9, 1234), ""},
      {"ping with reserved 3", 5, relay_test::ping(7, 9, 1234, 3), "reserved: 3"},
      {"ping of another uid", 5, relay_test::ping(7, 8, 1234), "uid: 8"},
      {"ping on a message stream", 1, relay_test::ping(7, 9, 1234), "not carried"},
      {"stream info request", 5, RecordBuilder(1, 133).u32(7).u32(9).bytes(), ""},
      {"stream info request with a tail", 5, RecordBuilder(1, 133).u32(7).u32(9).u8(0).bytes(),
       "after the last field"},
      {"renew token", 5, RecordBuilder(1, 137).u32(7).u32(9).text("tok").u16(0).bytes(), ""},
      {"renew token with details", 5,
       RecordBuilder(1, 137).u32(7).u32(9).text("tok").u16(1).entry(1, "x").bytes(), "details"},
      {"role change", 5,
       RecordBuilder(1, 123).u32(7).u32(9).u64(5).u16(1).u16(2).text("tok").bytes(), ""},
      {"role change to role 3", 5,
       RecordBuilder(1, 123).u32(7).u32(9).u64(5).u16(1).u16(3).text("tok").bytes(), "role: 3"},
      {"capability set", 5, RecordBuilder(1, 150).u64(4).u32(7).u32(9).text("{}").bytes(), ""},
      {"capability ack", 5, RecordBuilder(1, 151).u64(4).u32(7).u32(9).u32(0).bytes(), ""},
      {"sync", 5, RecordBuilder(1, 128).u32(7).u32(9).u32(3).text("{}").bytes(), ""},
      {"video stream request", 5, RecordBuilder(1, 82).u32(7).u32(9).u32(5).u32(1).bytes(), ""},
      {"data stream, unreliable", 0, relay_test::dataStream(119, 7, 9, 0x8001, "x"), ""},
      {"data stream", 1, relay_test::dataStream(135, 7, 9, 1, "hello"), ""},
      {"data stream 135 on kind 0", 0, relay_test::dataStream(135, 7, 9, 1, "x"), "not carried"},
      {"peer packet", 1, RecordBuilder(1, 31).u32(7).u32(9).text("p").bytes(), ""},
      {"timed peer packet", 1, RecordBuilder(1, 97).u32(7).u32(9).u16(1).u16(2).text("p").bytes(),
       ""},
      {"wrapped message", 1,
       RecordBuilder(1, 34).u32(7).u32(9).text(RecordBuilder(1, 3).u32(1).asString()).bytes(), ""},
      {"wrapped half message", 1, RecordBuilder(1, 34).u32(7).u32(9).text("abc").bytes(),
       "not one whole message"},
      {"peer report of two entries", 1, peerFeedback(7, 9, 5, 7, peerReport({100, 200})), ""},
      {"peer report, length word off", 1, peerFeedback(7, 9, 5, 7, peerReport({100}, 30)),
       "report length"},
      {"peer report with a tail", 1, peerFeedback(7, 9, 5, 7, peerReport({100}) + "x"),
       "report length"},
      {"other feedback", 5, peerFeedback(7, 9, 5, 6, "any"), ""},
      {"audio receive report", 5,
       RecordBuilder(1, 35)
           .u32(7)
           .u32(9)
           .u32(5)
           .u32(40)
           .u16(20)
           .u16(2000)
           .u64(8000)
           .u16(0)
           .u16(60)
           .u16(100)
           .u16(0)
           .bytes(),
       ""},
      {"audio receive report, cut short", 5,
       RecordBuilder(1, 35).u32(7).u32(9).u32(5).u32(40).u16(20).u16(2000).u64(8000).bytes(),
       "zero"},
      {"audio receive report on a message stream", 1,
       RecordBuilder(1, 35)
           .u32(7)
           .u32(9)
           .u32(5)
           .u32(40)
           .u16(20)
           .u16(2000)
           .u64(8000)
           .u16(0)
           .u16(60)
           .u16(100)
           .u16(0)
           .bytes(),
       "not carried"},
      {"audio", 2, relay_test::audio(7, 9, 3, "opus"), ""},
      {"audio on a video stream", 3, relay_test::audio(7, 9, 3, "opus"), "not carried"},
      {"audio, inner length off", 2,
       RecordBuilder(1, 25).u32(7).u32(9).u16(1).u16(0).u16(3).u8(1).u32(2).text("opus").bytes(),
       "inner length"},
      {"video", 3,
       RecordBuilder(1, 148)
           .u32(7)
           .u32(9)
           .u16(1)
           .u16(0)
           .u32(90)
           .u16(1)
           .u16(0)
           .u8(0)
           .u8(1)
           .u8(0)
           .u8(0)
           .u32(1)
           .text("frame")
           .bytes(),
       ""},
      {"video with its extension", 4,
       RecordBuilder(1, 148)
           .u32(7)
           .u32(9)
           .u16(1)
           .u16(0)
           .u32(90)
           .u16(1)
           .u16(0)
           .u8(1)
           .u8(1)
           .u8(0)
           .u8(0)
           .u32(0x41)
           .u16(3)
           .u16(1)
           .u32(77)
           .text("frame")
           .bytes(),
       ""},
      {"unknown uri", 1, RecordBuilder(1, 500).u32(7).u32(9).bytes(), "not carried"},
  };
  for (const Case& c : cases) {
    const std::string fault = checkTransportMessage(c.kind, c.bytes.data(), c.bytes.size(), 7, 9);
    if (std::string(c.fault).empty()) {
      EXPECT_EQ(fault, "") << c.what;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
    }
  }
  // The length word counts the bytes given.
  std::vector<uint8_t> long_word = relay_test::ping(7, 9, 1);
  long_word[0] = static_cast<uint8_t>(long_word[0] + 1);
  EXPECT_NE(checkTransportMessage(5, long_word.data(), long_word.size(), 7, 9), "");
}

// A report with n entries and empty maps is 28 + 6 n bytes by its field
// table: the length word, ten slots, the entry count, the entries, and the
// two map counts.
TEST(TransportRelayCheckTest, PeerReportSizes) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}}) {
    const std::string report = relay_test::peerReport(std::vector<uint16_t>(n, 50));
    EXPECT_EQ(report.size(), 28 + 6 * n);
    EXPECT_EQ(
        checkPeerReceiveReport(reinterpret_cast<const uint8_t*>(report.data()), report.size()), "");
  }
  EXPECT_NE(checkPeerReceiveReport(nullptr, 0), "");
  const uint8_t one[] = {1};
  EXPECT_NE(checkPeerReceiveReport(one, sizeof(one)), "");
}

}  // namespace
}  // namespace testing
}  // namespace qovix
