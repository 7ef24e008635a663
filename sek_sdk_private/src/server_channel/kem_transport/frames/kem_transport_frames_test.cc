#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_transport_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qovix {
namespace rtc {
namespace {

// A framed message: declared length (0: the real one), server type 1, uri,
// then `body`.
std::vector<uint8_t> frame(uint16_t uri, const std::vector<uint8_t>& body, int declared = -1) {
  std::vector<uint8_t> out(6);
  const size_t length = declared >= 0 ? static_cast<size_t>(declared) : 6 + body.size();
  out[0] = static_cast<uint8_t>(length);
  out[1] = static_cast<uint8_t>(length >> 8);
  out[2] = 1;
  out[4] = static_cast<uint8_t>(uri);
  out[5] = static_cast<uint8_t>(uri >> 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> u16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

std::vector<uint8_t> cat(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(KemTransportFramesTest, DeliveryLengthAndCountRules) {
  const std::vector<uint8_t> pong_head(14, 0);  // cid, uid, word, sync
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    KemDeliveryVerdict verdict;
  };
  const std::vector<Case> cases = {
      {"five bytes", {6, 0, 1, 0, 72}, KemDeliveryVerdict::kTooShort},
      {"declared below the header", frame(72, {0, 0}, 5), KemDeliveryVerdict::kTooShort},
      {"declared past the delivery", frame(72, {0, 0}, 9), KemDeliveryVerdict::kTruncated},
      {"exact", frame(72, {0, 0}), KemDeliveryVerdict::kOk},
      {"bytes behind the message", cat({frame(72, {}, 6), {9, 9, 9}}), KemDeliveryVerdict::kOk},
      {"134 one entry fits", frame(134, cat({u16(1), std::vector<uint8_t>(16, 0)})),
       KemDeliveryVerdict::kOk},
      {"134 count past the bytes", frame(134, cat({u16(2), std::vector<uint8_t>(16, 0)})),
       KemDeliveryVerdict::kCountOverrun},
      {"134 huge count", frame(134, u16(65535)), KemDeliveryVerdict::kCountOverrun},
      {"147 peer map overrun",
       frame(147, cat({pong_head, u16(0), u16(0), std::vector<uint8_t>(16, 0), u16(3),
                       std::vector<uint8_t>(12, 0)})),
       KemDeliveryVerdict::kCountOverrun},
      {"147 first map overrun", frame(147, cat({pong_head, u16(100)})),
       KemDeliveryVerdict::kCountOverrun},
      {"147 fits",
       frame(147, cat({pong_head, u16(1), std::vector<uint8_t>(5, 0), u16(0),
                       std::vector<uint8_t>(16, 0), u16(2), std::vector<uint8_t>(12, 0)})),
       KemDeliveryVerdict::kOk},
      {"159 overrun", frame(159, cat({{7}, u16(2), std::vector<uint8_t>(5, 0)})),
       KemDeliveryVerdict::kCountOverrun},
      {"159 fits", frame(159, cat({{7}, u16(1), std::vector<uint8_t>(5, 0)})),
       KemDeliveryVerdict::kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KemDelivery delivery = checkKemDelivery(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(delivery.verdict, c.verdict);
  }
  const std::vector<uint8_t> ok = frame(147, {1, 2});
  const KemDelivery d = checkKemDelivery(ok.data(), ok.size());
  EXPECT_EQ(d.uri, 147);
  EXPECT_EQ(d.length, 8);
  EXPECT_EQ(d.serverType, 1);
}

TEST(KemTransportFramesTest, StreamValuesReadStopsAtTheCount) {
  commons::Packer out;
  KemStreamValuesNotification values;
  values.value = 3;
  values.values = {{1001, 1}, {1002, 2}};
  values.write(out);
  ASSERT_EQ(out.finish(), 0);
  commons::Unpacker in(out.data(), out.length(), 2);
  KemStreamValuesNotification read;
  ASSERT_TRUE(read.read(in));
  EXPECT_EQ(read.value, 3);
  EXPECT_EQ(read.values, values.values);
  // One byte short of the second entry.
  commons::Unpacker cut(out.data(), out.length() - 1, 2);
  KemStreamValuesNotification partial;
  EXPECT_FALSE(partial.read(cut));
}

TEST(KemTransportFramesTest, PeerReportRoundTripAndLength) {
  PeerReceiveReport report;
  for (int i = 0; i < 10; ++i) report.slots[i] = static_cast<uint16_t>(100 + i);
  report.entries.push_back({300, 2, 3, {}});
  report.entries.push_back({48, 1, 1, {}});
  const std::string bytes = report.write();
  // 28 bytes of fixed fields and 6 per entry while the maps are empty.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 40);
  EXPECT_EQ(bytes[1], 0);
  PeerReceiveReport read;
  ASSERT_TRUE(read.read(bytes));
  EXPECT_EQ(read.slots[9], 109);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].rate, 300);
  EXPECT_EQ(read.entries[0].receivedKind, 3);
  EXPECT_EQ(read.entries[1].kind, 1);
  EXPECT_EQ(PeerReceiveReport().write().size(), PeerReceiveReport::kFixedSize);
}

TEST(KemTransportFramesTest, PeerReportRefusesBadCountsAndLengths) {
  PeerReceiveReport report;
  report.entries.push_back({1, 1, 1, {}});
  const std::string good = report.write();
  std::string wrong_total = good;
  wrong_total[0] = static_cast<char>(good.size() + 1);
  std::string many = good;
  many[22] = static_cast<char>(0xFF);  // entry count
  many[23] = static_cast<char>(0xFF);
  std::string inner = good;
  inner[28] = 50;  // the entry's map count
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"short", good.substr(0, 20)},
      {"total length differs", wrong_total},
      {"entry count past the bytes", many},
      {"entry map past the bytes", inner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PeerReceiveReport read;
    EXPECT_FALSE(read.read(c.bytes));
  }
  PeerReceiveReport capped;
  for (size_t i = 0; i <= PeerReceiveReport::kMaxEntries; ++i) capped.entries.push_back({});
  PeerReceiveReport read;
  EXPECT_FALSE(read.read(capped.write()));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
