#ifndef SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_TEST_SUPPORT_H_
#define SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_TEST_SUPPORT_H_

// Recording fakes for the channel manager and channel proxy tests: a local
// user, a connection over it, the application's event handler, and the
// engine-wide track manager over fake tracks. Test-only.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/rtc_engine_event_handler.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/engine/channel_connection.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "testing/media_node_fakes/media_node_fakes.h"

namespace qovix {
namespace rtc {
namespace channel_test {

using testing::CallLog;
using testing::makeFake;

template <typename T>
using Fake = ::rtc::scoped_refptr<::rtc::RefCountedObject<T>>;

inline std::string addressOf(const void* p) { return testing::pointerText(p); }

// Calls in `log` that begin with `prefix`.
inline int countPrefix(const CallLog& log, const std::string& prefix) {
  int n = 0;
  for (const std::string& call : log.calls()) n += call.compare(0, prefix.size(), prefix) == 0;
  return n;
}

class FakeLocalUser : public ILocalUser {
 public:
  void setUserRole(int32_t role) override {
    log.record("setUserRole " + std::to_string(role));
    std::lock_guard<std::mutex> lock(mutex_);
    role_ = role;
  }
  int32_t getUserRole() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return role_;
  }
  int setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) override {
    log.record("setAudioEncoderConfiguration " + std::to_string(config.audioProfile));
    return 0;
  }
  bool getLocalAudioStatistics(LocalAudioDetailedStats&) override { return false; }
  int publishAudio(qovix_refptr<ILocalAudioTrack> track) override {
    log.record("publishAudio " + addressOf(track.get()));
    if (publish_audio_results.empty()) return publish_audio_result;
    const int result = publish_audio_results.front();
    publish_audio_results.pop_front();
    return result;
  }
  int unpublishAudio(qovix_refptr<ILocalAudioTrack> track) override {
    log.record("unpublishAudio " + addressOf(track.get()));
    return 0;
  }
  int publishVideo(qovix_refptr<ILocalVideoTrack> track) override {
    log.record("publishVideo " + addressOf(track.get()));
    return 0;
  }
  int unpublishVideo(qovix_refptr<ILocalVideoTrack> track) override {
    log.record("unpublishVideo " + addressOf(track.get()));
    return 0;
  }
  int subscribeAudio(user_id_t user) override {
    log.record(std::string("subscribeAudio ") + user);
    return 0;
  }
  int subscribeAllAudio() override {
    log.record("subscribeAllAudio");
    return 0;
  }
  int unsubscribeAudio(user_id_t user) override {
    log.record(std::string("unsubscribeAudio ") + user);
    return 0;
  }
  int unsubscribeAllAudio() override {
    log.record("unsubscribeAllAudio");
    return 0;
  }
  int adjustPlaybackSignalVolume(int) override { return 0; }
  int getPlaybackSignalVolume(int*) override { return 0; }
  bool pullMixedAudioPcmData(void*, AudioPcmDataInfo&) override { return false; }
  int setPlaybackAudioFrameParameters(size_t channels, uint32_t rate) override {
    log.record("setPlaybackAudioFrameParameters " + std::to_string(channels) + " " +
               std::to_string(rate));
    return 0;
  }
  int setRecordingAudioFrameParameters(size_t channels, uint32_t rate) override {
    log.record("setRecordingAudioFrameParameters " + std::to_string(channels) + " " +
               std::to_string(rate));
    return 0;
  }
  int setMixedAudioFrameParameters(size_t channels, uint32_t rate) override {
    log.record("setMixedAudioFrameParameters " + std::to_string(channels) + " " +
               std::to_string(rate));
    return 0;
  }
  int setPlaybackAudioFrameBeforeMixingParameters(size_t channels, uint32_t rate) override {
    log.record("setPlaybackAudioFrameBeforeMixingParameters " + std::to_string(channels) + " " +
               std::to_string(rate));
    return 0;
  }
  int registerAudioFrameObserver(IAudioFrameObserver* observer) override {
    log.record("registerAudioFrameObserver " + addressOf(observer));
    return 0;
  }
  int unregisterAudioFrameObserver(IAudioFrameObserver* observer) override {
    log.record("unregisterAudioFrameObserver " + addressOf(observer));
    return 0;
  }
  int subscribeVideo(user_id_t user, const VideoSubscriptionOptions& options) override {
    log.record(std::string("subscribeVideo ") + user + " " + std::to_string(options.type) + " " +
               (options.encodedFrameOnly ? "1" : "0"));
    return 0;
  }
  int subscribeAllVideo(const VideoSubscriptionOptions& options) override {
    log.record("subscribeAllVideo " + std::to_string(options.type) + " " +
               (options.encodedFrameOnly ? "1" : "0"));
    return 0;
  }
  int unsubscribeVideo(user_id_t user) override {
    log.record(std::string("unsubscribeVideo ") + user);
    return 0;
  }
  int unsubscribeAllVideo() override {
    log.record("unsubscribeAllVideo");
    return 0;
  }
  int setAudioVolumeIndicationParameters(int, int) override { return 0; }
  int registerLocalUserObserver(ILocalUserObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.insert(observer);
    return 0;
  }
  int unregisterLocalUserObserver(ILocalUserObserver* observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(observer);
    return 0;
  }
  IMediaControlPacketSender* getMediaControlPacketSender() override { return nullptr; }
  int registerMediaControlPacketReceiver(IMediaControlPacketReceiver*) override { return 0; }
  int unregisterMediaControlPacketReceiver(IMediaControlPacketReceiver*) override { return 0; }
  int sendUserControlMessage(const char*) override { return 0; }
  int initialize() override { return 0; }
  int sendAudioRecord(const ConnectionAudioPacket&, uint16_t) override { return 0; }
  int sendVideoRecord(const ConnectionVideoPacket&) override { return 0; }
  int sendVideoInfoRecord(const VideoReportPacketRecord&) override { return 0; }
  int sendStreamMessage(uint16_t, const char*, size_t) override { return 0; }
  int registerTransportPacketObserver(ITransportPacketObserver*) override { return 0; }
  int setAudioEngineOption(const void*) override { return 0; }
  int setAudioEngineParameter(int) override { return 0; }
  void getVideoStreamStatistics(VideoStreamStatistics&) override {}
  void excludeCapability(uint8_t, uint8_t) override {}
  int setVideoPlayoutDelayMaxMs(int) override { return 0; }
  int setVideoPlayoutDelayMinMs(int) override { return 0; }
  int setPrerendererSmooth(bool) override { return 0; }
  int addDiagCommandObserver(uint32_t) override { return 0; }
  int removeDiagCommandObserver(uint32_t) override { return 0; }
  int startAudioDump(const char*, const char*, const char*, int64_t, bool) override { return 0; }
  int stopAudioDump(const char*) override { return 0; }
  void registerVideoStreamObserver(IVideoStreamObserver* observer) override {
    log.record("registerVideoStreamObserver " + addressOf(observer));
  }
  void unregisterVideoStreamObserver(IVideoStreamObserver* observer) override {
    log.record("unregisterVideoStreamObserver " + addressOf(observer));
  }

