#include "sek_sdk_private/src/call_engine/relay_receive/video_stream_cache.h"

#include <algorithm>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kUid = 9;
constexpr uint8_t kStream = 1;
constexpr uint32_t kKeyWithSpare2 = MediaVideoPacket::kKeyFrameType | (2u << 8);

class RecordingSink : public VideoStreamCacheSink {
 public:
  void requestVideoRetransmission(uint32_t uid, int64_t now_ms, const std::vector<uint16_t>& seqs,
                                  uint8_t stream_no) override {
    EXPECT_EQ(uid, kUid);
    EXPECT_EQ(stream_no, kStream);
    requests.push_back({now_ms, seqs});
  }
  void setMinimumPlayoutDelay(int32_t delay_ms) override { delays.push_back(delay_ms); }

  struct Request {
    int64_t now;
    std::vector<uint16_t> seqs;
  };
  std::vector<Request> requests;
  std::vector<int32_t> delays;
};

// A packet of a frame of `count` packets (0: a frame of its own).
MediaVideoPacket packet(uint16_t seq, uint16_t count = 0, uint16_t index = 0, uint32_t stamp = 1,
                        uint8_t kind = 2, uint32_t flags = 0) {
  MediaVideoPacket p;
  p.uid = kUid;
  p.seq = seq;
  p.framePackets = count;
  p.frameIndex = index;
  p.frameStamp = stamp;
  p.frameKind = kind;
  p.streamNo = kStream;
  p.flags = flags;
  return p;
}

class VideoStreamCacheTest : public ::testing::Test {
 protected:
  // Returns true when the cache_ accepted the packet.
  bool accept(const MediaVideoPacket& p) { return !cache_.onVideoPacket(p); }
  std::vector<uint16_t> nacks() {
    std::vector<uint16_t> out;
    cache_.collectNacks(static_cast<int64_t>(clock_.now), out, 128);
    return out;
  }

  testing::FakeClock clock_;
  RecordingSink sink_;
  VideoStreamCache cache_{&sink_, kStream, kUid, 5000, 5, 250, nullptr, clock_.source()};
};

TEST_F(VideoStreamCacheTest, WindowOpensOnTheFrameAndListsGaps) {
  ASSERT_TRUE(accept(packet(100, 4, 2)));
  EXPECT_EQ(cache_.baseSeq(), 98);
  EXPECT_EQ(cache_.windowSize(), 4u);
  EXPECT_EQ(nacks(), (std::vector<uint16_t>{98, 99}));

  ASSERT_TRUE(accept(packet(103, 1, 0)));
  EXPECT_EQ(cache_.windowSize(), 6u);
  EXPECT_EQ(nacks(), (std::vector<uint16_t>{101, 102}));

  EXPECT_FALSE(accept(packet(103, 1, 0)));  // a copy
  VideoTrackRecord record;
  EXPECT_TRUE(cache_.findPacket(103, record));
  EXPECT_FALSE(cache_.findPacket(102, record));
  EXPECT_FALSE(cache_.findPacket(500, record));
}

TEST_F(VideoStreamCacheTest, SequenceWrapContinuesTheWindow) {
  for (uint16_t seq : {65534, 65535, 0, 1}) EXPECT_TRUE(accept(packet(seq))) << seq;
  EXPECT_EQ(cache_.windowSize(), 4u);
  EXPECT_EQ(cache_.baseSeq(), 65534);
  EXPECT_TRUE(nacks().empty());
  ASSERT_TRUE(accept(packet(3)));
  EXPECT_EQ(nacks(), (std::vector<uint16_t>{2}));
}

TEST_F(VideoStreamCacheTest, OutOfWindowPacketsAreDroppedThenTheWindowResets) {
  ASSERT_TRUE(accept(packet(100)));
  for (int i = 0; i < 64; ++i) {
    EXPECT_FALSE(accept(packet(100 + 1 + 300))) << i;
    EXPECT_EQ(cache_.windowSize(), 1u) << i;
  }
  EXPECT_FALSE(accept(packet(100 + 1 + 300)));
  EXPECT_EQ(cache_.windowSize(), 0u);
  EXPECT_TRUE(accept(packet(401)));  // a fresh window

  // After 2 s without an accepted packet the first rejection resets.
  clock_.advance(2001);
  EXPECT_FALSE(accept(packet(401 + 1 + 300)));
  EXPECT_EQ(cache_.windowSize(), 0u);
}

