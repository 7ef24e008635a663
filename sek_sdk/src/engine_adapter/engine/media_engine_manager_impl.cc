#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"

#include <sched.h>

#include <utility>

#include "media_engine2/qovix/call/audio_call_streams.h"
#include "media_engine2/webrtc/rtc_base/platform_thread.h"
#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kManagerTag[] = "[MEM]";

// The engine state the service's start switches: the shared core's playout.
class CorePlayout : public AudioStateHandle {
 public:
  explicit CorePlayout(::rtc::scoped_refptr<AudioStateWrapper> core) : core_(std::move(core)) {}
  void SetPlayout(bool enabled) override { core_->SetPlayout(enabled); }

 private:
  const ::rtc::scoped_refptr<AudioStateWrapper> core_;
};

// The full engine as the audio tracks reach it through their slot.
class TrackEngineFace : public IAudioTrackEngine {
 public:
  TrackEngineFace(::rtc::scoped_refptr<AudioStateWrapper> core,
                  std::shared_ptr<IAudioOptionsManager> options)
      : core_(std::move(core)), options_(std::move(options)) {}
  ::rtc::scoped_refptr<AudioState> audioState() override {
    return ::rtc::scoped_refptr<AudioState>(core_.get());
  }
  std::shared_ptr<IAudioOptionsManager> optionsManager() override { return options_; }

 private:
  const ::rtc::scoped_refptr<AudioStateWrapper> core_;
  const std::shared_ptr<IAudioOptionsManager> options_;
};

// What a call needs beyond itself, kept as long as the call: its stream
// factory, and the event log and controller factory it was made with, which
// a later initialize may replace in the manager.
struct CallHolder {
  std::shared_ptr<webrtc::RtcEventLog> eventLog;
  std::shared_ptr<webrtc::NetworkControllerFactory> controllerFactory;
  ::rtc::scoped_refptr<AudioStateWrapper> core;
  std::unique_ptr<webrtc::AudioCallStreamFactory> streams;
  std::shared_ptr<VideoCallStreamFactory> videoStreams;
  // Destroyed first: its streams and controller use everything above.
  std::unique_ptr<webrtc::Call> call;
};

AudioEngineConfig audioConfigOf(const MediaEngineConfig& config) {
  AudioEngineConfig audio;
  audio.enableAudioDevice = config.enableAudioDevice;
  audio.enableAudioProcessing = config.enableAudioProcessing;
  audio.enableWebrtcAec3 = config.enableWebrtcAec3;
  if (config.audioScenario) audio.applicationOptions.audio_scenario = *config.audioScenario;
  if (config.admAudioLayer) audio.configurationOptions.adm_audio_layer = *config.admAudioLayer;
  if (config.playoutBufferSizeFactor) {
    audio.configurationOptions.adm_playout_bufsize_factor = *config.playoutBufferSizeFactor;
    audio.playoutBufferSizeFactor = *config.playoutBufferSizeFactor;
  }
  return audio;
}

std::shared_ptr<commons::BaseWorker> majorWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->majorWorker();
}

// The major worker reads every relay socket and hands each packet to the
// engine, whose decoding, encoding and audio send threads run first-in,
// first-out at a high priority wherever the process may set one. Left
// below them on a loaded machine, it waited for a processor longer than
// it ran, its sockets overflowed, and the losses' resend requests and key
// frames kept a full channel down; it takes the decoders' level. Threads
// it starts later begin at the normal level again. Where the system
// refuses, it keeps the priority it has. Each initialisation asks again:
// the runtime may have a new major worker since.
void raiseMajorWorker() {
  std::shared_ptr<commons::BaseWorker> worker = majorWorker();
  if (worker == nullptr) return;
  worker->asyncCallOrRun(QOVIX_FROM_HERE, [] {
    const int level =
        ::rtc::FifoPriorityFor(::rtc::kHighestPriority, sched_get_priority_min(SCHED_FIFO),
                               sched_get_priority_max(SCHED_FIFO));
    sched_param param = {};
    param.sched_priority = level;
    const bool raised =
        level != -1 && sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
    commons::log(commons::kLogInfo, "%s: major worker %s the media threads' priority", kManagerTag,
                 raised ? "runs at" : "could not take");
  });
}

}  // namespace

MediaEngineManagerImpl::MediaEngineManagerImpl(AudioEngineParts parts)
    : parts_(std::move(parts)), audio_engine_(std::make_unique<BasicAudioEngine>()) {}

