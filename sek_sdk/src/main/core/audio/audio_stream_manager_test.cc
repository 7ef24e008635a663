// The audio stream manager over a fake connection and a fake engine
// adapter, with real local and remote audio tracks.

#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_encoded_frame.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_packet.h"
#include "sek_sdk/src/main/core/audio/audio_local_track_recorder.h"
#include "sek_sdk/src/main/core/audio/audio_track_test_support.h"
#include "sek_sdk/src/main/core/media_sender_nodes.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_signals.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"
#include "testing/audio_track_fakes/audio_track_fakes.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_lines.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

class FakeConnection : public IAudioStreamConnection {
 public:
  uint32_t localUid() override { return local_uid; }
  uint32_t channelNumber() override { return channel; }
  bool userAccountOf(uint32_t uid, std::string* account) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = accounts.find(uid);
    if (it == accounts.end()) return false;
    *account = it->second;
    return true;
  }
  uint32_t uidOf(const std::string& account) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : accounts) {
      if (entry.second == account) return entry.first;
    }
    return 0;
  }
  bool connected() override { return is_connected; }
  void muteLocalAudio(bool mute) override { mutes.push_back(mute); }
  int sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) override {
    sent.push_back(record.payload + "/" + std::to_string(value));
    return 0;
  }
  bool remotePeerFlag(const std::string&) override { return false; }
  int64_t callStartMs() override { return 1000; }
  int64_t joinSuccessMs() override { return join_ms; }
  int64_t joinToFirstDecodedTimeoutMs() override { return decoded_limit_ms; }
  int64_t firstDecodedTimeoutMs() override { return decoded_fallback_ms; }
  CallSignals* callSignals() override { return signals; }
  uint16_t peerDelay(uint32_t) override { return peer_delay; }
  bool localAudioMuted() override { return mute_me; }

  uint32_t local_uid = 2;
  uint32_t channel = 1;
  bool is_connected = true;
  std::map<uint32_t, std::string> accounts;
  std::vector<bool> mutes;
  std::vector<std::string> sent;
  CallSignals* signals = nullptr;
  uint16_t peer_delay = 0;
  bool mute_me = false;
  int64_t join_ms = 0;
  // Long enough that no test sees a timer fire unless it asks for one.
  int64_t decoded_limit_ms = 600000;
  int64_t decoded_fallback_ms = 600000;

 private:
  std::mutex mutex_;
};

// The base track, recording its attachments.
class TestTrack : public LocalAudioTrackImpl {
 public:
  void attach(const ::rtc::scoped_refptr<AudioState>& audio_state,
              const std::shared_ptr<AudioNodeBase>& node, uint32_t source_id) override {
    LocalAudioTrackImpl::attach(audio_state, node, source_id);
    attached_.store(true);
  }
  void detach(DetachReason reason) override {
    LocalAudioTrackImpl::detach(reason);
    attached_.store(false);
    last_reason.store(reason);
  }
  std::atomic<int> last_reason{-1};
};

class FakeEngine : public IAudioStreamEngine {
 public:
  explicit FakeEngine(IAudioTransportWrapper* wrapper)
      : processor(std::make_shared<qovix::testing::FakeStreamsProcessorNode>(wrapper)) {}
  std::shared_ptr<AudioNodeBase> networkSinkNode() override { return nullptr; }
  std::shared_ptr<IAudioPcmInput> pcmInput() override { return pcm; }
  bool startNodes() override {
    ++starts;
    return true;
  }
  void stopNodes() override { ++stops; }
  std::shared_ptr<IAudioProcessorNode> processorNode() override {
    return has_processor ? processor : nullptr;
  }
  bool deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) override {
    deliveries.emplace_back(packet.uid, ssrc);
    return true;
  }
  void attachTxMixer() override { ++mixer_attaches; }
  void detachTxMixer() override { ++mixer_detaches; }
  void applyAudioProfile(int32_t profile) override {
    profiles.push_back(profile);
    mixer_profile = profile;
  }
  int32_t mixerAudioProfile() override { return mixer_profile; }
  bool hasBitrateAllocator() override { return has_allocator; }
  void foldAudioFeedback(uint32_t first, uint32_t second) override {
    feedback.emplace_back(first, second);
  }
  bool localStatistics(LocalAudioDetailedStats* stats) override {
    stats->bytesSent = bytes_sent;
    return true;
  }
  int adjustPlaybackSignalVolume(int volume) override {
    volume_ = volume;
    return 0;
  }
  int getPlaybackSignalVolume(int* volume) override {
    *volume = volume_;
    return 0;
  }
  void setPlayoutFormat(uint32_t rate, size_t channels) override {
    playout_formats.emplace_back(rate, channels);
  }
  bool pullPlayout(int16_t* samples, size_t count) override {
    for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(i + 1);
    pulled += count;
    return true;
  }
  int attachDump(const std::string& location, std::unique_ptr<AudioDumpFile> dump) override {
    dumps[location] = std::move(dump);
    return 0;
  }
  void detachDump(const std::string& location) override { dumps.erase(location); }
  bool startAecDump(const std::string&, int64_t,
                    const std::shared_ptr<::rtc::TaskQueue>&) override {
    return aec_ok;
  }
  void stopAecDump() override {}
  int32_t sendVolume() override { return send_volume; }
  void setFrameTaps(std::shared_ptr<IAudioFrameSink> recorded,
                    std::shared_ptr<IAudioFrameSink> played) override {
    recorded_tap = std::move(recorded);
    played_tap = std::move(played);
    ++tap_changes;
  }
  void sendFormat(int32_t* channels, int32_t* sample_rate, int32_t* payload_type) override {
    *channels = 2;
    *sample_rate = 48000;
    *payload_type = 111;
  }
  std::shared_ptr<IAudioEncodedFrameInput> makeEncodedFrameInput() override {
    coded_inputs.push_back(std::make_shared<qovix::testing::FakeCodedInput>());
    return coded_inputs.back();
  }
  std::shared_ptr<IAudioMediaPacketInput> makeMediaPacketInput() override {
    coded_inputs.push_back(std::make_shared<qovix::testing::FakeCodedInput>());
    return coded_inputs.back();
  }

  std::shared_ptr<qovix::testing::FakeStreamsProcessorNode> processor;
  // Every input made for a published track, in order.
  std::vector<std::shared_ptr<qovix::testing::FakeCodedInput>> coded_inputs;
  bool has_processor = true;
  bool aec_ok = true;
  int32_t mixer_profile = 0;
  bool has_allocator = false;
  std::vector<std::pair<uint32_t, uint32_t>> feedback;
  int starts = 0, stops = 0, mixer_attaches = 0, mixer_detaches = 0;
  int64_t bytes_sent = 0;
  int32_t send_volume = 0;
  size_t pulled = 0;
  std::vector<int32_t> profiles;
  std::vector<std::pair<uint32_t, uint32_t>> deliveries;
  std::vector<std::pair<uint32_t, size_t>> playout_formats;
  std::map<std::string, std::unique_ptr<AudioDumpFile>> dumps;
  // What pcmInput() answers.
  std::shared_ptr<IAudioPcmInput> pcm;
  std::shared_ptr<IAudioFrameSink> recorded_tap;
  std::shared_ptr<IAudioFrameSink> played_tap;
  int tap_changes = 0;

 private:
  int volume_ = 0;
};

