#ifndef TESTING_LOCAL_USER_FAKES_LOCAL_USER_FAKES_H_
#define TESTING_LOCAL_USER_FAKES_LOCAL_USER_FAKES_H_

// Recording fakes of what the local user drives: the audio and video stream
// managers (with the refusals their publish and frame-format operations
// make), the engine call and the diagnostics uploader. Each fake keeps a
// log of its calls, one line per call.
//
//   testing::LocalUserFakes fakes;   // installs the makers, removes them at
//                                    // the end
//   ... make a connection ...
//   fakes.audio()->lines();          // {"setRole 1", "publish 0x..", ...}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/local_user_services.h"

namespace qovix {
namespace testing {

// Call lines, thread-safe.
class CallLines {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class FakeEngineCall : public rtc::IEngineCall {
 public:
  explicit FakeEngineCall(const rtc::EngineCallConfig& config) : config(config) {}
  uint64_t setBitrateSplit(bool per_track, const std::vector<std::string>& track_ids) override {
    std::string line = std::string("split ") + (per_track ? "track" : "default");
    for (const std::string& id : track_ids) line += " " + id;
    calls.add(line);
    return per_track ? reinterpret_cast<uintptr_t>(this) : 0;
  }
  void setNetworkState(int32_t kind, int32_t state) override {
    calls.add("network " + std::to_string(kind) + " " + std::to_string(state));
  }
  void recordValue(int32_t value) override { calls.add("value " + std::to_string(value)); }
  void recordFeedback(int32_t first, int32_t second) override {
    calls.add("feedback " + std::to_string(first) + " " + std::to_string(second));
  }
  // Answers its own address, so a caller can tell the answer came from here.
  void* query(int a, int b, int c, int d) override {
    calls.add("query " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
              " " + std::to_string(d));
    return this;
  }
  void setNetworkEstimate(int64_t bps, float loss_fraction) override {
    calls.add("estimate " + std::to_string(bps) + " " + std::to_string(loss_fraction));
  }

  rtc::EngineCallConfig config;
  CallLines calls;
};

// Answers as the audio stream manager does; files a dump into the named
// path the way the real one opens it (never over an existing entry).
class FakeAudioStreamManager : public rtc::IAudioStreamManager {
 public:
  explicit FakeAudioStreamManager(const rtc::StreamManagerConfig& config) : config_(config) {}