MediaEngineManagerImpl::~MediaEngineManagerImpl() {
  // Everything the release frees goes to the major worker in one task; the
  // destructor never waits for it (the major worker may be the one waiting
  // for this destructor). Calls keep their own event log and factory.
  struct Released {
    std::unique_ptr<IAudioEngine> engine;
    std::unique_ptr<IVideoNodeFactory> videoFactory;
    std::shared_ptr<VideoToken> token;
    std::shared_ptr<webrtc::RtcEventLog> eventLog;
    std::shared_ptr<webrtc::RtcEventLog> nullLog;
    std::shared_ptr<webrtc::RtcEventLog> factoriesLog;
    std::shared_ptr<webrtc::QovixCcNetworkControllerFactory> qovixCc;
    std::shared_ptr<webrtc::FixedRateNetworkControllerFactory> fixedRate;
  };
  withdrawTrackEngine();
  auto released = std::make_shared<Released>();
  released->engine = std::move(audio_engine_);
  released->videoFactory = std::move(video_node_factory_);
  released->token = std::move(video_token_);
  released->eventLog = std::move(event_log_);
  released->nullLog = std::move(null_log_);
  released->factoriesLog = std::move(factories_log_);
  released->qovixCc = std::move(qovix_cc_factory_);
  released->fixedRate = std::move(fixed_rate_factory_);
  exchangeInitialized(false);
  auto free_in_order = [released] {
    released->fixedRate.reset();
    released->qovixCc.reset();
    released->factoriesLog.reset();
    released->nullLog.reset();
    released->eventLog.reset();
    released->videoFactory.reset();
    released->token.reset();
    released->engine.reset();
  };
  std::shared_ptr<commons::BaseWorker> worker = majorWorker();
  if (worker == nullptr || worker->asyncCallOrRun(QOVIX_FROM_HERE, free_in_order) != 0) {
    free_in_order();
  }
}

int MediaEngineManagerImpl::initialize(const MediaEngineConfig& config) {
  withdrawTrackEngine();
  if (initialized()) {
    audio_engine_.reset();
    video_node_factory_.reset();
    event_log_.reset();
    exchangeInitialized(false);
  }
  audio_config_ = audioConfigOf(config);
  if (!audio_config_.enableAudioProcessing) audio_config_.enableAudioDevice = false;
  setEngineTypes(config.engineType, config.engineType);
  const int result = createAudioEngine(audio_config_);
  if (result != 0) return result;
  createVideoModule(config.enableVideo);
  event_log_ = std::shared_ptr<webrtc::RtcEventLog>(webrtc::RtcEventLog::Create(0));
  exchangeInitialized(true);
  publishTrackEngine();
  raiseMajorWorker();
  return 0;
}

void MediaEngineManagerImpl::publishTrackEngine() {
  withdrawTrackEngine();
  ::rtc::scoped_refptr<AudioStateWrapper> core =
      audio_engine_ != nullptr ? audio_engine_->engineCore() : nullptr;
  if (core == nullptr) return;
  track_engine_ = std::make_shared<TrackEngineFace>(core, audio_engine_->optionsManager());
  setAudioTrackEngine(track_engine_);
}

void MediaEngineManagerImpl::withdrawTrackEngine() {
  if (track_engine_ == nullptr) return;
  // Only our own face is withdrawn: another engine may have taken the slot.
  if (audioTrackEngine() == track_engine_) setAudioTrackEngine(nullptr);
  track_engine_.reset();
}

int MediaEngineManagerImpl::createAudioEngine(AudioEngineConfig& config) {
  std::unique_ptr<IAudioEngine> engine;
  if (!config.enableAudioProcessing) {
    engine = std::make_unique<BasicAudioEngine>();
    setEffectiveEngineType(1);
  } else if (engineType() != 0) {
    engine = std::make_unique<BasicAudioEngine>();
  } else {
    aec3_ = config.enableWebrtcAec3;
    engine = std::make_unique<WebrtcAudioEngine>(parts_);
  }
  if (engine->init(config) != 0) {
    commons::log(commons::kLogWarning,
                 "%s: Create audio engine failed, enableAudioProcessing %d, enableWebrtcAec3 %d",
                 kManagerTag, config.enableAudioProcessing ? 1 : 0,
                 config.enableWebrtcAec3 ? 1 : 0);
    return errorResult(kErrFailed);
  }
  audio_engine_ = std::move(engine);
  return 0;
}

int MediaEngineManagerImpl::createVideoModule(bool enable_video) {
  video_token_ = std::make_shared<VideoToken>();
  video_node_factory_ = makeVideoNodeFactory(enable_video && engineType() == 0, video_token_);
  return 0;
}

void MediaEngineManagerImpl::release() {
  withdrawTrackEngine();
  if (!exchangeInitialized(false)) return;
  audio_engine_.reset();
  video_node_factory_.reset();
  event_log_.reset();
}

std::shared_ptr<AudioStateHandle> MediaEngineManagerImpl::audioState() {
  if (audio_engine_ == nullptr) return nullptr;
  ::rtc::scoped_refptr<AudioStateWrapper> core = audio_engine_->engineCore();
  if (core == nullptr) return nullptr;
  return std::make_shared<CorePlayout>(std::move(core));
}