TEST(VideoStreamCacheTableTest, RequestTimesAndRetryLimits) {
  struct Case {
    const char* name;
    uint32_t flags;  // of the latest new packet
    size_t requests;
  };
  for (const Case& c : {Case{"other frames: 8 requests", 0, 8},
                        Case{"after a key-frame packet: 5", kKeyWithSpare2, 5}}) {
    testing::FakeClock clock;
    RecordingSink sink;
    VideoStreamCache cache(&sink, kStream, kUid, 5000, 5, 250, nullptr, clock.source());
    const int64_t t0 = static_cast<int64_t>(clock.now);
    cache.onVideoPacket(packet(10));
    cache.onVideoPacket(packet(12, 0, 0, 1, 2, c.flags));
    std::vector<int64_t> times;
    for (int step = 0; step <= 4000; ++step) {
      std::vector<uint16_t> out;
      if (cache.collectNacks(t0 + step, out, 128) > 0) {
        EXPECT_EQ(out, (std::vector<uint16_t>{11})) << c.name;
        times.push_back(step);
      }
    }
    ASSERT_EQ(times.size(), c.requests) << c.name;
    // At once, then 1.2 x 150, then every 1.44 x 150 ms.
    EXPECT_EQ(times[0], 0) << c.name;
    EXPECT_EQ(times[1], 180) << c.name;
    for (size_t i = 2; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 216) << c.name;
  }
}

TEST_F(VideoStreamCacheTest, RetransmissionsSmoothTheDelay) {
  ASSERT_TRUE(accept(packet(1)));
  ASSERT_TRUE(accept(packet(3)));
  MediaVideoPacket resent = packet(2);
  resent.localFlags = MediaVideoPacket::kLocalRetransmission;
  resent.stampMs = static_cast<uint32_t>(clock_.now - 100);
  ASSERT_TRUE(accept(resent));
  EXPECT_EQ(cache_.retransmitDelay(), 140);    // 0.8 x 150 + 0.2 x 100
  EXPECT_EQ(cache_.retransmitDeviation(), 8);  // 0.2 x |140 - 100|
}

TEST_F(VideoStreamCacheTest, WithoutRetransmissionsEachGapIsAskedOnce) {
  ASSERT_TRUE(accept(packet(0)));
  ASSERT_TRUE(accept(packet(61)));
  EXPECT_EQ(nacks().size(), 60u);
  clock_.advance(2001);
  EXPECT_TRUE(nacks().empty());
  EXPECT_EQ(cache_.retransmitDelay(), 0);
  EXPECT_EQ(cache_.scheduledCount(), 0u);
}

TEST(VideoStreamCacheTableTest, KeyFrameSparePacketsAreNotRequested) {
  struct Case {
    const char* name;
    uint32_t flags;
    std::vector<uint16_t> requested;
  };
  for (const Case& c : {Case{"key frame, 2 spare of 5", kKeyWithSpare2, {}},
                        Case{"ordinary frame of 5", 0, {201, 203}}}) {
    testing::FakeClock clock;
    RecordingSink sink;
    VideoStreamCache cache(&sink, kStream, kUid, 5000, 5, 250, nullptr, clock.source());
    cache.onVideoPacket(packet(199));
    for (uint16_t index : {0, 2, 4}) {
      EXPECT_FALSE(cache.onVideoPacket(packet(200 + index, 5, index, 77, 2, c.flags))) << c.name;
    }
    clock.advance(30);
    std::vector<uint16_t> out;
    cache.collectNacks(static_cast<int64_t>(clock.now), out, 128);
    EXPECT_EQ(out, c.requested) << c.name;
    EXPECT_EQ(cache.keyFrameCount(), 0u) << c.name;
  }
}

