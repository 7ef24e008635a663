#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FEC_CONTROLLER_DEFAULT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FEC_CONTROLLER_DEFAULT_H_

#include <atomic>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/fec_controller.h"
#include "media_engine2/webrtc/modules/video_coding/media_opt_util.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

// The FEC controller a call gives each video send stream when none is
// supplied: it runs the loss protection logic.
// Thread: any; rate updates (the bitrate path) and encoded-frame reports (the
// encoder's output path) come from different threads; the protection
// callback is called outside the lock.
class DefaultFecController : public FecController {
 public:
  explicit DefaultFecController(Clock* clock);
  ~DefaultFecController() override;
  DefaultFecController(const DefaultFecController&) = delete;
  DefaultFecController& operator=(const DefaultFecController&) = delete;

  void SetProtectionCallback(VCMProtectionCallback* protection_callback) override;
  void SetProtectionMethod(bool enable_fec, bool enable_nack) override;
  void SetProtectionMethods(const ProtectionMethods& methods) override;
  void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                       size_t max_payload_size) override;
  uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate_fps,
                          uint8_t fraction_lost, std::vector<bool> loss_mask_vector,
                          int64_t round_trip_time_ms) override;
  void UpdateWithEncodedData(size_t encoded_image_length,
                             FrameType encoded_image_frametype) override;
  bool UseLossVectorMask() override { return false; }
  float GetProtectionOverheadRate() const override;

  // For tests: the logic's filtered inputs (taken under the lock).
  float PacketsPerKeyFrame() const;
  float KeyFrameSize() const;
  float LogicFrameRate() const;
  int SelectedMethod() const;

 private:
  static int MethodFor(bool enable_fec, bool enable_nack);

  Clock* const clock_;
  VCMProtectionCallback* protection_callback_ = nullptr;
  mutable rtc::Mutex lock_;
  // GUARDED_BY(lock_) for the two members below.
  std::unique_ptr<VCMLossProtectionLogic> loss_prot_logic_;
  size_t max_payload_size_ = 1460;
  // Written on the bitrate-update path, read from any thread.
  std::atomic<float> protection_overhead_rate_{0.0f};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FEC_CONTROLLER_DEFAULT_H_