  void setRole(int32_t role) override {
    role_ = role;
    calls.add("setRole " + std::to_string(role));
  }
  rtc::Status publish(const qovix_refptr<rtc::ILocalAudioTrack>& track) override {
    if (!track) return rtc::kErrInvalidArgument;
    if (role_ == 2) return rtc::kErrInvalidState;
    if (std::find(published_.begin(), published_.end(), track.get()) != published_.end()) {
      return rtc::kErrAlreadyInUse;
    }
    if (published_.empty()) publication_start_ms = 1;
    published_.push_back(track.get());
    calls.add("publish");
    return rtc::Status::ok();
  }
  rtc::Status unpublish(const qovix_refptr<rtc::ILocalAudioTrack>& track) override {
    if (!track) return rtc::kErrInvalidArgument;
    auto it = std::find(published_.begin(), published_.end(), track.get());
    if (it == published_.end()) return rtc::kErrInvalidArgument;
    published_.erase(it);
    if (published_.empty()) publication_start_ms = 0;
    calls.add("unpublish");
    return rtc::Status::ok();
  }
  bool hasPublishedTrack() override { return !published_.empty(); }
  int64_t publicationStartMs() override { return publication_start_ms; }
  rtc::Status unsubscribe(const std::string& user_id) override {
    calls.add("unsubscribe " + user_id);
    return rtc::Status::ok();
  }
  rtc::Status unsubscribeAll() override {
    calls.add("unsubscribeAll");
    return rtc::Status::ok();
  }
  void setAllVideoEncodedFrameOnly(bool on) override {
    calls.add(std::string("encodedOnlyAll ") + (on ? "1" : "0"));
  }
  void setEngineCall(std::weak_ptr<rtc::IEngineCall> call, bool with_default_split) override {
    calls.add(std::string("setEngineCall ") + (call.expired() ? "null" : "call") +
              (with_default_split ? " default" : " none"));
  }
  void connectionStopped() override { calls.add("connectionStopped"); }
  void releaseEngineResources() override { calls.add("releaseEngineResources"); }
  void pollTracks() override { ++polls; }
  void pollTrackInfoAndNotify(bool report) override {
    calls.add(std::string("pollTrackInfo ") + (report ? "1" : "0"));
  }
  void onUserOnline(uint32_t uid, int32_t elapsed) override {
    calls.add("online " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onUserOffline(uint32_t uid, int32_t reason) override {
    // Every offline reason detaches with remote state reason 7.
    (void)reason;
    calls.add("detach audio " + std::to_string(uid) + " reason 7");
    if (trail != nullptr) trail->add("detach audio " + std::to_string(uid) + " reason 7");
  }
  void onPeerPublishStats(uint32_t uid, const rtc::PeerPublishStats&) override {
    calls.add("peerStats " + std::to_string(uid));
  }
  void registerCallContextHandlers() override { calls.add("registerHandlers"); }
  void unregisterCallContextHandlers() override { calls.add("unregisterHandlers"); }
  void setTransportPacketObserver(rtc::ITransportPacketObserver*) override {
    calls.add("transportObserver");
  }
  void setChannelProfile(int32_t profile) override {
    calls.add("profile " + std::to_string(profile));
  }
  rtc::Status setAudioEncoderConfiguration(const rtc::AudioEncoderConfiguration& config) override {
    calls.add("encoder " + std::to_string(config.audioProfile));
    return rtc::Status::ok();
  }
  rtc::Status adjustPlaybackSignalVolume(int volume) override {
    volume_ = volume;
    return rtc::Status::ok();
  }
  rtc::Status getPlaybackSignalVolume(int* volume) override {
    *volume = volume_;
    return rtc::Status::ok();
  }
  bool pullMixedAudioPcmData(void*, size_t, rtc::AudioPcmDataInfo&) override {
    return !config_.enableAudioRecordingOrPlayout;
  }
  rtc::Status setPlaybackAudioFrameParameters(size_t channels, uint32_t rate) override {
    return (channels == 1 || channels == 2) && rate != 0 ? rtc::Status::ok()
                                                         : rtc::Status(rtc::kErrFailed);
  }
  rtc::Status setRecordingAudioFrameParameters(size_t channels, uint32_t) override {
    if (!config_.enableAudioRecordingOrPlayout) return rtc::kErrFailed;
    return channels == 1 || channels == 2 ? rtc::Status::ok() : rtc::Status(rtc::kErrFailed);
  }
  rtc::Status setMixedAudioFrameParameters(size_t channels, uint32_t rate) override {
    return setRecordingAudioFrameParameters(channels, rate);
  }
  rtc::Status setPlaybackAudioFrameBeforeMixingParameters(size_t channels, uint32_t) override {
    return channels == 1 || channels == 2 ? rtc::Status::ok() : rtc::Status(rtc::kErrFailed);
  }
  rtc::Status registerAudioFrameObserver(rtc::IAudioFrameObserver*) override {
    return rtc::Status::ok();
  }
  rtc::Status unregisterAudioFrameObserver(rtc::IAudioFrameObserver*) override {
    return rtc::Status::ok();
  }
  rtc::Status setAudioVolumeIndicationParameters(int interval_ms, int smooth) override {
    calls.add("volumeIndication " + std::to_string(interval_ms) + " " + std::to_string(smooth));
    return rtc::Status::ok();
  }
  bool getLocalAudioStatistics(rtc::LocalAudioDetailedStats&) override { return true; }
  rtc::Status setAudioEngineOption(const void*) override { return rtc::kErrFailed; }
  rtc::Status setAudioEngineParameter(int) override { return rtc::kErrFailed; }
  rtc::Status sendAudioRecord(const rtc::ConnectionAudioPacket& record, uint16_t value) override {
    calls.add("audioRecord " + std::to_string(record.seq) + " " + std::to_string(value));
    return rtc::Status::ok();
  }

  rtc::Status startFrameDump(const std::string& location, const std::string& path,
                             int64_t max_size_bytes) override {
    calls.add("startDump " + location + " " + std::to_string(max_size_bytes));
    return openDump(path) ? rtc::Status::ok() : rtc::Status(rtc::kErrFailed);
  }
  rtc::Status stopFrameDump(const std::string& location) override {
    calls.add("stopDump " + location);
    return rtc::Status::ok();
  }
  bool startAecDump(const std::string& path, int64_t max_size_bytes) override {
    calls.add("startAec " + std::to_string(max_size_bytes));
    return openDump(path);
  }
  rtc::Status stopAecDump() override {
    calls.add("stopAec");
    return rtc::Status::ok();
  }

  // Bytes each started dump writes (0: the file stays empty).
  std::atomic<int> dump_bytes{0};
  std::atomic<int> polls{0};
  int64_t publication_start_ms = 0;
  CallLines calls;
  rtc::AudioEngineChoice engineChoice() const { return config_.audioEngine; }
  // Where both managers' detachments go, in order (when set).
  CallLines* trail = nullptr;

 private:
  bool openDump(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string data(static_cast<size_t>(dump_bytes.load()), 'x');
    bool written =
        data.empty() || write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return written;
  }

  rtc::StreamManagerConfig config_;
  int32_t role_ = 2;
  int volume_ = 0;
  std::vector<const void*> published_;
};

class FakeVideoStreamManager : public rtc::IVideoStreamManager {
 public:
  void setRole(int32_t role) override {
    role_ = role;
    calls.add("setRole " + std::to_string(role));
  }
  int publish(const qovix_refptr<rtc::ILocalVideoTrack>& track) override {
    if (!track) return -2;
    if (role_ == 2) return -8;
    if (published_ != nullptr) return -1;
    published_ = track.get();
    publication_start_ms = 1;
    calls.add("publish");
    return 0;
  }
  int unpublish(const qovix_refptr<rtc::ILocalVideoTrack>& track) override {
    if (!track) return -2;
    if (published_ == track.get()) {
      published_ = nullptr;
      publication_start_ms = 0;
    }
    calls.add("unpublish");
    return 0;
  }
  bool hasPublishedTrack() override { return published_ != nullptr; }
  int64_t publicationStartMs() override { return publication_start_ms; }
  int publishedTrackState() override { return published_ != nullptr ? 2 : 0; }
  int unsubscribe(const std::string& user_id) override {
    calls.add("unsubscribe " + user_id);
    return 0;
  }
  int subscribeAllVideo(const rtc::VideoSubscriptionOptions& options) override {
    calls.add("subscribeAll " + std::to_string(options.type));
    return 0;
  }
  int unsubscribeAll() override {
    calls.add("unsubscribeAll");
    return 0;
  }
  void setEngineCall(std::weak_ptr<rtc::IEngineCall> call) override {
    calls.add(std::string("setEngineCall ") + (call.expired() ? "null" : "call"));
  }
  void connectionStarted() override { calls.add("connectionStarted"); }
  void connectionStopped() override { calls.add("connectionStopped"); }
  void releaseEngineResources() override { calls.add("releaseEngineResources"); }
  void pollTracks(bool report) override {
    if (report) calls.add("pollTracks 1");
  }
  void reportStep() override { calls.add("reportStep"); }
  void periodicStatistics() override { calls.add("periodicStatistics"); }
  void setPlayoutDelayMaxMs(int ms) override { calls.add("delayMax " + std::to_string(ms)); }
  void setPlayoutDelayMinMs(int ms) override { calls.add("delayMin " + std::to_string(ms)); }
  void setPrerendererSmoothOff(bool off) override { smoothing_off = off; }
  void onUserOnline(uint32_t uid, int32_t elapsed) override {
    calls.add("online " + std::to_string(uid) + " " + std::to_string(elapsed));
  }
  void onUserOffline(uint32_t uid, int32_t reason) override {
    (void)reason;
    calls.add("detach video " + std::to_string(uid) + " reason 7");
    if (trail != nullptr) trail->add("detach video " + std::to_string(uid) + " reason 7");
  }
  void onPeerPublishStats(uint32_t uid, const rtc::PeerPublishStats&) override {
    calls.add("peerStats " + std::to_string(uid));
  }
  void applyKeyFrameFallback(int factor) override {
    calls.add("keyFrameFallback " + std::to_string(factor));
  }
  void registerCallContextHandlers() override { calls.add("registerHandlers"); }
  void unregisterCallContextHandlers() override { calls.add("unregisterHandlers"); }
  void setTransportPacketObserver(rtc::ITransportPacketObserver*) override {
    calls.add("transportObserver");
  }
  void registerVideoStreamObserver(rtc::IVideoStreamObserver*) override {}
  void unregisterVideoStreamObserver(rtc::IVideoStreamObserver*) override {}
  void getStatistics(rtc::VideoStreamStatistics&) override {}
  bool firstLocalStatistics(rtc::LocalVideoStatisticsRecord&) override { return false; }
  int sendVideoRecord(const rtc::ConnectionVideoPacket& record) override {
    calls.add("videoRecord " + std::to_string(record.seq));
    return 0;
  }
  int sendVideoInfoRecord(const rtc::VideoReportPacketRecord& record) override {
    calls.add("videoInfo " + std::to_string(record.uid) + " " + record.payload);
    return 0;
  }
  rtc::IMediaControlPacketSender* getMediaControlPacketSender() override { return nullptr; }
  int registerMediaControlPacketReceiver(rtc::IMediaControlPacketReceiver*) override { return 0; }
  int unregisterMediaControlPacketReceiver(rtc::IMediaControlPacketReceiver*) override { return 0; }

  std::atomic<bool> smoothing_off{false};
  int64_t publication_start_ms = 0;
  CallLines calls;
  CallLines* trail = nullptr;

 private:
  int32_t role_ = 2;
  const void* published_ = nullptr;
};

class FakeDiagUploader : public rtc::IDiagUploader {
 public:
  void AddCommandObserver(uint32_t id) override {  // NOLINT(readability-identifier-naming)
    calls.add("add " + std::to_string(id));
  }
  void RemoveCommandObserver(uint32_t id) override {  // NOLINT(readability-identifier-naming)
    calls.add("remove " + std::to_string(id));
  }
  void ForwardDebugCommand(  // NOLINT(readability-identifier-naming)
      const rtc::DiagDebugCommand& command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
  }
  std::vector<rtc::DiagDebugCommand> forwarded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  CallLines calls;

 private:
  std::mutex mutex_;
  std::vector<rtc::DiagDebugCommand> commands_;
};

// Installs makers of the fakes above for the local users made while it
// lives; the last made of each kind can be reached.
class LocalUserFakes {
 public:
  LocalUserFakes() { install(); }
  ~LocalUserFakes() { rtc::setLocalUserServices(rtc::LocalUserServices()); }
  LocalUserFakes(const LocalUserFakes&) = delete;
  LocalUserFakes& operator=(const LocalUserFakes&) = delete;

  void install() {
    rtc::LocalUserServices services;
    services.makeAudioStreamManager = [this](const rtc::StreamManagerConfig& config) {
      auto manager = std::make_unique<FakeAudioStreamManager>(config);
      manager->trail = &trail;
      audio_ = manager.get();
      return std::unique_ptr<rtc::IAudioStreamManager>(std::move(manager));
    };
    services.makeVideoStreamManager = [this](const rtc::StreamManagerConfig&) {
      auto manager = std::make_shared<FakeVideoStreamManager>();
      manager->trail = &trail;
      video_ = manager.get();
      return std::shared_ptr<rtc::IVideoStreamManager>(manager);
    };
    services.makeEngineCall = [this](const rtc::EngineCallConfig& config) {
      std::shared_ptr<rtc::IEngineCall> call;
      if (!config.enableAudio && !config.enableVideo) return call;
      auto made = std::make_shared<FakeEngineCall>(config);
      ++engine_calls_made;
      engine_call_ = made;
      call = made;
      return call;
    };
    services.makeDiagUploader = [this](rtc::LocalUserImpl*, rtc::CallContext*) {
      auto uploader = std::make_unique<FakeDiagUploader>();
      diag_ = uploader.get();
      return std::unique_ptr<rtc::IDiagUploader>(std::move(uploader));
    };
    services.logFolder = [this] { return log_folder; };
    services.clock = [this] { return now_ms.load(); };
    rtc::setLocalUserServices(services);
  }

  FakeAudioStreamManager* audio() const { return audio_; }
  FakeVideoStreamManager* video() const { return video_; }
  FakeDiagUploader* diag() const { return diag_; }
  // The last engine call made (empty once it is released everywhere).
  std::shared_ptr<FakeEngineCall> engineCall() const { return engine_call_.lock(); }

  std::string log_folder;
  // Detachments of both stream managers, in order.
  CallLines trail;
  std::atomic<int64_t> now_ms{100000};
  std::atomic<int> engine_calls_made{0};

 private:
  FakeAudioStreamManager* audio_ = nullptr;
  FakeVideoStreamManager* video_ = nullptr;
  FakeDiagUploader* diag_ = nullptr;
  std::weak_ptr<FakeEngineCall> engine_call_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LOCAL_USER_FAKES_LOCAL_USER_FAKES_H_
