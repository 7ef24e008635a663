#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_STREAM_MANAGER_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_STREAM_MANAGER_H_

// The audio tracks of a connection and the manager that moves their audio (this
// header). Local tracks share a base with its state log (audio_local_track.h,
// track_state_log.h): the microphone track fed by the transmit mixer
// (tx_mixer_frame_provider.h), the PCM track an application pushes into
// (audio_pcm_track.h, cut into 10 ms frames by pcm_track_source.h), the tracks
// fed with encoded frames or media packets (audio_local_track_encoded_frame.h,
// audio_local_track_frame.h, audio_local_track_packet.h); remote tracks
// (audio_remote_track.h) with their per-user statistics
// (remote_audio_stats_accumulator.h); the frame observer wrapper
// (audio_frame_observer_wrapper.h), the dump files (audio_dump_file.h) and the
// audio device manager: volumes, mutes, speaker routing and route observers
// (audio_device_manager.h).
//
// The audio half of a connection's media bookkeeping, one per local user:
// decides whether a local audio track may be published and attaches it;
// creates a remote audio track when a user's first audio packet arrives and
// routes every later packet to the engine; detaches remote tracks on
// unsubscribe, mute, leave and offline; drains the tracks' state logs on the
// local user's tick (a remote track's decoding state as soon as its first
// packet reaches the engine) and tells the observers; sets the audio frame formats,
// pulls mixed audio and runs the audio dumps.
//
//   AudioStreamManagerConfig config;
//   config.base = stream_config;                        // the local user's
//   config.connection = makeAudioStreamConnection(conn);
//   config.engine = engine;                              // may be null
//   auto manager = std::make_unique<AudioStreamManager>(config);
//   manager->publish(track);                             // 0, -2, -8 or -19
//
// Thread: the major worker runs every operation (the "any thread" ones of the
// interface hop there synchronously); pullMixedAudioPcmData runs on the
// caller's thread and reads only atomics and the engine's pull.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"
#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/engine_adapter/base/audio_packet_delivery.h"
#include "sek_sdk/src/engine_adapter/base/audio_pcm_input.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_inputs.h"
#include "sek_sdk/src/engine_adapter/base/media_receive_port.h"
#include "sek_sdk/src/main/core/audio/audio_dump_file.h"
#include "sek_sdk/src/main/core/audio/audio_frame_observer_wrapper.h"
#include "sek_sdk/src/main/core/audio/audio_local_track.h"
#include "sek_sdk/src/main/core/audio/audio_remote_track.h"
#include "sek_sdk/src/main/core/audio/remote_audio_stats_accumulator.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/main/core/video/stream_manager_notifier.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace commons {
class JsonDocument;
}  // namespace commons

namespace rtc {

class AudioNodeBase;
class BeforeMixingFrameSink;
class CallContext;
struct CallSignals;
struct QualityRecord;

// What the manager asks of its connection.
// Thread: the major worker calls it.
class IAudioStreamConnection {
 public:
  virtual ~IAudioStreamConnection() = default;
  virtual uint32_t localUid() = 0;
  // The numeric channel id of the call context.
  virtual uint32_t channelNumber() = 0;
  virtual bool userAccountOf(uint32_t uid, std::string* account) = 0;
  // 0 when the account is unknown.
  virtual uint32_t uidOf(const std::string& account) = 0;
  virtual bool connected() = 0;
  virtual void muteLocalAudio(bool mute) = 0;
  virtual int sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) = 0;
  // True when the user's peer record asks for the peer path.
  virtual bool remotePeerFlag(const std::string& account) = 0;
  // Monotonic ms the call began (0 when unknown).
  virtual int64_t callStartMs() = 0;
  // Monotonic ms of the last join success (0 while not joined).
  virtual int64_t joinSuccessMs() { return 0; }
  // The call parameters "rtc.join_to_first_decoded_timeout" and
  // "rtc.first_frame_decoded_timeout" in ms.
  virtual int64_t joinToFirstDecodedTimeoutMs() { return 8000; }
  virtual int64_t firstDecodedTimeoutMs() { return 5000; }
  // The peer manager's delay figure of the user (0 when unknown).
  virtual uint16_t peerDelay(uint32_t uid) {
    (void)uid;
    return 0;
  }
  // The call parameter "rtc.audio.mute_me".
  virtual bool localAudioMuted() { return false; }
  // The signals of the connection's call context; null without one.
  virtual CallSignals* callSignals() { return nullptr; }
};