// Writes each event as a line.
class RecordingObserver : public ILocalUserObserver {
 public:
  void onUserAudioTrackStateChanged(user_id_t user, int state, int reason, int) override {
    add(std::string("user ") + user + " " + std::to_string(state) + " " + std::to_string(reason));
  }
  void onLocalAudioTrackStateChanged(ILocalAudioTrack*, int state, int error) override {
    add("local " + std::to_string(state) + " " + std::to_string(error));
  }
  void onAudioTrackPublishSuccess(ILocalAudioTrack*) override { add("published"); }
  void onUserAudioTrackSubscribed(user_id_t user, IRemoteAudioTrack* track) override {
    add(std::string("subscribed ") + user + (track != nullptr ? " track" : " null"));
  }
  void onUserInfoUpdated(user_id_t user, int message, bool value) override {
    add(std::string("info ") + user + " " + std::to_string(message) + " " +
        std::to_string(value ? 1 : 0));
  }
  void onVolumeReport(const AudioVolumeReportEntry* entries, uint32_t count,
                      int32_t total) override {
    std::string line = "volume " + std::to_string(count) + " " + std::to_string(total);
    for (uint32_t i = 0; i < count; ++i) {
      line += " " + std::to_string(entries[i].uid) + ":" + entries[i].userId + ":" +
              std::to_string(entries[i].volume);
    }
    add(line);
  }
  void onLocalAudioStatsReport(const LocalAudioStats& stats) override {
    add("sent " + std::to_string(stats.numChannels) + " " + std::to_string(stats.sentSampleRate) +
        " " + std::to_string(stats.sentBitrate) + " " + std::to_string(stats.payloadType));
  }
  void onRemoteAudioStatsReport(IRemoteAudioTrack* track,
                                const RemoteAudioTrackStats& stats) override {
    changes.update([&] { remote_stats.push_back(stats); });
    add("stats " + std::to_string(stats.uid) + (track != nullptr ? " track" : " null") + " grade " +
        std::to_string(stats.grade) + " min " + std::to_string(stats.networkMinimum));
  }
  void add(const std::string& line) {
    changes.update([&] { lines.push_back(line); });
  }
  std::vector<std::string> take() {
    auto lock = changes.lock();
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  qovix::testing::Notifier changes;
  std::vector<std::string> lines;
  std::vector<RemoteAudioTrackStats> remote_stats;
};

// The options manager of the process, recording the layers applied.
class FakeOptionsManager : public IAudioOptionsManager {
 public:
  AudioOptions currentOptions() const override { return current; }
  int applyLayer(int layer, const AudioOptions& options) override {
    applied.emplace_back(layer, options);
    if (answer == 0 && options.has_subscribed_stream) {
      current.has_subscribed_stream = options.has_subscribed_stream;
    }
    return answer;
  }
  AudioOptions current;
  std::vector<std::pair<int, AudioOptions>> applied;
  int answer = 0;
};

class AudioStreamManagerTest : public test::AudioTrackTest {
 protected:
  void SetUp() override {
    AudioTrackTest::SetUp();
    observers_ = commons::ObserverManager<ILocalUserObserver>::create();
    observers_->addObserver(&observer_);
    connection_ = std::make_shared<FakeConnection>();
    connection_->accounts = {{42, "alice"}, {43, "bob"}};
    engine_fake_ = std::make_shared<FakeEngine>(&state()->wrapper_);
  }
  void TearDown() override {
    onMajor([&] { manager_.reset(); });
    EXPECT_EQ(engine_fake_->processor->unknownDestroyed(), 0);
    EXPECT_EQ(engine_fake_->processor->live(), 0u);
    observers_->removeObserver(&observer_);
    AudioTrackTest::TearDown();
  }
  void make(bool recording_or_playout = true,
            AudioSubscriptionOptions options = AudioSubscriptionOptions()) {
    AudioStreamManagerConfig config;
    config.base.enableAudioRecordingOrPlayout = recording_or_playout;
    config.base.audioSubscriptionOptions = options;
    config.base.observers = observers_;
    config.connection = connection_;
    config.engine = engine_fake_;
    config.audioState = state();
    config.logFolder = dir_.path();
    config.clock = [this] { return now_ms_; };
    config.optionsManager = [options = options_] { return options; };
    onMajor([&] { manager_ = std::make_unique<AudioStreamManager>(config); });
  }
  static void onMajor(const std::function<void()>& step) { qovix::testing::runOnMajorWorker(step); }
  // Every notification posted so far, once delivered.
  std::vector<std::string> delivered() {
    auto marker = std::make_shared<bool>(false);
    RecordingObserver* observer = &observer_;
    observers_->asyncNotify(QOVIX_FROM_HERE, [marker, observer](ILocalUserObserver* o) {
      if (o == observer) observer->changes.update([&] { *marker = true; });
    });
    EXPECT_TRUE(observer_.changes.waitUntil([&] { return *marker; }));
    return observer_.take();
  }
  qovix_refptr<TestTrack> track() { return new ::rtc::RefCountedObject<TestTrack>(); }
  int packet(uint32_t uid, uint32_t hint, int mode) {
    int result = 0;
    onMajor([&] {
      IncomingAudioPacket p;
      p.uid = uid;
      p.payload = "abc";
      p.payloadLength = 6;
      result = manager_->onAudioPacket(p, hint, mode);
    });
    return result;
  }

  std::shared_ptr<commons::ObserverManager<ILocalUserObserver>> observers_;
  RecordingObserver observer_;
  std::shared_ptr<FakeConnection> connection_;
  std::shared_ptr<FakeEngine> engine_fake_;
  std::shared_ptr<FakeOptionsManager> options_ = std::make_shared<FakeOptionsManager>();
  std::unique_ptr<AudioStreamManager> manager_;
  qovix::testing::ScopedTempDir dir_{"asm"};
  int64_t now_ms_ = 50000;
};

TEST(AudioSsrcTest, IsTheCrcOfChannelAndUidLittleEndian) {
  // Values from an independent CRC-32 of the eight bytes.
  EXPECT_EQ(audioSsrcOf(1, 2), 0x0381177cu);  // 01 00 00 00 02 00 00 00
  EXPECT_EQ(audioSsrcOf(1, 42), 0x660790adu);
}

TEST_F(AudioStreamManagerTest, PublishRefusalsAndTheLastUnpublish) {
  make();
  qovix_refptr<TestTrack> first = track();
  qovix_refptr<TestTrack> second = track();
  onMajor([&] {
    EXPECT_EQ(manager_->publish(nullptr), kErrInvalidArgument);
    manager_->setRole(2);
    EXPECT_EQ(manager_->publish(nullptr), kErrInvalidArgument);
    EXPECT_EQ(manager_->publish(first), kErrInvalidState);
    manager_->setRole(1);
    EXPECT_EQ(manager_->publish(first), Status::ok());
    EXPECT_EQ(manager_->publish(first), kErrAlreadyInUse);
    EXPECT_EQ(manager_->publish(second), Status::ok());
  });
  EXPECT_EQ(engine_fake_->mixer_attaches, 1);
  EXPECT_TRUE(first->attached());
  EXPECT_TRUE(second->attached());
  EXPECT_EQ(first->sourceId(), 0x0381177cu);
  EXPECT_EQ(second->sourceId(), first->sourceId());
  EXPECT_EQ(connection_->mutes, (std::vector<bool>{false, false}));

  onMajor([&] {
    // The role changes; the tracks stay published.
    manager_->setRole(2);
    EXPECT_TRUE(manager_->hasPublishedTrack());
    EXPECT_EQ(manager_->unpublish(nullptr), kErrInvalidArgument);
    EXPECT_EQ(manager_->unpublish(first), Status::ok());
    EXPECT_EQ(manager_->unpublish(first), kErrInvalidArgument);
  });
  EXPECT_FALSE(first->attached());
  EXPECT_EQ(first->last_reason.load(), ILocalAudioTrackEx::UNPUBLISH);
  EXPECT_TRUE(manager_->txMixerAttached());
  EXPECT_EQ(connection_->mutes.size(), 2u);
  onMajor([&] { EXPECT_EQ(manager_->unpublish(second), Status::ok()); });
  EXPECT_EQ(connection_->mutes.back(), true);
  EXPECT_EQ(engine_fake_->mixer_detaches, 1);
  EXPECT_FALSE(manager_->txMixerAttached());
  EXPECT_FALSE(manager_->hasPublishedTrack());
}

TEST_F(AudioStreamManagerTest, PublishWithoutProcessorLeavesTheMixerAlone) {
  engine_fake_->has_processor = false;
  make();
  qovix_refptr<TestTrack> only = track();
  onMajor([&] { EXPECT_EQ(manager_->publish(only), Status::ok()); });
  EXPECT_EQ(engine_fake_->mixer_attaches, 0);
  EXPECT_TRUE(only->attached());
  // The call starts: remote users can come in.
  engine_fake_->has_processor = true;
  packet(42, 0, 0);
  EXPECT_EQ(engine_fake_->processor->live(), 1u);
  // Going away detaches what is published (reason 2) and every remote track.
  onMajor([&] { manager_.reset(); });
  EXPECT_EQ(only->last_reason.load(), ILocalAudioTrackEx::MANAGER_DESTROYED);
  EXPECT_EQ(engine_fake_->processor->live(), 0u);
}

// Tracks that bring encoded frames or media packets get an input of their
// own from the engine on each publishing, and lose it on unpublishing and
// when the manager goes.
TEST_F(AudioStreamManagerTest, PublishingHandsCodedTracksTheirOwnInputs) {
  make();
  qovix_refptr<AudioEncodedFrameSenderImpl> frames(
      new ::rtc::RefCountedObject<AudioEncodedFrameSenderImpl>());
  qovix_refptr<MediaPacketSenderImpl> packets(new ::rtc::RefCountedObject<MediaPacketSenderImpl>());
  qovix_refptr<LocalAudioTrackEncodedFrameImpl> encoded(
      new ::rtc::RefCountedObject<LocalAudioTrackEncodedFrameImpl>(frames));
  qovix_refptr<LocalAudioTrackPacketImpl> packet_track(
      new ::rtc::RefCountedObject<LocalAudioTrackPacketImpl>(packets));
  encoded->setEnabled(true);
  packet_track->setEnabled(true);
  const uint8_t bytes[] = {1, 2, 3};
  EncodedAudioFrameInfo info;
  info.codec = 1;
  const auto push_both = [&] {
    frames->sendEncodedAudioFrame(bytes, sizeof(bytes), info);
    packets->sendMediaPacket(bytes, sizeof(bytes), media::base::PacketOptions());
  };

  onMajor([&] {
    EXPECT_EQ(manager_->publish(encoded), Status::ok());
    EXPECT_EQ(manager_->publish(packet_track), Status::ok());
  });
  ASSERT_EQ(engine_fake_->coded_inputs.size(), 2u);
  push_both();
  for (const auto& input : engine_fake_->coded_inputs) EXPECT_EQ(input->pieces().size(), 1u);

  onMajor([&] {
    EXPECT_EQ(manager_->unpublish(encoded), Status::ok());
    EXPECT_EQ(manager_->unpublish(packet_track), Status::ok());
  });
  EXPECT_FALSE(encoded->hasInput());
  EXPECT_FALSE(packet_track->hasInput());
  push_both();
  for (const auto& input : engine_fake_->coded_inputs) EXPECT_EQ(input->pieces().size(), 1u);

  // Published again: new inputs; the manager's end takes them away.
  onMajor([&] {
    EXPECT_EQ(manager_->publish(encoded), Status::ok());
    EXPECT_EQ(manager_->publish(packet_track), Status::ok());
  });
  ASSERT_EQ(engine_fake_->coded_inputs.size(), 4u);
  push_both();
  EXPECT_EQ(engine_fake_->coded_inputs[2]->pieces().size(), 1u);
  EXPECT_EQ(engine_fake_->coded_inputs[3]->pieces().size(), 1u);
  onMajor([&] { manager_.reset(); });
  EXPECT_FALSE(encoded->hasInput());
  EXPECT_FALSE(packet_track->hasInput());
}

// Volume reports come on the tick while an interval is set, at once after
// the setting and then once the interval has passed: the remote users'
// levels (as the last poll read them) with their average, then the local
// user's.
TEST_F(AudioStreamManagerTest, VolumeReportsFollowTheIntervalOnTheTick) {
  make();
  engine_fake_->send_volume = 40;
  const auto tick = [&] {
    onMajor([&] {
      manager_->pollTracks();
      manager_->pollTrackInfoAndNotify(false);
    });
    return delivered();
  };
  const auto volumes = [](std::vector<std::string> lines) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("volume", 0) != 0; }),
                lines.end());
    return lines;
  };
  using Lines = std::vector<std::string>;

  EXPECT_EQ(manager_->setAudioVolumeIndicationParameters(5, 3), Status::ok());
  EXPECT_EQ(volumes(tick()), Lines{});
  EXPECT_EQ(manager_->setAudioVolumeIndicationParameters(300, 3), Status::ok());
  EXPECT_EQ(volumes(tick()), (Lines{"volume 0 0", "volume 1 40 0:0:40"}));
  now_ms_ += 200;
  EXPECT_EQ(volumes(tick()), Lines{});

  // Two users at levels 12800 and 6400 of 32767: 100 and 50 of 255.
  packet(42, 0, 0);
  packet(43, 0, 0);
  ASSERT_EQ(engine_fake_->processor->live(), 2u);
  const int32_t levels[] = {12800, 6400};
  for (size_t i = 0; i < 2; ++i) {
    webrtc::AudioReceiveStream::Stats stats;
    stats.audio_level = levels[i];
    engine_fake_->processor->stream(i)->setStats(stats);
  }
  // A report reads the levels the last poll took.
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  now_ms_ += 100;
  EXPECT_EQ(volumes(tick()), (Lines{"volume 2 75 42:alice:100 43:bob:50", "volume 1 40 0:0:40"}));
  now_ms_ += 299;
  EXPECT_EQ(volumes(tick()), Lines{});
  now_ms_ += 1;
  engine_fake_->send_volume = 0;
  EXPECT_EQ(volumes(tick()), (Lines{"volume 2 75 42:alice:100 43:bob:50", "volume 1 0 0:0:0"}));

  // Off again.
  EXPECT_EQ(manager_->setAudioVolumeIndicationParameters(0, 3), Status::ok());
  now_ms_ += 1000;
  EXPECT_EQ(volumes(tick()), Lines{});
}

