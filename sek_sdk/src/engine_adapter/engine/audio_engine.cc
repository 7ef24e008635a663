#include "sek_sdk/src/engine_adapter/engine/audio_engine.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "media_engine2/qovix/modules/audio_coding/acm2/builtin_audio_codec_factories.h"
#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer_impl.h"
#include "sek_sdk/src/engine_adapter/audio_engine/apm_helpers.h"
#include "sek_sdk/src/engine_adapter/engine/tx_mixer_core.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

namespace {

constexpr char kEngineTag[] = "[AuEng]";
constexpr char kTxMixerName[] = "tx_mixer";
constexpr char kRxMixerName[] = "rx_mixer";
constexpr char kPcmSourcePlaybackMixerName[] = "pcm_source_playback_mixer";

// Audio layers a device module is made for as asked; others get the
// platform's default layer.
webrtc::AudioDeviceModule::AudioLayer deviceLayerFor(int audio_layer) {
  if (audio_layer >= 5 && audio_layer <= 9) {
    return static_cast<webrtc::AudioDeviceModule::AudioLayer>(audio_layer);
  }
  return webrtc::AudioDeviceModule::kPlatformDefaultAudio;
}

// Hands the transmit mixer's frames to a frame output in the shape of
// recorded audio.
class MixedFrameTransport : public webrtc::AudioTransport {
 public:
  explicit MixedFrameTransport(IMixedFrameOutput* output) : output_(output) {}
  int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                  size_t bytes_per_sample, size_t channels, uint32_t sample_rate,
                                  uint32_t /*total_delay_ms*/, int32_t /*clock_drift*/,
                                  uint32_t /*current_mic_level*/, bool /*key_pressed*/,
                                  uint32_t& new_mic_level) override {
    new_mic_level = 0;
    output_->deliverMixedFrame(static_cast<const int16_t*>(samples), samples_per_channel,
                               bytes_per_sample, channels, sample_rate);
    return 0;
  }
  int32_t NeedMorePlayData(size_t /*samples_per_channel*/, size_t /*bytes_per_sample*/,
                           size_t /*channels*/, uint32_t /*sample_rate*/, void* /*audio_samples*/,
                           size_t& samples_out, int64_t* /*elapsed_time_ms*/,
                           int64_t* /*ntp_time_ms*/) override {
    samples_out = 0;
    return 0;
  }
  void PullRenderData(int /*bits_per_sample*/, int /*sample_rate*/, size_t /*number_of_channels*/,
                      size_t /*number_of_frames*/, void* /*audio_data*/,
                      int64_t* /*elapsed_time_ms*/, int64_t* /*ntp_time_ms*/) override {}
  int SendChannelCount() const override { return 0; }
  int SendSampleRate() const override { return 0; }

 private:
  IMixedFrameOutput* const output_;
};

// The transmit mixer in the two shapes the engine core and the tracks use:
// the core points it at the engine's audio transport, a track at its own
// frame output. The last one set wins.
class TxMixerFaces : public ITransmitTransportSlot, public ITransmitMixer {
 public:
  explicit TxMixerFaces(std::shared_ptr<TxMixerCore> mixer) : mixer_(std::move(mixer)) {}
  ~TxMixerFaces() override {
    setTxMixerTransport(mixer_.get(), nullptr);
    // The mixer may tick on until it goes: no face it holds goes first.
    faces_.removeAll([this](EngineSourceFace* face) { removeTxMixerSource(mixer_.get(), face); });
  }

  void setTransport(webrtc::AudioTransport* transport) override {
    setTxMixerTransport(mixer_.get(), transport);
  }
  void setFrameOutput(IMixedFrameOutput* output) override {
    // The mixer stops using the old adapter inside setTransport (a
    // synchronous task on its worker) before the adapter goes.
    std::unique_ptr<MixedFrameTransport> adapter;
    if (output != nullptr) adapter = std::make_unique<MixedFrameTransport>(output);
    setTxMixerTransport(mixer_.get(), adapter.get());
    output_adapter_ = std::move(adapter);
  }
  bool addSource(IAudioMixerSource* source) override {
    return faces_.add(
        source, [this](EngineSourceFace* face) { return addTxMixerSource(mixer_.get(), face); });
  }
  void removeSource(IAudioMixerSource* source) override {
    faces_.remove(source,
                  [this](EngineSourceFace* face) { removeTxMixerSource(mixer_.get(), face); });
  }
  void setAudioScenario(int scenario) override { setTxMixerAudioScenario(mixer_.get(), scenario); }
  AudioMixerWrapper* mixer() const { return txMixerWrapper(mixer_.get()); }