// What the manager asks of the engine adapter. Every maker may answer null:
// the manager then goes on without that node.
// Thread: the major worker calls it, unless a member says otherwise.
class IAudioStreamEngine {
 public:
  virtual ~IAudioStreamEngine() = default;
  // The connection's outgoing audio node, handed to published tracks.
  virtual std::shared_ptr<AudioNodeBase> networkSinkNode() = 0;
  // That node's RTCP side, through which remote tracks send their feedback;
  // null when there is none.
  virtual webrtc::Transport* networkSinkTransport() { return nullptr; }
  // Where a published PCM track sends its frames; null when nothing takes
  // them (before startNodes, or an engine without such an input).
  virtual std::shared_ptr<IAudioPcmInput> pcmInput() { return nullptr; }
  // The same input for the published microphone: while the answer is held
  // the connection sends the device's processed recording, and its
  // record-origin dump is what the device recorded.
  virtual std::shared_ptr<IAudioPcmInput> microphoneInput() { return pcmInput(); }
  // A new input for one published track of encoded frames or of media
  // packets, sending through the connection's send node; null when nothing
  // would take them (before startNodes, or an engine without them).
  virtual std::shared_ptr<IAudioEncodedFrameInput> makeEncodedFrameInput() { return nullptr; }
  virtual std::shared_ptr<IAudioMediaPacketInput> makeMediaPacketInput() { return nullptr; }
  // Made by start(), dropped by stop().
  virtual bool startNodes() = 0;
  virtual void stopNodes() = 0;
  virtual std::shared_ptr<IAudioProcessorNode> processorNode() = 0;
  // The level of the audio sent last, 0..255 (0 while nothing is sent).
  virtual int32_t sendVolume() { return 0; }
  // Hands a received packet to the incoming node under `ssrc`; false when
  // there is no incoming node.
  virtual bool deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) = 0;
  // What deliverPacket hands to, for the connection's receive port; none
  // when the engine delivers otherwise (the packets then keep to
  // deliverPacket).
  virtual std::weak_ptr<AudioPacketDelivery> packetDelivery() { return {}; }
  virtual void attachTxMixer() = 0;
  virtual void detachTxMixer() = 0;
  virtual void applyAudioProfile(int32_t profile) = 0;
  // The audio profile the transmit mixer sends with now.
  virtual int32_t mixerAudioProfile() { return 0; }
  // Whether the engine splits the call's bitrate per track; only then does
  // the audio feedback go anywhere.
  virtual bool hasBitrateAllocator() { return false; }
  // Two values of the audio feedback; the allocator folds the second into
  // its smoothed figure.
  virtual void foldAudioFeedback(uint32_t first, uint32_t second) { (void)first, (void)second; }
  virtual bool localStatistics(LocalAudioDetailedStats* stats) = 0;
  // The send channel count, sample rate and payload type; zeros while
  // nothing is known.
  virtual void sendFormat(int32_t* channels, int32_t* sample_rate, int32_t* payload_type) {
    (void)channels, (void)sample_rate, (void)payload_type;
  }
  virtual int adjustPlaybackSignalVolume(int volume) = 0;
  virtual int getPlaybackSignalVolume(int* volume) = 0;
  // The least delay (ms) the jitter buffers of the received audio hold;
  // 0 for none. Engines without jitter buffers of their own ignore it.
  virtual void setMinimumPlayoutDelay(int delay_ms) { (void)delay_ms; }
  virtual void setPlayoutFormat(uint32_t rate, size_t channels) = 0;
  // The application's frame observer taps: `recorded` sees the PCM a
  // published track pushes, `played` the playout as it is mixed, both in
  // 10 ms frames on the audio threads. Null clears a tap. The taps are
  // shared: one already called when it is replaced finishes its frame.
  virtual void setFrameTaps(std::shared_ptr<IAudioFrameSink> recorded,
                            std::shared_ptr<IAudioFrameSink> played) {
    (void)recorded;
    (void)played;
  }
  // Any thread: n interleaved 16-bit samples of mixed playout audio.
  virtual bool pullPlayout(int16_t* samples, size_t count) = 0;
  // The dump point at `location` takes the dump (its result; 0 taken).
  // Encoder and decoder points see payloads, the others PCM.
  virtual int attachDump(const std::string& location, std::unique_ptr<AudioDumpFile> dump) = 0;
  virtual void detachDump(const std::string& location) = 0;
  // The processing module's debug dump, written on `queue` (held while it
  // runs).
  virtual bool startAecDump(const std::string& path, int64_t max_size_bytes,
                            const std::shared_ptr<::rtc::TaskQueue>& queue) = 0;
  virtual void stopAecDump() = 0;
};