// The poll asks each remote track for its statistics: the first received
// packets there make the track report decoding on the following poll, once.
TEST_F(AudioStreamManagerTest, RemoteTrackReportsDecodingOnceItsStreamReceives) {
  make();
  packet(42, 0, 0);
  ASSERT_EQ(engine_fake_->processor->live(), 1u);
  const auto poll = [&] {
    onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
    std::vector<std::string> lines = delivered();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("user", 0) != 0; }),
                lines.end());
    return lines;
  };
  poll();
  EXPECT_EQ(poll(), std::vector<std::string>{});
  webrtc::AudioReceiveStream::Stats stats;
  stats.packets_rcvd = 3;
  engine_fake_->processor->stream(0)->setStats(stats);
  poll();
  // State 2 (decoding), reason 6 (audio received).
  EXPECT_EQ(poll(), std::vector<std::string>{"user alice 2 6"});
  stats.packets_rcvd = 9;
  engine_fake_->processor->stream(0)->setStats(stats);
  poll();
  EXPECT_EQ(poll(), std::vector<std::string>{});
}

// A packet that reaches the engine while the track is still starting asks
// the statistics at once: the decoding state is told with that packet, not
// on the ticks after it, and only once.
TEST_F(AudioStreamManagerTest, PacketCountedByTheStreamReportsDecodingWithoutATick) {
  make();
  const auto users = [&] {
    std::vector<std::string> lines = delivered();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("user", 0) != 0; }),
                lines.end());
    return lines;
  };
  // The stream has counted nothing yet: the track stays starting.
  packet(42, 0, 0);
  ASSERT_EQ(engine_fake_->processor->live(), 1u);
  EXPECT_EQ(users(), std::vector<std::string>{});
  webrtc::AudioReceiveStream::Stats stats;
  stats.packets_rcvd = 1;
  engine_fake_->processor->stream(0)->setStats(stats);
  packet(42, 0, 0);
  // Starting (1), then decoding (2) for the audio received (6).
  EXPECT_EQ(users(), (std::vector<std::string>{"user alice 1 0", "user alice 2 6"}));
  stats.packets_rcvd = 2;
  engine_fake_->processor->stream(0)->setStats(stats);
  packet(42, 0, 0);
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  EXPECT_EQ(users(), std::vector<std::string>{});
}

// The call context's remote-audio-muted signal reaches the manager between
// registration and unregistration: a mute detaches the user's track, each
// change tells the user's info; an unmute creates nothing.
TEST_F(AudioStreamManagerTest, RemoteMuteSignalDetachesWhileRegistered) {
  std::unique_ptr<CallSignals> signals;
  onMajor([&] { signals = std::make_unique<CallSignals>(); });  // owned by the major worker
  connection_->signals = signals.get();
  make();
  const auto emit = [&](uint32_t uid, bool muted) {
    onMajor([&] { signals->remoteAudioPublishedSignal.emit(uid, muted); });
    std::vector<std::string> lines = delivered();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("info", 0) != 0; }),
                lines.end());
    return lines;
  };
  using Lines = std::vector<std::string>;
  packet(42, 0, 0);
  ASSERT_TRUE(manager_->hasRemoteTrack(42));
  EXPECT_EQ(emit(42, true), Lines{});  // not registered yet

  onMajor([&] {
    manager_->registerCallContextHandlers();
    manager_->registerCallContextHandlers();
  });
  EXPECT_EQ(emit(42, true), Lines{"info alice 0 1"});
  EXPECT_FALSE(manager_->hasRemoteTrack(42));
  EXPECT_EQ(emit(42, false), Lines{"info alice 0 0"});
  EXPECT_FALSE(manager_->hasRemoteTrack(42));
  packet(42, 0, 0);
  EXPECT_TRUE(manager_->hasRemoteTrack(42));

  onMajor([&] { manager_->unregisterCallContextHandlers(); });
  EXPECT_EQ(emit(42, true), Lines{});
  EXPECT_TRUE(manager_->hasRemoteTrack(42));

  // The manager may go first; the signal stays usable.
  onMajor([&] {
    manager_->registerCallContextHandlers();
    manager_.reset();
    signals->remoteAudioPublishedSignal.emit(42, true);
    signals.reset();
  });
  connection_->signals = nullptr;
}

// Which SSRC the first packet of a user creates its track with.
TEST_F(AudioStreamManagerTest, FirstPacketSsrcByHintAndMode) {
  struct Case {
    uint32_t hint;
    int mode;
    uint32_t expected;
  } cases[] = {{0, 0, 0x660790ad}, {555, 0, 555}, {555, -1, 0x660790ad}, {0, -1, 0x660790ad}};
  make();
  for (const Case& c : cases) {
    EXPECT_EQ(packet(42, c.hint, c.mode), 0);
    EXPECT_EQ(manager_->remoteSsrc(42), c.expected) << c.hint << " " << c.mode;
    ASSERT_FALSE(engine_fake_->deliveries.empty());
    EXPECT_EQ(engine_fake_->deliveries.back(), std::make_pair(42u, c.expected));
    onMajor([&] { EXPECT_TRUE(manager_->unsubscribeAll().isOk()); });
  }
}

TEST_F(AudioStreamManagerTest, LaterPacketsReuseTheTrackAndOfflineForgetsTheUser) {
  make();
  packet(42, 0, 0);
  packet(42, 999, 0);  // a track exists: its SSRC wins
  EXPECT_EQ(engine_fake_->processor->creations(), 1);
  ASSERT_EQ(engine_fake_->deliveries.size(), 2u);
  EXPECT_EQ(engine_fake_->deliveries[1].second, 0x660790adu);
  EXPECT_EQ(delivered(), (std::vector<std::string>{"subscribed alice track"}));
  // The uid names the sync group, as it does for the user's video.
  EXPECT_EQ(engine_fake_->processor->lastSyncGroup(), "qovix_avsync_42");

  onMajor([&] {
    manager_->onUserOnline(42, 0);
    manager_->onPeerPublishStats(42, PeerPublishStats());
    manager_->onUserOffline(42, 0);
  });
  EXPECT_FALSE(manager_->hasRemoteTrack(42));
  EXPECT_EQ(manager_->remoteSsrc(42), 0u);
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  EXPECT_FALSE(manager_->knowsUid(42));
  // The detached track's last change (to stopped, offline) was reported.
  EXPECT_EQ(delivered(), (std::vector<std::string>{"user alice 1 0", "user alice 0 7"}));
}

