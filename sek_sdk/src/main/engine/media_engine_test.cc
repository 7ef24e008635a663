#include "sek_sdk/src/main/engine/media_engine.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/base/audio_filter.h"
#include "sek_sdk/src/main/core/local_user_interface.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/channel_manager.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

class QuietHandler : public IRtcEngineEventHandler {};

class NullVideoObserver : public IVideoFrameObserver {
 public:
  bool onFrame(const media::base::VideoFrame&, const VideoTrackInfo&) override { return true; }
};

// An initialised engine (no channel joined) with its logs in a private
// folder.
class MediaEngineTest : public ::testing::Test {
 protected:
  MediaEngineTest() : folder_("qovix_media_engine") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_ = new RtcEngineImpl();
    EXPECT_EQ(engine_->initializeEx(context), 0);
  }
  ~MediaEngineTest() override {
    engine_->release(true);
    platform::setContextProvider(nullptr);
  }

  IMediaEngine* query() {
    void* out = nullptr;
    EXPECT_EQ(engine_->queryInterface(kMediaEngineInterfaceId, &out), 0);
    return static_cast<IMediaEngine*>(out);
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  QuietHandler handler_;
  RtcEngineImpl* engine_ = nullptr;
};

TEST_F(MediaEngineTest, QueryInterfaceByIdAndState) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(engine_->queryInterface(5, &out), -2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(engine_->queryInterface(4, nullptr), -2);
  EXPECT_EQ(engine_->queryInterface(44221, &out), 0);
  EXPECT_EQ(out, static_cast<RtcEngine*>(engine_));
  // Two queries, two objects; releasing one leaves the other working.
  IMediaEngine* first = query();
  IMediaEngine* second = query();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first, second);
  first->release();
  EXPECT_EQ(second->setExternalVideoSource(true, false, true), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().publishEncodedVideo, absl::optional<bool>(true));
  EXPECT_EQ(engine_->defaultMediaOptions().publishCustomVideo, absl::optional<bool>(false));
  EXPECT_EQ(engine_->defaultMediaOptions().publishCamera, absl::optional<bool>(false));
  second->release();

  RtcEngineImpl fresh;
  EXPECT_EQ(fresh.queryInterface(4, &out), -7);
  EXPECT_EQ(fresh.queryInterface(44221, &out), -7);
}

TEST_F(MediaEngineTest, PushAudioFrameChecksTheFrame) {
  IMediaEngine* media = query();
  std::vector<int16_t> samples(480 * 2);
  struct Case {
    int type;
    int samples_per_channel;
    int bytes_per_sample;
    int channels;
    int rate;
    bool buffer;
    int expected;
  };
  const Case cases[] = {
      {0, 480, 2, 2, 48000, false, -2},  // no buffer
      {0, 480, 2, -1, 48000, true, -2},  // negative channels
      {0, 480, 2, 0, 48000, true, -2},   // no channels
      {0, 480, 2, 2, 0, true, -2},       // no rate
      {0, 0, 2, 2, 48000, true, -2},     // no samples
      {0, 480, 8, 2, 48000, true, -2},   // not 16-bit
      {0, 480, 2, 2, 48000, true, -2},   // a stereo sample counted per channel
      {0, 480, 1, 2, 48000, true, -2},  {1, 480, 4, 2, 48000, true, -4},  // not PCM
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.type << " " << c.bytes_per_sample << " " << c.channels << " " << c.rate);
    IAudioFrameObserver::AudioFrame frame;
    frame.type = c.type;
    frame.samplesPerChannel = c.samples_per_channel;
    frame.bytesPerSample = c.bytes_per_sample;
    frame.channels = c.channels;
    frame.samplesPerSec = c.rate;
    frame.buffer = c.buffer ? samples.data() : nullptr;
    EXPECT_EQ(media->pushAudioFrame(0, &frame, false, 0, 0), c.expected);
  }
  EXPECT_EQ(media->pushAudioFrame(0, nullptr, false, 0, 0), -2);

  // A well-formed stereo frame reaches the channel manager, which holds no
  // connection 7.
  ::qovix::testing::LogCapture log;
  IAudioFrameObserver::AudioFrame good;
  good.samplesPerChannel = 480;
  good.bytesPerSample = 4;
  good.channels = 2;
  good.samplesPerSec = 48000;
  good.buffer = samples.data();
  EXPECT_EQ(media->pushAudioFrame(0, &good, false, 0, 7), -2);
  EXPECT_NE(log.text().find("not find audio frame sender connection id 7"), std::string::npos)
      << log.text();
  EXPECT_EQ(media->pushVideoFrame(nullptr, 0), -2);
  util::ExternalVideoFrame video;
  EXPECT_EQ(media->pushVideoFrame(&video, 7), -2);
  EXPECT_EQ(media->pushEncodedVideoImage(nullptr, 0, EncodedVideoFrameInfo(), 0), -2);
  media->release();
}

