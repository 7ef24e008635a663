#include "testing/dnsmasq/dnsmasq_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/hex/hex_bytes.h"

namespace qovix {
namespace testing {
namespace {

TEST(DnsmasqRunnerTest, AnswersTheDomainAndNamesUnderIt) {
  DnsmasqRunner dns;
  ASSERT_TRUE(dns.startAnswering("ap.join.test", "127.0.0.1")) << dns.errorOutput();
  ASSERT_NE(dns.port(), 0);
  EXPECT_EQ(dns.address(), "127.0.0.1:" + std::to_string(dns.port()));
  EXPECT_EQ(dns.resolvConf(), "nameserver " + dns.address() + "\n");

  struct Case {
    const char* name;
    std::vector<std::string> addresses;
  } cases[] = {
      {"ap.join.test", {"127.0.0.1"}},
      {"AP.Join.Test", {"127.0.0.1"}},
      {"edge.ap.join.test", {"127.0.0.1"}},
      // Not served and no upstream: a reply without addresses.
      {"other.test", {}},
  };
  for (const Case& c : cases) {
    const DnsAReply reply = askLoopbackA(dns.port(), c.name, 2000);
    EXPECT_TRUE(reply.answered) << c.name;
    EXPECT_EQ(reply.addresses, c.addresses) << c.name;
  }
}

TEST(DnsmasqRunnerTest, TwoServersRunSideBySideWithTheirOwnRecords) {
  DnsmasqRunner first;
  DnsmasqRunner second;
  ASSERT_TRUE(first.start({"--address=/a.test/10.0.0.1", "--address=/b.test/10.0.0.2"}))
      << first.errorOutput();
  ASSERT_TRUE(second.startAnswering("a.test", "10.9.9.9")) << second.errorOutput();
  EXPECT_NE(first.port(), second.port());
  EXPECT_EQ(askLoopbackA(first.port(), "a.test", 2000).addresses,
            std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(askLoopbackA(first.port(), "b.test", 2000).addresses,
            std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(askLoopbackA(second.port(), "a.test", 2000).addresses,
            std::vector<std::string>{"10.9.9.9"});
}

TEST(DnsmasqRunnerTest, BadOptionsFailTheStartWithDnsmasqsComplaint) {
  DnsmasqRunner dns;
  EXPECT_FALSE(dns.start({"--no-such-option"}));
  const std::string complaint = dns.errorOutput();
  EXPECT_NE(complaint.find("bad command line options"), std::string::npos) << complaint;
  EXPECT_EQ(complaint.find("bad command line options"), complaint.rfind("bad command line options"))
      << "a bad option is not retried: " << complaint;
  EXPECT_EQ(dns.port(), 0);
}

// Replies to question id 0x1234 for "a.test": header, question, answers.
TEST(DnsmasqRunnerTest, RepliesAreReadWithinTheirBounds) {
  const std::string header_ok = "1234 8180 0001 0002 0000 0000";
  const std::string question = "01 61 04 74 65 73 74 00 0001 0001";
  // A by compression pointer to the question's name, then an AAAA record.
  const std::string answer_a = "c00c 0001 0001 0000003c 0004 0a000001";
  const std::string answer_aaaa = "c00c 001c 0001 0000003c 0010 20010db8000000000000000000000001";
  struct Case {
    const char* label;
    std::string hex;
    bool ok;
    std::vector<std::string> addresses;
  } cases[] = {
      {"A and AAAA", header_ok + question + answer_a + answer_aaaa, true, {"10.0.0.1"}},
      {"wrong id", "4321 8180 0001 0000 0000 0000" + question, false, {}},
      {"a question, not a reply", "1234 0100 0001 0000 0000 0000" + question, false, {}},
      {"header only", "1234 8180", false, {}},
      {"answers announced, none there", header_ok + question, false, {}},
      {"rdata past the end",
       header_ok + question + "c00c 0001 0001 0000003c 00ff 0a000001",
       false,
       {}},
      {"name runs off the end", "1234 8180 0001 0000 0000 0000 05 61 62", false, {}},
      {"reserved label bits", "1234 8180 0001 0000 0000 0000 80 61 00 0001 0001", false, {}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = hexBytes(c.hex);
    DnsAReply reply;
    EXPECT_EQ(parseDnsAReply(bytes.data(), bytes.size(), 0x1234, &reply), c.ok) << c.label;
    EXPECT_EQ(reply.answered, c.ok) << c.label;
    EXPECT_EQ(reply.addresses, c.addresses) << c.label;
  }
}

}  // namespace
}  // namespace testing
}  // namespace qovix