 private:
  const std::shared_ptr<TxMixerCore> mixer_;
  std::unique_ptr<MixedFrameTransport> output_adapter_;
  MixerSourceFaces<IAudioMixerSource, EngineSourceFace> faces_;
};

// The transmit mixer behind a pipeline's faces, or null.
AudioMixerWrapper* txMixerOf(const AudioEnginePipeline& pipeline) {
  auto* faces = dynamic_cast<TxMixerFaces*>(pipeline.txMixer.get());
  return faces != nullptr ? faces->mixer() : nullptr;
}

// Registers the pipeline's transport and transmit mixer with `collector`
// (`add`) or takes them out.
void registerPipeline(StatsCollector* collector, const AudioEnginePipeline& pipeline, bool add) {
  if (collector == nullptr) return;
  AudioMixerWrapper* mixer = txMixerOf(pipeline);
  if (add) {
    collector->addAudioTransport(pipeline.transportWrapper.get());
    if (mixer != nullptr) collector->addAudioTxMixer(mixer);
  } else {
    if (mixer != nullptr) collector->removeAudioTxMixer(mixer);
    collector->removeAudioTransport(pipeline.transportWrapper.get());
  }
}

std::shared_ptr<commons::BaseWorker> audioSenderWorker() {
  commons::UtilitiesContext* context = commons::utilitiesContext();
  if (context == nullptr || !context->threadPool) return nullptr;
  return context->threadPool->getOrCreateWorker("AudioSender", 0);
}

void logAec3Once() {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) {
    commons::log(commons::kLogInfo,
                 "%s: AEC3 is not available, the desktop echo canceller stands in for it",
                 kEngineTag);
  }
}

// Asked for AEC3, which this module lacks: its desktop echo canceller takes
// the place, with the extended filter and delay-agnostic mode AEC3 implies.
::rtc::scoped_refptr<webrtc::AudioProcessing> makeProcessingStandingInForAec3() {
  logAec3Once();
  webrtc::KeyedOptionMap options;
  options.Set(std::make_unique<webrtc::ExtendedFilter>(true));
  options.Set(std::make_unique<webrtc::DelayAgnostic>(true));
  ::rtc::scoped_refptr<webrtc::AudioProcessing> processing(webrtc::ApmBuilder().Create(options));
  if (processing == nullptr) return processing;
  webrtc::ApmConfig config = processing->GetConfig();
  config.echo_canceller.enabled = true;
  config.echo_canceller.mobile_mode = false;
  processing->ApplyConfig(config);
  return processing;
}

}  // namespace

AudioEngineParts AudioEngineParts::production() {
  AudioEngineParts parts;
  parts.makeDevice = [](webrtc::AudioDeviceModule::AudioLayer layer) {
    return createAudioDeviceModuleForLayer(layer);
  };
  parts.initDevice = [](AudioDeviceModuleWrapper* device) { return initEngineAudioDevice(device); };
  parts.makeProcessing = [](bool aec3) {
    ::rtc::scoped_refptr<webrtc::AudioProcessing> processing =
        aec3 ? makeProcessingStandingInForAec3()
             : ::rtc::scoped_refptr<webrtc::AudioProcessing>(webrtc::ApmBuilder().Create());
    // No drift compensation; the analog gain works on the device's 0..255.
    initApm(processing.get());
    return processing;
  };
  parts.makeAudioState = [](const ::rtc::scoped_refptr<webrtc::AudioMixer>& mixer,
                            const ::rtc::scoped_refptr<webrtc::AudioProcessing>& processing,
                            const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>& device) {
    webrtc::AudioState::Config config;
    // Every remote stream becomes a source of the receive mixer.
    config.audio_mixer = mixer;
    if (config.audio_mixer == nullptr) return ::rtc::scoped_refptr<webrtc::AudioState>();
    config.audio_processing = processing;
    config.audio_device_module = device;
    return webrtc::AudioState::Create(config);
  };
  parts.txMixerWorker = &audioSenderWorker;
  return parts;
}

