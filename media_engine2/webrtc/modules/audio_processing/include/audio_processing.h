#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_

// This folder holds the processing module's face, its records other parts read
// (audio_processing_statistics.h, aec_dump.h) and the voice activity detector
// of the gain control analysis with its pitch analysis (audio_processing/vad/);
// the module itself is ours, in media_engine2/qovix/modules/audio_processing/.
//
// The audio processing module: every 10 ms of captured audio passes it before
// encoding (ProcessStream, on the recording thread) and every 10 ms of played
// audio is analysed by it (ProcessReverseStream, on the playout thread) so
// that echo can be removed from the capture.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/audio_processing/include/aec_dump.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing_statistics.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {

class AudioBuffer;

// Public faces of the submodules.
// Thread: any for Enable and the getters.
struct AecCore;

// The desktop echo canceller. Setters return the module's codes (kNoError,
// kBadParameterError for a value out of range; a setter that reconfigures
// returns the reconfiguration's result).
class EchoCancellation {
 public:
  enum SuppressionLevel { kLowSuppression, kModerateSuppression, kHighSuppression };
  // The canceller's levels in dB (residual echo return loss, echo return
  // loss and its enhancement, the suppressor's attenuation), then the
  // fraction of blocks whose filter diverged.
  struct Metrics {
    struct Level {
      int instant;
      int average;
      int maximum;
      int minimum;
    };
    Level residual_echo_return_loss;
    Level echo_return_loss;
    Level echo_return_loss_enhancement;
    Level a_nlp;
    float divergent_filter_fraction;
  };
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual int enable_drift_compensation(bool enable) = 0;
  virtual bool is_drift_compensation_enabled() const = 0;
  // The drift of the coming capture frame; required for every frame while
  // drift compensation is on.
  virtual void set_stream_drift_samples(int drift) = 0;
  virtual int stream_drift_samples() const = 0;
  // 0..2 (kLowSuppression..kHighSuppression).
  virtual int set_suppression_level(int level) = 0;
  virtual SuppressionLevel suppression_level() const = 0;
  virtual bool stream_has_echo() const = 0;
  virtual int enable_metrics(bool enable) = 0;
  virtual bool are_metrics_enabled() const = 0;
  // kNullPointerError, kNotEnabledError, or the first canceller's metrics.
  virtual int GetMetrics(Metrics* metrics) const = 0;
  virtual int enable_delay_logging(bool enable) = 0;
  virtual bool is_delay_logging_enabled() const = 0;
  // Median and spread of the estimated delay in ms, and the fraction of
  // delays the filter cannot cover.
  virtual int GetDelayMetrics(int* median, int* std) const = 0;
  virtual int GetDelayMetrics(int* median, int* std, float* fraction_poor) const = 0;
  // 0..5, 0..2 and 0..4.
  virtual int set_scenario_level(int level) = 0;
  virtual int scenario_level() const = 0;
  virtual int set_delay_mode(int mode) = 0;
  virtual int delay_mode() const = 0;
  virtual int set_suppression_override(int value) = 0;
  virtual int suppression_override() const = 0;
  // The core of the first canceller while enabled, else null.
  virtual const AecCore* aec_core() const = 0;
  virtual bool is_delay_agnostic_enabled() const = 0;
  virtual bool is_extended_filter_enabled() const = 0;

 protected:
  virtual ~EchoCancellation() = default;
};

class EchoControlMobile {
 public:
  enum RoutingMode {
    kQuietEarpieceOrHeadset,
    kEarpiece,
    kLoudEarpiece,
    kSpeakerphone,
    kLoudSpeakerphone
  };
  // Only at processing rates up to 16 kHz (kBadSampleRateError above).
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // 0..4 (kBadParameterError above).
  virtual int set_routing_mode(int mode) = 0;
  virtual int routing_mode() const = 0;
  virtual int enable_comfort_noise(bool enable) = 0;
  virtual bool is_comfort_noise_enabled() const = 0;
  // The echo path is an opaque block of echo_path_size_bytes() bytes, read
  // back from a running canceller and loaded into new ones.
  static size_t echo_path_size_bytes() { return 130; }
  virtual int SetEchoPath(const void* echo_path, size_t size_bytes) = 0;
  virtual int GetEchoPath(void* echo_path, size_t size_bytes) const = 0;