TEST_F(MediaEngineTest, PushTracesOnlyTheFirstCalls) {
  ::qovix::testing::LogCapture log;
  IMediaEngine* media = query();
  std::vector<int16_t> samples(160);
  IAudioFrameObserver::AudioFrame frame;
  frame.samplesPerChannel = 160;
  frame.bytesPerSample = 2;
  frame.channels = 1;
  frame.samplesPerSec = 16000;
  frame.buffer = samples.data();
  MediaEngine::resetPushCountForTesting();
  for (int i = 0; i < 5; ++i) media->pushAudioFrame(0, &frame, false, 0, 9);
  // Null buffers are not counted.
  frame.buffer = nullptr;
  media->pushAudioFrame(0, &frame, false, 0, 9);
  EXPECT_EQ(MediaEngine::tracedPushCount(), 5u);
  media->release();
  const std::string all = log.text() + log.apiText();
  size_t full = 0;
  for (size_t at = all.find("samplesPerChannel:160"); at != std::string::npos;
       at = all.find("samplesPerChannel:160", at + 1)) {
    ++full;
  }
  EXPECT_EQ(full, 2u);
  EXPECT_NE(all.find("(ignore to avoid too many logs)"), std::string::npos);
}

TEST_F(MediaEngineTest, ObserverKindsExcludeEachOther) {
  IMediaEngine* media = query();
  class NullReceiver : public IVideoEncodedImageReceiver {
   public:
    bool onEncodedVideoImageReceived(const uint8_t*, size_t,
                                     const EncodedVideoFrameInfo&) override {
      return true;
    }
  } receiver;
  NullVideoObserver observer;
  EXPECT_EQ(media->registerVideoEncodedImageReceiver(&receiver), 0);
  EXPECT_EQ(media->registerVideoFrameObserver(&observer), -1);
  EXPECT_EQ(media->registerVideoEncodedImageReceiver(nullptr), 0);
  EXPECT_EQ(media->registerVideoFrameObserver(&observer), 0);
  EXPECT_EQ(media->registerVideoFrameObserver(nullptr), 0);
  EXPECT_EQ(media->setExternalAudioSource(true, 48000, 2, -1), 2);
  EXPECT_EQ(engine_->defaultMediaOptions().publishCustomAudio, absl::optional<bool>(true));
  EXPECT_EQ(media->setExternalAudioSource(false, 48000, 2, 1), 0);
  media->release();
}

TEST_F(MediaEngineTest, AudioSwitchesRecordTheDefaultOptions) {
  // The engine starts as audience: the microphone stays off.
  EXPECT_EQ(engine_->enableLocalAudio(true), -8);
  EXPECT_EQ(engine_->setClientRole(1), 0);
  EXPECT_EQ(engine_->enableLocalAudio(false), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().publishAudio, absl::optional<bool>(false));

  engine_->disableAudio();
  ChannelMediaOptions off = engine_->defaultMediaOptions();
  EXPECT_EQ(off.publishAudio, absl::optional<bool>(false));
  EXPECT_EQ(off.publishCustomAudio, absl::optional<bool>(false));
  EXPECT_EQ(off.publishMediaPlayerAudio, absl::optional<bool>(false));
  EXPECT_EQ(off.autoSubscribeAudio, absl::optional<bool>(false));
  engine_->enableAudio();
  ChannelMediaOptions on = engine_->defaultMediaOptions();
  EXPECT_EQ(on.publishAudio, absl::optional<bool>(true));
  EXPECT_EQ(on.autoSubscribeAudio, absl::optional<bool>(true));

  EXPECT_EQ(engine_->muteLocalAudioStream(true), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().publishCustomAudio, absl::optional<bool>(false));
  // Not in a channel: the default changes, nothing else.
  EXPECT_EQ(engine_->setDefaultMuteAllRemoteAudioStreams(true), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().autoSubscribeAudio, absl::optional<bool>(false));
  EXPECT_EQ(engine_->muteAllRemoteAudioStreams(false), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().autoSubscribeAudio, absl::optional<bool>(true));
  EXPECT_EQ(engine_->muteRemoteAudioStream(5, true, 7), -2);
  // Stored for the connections joined later (the two-engine audio test
  // hears it work).
  EXPECT_EQ(engine_->setPlaybackAudioFrameBeforeMixingParameters(16000, 1), 0);
}

