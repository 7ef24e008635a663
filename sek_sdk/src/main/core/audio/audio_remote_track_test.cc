// The remote audio track over a fake processor node and receive stream.

#include "sek_sdk/src/main/core/audio/audio_remote_track.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "testing/audio_track_fakes/audio_track_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using test::AudioTrackTest;

class RemoteTrackTest : public AudioTrackTest {
 protected:
  void SetUp() override {
    AudioTrackTest::SetUp();
    node_ = std::make_shared<qovix::testing::FakeProcessorNode>(&state()->wrapper_);
  }
  qovix_refptr<RemoteAudioTrackImpl> make(bool peer = true) {
    return new ::rtc::RefCountedObject<RemoteAudioTrackImpl>(node_, peer);
  }
  std::vector<std::pair<int32_t, int32_t>> changes(RemoteAudioTrackImpl* track) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const TrackStateChange& c : track->stateLog().takeChanges())
      out.emplace_back(c.state, c.error);
    return out;
  }
  webrtc::AudioReceiveStream::Stats packets(uint32_t count, int32_t level) {
    webrtc::AudioReceiveStream::Stats s;
    s.packets_rcvd = count;
    s.audio_level = level;
    s.bytes_rcvd = 4321;
    s.jitter_buffer_ms = 60;
    s.codec_channels = 2;
    s.codec_sample_rate_hz = 48000;
    return s;
  }

  std::shared_ptr<qovix::testing::FakeProcessorNode> node_;
};

class Receiver : public IMediaPacketObserver {
 public:
  bool onMediaPacketReceived(const uint8_t*, size_t, const media::base::PacketOptions&) override {
    return true;
  }
};

TEST_F(RemoteTrackTest, AttachStartsAStreamAndDetachGivesItUp) {
  qovix_refptr<RemoteAudioTrackImpl> track = make();
  EXPECT_EQ(track->getState(), REMOTE_AUDIO_STATE_STOPPED);
  ASSERT_TRUE(track->attach(7, 99, 0, "qovix_avsync_42", nullptr, 0));
  qovix::testing::FakeReceiveStream* stream = node_->stream();
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->starts_, 1);
  EXPECT_EQ(stream->packetObserver(), nullptr);  // receive type 0
  EXPECT_EQ(node_->lastSyncGroup_, "qovix_avsync_42");
  EXPECT_EQ(state()->wrapper_.localPlaybackUsers(), 1);
  EXPECT_EQ(track->getState(), REMOTE_AUDIO_STATE_STARTING);
  EXPECT_EQ(track->remoteSsrc(), 99u);

  // The first statistics with packets record decoding, once.
  stream->setStats(packets(0, 0));
  RemoteAudioTrackStats stats;
  ASSERT_TRUE(track->getStatistics(stats));
  stream->setStats(packets(5, 0));
  ASSERT_TRUE(track->getStatistics(stats));
  stream->setStats(packets(9, 0));
  ASSERT_TRUE(track->getStatistics(stats));
  EXPECT_EQ(stats.trackDelay, 60);
  EXPECT_EQ(stats.numChannels, 2);
  EXPECT_EQ(stats.receivedSampleRate, 48000);
  EXPECT_EQ(stats.receivedBytes, 4321);

  // A second attach keeps the stream, goes back to 1 and resets the
  // packet memory, so decoding is recorded again.
  ASSERT_TRUE(track->attach(7, 100, 0, "other", nullptr, 1));
  EXPECT_EQ(node_->creations_, 1);
  EXPECT_EQ(stream->packetObserver(), nullptr);
  ASSERT_TRUE(track->getStatistics(stats));

  ASSERT_TRUE(track->detach(3));
  EXPECT_EQ(node_->destructions_, 1);
  EXPECT_EQ(state()->wrapper_.localPlaybackUsers(), 0);
  EXPECT_EQ(changes(track.get()),
            (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 4}, {1, 0}, {2, 4}, {0, 3}}));
  EXPECT_FALSE(track->getStatistics(stats));
  ASSERT_TRUE(track->detach(1));  // no stream: state already 0, nothing recorded
  EXPECT_TRUE(changes(track.get()).empty());

  // After a new attach the flag without a remote peer reports reason 6.
  qovix_refptr<RemoteAudioTrackImpl> other = make(false);
  ASSERT_TRUE(other->attach(1, 2, 0, "g", nullptr, 0));
  node_->stream()->setStats(packets(1, 0));
  ASSERT_TRUE(other->getStatistics(stats));
  EXPECT_EQ(changes(other.get()), (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 6}}));
  other->detach(0);
}

