#include "sek_sdk/src/engine_adapter/audio/track_bitrate_strategy.h"

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

struct Track {
  const char* id;
  uint32_t minBps;
  uint32_t maxBps;
};

class Tracks {
 public:
  explicit Tracks(const std::vector<Track>& tracks) {
    for (const Track& track : tracks) {
      configs_.emplace_back(track.minBps, track.maxBps, true, track.id);
    }
    for (const auto& config : configs_) pointers_.push_back(&config);
  }
  const std::vector<const webrtc::BitrateTrackConfig*>& get() const { return pointers_; }

 private:
  std::vector<webrtc::BitrateTrackConfig> configs_;
  std::vector<const webrtc::BitrateTrackConfig*> pointers_;
};

std::vector<std::string> threeIds() {
  return {kAudioTrackId, kVideoMajorTrackId, kVideoMinorTrackId};
}

TEST(MajorVideoTrackBitrateStrategyTest, MajorTakesTheEstimateAudioItsProfile) {
  const Tracks tracks({{kAudioTrackId, 20000, 64000},
                       {kVideoMajorTrackId, 50000, 1000000},
                       {kVideoMinorTrackId, 30000, 200000},
                       {"screen", 10000, 90000}});
  struct Case {
    uint32_t audioBitrate;
    uint32_t audioGets;
  };
  for (const Case& c :
       {Case{48000, 48000}, Case{0, 64000}, Case{10000, 20000}, Case{90000, 64000}}) {
    MajorVideoTrackBitrateStrategy strategy;
    strategy.setAudioBitrate(122, c.audioBitrate);
    EXPECT_EQ(strategy.AllocateBitrates(1200000, tracks.get()),
              (std::vector<uint32_t>{c.audioGets, 1200000, 200000}))
        << "audio bitrate " << c.audioBitrate;
  }
}

TEST(RangeTrackBitrateStrategyTest, SplitsTheBudgetAudioFirstThenEvenly) {
  struct Case {
    const char* name;
    uint32_t available;
    std::vector<Track> tracks;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"all maxima fit",
       2000000,
       {{kAudioTrackId, 20000, 200000},
        {kVideoMajorTrackId, 100000, 1000000},
        {kVideoMinorTrackId, 50000, 300000}},
       {200000, 1000000, 300000}},
      {"below the minima",
       100000,
       {{kAudioTrackId, 20000, 200000},
        {kVideoMajorTrackId, 100000, 1000000},
        {kVideoMinorTrackId, 50000, 300000}},
       {20000, 100000, 50000}},
      {"audio share capped, rest even, narrow range first",
       1000000,
       {{kAudioTrackId, 6000, 200000},
        {kVideoMajorTrackId, 100000, 1500000},
        {kVideoMinorTrackId, 50000, 300000}},
       {200000, 500000, 300000}},
      {"audio takes what the others cannot",
       550000,
       {{kAudioTrackId, 10000, 200000},
        {kVideoMajorTrackId, 100000, 300000},
        {kVideoMinorTrackId, 50000, 100000}},
       {150000, 300000, 100000}},
      {"audio leaves the others their minima",
       650000,
       {{kAudioTrackId, 100000, 200000},
        {kVideoMajorTrackId, 300000, 1000000},
        {kVideoMinorTrackId, 200000, 500000}},
       {150000, 300000, 200000}},
      {"no audio, other ids and empty ids get no entry",
       700000,
       {{"", 1000, 2000},
        {kVideoMajorTrackId, 100000, 1500000},
        {"screen", 1000, 2000},
        {kVideoMinorTrackId, 50000, 300000}},
       {400000, 300000}},
  };
  for (const Case& c : cases) {
    RangeTrackBitrateStrategy strategy(threeIds(), nullptr);
    const Tracks tracks(c.tracks);
    EXPECT_EQ(strategy.AllocateBitrates(c.available, tracks.get()), c.expected) << c.name;
  }
}

TEST(RangeTrackBitrateStrategyTest, LargeRangesAreSummedWithoutWrapping) {
  std::vector<TrackBitrateRange> announced;
  RangeTrackBitrateStrategy strategy(
      threeIds(), [&announced](const TrackBitrateRange& range) { announced.push_back(range); });
  const Tracks tracks({{kAudioTrackId, 0, 4000000000u},
                       {kVideoMajorTrackId, 0, 4000000000u},
                       {kVideoMinorTrackId, 0, 4000000000u}});
  const std::vector<uint32_t> got = strategy.AllocateBitrates(4000000000u, tracks.get());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::accumulate(got.begin(), got.end(), uint64_t{0}), 4000000000u);
  for (uint32_t bitrate : got) EXPECT_LT(bitrate, 4000000000u);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].maxSum, 12000000000u);
}

TEST(RangeTrackBitrateStrategyTest, AnnouncesRangeChangesOnceAndThinsItsLog) {
  testing::LogCapture log;
  uint64_t now = 5000;
  std::vector<TrackBitrateRange> announced;
  RangeTrackBitrateStrategy strategy(
      threeIds(), [&announced](const TrackBitrateRange& range) { announced.push_back(range); },
      [&now] { return now; });
  const Tracks tracks({{kAudioTrackId, 20000, 64000}, {kVideoMajorTrackId, 100000, 900000}});
  const Tracks wider({{kAudioTrackId, 20000, 64000}, {kVideoMajorTrackId, 100000, 1900000}});

  {
    RangeTrackBitrateStrategy empty(
        threeIds(), [&announced](const TrackBitrateRange& range) { announced.push_back(range); });
    EXPECT_TRUE(empty.AllocateBitrates(0, Tracks({}).get()).empty());
    EXPECT_TRUE(announced.empty()) << "no tracks, nothing to announce";
  }
  for (int i = 0; i < 5; ++i) strategy.AllocateBitrates(500000, tracks.get());
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].maxSum, 964000u);
  EXPECT_EQ(announced[0].minSum, 120000u);
  EXPECT_EQ(announced[0].strategy, &strategy);

  now += 1000;  // not more than a second yet
  strategy.AllocateBitrates(600000, wider.get());
  ASSERT_EQ(announced.size(), 2u);
  EXPECT_EQ(announced[1].maxSum, 1964000u);
  now += 1;
  strategy.AllocateBitrates(600000, wider.get());
  EXPECT_EQ(announced.size(), 2u);

  // One line per type on the first allocation and once more after a full
  // second; none in between.
  EXPECT_EQ(log.count("bitrate allocate <type:0, bitrate:"), 2);
  EXPECT_EQ(log.count("bitrate allocate <type:1, bitrate:"), 2);
  EXPECT_EQ(log.count("total:500000"), 2);
  EXPECT_EQ(log.count("total:600000"), 2);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