TEST_F(MediaEngineTest, AudioRecordingRequestIsJsonAndNeverCut) {
  ::qovix::testing::LogCapture log;
  EXPECT_EQ(engine_->startAudioRecording(nullptr, 1), -2);
  EXPECT_EQ(engine_->startAudioRecording("", 1), -2);
  const std::string too_long(RtcEngineImpl::kMaxRecordingRequest, 'a');
  EXPECT_EQ(engine_->startAudioRecording(too_long.c_str(), 1), -2);
  EXPECT_NE(engine_->startAudioRecording("/tmp/a\"b.wav", 2), -2);
  EXPECT_NE(engine_->stopAudioRecording(), -2);
  const std::string all = log.text() + log.apiText();
  // The quote in the path stays inside the path's string.
  EXPECT_NE(all.find("{\"filePath\":\"/tmp/a\\\"b.wav\",\"quality\":2}"), std::string::npos);
  // The long path went out neither whole nor cut. (How often the good
  // request shows in the log depends on which of its lines arrive in time,
  // so the lines are not counted.)
  EXPECT_EQ(all.find("{\"filePath\":\"aaaa"), std::string::npos);

  RtcEngineImpl fresh;
  EXPECT_EQ(fresh.startAudioRecording("/tmp/x.wav", 1), -7);
  EXPECT_EQ(fresh.enableAudio(), -7);
  EXPECT_EQ(fresh.setPlaybackAudioFrameBeforeMixingParameters(16000, 1), -7);
}

TEST_F(MediaEngineTest, VideoChoicesAndTracklessCalls) {
  EXPECT_EQ(engine_->muteLocalVideoStream(true), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().publishCamera, absl::optional<bool>(false));
  EXPECT_EQ(engine_->enableVideo(), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().autoSubscribeVideo, absl::optional<bool>(true));
  EXPECT_EQ(engine_->disableVideo(), 0);
  EXPECT_EQ(engine_->defaultMediaOptions().autoSubscribeVideo, absl::optional<bool>(false));

  // Null permission data: refused, the choice is kept all the same.
  ScreenCaptureParameters params;
  EXPECT_EQ(engine_->startScreenCapture(nullptr, params), -2);
  ChannelMediaOptions options = engine_->defaultMediaOptions();
  EXPECT_EQ(options.publishScreen, absl::optional<bool>(true));
  EXPECT_EQ(options.publishCamera, absl::optional<bool>(false));
  EXPECT_EQ(options.publishCustomVideo, absl::optional<bool>(false));
  // This process has no screen or camera capturer: no track to call.
  int data = 0;
  EXPECT_EQ(engine_->startScreenCapture(&data, params), -1);
  EXPECT_EQ(engine_->enableDualStreamMode(true), -1);

  RtcEngineImpl fresh;
  EXPECT_EQ(fresh.enableDualStreamMode(true), -7);
  EXPECT_EQ(fresh.startScreenCapture(&data, params), -7);
}

// The external source's encoder configuration takes the engine's way: the
// connection refuses what it cannot encode; an engine not started answers
// -7.
TEST_F(MediaEngineTest, ExternalVideoConfigurationReachesTheConnection) {
  IMediaEngine* media = query();
  ASSERT_NE(media, nullptr);
  ASSERT_EQ(media->setExternalVideoSource(true, false, false), 0);
  VideoEncoderConfiguration config;
  config.dimensions.width = 640;
  config.dimensions.height = 360;
  config.frameRate = 15;
  config.bitrate = 800;
  EXPECT_EQ(media->setExternalVideoConfigEx(config, 0), 0);
  EXPECT_EQ(media->setExternalVideoConfigEx(config, 77), -2) << "no such connection";
  config.dimensions.width = 0;
  EXPECT_EQ(media->setExternalVideoConfigEx(config, 0), -2);
  media->release();

  RtcEngineImpl fresh;
  IMediaEngine* idle = new MediaEngine(&fresh);
  EXPECT_EQ(idle->setExternalVideoConfigEx(config, 0), -7);
  idle->release();
}