struct AudioStreamManagerConfig {
  StreamManagerConfig base;
  std::shared_ptr<IAudioStreamConnection> connection;
  std::shared_ptr<IAudioStreamEngine> engine;
  ::rtc::scoped_refptr<AudioState> audioState;
  // Where dump files go (a dump name is a plain file name inside it).
  std::string logFolder;
  // Monotonic ms; the system's when empty.
  std::function<int64_t()> clock;
  // The process's audio options; the installed audio track engine's when
  // empty.
  std::function<std::shared_ptr<IAudioOptionsManager>()> optionsManager;
};

// The SSRC of a user's audio: CRC-32 of the channel number and the uid,
// each 4 bytes little-endian.
uint32_t audioSsrcOf(uint32_t channel_number, uint32_t uid);

// The receive report of one remote user (42 bytes, little-endian).
struct AudioReceiveReport {
  static constexpr size_t kBytes = 42;
  uint32_t channelNumber = 0;
  uint32_t localUid = 0;
  uint32_t remoteUid = 0;
  uint16_t networkMinimum = 0xFFFF;
  uint16_t networkMaximum = 0;
  uint64_t periodStartMs = 0;
  uint16_t trackDelay = 0;
  uint16_t ratioPercentage = 0;
};
std::string packAudioReceiveReport(const AudioReceiveReport& report);
// The report of `uid` out of the statistics its last full poll completed.
AudioReceiveReport audioReceiveReportOf(const RemoteAudioTrackStats& stats, uint32_t channel_number,
                                        uint32_t local_uid, uint32_t uid, int64_t now_ms);
// False for anything but a whole, well-formed report.
bool unpackAudioReceiveReport(const std::string& bytes, AudioReceiveReport* report);

class AudioStreamManager : public IAudioStreamManager {
 public:
  static constexpr const char* kTag = "[ASM]";
  // Remote state reasons used here.
  static constexpr int kReasonUnsubscribed = 3;
  static constexpr int kReasonMuted = 5;
  static constexpr int kReasonOffline = 7;
  // A pull asks for at most 1 s of 48 kHz stereo.
  static constexpr size_t kMaxPullSamples = 48000 * 2;

  explicit AudioStreamManager(const AudioStreamManagerConfig& config);
  ~AudioStreamManager() override;
  AudioStreamManager(const AudioStreamManager&) = delete;
  AudioStreamManager& operator=(const AudioStreamManager&) = delete;