TEST_F(AudioStreamManagerTest, SubscribedOptionFollowsTheFirstAndLastRemoteTrack) {
  make();
  packet(42, 0, 0);
  ASSERT_EQ(options_->applied.size(), 1u);
  EXPECT_EQ(options_->applied[0].first, 4);
  EXPECT_EQ(options_->applied[0].second.has_subscribed_stream, std::optional<bool>(true));
  packet(43, 0, 0);  // already set: nothing applied
  EXPECT_EQ(options_->applied.size(), 1u);
  onMajor([&] { manager_->onUserOffline(42, 0); });
  EXPECT_EQ(options_->applied.size(), 1u);  // one track is left
  onMajor([&] { manager_->onUserOffline(43, 0); });
  ASSERT_EQ(options_->applied.size(), 2u);
  EXPECT_EQ(options_->applied[1].second.has_subscribed_stream, std::optional<bool>(false));
}

TEST_F(AudioStreamManagerTest, UnknownAccountCreatesNoTrackButThePacketGoesOn) {
  make();
  packet(77, 0, 0);
  EXPECT_FALSE(manager_->hasRemoteTrack(77));
  ASSERT_EQ(engine_fake_->deliveries.size(), 1u);
  EXPECT_EQ(engine_fake_->deliveries[0].second, audioSsrcOf(1, 77));
  packet(43, 0, 0);
  EXPECT_TRUE(manager_->hasRemoteTrack(43));
}

TEST_F(AudioStreamManagerTest, UnsubscribeWithoutTrackTellsOnlyWhileConnected) {
  make();
  onMajor([&] {
    EXPECT_EQ(manager_->unsubscribe("alice"), Status::ok());
    EXPECT_EQ(manager_->unsubscribe("nobody"), Status::ok());
  });
  EXPECT_EQ(delivered(), (std::vector<std::string>{"user alice 0 3"}));
  connection_->is_connected = false;
  onMajor([&] { EXPECT_EQ(manager_->unsubscribe("alice"), Status::ok()); });
  EXPECT_TRUE(delivered().empty());
}

TEST_F(AudioStreamManagerTest, MuteDetachesWithReasonFiveAndTellsTheUserInfo) {
  make();
  packet(42, 0, 0);
  onMajor([&] {
    manager_->onMuteRemoteAudio(42, true);
    manager_->onMuteRemoteAudio(42, false);
  });
  EXPECT_FALSE(manager_->hasRemoteTrack(42));
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"subscribed alice track", "info alice 0 1", "info alice 0 0",
                                      "user alice 1 0", "user alice 0 5"}));
}

TEST_F(AudioStreamManagerTest, PollReportsLocalChangesOnceAndPublishSuccessOnce) {
  make();
  qovix_refptr<TestTrack> kept = track();
  qovix_refptr<TestTrack> dropped = track();
  onMajor([&] {
    EXPECT_TRUE(manager_->publish(kept).isOk());
    EXPECT_TRUE(manager_->publish(dropped).isOk());
    kept->stateLog().takeChanges();
    dropped->stateLog().takeChanges();
  });
  kept->stateLog().setState(1, 1, 0);
  kept->stateLog().setState(2, 2, 0);
  dropped->stateLog().setState(3, 1, 0);
  onMajor([&] {
    EXPECT_TRUE(manager_->unpublish(dropped).isOk());
    dropped->stateLog().setState(4, 0, 0);
    manager_->pollTrackInfoAndNotify(false);
    manager_->pollTrackInfoAndNotify(false);
  });
  // The unpublished track tells only its stop.
  EXPECT_EQ(delivered(), (std::vector<std::string>{"local 0 0", "local 1 0", "local 2 0"}));

  engine_fake_->bytes_sent = 500;
  onMajor([&] {
    manager_->pollTrackInfoAndNotify(false);
    manager_->pollTrackInfoAndNotify(false);
  });
  EXPECT_EQ(delivered(), (std::vector<std::string>{"published"}));
  // A leave makes the next poll tell it again.
  onMajor([&] {
    manager_->connectionStopped();
    manager_->pollTrackInfoAndNotify(false);
  });
  EXPECT_EQ(delivered(), (std::vector<std::string>{"published"}));
}

// Receive statistics are reported per remote track on full polls only; a
// user's accumulator lives from its coming online (or first need) until it
// goes offline.
TEST_F(AudioStreamManagerTest, FullPollsReportRemoteStatistics) {
  make();
  const auto stats_lines = [&](bool full) {
    onMajor([&] { manager_->pollTrackInfoAndNotify(full); });
    std::vector<std::string> lines = delivered();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("stats", 0) != 0; }),
                lines.end());
    return lines;
  };
  using Lines = std::vector<std::string>;
  onMajor([&] { manager_->onUserOnline(43, 0); });
  EXPECT_TRUE(manager_->hasRemoteStats(43));
  packet(42, 0, 0);
  EXPECT_EQ(stats_lines(false), Lines{});
  EXPECT_EQ(stats_lines(true), Lines{"stats 42 track grade 1 min 0"});
  EXPECT_TRUE(manager_->hasRemoteStats(42));
  // A mute detaches the track: its last report still comes once, from the
  // accumulator alone (a detached track has no statistics).
  onMajor([&] { manager_->onMuteRemoteAudio(42, true); });
  EXPECT_EQ(stats_lines(true), Lines{"stats 42 track grade 1 min 65535"});
  EXPECT_EQ(stats_lines(true), Lines{});
  onMajor([&] {
    manager_->onUserOffline(42, 0);
    manager_->onUserOffline(43, 0);
  });
  EXPECT_FALSE(manager_->hasRemoteStats(42));
  EXPECT_FALSE(manager_->hasRemoteStats(43));
}

// The local send report comes on full polls while a track is published; the
// bitrate is the bytes sent since the previous full poll.
TEST_F(AudioStreamManagerTest, FullPollsReportTheSentBitrate) {
  make();
  const auto sent_lines = [&](bool full) {
    onMajor([&] { manager_->pollTrackInfoAndNotify(full); });
    std::vector<std::string> lines = delivered();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.rfind("sent", 0) != 0; }),
                lines.end());
    return lines;
  };
  using Lines = std::vector<std::string>;
  engine_fake_->bytes_sent = 1000;
  EXPECT_EQ(sent_lines(true), Lines{});  // nothing published
  qovix_refptr<TestTrack> published = track();
  onMajor([&] { EXPECT_TRUE(manager_->publish(published).isOk()); });
  EXPECT_EQ(sent_lines(true), Lines{"sent 2 48000 0 111"});  // no earlier sample
  now_ms_ += 2000;
  engine_fake_->bytes_sent += 50000;
  EXPECT_EQ(sent_lines(false), Lines{});
  EXPECT_EQ(sent_lines(true), Lines{"sent 2 48000 200 111"});
  now_ms_ += 2000;
  EXPECT_EQ(sent_lines(true), Lines{"sent 2 48000 0 111"});  // nothing more sent
  EXPECT_EQ(manager_->publishSuccessMs(), 50000);
}

// A user whose account went missing waits; the users after it are still
// told.
TEST_F(AudioStreamManagerTest, UidWithoutAccountDoesNotHideTheNext) {
  make();
  packet(42, 0, 0);
  packet(43, 0, 0);
  EXPECT_EQ(delivered().size(), 2u);
  connection_->accounts.erase(42);
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  EXPECT_EQ(delivered(), (std::vector<std::string>{"user bob 1 0"}));
  connection_->accounts[42] = "alice";
  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  EXPECT_EQ(delivered(), (std::vector<std::string>{"user alice 1 0"}));
}

TEST(FirstDecodedTimerTest, DelayFollowsTheTimeSinceJoin) {
  struct Case {
    int64_t sinceJoin;
    int64_t expected;
  } cases[] = {
      {0, 8000},                 // the whole limit
      {3000, 5000},              // the rest of the limit
      {7999, 1},    {8000, -1},  // reached right now: at once
      {9000, 5000},              // past the limit: the first-frame time-out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstDecodedTimerDelayMs(c.sinceJoin, 8000, 5000), c.expected) << c.sinceJoin;
  }
}

