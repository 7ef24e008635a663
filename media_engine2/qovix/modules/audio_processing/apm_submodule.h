#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_SUBMODULE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_SUBMODULE_H_

// What the audio processing submodules over a C core share: one core handle
// per channel (or per pair of channels), made when the submodule is on and
// knows its stream format, and settings that each apply to every handle. A
// submodule derives from ApmSubmodule<its interface, the core's handle, the
// core's deleter> and says how to initialise and configure its handles:
//
//   void InitializeLocked() override {
//     if (!MakeHandlesLocked(channels_, HandleCount::kExact, &coreCreate)) return;
//     for (HandlePtr& core : handles_) coreInit(core.get(), sample_rate_hz_);
//     ConfigureLocked();
//   }
//   int set_level(int level) override { return SetAndConfigure(&level_, level); }
//
// Thread: setters and getters run on any thread, the processing calls under
// the module's locks; lock_ guards the members here and the derived class's
// state in every case.

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

template <typename Interface, typename Handle, typename Deleter>
class ApmSubmodule : public Interface {
 public:
  ApmSubmodule(const ApmSubmodule&) = delete;
  ApmSubmodule& operator=(const ApmSubmodule&) = delete;

  // Switching on (re)makes the handles for the stored format.
  int Enable(bool enable) override {
    rtc::ScopedMutexLock lock(&lock_);
    const int refused = RefuseEnableLocked(enable);
    if (refused != AudioProcessing::kNoError) return refused;
    if (enable && !enabled_) {
      enabled_ = true;
      InitializeLocked();
    } else {
      enabled_ = enable;
    }
    return AudioProcessing::kNoError;
  }
  bool is_enabled() const override { return Locked(enabled_); }

 protected:
  using HandlePtr = std::unique_ptr<Handle, Deleter>;
  // Whether a smaller format keeps the handles it no longer needs.
  enum class HandleCount { kExact, kKeepSpares };

  ApmSubmodule() = default;
  ~ApmSubmodule() override = default;

  // (Re)initialises the handles for the stored format and settings; a no-op
  // while off or before the first format.
  virtual void InitializeLocked() = 0;
  // Applies the settings to every handle: kNoError or the last error.
  virtual int ConfigureLocked() = 0;
  // An error refuses the switch and leaves it as it is.
  virtual int RefuseEnableLocked(bool /*enable*/) const { return AudioProcessing::kNoError; }

  // A member read under the lock.
  template <typename T>
  T Locked(const T& member) const {
    rtc::ScopedMutexLock lock(&lock_);
    return member;
  }
  // Stores a setting and applies the settings to every handle.
  template <typename T>
  int SetAndConfigure(T* setting, T value) {
    rtc::ScopedMutexLock lock(&lock_);
    *setting = value;
    return ConfigureLocked();
  }
  // `count` handles, each made with `create` if it has none yet. False, and
  // nothing done, while off or before the first format.
  bool MakeHandlesLocked(size_t count, HandleCount kind, Handle* (*create)()) {
    if (!enabled_ || !has_format_) return false;
    if (kind == HandleCount::kExact || handles_.size() < count) handles_.resize(count);
    for (HandlePtr& handle : handles_) {
      if (!handle) {
        handle.reset(create());
        RTC_CHECK(handle) << "state_";
      }
    }
    return true;
  }
  // Runs `apply` on every handle: kNoError, or the last error it gave.
  template <typename Apply>
  int ForEachHandleLocked(Apply apply) {
    int result = AudioProcessing::kNoError;
    for (HandlePtr& handle : handles_) {
      const int error = apply(handle.get());
      if (error != AudioProcessing::kNoError) result = error;
    }
    return result;
  }
  // The handle at `index`, null beyond them.
  const Handle* HandleForTest(size_t index) const {
    rtc::ScopedMutexLock lock(&lock_);
    return index < handles_.size() ? handles_[index].get() : nullptr;
  }

  mutable rtc::Mutex lock_;
  // GUARDED_BY(lock_) for every member below.
  bool enabled_ = false;
  bool has_format_ = false;
  int sample_rate_hz_ = 0;
  std::vector<HandlePtr> handles_;
};

// The echo controllers: one handle per pair of (output channel, render
// channel), for the render signal's channels heard in each output channel.
template <typename Interface, typename Handle, typename Deleter>
class ApmEchoSubmodule : public ApmSubmodule<Interface, Handle, Deleter> {
 protected:
  // Stores the stream format and (re)initialises the handles for it.
  void SetFormat(int sample_rate_hz, size_t num_render_channels, size_t num_output_channels) {
    rtc::ScopedMutexLock lock(&this->lock_);
    this->has_format_ = true;
    this->sample_rate_hz_ = sample_rate_hz;
    num_render_channels_ = num_render_channels;
    num_output_channels_ = num_output_channels;
    packed_output_channels_.store(num_output_channels, std::memory_order_relaxed);
    this->InitializeLocked();
  }
  size_t PairCountLocked() const { return num_output_channels_ * num_render_channels_; }

  // GUARDED_BY(lock_) for both.
  size_t num_render_channels_ = 0;
  size_t num_output_channels_ = 0;
  // Readable without the lock for packing render audio.
  std::atomic<size_t> packed_output_channels_{0};
};

// Switches the module's echo canceller (desktop or `mobile`) on or off
// through its configuration when it is not so already; for the proxies the
// application is handed.
inline void SwitchEchoCanceller(AudioProcessing* apm, bool enable, bool mobile) {
  ApmConfig config = apm->GetConfig();
  const bool active = config.echo_canceller.enabled && config.echo_canceller.mobile_mode == mobile;
  if (active == enable) return;
  config.echo_canceller.enabled = enable;
  config.echo_canceller.mobile_mode = mobile;
  apm->ApplyConfig(config);
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_SUBMODULE_H_