  // IAudioStreamManager.
  void setRole(int32_t role) override;
  Status publish(const qovix_refptr<ILocalAudioTrack>& track) override;
  Status unpublish(const qovix_refptr<ILocalAudioTrack>& track) override;
  bool hasPublishedTrack() override { return !published_.empty(); }
  int64_t publicationStartMs() override { return publication_start_ms_; }
  // When the last publish success was reported (ms of the manager's clock).
  int64_t publishSuccessMs() const { return publish_success_ms_; }
  Status unsubscribe(const std::string& user_id) override;
  Status unsubscribeAll() override;
  void setAllVideoEncodedFrameOnly(bool on) override { (void)on; }
  void setEngineCall(std::weak_ptr<IEngineCall> call, bool with_default_split) override;
  void connectionStopped() override;
  void releaseEngineResources() override;
  // The tick's first step: the volume report when one is due.
  void pollTracks() override { updateVolumeReport(); }
  // While the interval is not 0 and has passed since the last report: one
  // report of the remote users' volumes (none: empty) and one of the
  // local user's.
  void updateVolumeReport();
  void pollTrackInfoAndNotify(bool report) override;
  void onUserOnline(uint32_t uid, int32_t elapsed_ms) override;
  void onUserOffline(uint32_t uid, int32_t reason) override;
  void onPeerPublishStats(uint32_t uid, const PeerPublishStats& stats) override;
  // From now on until the unregistration, the call context's signals come
  // here: a remote user's audio muted or unmuted (onMuteRemoteAudio), a
  // peer's codec changed (onAudioCodecChanged), the servers' quality record
  // (onAudioFeedback) and the "rtc.audio.options" JSON (onSetAudioOptions).
  void registerCallContextHandlers() override;
  void unregisterCallContextHandlers() override;
  void setTransportPacketObserver(ITransportPacketObserver* observer) override;
  void setChannelProfile(int32_t profile) override { channel_profile_ = profile; }
  // Routed as onAudioPacket with the SSRC derived from the sender's uid.
  // Takes the packet's payload.
  void onConnectionAudioPacket(AudioPacketRecord& packet);
  // The audio records `connection` receives from remote users come here
  // from now on, while this manager lives: a user's first ones, until its
  // track is made; then the connection's receive port delivers them itself.
  void routeConnectionAudio(RtcConnectionImpl* connection);
  Status setAudioEncoderConfiguration(const AudioEncoderConfiguration& config) override;
  Status adjustPlaybackSignalVolume(int volume) override;
  Status getPlaybackSignalVolume(int* volume) override;
  void setMinimumPlayoutDelay(int delay_ms) override;
  bool pullMixedAudioPcmData(void* payload, size_t capacity_bytes, AudioPcmDataInfo& info) override;
  Status setPlaybackAudioFrameParameters(size_t channels, uint32_t rate) override;
  Status setRecordingAudioFrameParameters(size_t channels, uint32_t rate) override;
  Status setMixedAudioFrameParameters(size_t channels, uint32_t rate) override;
  Status setPlaybackAudioFrameBeforeMixingParameters(size_t channels, uint32_t rate) override;
  Status registerAudioFrameObserver(IAudioFrameObserver* observer) override;
  Status unregisterAudioFrameObserver(IAudioFrameObserver* observer) override;
  Status setAudioVolumeIndicationParameters(int interval_ms, int smooth) override;
  bool getLocalAudioStatistics(LocalAudioDetailedStats& stats) override;
  Status setAudioEngineOption(const void* option) override;
  Status setAudioEngineParameter(int value) override;
  Status sendAudioRecord(const ConnectionAudioPacket& record, uint16_t value) override;
  Status startFrameDump(const std::string& location, const std::string& path,
                        int64_t max_size_bytes) override;
  Status stopFrameDump(const std::string& location) override;
  bool startAecDump(const std::string& path, int64_t max_size_bytes) override;
  Status stopAecDump() override;

  // Received audio: `hint` is the packet's own SSRC (0: none); a negative
  // mode always derives the SSRC from the uid. Always 0.
  int onAudioPacket(IncomingAudioPacket& packet, uint32_t hint, int mode);
  int onMuteRemoteAudio(uint32_t uid, bool mute);
  // With a track published and a transmit profile whose codec is not the
  // full-band one, sending falls back to profile 0.
  void onAudioCodecChanged();
  // Hands the record's two transport values to the engine's bitrate
  // allocator while a track is published.
  void onAudioFeedback(const QualityRecord& record);
  void onSetAudioOptions(const commons::JsonDocument& document);
  // The options' application layer; -1 without an options manager or when
  // it refuses.
  Status setAudioOptions(const AudioOptions& options) override;
  Status getAudioOptions(AudioOptions* options) override;
  // The current audio profile (what setAudioEncoderConfiguration stored, or
  // 0 after a codec change fell back).
  int32_t audioProfile() const { return audio_profile_; }
  // The track goes either way; kErrFailed when its user's account is not
  // known, so no state event could be told.
  Status detachRemoteAudioTrack(uint32_t uid, int reason);
  void markSubscribed(bool subscribed);
  // Waits for the user's first decoded audio; when none comes in time the
  // time-out is reported instead.
  void startFirstDecodedTimer(uint32_t uid);
  // The user's statistics accumulator, made when missing.
  RemoteAudioStatsAccumulator& remoteStatsOf(uint32_t uid);
  bool hasRemoteStats(uint32_t uid) const { return remote_stats_.count(uid) != 0; }
  bool hasFirstDecodedTimer(uint32_t uid) const { return first_decoded_timers_.count(uid) != 0; }

