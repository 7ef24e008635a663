#include "sek_sdk/src/facilities/tools/audio_tools.h"

#include <cstring>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace util {
namespace {

TEST(AudioFramePoolTest, HandsOutTheNewestReturnedFrameFirst) {
  AudioFramePool pool;
  std::unique_ptr<webrtc::AudioFrame> fresh = pool.get();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->IsMuted());
  EXPECT_EQ(fresh->samples_per_channel_, 0u);

  std::unique_ptr<webrtc::AudioFrame> second = pool.get();
  webrtc::AudioFrame* first_raw = fresh.get();
  webrtc::AudioFrame* second_raw = second.get();
  fresh->sample_rate_hz_ = 16000;
  pool.put(std::move(fresh));
  pool.put(std::move(second));
  pool.put(nullptr);
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_EQ(pool.get().get(), second_raw);
  std::unique_ptr<webrtc::AudioFrame> again = pool.get();
  EXPECT_EQ(again.get(), first_raw);
  EXPECT_EQ(again->sample_rate_hz_, 16000);  // as it was returned
  EXPECT_EQ(pool.size(), 0u);
}

TEST(AudioFramePoolTest, KeepsAtMostAThousandFrames) {
  AudioFramePool pool;
  std::vector<webrtc::AudioFrame*> kept;
  for (size_t i = 0; i < AudioFramePool::kMaxFrames; ++i) {
    auto frame = std::make_unique<webrtc::AudioFrame>();
    kept.push_back(frame.get());
    pool.put(std::move(frame));
  }
  pool.put(std::make_unique<webrtc::AudioFrame>());  // deleted at once (ASan checks)
  EXPECT_EQ(pool.size(), AudioFramePool::kMaxFrames);
  EXPECT_EQ(pool.get().get(), kept.back());
}

class RecordingListener : public OutputRateListener {
 public:
  void AddRef() const override { ++references; }
  int Release() const override { return --references == 0 ? 0 : 1; }
  void onOutputRate(int rate) override { rates.push_back(rate); }

  mutable int references = 0;
  std::vector<int> rates;
};

TEST(StatisticRateCalculatorTest, RecordsTheInputsThatNeedResampling) {
  rtc::scoped_refptr<ResampleStatistic> statistic(new ResampleStatistic());
  RecordingListener listener;
  {
    StatisticRateCalculator calculator("rx_mixer", nullptr, &listener, statistic);
    EXPECT_EQ(listener.references, 1);
    EXPECT_EQ(calculator.CalculateOutputRate({16000, 44100}), 48000);
    std::vector<ResampleStatistic::Event> events = statistic->events();
    ASSERT_EQ(events.size(), 2u);
    // Newest first.
    EXPECT_EQ(events[0].name, "rx_mixer");
    EXPECT_EQ(events[0].source_rate_hz, 44100);
    EXPECT_EQ(events[0].target_rate_hz, 48000);
    EXPECT_EQ(events[1].source_rate_hz, 16000);

    statistic->reset();
    EXPECT_EQ(calculator.CalculateOutputRate({48000, 48000}), 48000);
    EXPECT_EQ(calculator.CalculateOutputRate({}), 48000);
    EXPECT_EQ(statistic->count(), 0);
    // Above the table's highest rate the mixer still runs at 48000.
    EXPECT_EQ(calculator.CalculateOutputRate({96000, 8000}), 48000);
    EXPECT_EQ(statistic->count(), 2);
    EXPECT_EQ(calculator.CalculateOutputRate({8000, 12000}), 16000);
    EXPECT_EQ(listener.rates, (std::vector<int>{48000, 48000, 48000, 16000}));
    EXPECT_EQ(calculator.calls(), 5u);
  }
  EXPECT_EQ(listener.references, 0);
  EXPECT_TRUE(statistic->HasOneRef());
}

TEST(ResampleStatisticTest, KeepsTheNewestSixtyFourEvents) {
  rtc::scoped_refptr<ResampleStatistic> statistic(new ResampleStatistic());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(statistic->add("mixer", i, 48000), 0);
  EXPECT_EQ(statistic->count(), 64);
  EXPECT_EQ(statistic->events().front().source_rate_hz, 99);
  EXPECT_EQ(statistic->events().back().source_rate_hz, 36);
  EXPECT_EQ(statistic->reset(), 0);
  EXPECT_EQ(statistic->count(), 0);
  EXPECT_TRUE(statistic->HasOneRef());
  statistic->AddRef();
  EXPECT_FALSE(statistic->HasOneRef());
  EXPECT_EQ(statistic->Release(), 1);
}

TEST(WavHeaderTest, DescribesSixteenBitPcm) {
  std::unique_ptr<WavFormat> mono = makeWavFormat(1, 16000);
  EXPECT_EQ(mono->byte_rate, 32000u);
  EXPECT_EQ(mono->block_align, 2u);
  std::unique_ptr<WavFormat> stereo = makeWavFormat(2, 48000);
  EXPECT_EQ(stereo->byte_rate, 192000u);
  EXPECT_EQ(stereo->block_align, 4u);
  EXPECT_EQ(stereo->data_size, 0u);

  const uint8_t expected[WavHeader::kSize] = {
      'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
      ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0x80, 0xBB, 0,   0,   0,   0xEE,
      2,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  WavHeader header(*stereo);
  EXPECT_EQ(std::memcmp(header.bytes, expected, WavHeader::kSize), 0);
  stereo->data_size = 0x01020304;
  WavHeader sized(*stereo);
  EXPECT_EQ(sized.bytes[4], 0x28);  // 0x01020304 + 36, little-endian
  EXPECT_EQ(sized.bytes[7], 0x01);
  EXPECT_EQ(sized.bytes[40], 0x04);
  EXPECT_EQ(sized.bytes[43], 0x01);
}

}  // namespace
}  // namespace util
}  // namespace qovix
