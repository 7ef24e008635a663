#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/modules/audio_device/fine_audio_buffer_ex.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "testing/audio/audio_peers.h"
#include "testing/audio_device/loopback_audio_transport.h"
#include "testing/rtc_log/rtc_log_lines.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace webrtc {
namespace {

using qovix::testing::LoopbackAudioTransport;

std::vector<int16_t> Ramp(size_t n, int start = 1) {
  std::vector<int16_t> ramp(n);
  for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<int16_t>(start + static_cast<int>(i));
  return ramp;
}

std::shared_ptr<AudioDeviceBuffer> MakeBuffer(LoopbackAudioTransport* transport, int record_rate,
                                              int record_channels, int playout_rate,
                                              int playout_channels) {
  auto buffer = std::make_shared<AudioDeviceBuffer>();
  buffer->RegisterAudioCallback(transport);
  buffer->SetRecordingSampleRate(record_rate);
  buffer->SetRecordingChannels(record_channels);
  buffer->SetPlayoutSampleRate(playout_rate);
  buffer->SetPlayoutChannels(playout_channels);
  return buffer;
}

struct RecordCase {
  int rate;
  size_t frames_per_call;
  int calls;
  int blocks;
  size_t left_frames;
};

TEST(FineAudioBufferTest, RecordedBlocksAreCutIntoTenMilliseconds) {
  for (const RecordCase& c : {RecordCase{44100, 441, 5, 5, 0}, RecordCase{48000, 256, 32, 17, 32},
                              RecordCase{16000, 1000, 3, 18, 120}}) {
    SCOPED_TRACE(c.rate);
    LoopbackAudioTransport transport;
    transport.setLoop(false);
    auto buffer = MakeBuffer(&transport, c.rate, 1, c.rate, 1);
    FineAudioBuffer fine(buffer);
    std::vector<int16_t> input = Ramp(c.frames_per_call * c.calls);
    for (int i = 0; i < c.calls; ++i) {
      fine.DeliverRecordedData(input.data() + i * c.frames_per_call, c.frames_per_call, 5);
    }
    EXPECT_EQ(transport.recordCalls(), c.blocks);
    EXPECT_EQ(transport.lastRecord().frames, static_cast<size_t>(c.rate / 100));
    EXPECT_EQ(fine.BufferedRecordedSamples(), c.left_frames);
    std::vector<int16_t> recorded = transport.recorded();
    EXPECT_EQ(recorded, std::vector<int16_t>(input.begin(), input.begin() + recorded.size()));
  }
}

TEST(FineAudioBufferTest, PlayoutIsServedInDeviceSizedBlocksInOrder) {
  LoopbackAudioTransport transport;
  std::vector<int16_t> queued = Ramp(48000 / 100 * 2 * 10);
  transport.queue(queued);
  auto buffer = MakeBuffer(&transport, 48000, 2, 48000, 2);
  FineAudioBuffer fine(buffer);
  std::vector<int16_t> played;
  std::vector<int16_t> block(2 * 256);
  for (int i = 0; i < 15; ++i) {
    fine.GetPlayoutData(block.data(), block.size(), 0);
    played.insert(played.end(), block.begin(), block.end());
  }
  EXPECT_EQ(played, std::vector<int16_t>(queued.begin(), queued.begin() + played.size()));
  EXPECT_EQ(transport.lastPlay().frames, 480u);
}

TEST(FineAudioBufferTest, RefusedPlayoutGivesSilenceAndKeepsWhatWasBuffered) {
  LoopbackAudioTransport transport;
  transport.queue(Ramp(480));
  auto buffer = MakeBuffer(&transport, 48000, 1, 48000, 1);
  FineAudioBuffer fine(buffer);
  std::vector<int16_t> block(300, -5);
  fine.GetPlayoutData(block.data(), 300, 0);
  EXPECT_EQ(block[299], 300);
  transport.setShortBy(1);  // the next 10 ms comes up short
  fine.GetPlayoutData(block.data(), 300, 0);
  EXPECT_EQ(block, std::vector<int16_t>(300, 0));
  EXPECT_EQ(fine.BufferedPlayoutSamples(), 180u);
}

TEST(FineAudioBufferTest, UnconfiguredDirectionsDoNothing) {
  LoopbackAudioTransport transport;
  auto buffer = std::make_shared<AudioDeviceBuffer>();
  buffer->RegisterAudioCallback(&transport);
  FineAudioBuffer fine(buffer);
  std::vector<int16_t> block(100, 9);
  fine.GetPlayoutData(block.data(), block.size(), 0);
  fine.DeliverRecordedData(block.data(), block.size(), 0);
  EXPECT_EQ(block, std::vector<int16_t>(100, 9));
  EXPECT_EQ(transport.recordCalls() + transport.playCalls(), 0);
}

// The ear monitor over a device buffer whose transport plays `playout_level`.
class EarMonitorTest : public ::testing::Test {
 protected:
  void Configure(int record_rate, int record_channels, int playout_rate, int playout_channels,
                 int max_frames = 10) {
    transport_.setLoop(false);
    buffer_ = MakeBuffer(&transport_, record_rate, record_channels, playout_rate, playout_channels);
    playout_ = std::make_unique<FineAudioBuffer>(buffer_);
    record_ = std::make_unique<FineAudioBuffer>(buffer_);
    ex_.SetMaxBufferedRecordedFrames(max_frames);
    ex_.SetPlayoutFineAudioBuffer(playout_.get(), playout_rate, playout_channels);
    ex_.SetRecordFineAudioBuffer(record_.get(), record_rate, record_channels);
  }
  std::vector<int16_t> Play(size_t n) {
    std::vector<int16_t> out(n);
    ex_.GetPlayoutData(out.data(), n, 0);
    return out;
  }

