#include "media_engine2/qovix/modules/audio_processing/audio_processing_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/common_audio/resampler/audio_converter.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr size_t kRuntimeSettingQueueSize = 100;
constexpr int kLevelReportInterval = 500;
constexpr int kMinStreamRateHz = 8000;
constexpr int kMaxStreamRateHz = 384000;
constexpr int kDelayJumpThresholdMs = 60;

std::atomic<int> g_instance_count{0};

bool IsNativeRate(int rate) {
  return rate == AudioProcessing::kSampleRate8kHz || rate == AudioProcessing::kSampleRate16kHz ||
         rate == AudioProcessing::kSampleRate32kHz || rate == AudioProcessing::kSampleRate48kHz;
}

bool IsMultiBandRate(int rate) {
  return rate == AudioProcessing::kSampleRate32kHz || rate == AudioProcessing::kSampleRate48kHz;
}

int ClosestHigherNativeRate(int rate) {
  if (rate <= AudioProcessing::kSampleRate8kHz) return AudioProcessing::kSampleRate8kHz;
  if (rate <= AudioProcessing::kSampleRate16kHz) return AudioProcessing::kSampleRate16kHz;
  if (rate <= AudioProcessing::kSampleRate32kHz) return AudioProcessing::kSampleRate32kHz;
  return AudioProcessing::kSampleRate48kHz;
}

// An AudioFrame holds at most kMaxDataSizeSamples interleaved samples.
bool FrameFits(const AudioFrame& frame) {
  return frame.num_channels_ != 0 &&
         frame.num_channels_ <= AudioFrame::kMaxDataSizeSamples / (frame.sample_rate_hz_ / 100);
}

// A rise of more than 60 ms over a last value that is not 0 goes into the
// histogram and counts as a jump (a count of -1 restarts from 0).
void CountDelayJump(std::atomic<metrics::RtcHistogram*>* slot, const char* name, int value,
                    int* last, int* jumps) {
  const int rise = value - *last;
  if (*last != 0 && rise > kDelayJumpThresholdMs) {
    metrics::HistogramAddCounts(slot, name, kDelayJumpThresholdMs, 1000, 100, rise);
    *jumps = std::max(*jumps, 0) + 1;
  }
  *last = value;
}

void AddEnumeration(const char* name, int sample) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, 51);
  if (histogram != nullptr) metrics::HistogramAdd(histogram, sample);
}

class SystemEchoControlFactory : public EchoControlFactory {
 public:
  std::unique_ptr<EchoControl> Create(int /*sample_rate_hz*/) override {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) {
      RTC_LOG(LS_INFO)
          << "No echo controller in this audio processing library; running without one";
    }
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<EchoControlFactory> CreateSystemEchoControlFactory() {
  return std::unique_ptr<EchoControlFactory>(new SystemEchoControlFactory());
}

bool ApmDumpConfig::operator==(const ApmDumpConfig& o) const {
  return echo_cancellation_enabled == o.echo_cancellation_enabled &&
         echo_delay_agnostic_enabled == o.echo_delay_agnostic_enabled &&
         echo_drift_compensation_enabled == o.echo_drift_compensation_enabled &&
         echo_extended_filter_enabled == o.echo_extended_filter_enabled &&
         echo_suppression_level == o.echo_suppression_level &&
         mobile_echo_control_enabled == o.mobile_echo_control_enabled &&
         mobile_echo_comfort_noise_enabled == o.mobile_echo_comfort_noise_enabled &&
         mobile_echo_routing_mode == o.mobile_echo_routing_mode &&
         gain_control_enabled == o.gain_control_enabled &&
         gain_control_mode == o.gain_control_mode &&
         gain_control_limiter_enabled == o.gain_control_limiter_enabled &&
         high_pass_filter_enabled == o.high_pass_filter_enabled &&
         noise_suppression_enabled == o.noise_suppression_enabled &&
         noise_suppression_level == o.noise_suppression_level &&
         transient_suppression_enabled == o.transient_suppression_enabled &&
         intelligibility_enabled == o.intelligibility_enabled &&
         gain_control_manager_enabled == o.gain_control_manager_enabled &&
         pre_amplifier_enabled == o.pre_amplifier_enabled &&
         pre_amplifier_gain == o.pre_amplifier_gain && experiments == o.experiments;
}

// Switches the high-pass filter through the whole configuration.
class AudioProcessingImpl::HighPassFilterControl : public HighPassFilter {
 public:
  explicit HighPassFilterControl(AudioProcessingImpl* apm) : apm_(apm) {}
  int Enable(bool enable) override {
    rtc::ScopedMutexLock render(&apm_->render_lock_);
    rtc::ScopedMutexLock capture(&apm_->capture_lock_);
    ApmConfig config = apm_->config_;
    config.high_pass_filter.enabled = enable;
    apm_->ApplyConfig(config);
    return 0;
  }
  bool IsEnabled() const override { return apm_->GetConfig().high_pass_filter.enabled; }