TEST_F(RemoteTrackTest, RefusedStreamAndMissingNodeLeaveTheStateAlone) {
  node_->refuse_ = true;
  qovix_refptr<RemoteAudioTrackImpl> track = make();
  EXPECT_FALSE(track->attach(1, 2, 0, "g", nullptr, 0));
  EXPECT_EQ(track->getState(), REMOTE_AUDIO_STATE_STOPPED);
  EXPECT_FALSE(track->setReceiveAudioSink(nullptr));
  int volume = 77;
  EXPECT_EQ(track->getPlayoutVolume(&volume), -8);
  EXPECT_EQ(volume, 77);

  qovix_refptr<RemoteAudioTrackImpl> orphan =
      new ::rtc::RefCountedObject<RemoteAudioTrackImpl>(nullptr, true);
  EXPECT_FALSE(orphan->attach(1, 2, 0, "g", nullptr, 0));
  EXPECT_FALSE(orphan->detach(0));
  EXPECT_TRUE(orphan->stateLog().takeChanges().empty());
}

TEST_F(RemoteTrackTest, PlayoutVolumeScalesTheLastLevel) {
  qovix_refptr<RemoteAudioTrackImpl> track = make();
  ASSERT_TRUE(track->attach(1, 2, 0, "g", nullptr, 0));
  int volume = -1;
  EXPECT_EQ(track->getPlayoutVolume(&volume), 0);
  EXPECT_EQ(volume, 0);  // before any statistics
  struct Case {
    int32_t level;
    int volume;
  };
  for (const Case& c : {Case{32767, 255}, Case{32768, 255}, Case{127, 0}, Case{128, 1}, Case{-5, 0},
                        Case{16384, 128}}) {
    node_->stream()->setStats(packets(1, c.level));
    RemoteAudioTrackStats stats;
    ASSERT_TRUE(track->getStatistics(stats));
    EXPECT_EQ(track->getPlayoutVolume(&volume), 0);
    EXPECT_EQ(volume, c.volume) << c.level;
  }
  EXPECT_EQ(track->getPlayoutVolume(nullptr), -2);
  track->detach(0);
}

TEST_F(RemoteTrackTest, FixedAnswersAndDefaults) {
  qovix_refptr<RemoteAudioTrackImpl> track = make();
  for (int v : {-1, 0, 100, 400}) EXPECT_EQ(track->adjustPlayoutVolume(v), -4);
  qovix_refptr<IAudioFilter> filter(new test::PresetFilter("reverb", 1));
  EXPECT_FALSE(track->addAudioFilter(filter, 0));
  EXPECT_FALSE(track->addAudioFilter(nullptr, 0));
  EXPECT_FALSE(track->removeAudioFilter(filter, 0));
  EXPECT_FALSE(track->removeAudioFilter(nullptr, 0));
  EXPECT_EQ(track->getAudioFilter("reverb"), nullptr);
  EXPECT_EQ(track->getAudioFilter(""), nullptr);
  EXPECT_EQ(track->getAudioFilter(nullptr), nullptr);
  EXPECT_FALSE(track->addAudioSink(nullptr, AudioSinkWants()));
  EXPECT_FALSE(track->removeAudioSink(nullptr));
  RemoteAudioTrackStats stats;
  EXPECT_EQ(stats.networkMinimum, 0xFFFF);
  EXPECT_EQ(stats.networkMaximum, 0);
  EXPECT_EQ(track->reportedStatistics().networkMinimum, 0xFFFF);
  EXPECT_FALSE(track->getStatistics(stats));  // no stream: untouched
  EXPECT_EQ(stats.networkMinimum, 0xFFFF);
}

TEST_F(RemoteTrackTest, PacketReceiversHangTheObserverOnce) {
  qovix_refptr<RemoteAudioTrackImpl> track = make();
  ASSERT_TRUE(track->attach(1, 2, 0, "g", nullptr, 0));
  qovix::testing::FakeReceiveStream* stream = node_->stream();
  Receiver receiver;
  EXPECT_EQ(track->registerMediaPacketReceiver(nullptr), 0);
  EXPECT_EQ(stream->packetObserver(), nullptr);
  EXPECT_EQ(track->registerMediaPacketReceiver(&receiver), 0);
  EXPECT_EQ(track->registerMediaPacketReceiver(&receiver), 0);
  EXPECT_NE(stream->packetObserver(), nullptr);
  EXPECT_EQ(stream->observerChanges(), 1u);
  EXPECT_EQ(track->unregisterMediaPacketReceiver(&receiver), 0);
  EXPECT_NE(stream->packetObserver(), nullptr);
  EXPECT_EQ(track->unregisterMediaPacketReceiver(&receiver), 0);
  EXPECT_EQ(stream->packetObserver(), nullptr);

  EXPECT_TRUE(track->setReceiveAudioSink(nullptr));
  track->detach(0);

  // A non-zero receive type hangs the observer at attach.
  ASSERT_TRUE(track->attach(1, 2, 0, "g", nullptr, 2));
  EXPECT_NE(node_->stream()->packetObserver(), nullptr);
  track->detach(0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
