// A pushed PCM track in a real call: two connections of one service publish
// a PCM track each through the stand-ins and the real media engine. 1001's
// track is published at half volume: 1002 hears its tone 6 dB down, its
// audio sink gets the frames as sent, and local playback plays the tone as
// pushed, at the playout volume, through the file audio device. The device
// is the process's, so this is a binary of its own.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "testing/audio/kept_audio_sink.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kChannel[] = "pcm-track-join";
constexpr int kSinkRate = 16000;

double dbOf(double ratio) { return 20 * std::log10(ratio); }

// The median of `values` (0 for none).
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

class PcmTrackJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before anything makes the process's audio engine.
    device_.playoutFile = folder_.file("speaker.wav");
    rtc::useFileAudioDevice(&device_);
    rtc::installConnectionMedia();
    ASSERT_TRUE(servers_.start());
    service_ = std::make_unique<JoinService>(folder_.path(), "m1-join-app", false, true);
    ASSERT_EQ(service_->result(), 0);
  }
  void TearDown() override {
    exchange_.reset();
    service_.reset();
    rtc::useFileAudioDevice(nullptr);
    servers_.stop();
  }

  ScopedTempDir folder_{"qovix_pcm_track"};
  webrtc::FileAudioDeviceConfig device_;
  JoinStandIns servers_;
  std::unique_ptr<JoinService> service_;
  std::unique_ptr<ToneExchange> exchange_;
};

TEST_F(PcmTrackJoinTest, PublishVolumeSinksAndLocalPlayback) {
  exchange_ = std::make_unique<ToneExchange>(service_->service());
  ASSERT_EQ(exchange_->prepare({1001, 1000.0}, {1002, 440.0}), "");
  qovix_refptr<rtc::ILocalAudioTrack> track = exchange_->track(0);
  ASSERT_TRUE(track);
  ASSERT_EQ(track->adjustPublishVolume(50), 0);
  ASSERT_EQ(track->adjustPlayoutVolume(25), 0);
  int volume = 0;
  ASSERT_EQ(track->getPublishVolume(&volume), 0);
  EXPECT_EQ(volume, 50);
  KeptAudioSink sink;
  rtc::AudioSinkWants wants;
  wants.samplesPerSec = kSinkRate;
  wants.channels = 1;
  ASSERT_TRUE(track->addAudioSink(qovix_refptr<rtc::IAudioSinkBase>(&sink), wants));
  ASSERT_EQ(track->enableLocalPlayback(true), 0);

  ASSERT_EQ(exchange_->joinAndPublish(kChannel), "");
  ASSERT_TRUE(exchange_->run(std::chrono::seconds(30), nullptr, std::chrono::seconds(2)));
  const ToneHearing of_half = exchange_->hearing(1);  // 1002 hears 1001's track
  const ToneHearing of_full = exchange_->hearing(0);
  const rtc::LocalAudioTrackStatistics stats = track->getStatistics();
  ASSERT_EQ(track->enableLocalPlayback(false), 0);
  ASSERT_TRUE(track->removeAudioSink(qovix_refptr<rtc::IAudioSinkBase>(&sink)));
  const size_t sink_frames = sink.frames();
  exchange_->stop();

  // Heard 6 dB down (the other track, at full volume, as sent).
  const double half_db = dbOf(median(of_half.levels) / sentToneLevel());
  const double full_db = dbOf(median(of_full.levels) / sentToneLevel());
  std::printf("heard at %.1f dB (published at 50) and %.1f dB (at 100)\n", half_db, full_db);
  EXPECT_NEAR(half_db, -6.0, 1.5);
  EXPECT_NEAR(full_db, 0.0, 1.5);

  // The sink got every frame pushed, as sent: 16 kHz mono, 6 dB down.
  EXPECT_GE(sink_frames, 200u);
  for (int rate : sink.rates()) ASSERT_EQ(rate, kSinkRate);
  for (uint32_t channels : sink.channels()) ASSERT_EQ(channels, 1u);
  const std::vector<int16_t> sunk = sink.samples();
  ASSERT_GE(sunk.size(), static_cast<size_t>(kSinkRate));
  double sum = 0;
  for (size_t i = sunk.size() - kSinkRate; i < sunk.size(); ++i)
    sum += static_cast<double>(sunk[i]) * sunk[i];
  EXPECT_NEAR(dbOf(std::sqrt(sum / kSinkRate) / sentToneLevel()), -6.0, 0.5);

  // Every frame pushed was sent; none waited or was lost.
  EXPECT_EQ(stats.pushed_audio_frames, sink_frames);
  EXPECT_EQ(stats.sent_audio_frames, stats.pushed_audio_frames);
  EXPECT_EQ(stats.dropped_audio_frames, 0u);
  EXPECT_EQ(stats.buffered_pcm_data_list_size, 0u);
  EXPECT_NE(stats.source_id, 0u);

  // Local playback: the device played 1001's tone as pushed, at a quarter
  // of its level (the playout volume, -12 dB).
  service_.reset();
  std::ifstream in(device_.playoutFile, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  webrtc::WavPcm played;
  ASSERT_TRUE(webrtc::parseWavPcm(bytes.data(), bytes.size(), &played)) << bytes.size() << " bytes";
  ASSERT_GE(played.channels, 1u);
  std::vector<double> levels;
  std::vector<double> shares;
  const auto window = static_cast<size_t>(played.sampleRate / 10);
  std::vector<int16_t> left;
  for (size_t i = 0; i < played.samples.size(); i += played.channels) {
    left.push_back(played.samples[i]);
  }
  for (size_t from = 0; from + window <= left.size(); from += window) {
    const double level = rmsLevel(left.data() + from, window);
    if (level < 100) continue;  // before the tone, after it
    levels.push_back(level);
    shares.push_back(goertzelShare(left.data() + from, window, 1000.0,
                                   static_cast<uint32_t>(played.sampleRate)));
  }
  ASSERT_GE(levels.size(), 10u) << left.size() << " samples at " << played.sampleRate << " Hz";
  EXPECT_NEAR(dbOf(median(levels) / sentToneLevel()), -12.0, 1.0);
  EXPECT_GT(median(shares), 0.9);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