 private:
  AudioProcessingImpl* const apm_;
};

bool AudioProcessingImpl::SubmoduleStates::operator!=(const SubmoduleStates& o) const {
  return low_cut_filter != o.low_cut_filter || echo_cancellation != o.echo_cancellation ||
         mobile_echo_control != o.mobile_echo_control ||
         residual_echo_detector != o.residual_echo_detector ||
         noise_suppression != o.noise_suppression || intelligibility != o.intelligibility ||
         gain_control != o.gain_control || gain_controller2 != o.gain_controller2 ||
         pre_amplifier != o.pre_amplifier || echo_controller != o.echo_controller ||
         voice_detection != o.voice_detection || level_estimator != o.level_estimator ||
         transient_suppressor != o.transient_suppressor || music_detection != o.music_detection;
}

AudioProcessingImpl::AudioProcessingImpl(const KeyedOptionMap& options,
                                         std::unique_ptr<CustomProcessing> capture_post_processor,
                                         std::unique_ptr<CustomProcessing> render_pre_processor,
                                         std::unique_ptr<EchoControlFactory> echo_control_factory,
                                         EchoDetector* echo_detector,
                                         std::unique_ptr<ApmSubmoduleFactory> submodules)
    : instance_index_(g_instance_count.fetch_add(1, std::memory_order_relaxed) + 1),
      data_dumper_(new ApmDataDumper(instance_index_)),
      capture_runtime_settings_(kRuntimeSettingQueueSize, RuntimeSetting()),
      render_runtime_settings_(kRuntimeSettingQueueSize, RuntimeSetting()),
      factory_(submodules ? std::move(submodules)
                          : std::unique_ptr<ApmSubmoduleFactory>(new ApmSubmoduleFactory())),
      echo_control_factory_(std::move(echo_control_factory)),
      capture_post_processor_(std::move(capture_post_processor)),
      render_pre_processor_(std::move(render_pre_processor)),
      high_pass_filter_control_(new HighPassFilterControl(this)) {
  const ExperimentalAgc& agc = options.Get<ExperimentalAgc>();
  use_agc_manager_ = agc.enabled;
  agc_startup_min_volume_ = agc.startup_min_volume;
  agc_clipped_level_min_ = agc.clipped_level_min;
  intelligibility_enabled_ = options.Get<Intelligibility>().enabled;
  for (StreamConfig& stream : api_formats_.streams) stream = StreamConfig(16000, 1);
  render_processing_format_ = StreamConfig(16000, 1);
  capture_processing_format_ = StreamConfig(16000, 0);
  states_.echo_controller = echo_control_factory_ != nullptr;

  tone_remover_ = factory_->CreateToneRemover();
  pitch_smoother_ = factory_->CreatePitchSmoother();
  echo_cancellation_ = factory_->CreateEchoCancellation();
  echo_cancellation_proxy_.reset(new EchoCancellationProxy(this, echo_cancellation_.get()));
  echo_control_mobile_ = factory_->CreateEchoControlMobile();
  echo_control_mobile_proxy_.reset(new EchoControlMobileProxy(this, echo_control_mobile_.get()));
  gain_control_ = factory_->CreateGainControl();
  level_estimator_ = factory_->CreateLevelEstimator();
  noise_suppression_ = factory_->CreateNoiseSuppression();
  voice_detection_ = factory_->CreateVoiceDetection();
  gain_control_for_agc_manager_.reset(new GainControlForAgcManager(gain_control_.get()));
  music_detection_ = factory_->CreateMusicDetection();
  effect_filters_ = factory_->CreateEffectFilters();
  echo_detector_ =
      echo_detector != nullptr ? echo_detector : factory_->CreateResidualEchoDetector();
  echo_detector_->AddRef();
  gain_controller2_ = factory_->CreateGainController2();
  PublishFormats();

  RTC_LOG(LS_INFO) << "Capture post processor activated: " << (capture_post_processor_ != nullptr)
                   << "\nRender pre processor activated: " << (render_pre_processor_ != nullptr);
  SetExtraOptions(options);
}

AudioProcessingImpl::~AudioProcessingImpl() {
  agc_manager_.reset();
  gain_control_for_agc_manager_.reset();
  echo_control_mobile_proxy_.reset();
  echo_cancellation_proxy_.reset();
  aec_queue_ = RenderSignalQueue<float>();
  aecm_queue_ = RenderSignalQueue<int16_t>();
  agc_queue_ = RenderSignalQueue<int16_t>();
  echo_detector_queue_ = RenderSignalQueue<float>();
  render_buffer_.reset();
  render_converter_.reset();
  capture_buffer_.reset();
  echo_controller_.reset();
  low_cut_filter_.reset();
  transient_suppressor_.reset();
  gain_controller2_.reset();
  pitch_smoother_.reset();
  tone_remover_.reset();
  echo_detector_->Release();
  effect_filters_.reset();
  music_detection_.reset();
  voice_detection_.reset();
  noise_suppression_.reset();
  level_estimator_.reset();
  gain_control_.reset();
  echo_control_mobile_.reset();
  echo_cancellation_.reset();
  aec_dump_.reset();
  echo_control_factory_.reset();
}

bool AudioProcessingImpl::UpdateSubmoduleStates() {
  SubmoduleStates s;
  s.low_cut_filter = config_.high_pass_filter.enabled;
  s.echo_cancellation = echo_cancellation_->is_enabled();
  s.mobile_echo_control = echo_control_mobile_->is_enabled();
  s.residual_echo_detector = config_.residual_echo_detector.enabled;
  s.noise_suppression = noise_suppression_->is_enabled();
  s.intelligibility = intelligibility_enabled_;
  s.gain_control = gain_control_->is_enabled();
  s.gain_controller2 = config_.gain_controller2.enabled;
  s.pre_amplifier = config_.pre_amplifier.enabled;
  s.echo_controller = echo_control_factory_ != nullptr && !echo_controller_unavailable_;
  s.voice_detection = voice_detection_->is_enabled();
  s.level_estimator = level_estimator_->is_enabled();
  s.transient_suppressor = transient_suppressor_enabled_;
  s.music_detection = music_detection_->is_enabled();
  const bool changed = first_update_ || s != states_;
  states_ = s;
  first_update_ = false;
  return changed;
}

bool AudioProcessingImpl::CaptureMultiBandProcessing() const {
  return states_.low_cut_filter || states_.echo_cancellation || states_.mobile_echo_control ||
         states_.noise_suppression || states_.gain_control || states_.echo_controller;
}

bool AudioProcessingImpl::CaptureBandSplitting() const {
  return CaptureMultiBandProcessing() || states_.voice_detection;
}

bool AudioProcessingImpl::CaptureFullBandProcessing() const {
  return states_.gain_controller2 || capture_post_processor_ != nullptr || states_.pre_amplifier;
}

bool AudioProcessingImpl::RenderBandAnalysis() const {
  return states_.echo_cancellation || states_.mobile_echo_control || states_.gain_control ||
         states_.echo_controller;
}

void AudioProcessingImpl::PublishFormats() {
  processing_rate_published_.store(capture_processing_format_.sample_rate_hz());
  split_rate_published_.store(split_rate_hz_);
  input_channels_published_.store(api_formats_.input_stream().num_channels());
  output_channels_published_.store(api_formats_.output_stream().num_channels());
  render_channels_published_.store(render_processing_format_.num_channels());
  echo_controller_published_.store(states_.echo_controller);
}

int AudioProcessingImpl::ProcessingRateHz() const { return processing_rate_published_.load(); }
int AudioProcessingImpl::SplitRateHz() const { return split_rate_published_.load(); }
size_t AudioProcessingImpl::InputChannelCount() const { return input_channels_published_.load(); }
size_t AudioProcessingImpl::ProcessingChannelCount() const {
  return echo_controller_published_.load() ? 1 : OutputChannelCount();
}
size_t AudioProcessingImpl::OutputChannelCount() const { return output_channels_published_.load(); }
size_t AudioProcessingImpl::RenderChannelCount() const { return render_channels_published_.load(); }

int AudioProcessingImpl::Initialize() {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  return InitializeLocked(api_formats_);
}

int AudioProcessingImpl::InitializeOnCreate() {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  return InitializeUnderLocks();
}

int AudioProcessingImpl::Initialize(const ProcessingFormats& formats) {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  return InitializeLocked(formats);
}

int AudioProcessingImpl::Initialize(int capture_input_sample_rate_hz,
                                    int capture_output_sample_rate_hz, int render_sample_rate_hz,
                                    ChannelLayout capture_input_layout,
                                    ChannelLayout capture_output_layout,
                                    ChannelLayout render_input_layout) {
  ProcessingFormats formats;
  formats.input_stream() =
      StreamConfig(capture_input_sample_rate_hz, ChannelsFromLayout(capture_input_layout),
                   LayoutHasKeyboard(capture_input_layout));
  formats.output_stream() =
      StreamConfig(capture_output_sample_rate_hz, ChannelsFromLayout(capture_output_layout),
                   LayoutHasKeyboard(capture_output_layout));
  formats.reverse_input_stream() =
      StreamConfig(render_sample_rate_hz, ChannelsFromLayout(render_input_layout),
                   LayoutHasKeyboard(render_input_layout));
  formats.reverse_output_stream() = formats.reverse_input_stream();
  return Initialize(formats);
}

int AudioProcessingImpl::InitializeLocked(const ProcessingFormats& formats) {
  UpdateSubmoduleStates();
  for (const StreamConfig& stream : formats.streams) {
    // Rates below 8 kHz give blocks too short for the resamplers.
    if (stream.num_channels() > 0 && (stream.sample_rate_hz() < kMinStreamRateHz ||
                                      stream.sample_rate_hz() > kMaxStreamRateHz)) {
      return kBadSampleRateError;
    }
  }
  const size_t input_channels = formats.input_stream().num_channels();
  const size_t output_channels = formats.output_stream().num_channels();
  if (input_channels == 0) return kBadNumberChannelsError;
  if (output_channels != 1 && output_channels != input_channels) return kBadNumberChannelsError;

  api_formats_ = formats;
  const int capture_rate = ClosestHigherNativeRate(
      std::min(formats.input_stream().sample_rate_hz(), formats.output_stream().sample_rate_hz()));
  capture_processing_format_ = StreamConfig(capture_rate, 0);

  int render_rate;
  if (states_.echo_controller) {
    render_rate = std::max(capture_rate, static_cast<int>(kSampleRate16kHz));
  } else {
    const int render_min = std::min(formats.reverse_input_stream().sample_rate_hz(),
                                    formats.reverse_output_stream().sample_rate_hz());
    render_rate = render_min > kSampleRate16kHz && render_min <= kSampleRate32kHz
                      ? kSampleRate32kHz
                      : kSampleRate16kHz;
  }
  if (capture_rate == kSampleRate8kHz) render_rate = kSampleRate8kHz;
  if (RenderBandAnalysis()) {
    render_processing_format_ = StreamConfig(render_rate, 1);
  } else {
    render_processing_format_ = StreamConfig(formats.reverse_input_stream().sample_rate_hz(),
                                             formats.reverse_input_stream().num_channels());
  }
  split_rate_hz_ =
      IsMultiBandRate(capture_rate) ? static_cast<int>(kSampleRate16kHz) : capture_rate;
  PublishFormats();
  return InitializeUnderLocks();
}

int AudioProcessingImpl::InitializeUnderLocks() {
  UpdateSubmoduleStates();
  render_band_analysis_ = RenderBandAnalysis();
  PublishFormats();
  const StreamConfig& render_in = api_formats_.reverse_input_stream();
  const StreamConfig& render_out = api_formats_.reverse_output_stream();
  if (render_in.num_channels() > 0 && render_processing_format_.num_frames() > 0) {
    const size_t render_out_frames = render_out.num_frames() == 0
                                         ? render_processing_format_.num_frames()
                                         : render_out.num_frames();
    render_buffer_.reset(new AudioBuffer(
        render_in.num_frames(), render_in.num_channels(), render_processing_format_.num_frames(),
        render_processing_format_.num_channels(), render_out_frames));
    if (render_in != render_out && render_out.num_channels() > 0) {
      render_converter_ =
          AudioConverter::Create(render_in.num_channels(), render_in.num_frames(),
                                 render_out.num_channels(), render_out.num_frames());
    } else {
      render_converter_.reset();
    }
  } else {
    render_buffer_.reset();
    render_converter_.reset();
  }
  const StreamConfig& input = api_formats_.input_stream();
  const StreamConfig& output = api_formats_.output_stream();
  capture_buffer_.reset(new AudioBuffer(input.num_frames(), input.num_channels(),
                                        capture_processing_format_.num_frames(),
                                        output.num_channels(), output.num_frames()));

  echo_cancellation_->Initialize(ProcessingRateHz(), RenderChannelCount(), OutputChannelCount(),
                                 ProcessingChannelCount());
  AllocateRenderQueues();
  echo_cancellation_->EnableMetricsAndDelayLogging();
  echo_control_mobile_->Initialize(SplitRateHz(), RenderChannelCount(), OutputChannelCount());
  gain_control_->Initialize(ProcessingChannelCount(), ProcessingRateHz());
  if (use_agc_manager_) {
    if (!agc_manager_) {
      agc_manager_ =
          factory_->CreateAgcManager(gain_control_.get(), gain_control_for_agc_manager_.get(),
                                     agc_startup_min_volume_, agc_clipped_level_min_);
    }
    agc_manager_->Initialize();
    agc_manager_->SetCaptureMuted(capture_muted_);
    gain_control_for_agc_manager_->Initialize();
  }
  InitializeTransientSuppressor();
  InitializeLowCutFilter();
  noise_suppression_->Initialize(ProcessingChannelCount(), ProcessingRateHz());
  voice_detection_->Initialize(SplitRateHz());
  music_detection_->Initialize(SplitRateHz());
  level_estimator_->Initialize();
  echo_detector_->Initialize(ProcessingRateHz(), 1, render_processing_format_.sample_rate_hz(), 1);
  if (echo_control_factory_) {
    echo_controller_ = echo_control_factory_->Create(ProcessingRateHz());
    echo_controller_unavailable_ = echo_controller_ == nullptr;
  } else {
    echo_controller_.reset();
  }
  if (config_.gain_controller2.enabled) gain_controller2_->Initialize(ProcessingRateHz());
  if (capture_post_processor_) {
    capture_post_processor_->Initialize(ProcessingRateHz(), ProcessingChannelCount());
  }
  if (render_pre_processor_) {
    render_pre_processor_->Initialize(render_processing_format_.sample_rate_hz(),
                                      render_processing_format_.num_channels());
  }
  if (aec_dump_) WriteInitMessage();
  return kNoError;
}

int AudioProcessingImpl::InitializeIfChanged(const ProcessingFormats& formats, bool force) {
  if (!force && formats == api_formats_) return kNoError;
  rtc::ScopedMutexLock capture(&capture_lock_);
  return InitializeLocked(formats);
}

void AudioProcessingImpl::InitializeTransientSuppressor() {
  if (!transient_suppressor_enabled_) return;
  if (!transient_suppressor_) transient_suppressor_ = factory_->CreateTransientSuppressor();
  transient_suppressor_->Initialize(capture_processing_format_.sample_rate_hz(), split_rate_hz_,
                                    ProcessingChannelCount());
}

void AudioProcessingImpl::InitializeLowCutFilter() {
  if (config_.high_pass_filter.enabled) {
    low_cut_filter_ = factory_->CreateLowCutFilter(ProcessingChannelCount(), ProcessingRateHz());
  } else {
    low_cut_filter_.reset();
  }
}

void AudioProcessingImpl::AllocateRenderQueues() {
  const size_t product = std::max<size_t>(1, 160 * OutputChannelCount() * RenderChannelCount());
  aec_queue_.Allocate(product);
  aecm_queue_.Allocate(product);
  agc_queue_.Allocate(160);
  echo_detector_queue_.Allocate(480);
}

void AudioProcessingImpl::ApplyConfig(const ApmConfig& config) {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  config_ = config;
  echo_cancellation_->Enable(config_.echo_canceller.enabled && !config_.echo_canceller.mobile_mode);
  echo_control_mobile_->Enable(config_.echo_canceller.enabled &&
                               config_.echo_canceller.mobile_mode);
  InitializeLowCutFilter();
  RTC_LOG(LS_INFO) << "Highpass filter activated: " << config_.high_pass_filter.enabled;
  if (config_.gain_controller2.Validate()) {
    if (config_.gain_controller2.enabled) gain_controller2_->Initialize(ProcessingRateHz());
  } else {
    RTC_LOG(LS_ERROR) << "AudioProcessing module config error\nGain Controller 2: "
                      << config_.gain_controller2.ToString()
                      << "\nReverting to default parameter set";
    config_.gain_controller2 = ApmConfig::GainController2();
  }
  // A new pre-amplifier starts at the configured factor, with no ramp from
  // the old one's.
  pre_amplifier_.reset(
      config_.pre_amplifier.enabled
          ? new FrameGainApplier(/*clip_to_16_bit=*/true, config_.pre_amplifier.fixed_gain_factor)
          : nullptr);
  pitch_smoother_->SetEnabled(config_.pitch_smoother.enabled);
  gain_controller2_->ApplyConfig(config_.gain_controller2);
  RTC_LOG(LS_INFO) << "Gain Controller 2 activated: " << config_.gain_controller2.enabled;
  RTC_LOG(LS_INFO) << "Pre-amplifier activated: " << config_.pre_amplifier.enabled;
  tone_remover_->SetEnabled(config_.tone_remover.enabled);
  RTC_LOG(LS_INFO) << "tone remover activated: " << config_.tone_remover.enabled;
  RTC_LOG(LS_INFO) << "pitch smoother activated: " << config_.pitch_smoother.enabled;
}

ApmConfig AudioProcessingImpl::GetConfig() const {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  return config_;
}

void AudioProcessingImpl::SetExtraOptions(const KeyedOptionMap& options) {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  echo_cancellation_->SetExtraOptions(options);
  const bool transient_suppressor = options.Get<ExperimentalNs>().enabled;
  if (transient_suppressor != transient_suppressor_enabled_) {
    transient_suppressor_enabled_ = transient_suppressor;
    InitializeTransientSuppressor();
  }
}

void AudioProcessingImpl::SetCaptureMuted(bool muted) {
  rtc::ScopedMutexLock capture(&capture_lock_);
  capture_muted_ = muted;
  if (agc_manager_) agc_manager_->SetCaptureMuted(muted);
}

void AudioProcessingImpl::SetRuntimeSetting(const RuntimeSetting& setting) {
  switch (RuntimeSetting::QueueOf(setting.type)) {
    case RuntimeSetting::Queue::kCapture:
      EnqueueRuntimeSetting(&capture_runtime_settings_, setting);
      break;
    case RuntimeSetting::Queue::kRender:
      EnqueueRuntimeSetting(&render_runtime_settings_, setting);
      break;
    case RuntimeSetting::Queue::kBoth:
      EnqueueRuntimeSetting(&capture_runtime_settings_, setting);
      EnqueueRuntimeSetting(&render_runtime_settings_, setting);
      break;
    case RuntimeSetting::Queue::kNone:
      break;
  }
}

void AudioProcessingImpl::EnqueueRuntimeSetting(SwapQueue<RuntimeSetting>* queue,
                                                const RuntimeSetting& setting) {
  RuntimeSetting element = setting;
  if (queue->Insert(&element)) return;
  for (int attempt = 0; attempt < 10; ++attempt) {
    RuntimeSetting oldest;
    if (queue->Remove(&oldest)) {
      RTC_LOG(LS_ERROR) << "The runtime settings queue is full. Oldest setting discarded.";
    }
    if (queue->Insert(&element)) return;
  }
  RTC_LOG(LS_ERROR) << "Cannot enqueue a new runtime setting.";
}

void AudioProcessingImpl::DrainCaptureRuntimeSettings() {
  RuntimeSetting setting;
  while (capture_runtime_settings_.Remove(&setting)) {
    if (setting.type == RuntimeSetting::kCapturePreGain) {
      if (pre_amplifier_) pre_amplifier_->setTarget(setting.float_value());
    } else if (setting.type == RuntimeSetting::kEchoCancellerAuxFlag) {
      if (config_.echo_canceller.enabled) echo_canceller_aux_flag_ = setting.bool_value();
    }
  }
}

void AudioProcessingImpl::DrainRenderRuntimeSettings() {
  RuntimeSetting setting;
  while (render_runtime_settings_.Remove(&setting)) {
    if (setting.type == RuntimeSetting::kCustomRenderProcessing && render_pre_processor_) {
      render_pre_processor_->SetRuntimeSetting(setting);
    }
  }
}

void AudioProcessingImpl::EmptyRenderQueues() {
  if (aec_queue_.queue) {
    while (aec_queue_.queue->Remove(&aec_queue_.capture_side)) {
      echo_cancellation_->ProcessRenderAudio(aec_queue_.capture_side);
    }
  }
  if (aecm_queue_.queue) {
    while (aecm_queue_.queue->Remove(&aecm_queue_.capture_side)) {
      echo_control_mobile_->ProcessRenderAudio(aecm_queue_.capture_side);
    }
  }
  if (agc_queue_.queue) {
    while (agc_queue_.queue->Remove(&agc_queue_.capture_side)) {
      gain_control_->ProcessRenderAudio(agc_queue_.capture_side);
    }
  }
  if (echo_detector_queue_.queue) {
    while (echo_detector_queue_.queue->Remove(&echo_detector_queue_.capture_side)) {
      echo_detector_->AnalyzeRenderAudio(echo_detector_queue_.capture_side.data(),
                                         echo_detector_queue_.capture_side.size());
    }
  }
}

template <typename T>
void AudioProcessingImpl::InsertRenderElement(RenderSignalQueue<T>* queue) {
  if (queue->queue->Insert(&queue->render_side)) return;
  {
    rtc::ScopedMutexLock capture(&capture_lock_);
    EmptyRenderQueues();
  }
  if (queue->queue->Insert(&queue->render_side)) return;
  dropped_render_elements_.fetch_add(1, std::memory_order_relaxed);
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "Render analysis queue full; frame analysis dropped";
}

int AudioProcessingImpl::SetStreamDelayMs(int delay) {
  rtc::ScopedMutexLock capture(&capture_lock_);
  delay_set_.store(true);
  const int64_t wanted = static_cast<int64_t>(delay) + delay_offset_ms_;
  const int64_t clamped = std::min<int64_t>(kMaxStreamDelayMs, std::max<int64_t>(0, wanted));
  stream_delay_ms_.store(static_cast<int>(clamped));
  return clamped == wanted ? kNoError : kBadStreamParameterWarning;
}

int AudioProcessingImpl::StreamDelayMs() const { return stream_delay_ms_.load(); }
bool AudioProcessingImpl::StreamDelayWasSet() const { return delay_set_.load(); }

void AudioProcessingImpl::SetStreamKeyPressed(bool key_pressed) {
  rtc::ScopedMutexLock capture(&capture_lock_);
  key_pressed_ = key_pressed;
}

void AudioProcessingImpl::SetDelayOffsetMs(int offset) {
  rtc::ScopedMutexLock capture(&capture_lock_);
  delay_offset_ms_ = offset;
}

int AudioProcessingImpl::DelayOffsetMs() const {
  rtc::ScopedMutexLock capture(&capture_lock_);
  return delay_offset_ms_;
}

int AudioProcessingImpl::ProcessStream(AudioFrame* frame) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioProcessing::ProcessStream_AudioFrame");
  {
    rtc::ScopedMutexLock capture(&capture_lock_);
    EmptyRenderQueues();
  }
  if (frame == nullptr) return kNullPointerError;
  if (!IsNativeRate(frame->sample_rate_hz_)) return kBadSampleRateError;
  if (!FrameFits(*frame)) return kBadNumberChannelsError;
  ProcessingFormats formats;
  bool force;
  {
    rtc::ScopedMutexLock capture(&capture_lock_);
    formats = api_formats_;
    force = UpdateSubmoduleStates();
  }
  formats.input_stream().set_sample_rate_hz(frame->sample_rate_hz_);
  formats.input_stream().set_num_channels(frame->num_channels_);
  formats.output_stream().set_sample_rate_hz(frame->sample_rate_hz_);
  formats.output_stream().set_num_channels(frame->num_channels_);
  {
    rtc::ScopedMutexLock render(&render_lock_);
    const int error = InitializeIfChanged(formats, force);
    if (error != kNoError) return error;
  }
  rtc::ScopedMutexLock capture(&capture_lock_);
  if (frame->samples_per_channel_ != api_formats_.input_stream().num_frames()) {
    return kBadDataLengthError;
  }
  const size_t samples = frame->samples_per_channel_ * frame->num_channels_;
  if (aec_dump_) {
    WriteConfigMessage(false);
    aec_dump_->AddCaptureInput(*frame);
    DumpCaptureState();
  }
  if (ApmDataDumper::dumpingEnabled()) {
    data_dumper_->dumpWav("near_in", frame->ReadSamples(), samples, frame->sample_rate_hz_,
                          frame->num_channels_);
  }
  capture_buffer_->DeinterleaveFrom(frame);
  const int error = ProcessCaptureStream();
  if (error != kNoError) return error;
  capture_buffer_->InterleaveTo(frame, CaptureMultiBandProcessing() || CaptureFullBandProcessing());
  if (aec_dump_) {
    aec_dump_->AddCaptureOutput(*frame);
    aec_dump_->WriteCaptureEvent();
  }
  if (ApmDataDumper::dumpingEnabled()) {
    data_dumper_->dumpWav("near_out", frame->ReadSamples(), samples, frame->sample_rate_hz_,
                          frame->num_channels_);
  }
  return kNoError;
}

