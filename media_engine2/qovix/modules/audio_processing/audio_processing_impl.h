#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_

// The audio processing module: this implementation with its buffers, capture
// and render paths and debug dumps (audio_buffer.h, logging/, debug_dump/), and
// its submodules (apm_submodules.h): noise suppression
// (noise_suppression_impl.h over ns/), voice, music and typing detection
// (voice_detection_impl.h, music_detection_impl.h with music/,
// typing_detection.h), the desktop echo canceller (echo_cancellation_impl.h
// over aec/), the mobile one (echo_control_mobile_impl.h over aecm/), gain
// control (gain_control_impl.h over agc/ and agc/legacy/) and gain controller 2
// (gain_controller2.h over agc2/), the tone remover (tone/) and the transient
// suppressor (transient/).
// Thread: capture on the recording thread under the capture lock, render
// analysis on the playout thread under the render lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/agc2/frame_gain_applier.h"
#include "media_engine2/qovix/modules/audio_processing/apm_submodules.h"
#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"
#include "media_engine2/qovix/modules/audio_processing/rms_level.h"
#include "media_engine2/qovix/modules/audio_processing/swap_queue.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class ApmDataDumper;
class AudioBuffer;
class AudioConverter;

// The audio processing module.
// Thread: the recording thread runs the capture entry points under the
// capture lock, the playout thread the render entry points under the render
// lock; configuration calls take both (render first).
class AudioProcessingImpl : public AudioProcessing {
 public:
  // `submodules` makes the submodules (null: the inert shells).
  AudioProcessingImpl(const KeyedOptionMap& options,
                      std::unique_ptr<CustomProcessing> capture_post_processor,
                      std::unique_ptr<CustomProcessing> render_pre_processor,
                      std::unique_ptr<EchoControlFactory> echo_control_factory,
                      EchoDetector* echo_detector,
                      std::unique_ptr<ApmSubmoduleFactory> submodules = nullptr);

  int Initialize() override;
  int Initialize(const ProcessingFormats& formats) override;
  int Initialize(int capture_input_sample_rate_hz, int capture_output_sample_rate_hz,
                 int render_sample_rate_hz, ChannelLayout capture_input_layout,
                 ChannelLayout capture_output_layout, ChannelLayout render_input_layout) override;
  void ApplyConfig(const ApmConfig& config) override;
  void SetExtraOptions(const KeyedOptionMap& options) override;

  int ProcessingRateHz() const override;
  int SplitRateHz() const override;
  size_t InputChannelCount() const override;
  size_t ProcessingChannelCount() const override;
  size_t OutputChannelCount() const override;
  size_t RenderChannelCount() const override;

  void SetCaptureMuted(bool muted) override;
  void SetRuntimeSetting(const RuntimeSetting& setting) override;

