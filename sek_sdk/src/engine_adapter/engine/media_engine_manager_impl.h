#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_MEDIA_ENGINE_MANAGER_IMPL_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_MEDIA_ENGINE_MANAGER_IMPL_H_

// The media engine as the SDK runs it: the process's manager (this header), the
// audio engines and the pipeline they build (audio_engine.h), the named mixers
// over the engine's mixer (engine_mixer.h) and the transmit mixer
// (tx_mixer_core.h), each local user's send-side transport controller
// (transport_controller_send_wrapper.h, with the one-SSRC video senders of
// rtp_video_sender_wrapper.h) and the readers the statistics collector uses
// (audio_stream_stats.h, video_stream_stats.h). Each connection's media, built
// over this manager, is the connection's own (main/core/connection_media/).
//
// The process's media engine manager: it owns the audio engine, the video
// node factory, the event log and the network controller factories, makes
// each local user's call and gives each local user an audio engine core
// (the process-wide one or a private device-less one). It replaces the
// stand-in through the maker slot:
//
//   installMediaEngineManager();      // before the process globals start
//   manager->initialize(config);      // the service, on the major worker
//   auto call = manager->createCall(params);
//
// Thread: owned by the process globals; initialize, release, createCall
// and createAudioEngineCore run on the major worker (the callers are
// serialised there). The destructor hands what it frees to the major
// worker and never waits for it.

#include <cstdint>
#include <memory>

#include "media_engine2/qovix/call/call.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/modules/congestion_controller/fixed_rate_network_controller.h"
#include "media_engine2/webrtc/modules/congestion_controller/qovix_cc_network_controller.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_manager.h"
#include "sek_sdk/src/engine_adapter/engine/audio_engine.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_node_factory.h"

namespace qovix {
namespace rtc {

// What a local user asks its call to be.
struct CallCreateParams {
  // The local user's connection; told the call's rates. Not owned.
  webrtc::CallRateObserver* connectionObserver = nullptr;
  // The local user's engine core; its audio state carries the call's audio.
  ::rtc::scoped_refptr<AudioStateWrapper> engineCore;
  bool audio = false;
  bool video = false;
  int32_t minBitrateBps = 0;
  int32_t startBitrateBps = 300000;
  // Negative: no maximum.
  int32_t maxBitrateBps = -1;
  // 0 the system's own controller, 3 the fixed-rate one, others none.
  int32_t networkControllerKind = 0;
  // The connection's call context handle, as the call's reports carry it.
  int32_t callContextFirst = -1;
  int32_t callContextSecond = -1;
  // Makes the call's video streams (bound to the call once it exists);
  // null: the call makes no video streams.
  std::shared_ptr<VideoCallStreamFactory> videoStreams;
};

class MediaEngineManagerImpl : public MediaEngineManager {
 public:
  static constexpr int32_t kQovixCcController = 0;
  static constexpr int32_t kFixedRateController = 3;

  explicit MediaEngineManagerImpl(AudioEngineParts parts = AudioEngineParts::production());
  ~MediaEngineManagerImpl() override;

  // 0, or -1 when the audio engine cannot be made (the manager is then not
  // initialised). An earlier initialisation is released first.
  int initialize(const MediaEngineConfig& config) override;
  void uninitialize() override { release(); }
  // The shared engine core's playout switch; null without a full engine.
  std::shared_ptr<AudioStateHandle> audioState() override;

  int createAudioEngine(AudioEngineConfig& config);
  int createVideoModule(bool enable_video);
  void release();
  // Null when the params ask for neither audio nor video. The call keeps
  // the event log and controller factory it was made with; its
  // configuration carries that log.
  std::shared_ptr<webrtc::Call> createCall(const CallCreateParams& params);
  // The process-wide core (device) or a new device-less one; null for a
  // device without processing, without a full engine, or when the build
  // fails. `caller` identifies the asking local user (not used).
  ::rtc::scoped_refptr<AudioStateWrapper> createAudioEngineCore(
      bool enable_audio_device, bool enable_audio_processor, const void* caller,
      bool want_device_buffer, int playout_rate, int playout_channels);

  IAudioEngine* audioEngine() const { return audio_engine_.get(); }
  IVideoNodeFactory* videoNodeFactory() const { return video_node_factory_.get(); }
  // The engine's event log while initialised (a real one, keeping the
  // newest events for an output), else null.
  webrtc::RtcEventLog* eventLog() const { return event_log_.get(); }
  // The audio configuration the last initialize handed the engine.
  const AudioEngineConfig& audioConfig() const { return audio_config_; }
  bool aec3() const { return aec3_; }

 private:
  // The audio tracks' slot holds the full engine while it is initialised.
  void publishTrackEngine();
  void withdrawTrackEngine();

  const AudioEngineParts parts_;
  std::shared_ptr<IAudioTrackEngine> track_engine_;
  std::unique_ptr<IAudioEngine> audio_engine_;
  std::shared_ptr<VideoToken> video_token_;
  std::unique_ptr<IVideoNodeFactory> video_node_factory_;
  std::shared_ptr<webrtc::RtcEventLog> event_log_;
  // The log of calls made while not initialised, made on first use.
  std::shared_ptr<webrtc::RtcEventLog> null_log_;
  // The log the factories below were made over: they are made again for a
  // call with another log, so none outlives the log it writes to.
  std::shared_ptr<webrtc::RtcEventLog> factories_log_;
  std::shared_ptr<webrtc::QovixCcNetworkControllerFactory> qovix_cc_factory_;
  std::shared_ptr<webrtc::FixedRateNetworkControllerFactory> fixed_rate_factory_;
  bool aec3_ = false;
  AudioEngineConfig audio_config_;
};

// Installs MediaEngineManagerImpl in the manager maker slot.
void installMediaEngineManager();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_MEDIA_ENGINE_MANAGER_IMPL_H_