TEST_F(MediaEngineTest, AudioProfileChecksItsRangeAndSetsTheParameter) {
  ::qovix::testing::LogCapture log;
  EXPECT_EQ(engine_->setAudioProfile(7, 0), -2);
  EXPECT_EQ(engine_->setAudioProfile(0, 7), -2);
  EXPECT_EQ(engine_->setAudioProfile(7), -2);
  // Only the upper bound is checked; the receivers give the numbers meaning.
  EXPECT_NE(engine_->setAudioProfile(-1, 0), -2);
  EXPECT_NE(engine_->setAudioProfile(3, 2), -2);
  EXPECT_NE(engine_->setAudioProfile(4), -2);
  const std::string all = log.text() + log.apiText();
  EXPECT_NE(all.find("API call to set audio profile fail : profile 7 scenario 0"),
            std::string::npos);
  EXPECT_NE(all.find("API call to set audio profile fail : profile 0 scenario 7"),
            std::string::npos);
  EXPECT_NE(all.find("API call to set audio profile fail : profile 7"), std::string::npos);
  EXPECT_NE(all.find("{\"che.audio.profile\":{\"config\":3,\"scenario\":2}}"), std::string::npos);
  EXPECT_NE(all.find("{\"che.audio.profile\":{\"config\":4}}"), std::string::npos);

  RtcEngineImpl fresh;
  EXPECT_EQ(fresh.setAudioProfile(1, 1), -7);
  EXPECT_EQ(fresh.setAudioProfile(1), -7);
}

TEST_F(MediaEngineTest, VolumeIndicationAndPlaybackVolumeReachTheLocalUser) {
  ::qovix::testing::LogCapture log;
  EXPECT_EQ(engine_->enableAudioVolumeIndication(5, 3), 0);
  EXPECT_EQ(engine_->enableAudioVolumeIndication(200, 3), 0);
  // The local user logs each interval it takes.
  EXPECT_NE(log.text().find("set Audio Volume Indication Parameters, interval 0"),
            std::string::npos);
  EXPECT_NE(log.text().find("set Audio Volume Indication Parameters, interval 200"),
            std::string::npos);

  std::shared_ptr<IChannelConnection> main = engine_->channelManager()->getMainConnection();
  ASSERT_TRUE(main);
  ILocalUser* user = main->localUser();
  ASSERT_NE(user, nullptr);
  struct Case {
    int asked;
    int applied;
  };
  for (const Case& c : {Case{500, 400}, Case{-20, 0}, Case{150, 150}}) {
    SCOPED_TRACE(c.asked);
    ASSERT_EQ(engine_->adjustPlaybackSignalVolume(c.asked), 0);
    int volume = -1;
    ASSERT_EQ(user->getPlaybackSignalVolume(&volume), 0);
    EXPECT_EQ(volume, c.applied);
  }

  RtcEngineImpl fresh;
  EXPECT_EQ(fresh.enableAudioVolumeIndication(200, 3), -7);
  EXPECT_EQ(fresh.adjustPlaybackSignalVolume(100), -7);
}

TEST_F(MediaEngineTest, RecordingSignalMuteKeepsTheVolumeForTheUnmute) {
  // Without a microphone track nothing changes.
  EXPECT_EQ(engine_->adjustRecordingSignalVolume(50), -1);
  EXPECT_EQ(engine_->muteRecordingSignal(true), -1);
  EXPECT_EQ(engine_->muteRecordingSignal(false), 0) << "already unmuted";

  qovix_refptr<ILocalAudioTrack> track = engine_->localTrackManager()->createLocalAudioTrack();
  ASSERT_TRUE(track);
  EXPECT_EQ(engine_->adjustRecordingSignalVolume(50), 0);
  int volume = -1;
  ASSERT_EQ(track->getPublishVolume(&volume), 0);
  EXPECT_EQ(volume, 50);
  EXPECT_EQ(engine_->muteRecordingSignal(true), 0);
  ASSERT_EQ(track->getPublishVolume(&volume), 0);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(engine_->muteRecordingSignal(true), 0) << "a second mute does nothing";
  // Muted: the new volume waits for the unmute.
  EXPECT_EQ(engine_->adjustRecordingSignalVolume(70), -8);
  ASSERT_EQ(track->getPublishVolume(&volume), 0);
  EXPECT_EQ(volume, 0);
  EXPECT_EQ(engine_->muteRecordingSignal(false), 0);
  ASSERT_EQ(track->getPublishVolume(&volume), 0);
  EXPECT_EQ(volume, 70);
}

