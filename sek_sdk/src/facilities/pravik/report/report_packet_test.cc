#include "sek_sdk/src/facilities/pravik/report/report_packet.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "testing/hex/hex_bytes.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using testing::hexString;

std::string counterPayload() {
  std::string payload(100, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i);
  return payload;
}

ReportPacketHeader counterHeader(int mode) {
  ReportPacketHeader header;
  header.version = reportVersionForMode(mode);
  header.flags = reportFlags(true, 10);
  header.sequence = 0x01020304;
  header.time = 0x5F000000;
  header.word4 = 0xAABBCCDD;
  header.word5 = 0x11223344;
  return header;
}

TEST(ReportPacketTest, CounterPayloadInModesZeroAndTwo) {
  const std::string payload = counterPayload();
  const std::string fields = "04030201 0000005F DDCCBBAA 44332211";

  std::string packet;
  ASSERT_EQ(buildReportPacket(kReportMode0, counterHeader(kReportMode0), payload, &packet),
            kReportPacketOk);
  EXPECT_EQ(packet, hexString("7800 04 15" + fields) + payload);

  ASSERT_EQ(buildReportPacket(kReportMode2, counterHeader(kReportMode2), payload, &packet),
            kReportPacketOk);
  EXPECT_EQ(packet, hexString("7A00 06 15" + fields + "6400") + payload);

  ASSERT_EQ(buildReportPacket(kReportMode1, counterHeader(kReportMode1), payload, &packet),
            kReportPacketOk);
  EXPECT_EQ(packet.size(), 120u);
  EXPECT_EQ(packet[2], 6);
}

TEST(ReportPacketTest, FlagsOfPriorities) {
  EXPECT_EQ(reportFlags(true, 0), 1);
  EXPECT_EQ(reportFlags(true, 10), 21);
  EXPECT_EQ(reportFlags(true, 20), 41);
  EXPECT_EQ(reportFlags(false, 10), 0);  // sent once, e.g. on a 2G network
  EXPECT_EQ(reportFlags(true, 200), static_cast<uint8_t>(401 & 0xFF));
}

TEST(ReportPacketTest, RefusesEmptyAndOversizedPayloads) {
  struct Case {
    int mode;
    size_t payload;
    int result;
  };
  const Case cases[] = {
      {kReportMode0, 0, kReportPacketEmptyPayload},
      {kReportMode0, 65535 - 20, kReportPacketOk},
      {kReportMode0, 65535 - 20 + 1, kReportPacketTooBig},
      {kReportMode1, 65535 - 20 + 1, kReportPacketTooBig},
      {kReportMode2, 65535 - 22, kReportPacketOk},
      {kReportMode2, 65535 - 22 + 1, kReportPacketTooBig},
      {kReportMode2, 70000, kReportPacketTooBig},
  };
  for (const Case& c : cases) {
    std::string packet = "stale";
    int result =
        buildReportPacket(c.mode, counterHeader(c.mode), std::string(c.payload, 'x'), &packet);
    EXPECT_EQ(result, c.result) << c.mode << " " << c.payload;
    if (result == kReportPacketOk) {
      ASSERT_EQ(packet.size(), 65535u);
      EXPECT_EQ(static_cast<uint8_t>(packet[0]), 0xFF);
      EXPECT_EQ(static_cast<uint8_t>(packet[1]), 0xFF);
    } else {
      EXPECT_TRUE(packet.empty());
    }
  }
}

TEST(ReportPacketTest, AckReaderDropsShortAndLyingDatagrams) {
  const std::string header = "04 15 78563412 00000000 00000000 00000000";
  struct Case {
    const char* name;
    std::string datagram;
    bool accepted;
    uint16_t total;
  };
  const Case cases[] = {
      {"exact header", hexString("1400" + header), true, 20},
      {"trailing bytes beyond totalLength", hexString("1400" + header + "AABB"), true, 20},
      {"totalLength covers payload", hexString("1600" + header + "AABB"), true, 22},
      {"three bytes", hexString("140004"), false, 0},
      {"nineteen bytes", hexString("1400" + header).substr(0, 19), false, 0},
      {"totalLength below header", hexString("1300" + header), false, 0},
      {"totalLength zero", hexString("0000" + header), false, 0},
      {"totalLength past datagram", hexString("1500" + header), false, 0},
      {"totalLength huge", hexString("FFFF" + header), false, 0},
  };
  for (const Case& c : cases) {
    ReportAck ack;
    const auto* data = reinterpret_cast<const uint8_t*>(c.datagram.data());
    EXPECT_EQ(readReportAck(data, c.datagram.size(), &ack), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(ack.sequence, 0x12345678u) << c.name;
      EXPECT_EQ(ack.totalLength, c.total) << c.name;
      EXPECT_EQ(ack.receivedBytes(), c.total + 28u) << c.name;
    }
  }
  ReportAck ack;
  EXPECT_FALSE(readReportAck(nullptr, 20, &ack));
}

