#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FEC_CONTROLLER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FEC_CONTROLLER_H_

// The seam between a video send stream and whatever decides its protection:
// the stream feeds rates and encoded frames in, the controller answers with
// FEC parameters (through the protection callback) and the bitrate left for
// the encoder.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

namespace webrtc {

// The sending side that applies FEC parameters; it reports what it sent since
// the last request so the controller can tell how much went to protection.
class VCMProtectionCallback {
 public:
  virtual int ProtectionRequest(const FecProtectionParams* delta_params,
                                const FecProtectionParams* key_params,
                                uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                                uint32_t* sent_fec_rate_bps) = 0;

 protected:
  virtual ~VCMProtectionCallback() = default;
};

struct ProtectionMethods {
  bool fec = false;
  bool nack = false;
  // Protection by loss bands, whatever the two flags above say.
  bool loss_bands = false;
};

// The slot order is the one the send stream and an external controller share.
class FecController {
 public:
  virtual ~FecController() = default;
  virtual void SetProtectionCallback(VCMProtectionCallback* protection_callback) = 0;
  virtual void SetProtectionMethod(bool enable_fec, bool enable_nack) = 0;
  virtual void SetProtectionMethods(const ProtectionMethods& methods) = 0;
  virtual void SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                               size_t max_payload_size) = 0;
  // Answers the bitrate (bps) left for the encoder.
  virtual uint32_t UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate_fps,
                                  uint8_t fraction_lost, std::vector<bool> loss_mask_vector,
                                  int64_t round_trip_time_ms) = 0;
  virtual void UpdateWithEncodedData(size_t encoded_image_length,
                                     FrameType encoded_image_frametype) = 0;
  virtual bool UseLossVectorMask() = 0;
  virtual float GetProtectionOverheadRate() const = 0;
};

class Clock;

// The controller a call gives each video send stream that brings none (the
// loss protection logic); declared here so that stream builders need not see
// that logic's names.
std::unique_ptr<FecController> CreateDefaultFecController(Clock* clock);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_FEC_CONTROLLER_H_