 protected:
  virtual ~EchoControlMobile() = default;
};

class GainControl {
 public:
  enum Mode { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // The microphone level of the coming frame, within the analog limits
  // (kBadParameterError otherwise); required per frame in kAdaptiveAnalog.
  virtual int set_stream_analog_level(int level) = 0;
  // After a processed frame in kAdaptiveAnalog: the recommended level.
  virtual int stream_analog_level() const = 0;
  virtual int set_mode(Mode mode) = 0;
  virtual Mode mode() const = 0;
  // 0..31 dB below full scale.
  virtual int set_target_level_dbfs(int level) = 0;
  virtual int target_level_dbfs() const = 0;
  // 0..90 dB.
  virtual int set_compression_gain_db(int gain) = 0;
  virtual int compression_gain_db() const = 0;
  virtual int enable_limiter(bool enable) = 0;
  virtual bool is_limiter_enabled() const = 0;
  // 0 <= minimum <= maximum <= 65535.
  virtual int set_analog_level_limits(int minimum, int maximum) = 0;
  virtual int analog_level_minimum() const = 0;
  virtual int analog_level_maximum() const = 0;
  // The last processed frame was clipped and the level is already at its
  // lowest useful value.
  virtual bool stream_is_saturated() const = 0;
  // 0..5, mapped to scenarios {0, 1, 2, 3, 3, 0} for the gain control
  // manager.
  virtual int set_scenario_level(int level) = 0;
  virtual int scenario_level() const = 0;

 protected:
  virtual ~GainControl() = default;
};

class HighPassFilter {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool IsEnabled() const = 0;

 protected:
  virtual ~HighPassFilter() = default;
};

class LevelEstimator {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Level of the frames since the last call, 0 (full scale) to 127.
  virtual int RMS() = 0;

 protected:
  virtual ~LevelEstimator() = default;
};

class NoiseSuppression {
 public:
  // Any int is kept as set; values outside these suppress as kModerate.
  enum Level : int { kAutomatic = -1, kLow, kModerate, kHigh, kVeryHigh };
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  // Stores `level` as it is (0); kAutomatic lets the suppressor pick its
  // strength from the music probability.
  virtual int set_level(int level) = 0;
  virtual Level level() const = 0;
  // 0 to 5, mapped to suppressor scenarios {0, 1, 2, 3, 3, 0}; above 5 is
  // refused with kBadParameterError.
  virtual int set_scenario_level(int level) = 0;
  virtual int scenario_level() const = 0;
  // The suppressors' mean speech probability; 0 while disabled.
  virtual float speech_probability() const = 0;

 protected:
  virtual ~NoiseSuppression() = default;
};

class VoiceDetection {
 public:
  enum Likelihood : int {
    kVeryLowLikelihood = 0,
    kLowLikelihood,
    kModerateLikelihood,
    kHighLikelihood
  };
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual bool stream_has_voice() const = 0;
  // The application's own decision for the next frame, which is then not
  // analysed.
  virtual int set_stream_has_voice(bool has_voice) = 0;
  // Stored as it is; values outside the enum detect as kLowLikelihood.
  virtual int set_likelihood(int likelihood) = 0;
  virtual int likelihood() const = 0;
  // Only 10 ms frames are analysed: any other size is refused with
  // kBadParameterError and 10 is kept.
  virtual int set_frame_size_ms(int size) = 0;
  virtual int frame_size_ms() const = 0;

 protected:
  virtual ~VoiceDetection() = default;
};

class MusicDetection {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;
  virtual float MusicProbability() const = 0;