ReportCacheRecord sampleRecord(const std::string& payload) {
  ReportCacheRecord record;
  record.payload = payload;
  record.key = ReportCacheRecord::keyOf(payload);
  record.sendTime = 1700000000123ull;
  record.priority = -3;
  record.word4 = 0xCAFEBABE;
  record.word5 = 7;
  record.kind = kReportKindCounter;
  return record;
}

TEST(ReportCacheRecordTest, PacksToFortyPlusPayloadAndBack) {
  const ReportCacheRecord record = sampleRecord("\x08\x03\x12\x02hi");
  const std::string packed = record.pack();
  ASSERT_EQ(packed.size(), 40u + record.payload.size());
  EXPECT_EQ(packed.substr(0, 6), hexString("2E00 0100 0700"));  // length 46, tag1 1, tag2 7
  EXPECT_EQ(packed.substr(22, 2), hexString("0600"));
  EXPECT_EQ(packed.substr(24 + 6), hexString("FDFFFFFF BEBAFECA 07000000 02000000"));

  ReportCacheRecord back;
  ASSERT_TRUE(ReportCacheRecord::unpack(reinterpret_cast<const uint8_t*>(packed.data()),
                                        packed.size(), &back));
  EXPECT_EQ(back, record);
  EXPECT_EQ(ReportCacheRecord::keyOf(back.payload), back.key);

  // An empty payload is a valid record of 40 bytes.
  const std::string empty = sampleRecord("").pack();
  EXPECT_EQ(empty.size(), 40u);
  EXPECT_TRUE(ReportCacheRecord::unpack(reinterpret_cast<const uint8_t*>(empty.data()),
                                        empty.size(), &back));
}

TEST(ReportCacheRecordTest, RefusesBadEntries) {
  const std::string good = sampleRecord("payload").pack();
  auto with_byte = [&](size_t at, uint8_t value) {
    std::string bad = good;
    bad[at] = static_cast<char>(value);
    return bad;
  };
  struct Case {
    const char* name;
    std::string entry;
  };
  const Case cases[] = {
      {"tag2 8", with_byte(4, 8)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"over-long", good + "x"},
      {"length field too small", with_byte(0, static_cast<uint8_t>(good.size() - 1))},
      {"payload length too large", with_byte(22, 8)},
      {"payload length too small", with_byte(22, 6)},
      {"shorter than the fixed part", good.substr(0, 39)},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    ReportCacheRecord out = sampleRecord("untouched");
    EXPECT_FALSE(ReportCacheRecord::unpack(reinterpret_cast<const uint8_t*>(c.entry.data()),
                                           c.entry.size(), &out))
        << c.name;
    EXPECT_EQ(out.payload, "untouched") << c.name;
  }
}

TEST(ReportCacheRecordTest, DocumentKeepsGoodEntriesInOrderAndSkipsBadOnes) {
  testing::LogCapture log;
  const std::vector<ReportCacheRecord> records = {sampleRecord("first"), sampleRecord("second")};
  const std::string document = packReportCacheDocument(records);
  std::vector<ReportCacheRecord> back;
  ASSERT_TRUE(unpackReportCacheDocument(reinterpret_cast<const uint8_t*>(document.data()),
                                        document.size(), &back));
  EXPECT_EQ(back, records);

  // A document with an entry of tag2 8 and an empty entry between the two,
  // written field by field: 0A <len> <entry>.
  std::string bad = records[0].pack();
  bad[4] = 8;
  std::string mixed;
  for (const std::string& entry : {records[0].pack(), bad, std::string(), records[1].pack()}) {
    mixed += '\x0A';
    mixed += static_cast<char>(entry.size());
    mixed += entry;
  }
  ASSERT_TRUE(unpackReportCacheDocument(reinterpret_cast<const uint8_t*>(mixed.data()),
                                        mixed.size(), &back));
  EXPECT_EQ(back, records);
  EXPECT_EQ(log.count("[RS] report cache entry"), 2);

  EXPECT_TRUE(packReportCacheDocument({}).empty());
  EXPECT_TRUE(unpackReportCacheDocument(nullptr, 0, &back));
  EXPECT_TRUE(back.empty());
  const std::string garbage = hexString("0AFF01");  // a length past the end
  EXPECT_FALSE(unpackReportCacheDocument(reinterpret_cast<const uint8_t*>(garbage.data()),
                                         garbage.size(), &back));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