int AudioProcessingImpl::ProcessStream(const float* const* src, size_t samples_per_channel,
                                       int input_sample_rate_hz, ChannelLayout input_layout,
                                       int output_sample_rate_hz, ChannelLayout output_layout,
                                       float* const* dest) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioProcessing::ProcessStream_ChannelLayout");
  StreamConfig input;
  StreamConfig output;
  {
    rtc::ScopedMutexLock capture(&capture_lock_);
    input = api_formats_.input_stream();
    output = api_formats_.output_stream();
  }
  input.set_sample_rate_hz(input_sample_rate_hz);
  input.set_num_channels(ChannelsFromLayout(input_layout));
  input.set_has_keyboard(LayoutHasKeyboard(input_layout));
  output.set_sample_rate_hz(output_sample_rate_hz);
  output.set_num_channels(ChannelsFromLayout(output_layout));
  output.set_has_keyboard(LayoutHasKeyboard(output_layout));
  if (samples_per_channel != input.num_frames()) {
    return kBadDataLengthError;
  }
  return ProcessStreamLocked(src, input, output, dest);
}

int AudioProcessingImpl::ProcessStream(const float* const* src, const StreamConfig& input_config,
                                       const StreamConfig& output_config, float* const* dest) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioProcessing::ProcessStream_StreamConfig");
  return ProcessStreamLocked(src, input_config, output_config, dest);
}