 protected:
  virtual ~MusicDetection() = default;
};

class EffectFilters {
 public:
  virtual int Enable(bool enable) = 0;
  virtual bool is_enabled() const = 0;

 protected:
  virtual ~EffectFilters() = default;
};

// An echo canceller supplied from outside the module (one per processing
// rate, made by its factory at every re-initialisation). Implemented by whoever
// builds the module with an echo controller of their own; the SDK has none.
class EchoControl {
 public:
  struct Metrics {
    double echo_return_loss = 0.0;
    double echo_return_loss_enhancement = 0.0;
    int delay_ms = 0;
  };
  virtual ~EchoControl() = default;
  virtual void AnalyzeRender(AudioBuffer* render) = 0;
  virtual void AnalyzeCapture(AudioBuffer* capture) = 0;
  virtual void ProcessCapture(AudioBuffer* capture, bool echo_path_gain_change) = 0;
  virtual Metrics GetMetrics() const = 0;
  virtual void SetAudioBufferDelay(int delay_ms) = 0;
};

class EchoControlFactory {
 public:
  virtual ~EchoControlFactory() = default;
  // Null means the module runs without an echo controller.
  virtual std::unique_ptr<EchoControl> Create(int sample_rate_hz) = 0;
};

// The echo controller factory of this platform's audio processing library.
// The library has no external echo controller, so Create returns null (logged
// once per process).
std::unique_ptr<EchoControlFactory> CreateSystemEchoControlFactory();

// A capture post-processor or render pre-processor, implemented by whoever
// builds the module with processing of their own (the SDK adds none).
class CustomProcessing {
 public:
  virtual ~CustomProcessing() = default;
  virtual void Initialize(int sample_rate_hz, size_t num_channels) = 0;
  virtual void Process(AudioBuffer* audio) = 0;
  virtual void SetRuntimeSetting(const RuntimeSetting& setting) = 0;
};

// Detects echo left in the capture after processing.
class EchoDetector : public rtc::RefCountInterface {
 public:
  struct Metrics {
    double echo_likelihood = 0.0;
    double echo_likelihood_recent_max = 0.0;
  };
  virtual void Initialize(int capture_sample_rate_hz, size_t num_capture_channels,
                          int render_sample_rate_hz, size_t num_render_channels) = 0;
  virtual void AnalyzeRenderAudio(const float* samples, size_t count) = 0;
  virtual void AnalyzeCaptureAudio(const float* samples, size_t count) = 0;
  virtual Metrics GetMetrics() const = 0;
};

class AudioProcessing : public rtc::RefCountInterface {
 public:
  enum Error {
    kNoError = 0,
    kUnspecifiedError = -1,
    kNullPointerError = -5,
    kBadParameterError = -6,
    kBadSampleRateError = -7,
    kBadDataLengthError = -8,
    kBadNumberChannelsError = -9,
    kStreamParameterNotSetError = -11,
    kBadStreamParameterWarning = -13,
  };
  enum NativeRate {
    kSampleRate8kHz = 8000,
    kSampleRate16kHz = 16000,
    kSampleRate32kHz = 32000,
    kSampleRate48kHz = 48000,
  };
  static constexpr int kChunkSizeMs = 10;
  static constexpr int kMaxStreamDelayMs = 500;

  virtual int Initialize() = 0;
  virtual int Initialize(const ProcessingFormats& formats) = 0;
  virtual int Initialize(int capture_input_sample_rate_hz, int capture_output_sample_rate_hz,
                         int render_sample_rate_hz, ChannelLayout capture_input_layout,
                         ChannelLayout capture_output_layout,
                         ChannelLayout render_input_layout) = 0;
  virtual void ApplyConfig(const ApmConfig& config) = 0;
  virtual void SetExtraOptions(const KeyedOptionMap& options) = 0;

  // Read without a lock: submodules call them from inside locked sections.
  virtual int ProcessingRateHz() const = 0;
  virtual int SplitRateHz() const = 0;
  virtual size_t InputChannelCount() const = 0;
  virtual size_t ProcessingChannelCount() const = 0;
  virtual size_t OutputChannelCount() const = 0;
  virtual size_t RenderChannelCount() const = 0;