std::shared_ptr<webrtc::Call> MediaEngineManagerImpl::createCall(const CallCreateParams& params) {
  if (!params.audio && !params.video) return nullptr;
  webrtc::Call::Config config;
  config.min_bitrate_bps = params.minBitrateBps;
  config.max_bitrate_bps = params.maxBitrateBps;
  // A negative maximum means none: it does not lower the start.
  config.start_bitrate_bps =
      params.maxBitrateBps >= 0 && params.maxBitrateBps < params.startBitrateBps
          ? params.maxBitrateBps
          : params.startBitrateBps;
  config.rate_observer = params.connectionObserver;
  config.first_opaque = params.callContextFirst;
  config.second_opaque = params.callContextSecond;

  auto holder = std::make_shared<CallHolder>();
  // A call made before initialize (or after release) still gets a log.
  if (event_log_ == nullptr && null_log_ == nullptr) {
    null_log_ = std::shared_ptr<webrtc::RtcEventLog>(webrtc::RtcEventLog::CreateNull());
  }
  holder->eventLog = event_log_ != nullptr ? event_log_ : null_log_;
  config.event_log = holder->eventLog.get();
  if (factories_log_ != holder->eventLog) {
    // Calls made with the earlier log keep their factory through their holder.
    qovix_cc_factory_.reset();
    fixed_rate_factory_.reset();
    factories_log_ = holder->eventLog;
  }
  if (params.networkControllerKind == kQovixCcController) {
    if (qovix_cc_factory_ == nullptr) {
      qovix_cc_factory_ =
          std::make_shared<webrtc::QovixCcNetworkControllerFactory>(holder->eventLog.get());
    }
    holder->controllerFactory = qovix_cc_factory_;
  } else if (params.networkControllerKind == kFixedRateController) {
    if (fixed_rate_factory_ == nullptr) {
      fixed_rate_factory_ = std::make_shared<webrtc::FixedRateNetworkControllerFactory>();
    }
    holder->controllerFactory = fixed_rate_factory_;
  }
  auto controller = std::make_unique<TransportControllerSendWrapper>(
      nullptr, holder->eventLog.get(), holder->controllerFactory.get(), config);
  holder->core = params.engineCore;
  webrtc::AudioCallStreamFactory::Dependencies dependencies;
  dependencies.audio_state =
      params.engineCore != nullptr ? params.engineCore->engineAudioState() : nullptr;
  dependencies.transport = controller.get();
  dependencies.event_log = holder->eventLog.get();
  holder->videoStreams = params.videoStreams;
  dependencies.other = holder->videoStreams.get();
  holder->streams = std::make_unique<webrtc::AudioCallStreamFactory>(dependencies);
  holder->call = webrtc::Call::Create(config, std::move(controller), holder->streams.get());
  if (holder->call == nullptr) return nullptr;
  if (holder->videoStreams != nullptr) holder->videoStreams->bind(holder->call.get());
  if (params.audio) {
    holder->call->SetMediaNetworkState(webrtc::MediaKind::kAudio, webrtc::NetworkState::kUp);
  }
  if (params.video) {
    holder->call->SetMediaNetworkState(webrtc::MediaKind::kVideo, webrtc::NetworkState::kUp);
  }
  webrtc::Call* call = holder->call.get();
  return std::shared_ptr<webrtc::Call>(holder, call);
}

::rtc::scoped_refptr<AudioStateWrapper> MediaEngineManagerImpl::createAudioEngineCore(
    bool enable_audio_device, bool enable_audio_processor, const void* /*caller*/,
    bool want_device_buffer, int playout_rate, int playout_channels) {
  if (enable_audio_device && !enable_audio_processor) {
    commons::log(commons::kLogError,
                 "%s: invalid config enableAudioDevice %d, enableAudioProcessor %d", kManagerTag, 1,
                 0);
    return nullptr;
  }
  if (enable_audio_device) {
    return audio_engine_ != nullptr ? audio_engine_->engineCore() : nullptr;
  }
  AudioEnginePipeline pipeline;
  if (buildAudioEnginePipeline(parts_, false, 0, aec3_, &pipeline) != 0) return nullptr;
  if (want_device_buffer) {
    auto buffer = std::make_shared<webrtc::AudioDeviceBuffer>();
    buffer->SetPlayoutSampleRate(playout_rate);
    buffer->SetPlayoutChannels(playout_channels);
    // Pulls of any length take whole 10 ms blocks from the buffer.
    pipeline.fineBuffer = std::make_shared<webrtc::FineAudioBuffer>(buffer);
    pipeline.extraDeviceBuffer = std::move(buffer);
  }
  return AudioStateWrapper::create(pipeline, parts_.makeAudioState);
}

void installMediaEngineManager() {
  setMediaEngineManagerMaker([] { return std::make_shared<MediaEngineManagerImpl>(); });
}

}  // namespace rtc
}  // namespace qovix