// Records the call context's first-audio-decoded signals (major worker).
class FirstDecodedTest : public AudioStreamManagerTest {
 protected:
  void SetUp() override {
    AudioStreamManagerTest::SetUp();
    onMajor([&] {
      signals_ = std::make_unique<CallSignals>();
      subscriber_ = std::make_unique<SignalSubscriber>();
      signals_->peerFirstAudioDecodedSignal.connect(
          subscriber_.get(), [this](const PeerFirstFrameRecord& r) { record("decoded", r); });
      signals_->peerFirstAudioTimeoutSignal.connect(
          subscriber_.get(), [this](const PeerFirstFrameRecord& r) { record("timeout", r); });
    });
    connection_->signals = signals_.get();
  }
  void TearDown() override {
    onMajor([&] { manager_.reset(); });
    connection_->signals = nullptr;
    onMajor([&] {
      subscriber_.reset();
      signals_.reset();
    });
    AudioStreamManagerTest::TearDown();
  }
  void record(const char* kind, const PeerFirstFrameRecord& r) {
    events_.update([&] {
      lines_.push_back(std::string(kind) + " " + std::to_string(r.uid) + " pub " +
                       std::to_string(r.publishDuration) + " join " +
                       std::to_string(r.joinSuccessElapse) + " decoded " +
                       std::to_string(r.firstFrameElapse) + " timeout " +
                       std::to_string(r.timeout) + " known " + std::to_string(r.publishKnown));
    });
  }
  std::vector<std::string> taken() {
    auto lock = events_.lock();
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  void peerStats(uint32_t uid, int64_t audio_publish_ms) {
    PeerPublishStats stats;
    stats.key0 = audio_publish_ms;
    stats.key1 = 777;  // the video part, not read here
    onMajor([&] { manager_->onPeerPublishStats(uid, stats); });
  }
  // Makes the user's receive stream report packets; two polls later the
  // track has told it decodes.
  void decode(uint32_t uid, size_t stream) {
    webrtc::AudioReceiveStream::Stats stats;
    stats.packets_rcvd = 3;
    engine_fake_->processor->stream(stream)->setStats(stats);
    onMajor([&] {
      manager_->pollTrackInfoAndNotify(false);
      manager_->pollTrackInfoAndNotify(false);
    });
    (void)uid;
  }

  std::unique_ptr<CallSignals> signals_;
  std::unique_ptr<SignalSubscriber> subscriber_;
  qovix::testing::Notifier events_;
  std::vector<std::string> lines_;
};

// Decoded audio is signalled once, as soon as both the decoding and the
// peer's audio publish time are known, in whichever order they come.
TEST_F(FirstDecodedTest, DecodedAudioWaitsForThePeersPublishTime) {
  using Lines = std::vector<std::string>;
  struct Case {
    bool statsFirst;
    int64_t peerPublishMs;
    std::string expected;
  } cases[] = {
      // Joined 3000 ms ago, the call began at 1000: decoded at 49000.
      {false, 2500, "decoded 42 pub 2500 join 3000 decoded 49000 timeout 0 known 0"},
      {true, 3000, "decoded 42 pub 3000 join 3000 decoded 49000 timeout 0 known 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statsFirst);
    connection_->join_ms = now_ms_ - 3000;
    make();
    if (c.statsFirst) peerStats(42, c.peerPublishMs);
    packet(42, 0, 0);
    EXPECT_TRUE(manager_->hasFirstDecodedTimer(42));
    decode(42, engine_fake_->processor->live() - 1);
    EXPECT_FALSE(manager_->hasFirstDecodedTimer(42));
    if (!c.statsFirst) {
      EXPECT_EQ(taken(), Lines{});
      peerStats(42, c.peerPublishMs);
    }
    EXPECT_EQ(taken(), Lines{c.expected});
    // Later statistics and polls signal nothing more.
    peerStats(42, c.peerPublishMs + 1);
    decode(42, engine_fake_->processor->live() - 1);
    EXPECT_EQ(taken(), Lines{});
    onMajor([&] { manager_.reset(); });
    delivered();
  }
}

TEST_F(FirstDecodedTest, TimeOutReachedAtTrackCreationIsSignalledAtOnce) {
  connection_->join_ms = now_ms_ - 8000;
  connection_->decoded_limit_ms = 8000;
  make();
  peerStats(42, 9000);
  packet(42, 0, 0);
  EXPECT_FALSE(manager_->hasFirstDecodedTimer(42));
  EXPECT_EQ(taken(), std::vector<std::string>{
                         "timeout 42 pub 9000 join 8000 decoded 0 timeout 49000 known 1"});
}

// A running timer signals the time-out when it fires, once; an offline user
// is forgotten with its timer.
TEST_F(FirstDecodedTest, TimerSignalsTheTimeOutOnce) {
  connection_->join_ms = now_ms_ - 7990;
  connection_->decoded_limit_ms = 8000;  // fires after 10 ms
  make();
  peerStats(42, 100);
  packet(42, 0, 0);
  ASSERT_TRUE(events_.waitUntil([&] { return !lines_.empty(); }));
  EXPECT_EQ(taken(), std::vector<std::string>{
                         "timeout 42 pub 100 join 7990 decoded 0 timeout 49000 known 0"});
  onMajor([&] { EXPECT_FALSE(manager_->hasFirstDecodedTimer(42)); });
  peerStats(42, 100);
  EXPECT_EQ(taken(), std::vector<std::string>{});

  // Offline drops a pending time-out and the timer of a new track.
  connection_->decoded_limit_ms = 600000;
  packet(43, 0, 0);
  EXPECT_TRUE(manager_->hasFirstDecodedTimer(43));
  onMajor([&] { manager_->onUserOffline(43, 0); });
  EXPECT_FALSE(manager_->hasFirstDecodedTimer(43));
  peerStats(43, 100);
  EXPECT_EQ(taken(), std::vector<std::string>{});
}

TEST(AudioReceiveReportTest, PacksByteByByteAndReadsBack) {
  AudioReceiveReport report;
  report.channelNumber = 0x01020304;
  report.localUid = 7;
  report.remoteUid = 42;
  report.networkMinimum = 20;
  report.networkMaximum = 90;
  report.periodStartMs = 0x0000000100000002ULL;
  report.trackDelay = 60;
  report.ratioPercentage = 5;
  const std::string bytes = packAudioReceiveReport(report);
  const std::string expected(
      "\x2a\x00"
      "\x01\x00"
      "\x23\x00"
      "\x04\x03\x02\x01"
      "\x07\x00\x00\x00"
      "\x2a\x00\x00\x00"
      "\x14\x00\x00\x00"
      "\x46\x00"
      "\xd0\x07"
      "\x02\x00\x00\x00\x01\x00\x00\x00"
      "\x00\x00"
      "\x3c\x00"
      "\x05\x00"
      "\x00\x00",
      42);
  EXPECT_EQ(bytes, expected);
  AudioReceiveReport back;
  ASSERT_TRUE(unpackAudioReceiveReport(bytes, &back));
  EXPECT_EQ(back.remoteUid, 42u);
  EXPECT_EQ(back.networkMaximum, 90);
  EXPECT_EQ(back.periodStartMs, report.periodStartMs);

  // Nothing seen: no spread.
  report.networkMinimum = 0xFFFF;
  std::string none = packAudioReceiveReport(report);
  EXPECT_EQ(none.substr(22, 2), std::string("\x00\x00", 2));
  ASSERT_TRUE(unpackAudioReceiveReport(none, &back));
  EXPECT_EQ(back.networkMaximum, 0);

  struct Bad {
    const char* what;
    std::string bytes;
  } bad[] = {{"short", bytes.substr(0, 41)},
             {"long", bytes + "x"},
             {"empty", ""},
             {"length", std::string("\x2b") + bytes.substr(1)},
             {"uri", bytes.substr(0, 4) + std::string("\x24\x00", 2) + bytes.substr(6)}};
  for (const Bad& b : bad) EXPECT_FALSE(unpackAudioReceiveReport(b.bytes, &back)) << b.what;
}

TEST_F(AudioStreamManagerTest, PullChecksOptionsCapacityAndLength) {
  AudioSubscriptionOptions options;
  options.bytesPerSample = 4;
  options.numberOfChannels = 2;
  options.sampleRateHz = 48000;
  make(false, options);
  std::vector<int16_t> buffer(2000, -7);
  AudioPcmDataInfo info;
  info.sampleCount = 480;
  EXPECT_TRUE(manager_->pullMixedAudioPcmData(buffer.data(), buffer.size() * 2, info));
  EXPECT_EQ(info.samplesOut, 960u);
  EXPECT_EQ(buffer[959], 960);
  EXPECT_EQ(buffer[960], -7);

  struct Case {
    size_t sample_count;
    size_t capacity;
  } refused[] = {{480, 1919}, {480, 0}, {48001, SIZE_MAX}, {SIZE_MAX / 2, SIZE_MAX}};
  for (const Case& c : refused) {
    std::vector<int16_t> small(10, -7);
    AudioPcmDataInfo asked;
    asked.sampleCount = c.sample_count;
    EXPECT_FALSE(manager_->pullMixedAudioPcmData(small.data(), c.capacity, asked));
    EXPECT_EQ(asked.samplesOut, 0u);
    EXPECT_EQ(small, std::vector<int16_t>(10, -7));
  }
  // Observed playback audio cannot also be pulled.
  EXPECT_EQ(manager_->setPlaybackAudioFrameParameters(1, 16000), Status::ok());
  EXPECT_FALSE(manager_->pullMixedAudioPcmData(buffer.data(), buffer.size() * 2, info));
}

TEST_F(AudioStreamManagerTest, PullRefusedWithBadOptionsOrRecording) {
  AudioSubscriptionOptions two_bytes;
  two_bytes.bytesPerSample = 2;
  two_bytes.numberOfChannels = 2;
  two_bytes.sampleRateHz = 48000;
  make(false, two_bytes);
  std::vector<int16_t> buffer(960);
  AudioPcmDataInfo info;
  info.sampleCount = 480;
  EXPECT_FALSE(manager_->pullMixedAudioPcmData(buffer.data(), buffer.size() * 2, info));
  onMajor([&] { manager_.reset(); });
  make(true, two_bytes);
  EXPECT_FALSE(manager_->pullMixedAudioPcmData(buffer.data(), buffer.size() * 2, info));
  EXPECT_EQ(engine_fake_->pulled, 0u);
}

TEST_F(AudioStreamManagerTest, FrameParameterTable) {
  make(true);
  struct Case {
    const char* which;
    size_t channels;
    uint32_t rate;
    Status expected;
  } cases[] = {{"playback", 2, 0, kErrFailed},       {"playback", 3, 48000, kErrFailed},
               {"playback", 1, 16000, Status::ok()}, {"recording", 1, 0, Status::ok()},
               {"recording", 3, 16000, kErrFailed},  {"mixed", 2, 48000, Status::ok()},
               {"before", 0, 48000, kErrFailed},     {"before", 2, 0, Status::ok()}};
  for (const Case& c : cases) {
    const std::string which = c.which;
    Status result;
    if (which == "playback") result = manager_->setPlaybackAudioFrameParameters(c.channels, c.rate);
    if (which == "recording") {
      result = manager_->setRecordingAudioFrameParameters(c.channels, c.rate);
    }
    if (which == "mixed") result = manager_->setMixedAudioFrameParameters(c.channels, c.rate);
    if (which == "before") {
      result = manager_->setPlaybackAudioFrameBeforeMixingParameters(c.channels, c.rate);
    }
    EXPECT_EQ(result, c.expected) << c.which << " " << c.channels << " " << c.rate;
  }
  EXPECT_EQ(manager_->registerAudioFrameObserver(nullptr), kErrFailed);
  onMajor([&] { manager_.reset(); });
  make(false);
  EXPECT_EQ(manager_->setRecordingAudioFrameParameters(1, 0), kErrFailed);
  auto* observer = reinterpret_cast<IAudioFrameObserver*>(0x10);
  EXPECT_EQ(manager_->registerAudioFrameObserver(observer), kErrFailed);
  EXPECT_EQ(manager_->setPlaybackAudioFrameBeforeMixingParameters(2, 48000), Status::ok());
  EXPECT_EQ(manager_->registerAudioFrameObserver(observer), Status::ok());
  EXPECT_EQ(manager_->unregisterAudioFrameObserver(observer), Status::ok());
}

// The application's observer of frames before mixing.
class BeforeMixingLog : public IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrame(AudioFrame&) override { return true; }
  bool onMixedAudioFrame(AudioFrame&) override { return true; }
  bool onPlaybackAudioFrameBeforeMixing(uid_t uid, AudioFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(uid) + " " + std::to_string(frame.samplesPerChannel) + "x" +
                    std::to_string(frame.channels) + "@" + std::to_string(frame.samplesPerSec) +
                    " " + std::to_string(static_cast<const int16_t*>(frame.buffer)[0]));
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> lines;  // GUARDED_BY(mutex)
};

// Each remote track made while before-mixing parameters are set, or present
// when an observer registers with them set, feeds the observer its user's
// decoded frames in the format asked for; unregistering or the user's
// detach takes that away. Every track's frames tell the synchroniser when
// they play, observer or not.
TEST_F(AudioStreamManagerTest, FramesBeforeMixingReachTheObserverPerUser) {
  make();
  packet(42, 0, 0);
  ASSERT_EQ(engine_fake_->processor->live(), 1u);
  // Made before the parameters: its frames reach the synchroniser only,
  // until an observer registers.
  ASSERT_NE(engine_fake_->processor->stream(0)->sink(), nullptr);
  EXPECT_FALSE(manager_->hasBeforeMixingSink(42));
  BeforeMixingLog log;
  ASSERT_EQ(manager_->setPlaybackAudioFrameBeforeMixingParameters(1, 16000), Status::ok());
  ASSERT_EQ(manager_->registerAudioFrameObserver(&log), Status::ok());
  packet(43, 0, 0);
  ASSERT_EQ(engine_fake_->processor->live(), 2u);
  webrtc::AudioFrame frame;
  std::vector<int16_t> stereo(2 * 480, 1000);
  frame.Fill(0, stereo.data(), 480, 48000, webrtc::AudioFrame::kNormalSpeech,
             webrtc::AudioFrame::kVadUnknown, 2);
  for (size_t k = 0; k < 2; ++k) {
    IAudioFrameSink* sink = engine_fake_->processor->stream(k)->sink();
    ASSERT_NE(sink, nullptr) << k;
    sink->onFrame(frame);
  }
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    ASSERT_EQ(log.lines.size(), 2u);
    // Down-mixed and resampled to 16 kHz mono for each user.
    EXPECT_EQ(log.lines[0].substr(0, 15), "42 160x1@16000 ");
    EXPECT_EQ(log.lines[1].substr(0, 15), "43 160x1@16000 ");
  }
  onMajor([&] {
    EXPECT_TRUE(manager_->detachRemoteAudioTrack(43, AudioStreamManager::kReasonOffline).isOk());
  });
  EXPECT_FALSE(manager_->hasBeforeMixingSink(43));
  EXPECT_TRUE(manager_->hasBeforeMixingSink(42));
  ASSERT_EQ(manager_->unregisterAudioFrameObserver(&log), Status::ok());
  EXPECT_FALSE(manager_->hasBeforeMixingSink(42));
  IAudioFrameSink* synchronizer_only = engine_fake_->processor->stream(0)->sink();
  ASSERT_NE(synchronizer_only, nullptr);
  synchronizer_only->onFrame(frame);
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.lines.size(), 2u);
}