// An extension's voice effect filter: it keeps its preset.
class PresetFilter : public IAudioFilter {
 public:
  explicit PresetFilter(const char* name) : name_(name) {}
  bool hasOneRef() const override { return false; }
  bool adaptAudioFrame(const AudioPcmFrame&, AudioPcmFrame&) override { return false; }
  void setEnabled(bool enabled) override { enabled_ = enabled; }
  bool isEnabled() const override { return enabled_; }
  int setProperty(const char* key, const void* value, int size) override {
    if (std::string(key) != "preset" || size != sizeof(preset_)) return -1;
    std::memcpy(&preset_, value, sizeof(preset_));
    return 0;
  }
  int getProperty(const char* key, void* value, int size) const override {
    if (std::string(key) != "preset" || size != sizeof(preset_)) return -1;
    std::memcpy(value, &preset_, sizeof(preset_));
    return 0;
  }
  const char* getName() const override { return name_; }

 private:
  const char* const name_;
  std::atomic<bool> enabled_{false};
  int32_t preset_ = 0;
};

TEST_F(MediaEngineTest, VoiceEffectsExcludeEachOtherOrWaitForTheTrack) {
  LocalTrackManager* tracks = engine_->localTrackManager();
  // No microphone track: a preset is kept for the next one; 0 is refused.
  EXPECT_EQ(engine_->setLocalVoiceReverbPreset(0), -1);
  EXPECT_EQ(engine_->setLocalVoiceReverbPreset(2), 0);
  EXPECT_EQ(tracks->reverbPreset(), 2);

  qovix_refptr<ILocalAudioTrack> track = tracks->createLocalAudioTrack();
  ASSERT_TRUE(track);
  // The builtin provider makes neither filter: the track has none to set.
  EXPECT_EQ(engine_->setLocalVoiceReverbPreset(1), -1);
  EXPECT_EQ(engine_->setLocalVoiceChanger(1), -1);
  qovix_refptr<IAudioFilter> reverb(new ::rtc::RefCountedObject<PresetFilter>("reverb"));
  qovix_refptr<IAudioFilter> reshaper(new ::rtc::RefCountedObject<PresetFilter>("voice_reshaper"));
  ASSERT_TRUE(track->addAudioFilter(reverb, 0));
  ASSERT_TRUE(track->addAudioFilter(reshaper, 0));
  reverb->setEnabled(true);
  EXPECT_EQ(engine_->setLocalVoiceChanger(3), 0);
  EXPECT_TRUE(reshaper->isEnabled());
  EXPECT_FALSE(reverb->isEnabled());
  int32_t preset = 0;
  ASSERT_EQ(reshaper->getProperty("preset", &preset, sizeof(preset)), 0);
  EXPECT_EQ(preset, 3);
  EXPECT_EQ(engine_->setLocalVoiceReverbPreset(5), 0);
  EXPECT_TRUE(reverb->isEnabled());
  EXPECT_FALSE(reshaper->isEnabled());
  ASSERT_EQ(reverb->getProperty("preset", &preset, sizeof(preset)), 0);
  EXPECT_EQ(preset, 5);
  EXPECT_EQ(engine_->setLocalVoiceReverbPreset(0), 0);
  EXPECT_FALSE(reverb->isEnabled());

  // Never supported, in any state.
  RtcEngineImpl fresh;
  for (RtcEngine* engine : {static_cast<RtcEngine*>(engine_), static_cast<RtcEngine*>(&fresh)}) {
    EXPECT_EQ(engine->setLocalVoicePitch(1.5), -4);
    EXPECT_EQ(engine->setLocalVoiceEqualization(3, 4), -4);
    EXPECT_EQ(engine->setLocalVoiceReverb(1, 2), -4);
    EXPECT_EQ(engine->pauseAudio(), -4);
    EXPECT_EQ(engine->resumeAudio(), -4);
    EXPECT_EQ(engine->enableWebSdkInteroperability(true), 0);
  }
  EXPECT_EQ(fresh.setLocalVoiceChanger(1), -7);
}

