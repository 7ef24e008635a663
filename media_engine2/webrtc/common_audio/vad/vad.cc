#include "media_engine2/webrtc/common_audio/vad/vad.h"

#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

namespace {

class VadImpl final : public Vad {
 public:
  explicit VadImpl(Aggressiveness aggressiveness) : aggressiveness_(aggressiveness) { Reset(); }
  ~VadImpl() override { FreeMemory(handle_); }

  Activity VoiceActivity(const int16_t* audio, size_t num_samples, int sample_rate_hz) override {
    switch (vadProcess(handle_, sample_rate_hz, audio, num_samples)) {
      case 0:
        return kPassive;
      case 1:
        return kActive;
      default:
        return kError;
    }
  }

  void Reset() override {
    if (handle_ != nullptr) FreeMemory(handle_);
    handle_ = vadCreate();
    RTC_CHECK_TEXT(handle_, "handle_");
    RTC_CHECK_TEXT(vadInit(handle_) == 0, "WebRtcVad_Init(handle_) == 0");
    RTC_CHECK_TEXT(vadSetMode(handle_, aggressiveness_) == 0,
                   "WebRtcVad_set_mode(handle_, aggressiveness_) == 0");
  }

 private:
  VadInst* handle_ = nullptr;
  const Aggressiveness aggressiveness_;
};

}  // namespace

std::unique_ptr<Vad> CreateVad(Vad::Aggressiveness aggressiveness) {
  return std::make_unique<VadImpl>(aggressiveness);
}

}  // namespace webrtc