  LoopbackAudioTransport transport_;
  std::shared_ptr<AudioDeviceBuffer> buffer_;
  std::unique_ptr<FineAudioBuffer> playout_;
  std::unique_ptr<FineAudioBuffer> record_;
  FineAudioBufferEx ex_;
};

TEST_F(EarMonitorTest, EqualRatesConvertChannelsExactly) {
  Configure(48000, 1, 48000, 2);
  std::vector<int16_t> mono = Ramp(480);
  ex_.DeliverRecordedData(mono.data(), mono.size(), 0);
  std::vector<int16_t> out = Play(960);
  for (size_t i = 0; i < 480; ++i) {
    ASSERT_EQ(out[2 * i], mono[i]);
    ASSERT_EQ(out[2 * i + 1], mono[i]);
  }
  EXPECT_EQ(transport_.recordCalls(), 1);  // the engine got the block too
  FineAudioBufferStats stats = ex_.Statistics();
  EXPECT_EQ(stats.last_record_block_size, 480);
  EXPECT_EQ(stats.last_playout_request_size, 960);
  EXPECT_EQ(stats.playout_channels, 2);
}

TEST_F(EarMonitorTest, StereoRecordingIsAveragedIntoMonoPlayout) {
  Configure(16000, 2, 16000, 1);
  std::vector<int16_t> stereo(320);
  for (size_t i = 0; i < 160; ++i) {
    stereo[2 * i] = 101;
    stereo[2 * i + 1] = -200;
  }
  ex_.DeliverRecordedData(stereo.data(), stereo.size(), 0);
  EXPECT_EQ(Play(160), std::vector<int16_t>(160, -50));  // (101 - 200) >> 1
}

TEST_F(EarMonitorTest, VolumeAndMixSaturate) {
  Configure(48000, 1, 48000, 1);
  transport_.queue(std::vector<int16_t>(4, 30000));
  std::vector<int16_t> recorded(480, 0);
  recorded[0] = 10000;   // 30000 + 10000
  recorded[1] = 20000;   // x2 -> 32767, + 30000
  recorded[2] = -20000;  // x2 -> -32768, + 30000 = -2768
  recorded[3] = -3;      // x2 = -6, + 30000
  ex_.SetVolume(2.0f);
  float volume = 0;
  ex_.Volume(volume);
  EXPECT_EQ(volume, 2.0f);
  ex_.DeliverRecordedData(recorded.data(), recorded.size(), 0);
  std::vector<int16_t> out = Play(4);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, -2768, 29994}));
}

TEST_F(EarMonitorTest, OverflowKeepsTheNewestAudioAndCountsTheRest) {
  Configure(48000, 2, 48000, 2, 10);
  std::vector<int16_t> block(960, 1);
  for (int i = 0; i < 13; ++i) ex_.DeliverRecordedData(block.data(), block.size(), 0);
  EXPECT_EQ(ex_.Statistics().dropped_samples, 3u * 960u);
  // 9600 samples (100 ms) remain: a 10000-sample block gets them at its start only.
  std::vector<int16_t> out = Play(10000);
  EXPECT_EQ(out[9599], 1);
  EXPECT_EQ(out[9600], 0);
}

TEST_F(EarMonitorTest, SidesThatAreNotReadyAreReportedAndBounded) {
  qovix::testing::RtcLogLines log;
  transport_.setLoop(false);
  buffer_ = MakeBuffer(&transport_, 16000, 1, 48000, 2);
  record_ = std::make_unique<FineAudioBuffer>(buffer_);
  ex_.SetMaxBufferedRecordedFrames(10);
  ex_.SetRecordFineAudioBuffer(record_.get(), 16000, 1);
  std::vector<int16_t> block(160, 500);
  // No playout side: staged, bounded to 10 frames of recording.
  for (int i = 0; i < 25; ++i) ex_.DeliverRecordedData(block.data(), block.size(), 0);
  EXPECT_TRUE(log.contains("playout not ready, ignore", rtc::LS_WARNING));
  EXPECT_EQ(ex_.Statistics().dropped_samples, 15u * 160u);
  EXPECT_EQ(transport_.recordCalls(), 25);  // recording itself went on

  // Detached recording side: playout goes on unmixed.
  ex_.ClearRecordFineAudioBuffer();
  playout_ = std::make_unique<FineAudioBuffer>(buffer_);
  ex_.SetPlayoutFineAudioBuffer(playout_.get(), 48000, 2);
  EXPECT_EQ(Play(960), std::vector<int16_t>(960, 0));
  EXPECT_TRUE(log.contains("record not ready, ignore", rtc::LS_WARNING));
}

