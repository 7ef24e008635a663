#include "sek_sdk_private/src/call_engine/relay_receive/data_stream_receiver.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kUid = 42;
constexpr uint16_t kOrdered = 0x4001;

struct Error {
  int code, missed, cached;
  bool operator==(const Error& o) const {
    return code == o.code && missed == o.missed && cached == o.cached;
  }
};

class RecordingSink : public DataStreamSink {
 public:
  void deliverStreamMessage(uint32_t uid, uint16_t stream_id, const std::string& payload) override {
    EXPECT_EQ(uid, kUid);
    (void)stream_id;
    delivered.push_back(payload);
  }
  void onStreamMessageError(uint32_t uid, uint16_t, int code, int missed, int cached) override {
    EXPECT_EQ(uid, kUid);
    errors.push_back({code, missed, cached});
  }
  std::vector<std::string> delivered;
  std::vector<Error> errors;
};

DataStreamPacket packet(uint32_t seq, int64_t receive_ms, const std::string& payload = "") {
  DataStreamPacket p;
  p.uid = kUid;
  p.seq = seq;
  p.receiveMs = receive_ms;
  p.payload = payload.empty() ? "m" + std::to_string(seq) : payload;
  p.payloadLength = static_cast<uint16_t>(p.payload.size());
  return p;
}

class DataStreamReceiverTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_;
  RecordingSink sink_;
  DataStreamReceiver receiver_{&sink_, kUid, kOrdered, clock_.source()};
};

TEST_F(DataStreamReceiverTest, DeliversInOrderAndListsTheGap) {
  EXPECT_EQ(receiver_.onPacket(packet(5, 1000)), 0);  // the caller delivers the first
  EXPECT_EQ(receiver_.onPacket(packet(6, 1010)), 1);
  EXPECT_EQ(receiver_.onPacket(packet(8, 1020)), 1);
  EXPECT_EQ(sink_.delivered, (std::vector<std::string>{"m6"}));
  EXPECT_EQ(receiver_.cachedCount(), 1u);
  EXPECT_TRUE(receiver_.rexferList().contains(7));
  EXPECT_EQ(receiver_.rexferList().size(), 1u);

  std::vector<uint32_t> request;
  EXPECT_EQ(receiver_.collectRexfer(1020, 100, request), 1u);
  EXPECT_EQ(request, (std::vector<uint32_t>{7}));
  EXPECT_EQ(receiver_.collectRexfer(1050, 100, request), 0u);  // due again at 1120
  EXPECT_EQ(receiver_.collectRexfer(1120, 100, request), 1u);
  EXPECT_EQ(receiver_.rexferList().requestCount(7), 2u);

  EXPECT_EQ(receiver_.onPacket(packet(7, 1130)), 1);
  EXPECT_EQ(sink_.delivered, (std::vector<std::string>{"m6", "m7", "m8"}));
  EXPECT_EQ(receiver_.last(), 8u);
  EXPECT_EQ(receiver_.rexferList().size(), 0u);
  EXPECT_EQ(receiver_.cachedCount(), 0u);
}

TEST_F(DataStreamReceiverTest, DropsCopiesAndPacketsTooFarAhead) {
  receiver_.onPacket(packet(5, 1000));
  receiver_.onPacket(packet(6, 1000));
  EXPECT_EQ(receiver_.onPacket(packet(6, 1000)), 1);  // in the duplicate table
  EXPECT_EQ(receiver_.onPacket(packet(4, 1000)), 1);  // behind the last
  EXPECT_EQ(receiver_.onPacket(packet(6 + 1001, 1000)), 1);
  EXPECT_EQ(sink_.delivered.size(), 1u);
  EXPECT_EQ(receiver_.rexferList().size(), 0u);
  EXPECT_EQ(receiver_.cachedCount(), 0u);
}

TEST_F(DataStreamReceiverTest, LongGapIsLoggedNotListed) {
  testing::LogCapture log;
  receiver_.onPacket(packet(5, 1000));
  receiver_.onPacket(packet(256, 1000));
  EXPECT_EQ(receiver_.rexferList().size(), 0u);
  EXPECT_EQ(receiver_.highest(), 256u);
  EXPECT_EQ(log.count("bug!!! detect packet error. previous 5 now 256 1000"), 1);
}

TEST_F(DataStreamReceiverTest, GivesUpOnAMissingRunAndDeliversWhatFollows) {
  receiver_.onPacket(packet(1, 1000));
  receiver_.onPacket(packet(4, 1000));  // 2 and 3 listed, 4 held
  receiver_.onPacket(packet(5, 1000));
  receiver_.onPacket(packet(7, 2000));  // 6 listed later
  EXPECT_FALSE(receiver_.checkGiveUp(5999));
  EXPECT_TRUE(receiver_.checkGiveUp(6000));
  // The run 2-3 with the held 4 and 5 behind it; 7 waits for 6.
  EXPECT_EQ(sink_.errors, (std::vector<Error>{{117, 2, 2}}));
  EXPECT_EQ(sink_.delivered, (std::vector<std::string>{"m4", "m5"}));
  EXPECT_EQ(receiver_.last(), 5u);
  EXPECT_TRUE(receiver_.rexferList().contains(6));

  EXPECT_TRUE(receiver_.checkGiveUp(7000));
  EXPECT_EQ(sink_.errors.back(), (Error{117, 1, 1}));
  EXPECT_EQ(sink_.delivered.back(), "m7");
}