int buildAudioEnginePipeline(const AudioEngineParts& parts, bool with_device, int audio_layer,
                             bool enable_aec3, AudioEnginePipeline* pipeline) {
  AudioEnginePipeline built;
  if (with_device) {
    built.audioDeviceModule =
        parts.makeDevice ? parts.makeDevice(deviceLayerFor(audio_layer)) : nullptr;
    if (built.audioDeviceModule != nullptr && parts.initDevice &&
        !parts.initDevice(built.audioDeviceModule.get())) {
      built.audioDeviceModule = nullptr;
    }
  } else {
    built.audioDeviceModule = createDevicelessAudioDeviceModule();
  }
  if (built.audioDeviceModule == nullptr) return errorResult(kErrFailed);

  // The statistics count their own references.
  built.recordStatistic =
      ::rtc::scoped_refptr<util::ResampleStatistic>(new util::ResampleStatistic());
  built.playoutStatistic =
      ::rtc::scoped_refptr<util::ResampleStatistic>(new util::ResampleStatistic());
  built.transportWrapper =
      std::make_shared<AudioTransportWrapper>(built.recordStatistic, built.playoutStatistic);
  // The receive mixer and the PCM-source playback mixer tell the transport
  // wrapper the rate they mix at, which it then pulls the far end with.
  std::shared_ptr<EngineMixer> rx =
      EngineMixer::create(kRxMixerName, built.transportWrapper, built.playoutStatistic);
  built.receiveMixer = rx->engineMixer();
  built.rxMixer = rx;
  auto pcm_sources = std::make_shared<AudioCaptureMixerWrapper>(EngineMixer::create(
      kPcmSourcePlaybackMixerName, built.transportWrapper, built.playoutStatistic));
  // The local tracks' PCM plays through the engine's transport like the
  // remote streams, so the echo canceller knows it as far end.
  pcm_sources->playInto(rx);
  built.pcmSourcePlaybackMixer = pcm_sources;
  built.playbackMixer = EngineMixer::create("playback_mixer", nullptr, built.playoutStatistic);
  built.prePlayProcessor =
      std::make_shared<AudioFrameProcessor>("pre_play_proc", built.playoutStatistic);

  if (parts.txMixerWorker) {
    commons::log(commons::kLogInfo, "WebrtcAudioEngine: CreateTxMixer");
    std::shared_ptr<TxMixerCore> tx =
        makeTxMixerCore(parts.txMixerWorker(), kTxMixerName, built.recordStatistic);
    if (tx != nullptr) {
      auto faces = std::make_shared<TxMixerFaces>(std::move(tx));
      built.txMixerTransport = faces;
      built.txMixer = faces;
    }
  }
  built.preApmProcessor =
      std::make_shared<AudioFrameProcessor>("pre_apm_proc", built.recordStatistic);
  built.preSendProcessor =
      std::make_shared<AudioFrameProcessor>("pre_send_proc", built.recordStatistic);
  if (parts.makeProcessing) built.audioProcessing = parts.makeProcessing(enable_aec3);
  built.encoderFactory = webrtc::CreateBuiltinAudioEncoderFactory();
  built.decoderFactory = webrtc::CreateBuiltinAudioDecoderFactory();
  *pipeline = std::move(built);
  return 0;
}

WebrtcAudioEngine::WebrtcAudioEngine(AudioEngineParts parts) : parts_(std::move(parts)) {}

WebrtcAudioEngine::~WebrtcAudioEngine() {
  // Playout stops before the parts go; holders of the core keep it alive.
  // The device is stopped directly: the audio state's own switch would
  // start its silent poller, which needs a media-engine thread that the
  // releasing thread is not.
  if (core_ != nullptr && pipeline_.audioDeviceModule != nullptr) {
    pipeline_.audioDeviceModule->StopPlayout();
  }
  registerPipeline(stats_collector_.get(), pipeline_, false);
  // The options manager lets go of the core first, so its control does not
  // switch playout through the audio state on this thread.
  if (options_) options_->setEngineCore(nullptr);
  pipeline_ = AudioEnginePipeline();
  options_.reset();
  core_ = nullptr;
  decoder_factory_ = nullptr;
}