  virtual void SetCaptureMuted(bool muted) = 0;
  virtual void SetRuntimeSetting(const RuntimeSetting& setting) = 0;

  virtual int ProcessStream(AudioFrame* frame) = 0;
  virtual int ProcessStream(const float* const* src, size_t samples_per_channel,
                            int input_sample_rate_hz, ChannelLayout input_layout,
                            int output_sample_rate_hz, ChannelLayout output_layout,
                            float* const* dest) = 0;
  virtual int ProcessStream(const float* const* src, const StreamConfig& input_config,
                            const StreamConfig& output_config, float* const* dest) = 0;
  virtual int ProcessReverseStream(AudioFrame* frame) = 0;
  virtual int AnalyzeReverseStream(const float* const* data, size_t samples_per_channel,
                                   int sample_rate_hz, ChannelLayout layout) = 0;
  virtual int ProcessReverseStream(const float* const* src, const StreamConfig& input_config,
                                   const StreamConfig& output_config, float* const* dest) = 0;

  // Clamped to [0, 500] after the offset is added; -13 when clamped.
  virtual int SetStreamDelayMs(int delay) = 0;
  virtual int StreamDelayMs() const = 0;
  virtual bool StreamDelayWasSet() const = 0;
  virtual void SetStreamKeyPressed(bool key_pressed) = 0;
  virtual void SetDelayOffsetMs(int offset) = 0;
  virtual int DelayOffsetMs() const = 0;

  // Takes the writer; the one it replaces is destroyed outside the locks.
  virtual void AttachAecDump(std::unique_ptr<AecDumpWriter> writer) = 0;
  virtual void DetachAecDump() = 0;
  virtual void ReportCallEndHistograms() = 0;
  virtual ApmStatistics GetStatistics() = 0;
  virtual ApmStatistics GetStatistics(bool has_remote_tracks) = 0;

  virtual EchoCancellation* echo_cancellation() const = 0;
  virtual EchoControlMobile* echo_control_mobile() const = 0;
  virtual GainControl* gain_control() const = 0;
  virtual HighPassFilter* high_pass_filter() const = 0;
  virtual LevelEstimator* level_estimator() const = 0;
  virtual NoiseSuppression* noise_suppression() const = 0;
  virtual VoiceDetection* voice_detection() const = 0;
  virtual MusicDetection* music_detection() const = 0;
  virtual EffectFilters* effect_filters() const = 0;
  // Callers write the factor directly; the capture path applies it last.
  virtual float* capture_gain_factor() = 0;
  virtual ApmConfig GetConfig() const = 0;

 protected:
  ~AudioProcessing() override = default;
};

// Builds the module with its optional injected components.
class ApmBuilder {
 public:
  ApmBuilder();
  ~ApmBuilder();
  ApmBuilder(const ApmBuilder&) = delete;
  ApmBuilder& operator=(const ApmBuilder&) = delete;

  ApmBuilder& SetEchoControllerFactory(std::unique_ptr<EchoControlFactory> factory);
  ApmBuilder& SetCapturePostProcessing(std::unique_ptr<CustomProcessing> processing);
  ApmBuilder& SetRenderPreProcessing(std::unique_ptr<CustomProcessing> processing);
  // Takes a reference.
  ApmBuilder& SetEchoDetector(EchoDetector* detector);

  // The module with no reference taken (the caller takes the first), or
  // null when its first initialisation fails.
  AudioProcessing* Create();
  AudioProcessing* Create(const KeyedOptionMap& options);

 private:
  std::unique_ptr<EchoControlFactory> echo_control_factory_;
  std::unique_ptr<CustomProcessing> capture_post_processing_;
  std::unique_ptr<CustomProcessing> render_pre_processing_;
  EchoDetector* echo_detector_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_INCLUDE_AUDIO_PROCESSING_H_
