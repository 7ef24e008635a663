#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"

#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/rtc_base/fake_clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"
#include "testing/audio_device/loopback_audio_transport.h"
#include "testing/rtc_log/rtc_log_lines.h"

namespace webrtc {
namespace {

using qovix::testing::LoopbackAudioTransport;
using qovix::testing::RtcLogLines;

TEST(AudioDeviceBufferTest, TransportIsRefusedWhileMediaIsActive) {
  RtcLogLines log;
  AudioDeviceBuffer buffer;
  LoopbackAudioTransport first, second;
  ASSERT_EQ(buffer.RegisterAudioCallback(&first), 0);
  buffer.StartRecording();
  EXPECT_EQ(buffer.RegisterAudioCallback(&second), -1);
  EXPECT_TRUE(log.contains("Failed to set audio transport since media was active", rtc::LS_ERROR));
  buffer.StartPlayout();
  buffer.StopRecording();
  EXPECT_EQ(buffer.RegisterAudioCallback(&second), -1);
  buffer.StopPlayout();
  EXPECT_EQ(buffer.RegisterAudioCallback(&second), 0);

  // The old transport was kept while refused: recording reaches `second` now.
  buffer.SetRecordingSampleRate(16000);
  buffer.SetRecordingChannels(1);
  std::vector<int16_t> block(160, 7);
  buffer.SetRecordedSamples(block.data(), 160);
  buffer.DeliverRecordedData();
  EXPECT_EQ(first.recordCalls(), 0);
  EXPECT_EQ(second.recordCalls(), 1);
}

TEST(AudioDeviceBufferTest, RecordedBlockReachesTheTransportWithItsFormatAndDelay) {
  AudioDeviceBuffer buffer;
  LoopbackAudioTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(48000);
  buffer.SetRecordingChannels(2);
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i - 480);
  EXPECT_EQ(buffer.SetRecordedSamples(block.data(), 480), 0);
  buffer.SetDelayEstimates(30, 20);
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  LoopbackAudioTransport::RecordCall call = transport.lastRecord();
  EXPECT_EQ(call.frames, 480u);
  EXPECT_EQ(call.bytes_per_frame, 4u);
  EXPECT_EQ(call.channels, 2u);
  EXPECT_EQ(call.sample_rate, 48000u);
  EXPECT_EQ(call.total_delay_ms, 50u);
  EXPECT_EQ(transport.recorded(), block);
}

TEST(AudioDeviceBufferTest, RecordingWithoutTransportOrRateIsDroppedWithAWarning) {
  RtcLogLines log;
  AudioDeviceBuffer buffer;
  buffer.SetRecordingChannels(1);
  std::vector<int16_t> block(160, 1);
  buffer.SetRecordedSamples(block.data(), 160);
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_TRUE(log.contains("Invalid audio transport", rtc::LS_WARNING));
  LoopbackAudioTransport transport;
  buffer.RegisterAudioCallback(&transport);
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_TRUE(log.contains("Invalid sample rate", rtc::LS_WARNING));
  EXPECT_EQ(transport.recordCalls(), 0);
  transport.setResults(-1, 0);
  buffer.SetRecordingSampleRate(16000);
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_TRUE(log.contains("RecordedDataIsAvailable() failed", rtc::LS_ERROR));
}

TEST(AudioDeviceBufferTest, PlayoutRequestAndCopy) {
  AudioDeviceBuffer buffer;
  buffer.SetPlayoutSampleRate(48000);
  buffer.SetPlayoutChannels(2);
  // No transport: 0 frames, the buffer is still sized to the request.
  EXPECT_EQ(buffer.RequestPlayoutData(480), 0);
  std::vector<int16_t> out(960, -1);
  EXPECT_EQ(buffer.CopyPlayoutData(out.data()), 480);

  LoopbackAudioTransport transport;
  std::vector<int16_t> queued(960);
  for (size_t i = 0; i < queued.size(); ++i) queued[i] = static_cast<int16_t>(i);
  transport.queue(queued);
  buffer.RegisterAudioCallback(&transport);
  EXPECT_EQ(buffer.RequestPlayoutData(480), 480);
  EXPECT_EQ(transport.lastPlay().bytes_per_frame, 4u);
  EXPECT_EQ(transport.lastPlay().sample_rate, 48000u);
  std::vector<int16_t> copied(961, 99);
  EXPECT_EQ(buffer.CopyPlayoutData(copied.data()), 480);
  EXPECT_EQ(std::vector<int16_t>(copied.begin(), copied.begin() + 960), queued);
  EXPECT_EQ(copied[960], 99);  // 1920 bytes, not one more

  // The bounded copy stops at the destination's room, in whole frames.
  std::vector<int16_t> small(11, 99);
  EXPECT_EQ(buffer.CopyPlayoutData(small.data(), 21), 5);
  EXPECT_EQ(small[10], 99);

  // A transport that reports fewer samples than asked gives fewer frames.
  transport.setShortBy(2);
  EXPECT_EQ(buffer.RequestPlayoutData(480), 479);
}

class OnlyZerosHistogramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrics::Enable();
    metrics::Reset();
  }
  // Records for `duration_ms`, with silence except `loud_block` (every 50th
  // block is measured: 49, 99, ...).
  std::map<int, int> Record(int64_t duration_ms, int loud_block) {
    AudioDeviceBuffer buffer;
    buffer.SetRecordingChannels(1);
    buffer.StartRecording();
    std::vector<int16_t> silence(160, 0), loud(160, 1000);
    for (int i = 0; i < 100; ++i) {
      buffer.SetRecordedSamples(i == loud_block ? loud.data() : silence.data(), 160);
    }
    clock_.AdvanceMs(duration_ms);
    buffer.StopRecording();
    return metrics::Samples("WebRTC.Audio.RecordedOnlyZeros");
  }
  rtc::ScopedFakeClock clock_;
};

TEST_F(OnlyZerosHistogramTest, RecordingsOfTenSecondsOrLessAreNotReported) {
  EXPECT_TRUE(Record(10000, -1).empty());
}

TEST_F(OnlyZerosHistogramTest, OnlyMeasuredBlocksClearTheFlag) {
  // Block 10 carries sound but is not measured: still only zeros.
  EXPECT_EQ(Record(10001, 10), (std::map<int, int>{{1, 1}}));
  metrics::Reset();
  EXPECT_EQ(Record(10001, 49), (std::map<int, int>{{0, 1}}));
}

}  // namespace
}  // namespace webrtc