  int ProcessStream(AudioFrame* frame) override;
  int ProcessStream(const float* const* src, size_t samples_per_channel, int input_sample_rate_hz,
                    ChannelLayout input_layout, int output_sample_rate_hz,
                    ChannelLayout output_layout, float* const* dest) override;
  int ProcessStream(const float* const* src, const StreamConfig& input_config,
                    const StreamConfig& output_config, float* const* dest) override;
  int ProcessReverseStream(AudioFrame* frame) override;
  int AnalyzeReverseStream(const float* const* data, size_t samples_per_channel, int sample_rate_hz,
                           ChannelLayout layout) override;
  int ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                           const StreamConfig& output_config, float* const* dest) override;

  int SetStreamDelayMs(int delay) override;
  int StreamDelayMs() const override;
  bool StreamDelayWasSet() const override;
  void SetStreamKeyPressed(bool key_pressed) override;
  void SetDelayOffsetMs(int offset) override;
  int DelayOffsetMs() const override;

  void AttachAecDump(std::unique_ptr<AecDumpWriter> writer) override;
  void DetachAecDump() override;
  void ReportCallEndHistograms() override;
  ApmStatistics GetStatistics() override;
  ApmStatistics GetStatistics(bool has_remote_tracks) override;

  EchoCancellation* echo_cancellation() const override;
  EchoControlMobile* echo_control_mobile() const override;
  GainControl* gain_control() const override;
  HighPassFilter* high_pass_filter() const override;
  LevelEstimator* level_estimator() const override;
  NoiseSuppression* noise_suppression() const override;
  VoiceDetection* voice_detection() const override;
  MusicDetection* music_detection() const override;
  EffectFilters* effect_filters() const override;
  float* capture_gain_factor() override { return &capture_gain_factor_; }
  ApmConfig GetConfig() const override;

  // Callers hold both locks.
  int InitializeUnderLocks();
  // The builder's first initialisation: takes both locks.
  int InitializeOnCreate();

  int instance_index() const { return instance_index_; }
  // Render analysis elements dropped because a queue stayed full.
  uint64_t dropped_render_elements() const {
    return dropped_render_elements_.load(std::memory_order_relaxed);
  }

 protected:
  ~AudioProcessingImpl() override;

 private:
  class HighPassFilterControl;
  struct SubmoduleStates {
    bool low_cut_filter = false;
    bool echo_cancellation = false;
    bool mobile_echo_control = false;
    bool residual_echo_detector = false;
    bool noise_suppression = false;
    bool intelligibility = false;
    bool gain_control = false;
    bool gain_controller2 = false;
    bool pre_amplifier = false;
    bool echo_controller = false;
    bool voice_detection = false;
    bool level_estimator = false;
    bool transient_suppressor = false;
    bool music_detection = false;
    bool operator!=(const SubmoduleStates& other) const;
  };

  bool UpdateSubmoduleStates();
  bool CaptureMultiBandProcessing() const;
  bool CaptureBandSplitting() const;
  bool CaptureFullBandProcessing() const;
  bool RenderBandAnalysis() const;

  int InitializeLocked(const ProcessingFormats& formats);
  int InitializeIfChanged(const ProcessingFormats& formats, bool force);
  void InitializeTransientSuppressor();
  void InitializeLowCutFilter();
  void AllocateRenderQueues();
  void PublishFormats();

  int ProcessCaptureStream();
  int ProcessRenderStream();
  void EmptyRenderQueues();
  void DrainCaptureRuntimeSettings();
  void DrainRenderRuntimeSettings();
  template <typename T>
  void InsertRenderElement(RenderSignalQueue<T>* queue);
  void EnqueueRuntimeSetting(SwapQueue<RuntimeSetting>* queue, const RuntimeSetting& setting);
  int ProcessStreamLocked(const float* const* src, const StreamConfig& input_config,
                          const StreamConfig& output_config, float* const* dest);
  int ProcessReverseFloat(const float* const* src, const StreamConfig& input_config,
                          const StreamConfig& output_config);

  // Statistics and the debug dump.
  void UpdateDelayJumps();
  void PostStatistics();
  void ReportLevels(RmsLevel* meter, bool input);
  void WriteConfigMessage(bool forced);
  void WriteInitMessage();
  void DumpCaptureState();

  const int instance_index_;
  std::unique_ptr<ApmDataDumper> data_dumper_;
  SwapQueue<RuntimeSetting> capture_runtime_settings_;
  SwapQueue<RuntimeSetting> render_runtime_settings_;

  mutable rtc::Mutex render_lock_;
  mutable rtc::Mutex capture_lock_;
  mutable rtc::Mutex stats_lock_;

  std::unique_ptr<ApmSubmoduleFactory> factory_;
  std::unique_ptr<EchoControlFactory> echo_control_factory_;
  std::unique_ptr<CustomProcessing> capture_post_processor_;
  std::unique_ptr<CustomProcessing> render_pre_processor_;
  std::unique_ptr<HighPassFilterControl> high_pass_filter_control_;

  ApmConfig config_;
  SubmoduleStates states_;
  bool first_update_ = true;
  bool echo_controller_unavailable_ = false;
  // Render band analysis as of the last initialisation: the render path reads
  // this, the capture path refreshes the states themselves.
  bool render_band_analysis_ = false;

  // Option 8 (the gain control manager) and option 11.
  bool use_agc_manager_ = false;
  int agc_startup_min_volume_ = 0;
  int agc_clipped_level_min_ = 0;
  bool intelligibility_enabled_ = false;
  bool transient_suppressor_enabled_ = false;

  // Formats: the API formats and the render processing format.
  ProcessingFormats api_formats_;
  StreamConfig render_processing_format_;
  StreamConfig capture_processing_format_;
  int split_rate_hz_ = 16000;
  // Copies of the getters' values, read from any thread without a lock.
  std::atomic<int> processing_rate_published_{16000};
  std::atomic<int> split_rate_published_{16000};
  std::atomic<size_t> input_channels_published_{1};
  std::atomic<size_t> output_channels_published_{1};
  std::atomic<size_t> render_channels_published_{1};
  std::atomic<bool> echo_controller_published_{false};

  // Capture state.
  std::atomic<int> stream_delay_ms_{0};
  std::atomic<bool> delay_set_{false};
  int delay_offset_ms_ = 0;
  bool capture_muted_ = false;
  bool key_pressed_ = false;
  bool echo_path_gain_change_ = false;
  int previous_analog_level_ = -1;
  bool echo_canceller_aux_flag_ = false;
  int level_interval_counter_ = 0;
  int render_interval_counter_ = 0;
  int last_stream_delay_ms_ = 0;
  int last_aec_system_delay_ms_ = 0;
  int stream_delay_jumps_ = -1;
  int aec_system_delay_jumps_ = -1;
  float capture_gain_factor_ = 1.0f;
  // Present while the configuration enables it; set by ApplyConfig, used by
  // the capture path.
  std::unique_ptr<FrameGainApplier> pre_amplifier_;

  // Submodules.
  std::unique_ptr<EchoCancellationImpl> echo_cancellation_;
  std::unique_ptr<EchoCancellationProxy> echo_cancellation_proxy_;
  std::unique_ptr<EchoControlMobileImpl> echo_control_mobile_;
  std::unique_ptr<EchoControlMobileProxy> echo_control_mobile_proxy_;
  std::unique_ptr<GainControlImpl> gain_control_;
  std::unique_ptr<LevelEstimatorImpl> level_estimator_;
  std::unique_ptr<NoiseSuppressionImpl> noise_suppression_;
  std::unique_ptr<VoiceDetectionImpl> voice_detection_;
  std::unique_ptr<GainControlForAgcManager> gain_control_for_agc_manager_;
  std::unique_ptr<MusicDetectionImpl> music_detection_;
  std::unique_ptr<EffectFilterRegistry> effect_filters_;
  std::unique_ptr<ToneRemoverSubmodule> tone_remover_;
  std::unique_ptr<PitchSmoother> pitch_smoother_;
  std::unique_ptr<GainController2> gain_controller2_;
  std::unique_ptr<TransientSuppressor> transient_suppressor_;
  std::unique_ptr<LowCutFilter> low_cut_filter_;
  std::unique_ptr<AgcManager> agc_manager_;
  std::unique_ptr<EchoControl> echo_controller_;
  EchoDetector* echo_detector_ = nullptr;  // one reference held

  // Buffers and converters.
  std::unique_ptr<AudioBuffer> capture_buffer_;
  std::unique_ptr<AudioBuffer> render_buffer_;
  std::unique_ptr<AudioConverter> render_converter_;
  RmsLevel capture_input_rms_;
  RmsLevel capture_output_rms_;
  RmsLevel render_rms_;

  // Render analysis crossing to the capture thread: one queue per consumer
  // and one render-side and capture-side element each.
  RenderSignalQueue<float> aec_queue_;
  RenderSignalQueue<int16_t> aecm_queue_;
  RenderSignalQueue<int16_t> agc_queue_;
  RenderSignalQueue<float> echo_detector_queue_;
  std::atomic<uint64_t> dropped_render_elements_{0};

  // Statistics: the working record (statistics lock) and the reporter's
  // one-slot queue and cached record, each under its own mutex.
  ApmStatistics stats_;
  std::mutex reporter_queue_mutex_;
  bool reporter_queue_full_ = false;
  ApmStatistics reporter_queued_;
  std::mutex reporter_cache_mutex_;
  ApmStatistics reporter_cached_;

  // Debug dump.
  std::unique_ptr<AecDumpWriter> aec_dump_;
  ApmDumpConfig last_dump_config_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_PROCESSING_IMPL_H_
