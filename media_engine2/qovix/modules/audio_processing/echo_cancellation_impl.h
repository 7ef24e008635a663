#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_ECHO_CANCELLATION_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_ECHO_CANCELLATION_IMPL_H_

// Desktop echo cancellation of the audio processing module: one echo
// canceller per pair of (output channel, render channel). The render
// signal's low band is buffered into them; every capture channel's bands go
// through them, and their echo states, metrics and delay metrics are
// reported. Tests derive recording fakes from it.
//
// Thread: any for setters and getters; Initialize, ProcessRenderAudio and
// ProcessCaptureAudio run under the module's locks. The submodule's own
// lock_ (ApmSubmodule) guards its state in every case; PackRenderAudio reads
// only the channel count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/apm_submodule.h"
#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing_statistics.h"

namespace webrtc {

class AudioBuffer;
struct AecCore;
struct AecInstance;

struct AecInstanceDeleter {
  void operator()(AecInstance* aec) const;
};

class EchoCancellationImpl
    : public ApmEchoSubmodule<EchoCancellation, AecInstance, AecInstanceDeleter> {
 public:
  EchoCancellationImpl();
  ~EchoCancellationImpl() override;

  // EchoCancellation
  int enable_drift_compensation(bool enable) override;
  bool is_drift_compensation_enabled() const override;
  void set_stream_drift_samples(int drift) override;
  int stream_drift_samples() const override;
  // 0..2; others give kBadParameterError and change nothing.
  int set_suppression_level(int level) override;
  SuppressionLevel suppression_level() const override;
  bool stream_has_echo() const override;
  int enable_metrics(bool enable) override;
  bool are_metrics_enabled() const override;
  // Cleared, then filled from the first canceller.
  int GetMetrics(Metrics* metrics) const override;
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override;
  int GetDelayMetrics(int* median, int* std) const override;
  // Median and spread in ms and the fraction of poor delays; 0 on success.
  int GetDelayMetrics(int* median, int* std, float* fraction_poor) const override;
  // 0..5, 0..2 and 0..4; others give kBadParameterError.
  int set_scenario_level(int level) override;
  int scenario_level() const override;
  int set_delay_mode(int mode) override;
  int delay_mode() const override;
  int set_suppression_override(int value) override;
  int suppression_override() const override;
  const AecCore* aec_core() const override;
  bool is_delay_agnostic_enabled() const override;
  bool is_extended_filter_enabled() const override;

  // The module's calls.
  virtual void Initialize(int sample_rate_hz, size_t num_render_channels,
                          size_t num_output_channels, size_t num_processing_channels);
  virtual void SetExtraOptions(const KeyedOptionMap& options);
  virtual void EnableMetricsAndDelayLogging();
  // For each output channel, the low band of each render channel in turn.
  virtual void PackRenderAudio(const AudioBuffer& render, std::vector<float>* packed);
  virtual void ProcessRenderAudio(const std::vector<float>& packed);
  virtual int ProcessCaptureAudio(AudioBuffer* capture, int stream_delay_ms, const uint8_t* flags);
  virtual int GetSystemDelayInSamples() const;
  virtual void GetStatistics(ApmStatistics* stats) const;
  virtual std::string GetExperimentsDescription() const;

  // The canceller at `index`, null beyond them.
  const AecInstance* CancellerForTest(size_t index) const;
  size_t CancellerCountForTest() const;

 private:
  void InitializeLocked() override;
  int ConfigureLocked() override;

  // GUARDED_BY(lock_) for every member below.
  bool drift_compensation_enabled_ = false;
  bool metrics_enabled_ = false;
  int suppression_level_ = 1;
  int stream_drift_samples_ = 0;
  bool drift_set_ = false;
  bool stream_has_echo_ = false;
  bool delay_logging_enabled_ = false;
  bool extended_filter_enabled_ = false;
  bool delay_agnostic_enabled_ = false;
  bool refined_adaptive_filter_enabled_ = false;
  int scenario_level_ = 1;
  int delay_mode_ = 1;
  int suppression_override_ = 0;
};

// The echo cancellation handed to applications: switching it on or off goes
// through the module's configuration, the rest to the submodule.
class EchoCancellationProxy : public EchoCancellation {
 public:
  EchoCancellationProxy(AudioProcessing* apm, EchoCancellationImpl* impl);
  ~EchoCancellationProxy() override = default;
  int Enable(bool enable) override;
  bool is_enabled() const override;
  int enable_drift_compensation(bool enable) override;
  bool is_drift_compensation_enabled() const override;
  void set_stream_drift_samples(int drift) override;
  int stream_drift_samples() const override;
  int set_suppression_level(int level) override;
  SuppressionLevel suppression_level() const override;
  bool stream_has_echo() const override;
  int enable_metrics(bool enable) override;
  bool are_metrics_enabled() const override;
  int GetMetrics(Metrics* metrics) const override;
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override;
  int GetDelayMetrics(int* median, int* std) const override;
  int GetDelayMetrics(int* median, int* std, float* fraction_poor) const override;
  int set_scenario_level(int level) override;
  int scenario_level() const override;
  int set_delay_mode(int mode) override;
  int delay_mode() const override;
  int set_suppression_override(int value) override;
  int suppression_override() const override;
  const AecCore* aec_core() const override;
  bool is_delay_agnostic_enabled() const override;
  bool is_extended_filter_enabled() const override;

 private:
  AudioProcessing* const apm_;
  EchoCancellationImpl* const impl_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_ECHO_CANCELLATION_IMPL_H_