int AudioProcessingImpl::ProcessStreamLocked(const float* const* src,
                                             const StreamConfig& input_config,
                                             const StreamConfig& output_config,
                                             float* const* dest) {
  ProcessingFormats formats;
  bool force;
  {
    rtc::ScopedMutexLock capture(&capture_lock_);
    EmptyRenderQueues();
    if (src == nullptr || dest == nullptr) return kNullPointerError;
    formats = api_formats_;
    force = UpdateSubmoduleStates();
  }
  formats.input_stream() = input_config;
  formats.output_stream() = output_config;
  {
    rtc::ScopedMutexLock render(&render_lock_);
    const int error = InitializeIfChanged(formats, force);
    if (error != kNoError) return error;
  }
  rtc::ScopedMutexLock capture(&capture_lock_);
  const StreamConfig& input = api_formats_.input_stream();
  const StreamConfig& output = api_formats_.output_stream();
  if (aec_dump_) {
    WriteConfigMessage(false);
    aec_dump_->AddCaptureInput(src, input.num_channels(), input.num_frames());
    DumpCaptureState();
  }
  capture_buffer_->CopyFrom(src, input);
  const int error = ProcessCaptureStream();
  if (error != kNoError) return error;
  capture_buffer_->CopyTo(output, dest);
  if (aec_dump_) {
    aec_dump_->AddCaptureOutput(dest, output.num_channels(), output.num_frames());
    aec_dump_->WriteCaptureEvent();
  }
  return kNoError;
}

