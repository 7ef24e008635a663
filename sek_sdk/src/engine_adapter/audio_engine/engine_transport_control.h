#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_ENGINE_TRANSPORT_CONTROL_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_ENGINE_TRANSPORT_CONTROL_H_

// The media engine's audio transport and processing module as the audio
// tracks drive them:
//
// - EngineTransportControl: the capture processor ("pre_send_proc") runs as
//   the transport's recorded-frame hook, so every processed microphone frame
//   passes the track's filters, takes the transmit mixer's frame and reaches
//   the processor's sinks (the published connections' send streams); the
//   capture users switch the transport's audio processing; the transmit
//   mixer's frames enter the transport as recorded audio while no track
//   takes them.
// - EngineRenderHook: the mix played passes the "pre_play_proc" processor.
// - EngineEchoControl: the processing module's echo canceller switch.
//
//   auto control = std::make_shared<EngineTransportControl>(transport);
//   control->setCaptureProcessor(processor);   // the hook runs it
//   control->updateCaptureUsers(1);             // processing on
//
// Thread: the setters come from the tracks' worker, the hook runs on the
// device's recording thread; withdrawing the processor waits for a frame the
// hook is processing (the transport holds its capture lock around the hook).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/audio/audio_transport_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"

namespace qovix {
namespace rtc {

class EngineTransportControl : public IAudioTransportControl, public webrtc::RecordedFrameHook {
 public:
  // `transport` must outlive this control.
  explicit EngineTransportControl(webrtc::AudioTransportImpl* transport);
  ~EngineTransportControl() override;
  EngineTransportControl(const EngineTransportControl&) = delete;
  EngineTransportControl& operator=(const EngineTransportControl&) = delete;

  void setCaptureProcessor(IAudioFrameProcessor* processor) override;
  void updateCaptureUsers(int delta) override;
  webrtc::AudioTransport* recordingCallback() override { return transport_; }
  void deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                         size_t bytes_per_sample, size_t channels, uint32_t sample_rate) override;

  std::unique_ptr<webrtc::AudioFrame> OnRecordedFrame(
      std::unique_ptr<webrtc::AudioFrame> frame) override;

  int captureUsers() const { return users_.load(); }

 private:
  webrtc::AudioTransportImpl* const transport_;
  std::atomic<IAudioFrameProcessor*> processor_{nullptr};
  std::atomic<int> users_{0};
};

// The "pre_play_proc" processor as the transport's render-frame hook: the
// mix of the remote streams passes it (its filter, mix input, sinks and
// dump) before it plays and before the echo canceller takes it as far end.
// The device's playout thread.
class EngineRenderHook : public webrtc::RenderFrameHook {
 public:
  explicit EngineRenderHook(IAudioFrameProcessor* processor) : processor_(processor) {}
  std::unique_ptr<webrtc::AudioFrame> OnRenderFrame(
      size_t channels, std::unique_ptr<webrtc::AudioFrame> frame) override;

 private:
  IAudioFrameProcessor* const processor_;
};

class EngineEchoControl : public IEchoCancellerControl {
 public:
  explicit EngineEchoControl(::rtc::scoped_refptr<webrtc::AudioProcessing> processing)
      : processing_(std::move(processing)) {}
  // Either canceller counts: the desktop one or the mobile one.
  bool echoCancellerEnabled() const override;
  // Switching on starts the canceller that was last in use (the desktop one
  // when none was); switching off stops whichever runs.
  void enableEchoCanceller(bool enable) override;

 private:
  const ::rtc::scoped_refptr<webrtc::AudioProcessing> processing_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_AUDIO_ENGINE_ENGINE_TRANSPORT_CONTROL_H_