TEST_F(EarMonitorTest, APlayoutReformatDropsTheAudioOfTheOldFormat) {
  Configure(44100, 1, 44100, 1);
  std::vector<int16_t> block(441, 1000);
  ex_.DeliverRecordedData(block.data(), block.size(), 0);
  // 10 ms at 44.1 kHz would last 4.41 s at 100 Hz, and its age ran ahead of
  // the clock: a negative latency.
  ex_.SetPlayoutFineAudioBuffer(playout_.get(), 100, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Play(417), std::vector<int16_t>(417, 0));
    EXPECT_GE(ex_.Statistics().monitor_latency_ms, 0);
  }
  // The same format again keeps what is buffered.
  Configure(48000, 1, 48000, 1);
  std::vector<int16_t> ramp = Ramp(480);
  ex_.DeliverRecordedData(ramp.data(), ramp.size(), 0);
  ex_.SetPlayoutFineAudioBuffer(playout_.get(), 48000, 1);
  EXPECT_EQ(Play(480), ramp);
}

TEST_F(EarMonitorTest, BlocksTheResamplerRefusesAreDroppedNotMixed) {
  // 3200 Hz gives 32-frame blocks, which the sinc resampler does not take.
  Configure(3200, 1, 48000, 1);
  std::vector<int16_t> block(32, 1000);
  for (int i = 0; i < 3; ++i) ex_.DeliverRecordedData(block.data(), block.size(), 0);
  EXPECT_EQ(ex_.ResampleFailures(), 3u);
  EXPECT_EQ(Play(480), std::vector<int16_t>(480, 0));
}

// 16 kHz mono speech monitored into 48 kHz stereo playout, against sox's
// own resampling of the same input.
TEST_F(EarMonitorTest, MonitoredSpeechMatchesSoxResampling) {
  qovix::testing::ScopedTempDir dir;
  const std::string speech = dir.file("speech.wav");
  const std::string raw16 = dir.file("speech16.raw");
  const std::string raw48 = dir.file("speech48.raw");
  ASSERT_TRUE(qovix::testing::runAudioPeer(
      {"espeak-ng", "-w", speech, "ear monitor check, one two three"}));
  std::vector<std::string> to16 = {"sox", speech};
  for (const std::string& s : qovix::testing::rawPcmFormat(16000, 1)) to16.push_back(s);
  to16.push_back(raw16);
  to16.insert(to16.end(), {"rate", "16000"});
  ASSERT_TRUE(qovix::testing::runAudioPeer(to16));
  std::vector<std::string> to48 = {"sox"};
  for (const std::string& s : qovix::testing::rawPcmFormat(16000, 1)) to48.push_back(s);
  to48.push_back(raw16);
  for (const std::string& s : qovix::testing::rawPcmFormat(48000, 1)) to48.push_back(s);
  to48.push_back(raw48);
  to48.insert(to48.end(), {"rate", "48000"});
  ASSERT_TRUE(qovix::testing::runAudioPeer(to48));
  std::vector<int16_t> input, reference;
  ASSERT_TRUE(qovix::testing::readRawPcm(raw16, &input));
  ASSERT_TRUE(qovix::testing::readRawPcm(raw48, &reference));

  // Record and playout run block for block in step, 10 ms apart, on a clock
  // of the test's: the latency figure then shows what the monitor queues,
  // not how long a loaded machine kept this thread from running.
  rtc::ScopedFakeClock clock;
  Configure(16000, 1, 48000, 2);
  std::vector<int16_t> left;
  int64_t worst_latency = 0;
  for (size_t at = 0; at + 160 <= input.size(); at += 160) {
    clock.AdvanceMs(10);
    ex_.DeliverRecordedData(input.data() + at, 160, 0);
    std::vector<int16_t> out = Play(960);
    for (size_t i = 0; i < 480; ++i) {
      ASSERT_EQ(out[2 * i], out[2 * i + 1]);
      left.push_back(out[2 * i]);
    }
    worst_latency = std::max(worst_latency, ex_.Statistics().monitor_latency_ms);
  }
  EXPECT_LE(worst_latency, 100);
  EXPECT_EQ(ex_.Statistics().dropped_samples, 0u);
  // The two resamplers delay differently: compare at the best lag.
  double best = -100;
  const size_t count = std::min(left.size(), reference.size()) - 200;
  for (size_t lag = 0; lag < 100; ++lag) {
    best = std::max(best, qovix::testing::snrDb(reference.data(), left.data() + lag, count - lag));
  }
  EXPECT_GE(best, 30.0);
}

}  // namespace
}  // namespace webrtc
