#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_ECHO_CONTROL_MOBILE_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_ECHO_CONTROL_MOBILE_IMPL_H_

// Mobile echo control of the audio processing module: one fixed-point
// mobile echo canceller per pair of (output channel, render channel). The
// render signal's low band is queued into them; echo is cancelled in the
// lowest band of each capture channel and the higher bands are zeroed. Runs
// at processing rates up to 16 kHz.
//
// Thread: any for setters and getters; Initialize, ProcessRenderAudio and
// ProcessCaptureAudio run on the recording thread under the module's
// capture lock. The submodule's own lock_ (ApmSubmodule) guards its state in
// both cases; PackRenderAudio reads only the channel count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/apm_submodule.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"

namespace webrtc {

class AudioBuffer;
struct AecmInstance;

struct AecmInstanceDeleter {
  void operator()(AecmInstance* aecm) const;
};

class EchoControlMobileImpl
    : public ApmEchoSubmodule<EchoControlMobile, AecmInstance, AecmInstanceDeleter> {
 public:
  EchoControlMobileImpl();
  ~EchoControlMobileImpl() override;

  // EchoControlMobile
  int set_routing_mode(int mode) override;
  int routing_mode() const override;
  int enable_comfort_noise(bool enable) override;
  bool is_comfort_noise_enabled() const override;
  int SetEchoPath(const void* echo_path, size_t size_bytes) override;
  int GetEchoPath(void* echo_path, size_t size_bytes) const override;

  // Fresh cancellers (while enabled) for the rate and channel counts.
  virtual void Initialize(int sample_rate_hz, size_t num_render_channels,
                          size_t num_output_channels);
  // For each output channel, the low band of each render channel in turn.
  virtual void PackRenderAudio(const AudioBuffer& render, std::vector<int16_t>* packed);
  virtual void ProcessRenderAudio(const std::vector<int16_t>& packed);
  virtual int ProcessCaptureAudio(AudioBuffer* capture, int stream_delay_ms);

  // The canceller at `index`, null beyond them.
  const AecmInstance* CancellerForTest(size_t index) const;

 private:
  void InitializeLocked() override;
  int ConfigureLocked() override;
  // Above 16 kHz the mobile canceller cannot be switched on.
  int RefuseEnableLocked(bool enable) const override;

  // GUARDED_BY(lock_) for every member below.
  int routing_mode_ = kSpeakerphone;
  bool comfort_noise_enabled_ = false;
  std::unique_ptr<uint8_t[]> external_echo_path_;
};

// The mobile echo control handed to applications: switching it on or off
// goes through the module's configuration, the rest to the submodule.
class EchoControlMobileProxy : public EchoControlMobile {
 public:
  EchoControlMobileProxy(AudioProcessing* apm, EchoControlMobileImpl* impl);
  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_routing_mode(int mode) override;
  int routing_mode() const override;
  int enable_comfort_noise(bool enable) override;
  bool is_comfort_noise_enabled() const override;
  int SetEchoPath(const void* echo_path, size_t size_bytes) override;
  int GetEchoPath(void* echo_path, size_t size_bytes) const override;

 private:
  AudioProcessing* const apm_;
  EchoControlMobileImpl* const impl_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_ECHO_CONTROL_MOBILE_IMPL_H_