int WebrtcAudioEngine::init(AudioEngineConfig& config) {
  options_ = std::make_shared<AudioOptionsManager>();
  if (config.enableAudioDevice) {
    options_->setOptionsLayer(AudioOptionsManager::kCallerLayer, config.applicationOptions);
    options_->setOptionsLayer(AudioOptionsManager::kConfigurationLayer,
                              config.configurationOptions);
  }
  decoder_factory_ = webrtc::CreateBuiltinAudioDecoderFactory();

  int layer = 0;
  const AudioOptions options = options_->currentOptions();
  if (config.enableAudioDevice) {
    layer = options.adm_audio_layer.value_or(0);
    commons::log(commons::kLogInfo, "%s: Audio layer get from audio options : %d", kEngineTag,
                 layer);
  }
  AudioEnginePipeline pipeline;
  if (buildAudioEnginePipeline(parts_, config.enableAudioDevice, layer, config.enableWebrtcAec3,
                               &pipeline) != 0) {
    return errorResult(kErrFailed);
  }
  if (config.enableAudioDevice) {
    playout_factor_ = std::max(1.0f, config.playoutBufferSizeFactor);
    webrtc::AudioDeviceParameters playout;
    playout.SetBufferSizeFactor(playout_factor_);
    pipeline.audioDeviceModule->SetPlayoutParameters(playout);
    webrtc::AudioDeviceParameters record;
    const int32_t source = options.adm_audio_source.value_or(0);
    record.SetAudioSource(source);
    int32_t input_rate = 0;
    if (options.adm_input_sample_rate.has_value() && *options.adm_input_sample_rate != 0) {
      input_rate = *options.adm_input_sample_rate;
      record.sample_rate = input_rate;
    }
    pipeline.audioDeviceModule->SetRecordParameters(record);
    commons::log(commons::kLogInfo,
                 "%s: Set adm playout buffer size factor %f, audio source %u, input sample rate %u",
                 kEngineTag, static_cast<double>(playout_factor_), static_cast<unsigned>(source),
                 static_cast<unsigned>(input_rate));
  }
  core_ = AudioStateWrapper::create(pipeline, parts_.makeAudioState);
  if (core_ == nullptr) return errorResult(kErrFailed);
  registerPipeline(stats_collector_.get(), pipeline_, false);
  pipeline_ = std::move(pipeline);
  // The process globals' collector when they exist; an engine never makes them.
  stats_collector_ = processStatsCollector();
  registerPipeline(stats_collector_.get(), pipeline_, true);
  // The audio scenario and options now reach the device and processing
  // module.
  options_->setEngineCore(core_);
  return 0;
}

::rtc::scoped_refptr<AudioDeviceModuleWrapper> WebrtcAudioEngine::deviceModule() {
  return core_ != nullptr ? pipeline_.audioDeviceModule : nullptr;
}
std::shared_ptr<AudioTransportWrapper> WebrtcAudioEngine::audioTransport() {
  return core_ != nullptr ? pipeline_.transportWrapper : nullptr;
}
std::shared_ptr<AudioFrameProcessor> WebrtcAudioEngine::preApmProcessor() {
  return core_ != nullptr ? pipeline_.preApmProcessor : nullptr;
}
std::shared_ptr<AudioFrameProcessor> WebrtcAudioEngine::preSendProcessor() {
  return core_ != nullptr ? pipeline_.preSendProcessor : nullptr;
}
std::shared_ptr<IPlaybackMixer> WebrtcAudioEngine::playbackMixer() {
  return core_ != nullptr ? pipeline_.playbackMixer : nullptr;
}
std::shared_ptr<IPlaybackMixer> WebrtcAudioEngine::rxMixer() {
  return core_ != nullptr ? pipeline_.rxMixer : nullptr;
}

BasicAudioEngine::~BasicAudioEngine() {
  decoder_factory_ = nullptr;
  rx_mixer_.reset();
  playback_mixer_.reset();
  pre_send_.reset();
  pre_apm_.reset();
  transport_.reset();
  device_ = nullptr;
}

int BasicAudioEngine::init(AudioEngineConfig& /*config*/) {
  device_ = createDevicelessAudioDeviceModule();
  transport_ = std::make_shared<AudioTransportWrapper>(nullptr, nullptr);
  pre_apm_ = std::make_shared<AudioFrameProcessor>("pre_apm_proc", nullptr);
  pre_send_ = std::make_shared<AudioFrameProcessor>("pre_send_proc", nullptr);
  playback_mixer_ = EngineMixer::create("playback_mixer", nullptr, nullptr);
  rx_mixer_ = EngineMixer::create(kRxMixerName, nullptr, nullptr);
  decoder_factory_ = webrtc::CreateBuiltinAudioDecoderFactory();
  return 0;
}

}  // namespace rtc
}  // namespace qovix
