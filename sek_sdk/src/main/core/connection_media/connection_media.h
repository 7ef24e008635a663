#ifndef SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONNECTION_MEDIA_H_
#define SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONNECTION_MEDIA_H_

// A connection's media as the local user drives it: its engine call (a
// media-engine call and a private, device-less audio engine core, both made
// by the process's media engine manager) and the audio stream engine of its
// audio stream manager. Audio leaves through the connection's send stream
// and the network sink node as the connection's audio packets; received
// audio packets enter the call through the network source node and play out
// of the receive streams that remote tracks open, pulled as mixed PCM.
//
//   installConnectionMedia();   // engine or service start-up, once
//   // local users made from now on publish and play audio for real
//
// Thread: made and driven on the major worker; pushes of PCM come from the
// pushing thread, pulls of playout from the pulling thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media_engine2/qovix/call/call.h"
#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"
#include "sek_sdk/src/engine_adapter/audio/track_bitrate_strategy.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_dump.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_state_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/connection_pcm_mixing.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/utils/errors/status.h"

namespace qovix {
namespace rtc {

class AudioStreamBuilder;
class IAudioStreamCall;
class MediaEngineManagerImpl;

// The call's rate observer for a connection: each value (the major video
// stream's encoder target, bps) goes to `relay` as an int, values past
// INT32_MAX held at INT32_MAX (the connection drops values of 0 or less and
// repeats). The transport controller's thread.
class ConnectionRateRelay final : public webrtc::CallRateObserver {
 public:
  explicit ConnectionRateRelay(std::function<void(const int*)> relay) : relay_(std::move(relay)) {}
  void OnMajorStreamStatistic(const uint32_t* value) override;

 private:
  const std::function<void(const int*)> relay_;
};

// Gives `call`'s send-side controller an outside estimate (bit/s, loss
// fraction 0 to 1); only the fixed-rate controller acts on it, and its
// target becomes the rate the call splits over its send streams. Estimates
// of 0 or less are dropped; rates past UINT32_MAX are held there. Any
// thread.
void applyNetworkEstimate(webrtc::Call* call, int64_t bps, float loss_fraction);

// The call and core of one connection, shared by its engine call and its
// audio stream engine.
struct ConnectionCallParts {
  std::shared_ptr<webrtc::Call> call;
  ::rtc::scoped_refptr<AudioStateWrapper> core;
  // The builder of the call's video streams (the encoder and decoder nodes
  // make theirs through it); null when the connection has no video.
  // Declared after the call: it goes first, with the streams left in it.
  std::shared_ptr<CallVideoStreamBuilder> video;
  // The call's split while it gives the major video stream the estimate:
  // the audio stream engine tells it the audio profile's bitrate. Major
  // worker.
  std::shared_ptr<MajorVideoTrackBitrateStrategy> majorSplit;
};

// The bitrate split the local user asks for: per track (the fixed-rate
// controller's split over `track_ids`, types 0, 1 and 2 in that order), which
// announces each change of its tracks' range sums on the process event bus
// as a track bitrate-range event carrying `key`; the default split (the
// major video stream takes the estimate) otherwise.
std::unique_ptr<webrtc::BitrateAllocationStrategy> makeBitrateSplit(
    bool per_track, std::vector<std::string> track_ids, uint64_t key);
// Gives `call` that split (the call owns it). Returns `key`.
uint64_t installBitrateSplit(webrtc::Call* call, bool per_track, std::vector<std::string> track_ids,
                             uint64_t key);

// What a connection's audio stream engine needs beyond the call (tests give
// their own).
struct ConnectionAudioEngineConfig {
  // The connection's audio side; the send node sends through it.
  std::shared_ptr<IAudioNetworkConnection> network;
  // The connection's call and core; null while it has none.
  std::function<std::shared_ptr<ConnectionCallParts>()> callParts;
  // The SSRC of the audio send stream; a random one when unset or 0.
  std::function<uint32_t()> localSsrc;
  // The playout format of the pulled PCM.
  uint32_t playoutRate = 48000;
  size_t playoutChannels = 1;
  // The device's receive mixer, which takes the received audio as a
  // source while the nodes run; empty or null: only pulls play it.
  std::function<std::shared_ptr<IPlaybackMixer>()> devicePlayout;
  // The process's device core: its transport wrapper, frame processors and
  // processing module hold the device-side dump points; empty or null:
  // only the connection's own points dump.
  std::function<::rtc::scoped_refptr<AudioStateWrapper>()> deviceCore;
  // The audio state of the microphone track, whose transmit mixer mixes the
  // PCM tracks published beside the microphone into it; empty or null:
  // the PCM tracks never mix into the microphone.
  std::function<::rtc::scoped_refptr<AudioState>()> transmitState;
};

// The production audio stream engine of one connection (major worker
// unless said otherwise).
class ConnectionAudioEngine : public IAudioStreamEngine {
 public:
  static constexpr const char* kTag = "[CAE]";