int AudioProcessingImpl::ProcessCaptureStream() {
  DrainCaptureRuntimeSettings();
  UpdateDelayJumps();
  AudioBuffer* capture = capture_buffer_.get();
  if (pre_amplifier_) {
    FloatFrameView frame;
    frame.channels = capture->MutableChannelsFloat();
    frame.num_channels = capture->ChannelCount();
    frame.samples_per_channel = capture->FrameCount();
    pre_amplifier_->apply(frame);
  }

  capture_input_rms_.Analyze(capture->Channels16()[0], capture->FrameCount());
  const bool report_levels = ++level_interval_counter_ == kLevelReportInterval;
  if (report_levels) {
    level_interval_counter_ = 0;
    ReportLevels(&capture_input_rms_, true);
  }

  if (echo_controller_) {
    const int level = gain_control()->stream_analog_level();
    echo_path_gain_change_ = previous_analog_level_ != -1 && level != previous_analog_level_;
    previous_analog_level_ = level;
    echo_controller_->AnalyzeCapture(capture);
  }
  const bool voice_source = effect_filters_->is_enabled() || pitch_smoother_->IsActive();
  const bool run_manager = agc_manager_ && (gain_control_->is_enabled() || voice_source);
  if (run_manager) {
    agc_manager_->AnalyzePreProcess(capture->Channels16()[0], capture->ChannelCount(),
                                    capture->FrameCount());
  }
  const bool multi_band_rate = IsMultiBandRate(capture_processing_format_.sample_rate_hz());
  if (CaptureBandSplitting() && multi_band_rate) capture->SplitBands();
  if (echo_controller_) capture->SetChannelCount(1);
  if (low_cut_filter_ && !echo_controller_) low_cut_filter_->Process(capture);

  int error = gain_control_->AnalyzeCaptureAudio(capture);
  if (error != kNoError) return error;
  noise_suppression_->SetMusicProbability(music_detection_->MusicProbability());
  noise_suppression_->AnalyzeCaptureAudio(capture);

  const bool delay_set = delay_set_.load();
  const int stream_delay_ms = stream_delay_ms_.load();
  if (echo_cancellation_->is_enabled() && !echo_controller_ && !delay_set) {
    return kStreamParameterNotSetError;
  }
  if (echo_controller_) {
    if (delay_set) echo_controller_->SetAudioBufferDelay(stream_delay_ms);
    echo_controller_->ProcessCapture(capture, echo_path_gain_change_);
  } else {
    const uint8_t flags[3] = {static_cast<uint8_t>(music_detection_->MusicProbability() > 0.75f), 0,
                              static_cast<uint8_t>(echo_canceller_aux_flag_)};
    error = echo_cancellation_->ProcessCaptureAudio(capture, stream_delay_ms, flags);
    if (error != kNoError) return error;
  }
  if (echo_control_mobile_->is_enabled() && noise_suppression_->is_enabled()) {
    capture->SaveLowBandReference();
  }
  music_detection_->ProcessCaptureAudio(capture);
  noise_suppression_->ProcessCaptureAudio(capture);
  if (ApmDataDumper::dumpingEnabled()) {
    data_dumper_->dumpRateTaggedWav("af_ns", capture->Bands16(0)[0],
                                    capture->ChannelCount() * capture->FramesPerBand(), 16000, 1);
  }
  if (echo_control_mobile_->is_enabled() && !delay_set) return kStreamParameterNotSetError;
  if (!echo_controller_ && !echo_cancellation_->is_enabled()) {
    error = echo_control_mobile_->ProcessCaptureAudio(capture, stream_delay_ms);
    if (error != kNoError) return error;
  }
  if (config_.tone_remover.enabled && noise_suppression_->is_enabled()) {
    error = tone_remover_->Analyze(noise_suppression_->NoiseEstimate());
    if (error != kNoError) return error;
    error = tone_remover_->Process(capture);
    if (error != kNoError) return error;
  }
  voice_detection_->ProcessCaptureAudio(capture);
  if (run_manager) {
    agc_manager_->Process(capture->Bands16(0)[0], capture->FramesPerBand(), split_rate_hz_);
  }
  error = gain_control_->ProcessCaptureAudio(capture, echo_cancellation_->stream_has_echo());
  if (error != kNoError) return error;
  if (ApmDataDumper::dumpingEnabled()) {
    data_dumper_->dumpRateTaggedWav("af_agc", capture->Bands16(0)[0],
                                    capture->ChannelCount() * capture->FramesPerBand(), 16000, 1);
  }
  const float manager_voice_probability = agc_manager_ ? agc_manager_->voice_probability() : 1.0f;
  const float source_voice_probability =
      voice_source && agc_manager_ ? agc_manager_->voice_probability() : 0.0f;
  error = effect_filters_->ProcessCaptureAudio(capture, source_voice_probability);
  if (error != kNoError) return error;

  if (CaptureMultiBandProcessing() && multi_band_rate) capture->MergeBands();
  if (config_.residual_echo_detector.enabled) {
    echo_detector_->AnalyzeCaptureAudio(capture->ChannelsFloat()[0], capture->FrameCount());
  }
  if (transient_suppressor_enabled_ && transient_suppressor_) {
    const float* low_band = capture->BandsFloat(0)[0];
    float* full_band = capture->MutableChannelsFloat()[0];
    transient_suppressor_->Suppress(full_band, capture->FrameCount(), capture->ChannelCount(),
                                    low_band, capture->FramesPerBand(), capture->KeyboardChannel(),
                                    capture->KeyboardFrameCount(), manager_voice_probability,
                                    key_pressed_);
  }
  if (config_.gain_controller2.enabled) {
    gain_controller2_->NotifyAnalogLevel(gain_control()->stream_analog_level());
    gain_controller2_->Process(capture);
  }
  if (pitch_smoother_->IsActive()) {
    error = pitch_smoother_->Process(
        capture, voice_source && agc_manager_ ? agc_manager_->voice_probability() : 1.0f);
    if (error != kNoError) return error;
  }
  if (capture_post_processor_) capture_post_processor_->Process(capture);
  ApplyCaptureGain(capture_gain_factor_, capture);
  level_estimator_->ProcessStream(capture);
  capture_output_rms_.Analyze(capture->Channels16()[0], capture->FrameCount());
  if (report_levels) ReportLevels(&capture_output_rms_, false);
  PostStatistics();
  delay_set_.store(false);
  return kNoError;
}

