// The audio tracks register with the process's statistics collector.

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"
#include "sek_sdk/src/main/core/audio/audio_remote_track.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "testing/service_fakes/service_fakes.h"

namespace qovix {
namespace rtc {
namespace {

// Holds each registered track once, as the real collector does.
class RecordingCollector : public InertStatsCollector {
 public:
  void addLocalAudioTrack(ILocalAudioTrack* track) override {
    std::lock_guard<std::mutex> lock(mutex);
    tracks.insert(track);
  }
  void removeLocalAudioTrack(ILocalAudioTrack* track) override {
    std::lock_guard<std::mutex> lock(mutex);
    tracks.erase(track);
  }
  size_t localTracks() {
    std::lock_guard<std::mutex> lock(mutex);
    return tracks.size();
  }
  void addRemoteAudioTrack(IRemoteAudioTrack*) override { ++remote; }
  void removeRemoteAudioTrack(IRemoteAudioTrack*) override { --remote; }
  void addAudioFrameProcessor(IAudioFrameProcessor*) override { ++processors; }
  void removeAudioFrameProcessor(IAudioFrameProcessor*) override { --processors; }
  void addLocalPlaybackSource(IAudioMixerSource*) override { ++sources; }
  void removeLocalPlaybackSource(IAudioMixerSource*) override { --sources; }
  std::mutex mutex;
  std::set<ILocalAudioTrack*> tracks;
  std::atomic<int> remote{0}, processors{0}, sources{0};
};

class AudioTrackStatsTest : public test::AudioTrackTest {
 protected:
  void SetUp() override {
    test::AudioTrackTest::SetUp();
    collector_ = std::make_shared<RecordingCollector>();
    std::shared_ptr<RecordingCollector> collector = collector_;
    setStatsCollectorMaker([collector] { return collector; });
    RtcGlobals::instance().initialize();
  }
  void TearDown() override {
    RtcGlobals::instance().uninitialize();
    setStatsCollectorMaker(nullptr);
    test::AudioTrackTest::TearDown();
  }

  qovix::testing::ServiceFakes fakes_;
  std::shared_ptr<RecordingCollector> collector_;
};

TEST_F(AudioTrackStatsTest, TracksAndProcessorsComeAndGo) {
  {
    qovix_refptr<LocalAudioTrackRecorderImpl> mic =
        new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>();
    EXPECT_EQ(collector_->processors.load(), 1);  // the capture processor
    mic->attach(nullptr, nullptr, 1);
    mic->attach(nullptr, nullptr, 1);  // re-registered, one entry
    EXPECT_EQ(collector_->localTracks(), 1u);
    mic->enableEarMonitor(true, true);
    EXPECT_EQ(collector_->sources.load(), 1);
    mic->enableEarMonitor(false, true);
    EXPECT_EQ(collector_->sources.load(), 0);
    mic->detach(ILocalAudioTrackEx::UNPUBLISH);
  }
  EXPECT_EQ(collector_->localTracks(), 0u);  // removed at destruction
  EXPECT_EQ(collector_->processors.load(), 0);

  auto node = std::make_shared<qovix::testing::FakeProcessorNode>(&state()->wrapper_);
  qovix_refptr<RemoteAudioTrackImpl> remote =
      new ::rtc::RefCountedObject<RemoteAudioTrackImpl>(node, true);
  ASSERT_TRUE(remote->attach(1, 2, 0, "g", nullptr, 0));
  EXPECT_EQ(collector_->remote.load(), 1);
  ASSERT_TRUE(remote->detach(0));
  EXPECT_EQ(collector_->remote.load(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