  explicit ConnectionAudioEngine(ConnectionAudioEngineConfig config);
  ~ConnectionAudioEngine() override;
  ConnectionAudioEngine(const ConnectionAudioEngine&) = delete;
  ConnectionAudioEngine& operator=(const ConnectionAudioEngine&) = delete;

  std::shared_ptr<AudioNodeBase> networkSinkNode() override;
  webrtc::Transport* networkSinkTransport() override;
  // A new input for one published PCM track: while the microphone's input
  // is held and records too, its frames are mixed into the microphone's
  // (the transmit mixer of the config's state); otherwise, beside another
  // PCM track, the connection core's transmit mixer mixes them into one
  // frame a tick; alone, the send node takes them as they are pushed.
  std::shared_ptr<IAudioPcmInput> pcmInput() override;
  std::shared_ptr<IAudioPcmInput> microphoneInput() override;
  // Each a new entry over the send node; -1 from its pushes once the nodes
  // stop.
  std::shared_ptr<IAudioEncodedFrameInput> makeEncodedFrameInput() override;
  std::shared_ptr<IAudioMediaPacketInput> makeMediaPacketInput() override;
  bool startNodes() override;
  void stopNodes() override;
  std::shared_ptr<IAudioProcessorNode> processorNode() override;
  // The peak of the PCM a published track pushed last.
  int32_t sendVolume() override;
  bool deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) override;
  std::weak_ptr<AudioPacketDelivery> packetDelivery() override;
  // The connection's send stream takes its PCM from the send node, which
  // its core's transmit mixer feeds only through the PCM route: there is
  // no mixer send stream to switch. Attaching makes the send stream again
  // when the profile asks for another codec format.
  void attachTxMixer() override;
  void detachTxMixer() override {}
  // Also gives the call's bitrate split the profile's bitrate for audio.
  void applyAudioProfile(int32_t profile) override;
  int32_t mixerAudioProfile() override { return profile_; }
  bool localStatistics(LocalAudioDetailedStats* stats) override;
  // What the send stream was configured with; zeros before startNodes.
  void sendFormat(int32_t* channels, int32_t* sample_rate, int32_t* payload_type) override;
  int adjustPlaybackSignalVolume(int volume) override;
  int getPlaybackSignalVolume(int* volume) override;
  // Also for the receive streams opened later.
  void setMinimumPlayoutDelay(int delay_ms) override;
  void setPlayoutFormat(uint32_t rate, size_t channels) override;
  void setFrameTaps(std::shared_ptr<IAudioFrameSink> recorded,
                    std::shared_ptr<IAudioFrameSink> played) override;
  bool pullPlayout(int16_t* samples, size_t count) override;
  int attachDump(const std::string& location, std::unique_ptr<AudioDumpFile> dump) override;
  void detachDump(const std::string& location) override;
  bool startAecDump(const std::string& path, int64_t max_size_bytes,
                    const std::shared_ptr<::rtc::TaskQueue>& queue) override;
  void stopAecDump() override;