  // For tests and the local user's bookkeeping.
  size_t remoteTrackCount() const { return remote_tracks_.size(); }
  bool hasRemoteTrack(uint32_t uid) const { return remote_tracks_.count(uid) != 0; }
  bool knowsUid(uint32_t uid) const;
  uint32_t remoteSsrc(uint32_t uid) const;
  bool txMixerAttached() const { return tx_mixer_attached_; }
  bool hasDumpQueue() const { return dump_queue_ != nullptr; }
  // Whether the user's frames before mixing reach the application.
  bool hasBeforeMixingSink(uint32_t uid) const;
  int32_t dumpCount() const { return dump_count_; }

 private:
  struct Published {
    qovix_refptr<ILocalAudioTrack> track;
    bool reported = false;
  };

  int64_t nowMs() const;
  Status createAndAttachRemoteAudioTrack(uint32_t uid, uint32_t ssrc, uint8_t codec);
  void forgetUser(uint32_t uid);
  bool validSubscriptionOptions() const;
  // The recording or mixed format for the observer wrapper (`set`): both
  // need recording or playout on and one or two channels.
  Status setCaptureSideFormat(size_t channels, uint32_t rate,
                              void (AudioFrameObserverWrapper::*set)(int32_t, int32_t, int32_t));
  void reportLocalChanges(const qovix_refptr<ILocalAudioTrack>& track, bool only_stopped);
  // Tells the call when no published track is enabled any more, and when
  // one is again.
  void updateEnabledTracks();
  void sendAudioReceiveReport(uint32_t uid, const RemoteAudioTrackStats& stats);
  std::shared_ptr<IAudioOptionsManager> optionsManager() const;
  void onFirstDecodedTimeout(uint32_t uid);
  // Signals the pending first-decoded (or time-out) record of `uid` once the
  // peer's publish statistics are known; until then it stays pending.
  void reportFirstAudioDecoded(uint32_t uid, bool timeout);
  // Tells the observers of the state changes of `uid`'s track (and of its
  // first decoded audio) logged since the last time.
  void reportRemoteChanges(uint32_t uid, const std::string& account, RemoteAudioTrackImpl* track,
                           bool connected);
  // After a packet of `uid` reached the engine: while its track is starting, asks its
  // statistics at once and reports the decoding state they note, in place
  // of leaving it to the next two ticks.
  void reportDecodingOnPacket(uint32_t uid, RemoteAudioTrackImpl* track);
  // Hands the user's stream to the receive port once its track is made.
  void setPortStream(uint32_t uid);
  // reportDecodingOnPacket for the port; whether the track still starts.
  bool reportDeliveredToPort(uint32_t uid);
  // The port's hook of the application's transport observer (none without
  // one).
  void updatePortPayloadHook();
  void reportLocalStatistics(const LocalAudioDetailedStats& stats);
  void postUserState(const std::string& account, int state, int reason, int64_t time_ms);
  std::shared_ptr<::rtc::TaskQueue> dumpQueue();
  void releaseDumpQueue();
  // Gives `uid`'s track a new sink of its frames before mixing, or takes
  // it away (the track may still call the old one until its sink is
  // replaced, so the sink goes only after that).
  // The user's frames tell the synchroniser when they play; with
  // `to_application` the application's observer sees them too.
  void attachBeforeMixingSink(uint32_t uid, bool to_application);
  // Every user's frames go on to the synchroniser only.
  void dropBeforeMixingSinks();