// The application's observer of the recorded, played and mixed frames.
class FrameKindLog : public IAudioFrameObserver {
 public:
  bool onRecordAudioFrame(AudioFrame& frame) override { return log("record", frame); }
  bool onPlaybackAudioFrame(AudioFrame& frame) override { return log("playback", frame); }
  bool onMixedAudioFrame(AudioFrame& frame) override { return log("mixed", frame); }
  bool onPlaybackAudioFrameBeforeMixing(uid_t, AudioFrame&) override { return true; }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }

 private:
  bool log(const char* kind, const AudioFrame& frame) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::string(kind) + " " + std::to_string(frame.samplesPerChannel) + "x" +
                    std::to_string(frame.channels) + "@" + std::to_string(frame.samplesPerSec));
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> lines;  // GUARDED_BY(mutex)
};

// The first observer opens the engine's taps and the last one closes them;
// what the taps see reaches the observer in the formats set for each path.
TEST_F(AudioStreamManagerTest, RecordedAndPlayedFramesReachTheObserverThroughTheEnginesTaps) {
  make(true);
  ASSERT_EQ(manager_->setRecordingAudioFrameParameters(1, 16000), Status::ok());
  ASSERT_EQ(manager_->setPlaybackAudioFrameParameters(2, 32000), Status::ok());
  FrameKindLog log;
  FrameKindLog second;
  ASSERT_EQ(manager_->registerAudioFrameObserver(&log), Status::ok());
  ASSERT_NE(engine_fake_->recorded_tap, nullptr);
  ASSERT_NE(engine_fake_->played_tap, nullptr);
  ASSERT_EQ(manager_->registerAudioFrameObserver(&second), Status::ok());
  EXPECT_EQ(engine_fake_->tap_changes, 1) << "a replacement keeps the taps";

  std::vector<int16_t> stereo(2 * 480, 1000);
  webrtc::AudioFrame recorded;
  recorded.Fill(0, stereo.data(), 480, 48000, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, 2);
  engine_fake_->recorded_tap->onFrame(recorded);
  webrtc::AudioFrame played;
  played.Fill(0, stereo.data(), 480, 48000, webrtc::AudioFrame::kNormalSpeech,
              webrtc::AudioFrame::kVadUnknown, 1);
  engine_fake_->played_tap->onFrame(played);
  const std::vector<std::string> expected = {"record 160x1@16000", "playback 320x2@32000"};
  EXPECT_EQ(second.taken(), expected);
  EXPECT_TRUE(log.taken().empty()) << "the replaced observer hears nothing";

  ASSERT_EQ(manager_->unregisterAudioFrameObserver(&second), Status::ok());
  EXPECT_EQ(engine_fake_->recorded_tap, nullptr);
  EXPECT_EQ(engine_fake_->played_tap, nullptr);
}

// The connection's PCM input, recording the frames pushed.
class PcmLog : public IAudioPcmInput {
 public:
  int pushPcm(const int16_t* samples, size_t samples_per_channel, size_t channels,
              uint32_t sample_rate) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(samples_per_channel) + "x" + std::to_string(channels) + "@" +
                    std::to_string(sample_rate) + " " + std::to_string(samples[0]));
    return 0;
  }
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<std::string> lines;  // GUARDED_BY(mutex)
};