  bool nodesStarted() const { return send_node_ != nullptr; }
  // The connection's own PCM points: "record_origin" (the PCM a track
  // pushes while no microphone sends) and "play" (the playout pulled); null
  // for the others, which lie in the device core.
  AudioDumpSlot* dumpSlot(const std::string& location);

  class Receivers;
  class SendNode;
  // The application's taps on the pushed and played audio, shared with the
  // send node and the receivers (each reads them on its audio thread).
  class FrameTaps {
   public:
    void set(std::shared_ptr<IAudioFrameSink> recorded, std::shared_ptr<IAudioFrameSink> played) {
      commons::MutexLock lock(&mutex_);
      recorded_ = std::move(recorded);
      played_ = std::move(played);
    }
    std::shared_ptr<IAudioFrameSink> recorded() {
      commons::MutexLock lock(&mutex_);
      return recorded_;
    }
    std::shared_ptr<IAudioFrameSink> played() {
      commons::MutexLock lock(&mutex_);
      return played_;
    }

   private:
    commons::Mutex mutex_;
    std::shared_ptr<IAudioFrameSink> recorded_ GUARDED_BY(mutex_);
    std::shared_ptr<IAudioFrameSink> played_ GUARDED_BY(mutex_);
  };

 private:
  const ConnectionAudioEngineConfig config_;
  const std::shared_ptr<FrameTaps> taps_;
  const std::shared_ptr<Receivers> receivers_;
  // Shared with the send node, which may outlive a stop of the nodes.
  const std::shared_ptr<AudioDumpSlot> record_origin_dump_;
  int32_t profile_ = 0;
  // Where each running dump went.
  enum class DumpPlace {
    kSendNode,
    kReceivers,
    kDeviceOrigin,
    kDevicePlayed,
    kDeviceMixer,
    kPreApm,
    kPreSend,
    kEncoder,
    kDecoder
  };
  Status attachDevicePoint(DumpPlace place, std::unique_ptr<IAudioDump>* dump);
  void restartSendStream();
  void applyAudioBitrate();

  std::map<std::string, DumpPlace> dumps_;
  // The encoder and decoder dumps, kept for nodes started later.
  std::shared_ptr<IAudioDumpObserver> encoder_dump_;
  std::shared_ptr<IAudioDumpObserver> decoder_dump_;
  // The echo canceller's dump: the module it runs in and the queue it
  // writes on.
  ::rtc::scoped_refptr<AudioStateWrapper> aec_dump_core_;
  std::shared_ptr<::rtc::TaskQueue> aec_dump_queue_;
  // Alive while the published microphone holds its input.
  std::weak_ptr<IAudioPcmInput> microphone_;
  // The PCM tracks' inputs and whether the microphone is published.
  const std::shared_ptr<PcmMixRoute> pcm_route_;
  std::shared_ptr<ConnectionCallParts> parts_;
  std::shared_ptr<IAudioStreamCall> call_face_;
  std::shared_ptr<AudioStreamBuilder> builder_;
  std::shared_ptr<SendNode> send_node_;
  std::shared_ptr<AudioNetworkSourceNode> source_node_;
  std::shared_ptr<ICallPacketReceiver> packet_receiver_;
  webrtc::CallAudioSendStream* send_stream_ = nullptr;
  std::shared_ptr<IPlaybackMixer> device_mixer_;
};

// The connection's audio side over an RtcConnectionImpl (any thread).
std::shared_ptr<IAudioNetworkConnection> makeAudioNetworkConnection(RtcConnectionImpl* connection);

// The local user's engine call: asks the process's media engine manager
// for the connection's call and core. Null without a real manager.
std::shared_ptr<IEngineCall> makeConnectionEngineCall(const EngineCallConfig& config);
// The connection's call and core while its engine call lives.
std::shared_ptr<ConnectionCallParts> connectionCallParts(const RtcConnectionImpl* connection);

// Installs, each only where its slot is empty: the real media engine
// manager, the audio tracks, and local-user services with the audio stream
// manager over ConnectionAudioEngine and the engine call above; then the
// connection's video (installConnectionVideo).
void installConnectionMedia();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_CONNECTION_MEDIA_CONNECTION_MEDIA_H_
