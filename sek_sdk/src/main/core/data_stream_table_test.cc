#include "sek_sdk/src/main/core/data_stream_table.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

class DataStreamTableTest : public ::testing::Test {
 protected:
  std::atomic<uint64_t> now_{50000};
  DataStreamTable table_{[this] { return now_.load(); }};
};

TEST_F(DataStreamTableTest, IdsCarryTheirKindAndRunOutAfterFiveStreams) {
  struct Row {
    bool reliable;
    bool ordered;
    uint16_t id;
  };
  // The internal stream takes the sixth place.
  const Row rows[] = {
      {true, true, 0xC001}, {false, false, 0x0002}, {true, true, 0xC003}, {false, false, 0x0004},
      {true, true, 0xC005}, {false, false, 0},      {true, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(table_.allocate(row.reliable, row.ordered), row.id);
  }
}

TEST_F(DataStreamTableTest, AdmissionTable) {
  const uint16_t reliable = table_.allocate(true, true);
  const uint16_t plain = table_.allocate(false, false);
  struct Row {
    const char* name;
    uint16_t id;
    int result;
  };
  const Row rows[] = {
      {"id 0", 0, -2},
      {"number 7", 7, -2},
      {"a valid number never handed out", 3, -2},
      {"the reliable bit on an unreliable stream", static_cast<uint16_t>(plain | 0x8000), -2},
      {"the internal stream", DataStreamTable::kInternalStream, 0},
      {"an application stream", reliable, 0},
      {"another application stream", plain, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint32_t sequence = 0;
    EXPECT_EQ(table_.admitMessage(row.id, 10, &sequence), row.result);
    EXPECT_EQ(sequence, row.result == 0 ? 1u : 0u) << "first message of its stream is 1";
  }
  uint32_t sequence = 0;
  ASSERT_EQ(table_.admitMessage(reliable, 10, &sequence), 0);
  EXPECT_EQ(sequence, 2u);
}

TEST_F(DataStreamTableTest, SixtyMessagesPerStreamWithinASecond) {
  const uint16_t first = table_.allocate(true, true);
  const uint16_t second = table_.allocate(false, false);
  uint32_t sequence = 0;
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(table_.admitMessage(first, 1, &sequence), 0) << i;
    if (i == 0) now_ += 10;  // the oldest message is the first to age out
  }
  EXPECT_EQ(table_.admitMessage(first, 1, &sequence), -12);
  EXPECT_EQ(sequence, 60u) << "a refused message takes no sequence number";
  EXPECT_EQ(table_.admitMessage(second, 1, &sequence), 0) << "the limit is per stream";
  now_ += 989;  // the first message is 999 ms old
  EXPECT_EQ(table_.admitMessage(first, 1, &sequence), -12);
  now_ += 1;  // 1000 ms: it leaves the window
  EXPECT_EQ(table_.admitMessage(first, 1, &sequence), 0);
  EXPECT_EQ(sequence, 61u);
  EXPECT_EQ(table_.admitMessage(first, 1, &sequence), -12);
}

TEST_F(DataStreamTableTest, ThirtyKilobytesPerConnectionWithinASecond) {
  const uint16_t first = table_.allocate(true, true);
  const uint16_t second = table_.allocate(false, false);
  uint32_t sequence = 0;
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(table_.admitMessage(i % 2 == 0 ? first : second, 1024, &sequence), 0) << i;
  }
  EXPECT_EQ(table_.admitMessage(second, 1, &sequence), -115);
  EXPECT_EQ(table_.admitMessage(DataStreamTable::kInternalStream, 1, &sequence), -115);
  now_ += 1000;
  EXPECT_EQ(table_.admitMessage(second, 1024, &sequence), 0);
}

TEST_F(DataStreamTableTest, AStreamRefusalStillChargesTheConnectionBytes) {
  const uint16_t busy = table_.allocate(true, true);
  const uint16_t other = table_.allocate(false, false);
  uint32_t sequence = 0;
  for (int i = 0; i < 60; ++i) ASSERT_EQ(table_.admitMessage(busy, 1, &sequence), 0);
  // 60 bytes are in; each refused 1024-byte message on the busy stream still
  // adds its bytes to the connection's second.
  for (int i = 0; i < 29; ++i) ASSERT_EQ(table_.admitMessage(busy, 1024, &sequence), -12);
  EXPECT_EQ(table_.admitMessage(other, 1024, &sequence), -115);
  EXPECT_EQ(table_.admitMessage(other, 30720 - 60 - 29 * 1024, &sequence), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