int AudioProcessingImpl::ProcessReverseStream(AudioFrame* frame) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioProcessing::ProcessReverseStream_AudioFrame");
  rtc::ScopedMutexLock render(&render_lock_);
  if (frame == nullptr) return kNullPointerError;
  if (!IsNativeRate(frame->sample_rate_hz_)) return kBadSampleRateError;
  if (!FrameFits(*frame)) return kBadNumberChannelsError;
  ProcessingFormats formats = api_formats_;
  formats.reverse_input_stream() = StreamConfig(frame->sample_rate_hz_, frame->num_channels_);
  formats.reverse_output_stream() = formats.reverse_input_stream();
  const int error = InitializeIfChanged(formats, false);
  if (error != kNoError) return error;
  if (frame->samples_per_channel_ != api_formats_.reverse_input_stream().num_frames()) {
    return kBadDataLengthError;
  }
  if (aec_dump_) aec_dump_->WriteRenderEvent(*frame);
  if (ApmDataDumper::dumpingEnabled()) {
    data_dumper_->dumpWav("far_in", frame->ReadSamples(),
                          frame->samples_per_channel_ * frame->num_channels_,
                          frame->sample_rate_hz_, frame->num_channels_);
  }
  render_buffer_->DeinterleaveFrom(frame);
  ProcessRenderStream();
  render_buffer_->InterleaveTo(frame, render_pre_processor_ != nullptr);
  return kNoError;
}

int AudioProcessingImpl::AnalyzeReverseStream(const float* const* data, size_t samples_per_channel,
                                              int sample_rate_hz, ChannelLayout layout) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioProcessing::AnalyzeReverseStream_ChannelLayout");
  rtc::ScopedMutexLock render(&render_lock_);
  const StreamConfig config(sample_rate_hz, ChannelsFromLayout(layout), LayoutHasKeyboard(layout));
  if (samples_per_channel != config.num_frames()) {
    return kBadDataLengthError;
  }
  if (data == nullptr) return kNullPointerError;
  if (config.num_channels() == 0) return kBadNumberChannelsError;
  return ProcessReverseFloat(data, config, config);
}