TEST_F(VideoStreamCacheTest, LastIntraFrame) {
  testing::LogCapture log;
  for (uint16_t index = 0; index < 3; ++index) {
    ASSERT_TRUE(accept(packet(300 + index, 3, index, 5000, /*kind=*/0)));
  }
  VideoTrackRecord record;
  uint32_t count = 0;
  ASSERT_TRUE(cache_.getLastKeyFrame(record, count));
  EXPECT_EQ(record.seq, 300);
  EXPECT_EQ(count, 3u);

  clock_.advance(2001);
  EXPECT_FALSE(cache_.getLastKeyFrame(record, count));

  // More than 10 s after the note, the next intra packet forgets it first.
  clock_.advance(9000);
  ASSERT_TRUE(accept(packet(303, 2, 0, 6000, 0)));
  EXPECT_FALSE(cache_.getLastKeyFrame(record, count));
  EXPECT_EQ(log.count("last intra frame 302 5000 2 with 3 packets starting seq 300"), 1);
}

TEST_F(VideoStreamCacheTest, PlayoutDelayRampsUpWhilePacketsArrive) {
  cache_.onRampTimer();  // nothing received yet
  EXPECT_TRUE(sink_.delays.empty());
  uint16_t seq = 0;
  for (int second = 0; second < 5; ++second) {
    accept(packet(seq++));
    cache_.onRampTimer();
  }
  EXPECT_EQ(sink_.delays, (std::vector<int32_t>{100, 200, 250}));
  EXPECT_FALSE(cache_.rampActive());
}

TEST_F(VideoStreamCacheTest, StreamOfAnotherNumberIsNotDelivered) {
  MediaVideoPacket other = packet(5);
  other.streamNo = 2;
  EXPECT_TRUE(cache_.onVideoPacket(other));
  EXPECT_EQ(cache_.windowSize(), 0u);
}

TEST_F(VideoStreamCacheTest, WindowAndScheduleStayBounded) {
  uint16_t seq = 0;
  int rejected = 0;
  for (int i = 0; i < 200; ++i) {
    if (!accept(packet(seq))) ++rejected;
    seq = static_cast<uint16_t>(seq + 200);
  }
  EXPECT_GT(rejected, 0);
  EXPECT_LE(cache_.windowSize(), VideoStreamCache::kMaxWindow);
  EXPECT_LE(cache_.scheduledCount(), cache_.windowSize());

  // A frame whose index lies outside its count is taken as a packet of its
  // own rather than placed outside its frame.
  VideoStreamCache fresh(&sink_, kStream, kUid, 5000, 5, 250, nullptr, clock_.source());
  EXPECT_FALSE(fresh.onVideoPacket(packet(10, 3, 7)));
  EXPECT_FALSE(fresh.onVideoPacket(packet(11, 256, 1)));
  EXPECT_EQ(fresh.windowSize(), 2u);
}

TEST_F(VideoStreamCacheTest, TimerHandsTheListToTheCallEngine) {
  ASSERT_TRUE(accept(packet(1)));
  ASSERT_TRUE(accept(packet(4)));
  cache_.onNackTimer(static_cast<int64_t>(clock_.now));
  ASSERT_EQ(sink_.requests.size(), 1u);
  EXPECT_EQ(sink_.requests[0].seqs, (std::vector<uint16_t>{2, 3}));
  cache_.onNackTimer(static_cast<int64_t>(clock_.now) + 25);  // nothing due
  EXPECT_EQ(sink_.requests.size(), 1u);
}

TEST_F(VideoStreamCacheTest, OldEntriesLeaveTheWindow) {
  ASSERT_TRUE(accept(packet(1)));
  ASSERT_TRUE(accept(packet(3)));
  clock_.advance(5001);
  ASSERT_TRUE(accept(packet(4)));
  nacks();  // housekeeping drops 1, 2 and 3 with the NACK for 2
  EXPECT_EQ(cache_.baseSeq(), 4);
  EXPECT_EQ(cache_.windowSize(), 1u);
  EXPECT_EQ(cache_.scheduledCount(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