  size_t observerCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return observers_.size();
  }

  CallLog log;
  int publish_audio_result = 0;
  // Answered first, one per publishAudio call.
  std::deque<int> publish_audio_results;

 private:
  std::mutex mutex_;
  int32_t role_ = 1;
  std::set<ILocalUserObserver*> observers_;
};

// A connection whose state the test sets; connect and disconnect move it
// to 2 and 1 without events (tests raise events themselves).
class FakeChannelConnection : public IChannelConnection {
 public:
  explicit FakeChannelConnection(conn_id_t id) : id_(id) {}

  conn_id_t id() override { return id_; }
  TConnectionInfo info() override {
    std::lock_guard<std::mutex> lock(mutex_);
    TConnectionInfo info;
    info.id = id_;
    info.state = state_;
    info.channelId = channel_;
    info.localUserId = user_;
    return info;
  }
  ILocalUser* localUser() override { return &user; }
  int connect(const char* token, const char* channel, const char* user_id) override {
    log.record(std::string("connect ") + (token != nullptr ? token : "(null)") + " " + channel +
               " " + user_id);
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = 2;
    channel_ = channel;
    user_ = user_id;
    return 0;
  }
  int disconnect() override {
    log.record("disconnect");
    setState(1);
    return 0;
  }
  int renewToken(const char* token) override {
    log.record(std::string("renewToken ") + token);
    return 0;
  }
  int registerObserver(IRtcConnectionObserver* observer) override {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    observer_ = observer;
    return 0;
  }
  // Waits for a call in flight (raise), as the connection's observer set
  // does.
  int unregisterObserver(IRtcConnectionObserver* observer) override {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    if (observer_ == observer) observer_ = nullptr;
    return 0;
  }
  // Calls `event` with the registered observer; false when there is none.
  bool raise(const std::function<void(IRtcConnectionObserver*)>& event) {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    if (observer_ == nullptr) return false;
    event(observer_);
    return true;
  }
  int registerNetworkObserver(INetworkObserver*) override { return 0; }
  int unregisterNetworkObserver(INetworkObserver*) override { return 0; }
  int setChannelProfile(int32_t profile) override {
    log.record("setChannelProfile " + std::to_string(profile));
    return 0;
  }
  int setParameters(const char* text) override {
    log.record(std::string("setParameters ") + text);
    return 0;
  }
  int cleanupAfterLeave() override {
    log.record("cleanupAfterLeave");
    return 0;
  }
  CallStatsRecord lastCallStats() override { return CallStatsRecord(); }
  uint32_t uidOfUser(const char* user_id) override {
    std::string text = user_id != nullptr ? user_id : "";
    std::lock_guard<std::mutex> lock(mutex_);
    if (text.empty()) text = user_;
    auto it = accounts.find(text);
    if (it != accounts.end()) return it->second;
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
  }
  int64_t callStartMs() override { return 0; }
  int createDataStream(int* stream_id, bool, bool) override {
    if (stream_id != nullptr) *stream_id = 7;
    return 0;
  }
  int sendStreamMessage(int, const char*, size_t) override { return 0; }
  int getUserInfoByUserAccount(const char*, UserInfo*) override { return 0; }
  int getUserInfoByUid(uint32_t, UserInfo*) override { return 0; }

