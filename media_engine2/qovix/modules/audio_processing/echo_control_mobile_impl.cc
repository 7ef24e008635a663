#include "media_engine2/qovix/modules/audio_processing/echo_control_mobile_impl.h"

#include <cstring>

#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_frontend.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr int kUnsupportedFunctionError = -4;
constexpr int kNotEnabledError = -12;

int MapError(int32_t error) {
  switch (error) {
    case 0:
      return AudioProcessing::kNoError;
    case 12001:
      return kUnsupportedFunctionError;
    case kAecmNullPointerError:
      return AudioProcessing::kNullPointerError;
    case kAecmBadParameterError:
      return AudioProcessing::kBadParameterError;
    case kAecmBadParameterWarning:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace

void AecmInstanceDeleter::operator()(AecmInstance* aecm) const { aecmFree(aecm); }

EchoControlMobileImpl::EchoControlMobileImpl() = default;
EchoControlMobileImpl::~EchoControlMobileImpl() = default;

int EchoControlMobileImpl::RefuseEnableLocked(bool enable) const {
  if (enable && has_format_ && sample_rate_hz_ > 16000) {
    return AudioProcessing::kBadSampleRateError;
  }
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::set_routing_mode(int mode) {
  // Negative modes are refused as well: they name no routing.
  if (mode < 0 || mode > 4) return AudioProcessing::kBadParameterError;
  return SetAndConfigure(&routing_mode_, mode);
}

int EchoControlMobileImpl::routing_mode() const { return Locked(routing_mode_); }

int EchoControlMobileImpl::enable_comfort_noise(bool enable) {
  return SetAndConfigure(&comfort_noise_enabled_, enable);
}

bool EchoControlMobileImpl::is_comfort_noise_enabled() const {
  return Locked(comfort_noise_enabled_);
}

int EchoControlMobileImpl::SetEchoPath(const void* echo_path, size_t size_bytes) {
  if (echo_path == nullptr) return AudioProcessing::kNullPointerError;
  if (size_bytes != kAecmEchoPathBytes) return AudioProcessing::kBadParameterError;
  rtc::ScopedMutexLock lock(&lock_);
  if (!external_echo_path_) external_echo_path_.reset(new uint8_t[kAecmEchoPathBytes]);
  std::memcpy(external_echo_path_.get(), echo_path, kAecmEchoPathBytes);
  InitializeLocked();
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::GetEchoPath(void* echo_path, size_t size_bytes) const {
  if (echo_path == nullptr) return AudioProcessing::kNullPointerError;
  if (size_bytes != kAecmEchoPathBytes) return AudioProcessing::kBadParameterError;
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return kNotEnabledError;
  if (handles_.empty()) return AudioProcessing::kUnspecifiedError;
  return MapError(aecmGetEchoPath(handles_[0].get(), echo_path, size_bytes));
}

void EchoControlMobileImpl::Initialize(int sample_rate_hz, size_t num_render_channels,
                                       size_t num_output_channels) {
  SetFormat(sample_rate_hz, num_render_channels, num_output_channels);
}

void EchoControlMobileImpl::InitializeLocked() {
  if (!MakeHandlesLocked(PairCountLocked(), HandleCount::kExact, &aecmCreate)) {
    return;
  }
  for (HandlePtr& canceller : handles_) {
    // Above 16 kHz the canceller refuses the rate and keeps its state.
    aecmInit(canceller.get(), sample_rate_hz_);
    if (external_echo_path_) {
      aecmInitEchoPath(canceller.get(), external_echo_path_.get(), kAecmEchoPathBytes);
    }
  }
  ConfigureLocked();
}

int EchoControlMobileImpl::ConfigureLocked() {
  AecmSettings settings;
  settings.comfort_noise = comfort_noise_enabled_ ? 1 : 0;
  settings.echo_mode =
      static_cast<int16_t>(routing_mode_ >= 0 && routing_mode_ <= 4 ? routing_mode_ : -1);
  return ForEachHandleLocked(
      [&settings](AecmInstance* canceller) { return aecmSetConfig(canceller, settings); });
}

void EchoControlMobileImpl::PackRenderAudio(const AudioBuffer& render,
                                            std::vector<int16_t>* packed) {
  packed->clear();
  const size_t outputs = packed_output_channels_.load(std::memory_order_relaxed);
  const size_t renders = render.ChannelCount();
  const size_t frames = render.FramesPerBand();
  if (renders == 0) return;
  size_t channel = 0;
  for (size_t out = 0; out < outputs; ++out) {
    for (size_t r = 0; r < renders; ++r) {
      const int16_t* low = render.Bands16(channel)[0];
      packed->insert(packed->end(), low, low + frames);
      channel = (channel + 1) % renders;
    }
  }
}

void EchoControlMobileImpl::ProcessRenderAudio(const std::vector<int16_t>& packed) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_ || handles_.empty()) return;
  const size_t slice = packed.size() / handles_.size();
  for (size_t k = 0; k < handles_.size(); ++k) {
    aecmBufferFarend(handles_[k].get(), packed.data() + k * slice, slice);
  }
}

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* capture, int stream_delay_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  if (!enabled_) return AudioProcessing::kNoError;
  const size_t frames = capture->FramesPerBand();
  const int16_t delay = static_cast<int16_t>(
      stream_delay_ms < -32768 ? -32768 : (stream_delay_ms > 32767 ? 32767 : stream_delay_ms));
  size_t k = 0;
  for (size_t i = 0; i < capture->ChannelCount(); ++i) {
    int16_t* const* bands = capture->MutableBands16(i);
    const int16_t* reference = capture->LowBandReference(i);
    const int16_t* noisy = reference != nullptr ? reference : bands[0];
    const int16_t* clean = reference != nullptr ? bands[0] : nullptr;
    for (size_t r = 0; r < num_render_channels_ && k < handles_.size(); ++r, ++k) {
      const int32_t error = aecmProcess(handles_[k].get(), noisy, clean, bands[0], frames, delay);
      if (error != 0) return MapError(error);
    }
    for (size_t b = 1; b < capture->BandCount(); ++b) {
      std::memset(bands[b], 0, frames * sizeof(int16_t));
    }
  }
  return AudioProcessing::kNoError;
}

const AecmInstance* EchoControlMobileImpl::CancellerForTest(size_t index) const {
  return HandleForTest(index);
}

EchoControlMobileProxy::EchoControlMobileProxy(AudioProcessing* apm, EchoControlMobileImpl* impl)
    : apm_(apm), impl_(impl) {}

int EchoControlMobileProxy::Enable(bool enable) {
  SwitchEchoCanceller(apm_, enable, /*mobile=*/true);
  impl_->Enable(enable);
  return AudioProcessing::kNoError;
}

bool EchoControlMobileProxy::is_enabled() const { return impl_->is_enabled(); }
int EchoControlMobileProxy::set_routing_mode(int mode) { return impl_->set_routing_mode(mode); }
int EchoControlMobileProxy::routing_mode() const { return impl_->routing_mode(); }
int EchoControlMobileProxy::enable_comfort_noise(bool enable) {
  return impl_->enable_comfort_noise(enable);
}
bool EchoControlMobileProxy::is_comfort_noise_enabled() const {
  return impl_->is_comfort_noise_enabled();
}
int EchoControlMobileProxy::SetEchoPath(const void* echo_path, size_t size_bytes) {
  return impl_->SetEchoPath(echo_path, size_bytes);
}
int EchoControlMobileProxy::GetEchoPath(void* echo_path, size_t size_bytes) const {
  return impl_->GetEchoPath(echo_path, size_bytes);
}

}  // namespace webrtc
