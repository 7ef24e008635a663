// Statistics, timestamp scaler, random vector, tick timer, post-decode VAD
// and RTCP statistics.

#include <cmath>
#include <limits>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/post_decode_vad.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/rtcp.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/timestamp_scaler.h"

namespace webrtc {
namespace {

TEST(StatisticsCalculatorTest, WaitingTimesAndEmptyInterval) {
  StatisticsCalculator stats;
  NetEqNetworkStatistics out;
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(-1, out.mean_waiting_time_ms);
  EXPECT_EQ(-1, out.median_waiting_time_ms);
  EXPECT_EQ(-1, out.min_waiting_time_ms);
  EXPECT_EQ(-1, out.max_waiting_time_ms);
  EXPECT_EQ(0xFFFF, out.first_decoded_sequence_number);

  for (int ms : {40, 10, 30, 20}) stats.StoreWaitingTime(ms);
  stats.DecodedSequenceNumber(7);
  stats.DecodedSequenceNumber(8);
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(25, out.mean_waiting_time_ms);
  EXPECT_EQ(25, out.median_waiting_time_ms);
  EXPECT_EQ(10, out.min_waiting_time_ms);
  EXPECT_EQ(40, out.max_waiting_time_ms);
  EXPECT_EQ(7, out.first_decoded_sequence_number);
  EXPECT_EQ(8, out.last_decoded_sequence_number);

  // The 101st time drops the oldest (1000).
  stats.StoreWaitingTime(1000);
  for (int i = 0; i < 100; ++i) stats.StoreWaitingTime(5);
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(5, out.max_waiting_time_ms);

  // Half a ring past the wrap: the last 100 of 1 .. 150 count.
  for (int ms = 1; ms <= 150; ++ms) stats.StoreWaitingTime(ms);
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(51, out.min_waiting_time_ms);
  EXPECT_EQ(150, out.max_waiting_time_ms);
  EXPECT_EQ(100, out.median_waiting_time_ms);
  EXPECT_EQ(100, out.mean_waiting_time_ms);
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(-1, out.max_waiting_time_ms);  // the report emptied them
}

TEST(StatisticsCalculatorTest, RatesAndPeakBufferLevel) {
  StatisticsCalculator stats;
  for (int i = 0; i < 100; ++i) stats.IncreaseCounter(160, 16000);
  stats.ExpandedVoiceSamples(1600, true);
  stats.ExpandedNoiseSamples(1600, false);
  stats.AcceleratedSamples(16000);
  stats.LostSamples(32000);  // more than produced: capped at 1.0
  stats.IncreaseBufferLevel(800);
  stats.IncreaseBufferLevel(320);
  NetEqNetworkStatistics out;
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(1638 * 2, out.expand_rate);
  EXPECT_EQ(1638, out.speech_expand_rate);
  EXPECT_EQ(16384, out.packet_loss_rate);
  EXPECT_EQ(50, out.current_buffer_size_ms);  // the peak, not the last level
  EXPECT_EQ(16000u, out.samples_since_report);
  EXPECT_EQ(1u, stats.GetLifetimeStatistics().concealment_events);
  EXPECT_EQ(16000u, stats.GetLifetimeStatistics().total_samples_received);
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(0, out.expand_rate);
  EXPECT_EQ(0, out.current_buffer_size_ms);
}

TEST(StatisticsCalculatorTest, NegativeCorrectionsNeverGoBelowZero) {
  StatisticsCalculator stats;
  stats.ExpandedVoiceSamples(100, true);
  stats.ExpandedVoiceSamplesCorrection(-150);
  for (int i = 0; i < 10; ++i) stats.IncreaseCounter(160, 16000);
  NetEqNetworkStatistics out;
  stats.GetNetworkStatistics(16000, 0, 320, &out);
  EXPECT_EQ(0u, out.expanded_speech_samples);
  EXPECT_EQ(100u, stats.GetLifetimeStatistics().concealed_samples);
  // The next 150 concealed samples pay back the correction first.
  stats.ExpandedVoiceSamples(200, false);
  EXPECT_EQ(150u, stats.GetLifetimeStatistics().concealed_samples);
  EXPECT_EQ(150u, stats.GetLifetimeStatistics().voice_concealed_samples);
  stats.JitterBufferDelay(160, 40);
  EXPECT_EQ(6400u, stats.GetLifetimeStatistics().jitter_buffer_delay_ms);
}

TEST(TimestampScalerTest, ScalesOnlyWhenRateAndClockDiffer) {
  class Fixed16kDecoder : public AudioDecoder {
   public:
    void ResetDecoder() override {}
    int PayloadDuration(const uint8_t*, size_t) const override { return 0; }
    int SampleRateHz() const override { return 16000; }
    size_t ChannelCount() const override { return 1; }

   protected:
    int DecodeBody(const uint8_t*, size_t, int, size_t, int16_t*, SpeechType*) override {
      return 0;
    }
  } decoder;
  DecoderDatabase database(CreateBuiltinAudioDecoderFactory(), absl::nullopt);
  ASSERT_EQ(0, database.RegisterPayload(96, AudioCodecFormat("L16", 16000, 1)));
  // An 8000 Hz clock for a 16000 Hz decoder (G.722 style).
  ASSERT_EQ(0, database.InsertExternal(9, 16, "g722", &decoder));
  ASSERT_EQ(0, database.RegisterPayload(13, AudioCodecFormat("CN", 8000, 1)));
  TimestampScaler scaler(database);
  EXPECT_EQ(1000u, scaler.ToInternal(1000, 96));
  EXPECT_EQ(1000u, scaler.ToExternal(1000));
  EXPECT_EQ(5000u, scaler.ToInternal(5000, 9));
  EXPECT_EQ(5320u, scaler.ToInternal(5160, 9));
  EXPECT_EQ(5640u, scaler.ToInternal(5320, 13));  // comfort noise keeps the last ratio
  EXPECT_EQ(5160u, scaler.ToExternal(5320));
  EXPECT_EQ(0xFFFFFF10u + 0, scaler.ToInternal(0xFFFFFF10u, 77));  // unknown: unchanged
}

TEST(RandomVectorTest, WalksTheTable) {
  RandomVector random;
  int16_t out[3];
  random.Generate(3, out);
  EXPECT_EQ(RandomVector::kRandomTable[10], out[0]);
  EXPECT_EQ(RandomVector::kRandomTable[12], out[2]);
  random.IncreaseSeedIncrement(2);
  random.Generate(2, out);
  EXPECT_EQ(RandomVector::kRandomTable[15], out[0]);
  EXPECT_EQ(RandomVector::kRandomTable[18], out[1]);
  random.Reset();
  random.Generate(1, out);
  EXPECT_EQ(RandomVector::kRandomTable[10], out[0]);
  EXPECT_EQ(2680, RandomVector::kRandomTable[0]);
}

TEST(TickTimerTest, StopwatchAndCountdown) {
  TickTimer timer;
  auto stopwatch = timer.GetNewStopwatch();
  auto countdown = timer.GetNewCountdown(3);
  timer.Increment();
  timer.Increment();
  EXPECT_EQ(20u, stopwatch->ElapsedMs());
  EXPECT_FALSE(countdown->Finished());
  timer.Increment();
  EXPECT_TRUE(countdown->Finished());
  timer.Increment(std::numeric_limits<uint64_t>::max() / 5);
  EXPECT_EQ(std::numeric_limits<uint64_t>::max(), stopwatch->ElapsedMs());
}

TEST(PostDecodeVadTest, DetectsToneAndPausesDuringComfortNoise) {
  PostDecodeVad vad;
  std::vector<int16_t> silence(480, 0);
  vad.Update(silence.data(), silence.size(), AudioDecoder::kSpeech, false, 16000);
  EXPECT_TRUE(vad.active_speech());  // not enabled: unchanged
  vad.Enable();
  vad.Init(16000);
  EXPECT_TRUE(vad.running());
  vad.Update(silence.data(), silence.size(), AudioDecoder::kSpeech, false, 16000);
  EXPECT_FALSE(vad.active_speech());
  vad.Update(silence.data(), silence.size(), AudioDecoder::kComfortNoise, false, 16000);
  EXPECT_TRUE(vad.active_speech());
  vad.Disable();
  EXPECT_FALSE(vad.running());
}

TEST(RtcpTest, LossAndFractionLost) {
  Rtcp rtcp;
  rtcp.Init(1);
  ReceivedPacketHeader header;
  for (uint16_t seq : {1, 2, 4}) {
    header.sequence_number = seq;
    header.timestamp = seq * 160u;
    rtcp.Update(header, seq * 160u);
  }
  RtcpStatistics stats;
  rtcp.GetStatistics(false, &stats);
  EXPECT_EQ(1, stats.packets_lost);
  EXPECT_EQ(64, stats.fraction_lost);
  EXPECT_EQ(4u, stats.extended_highest_sequence_number);
  EXPECT_EQ(0u, stats.jitter);
  rtcp.GetStatistics(false, &stats);
  EXPECT_EQ(0, stats.fraction_lost);  // a new interval

  // Wrap and jitter.
  rtcp.Init(65535);
  header.sequence_number = 65535;
  header.timestamp = 0;
  rtcp.Update(header, 0);
  header.sequence_number = 0;
  header.timestamp = 160;
  rtcp.Update(header, 320);  // 160 late
  rtcp.GetStatistics(true, &stats);
  EXPECT_EQ(65536u, stats.extended_highest_sequence_number);
  EXPECT_EQ(10u, stats.jitter);
}

}  // namespace
}  // namespace webrtc

namespace webrtc {
namespace {

TEST(NetEqConfigTest, TextForm) {
  NetEq::Config config;
  EXPECT_EQ(
      "sample_rate_hz=16000, enable_post_decode_vad=false, max_packets_in_buffer=50, "
      "enable_fast_accelerate=false, enable_muted_state=false",
      config.ToString());
  config.sample_rate_hz = 48000;
  config.enable_post_decode_vad = true;
  config.enable_fast_accelerate = true;
  config.enable_muted_state = true;
  config.max_packets_in_buffer = 20;
  EXPECT_EQ(
      "sample_rate_hz=48000, enable_post_decode_vad=true, max_packets_in_buffer=20, "
      "enable_fast_accelerate= true, enable_muted_state= true",
      config.ToString());
}

}  // namespace
}  // namespace webrtc
