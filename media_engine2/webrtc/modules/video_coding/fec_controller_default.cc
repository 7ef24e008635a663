#include "media_engine2/webrtc/modules/video_coding/fec_controller_default.h"

#include <algorithm>
#include <utility>

namespace webrtc {
namespace {
constexpr float kMaxProtectionOverhead = 0.5f;
constexpr int kMaxFecTemporalLayers = 4;
}  // namespace

std::unique_ptr<FecController> CreateDefaultFecController(Clock* clock) {
  return std::make_unique<DefaultFecController>(clock);
}

DefaultFecController::DefaultFecController(Clock* clock)
    : clock_(clock),
      loss_prot_logic_(std::make_unique<VCMLossProtectionLogic>(clock->TimeInMilliseconds())) {}

DefaultFecController::~DefaultFecController() {
  rtc::ScopedMutexLock lock(&lock_);
  loss_prot_logic_->Release();
}

void DefaultFecController::SetProtectionCallback(VCMProtectionCallback* protection_callback) {
  protection_callback_ = protection_callback;
}

int DefaultFecController::MethodFor(bool enable_fec, bool enable_nack) {
  if (enable_fec && enable_nack) return kNackFec;
  if (enable_nack) return kNack;
  if (enable_fec) return kFec;
  return kNone;
}

void DefaultFecController::SetProtectionMethod(bool enable_fec, bool enable_nack) {
  rtc::ScopedMutexLock lock(&lock_);
  loss_prot_logic_->SetMethod(MethodFor(enable_fec, enable_nack));
}

void DefaultFecController::SetProtectionMethods(const ProtectionMethods& methods) {
  const int method = methods.loss_bands ? kLossBands : MethodFor(methods.fec, methods.nack);
  rtc::ScopedMutexLock lock(&lock_);
  loss_prot_logic_->SetMethod(method);
}

void DefaultFecController::SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                                           size_t max_payload_size) {
  rtc::ScopedMutexLock lock(&lock_);
  loss_prot_logic_->UpdateFrameSize(static_cast<uint16_t>(std::min<size_t>(width, 0xFFFF)),
                                    static_cast<uint16_t>(std::min<size_t>(height, 0xFFFF)));
  loss_prot_logic_->UpdateNumLayers(
      static_cast<int>(std::min<size_t>(num_temporal_layers, kMaxFecTemporalLayers)));
  max_payload_size_ = max_payload_size;
}

uint32_t DefaultFecController::UpdateFecRates(uint32_t estimated_bitrate_bps,
                                              int actual_framerate_fps, uint8_t fraction_lost,
                                              std::vector<bool> /*loss_mask_vector*/,
                                              int64_t round_trip_time_ms) {
  const float target_kbps = static_cast<float>(estimated_bitrate_bps) / 1000.0f;
  const float fps = static_cast<float>(std::max(1, actual_framerate_fps));
  FecProtectionParams delta_params;
  FecProtectionParams key_params;
  {
    rtc::ScopedMutexLock lock(&lock_);
    loss_prot_logic_->UpdateBitRate(target_kbps);
    loss_prot_logic_->UpdateRtt(round_trip_time_ms);
    loss_prot_logic_->UpdateFrameRate(fps);
    const uint8_t loss =
        loss_prot_logic_->FilteredLoss(clock_->TimeInMilliseconds(), kMaxFilter, fraction_lost);
    loss_prot_logic_->UpdateFilteredLossPr(loss);
    if (loss_prot_logic_->SelectedType() == kNone) {
      protection_overhead_rate_.store(0.0f);
      return estimated_bitrate_bps;
    }
    loss_prot_logic_->UpdateMethod();
    VCMProtectionMethod* method = loss_prot_logic_->SelectedMethod();
    key_params.fec_rate = method->RequiredProtectionFactorK();
    delta_params.fec_rate = method->RequiredProtectionFactorD();
    key_params.max_fec_frames = method->MaxFramesFec();
    delta_params.max_fec_frames = method->MaxFramesFec();
    key_params.fec_mask_type = 0;
    delta_params.fec_mask_type = 0;
  }

  uint32_t sent_video_rate_bps = 0;
  uint32_t sent_nack_rate_bps = 0;
  uint32_t sent_fec_rate_bps = 0;
  if (protection_callback_ != nullptr) {
    protection_callback_->ProtectionRequest(&delta_params, &key_params, &sent_video_rate_bps,
                                            &sent_nack_rate_bps, &sent_fec_rate_bps);
  }
  const uint64_t sent_total =
      static_cast<uint64_t>(sent_video_rate_bps) + sent_nack_rate_bps + sent_fec_rate_bps;
  // Nothing sent yet (or no report): keep the last known share.
  float rate = protection_overhead_rate_.load();
  if (sent_total > 0) {
    rate =
        static_cast<float>(static_cast<double>(sent_nack_rate_bps + uint64_t{sent_fec_rate_bps}) /
                           static_cast<double>(sent_total));
  }
  rate = std::min(rate, kMaxProtectionOverhead);
  protection_overhead_rate_.store(rate);
  return static_cast<uint32_t>(estimated_bitrate_bps * (1.0 - rate));
}

void DefaultFecController::UpdateWithEncodedData(size_t encoded_image_length,
                                                 FrameType encoded_image_frametype) {
  if (encoded_image_length == 0) return;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&lock_);
  const bool key = encoded_image_frametype == kVideoFrameKey;
  // Without a payload size the packet count is unknown; only the size counts.
  if (max_payload_size_ > 0) {
    const float packets =
        static_cast<float>(encoded_image_length) / static_cast<float>(max_payload_size_);
    if (key) {
      loss_prot_logic_->UpdatePacketsPerFrameKey(packets, now_ms);
      loss_prot_logic_->UpdateKeyFrameSize(static_cast<float>(encoded_image_length));
    } else {
      loss_prot_logic_->UpdatePacketsPerFrame(packets, now_ms);
    }
  } else if (key) {
    loss_prot_logic_->UpdateKeyFrameSize(static_cast<float>(encoded_image_length));
  }
}

float DefaultFecController::GetProtectionOverheadRate() const {
  return protection_overhead_rate_.load();
}

float DefaultFecController::PacketsPerKeyFrame() const {
  rtc::ScopedMutexLock lock(&lock_);
  return loss_prot_logic_->packets_per_frame_key();
}

float DefaultFecController::KeyFrameSize() const {
  rtc::ScopedMutexLock lock(&lock_);
  return loss_prot_logic_->key_frame_size();
}

float DefaultFecController::LogicFrameRate() const {
  rtc::ScopedMutexLock lock(&lock_);
  return loss_prot_logic_->frame_rate();
}

int DefaultFecController::SelectedMethod() const {
  rtc::ScopedMutexLock lock(&lock_);
  return loss_prot_logic_->SelectedType();
}

}  // namespace webrtc
