#include "sek_sdk/src/utils/net/socket/stream_buffer.h"

#include <random>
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

// Records of random lengths (a 2-byte length, then the bytes; some longer
// than the buffer's spare room) fed in random cuts, with a limit that some
// runs come close to: every record arrives whole and in order, whatever
// the held bytes' place in the buffer when more arrive.
TEST(StreamBufferTest, RandomCutsOfRecordsOfRandomLengthsArriveWhole) {
  for (const uint32_t limit : {70000u, 40000u}) {
    std::mt19937 random(limit);
    std::vector<std::string> sent;
    std::string wire;
    for (int i = 0; i < 3000; ++i) {
      const uint32_t n = random() % 8 == 0 ? random() % 30000 : random() % 1500;
      std::string record(n, '\0');
      for (char& c : record) c = static_cast<char>(random());
      wire.push_back(static_cast<char>(n & 0xff));
      wire.push_back(static_cast<char>(n >> 8));
      wire += record;
      sent.push_back(std::move(record));
    }
    std::vector<std::string> received;
    StreamBuffer buffer(
        [&received](const uint8_t* d, uint32_t n) {
          if (n < 2) return 0;
          const uint32_t size = d[0] | d[1] << 8;
          if (n < size + 2) return 0;
          received.emplace_back(reinterpret_cast<const char*>(d) + 2, size);
          return static_cast<int>(size + 2);
        },
        limit);
    size_t at = 0;
    while (at < wire.size()) {
      const size_t cut = std::min<size_t>(wire.size() - at, 1 + random() % 3000);
      ASSERT_TRUE(buffer.feed(reinterpret_cast<const uint8_t*>(wire.data() + at),
                              static_cast<uint32_t>(cut)));
      at += cut;
    }
    EXPECT_EQ(buffer.held(), 0u);
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(received[i], sent[i]) << "record " << i;
  }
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