int AudioProcessingImpl::ProcessReverseStream(const float* const* src,
                                              const StreamConfig& input_config,
                                              const StreamConfig& output_config,
                                              float* const* dest) {
  rtc::ScopedTraceEvent trace("webrtc", "AudioProcessing::ProcessReverseStream_StreamConfig");
  rtc::ScopedMutexLock render(&render_lock_);
  if (src == nullptr || dest == nullptr) return kNullPointerError;
  if (input_config.num_channels() == 0) return kBadNumberChannelsError;
  const int error = ProcessReverseFloat(src, input_config, output_config);
  if (error != kNoError) return error;
  const StreamConfig& input = api_formats_.reverse_input_stream();
  const StreamConfig& output = api_formats_.reverse_output_stream();
  if (render_pre_processor_) {
    render_buffer_->CopyTo(output, dest);
  } else if (input == output) {
    for (size_t ch = 0; ch < input.num_channels(); ++ch) {
      if (src[ch] != dest[ch]) std::memcpy(dest[ch], src[ch], input.num_frames() * sizeof(float));
    }
  } else if (render_converter_) {
    render_converter_->Convert(src, input.num_samples(), dest, output.num_samples());
  }
  return kNoError;
}

int AudioProcessingImpl::ProcessReverseFloat(const float* const* src,
                                             const StreamConfig& input_config,
                                             const StreamConfig& output_config) {
  ProcessingFormats formats = api_formats_;
  formats.reverse_input_stream() = input_config;
  formats.reverse_output_stream() = output_config;
  const int error = InitializeIfChanged(formats, false);
  if (error != kNoError) return error;
  const StreamConfig& input = api_formats_.reverse_input_stream();
  if (aec_dump_) aec_dump_->WriteRenderEvent(src, input.num_channels(), input.num_frames());
  render_buffer_->CopyFrom(src, input);
  return ProcessRenderStream();
}

int AudioProcessingImpl::ProcessRenderStream() {
  DrainRenderRuntimeSettings();
  AudioBuffer* render = render_buffer_.get();
  if (render_pre_processor_) render_pre_processor_->Process(render);
  render_rms_.Analyze(render->Channels16()[0], render->FrameCount());
  if (++render_interval_counter_ == kLevelReportInterval) {
    render_interval_counter_ = 0;
    rtc::ScopedMutexLock stats(&stats_lock_);
    stats_.render_level = render_rms_.Average();
  }
  const float* full_band = render->ChannelsFloat()[0];
  const size_t count = std::min(render->FrameCount(), echo_detector_queue_.element_capacity);
  echo_detector_queue_.render_side.assign(full_band, full_band + count);
  InsertRenderElement(&echo_detector_queue_);
  if (render_band_analysis_) {
    if (IsMultiBandRate(render_processing_format_.sample_rate_hz())) render->SplitBands();
    echo_cancellation_->PackRenderAudio(*render, &aec_queue_.render_side);
    InsertRenderElement(&aec_queue_);
    echo_control_mobile_->PackRenderAudio(*render, &aecm_queue_.render_side);
    InsertRenderElement(&aecm_queue_);
    if (!use_agc_manager_) {
      gain_control_->PackRenderAudio(*render, &agc_queue_.render_side);
      InsertRenderElement(&agc_queue_);
    }
  }
  if (echo_controller_) echo_controller_->AnalyzeRender(render);
  return kNoError;
}

// Statistics.

void AudioProcessingImpl::ReportLevels(RmsLevel* meter, bool input) {
  static std::atomic<metrics::RtcHistogram*> input_average{nullptr};
  static std::atomic<metrics::RtcHistogram*> input_peak{nullptr};
  static std::atomic<metrics::RtcHistogram*> output_average{nullptr};
  static std::atomic<metrics::RtcHistogram*> output_peak{nullptr};
  const RmsLevel::Levels levels = meter->AverageAndPeak();
  if (input) {
    metrics::HistogramAddCounts(&input_average, "WebRTC.Audio.ApmCaptureInputLevelAverageRms", 1,
                                127, 64, levels.average);
    metrics::HistogramAddCounts(&input_peak, "WebRTC.Audio.ApmCaptureInputLevelPeakRms", 1, 127, 64,
                                levels.peak);
  } else {
    metrics::HistogramAddCounts(&output_average, "WebRTC.Audio.ApmCaptureOutputLevelAverageRms", 1,
                                127, 64, levels.average);
    metrics::HistogramAddCounts(&output_peak, "WebRTC.Audio.ApmCaptureOutputLevelPeakRms", 1, 127,
                                64, levels.peak);
  }
  rtc::ScopedMutexLock stats(&stats_lock_);
  if (input) {
    stats_.input_level = levels.average;
  } else {
    stats_.output_level = levels.average;
  }
}

void AudioProcessingImpl::PostStatistics() {
  ApmStatistics snapshot;
  {
    rtc::ScopedMutexLock stats(&stats_lock_);
    if (echo_controller_) {
      const EchoControl::Metrics metrics = echo_controller_->GetMetrics();
      stats_.echo_return_loss = metrics.echo_return_loss;
      stats_.echo_return_loss_enhancement = metrics.echo_return_loss_enhancement;
      stats_.delay_ms = metrics.delay_ms;
    } else {
      echo_cancellation_->GetStatistics(&stats_);
    }
    if (config_.residual_echo_detector.enabled) {
      const EchoDetector::Metrics metrics = echo_detector_->GetMetrics();
      stats_.residual_echo_likelihood = metrics.echo_likelihood;
      stats_.residual_echo_likelihood_recent_max = metrics.echo_likelihood_recent_max;
    }
    int median = 0;
    int deviation = 0;
    float fraction_poor = 0.0f;
    if (echo_cancellation_->GetDelayMetrics(&median, &deviation, &fraction_poor) == 0) {
      if (median >= 0) stats_.delay_median_ms = median;
      if (deviation >= 0) stats_.delay_standard_deviation_ms = deviation;
    }
    snapshot = stats_;
  }
  std::lock_guard<std::mutex> queue(reporter_queue_mutex_);
  if (reporter_queue_full_) return;
  reporter_queued_ = snapshot;
  reporter_queue_full_ = true;
}

ApmStatistics AudioProcessingImpl::GetStatistics() {
  ApmStatistics queued;
  bool have_queued = false;
  {
    std::lock_guard<std::mutex> queue(reporter_queue_mutex_);
    if (reporter_queue_full_) {
      queued = reporter_queued_;
      reporter_queue_full_ = false;
      have_queued = true;
    }
  }
  std::lock_guard<std::mutex> cache(reporter_cache_mutex_);
  if (have_queued) reporter_cached_ = queued;
  return reporter_cached_;
}

ApmStatistics AudioProcessingImpl::GetStatistics(bool /*has_remote_tracks*/) {
  return GetStatistics();
}

void AudioProcessingImpl::UpdateDelayJumps() {
  if (!echo_cancellation_->is_enabled()) return;
  static std::atomic<metrics::RtcHistogram*> stream_jump{nullptr};
  static std::atomic<metrics::RtcHistogram*> system_jump{nullptr};
  if (echo_cancellation_->stream_has_echo()) {
    if (stream_delay_jumps_ == -1) stream_delay_jumps_ = 0;
    if (aec_system_delay_jumps_ == -1) aec_system_delay_jumps_ = 0;
  }
  CountDelayJump(&stream_jump, "WebRTC.Audio.PlatformReportedStreamDelayJump",
                 stream_delay_ms_.load(), &last_stream_delay_ms_, &stream_delay_jumps_);
  const int samples_per_ms = split_rate_hz_ / 1000;
  CountDelayJump(&system_jump, "WebRTC.Audio.AecSystemDelayJump",
                 echo_cancellation_->GetSystemDelayInSamples() / samples_per_ms,
                 &last_aec_system_delay_ms_, &aec_system_delay_jumps_);
}