TEST_F(MediaEngineTest, InEarMonitoringFollowsTheRouteAndSpeakerNeedsACall) {
  {
    ::qovix::testing::LogCapture log;
    engine_->onRoutingChanged(3);
    // Refused on the loudspeaker, but the request is kept.
    EXPECT_EQ(engine_->enableInEarMonitoring(true, false), -8);
    EXPECT_EQ(log.text().find("enableInEarMonitoring enabled 1"), std::string::npos);
  }
  {
    // An earpiece route brings it on as asked.
    ::qovix::testing::LogCapture log;
    engine_->onRoutingChanged(1);
    EXPECT_NE(log.text().find("enableInEarMonitoring enabled 1, includeAudioFilter 0"),
              std::string::npos);
  }
  ::qovix::testing::LogCapture log;
  EXPECT_EQ(engine_->enableInEarMonitoring(false, true), 0);
  EXPECT_EQ(engine_->setInEarMonitoringVolume(80), 0);

  // Not in a channel: the speakerphone cannot be switched; the default
  // route always can.
  EXPECT_EQ(engine_->setEnableSpeakerphone(true), -3);
  EXPECT_EQ(engine_->setDefaultAudioRouteToSpeakerphone(true), 0);

  EXPECT_EQ(engine_->enableLoopbackRecording(7, true), -2) << "no such connection";
  EXPECT_EQ(engine_->adjustLoopbackRecordingVolume(50), -1);
  EXPECT_EQ(engine_->getLoopbackRecordingVolume(), -1);
  EXPECT_NE(log.text().find(
                "there is no recording device source track to adjust loopback recording volume"),
            std::string::npos);
  EXPECT_EQ(engine_->setRecordingAudioFrameParameters(16000, 1, 2, 160), 0);
  EXPECT_EQ(engine_->setPlaybackAudioFrameParameters(48000, 2, 0, 480), 0);
  EXPECT_EQ(engine_->setMixedAudioFrameParameters(32000, 1, 320), 0);

  // The application's dumps need no consent to remote ones: the engine
  // has no connection in channel "chan" for uid 1 (a remote dump would be
  // refused with -4 first).
  EXPECT_EQ(engine_->startAudioDump("chan", 1, "record_origin", "u", nullptr, 1000, false), -8);
  EXPECT_EQ(engine_->startAudioDump(nullptr, 1, "record_origin", "u", nullptr, 1000, false), -2);
  EXPECT_EQ(engine_->startAudioDump("chan", 1, "record_origin", nullptr, nullptr, 1000, false), -2);
  EXPECT_EQ(engine_->stopAudioDump("chan", 1, nullptr), -2);
  EXPECT_EQ(engine_->stopAudioDump("chan", 1, "record_origin"), -8);

  RtcEngineImpl fresh;
  EXPECT_EQ(fresh.startAudioDump("chan", 1, "record_origin", "u", nullptr, 1000, false), -7);
  EXPECT_EQ(fresh.enableInEarMonitoring(true, true), -7);
  EXPECT_EQ(fresh.setEnableSpeakerphone(true), -7);
  EXPECT_EQ(fresh.setMixedAudioFrameParameters(32000, 1, 320), -7);
}

// Two application threads drive the interface at once.
TEST_F(MediaEngineTest, TwoApplicationThreads) {
  std::vector<int16_t> samples(480);
  auto work = [&](bool encoded) {
    IMediaEngine* media = query();
    IAudioFrameObserver::AudioFrame frame;
    frame.samplesPerChannel = 480;
    frame.bytesPerSample = 2;
    frame.channels = 1;
    frame.samplesPerSec = 48000;
    frame.buffer = samples.data();
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(media->setExternalVideoSource(i % 2 == 0, false, encoded), 0);
      EXPECT_NE(media->pushAudioFrame(0, &frame, false, 0, 0), -7);
      EXPECT_EQ(media->registerAudioFrameObserver(nullptr), 0);
      EXPECT_EQ(media->setExternalAudioSource(i % 2 == 0, 48000, 1, 1), 0);
    }
    media->release();
  };
  std::thread a(work, true);
  std::thread b(work, false);
  a.join();
  b.join();
  const ChannelMediaOptions options = engine_->defaultMediaOptions();
  ASSERT_TRUE(options.publishCamera.has_value());
  // Each thread's last call switched the source off.
  EXPECT_TRUE(*options.publishCamera);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