  void setState(int32_t state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
  }
  IRtcConnectionObserver* observer() {
    std::lock_guard<std::mutex> lock(observer_mutex_);
    return observer_;
  }

  FakeLocalUser user;
  CallLog log;
  // Accounts the call context knows (user id text -> uid).
  std::map<std::string, uint32_t> accounts;

 private:
  const conn_id_t id_;
  std::mutex mutex_;
  int32_t state_ = 1;
  std::string channel_;
  std::string user_;
  std::mutex observer_mutex_;
  IRtcConnectionObserver* observer_ = nullptr;
};

// The application's handler: one line per call, in order; onEvent accepts
// the ids in `accepted_`.
class RecordingHandler : public IRtcEngineEventHandler {
 public:
  bool onEvent(int event_id, const std::string* record) override {
    add("event " + std::to_string(event_id) + " " +
        std::to_string(record != nullptr ? record->size() : 0));
    if (record != nullptr) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_[event_id] = *record;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_.count(event_id) != 0;
  }
  void onJoinChannelSuccessUid(const char* channel, uint32_t uid, int) override {
    add(std::string("join ") + channel + " " + std::to_string(uid));
  }
  void onRejoinChannelSuccessUid(const char* channel, uint32_t uid, int) override {
    add(std::string("rejoin ") + channel + " " + std::to_string(uid));
  }
  void onConnectionStateChanged(int state, int reason) override {
    add("state " + std::to_string(state) + " " + std::to_string(reason));
  }
  void onLeaveChannel(const EventStatistics&) override { add("leave"); }
  void onUserJoinedUid(uint32_t uid, int) override { add("userJoined " + std::to_string(uid)); }
  void onUserOfflineUid(uint32_t uid, int reason) override {
    add("userOffline " + std::to_string(uid) + " " + std::to_string(reason));
  }
  void onChannelMediaRelayStateChanged(int state, int code) override {
    add("relay " + std::to_string(state) + " " + std::to_string(code));
  }
  void onStreamMessageUid(uint32_t uid, int stream_id, const char*, size_t length) override {
    add("message " + std::to_string(uid) + " " + std::to_string(stream_id) + " " +
        std::to_string(length));
  }
  void onError(int code, const char* message) override {
    add("error " + std::to_string(code) + " " + message);
  }
  void onWarning(int code, const char* message) override {
    add("warning " + std::to_string(code) + " " + message);
  }
  void onRequestToken() override { add("requestToken"); }
  void onTokenPrivilegeWillExpire(const char* token) override {
    add(std::string("willExpire ") + token);
  }
  void onConnectionLost() override { add("lost"); }
  void onConnectionInterrupted() override { add("interrupted"); }
  void onRemoteVideoStateChanged(uint32_t uid, int state, int, int) override {
    add("remoteVideo " + std::to_string(uid) + " " + std::to_string(state));
  }
  void onFirstRemoteVideoFrameUid(uint32_t uid, int width, int height, int) override {
    add("firstFrame " + std::to_string(uid) + " " + std::to_string(width) + "x" +
        std::to_string(height));
  }
  void onFirstRemoteVideoDecodedUid(uint32_t uid, int width, int height, int) override {
    add("firstDecoded " + std::to_string(uid) + " " + std::to_string(width) + "x" +
        std::to_string(height));
  }
  void onLocalAudioStateChanged(int state, int error) override {
    add("localAudio " + std::to_string(state) + " " + std::to_string(error));
  }
  void onLocalVideoStateChanged(int state, int error) override {
    add("localVideo " + std::to_string(state) + " " + std::to_string(error));
  }
  // The elapsed time depends on the clock: not recorded.
  void onFirstLocalAudioFramePublished(int) override { add("firstLocalAudio"); }
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override {
    add("firstLocalVideo " + std::to_string(width) + "x" + std::to_string(height) + " " +
        std::to_string(elapsed));
  }
  void onRemoteAudioStateChanged(uint32_t uid, int state, int reason, int elapsed) override {
    add("remoteAudio " + std::to_string(uid) + " " + std::to_string(state) + " " +
        std::to_string(reason) + " " + std::to_string(elapsed));
  }
  void onUserMuteVideo(uint32_t uid, bool muted) override {
    add("muteVideo " + std::to_string(uid) + " " + std::to_string(muted ? 1 : 0));
  }
  void onUserEnableVideo(uint32_t uid, bool enabled) override {
    add("enableVideo " + std::to_string(uid) + " " + std::to_string(enabled ? 1 : 0));
  }
  void onUserEnableLocalVideo(uint32_t uid, bool enabled) override {
    add("enableLocalVideo " + std::to_string(uid) + " " + std::to_string(enabled ? 1 : 0));
  }
  void onRemoteVideoStreamInfoUpdated(const RemoteVideoStreamInfo& info) override {
    add("streamInfo " + std::to_string(info.userId) + " " + std::to_string(info.streamType) + " " +
        std::to_string(info.current_downscale_level) + " " +
        std::to_string(info.total_downscale_level_counts));
  }
  void onEvent14001(const EventListEntry* entries, size_t count, uint32_t overall) override {
    std::string line = "volumes " + std::to_string(overall) + " " + std::to_string(count);
    for (size_t i = 0; i < count; ++i) {
      line += " " + std::to_string(entries[i].first) + ":" + entries[i].text + ":" +
              std::to_string(entries[i].second);
    }
    add(line);
  }
  void onEvent14041(const EventFour32& v) override { add("localAudioStats" + words(v.values)); }
  void onEvent14030(const EventTen32& v) override { add("remoteAudioStats" + words(v.values)); }
  void onEvent14003(const EventTwelve32& v) override { add("localVideoStats" + words(v.values)); }
  void onEvent14004(const EventEleven32& v) override { add("remoteVideoStats" + words(v.values)); }

