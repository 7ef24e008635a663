#include "sek_sdk_private/src/call_engine/lastmile/lastmile_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace qovix {
namespace rtc {
namespace {

std::string packed(const commons::PackableMessage& message) {
  commons::Packer packer;
  EXPECT_EQ(message.pack(packer), 0);
  return packer.packed();
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

template <typename Message>
bool read(const std::string& bytes, Message& message) {
  commons::Unpacker reader(bytes.data(), bytes.size(), 2);
  return message.unmarshal(reader) && reader.ok();
}

TEST(LastmileMessagesTest, GoldenBytes) {
  DetectionPing ping;
  ping.seq = 0x01020304;
  ping.sendTimeMs = 0x1122334455667788ull;
  EXPECT_EQ(hex(packed(ping)),
            "1400"
            "0300"
            "0400"
            "04030201"
            "8877665544332211"
            "0000");
  DetectionRequest uplink;
  uplink.version = 1;
  uplink.uplinkValue = kLastmileUplinkValue;
  uplink.sendTimeMs = 5;
  EXPECT_EQ(hex(packed(uplink)),
            "2000"
            "0300"
            "0000"
            "01000000"
            "00000000"
            "00000000"
            "0000"
            "32000000"
            "0500000000000000");
  DetectionRequest downlink;
  downlink.version = 2;
  downlink.downlinkKbps = 1000;
  downlink.downlinkDurationMs = 5000;
  downlink.ticket = "tk";
  EXPECT_EQ(packed(downlink).size(), 34u);
  DetectionPong pong;
  pong.padding = std::string(3, '\0');
  EXPECT_EQ(packed(pong).size(), 31u);
  DetectionData data;
  data.padding = std::string(kLastmileMaxPadding, '\0');
  EXPECT_EQ(packed(data).size(), 16u + kLastmileMaxPadding);
  DetectionResponse response;
  response.details = {{0, 7}, {9, 8}};
  EXPECT_EQ(packed(response).size(), 34u);
  DetectionStat stat;
  stat.stats = {{2, 900}};
  EXPECT_EQ(packed(stat).size(), 21u);
}

TEST(LastmileMessagesTest, RoundTripsAndMapRules) {
  DetectionPong pong;
  pong.seq = 9;
  pong.echoTimeMs = 100;
  pong.serverTimeMs = 123456789012ull;
  pong.padding = "pad";
  DetectionPong pong_back;
  ASSERT_TRUE(read(packed(pong), pong_back));
  EXPECT_EQ(pong_back.seq, 9u);
  EXPECT_EQ(pong_back.serverTimeMs, 123456789012ull);
  EXPECT_EQ(pong_back.padding, "pad");

  DetectionResponse response;
  response.code = kLastmileRefusedWithDetails;
  DetectionResponse back;
  ASSERT_TRUE(read(packed(response), back));
  EXPECT_TRUE(back.detailsPassedOn().empty());
  response.details = {{0, 42}, {1, 43}};
  ASSERT_TRUE(read(packed(response), back));
  EXPECT_EQ(back.detailsPassedOn(), (LastmileMap{{0, 42}}));

  DetectionStat stat;
  stat.stats = {{0, 1}, {1, 2}};
  DetectionStat stat_back;
  ASSERT_TRUE(read(packed(stat), stat_back));
  EXPECT_EQ(stat_back.uplinkKbps(), 0u);
  stat.stats[2] = 777;
  ASSERT_TRUE(read(packed(stat), stat_back));
  EXPECT_EQ(stat_back.uplinkKbps(), 777u);
}

TEST(LastmileMessagesTest, MalformedMessagesFail) {
  DetectionStat stat;
  stat.stats = {{2, 1}};
  std::string bytes = packed(stat);
  DetectionStat out;
  // Cut anywhere inside: fails.
  for (size_t n = 2; n < bytes.size(); ++n) {
    EXPECT_FALSE(read(bytes.substr(0, n), out)) << n;
  }
  // A map count above the cap fails before reading entries.
  std::string big = bytes;
  big[14] = static_cast<char>(kMaxMapEntries + 1);
  big += std::string(5 * kMaxMapEntries, '\0');
  EXPECT_FALSE(read(big, out));
  // A string count past the end fails.
  DetectionData data;
  data.padding = "abc";
  std::string d = packed(data);
  d[14] = 100;
  DetectionData data_out;
  EXPECT_FALSE(read(d, data_out));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
