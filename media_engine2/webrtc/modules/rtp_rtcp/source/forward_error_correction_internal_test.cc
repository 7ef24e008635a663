#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction_internal.h"

#include <vector>

#include "gtest/gtest.h"

namespace webrtc {
namespace internal {
namespace {

std::vector<uint16_t> Rows16(FecMaskType type, int n, int m) {
  PacketMaskTable table(type, n);
  const uint8_t* rows = table.LookUp(n, m);
  std::vector<uint16_t> result;
  for (int i = 0; i < m; ++i)
    result.push_back(static_cast<uint16_t>(rows[2 * i] << 8 | rows[2 * i + 1]));
  return result;
}

bool BitSet(const uint8_t* row, int bit) { return (row[bit / 8] & (0x80 >> (bit % 8))) != 0; }

TEST(FecPacketMaskTest, TableEntriesForUpToFourPackets) {
  struct Case {
    int n, m;
    std::vector<uint16_t> bursty, random;
  };
  const Case cases[] = {
      {2, 2, {0x8000, 0xC000}, {0xC000, 0x8000}},
      {3, 2, {0xC000, 0xA000}, {0xC000, 0xA000}},
      {3, 3, {0x8000, 0xC000, 0x6000}, {0xC000, 0xA000, 0x6000}},
      {4, 1, {0xF000}, {0xF000}},
      {4, 2, {0xA000, 0xD000}, {0xC000, 0xB000}},
      {4, 3, {0xC000, 0x6000, 0x9000}, {0xC000, 0xB000, 0x6000}},
      {4, 4, {0x8000, 0xC000, 0x6000, 0x3000}, {0xC000, 0xA000, 0x3000, 0x5000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows16(kFecMaskBursty, c.n, c.m), c.bursty) << c.n << "," << c.m;
    EXPECT_EQ(Rows16(kFecMaskRandom, c.n, c.m), c.random) << c.n << "," << c.m;
  }
}

// Every entry of both tables and of the generated range: one non-zero row
// per FEC packet, no bit at or beyond column n, every media packet covered.
TEST(FecPacketMaskTest, EveryEntryHasTheTableShape) {
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    for (int n = 1; n <= 48; ++n) {
      const size_t size = PacketMaskSize(n);
      EXPECT_EQ(size, n <= 16 ? 2u : 6u);
      for (int m = 1; m <= n; ++m) {
        PacketMaskTable table(type, n);
        const uint8_t* rows = table.LookUp(n, m);
        std::vector<bool> covered(n, false);
        for (int r = 0; r < m; ++r) {
          const uint8_t* row = rows + r * size;
          int bits = 0;
          for (int b = 0; b < static_cast<int>(8 * size); ++b) {
            if (!BitSet(row, b)) continue;
            ++bits;
            ASSERT_LT(b, n) << "type " << type << " n " << n << " m " << m << " row " << r;
            covered[b] = true;
          }
          EXPECT_GT(bits, 0) << "type " << type << " n " << n << " m " << m << " row " << r;
          if (m == 1) {
            EXPECT_EQ(bits, n);
          }
        }
        for (int b = 0; b < n; ++b) EXPECT_TRUE(covered[b]) << type << " " << n << " " << m;
      }
    }
  }
}

TEST(FecPacketMaskTest, BurstyEntryWithAsManyFecPacketsIsTheStaircase) {
  for (int n = 2; n <= PacketMaskTable::TableRows(); ++n) {
    const std::vector<uint16_t> rows = Rows16(kFecMaskBursty, n, n);
    EXPECT_EQ(rows[0], 0x8000);
    for (int k = 1; k < n; ++k) EXPECT_EQ(rows[k], (0xC000 >> (k - 1)) & 0xFFFF) << n << " " << k;
  }
}

TEST(FecPacketMaskTest, GeneratedMasksInterleaveFromThirteenPackets) {
  // 13 packets, 13 FEC packets: FEC packet r protects packet r alone; the
  // bursty type is generated the same way.
  for (FecMaskType type : {kFecMaskRandom, kFecMaskBursty}) {
    PacketMaskTable table(type, 13);
    uint8_t masks[13 * 2];
    GeneratePacketMasks(13, 13, &table, masks);
    for (int r = 0; r < 13; ++r) {
      const uint16_t row = static_cast<uint16_t>(masks[2 * r] << 8 | masks[2 * r + 1]);
      EXPECT_EQ(row, 0x8000 >> r) << r;
    }
  }
  // 17 packets, 2 FEC packets: 6-byte rows, even and odd packets.
  PacketMaskTable table(kFecMaskBursty, 17);
  const uint8_t* rows = table.LookUp(17, 2);
  for (int b = 0; b < 48; ++b) {
    EXPECT_EQ(BitSet(rows, b), b < 17 && b % 2 == 0) << b;
    EXPECT_EQ(BitSet(rows + 6, b), b < 17 && b % 2 == 1) << b;
  }
}

TEST(FecPacketMaskTest, ColumnCopyAndZeroInsertionPlaceEachPacketAtItsOffset) {
  // Two rows over 7 media packets: row 0 protects packets 0, 2, 4, 6; row 1
  // packets 1, 5, 6. A gap of 10 after packet 5 moves packet 6 to column 16.
  uint8_t old_mask[2 * 2] = {0xAA, 0x00, 0x46, 0x00};
  uint8_t new_mask[2 * 6] = {};
  int new_bit = 0;
  int old_bit = 0;
  for (int i = 0; i < 6; ++i) CopyColumn(new_mask, 6, old_mask, 2, 2, new_bit++, old_bit++);
  InsertZeroColumns(10, new_mask, 6, 2, new_bit);
  new_bit += 10;
  CopyColumn(new_mask, 6, old_mask, 2, 2, new_bit++, old_bit++);
  for (int row = 0; row < 2; ++row) new_mask[row * 6 + new_bit / 8] <<= 7 - new_bit % 8;
  const uint8_t expected[2 * 6] = {0xA8, 0x00, 0x80, 0, 0, 0, 0x44, 0x00, 0x80, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(new_mask[i], expected[i]) << i;
}

TEST(FecPacketMaskDeathTest, CopyColumnBeyondTheNewRowIsFatal) {
  uint8_t old_mask[2] = {0x80, 0};
  uint8_t new_mask[2] = {};
  EXPECT_DEATH(CopyColumn(new_mask, 2, old_mask, 2, 1, 16, 0),
               "new_bit_index < 8 \\* new_mask_bytes");
}

}  // namespace
}  // namespace internal
}  // namespace webrtc
