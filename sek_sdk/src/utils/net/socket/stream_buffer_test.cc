#include "sek_sdk/src/utils/net/socket/stream_buffer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace commons {
namespace {

// A consumer of whole records of a fixed size.
struct RecordSink {
  explicit RecordSink(uint32_t size) : size(size) {}
  int operator()(const uint8_t* data, uint32_t length) {
    if (length < size) return 0;
    records.emplace_back(reinterpret_cast<const char*>(data), size);
    return static_cast<int>(size);
  }
  uint32_t size;
  std::vector<std::string> records;
};

TEST(StreamBufferTest, HoldsPartialRecordsAndOffersThemWithTheNextBytes) {
  RecordSink sink(6);
  StreamBuffer buffer([&sink](const uint8_t* d, uint32_t n) { return sink(d, n); });
  const std::string first = "abcdefghij";  // one record and 4 bytes
  ASSERT_TRUE(buffer.feed(reinterpret_cast<const uint8_t*>(first.data()), 10));
  EXPECT_EQ(sink.records, (std::vector<std::string>{"abcdef"}));
  EXPECT_EQ(buffer.held(), 4u);
  ASSERT_TRUE(buffer.feed(reinterpret_cast<const uint8_t*>("kl"), 2));
  EXPECT_EQ(sink.records, (std::vector<std::string>{"abcdef", "ghijkl"}));
  EXPECT_EQ(buffer.held(), 0u);
}

TEST(StreamBufferTest, ByteByByteDeliveryYieldsTheSameRecords) {
  RecordSink sink(3);
  StreamBuffer buffer([&sink](const uint8_t* d, uint32_t n) { return sink(d, n); });
  const std::string text = "aaabbbcccd";
  for (char c : text) ASSERT_TRUE(buffer.feed(reinterpret_cast<const uint8_t*>(&c), 1));
  EXPECT_EQ(sink.records, (std::vector<std::string>{"aaa", "bbb", "ccc"}));
  EXPECT_EQ(buffer.held(), 1u);
}

TEST(StreamBufferTest, RefusesEmptyInputAndMissingConsumer) {
  StreamBuffer no_consumer(nullptr);
  uint8_t byte = 1;
  EXPECT_FALSE(no_consumer.feed(&byte, 1));
  StreamBuffer buffer([](const uint8_t*, uint32_t n) { return static_cast<int>(n); });
  EXPECT_FALSE(buffer.feed(nullptr, 3));
  EXPECT_FALSE(buffer.feed(&byte, 0));
}

TEST(StreamBufferTest, NegativeAnswerDropsTheStream) {
  StreamBuffer buffer([](const uint8_t* d, uint32_t) { return d[0] == 'x' ? -1 : 0; });
  ASSERT_TRUE(buffer.feed(reinterpret_cast<const uint8_t*>("ab"), 2));
  EXPECT_EQ(buffer.held(), 2u);
  // The held bytes still start with 'a'; a damaged record at the front fails.
  StreamBuffer damaged([](const uint8_t* d, uint32_t) { return d[0] == 'x' ? -1 : 0; });
  EXPECT_FALSE(damaged.feed(reinterpret_cast<const uint8_t*>("xy"), 2));
}

TEST(StreamBufferTest, OverflowBeyondTheLimitIsReportedNotTruncated) {
  // A consumer that never takes anything: the limit is the only bound.
  StreamBuffer buffer([](const uint8_t*, uint32_t) { return 0; }, 8);
  std::vector<uint8_t> bytes(6, 1);
  EXPECT_TRUE(buffer.feed(bytes.data(), 6));
  EXPECT_FALSE(buffer.feed(bytes.data(), 6));
  EXPECT_EQ(buffer.held(), 8u);
  StreamBuffer fresh([](const uint8_t*, uint32_t) { return 0; }, 8);
  std::vector<uint8_t> big(9, 1);
  EXPECT_FALSE(fresh.feed(big.data(), 9));
}

TEST(StreamBufferTest, ConsumerAnsweringMoreThanOfferedTakesOnlyWhatIsThere) {
  int calls = 0;
  StreamBuffer buffer([&calls](const uint8_t*, uint32_t) {
    ++calls;
    return 1000;
  });
  uint8_t bytes[5] = {};
  EXPECT_TRUE(buffer.feed(bytes, 5));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(buffer.held(), 0u);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