void AudioProcessingImpl::ReportCallEndHistograms() {
  rtc::ScopedMutexLock render(&render_lock_);
  rtc::ScopedMutexLock capture(&capture_lock_);
  if (stream_delay_jumps_ >= 0) {
    AddEnumeration("WebRTC.Audio.NumOfPlatformReportedStreamDelayJumps", stream_delay_jumps_);
  }
  stream_delay_jumps_ = -1;
  last_stream_delay_ms_ = 0;
  if (aec_system_delay_jumps_ >= 0) {
    AddEnumeration("WebRTC.Audio.NumOfAecSystemDelayJumps", aec_system_delay_jumps_);
  }
  aec_system_delay_jumps_ = -1;
  last_aec_system_delay_ms_ = 0;
}

// Debug dump.

void AudioProcessingImpl::AttachAecDump(std::unique_ptr<AecDumpWriter> writer) {
  if (!writer) return;
  std::unique_ptr<AecDumpWriter> previous;
  {
    rtc::ScopedMutexLock render(&render_lock_);
    rtc::ScopedMutexLock capture(&capture_lock_);
    previous = std::move(aec_dump_);
    aec_dump_ = std::move(writer);
    WriteConfigMessage(true);
    WriteInitMessage();
  }
}

void AudioProcessingImpl::DetachAecDump() {
  std::unique_ptr<AecDumpWriter> previous;
  {
    rtc::ScopedMutexLock render(&render_lock_);
    rtc::ScopedMutexLock capture(&capture_lock_);
    previous = std::move(aec_dump_);
  }
}

void AudioProcessingImpl::WriteInitMessage() {
  aec_dump_->WriteInitEvent(api_formats_, rtc::WallClockMillis());
}

void AudioProcessingImpl::DumpCaptureState() {
  aec_dump_->AddProcessingState(stream_delay_ms_.load(), echo_cancellation_->stream_drift_samples(),
                                gain_control()->stream_analog_level(), key_pressed_);
}

void AudioProcessingImpl::WriteConfigMessage(bool forced) {
  if (!aec_dump_) return;
  ApmDumpConfig config;
  config.experiments = echo_cancellation_->GetExperimentsDescription();
  if (agc_clipped_level_min_ != 170) config.experiments += "AgcClippingLevelExperiment;";
  if (echo_controller_) config.experiments += "EchoController;";
  if (config_.gain_controller2.enabled) config.experiments += "GainController2;";
  config.echo_cancellation_enabled = echo_cancellation_->is_enabled();
  config.echo_delay_agnostic_enabled = echo_cancellation_->is_delay_agnostic_enabled();
  config.echo_drift_compensation_enabled = echo_cancellation_->is_drift_compensation_enabled();
  config.echo_extended_filter_enabled = echo_cancellation_->is_extended_filter_enabled();
  config.echo_suppression_level = echo_cancellation_->suppression_level();
  config.mobile_echo_control_enabled = echo_control_mobile_->is_enabled();
  config.mobile_echo_comfort_noise_enabled = echo_control_mobile_->is_comfort_noise_enabled();
  config.mobile_echo_routing_mode = echo_control_mobile_->routing_mode();
  config.gain_control_enabled = gain_control_->is_enabled();
  config.gain_control_mode = gain_control_->mode();
  config.gain_control_limiter_enabled = gain_control_->is_limiter_enabled();
  config.gain_control_manager_enabled = use_agc_manager_;
  config.high_pass_filter_enabled = config_.high_pass_filter.enabled;
  config.noise_suppression_enabled = noise_suppression_->is_enabled();
  config.noise_suppression_level = noise_suppression_->level();
  config.transient_suppression_enabled = transient_suppressor_enabled_;
  config.intelligibility_enabled = intelligibility_enabled_;
  config.pre_amplifier_enabled = config_.pre_amplifier.enabled;
  config.pre_amplifier_gain = config_.pre_amplifier.fixed_gain_factor;
  if (!forced && config == last_dump_config_) return;
  aec_dump_->WriteConfigEvent(config);
  last_dump_config_ = config;
}

// Submodule accessors.

EchoCancellation* AudioProcessingImpl::echo_cancellation() const {
  return echo_cancellation_proxy_.get();
}
EchoControlMobile* AudioProcessingImpl::echo_control_mobile() const {
  return echo_control_mobile_proxy_.get();
}
GainControl* AudioProcessingImpl::gain_control() const {
  if (use_agc_manager_) return gain_control_for_agc_manager_.get();
  return gain_control_.get();
}
HighPassFilter* AudioProcessingImpl::high_pass_filter() const {
  return high_pass_filter_control_.get();
}
LevelEstimator* AudioProcessingImpl::level_estimator() const { return level_estimator_.get(); }
NoiseSuppression* AudioProcessingImpl::noise_suppression() const {
  return noise_suppression_.get();
}
VoiceDetection* AudioProcessingImpl::voice_detection() const { return voice_detection_.get(); }
MusicDetection* AudioProcessingImpl::music_detection() const { return music_detection_.get(); }
EffectFilters* AudioProcessingImpl::effect_filters() const { return effect_filters_.get(); }

// Builder.

ApmBuilder::ApmBuilder() = default;

ApmBuilder::~ApmBuilder() {
  if (echo_detector_ != nullptr) echo_detector_->Release();
}

ApmBuilder& ApmBuilder::SetEchoControllerFactory(std::unique_ptr<EchoControlFactory> factory) {
  echo_control_factory_ = std::move(factory);
  return *this;
}

ApmBuilder& ApmBuilder::SetCapturePostProcessing(std::unique_ptr<CustomProcessing> processing) {
  capture_post_processing_ = std::move(processing);
  return *this;
}

ApmBuilder& ApmBuilder::SetRenderPreProcessing(std::unique_ptr<CustomProcessing> processing) {
  render_pre_processing_ = std::move(processing);
  return *this;
}

ApmBuilder& ApmBuilder::SetEchoDetector(EchoDetector* detector) {
  if (detector != nullptr) detector->AddRef();
  if (echo_detector_ != nullptr) echo_detector_->Release();
  echo_detector_ = detector;
  return *this;
}

AudioProcessing* ApmBuilder::Create() {
  KeyedOptionMap options;
  return Create(options);
}

AudioProcessing* ApmBuilder::Create(const KeyedOptionMap& options) {
  auto* apm = new rtc::RefCountedObject<AudioProcessingImpl>(
      options, std::move(capture_post_processing_), std::move(render_pre_processing_),
      std::move(echo_control_factory_), echo_detector_);
  if (apm->InitializeOnCreate() != AudioProcessing::kNoError) {
    apm->AddRef();
    apm->Release();
    return nullptr;
  }
  return apm;
}

}  // namespace webrtc
