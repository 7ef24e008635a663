#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_

// Gain control of the audio processing module: one fixed-point gain control
// core per capture channel. In adaptive analog mode it recommends a new
// microphone level, in adaptive digital mode it emulates the level with a
// virtual microphone, and in every mode it compresses and limits the frame.
//
// Thread: any for setters and getters; Initialize, ProcessRenderAudio,
// AnalyzeCaptureAudio and ProcessCaptureAudio run on the recording thread
// under the module's capture lock. The submodule's own lock_ (ApmSubmodule)
// guards its state in both cases; PackRenderAudio touches no state.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/agc/volume_callbacks.h"
#include "media_engine2/qovix/modules/audio_processing/apm_submodule.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class ApmDataDumper;
class AudioBuffer;
struct LegacyAgcState;

struct LegacyAgcStateDeleter {
  void operator()(LegacyAgcState* state) const;
};

class GainControlImpl : public ApmSubmodule<GainControl, LegacyAgcState, LegacyAgcStateDeleter> {
 public:
  GainControlImpl();
  ~GainControlImpl() override;

  // GainControl
  int set_stream_analog_level(int level) override;
  int stream_analog_level() const override;
  int set_mode(Mode mode) override;
  Mode mode() const override;
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override;
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override;
  int enable_limiter(bool enable) override;
  bool is_limiter_enabled() const override;
  int set_analog_level_limits(int minimum, int maximum) override;
  int analog_level_minimum() const override;
  int analog_level_maximum() const override;
  bool stream_is_saturated() const override;
  int set_scenario_level(int level) override;
  int scenario_level() const override;

  // Fresh cores (while enabled) for `num_channels` channels at the
  // processing rate, with the stored mode, limits and configuration.
  virtual void Initialize(size_t num_channels, int sample_rate_hz);
  // The mixed low band of one render frame into `packed`.
  virtual void PackRenderAudio(const AudioBuffer& render, std::vector<int16_t>* packed);
  virtual void ProcessRenderAudio(const std::vector<int16_t>& packed);
  // Before echo processing: measures (analog) or emulates (digital) the
  // capture level.
  virtual int AnalyzeCaptureAudio(AudioBuffer* capture);
  // After echo processing: compresses every band and adapts the level.
  virtual int ProcessCaptureAudio(AudioBuffer* capture, bool stream_has_echo);

  // The core of `channel`, null beyond the controllers.
  const LegacyAgcState* CoreForTest(size_t channel) const;
  // Every initialisation starts a new set of recordings on it.
  const ApmDataDumper& data_dumper() const { return *data_dumper_; }

 private:
  void InitializeLocked() override;
  int ConfigureLocked() override;

  const std::unique_ptr<ApmDataDumper> data_dumper_;
  // GUARDED_BY(lock_) for every member below.
  Mode mode_ = kAdaptiveAnalog;
  int minimum_capture_level_ = 0;
  int maximum_capture_level_ = 255;
  bool limiter_enabled_ = true;
  int target_level_dbfs_ = 3;
  int compression_gain_db_ = 9;
  int analog_capture_level_ = 0;
  bool analog_level_set_ = false;
  bool stream_is_saturated_ = false;
  int scenario_level_ = -1;
  // The capture level each core works with, by channel (beside handles_).
  std::vector<int> capture_levels_;
  size_t num_channels_ = 0;
};

// The gain-control face handed out while the gain control manager drives
// the gain: it keeps the microphone volume of the manager's callbacks and
// forwards everything else to the submodule.
class GainControlForAgcManager : public GainControl, public VolumeCallbacks {
 public:
  explicit GainControlForAgcManager(GainControlImpl* gain_control);
  ~GainControlForAgcManager() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_stream_analog_level(int level) override;
  int stream_analog_level() const override;
  int set_mode(Mode mode) override;
  Mode mode() const override;
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override;
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override;
  int enable_limiter(bool enable) override;
  bool is_limiter_enabled() const override;
  int set_analog_level_limits(int minimum, int maximum) override;
  int analog_level_minimum() const override;
  int analog_level_maximum() const override;
  bool stream_is_saturated() const override;
  int set_scenario_level(int level) override;
  int scenario_level() const override;

  void SetMicVolume(int volume) override;
  int GetMicVolume() override;
  // Run at every initialisation of the module while the gain control
  // manager is in use: starts a new set of recordings.
  void Initialize();
  // True after set_stream_analog_level until the next stream_analog_level.
  bool level_flag() const;
  const ApmDataDumper& data_dumper() const { return *data_dumper_; }

 private:
  const std::unique_ptr<ApmDataDumper> data_dumper_;
  GainControlImpl* const gain_control_;
  mutable rtc::Mutex lock_;
  // GUARDED_BY(lock_) for both.
  int volume_ = 0;
  mutable bool level_flag_ = true;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_GAIN_CONTROL_IMPL_H_