TEST_F(DataStreamReceiverTest, IdleStreamStartsAgain) {
  receiver_.onPacket(packet(1, 1000));
  receiver_.onPacket(packet(2, 1000));
  EXPECT_FALSE(receiver_.checkGiveUp(6000));
  EXPECT_TRUE(receiver_.checkGiveUp(6001));
  EXPECT_EQ(sink_.errors, (std::vector<Error>{{117, 0, 0}}));
  EXPECT_EQ(receiver_.last(), 0u);
  // The next packet starts the sequence again and goes to the caller.
  EXPECT_EQ(receiver_.onPacket(packet(9, 7000)), 0);
}

TEST_F(DataStreamReceiverTest, EmptyPacketEndsTheStream) {
  receiver_.onPacket(packet(1, 1000));
  receiver_.onPacket(packet(3, 1000));
  receiver_.onPacket(packet(5, 1000));
  DataStreamPacket end = packet(7, 1000);
  end.payload.clear();
  EXPECT_EQ(receiver_.onPacket(end), 1);
  // 2, 4 and 6 listed; 3 and 5 held and now delivered.
  EXPECT_EQ(sink_.errors, (std::vector<Error>{{117, 3, 2}}));
  EXPECT_EQ(sink_.delivered, (std::vector<std::string>{"m3", "m5"}));
  EXPECT_EQ(receiver_.last(), 0u);
  EXPECT_EQ(receiver_.cachedCount(), 0u);
}

TEST_F(DataStreamReceiverTest, LatestSequenceAnnouncements) {
  receiver_.onPacket(packet(1, 1000));
  clock_.now = 3000;
  receiver_.onLatestSeq(1);  // activity, nothing missing
  EXPECT_FALSE(receiver_.checkGiveUp(7000));
  receiver_.onLatestSeq(4);
  EXPECT_TRUE(receiver_.rexferList().contains(2));
  EXPECT_TRUE(receiver_.rexferList().contains(4));
  EXPECT_EQ(receiver_.rexferList().size(), 3u);
  receiver_.onLatestSeq(0);  // behind: ignored
  EXPECT_EQ(receiver_.rexferList().size(), 3u);
}

TEST(DataStreamReceiverUnorderedTest, OnlyDuplicatesAreDropped) {
  testing::FakeClock clock;
  RecordingSink sink;
  DataStreamReceiver receiver(&sink, kUid, 7, clock.source());
  EXPECT_EQ(receiver.onPacket(packet(5, 1000)), 0);
  EXPECT_EQ(receiver.onPacket(packet(5, 1000)), 1);
  EXPECT_EQ(receiver.onPacket(packet(9, 1000)), 0);
  EXPECT_EQ(receiver.onPacket(packet(7, 1000)), 0);
  EXPECT_EQ(receiver.onPacket(packet(9, 1000)), 1);
  EXPECT_EQ(receiver.cachedCount(), 0u);
  EXPECT_EQ(receiver.rexferList().size(), 0u);
  EXPECT_TRUE(sink.delivered.empty());

  // Copies are remembered for ten seconds.
  receiver.houseKeeping(10999, true);
  EXPECT_EQ(receiver.duplicateCount(), 3u);
  receiver.houseKeeping(11000, true);
  EXPECT_EQ(receiver.duplicateCount(), 0u);
}

TEST(DataStreamReceiverBoundsTest, TablesStayBounded) {
  testing::FakeClock clock;
  RecordingSink sink;
  DataStreamReceiver unordered(&sink, kUid, 7, clock.source());
  // Copies that never expire: past the bound a packet goes on unrecorded.
  for (uint32_t seq = 1; seq <= DataStreamReceiver::kMaxDuplicates + 100; ++seq) {
    EXPECT_EQ(unordered.onPacket(packet(seq, 1000)), 0);
  }
  EXPECT_EQ(unordered.duplicateCount(), DataStreamReceiver::kMaxDuplicates);

  DataStreamReceiver ordered(&sink, kUid, kOrdered, clock.source());
  ordered.onPacket(packet(1, 1000));
  for (uint32_t seq = 3; seq <= 1001; ++seq) ordered.onPacket(packet(seq, 1000));
  EXPECT_LE(ordered.cachedCount(), DataStreamReceiver::kMaxCached);
  // Announcements that move ever further ahead list at most the list's bound.
  for (uint32_t seq = 1200; seq < 200000; seq += 200) ordered.onLatestSeq(seq);
  EXPECT_LE(ordered.rexferList().size(), DataPacketRexferList::kMaxListed);
}

TEST(DataStreamReceiverConvertedTest, ConvertedPacketsAreNotListed) {
  testing::FakeClock clock;
  clock.now = 5000;
  RecordingSink sink;
  DataStreamReceiver receiver(&sink, kUid, kOrdered, clock.source());
  ConvertedDataStreamPacket first;
  first.uid = kUid;
  first.seq = 1;
  first.payload = "a";
  EXPECT_EQ(receiver.onConvertedPacket(first), 0);
  ConvertedDataStreamPacket third = first;
  third.seq = 3;
  third.payload = "c";
  EXPECT_EQ(receiver.onConvertedPacket(third), 1);
  EXPECT_EQ(receiver.rexferList().size(), 0u);
  EXPECT_EQ(receiver.cachedCount(), 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