  // Waits for `count` lines in all; a missing event fails after a minute
  // rather than hanging the test.
  bool waitForLines(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return lines_.size() >= count; });
  }
  bool waitForLine(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  template <size_t N>
  static std::string words(const uint32_t (&values)[N]) {
    std::string text;
    for (uint32_t v : values) text += " " + std::to_string(v);
    return text;
  }
  std::string record(int event_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_[event_id];
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  void accept(int event_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    accepted_.insert(event_id);
  }

 private:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::map<int, std::string> records_;
  std::set<int> accepted_;
};

// A camera track that also records the encoder options it is given.
class OptionsVideoTrack : public testing::FakeLocalVideoTrack {
 public:
  int setVideoOptions(const VideoOptions& options, int32_t priority) override {
    log.record("setVideoOptions " + std::to_string(priority) + " " +
               (options.frame_rate ? std::to_string(*options.frame_rate) : std::string("-")));
    return 0;
  }
};

class FakeTrackServices : public ILocalTrackServices, public IMediaPlayerLookup {
 public:
  qovix_refptr<ILocalAudioTrack> createLocalAudioTrack() override {
    microphone = makeFake<testing::FakeLocalAudioTrack>();
    return microphone;
  }
  qovix_refptr<ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<IAudioPcmDataSender>&) override {
    return makeFake<testing::FakeLocalAudioTrack>();
  }
  qovix_refptr<ILocalAudioTrack> createRecordingDeviceAudioTrack(
      const qovix_refptr<IRecordingDeviceSource>& source) override {
    return source ? qovix_refptr<ILocalAudioTrack>(makeFake<testing::FakeLocalAudioTrack>())
                  : nullptr;
  }
  qovix_refptr<ILocalVideoTrack> createCameraVideoTrack(
      const qovix_refptr<ICameraCapturer>& capturer) override {
    if (!capturer) return nullptr;
    camera = makeFake<OptionsVideoTrack>();
    return camera;
  }
  qovix_refptr<ILocalVideoTrack> createScreenVideoTrack(
      const qovix_refptr<IScreenCapturer>&) override {
    return makeFake<testing::FakeLocalVideoTrack>();
  }
  qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoFrameSender>&) override {
    return makeFake<testing::FakeLocalVideoTrack>();
  }
  qovix_refptr<ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<IVideoEncodedImageSender>&, const SenderOptions&) override {
    return makeFake<testing::FakeLocalVideoTrack>();
  }
  qovix_refptr<IAudioDeviceManager> createAudioDeviceManager() override { return nullptr; }
  qovix_refptr<IMediaPlayerSource> getMediaPlayer(int) override { return nullptr; }

  Fake<testing::FakeLocalAudioTrack> microphone;
  Fake<OptionsVideoTrack> camera;
};

