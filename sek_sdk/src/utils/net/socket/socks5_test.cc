#include "sek_sdk/src/utils/net/socket/socks5.h"

#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

using Result = Socks5ReplyReader::Result;
using Bytes = std::vector<uint8_t>;

Result feedAll(Socks5ReplyReader& reader, const Bytes& bytes, size_t* consumed) {
  return reader.feed(bytes.data(), bytes.size(), consumed);
}

TEST(Socks5Test, RequestBytes) {
  EXPECT_EQ(socks5Greeting(), (Bytes{5, 1, 0}));
  const uint8_t ip[4] = {127, 0, 0, 1};
  const uint8_t port[2] = {0x1f, 0x90};
  EXPECT_EQ(socks5ConnectRequestIpv4(ip, port), (Bytes{5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}));
}

Bytes ipv6Reply() {
  Bytes reply = {5, 0, 0, 4};
  reply.resize(22, 0);
  return reply;
}

struct ReplyCase {
  const char* name;
  Bytes reply;
  Result expected;
  size_t consumed;
};

TEST(Socks5Test, ConnectReplyIsJudgedByVersionCodeAndAddressLength) {
  const ReplyCase cases[] = {
      {"ipv4", {5, 0, 0, 1, 0, 0, 0, 0, 0, 0}, Result::kConnected, 10},
      {"ipv6", ipv6Reply(), Result::kConnected, 22},
      {"domain", {5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80}, Result::kConnected, 10},
      {"empty domain", {5, 0, 0, 3, 0, 0, 80}, Result::kConnected, 7},
      {"ipv4 plus tunnel data", {5, 0, 0, 1, 1, 2, 3, 4, 0, 80, 'h', 'i'}, Result::kConnected, 10},
      {"refused", {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, Result::kRejected, 4},
      {"wrong version", {4, 0, 0, 1, 0, 0, 0, 0, 0, 0}, Result::kRejected, 4},
      {"zero version", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, Result::kRejected, 4},
      {"unknown address type", {5, 0, 0, 9, 0, 0, 0, 0, 0, 0}, Result::kRejected, 4},
      {"short", {5, 0, 0, 1, 0, 0}, Result::kNeedMore, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5ReplyReader reader;
    size_t consumed = 0;
    ASSERT_EQ(feedAll(reader, {5, 0}, &consumed), Result::kMethodAccepted);
    EXPECT_EQ(feedAll(reader, c.reply, &consumed), c.expected);
    EXPECT_EQ(consumed, c.consumed);
  }
}

TEST(Socks5Test, MethodReplyOtherThanNoAuthenticationIsRejected) {
  const Bytes replies[] = {{5, 0xff}, {5, 2}, {4, 0}};
  for (const auto& reply : replies) {
    Socks5ReplyReader reader;
    size_t consumed = 0;
    EXPECT_EQ(feedAll(reader, reply, &consumed), Result::kRejected);
  }
}

TEST(Socks5Test, RepliesSplitAcrossReadsAreBuffered) {
  Bytes all = {5, 0, 5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0x01, 0xbb, 'x'};
  Socks5ReplyReader reader;
  std::vector<Result> results;
  size_t pos = 0;
  while (pos < all.size()) {
    size_t consumed = 0;
    Result r = reader.feed(all.data() + pos, 1, &consumed);
    ASSERT_EQ(consumed, 1u);
    pos += consumed;
    if (r != Result::kNeedMore) results.push_back(r);
    if (r == Result::kConnected) break;
  }
  EXPECT_EQ(results, (std::vector<Result>{Result::kMethodAccepted, Result::kConnected}));
  EXPECT_EQ(pos, all.size() - 1);  // 'x' belongs to the tunnel
}

TEST(Socks5Test, RejectedReaderStaysRejectedAndKeepsTheCode) {
  Socks5ReplyReader reader;
  size_t consumed = 0;
  ASSERT_EQ(feedAll(reader, {5, 0}, &consumed), Result::kMethodAccepted);
  EXPECT_EQ(feedAll(reader, {5, 1, 0, 1}, &consumed), Result::kRejected);
  EXPECT_EQ(reader.replyCode(), 1);
  EXPECT_EQ(feedAll(reader, {5, 0, 0, 1, 0, 0, 0, 0, 0, 0}, &consumed), Result::kRejected);
  reader.reset();
  EXPECT_TRUE(reader.expectingMethodReply());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