// A published microphone sends what the capture processor hands on (the
// device's recording after audio processing, the track's filters and the
// transmit mixer's mix) through the connection's PCM input, and stops with
// its unpublication.
TEST_F(AudioStreamManagerTest, PublishedMicrophoneFeedsTheConnectionsPcmInput) {
  auto input = std::make_shared<PcmLog>();
  engine_fake_->pcm = input;
  make();
  qovix_refptr<LocalAudioTrackRecorderImpl> mic(
      new ::rtc::RefCountedObject<LocalAudioTrackRecorderImpl>());
  const auto record = [&](int16_t value) {
    std::vector<int16_t> pcm(160, value);
    uint32_t level = 0;
    state()->wrapper_.RecordedDataIsAvailable(pcm.data(), 160, 2, 1, 16000, 0, 0, 0, false, level);
  };
  record(1);
  onMajor([&] { EXPECT_EQ(manager_->publish(mic), Status::ok()); });
  EXPECT_EQ(state()->wrapper_.recordedFrameProcessor(), nullptr);
  EXPECT_EQ(state()->capture_processor_.sinks(), 1u);
  record(2);
  record(3);
  onMajor([&] { EXPECT_EQ(manager_->unpublish(mic), Status::ok()); });
  EXPECT_EQ(state()->capture_processor_.sinks(), 0u);
  record(4);
  EXPECT_EQ(input->taken(), (std::vector<std::string>{"160x1@16000 2", "160x1@16000 3"}));
}

TEST_F(AudioStreamManagerTest, DumpStartsStopsAndFailures) {
  make();
  onMajor([&] {
    // A leftover file, a place outside the log folder: no dump, no queue.
    { std::ofstream(dir_.path() + "/left.pcm") << "old"; }
    EXPECT_EQ(manager_->startFrameDump("enc", dir_.path() + "/left.pcm", 0), kErrFailed);
    EXPECT_EQ(manager_->startFrameDump("enc", "/tmp/elsewhere.pcm", 0), kErrFailed);
    EXPECT_EQ(manager_->startFrameDump("enc", dir_.path() + "/../x.pcm", 0), kErrFailed);
    EXPECT_FALSE(manager_->hasDumpQueue());
    EXPECT_EQ(manager_->dumpCount(), 0);
    // The decoder's node exists only once the call started.
    EXPECT_EQ(manager_->startFrameDump("dec", dir_.path() + "/dec.pcm", 0), kErrInvalidState);
    EXPECT_FALSE(manager_->hasDumpQueue());

    EXPECT_TRUE(manager_->startAecDump(dir_.path() + "/aec", 0));
    EXPECT_EQ(manager_->startFrameDump("enc", dir_.path() + "/enc.pcm", 0), Status::ok());
    EXPECT_EQ(manager_->startFrameDump("enc", dir_.path() + "/enc2.pcm", 0), kErrFailed);
    EXPECT_EQ(manager_->stopFrameDump("enc"), Status::ok());
    EXPECT_TRUE(manager_->hasDumpQueue());
    EXPECT_EQ(manager_->stopAecDump(), Status::ok());
    EXPECT_FALSE(manager_->hasDumpQueue());
    engine_fake_->aec_ok = false;
    EXPECT_FALSE(manager_->startAecDump(dir_.path() + "/aec2", 0));
    EXPECT_FALSE(manager_->hasDumpQueue());
    EXPECT_EQ(manager_->dumpCount(), 0);
    std::string long_path(1100, 'a');
    engine_fake_->aec_ok = true;
    EXPECT_FALSE(manager_->startAecDump(long_path, 0));
    EXPECT_EQ(manager_->dumpCount(), 0);
  });
}

// Each dump point says in its own words that its file could not be made
// (here: a file is already there).
TEST_F(AudioStreamManagerTest, DumpFailuresNameTheirPoint) {
  make();
  const struct {
    const char* location;
    std::string text;
  } kCases[] = {
      {"record_origin", "[ASM]: Create record origin dump failed"},
      {"pre_apm_proc", "[ASM]: Create preapm processing dump failed"},
      {"pre_send_proc", "[ASM]: Create presend processing dump failed"},
      {"enc", "[ASM]: Create audio encoder dump failed"},
      {"play", "[ASM]: Create audio frame dump " + dir_.path() + "/taken.pcm failed"},
      {"playback_mixer", "[ASM]: Create audio frame dump " + dir_.path() + "/taken.pcm failed"},
  };
  { std::ofstream(dir_.path() + "/taken.pcm") << "old"; }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location);
    qovix::testing::LogLines lines(commons::kLogWarning);
    onMajor([&] {
      EXPECT_EQ(manager_->startFrameDump(c.location, dir_.path() + "/taken.pcm", 0), kErrFailed);
    });
    EXPECT_EQ(lines.count(c.text, commons::kLogWarning), 1);
  }
}

// Listens to the signals the manager raises (major worker).
class CallSignalsListener : public SignalSubscriber {
 public:
  struct Report {
    AudioReceiveReport report;
    uint32_t values[4];
  };
  void listen(CallSignals* signals) {
    signals->localAudioDisabledSignal.connect(this, [this](int32_t v) { disabled.push_back(v); });
    signals->audioReceiveReportSignal.connect(
        this, [this](const std::string& packed, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
          Report out{AudioReceiveReport(), {a, b, c, d}};
          EXPECT_EQ(packed.size(), AudioReceiveReport::kBytes);
          EXPECT_TRUE(unpackAudioReceiveReport(packed, &out.report));
          reports.push_back(out);
        });
  }
  std::vector<int32_t> disabled;
  std::vector<Report> reports;
};

class CallSignalsTest : public AudioStreamManagerTest {
 protected:
  void SetUp() override {
    AudioStreamManagerTest::SetUp();
    onMajor([&] {
      signals_ = std::make_unique<CallSignals>();
      listener_ = std::make_unique<CallSignalsListener>();
      listener_->listen(signals_.get());
    });
    connection_->signals = signals_.get();
  }
  void TearDown() override {
    onMajor([&] { manager_.reset(); });
    connection_->signals = nullptr;
    onMajor([&] {
      listener_.reset();
      signals_.reset();
    });
    AudioStreamManagerTest::TearDown();
  }
  std::unique_ptr<CallSignals> signals_;
  std::unique_ptr<CallSignalsListener> listener_;
};

// On every full poll each remote user's receive report leaves through the
// call context, packed from the statistics that poll completed; the four
// values carry the impaired time and its share.
TEST_F(CallSignalsTest, ReceiveReportLeavesOnFullPollsWithTheTrackFigures) {
  connection_->peer_delay = 77;
  make();
  onMajor([&] { manager_->onUserOnline(42, 0); });
  packet(42, 0, 0);
  webrtc::AudioReceiveStream::Stats stats;
  stats.jitter_buffer_ms = 120;
  stats.expanded_speech_samples = 10;
  stats.total_output_samples = 100;
  stats.first_decoded_sequence_number = 100;
  stats.last_decoded_sequence_number = 160;
  engine_fake_->processor->stream(0)->setStats(stats);

  onMajor([&] { manager_->pollTrackInfoAndNotify(false); });
  delivered();
  EXPECT_TRUE(listener_->reports.empty());  // only full polls report
  onMajor([&] { manager_->pollTrackInfoAndNotify(true); });
  now_ms_ += 2000;
  onMajor([&] { manager_->pollTrackInfoAndNotify(true); });
  delivered();
  std::vector<RemoteAudioTrackStats> told;
  {
    auto lock = observer_.changes.lock();
    told = observer_.remote_stats;
  }
  ASSERT_EQ(told.size(), 2u);
  std::vector<CallSignalsListener::Report> reports;
  onMajor([&] { reports = listener_->reports; });
  ASSERT_EQ(reports.size(), 2u);
  const int64_t poll_ms[2] = {50000, 52000};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const AudioReceiveReport& r = reports[i].report;
    EXPECT_EQ(r.channelNumber, 1u);
    EXPECT_EQ(r.localUid, 2u);
    EXPECT_EQ(r.remoteUid, 42u);
    EXPECT_EQ(r.networkMinimum, 100);
    EXPECT_EQ(r.networkMaximum, 160);
    EXPECT_EQ(r.trackDelay, 120);
    EXPECT_EQ(r.ratioPercentage, 10);
    EXPECT_EQ(r.periodStartMs, static_cast<uint64_t>(poll_ms[i] - 2000));
    EXPECT_EQ(told[i].peerDelay, 77);
    EXPECT_EQ(reports[i].values[0], 0u);
    EXPECT_EQ(reports[i].values[1], 0u);
    EXPECT_EQ(reports[i].values[2], static_cast<uint32_t>(told[i].impairedTime));
    EXPECT_EQ(reports[i].values[3], static_cast<uint32_t>(told[i].impairedTimePercentage));
  }
  // A ratio of 0.1 over the 2000 ms between the reports: 200 ms impaired,
  // 10 % of the 2000 ms since the user came online.
  EXPECT_EQ(reports[0].values[2], 0u);
  EXPECT_EQ(reports[1].values[2], 200u);
  EXPECT_EQ(reports[1].values[3], 10u);
}

// The call hears when no published track is enabled any more and when one
// is again, not while "rtc.audio.mute_me" holds, not without a published
// track.
TEST_F(CallSignalsTest, LocalAudioDisabledFollowsTheEnabledTracks) {
  make();
  qovix_refptr<TestTrack> first = track();
  qovix_refptr<TestTrack> second = track();
  onMajor([&] { EXPECT_TRUE(manager_->publish(first).isOk()); });
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<int32_t> told;
  };
  const Step steps[] = {
      {"published, disabled", [] {}, {}},
      {"enabled", [&] { first->setEnabled(true); }, {0}},
      {"unchanged", [] {}, {}},
      {"a second, enabled",
       [&] {
         EXPECT_TRUE(manager_->publish(second).isOk());
         second->setEnabled(true);
       },
       {}},
      {"one of two disabled", [&] { first->setEnabled(false); }, {}},
      {"both disabled", [&] { second->setEnabled(false); }, {1}},
      {"enabled while muted",
       [&] {
         connection_->mute_me = true;
         first->setEnabled(true);
       },
       {}},
      {"mute lifted", [&] { connection_->mute_me = false; }, {0}},
      {"nothing published",
       [&] {
         EXPECT_TRUE(manager_->unpublish(first).isOk());
         EXPECT_TRUE(manager_->unpublish(second).isOk());
       },
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<int32_t> told;
    onMajor([&] {
      step.change();
      listener_->disabled.clear();
      manager_->pollTrackInfoAndNotify(false);
      told = listener_->disabled;
    });
    EXPECT_EQ(told, step.told);
  }
}