  const AudioStreamManagerConfig config_;
  StreamManagerNotifier<ILocalUserObserver> notifier_;
  std::atomic<int32_t> role_{0};
  int32_t channel_profile_ = 0;
  int32_t audio_profile_ = 0;
  int64_t publication_start_ms_ = 0;
  int64_t publish_success_ms_ = 0;
  // Published tracks that were enabled at the last poll.
  int32_t enabled_tracks_ = 0;
  // The sent-bytes counter at the last full poll, for the sent bitrate.
  int64_t last_send_sample_ms_ = 0;
  int64_t last_sent_bytes_ = 0;
  bool nodes_started_ = false;
  bool tx_mixer_attached_ = false;
  ITransportPacketObserver* packet_observer_ = nullptr;
  std::vector<Published> published_;
  // Ordered by address; the values hold the references.
  std::map<const void*, qovix_refptr<ILocalAudioTrack>> unpublished_;
  std::map<uint32_t, qovix_refptr<RemoteAudioTrackImpl>> remote_tracks_;
  std::unordered_map<uint32_t, uint32_t> remote_ssrcs_;
  std::map<uint32_t, std::map<const void*, qovix_refptr<RemoteAudioTrackImpl>>> detached_tracks_;
  std::unordered_map<uint32_t, PeerPublishStats> peer_stats_;
  TrackInfoTable first_decoded_;
  TrackInfoTable first_decoded_timeouts_;
  std::unordered_map<uint32_t, commons::IoTimerPtr> first_decoded_timers_;
  std::unordered_map<uint32_t, std::shared_ptr<RemoteAudioStatsAccumulator>> remote_stats_;
  std::set<uint32_t> online_;
  // Uids whose missing account was logged already.
  std::set<uint32_t> unknown_logged_;
  int64_t unknown_account_logged_ms_ = -1;
  std::atomic<bool> playback_params_set_{false};
  std::atomic<bool> before_mixing_params_set_{false};
  // Hands the application's observer its frames in the formats it asked
  // for; shared with the before-mixing sinks, which the remote tracks call
  // on the playout thread.
  const std::shared_ptr<AudioFrameObserverWrapper> frame_wrapper_;
  // The played audio as the engine taps it, handed to the wrapper.
  class PlayedFrameTap : public IAudioFrameSink {
   public:
    explicit PlayedFrameTap(std::shared_ptr<AudioFrameObserverWrapper> wrapper)
        : wrapper_(std::move(wrapper)) {}
    void onFrame(const webrtc::AudioFrame& frame) override {
      wrapper_->onPlaybackFrame(frame.num_channels_, frame.sample_rate_hz_, frame.ReadSamples(),
                                frame.samples_per_channel_ * frame.num_channels_,
                                frame.elapsed_time_ms_);
    }

   private:
    const std::shared_ptr<AudioFrameObserverWrapper> wrapper_;
  };
  const std::shared_ptr<PlayedFrameTap> played_tap_;
  bool observer_registered_ = false;
  std::map<uint32_t, std::unique_ptr<BeforeMixingFrameSink>> before_mixing_sinks_;
  std::atomic<int32_t> volume_interval_ms_{0};
  std::atomic<int64_t> last_volume_report_ms_{0};
  // Dumps.
  std::shared_ptr<::rtc::TaskQueue> dump_queue_;
  int32_t dump_count_ = 0;
  std::set<std::string> running_dumps_;
  bool aec_dump_running_ = false;
  // Owns the call-context connections; they end with it.
  SignalSubscriber call_subscriber_;
  // The connection's receive handler reaches this manager through it; the
  // destructor clears it (the handler may outlive the manager).
  std::shared_ptr<AudioStreamManager*> route_;
  // The routed connection's receive port (null before routing); it lives as
  // long as the connection, which outlives this manager.
  MediaReceivePort* port_ = nullptr;
  // The first-decoded timers reach this manager through it (major worker).
  std::shared_ptr<AudioStreamManager*> alive_;
};

// The peer manager's delay figure of `uid` in `call`: 0 without a call, a
// peer manager or such a peer.
uint16_t peerDelayOf(CallContext* call, uint32_t uid);
// "rtc.audio.mute_me" of `call`; false without one.
bool localAudioMutedIn(CallContext* call);

// The manager's view of an RtcConnectionImpl.
std::shared_ptr<IAudioStreamConnection> makeAudioStreamConnection(RtcConnectionImpl* connection);

// Makes the audio stream engine of a local user's manager (major worker);
// may answer null.
using AudioStreamEngineMaker =
    std::function<std::shared_ptr<IAudioStreamEngine>(const StreamManagerConfig&)>;

// Gives local users made from now on a real audio stream manager, over the
// engines `engine_maker` makes (none when it is empty).
void installAudioStreamManager(AudioStreamEngineMaker engine_maker = nullptr);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_STREAM_MANAGER_H_
