#include "sek_sdk_private/src/qos_messages/qos_messages.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/hex/hex_bytes.h"

namespace qovix {
namespace rtc {
namespace {

using commons::Packer;
using commons::Unpacker;

using testing::hexString;

std::string packEntry(const QosUserEntry& entry) {
  Packer packer(64, 0);
  packer.put(entry);
  return std::string(reinterpret_cast<const char*>(packer.data()), packer.position());
}

constexpr char kPeerQos78[] =
    "4E00 6300 0200 E9030000"
    "00000000 00000000 00000000 00000000 00000000 00000000 00000000"
    "00000000 00000000 00000000 00000000 00000000 00000000"
    "07000000 03000000 02000000 01000000";

TEST(PeerQosMessageTest, PacksTheLongFormByteForByteAndReadsItBack) {
  PeerQosMessage message;
  message.fields[PeerQosMessage::kUid] = 1001;
  message.fields[PeerQosMessage::kDQos] = 7;
  message.fields[PeerQosMessage::kUQos] = 3;
  message.fields[PeerQosMessage::kDQuality] = 2;
  message.fields[PeerQosMessage::kUQuality] = 1;
  Packer packer;
  ASSERT_EQ(0, message.pack(packer));
  EXPECT_EQ(hexString(kPeerQos78), packer.packed());

  std::string wire = hexString(kPeerQos78);
  PeerQosMessage read;
  Unpacker in(wire.data(), wire.size(), 2);
  ASSERT_TRUE(read.unmarshal(in));
  EXPECT_TRUE(read.hasQuality);
  EXPECT_EQ(message.fields, read.fields);
}

TEST(PeerQosMessageTest, TheLengthAloneTellsTheShortForm) {
  // The same fields without the two quality words: 70 bytes.
  std::string wire = hexString(kPeerQos78).substr(0, 70);
  wire[0] = 70;
  PeerQosMessage read;
  Unpacker in(wire.data(), wire.size(), 2);
  ASSERT_TRUE(read.unmarshal(in));
  EXPECT_FALSE(read.hasQuality);
  EXPECT_EQ(1001u, read.fields[PeerQosMessage::kUid]);
  EXPECT_EQ(3u, read.fields[PeerQosMessage::kUQos]);
  EXPECT_EQ(0u, read.fields[PeerQosMessage::kDQuality]);
  Packer again;
  ASSERT_EQ(0, read.pack(again));
  EXPECT_EQ(wire, again.packed());

  // Between the forms a message is short of its quality words.
  for (size_t size = 71; size < 78; ++size) {
    PeerQosMessage partial;
    Unpacker cut(hexString(kPeerQos78).substr(0, size), 2);
    EXPECT_FALSE(partial.unmarshal(cut)) << size;
  }
}

TEST(QosUserEntryTest, Is37BytesPlusTwoPerListElement) {
  QosUserEntry entry;
  entry.uid = 1001;
  entry.value1 = 1;
  entry.value2 = 2;
  entry.value3 = 3;
  entry.stats = {10, 11, 12, 13, 14, 15};
  entry.lost400 = 4;
  entry.lost800 = 5;
  entry.lost5000 = 6;
  entry.rtt = 200;
  entry.value4 = 7;
  const std::string empty_list = hexString(
      "E9030000 0100 0200 0300000000000000 0A00 0B00 0C00 0D00 0E00 0F00 0000 04 05 06 C800 "
      "0700");
  EXPECT_EQ(37u, empty_list.size());
  EXPECT_EQ(empty_list, packEntry(entry));
  EXPECT_EQ(13, entry.jitter95());

  entry.list = {1, 2, 3};
  const std::string three = hexString(
      "E9030000 0100 0200 0300000000000000 0A00 0B00 0C00 0D00 0E00 0F00 0300 0100 0200 0300 "
      "04 05 06 C800 0700");
  EXPECT_EQ(43u, three.size());
  EXPECT_EQ(three, packEntry(entry));

  for (const std::string& wire : {empty_list, three}) {
    QosUserEntry read;
    Unpacker in(wire);
    read.unmarshal(in);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(wire, packEntry(read));
    for (size_t size = 0; size < wire.size(); ++size) {
      QosUserEntry partial;
      Unpacker cut(wire.substr(0, size));
      partial.unmarshal(cut);
      EXPECT_FALSE(cut.ok()) << size;
    }
  }
}

TEST(QosUserEntryTest, UnpackShortVectorReadsTheCountAndAppends) {
  std::vector<uint16_t> list = {9};
  Unpacker zero(hexString("0000 FFFF"));
  unpackShortVector(zero, list);
  EXPECT_EQ(2u, zero.position());
  EXPECT_EQ(std::vector<uint16_t>{9}, list);

  Unpacker three(hexString("0300 0100 0200 0300 FFFF"));
  unpackShortVector(three, list);
  EXPECT_EQ(8u, three.position());
  EXPECT_EQ((std::vector<uint16_t>{9, 1, 2, 3}), list);

  // A count past the bytes fails without taking a partial value.
  Unpacker short_count(hexString("FFFF 0100 02"));
  std::vector<uint16_t> partial;
  unpackShortVector(short_count, partial);
  EXPECT_FALSE(short_count.ok());
  EXPECT_EQ(std::vector<uint16_t>{1}, partial);
}

TEST(SpeakerLossReportTest, CarriesTwoWordsAndAnEntryUnderTheGivenUri) {
  SpeakerLossReport report(21);
  report.value1 = 5;
  report.value2 = 6;
  report.entry.uid = 7;
  report.entry.list = {8};
  Packer packer;
  ASSERT_EQ(0, report.pack(packer));
  EXPECT_EQ(6u + 8 + 39, packer.length());
  SpeakerLossReport read(0);
  Unpacker in(packer.data(), packer.length(), 2);
  ASSERT_TRUE(read.unmarshal(in));
  EXPECT_EQ(21, read.uri());
  EXPECT_EQ(6u, read.value2);
  EXPECT_EQ(std::vector<uint16_t>{8}, read.entry.list);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
