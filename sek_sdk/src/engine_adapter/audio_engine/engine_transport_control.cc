#include "sek_sdk/src/engine_adapter/audio_engine/engine_transport_control.h"

#include <utility>

namespace qovix {
namespace rtc {

namespace {

// What the transmit mixer hands over as its microphone level: full scale on
// the device's 0..255, so no analog level control acts on it.
constexpr uint32_t kMixedFrameMicLevel = 100;

}  // namespace

EngineTransportControl::EngineTransportControl(webrtc::AudioTransportImpl* transport)
    : transport_(transport) {}

EngineTransportControl::~EngineTransportControl() {
  if (processor_.load() != nullptr) transport_->SetRecordedFrameHook(nullptr);
  const int users = users_.exchange(0);
  for (int i = 0; i < users; ++i) transport_->AdjustProcessingUsers(false);
}

void EngineTransportControl::setCaptureProcessor(IAudioFrameProcessor* processor) {
  if (processor == nullptr) {
    // The transport takes its capture lock to drop the hook: no frame is
    // inside the old processor once this returns.
    transport_->SetRecordedFrameHook(nullptr);
    processor_.store(nullptr);
    return;
  }
  processor_.store(processor);
  transport_->SetRecordedFrameHook(this);
}

void EngineTransportControl::updateCaptureUsers(int delta) {
  for (; delta > 0; --delta) {
    users_.fetch_add(1);
    transport_->AdjustProcessingUsers(true);
  }
  for (; delta < 0; ++delta) {
    int current = users_.load();
    do {
      if (current <= 0) return;
    } while (!users_.compare_exchange_weak(current, current - 1));
    transport_->AdjustProcessingUsers(false);
  }
}

void EngineTransportControl::deliverMixedFrame(const int16_t* samples, size_t samples_per_channel,
                                               size_t bytes_per_sample, size_t channels,
                                               uint32_t sample_rate) {
  uint32_t level = 0;
  transport_->RecordedDataIsAvailable(samples, samples_per_channel, bytes_per_sample, channels,
                                      sample_rate, 0, 0, kMixedFrameMicLevel, false, level);
}

std::unique_ptr<webrtc::AudioFrame> EngineTransportControl::OnRecordedFrame(
    std::unique_ptr<webrtc::AudioFrame> frame) {
  IAudioFrameProcessor* processor = processor_.load();
  if (processor != nullptr && frame != nullptr) processor->processFrame(frame.get());
  return frame;
}

std::unique_ptr<webrtc::AudioFrame> EngineRenderHook::OnRenderFrame(
    size_t /*channels*/, std::unique_ptr<webrtc::AudioFrame> frame) {
  // A muted mix plays as it is.
  if (frame != nullptr) processor_->processFrame(frame.get());
  return frame;
}

bool EngineEchoControl::echoCancellerEnabled() const {
  return processing_ != nullptr && processing_->GetConfig().echo_canceller.enabled;
}

void EngineEchoControl::enableEchoCanceller(bool enable) {
  if (processing_ == nullptr) return;
  webrtc::ApmConfig config = processing_->GetConfig();
  if (config.echo_canceller.enabled == enable) return;
  config.echo_canceller.enabled = enable;
  processing_->ApplyConfig(config);
}

}  // namespace rtc
}  // namespace qovix