// The engine-wide track manager over fake tracks and the real node factory
// (whose senders are the SDK's own).
class TrackManagerHolder {
 public:
  TrackManagerHolder() {
    MediaNodeMakers makers;
    makers.cameraCapturer = [](const WorkerRef&) {
      return qovix_refptr<ICameraCapturer>(makeFake<testing::FakeCameraCapturer>());
    };
    makers.videoRenderer = [](const WorkerRef&) {
      return qovix_refptr<IVideoRenderer>(makeFake<testing::MemoryRenderer>());
    };
    makers.observableSink = [](IVideoFrameObserver*, const VideoTrackInfo&) {
      return qovix_refptr<IVideoSinkBase>(makeFake<testing::FakeVideoSink>());
    };
    factory = qovix_refptr<IMediaNodeFactory>(new ::rtc::RefCountedObject<MediaNodeFactoryImpl>(
        makers, [] { return static_cast<IExtensionControl*>(nullptr); }));
    manager = std::make_unique<LocalTrackManager>(&services, &services, factory);
  }
  ~TrackManagerHolder() {
    manager.reset();
    factory = nullptr;
  }

  FakeTrackServices services;
  qovix_refptr<IMediaNodeFactory> factory;
  std::unique_ptr<LocalTrackManager> manager;
};

}  // namespace channel_test
}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_TEST_SUPPORT_H_