// The callbacks handed on to the application leave API trace lines with
// their arguments; an unpublished track's last change is not traced.
TEST_F(AudioStreamManagerTest, CallbacksAreTraced) {
  qovix::testing::LogLines trace(commons::kLogApiTrace);
  const auto traced = [&](const std::string& callback, const std::string& arguments) {
    int n = 0;
    std::string all = trace.all();
    size_t from = 0;
    while (from < all.size()) {
      size_t end = all.find('\n', from);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(from, end - from);
      if (line.find("AudioStreamManager::") != std::string::npos &&
          line.find("->" + callback) != std::string::npos &&
          line.find(arguments) != std::string::npos) {
        ++n;
      }
      from = end + 1;
    }
    return n;
  };
  make();
  qovix_refptr<TestTrack> kept = track();
  qovix_refptr<TestTrack> dropped = track();
  onMajor([&] {
    EXPECT_TRUE(manager_->publish(kept).isOk());
    EXPECT_TRUE(manager_->publish(dropped).isOk());
    kept->stateLog().takeChanges();
    dropped->stateLog().takeChanges();
  });
  kept->stateLog().setState(1, 1, 0);
  packet(42, 0, 0);
  onMajor([&] {
    EXPECT_TRUE(manager_->unpublish(dropped).isOk());
    dropped->stateLog().setState(2, 0, 3);
    manager_->pollTrackInfoAndNotify(false);
    manager_->onMuteRemoteAudio(42, true);
  });
  delivered();
  EXPECT_EQ(traced("onUserAudioTrackSubscribed", "userId:\"alice\", track:0x"), 1) << trace.all();
  EXPECT_EQ(traced("onLocalAudioTrackStateChanged", "state:1, error:0"), 1) << trace.all();
  EXPECT_EQ(traced("onLocalAudioTrackStateChanged", "state:0"), 0) << trace.all();
  EXPECT_EQ(traced("onUserAudioTrackStateChanged", "state:1, error:0, elapsed:"), 1) << trace.all();
  EXPECT_EQ(traced("onUserInfoUpdated", "userId:\"alice\", msg:0, mute:1"), 1) << trace.all();
}

// The call context's codec-change, quality-record and audio-options
// signals reach the manager between registration and unregistration.
TEST_F(CallSignalsTest, CodecChangeFeedbackAndOptionsHandlers) {
  make();
  qovix_refptr<TestTrack> published = track();
  const auto codec_changed = [&] { onMajor([&] { signals_->callManagerEventSignal.emit(120); }); };
  QualityRecord record;
  record.transportValues[0] = 7;
  record.transportValues[1] = 9;
  const auto feedback = [&] { onMajor([&] { signals_->serverSyncSignal.emit(record); }); };
  const auto options = [&](const char* json) {
    onMajor([&] { signals_->audioOptionsSignal.emit(commons::JsonDocument(json)); });
  };
  onMajor([&] { manager_->registerCallContextHandlers(); });

  // A codec change only falls back from a profile whose codec is not the
  // full-band one, and only while something is published.
  struct Codec {
    const char* name;
    bool publish;
    int32_t mixerProfile;
    bool fallsBack;
  };
  const Codec codecs[] = {{"nothing published", false, 1, false},
                          {"profile 0", true, 0, false},
                          {"profile 3", true, 3, false},
                          {"profile 1", true, 1, true}};
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.name);
    onMajor([&] {
      if (c.publish && !manager_->hasPublishedTrack()) {
        EXPECT_TRUE(manager_->publish(published).isOk());
      }
      AudioEncoderConfiguration configuration;
      configuration.audioProfile = c.mixerProfile;
      EXPECT_TRUE(manager_->setAudioEncoderConfiguration(configuration).isOk());
    });
    EXPECT_EQ(manager_->audioProfile(), c.mixerProfile);
    EXPECT_EQ(engine_fake_->mixer_profile, c.mixerProfile);
    engine_fake_->profiles.clear();
    const int attaches = engine_fake_->mixer_attaches;
    codec_changed();
    EXPECT_EQ(engine_fake_->profiles,
              c.fallsBack ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    EXPECT_EQ(engine_fake_->mixer_attaches, attaches + (c.fallsBack ? 1 : 0));
    if (c.fallsBack) {
      EXPECT_EQ(manager_->audioProfile(), 0);
    }
  }

  // Feedback goes to the allocator only when there is one.
  feedback();
  EXPECT_TRUE(engine_fake_->feedback.empty());
  engine_fake_->has_allocator = true;
  feedback();
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(engine_fake_->feedback, (Pairs{{7, 9}}));
  onMajor([&] { EXPECT_TRUE(manager_->unpublish(published).isOk()); });
  feedback();
  EXPECT_EQ(engine_fake_->feedback.size(), 1u);

  // Options: the known keys are the application's layer, and again the
  // layer above the scenario's, so that they win over its choices; none
  // known or a refusal is logged.
  qovix::testing::LogLines lines(commons::kLogWarning | commons::kLogError);
  options("{\"has_subscribed_stream\": true}");
  ASSERT_EQ(options_->applied.size(), 2u);
  EXPECT_EQ(options_->applied[0].first, 1);
  EXPECT_EQ(options_->applied[1].first, 4);
  EXPECT_EQ(options_->applied[1].second.has_subscribed_stream, std::optional<bool>(true));
  options("{\"no_such_option\": 1}");
  EXPECT_EQ(options_->applied.size(), 2u);
  EXPECT_EQ(
      lines.count("[ASM]: there is no valid option in onSetAudioOptions", commons::kLogWarning), 1);
  options_->answer = -1;
  options("{\"audio_scenario\": 3}");
  EXPECT_EQ(options_->applied.size(), 3u);
  EXPECT_EQ(lines.count("[ASM]: fail to set audio option in onSetAudioOptions", commons::kLogError),
            1);

  // Unregistered: nothing comes any more.
  onMajor([&] {
    manager_->unregisterCallContextHandlers();
    EXPECT_TRUE(manager_->publish(published).isOk());
  });
  engine_fake_->mixer_profile = 1;
  engine_fake_->profiles.clear();
  codec_changed();
  feedback();
  options("{\"has_subscribed_stream\": false}");
  EXPECT_TRUE(engine_fake_->profiles.empty());
  EXPECT_EQ(engine_fake_->feedback.size(), 1u);
  EXPECT_EQ(options_->applied.size(), 3u);
}

// Without an options manager the options cannot be set or read.
TEST_F(AudioStreamManagerTest, AudioOptionsNeedAnOptionsManager) {
  options_->current.audio_scenario = 5;
  make();
  AudioOptions read;
  EXPECT_EQ(manager_->getAudioOptions(&read), Status::ok());
  EXPECT_EQ(read.audio_scenario, std::optional<int32_t>(5));
  EXPECT_EQ(manager_->getAudioOptions(nullptr), kErrFailed);
  onMajor([&] { manager_.reset(); });
  options_ = nullptr;
  make();
  EXPECT_EQ(manager_->setAudioOptions(AudioOptions()), kErrFailed);
  EXPECT_EQ(manager_->getAudioOptions(&read), kErrFailed);
}

// The connection's view reads the peer delay from the call's peer manager
// and "rtc.audio.mute_me" from its parameters.
TEST(ConnectionViewTest, PeerDelayAndMuteMeComeFromTheCall) {
  EXPECT_EQ(peerDelayOf(nullptr, 42), 0);
  EXPECT_FALSE(localAudioMutedIn(nullptr));
  // Run alone (a shard of one case), nothing else has started the runtime.
  commons::initUtilities();
  qovix::testing::runOnMajorWorker([] {
    base::ParameterEngine engine;
    qovix::testing::FakeEngineNotification notification;
    CallServices services;
    services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
      return nullptr;
    };
    auto call = std::make_unique<CallContext>(&engine, &notification, std::move(services));
    EXPECT_EQ(peerDelayOf(call.get(), 42), 0);  // no peer manager
    auto peers = std::make_shared<qovix::testing::FakePeerManager>();
    peers->peers = {42};
    peers->delayMs = 123;
    call->setPeerManager(peers);
    EXPECT_EQ(peerDelayOf(call.get(), 42), 123);
    EXPECT_EQ(peerDelayOf(call.get(), 43), 0);  // no such peer
    EXPECT_FALSE(localAudioMutedIn(call.get()));
    call->parameters().audio.muteMe.setValue(base::ParameterValue::ofBool(true), true);
    EXPECT_TRUE(localAudioMutedIn(call.get()));
    call->setPeerManager(nullptr);
  });
  commons::uninitUtilities();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
