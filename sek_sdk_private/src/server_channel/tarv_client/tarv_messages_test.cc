#include "sek_sdk_private/src/server_channel/tarv_client/tarv_messages.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/packer/local_ticket_message.h"
#include "sek_sdk/src/utils/system/base64.h"

namespace qovix {
namespace rtc {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  EXPECT_EQ(message.pack(packer), 0);
  return packer.packed();
}

template <typename M>
bool readBack(const std::string& wire, M& message) {
  commons::Unpacker in(wire.data(), wire.size(), 2);
  return message.unmarshal(in);
}

TEST(TarvMessagesTest, CreateChannelRequestMatchesTheWireVector) {
  TarvCreateChannelRequest request;
  request.timestampMs = 0x0102030405060708ull;
  request.key = "k";
  request.channelName = "c1";
  request.details = {{7, "0"}, {9, "0"}, {11, "a"}};
  const std::string expected =
      bytes({0x32, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
             0x01, 0x01, 0x00, 0x6B, 0x02, 0x00, 0x63, 0x31, 0x00, 0x00, 0x03, 0x00, 0x07,
             0x00, 0x00, 0x00, 0x01, 0x00, 0x30, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0x30,
             0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x61, 0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(expected.size(), 50u);
  EXPECT_EQ(packed(request), expected);

  TarvCreateChannelRequest read;
  ASSERT_TRUE(readBack(expected, read));
  EXPECT_EQ(read.channelName, "c1");
  EXPECT_EQ(read.details, request.details);
}

TEST(TarvMessagesTest, AnswersRoundTripAndKeepRawServerEntries) {
  TarvCreateChannelResponse answer;
  answer.code = 0;
  answer.cid = 7;
  answer.uid = 9;
  answer.serverTimeMs = 123456789;
  commons::ApAddressEntry zero{0, {0, 0, 0, 0}, 4000, "t0"};
  commons::ApAddressEntry six{0, {1, 2, 3, 4, 5, 6}, 4001, "t1"};
  answer.servers = {zero, six};
  answer.details = {{1, "198.51.100.4"}, {8, "77"}};
  TarvCreateChannelResponse read;
  ASSERT_TRUE(readBack(packed(answer), read));
  EXPECT_EQ(read.servers, answer.servers);
  EXPECT_EQ(read.details, answer.details);
  EXPECT_EQ(read.serverTimeMs, answer.serverTimeMs);

  TarvKemListResponse list;
  list.servers = {{"192.0.2.9", {9000, 9001}}};
  TarvKemListResponse list_read;
  ASSERT_TRUE(readBack(packed(list), list_read));
  ASSERT_EQ(list_read.servers.size(), 1u);
  EXPECT_EQ(list_read.servers[0].ports, (std::vector<uint16_t>{9000, 9001}));

  TarvKemListResponseV1 v1;
  v1.code = 3;
  v1.servers.push_back({{0xC0, 0x00, 0x02, 0x07}, 4000});
  TarvKemListResponseV1 v1_read;
  ASSERT_TRUE(readBack(packed(v1), v1_read));
  const TarvKemListResponse converted = v1_read.toKemListResponse();
  EXPECT_EQ(converted.code, 3u);
  ASSERT_EQ(converted.servers.size(), 1u);
  EXPECT_EQ(converted.servers[0].ip, "192.0.2.7");
  EXPECT_EQ(converted.servers[0].ports, (std::vector<uint16_t>{4000}));
}

TEST(TarvMessagesTest, AtMost64ServersAreKept) {
  TarvKemListResponseV1 v1;
  for (int i = 0; i < 70; ++i) v1.servers.push_back({{10, 0, 0, static_cast<uint8_t>(i)}, 1});
  TarvKemListResponseV1 read;
  ASSERT_TRUE(readBack(packed(v1), read));
  EXPECT_EQ(read.servers.size(), TarvMessage::kMaxServers);
  EXPECT_EQ(read.skippedServers, 6u);
  EXPECT_EQ(read.servers.back().ipv4[3], 63);
}

TEST(TarvMessagesTest, CountsBeyondTheBytesPresentFail) {
  struct Case {
    const char* name;
    std::string wire;
  };
  const std::vector<Case> cases = {
      // uri 29, code 0, 65535 servers of 6 bytes, one present.
      {"v1 count",
       bytes({0x12, 0x00, 0x00, 0x00, 0x1D, 0x00, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6})},
      // uri 39, one server whose port list claims 1000 ports.
      {"port list", bytes({0x12, 0x00, 0x00, 0x00, 0x27, 0x00, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00,
                           0xE8, 0x03, 0x01, 0x00})},
      // uri 43 cut inside the server time.
      {"short 43", bytes({0x0C, 0x00, 0x00, 0x00, 0x2B, 0x00, 0, 0, 0, 0, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<commons::PackableMessage> message;
    switch (static_cast<uint8_t>(c.wire[4])) {
      case kTarvKemListResponseV1Uri:
        message = std::make_unique<TarvKemListResponseV1>();
        break;
      case kTarvKemListResponseUri:
        message = std::make_unique<TarvKemListResponse>();
        break;
      default:
        message = std::make_unique<TarvCreateChannelResponse>();
        break;
    }
    commons::Unpacker in(c.wire.data(), c.wire.size(), 2);
    EXPECT_FALSE(message->unmarshal(in));
  }
}

TEST(TarvMessagesTest, ParseHostPort) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"10.0.0.1:4001", true, "10.0.0.1", 4001},
      {"abc:80", true, "abc", 80},
      {"bad", false, "", 0},
      {"1.2.3.4:", false, "", 0},
      {"1.2.3.4:x1", false, "", 0},
      {"::1:80", false, "", 0},
      {"1.2.3.4:65536", false, "", 0},
      {"1.2.3.4:000080", false, "", 0},
      {":0", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(parseHostPort(c.text, host, port), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(TarvMessagesTest, LocalTicketIsBase64WithLineBreaks) {
  const std::string channel(100, 'x');
  const std::string ticket = commons::makeLocalTicket(77, channel);
  // 26 + 100 bytes give 168 base64 characters: two breaks.
  ASSERT_EQ(ticket.size(), 168u + 4u);
  EXPECT_EQ(ticket.substr(76, 2), "\r\n");
  EXPECT_EQ(ticket.substr(154, 2), "\r\n");
  // {u16 122, server type 1, uri 7, u32 77, three u32 0, u16 100, channel},
  // then the empty text.
  std::vector<uint8_t> record = {122, 0, 1, 0, 7, 0, 77, 0, 0, 0};
  record.resize(22, 0);
  record.push_back(100);
  record.push_back(0);
  record.insert(record.end(), channel.begin(), channel.end());
  record.push_back(0);
  record.push_back(0);
  ASSERT_EQ(record.size(), 126u);
  EXPECT_EQ(ticket, commons::base64Encode(record.data(), record.size()));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
