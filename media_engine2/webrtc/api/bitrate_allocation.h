#ifndef MEDIA_ENGINE2_WEBRTC_API_BITRATE_ALLOCATION_H_
#define MEDIA_ENGINE2_WEBRTC_API_BITRATE_ALLOCATION_H_

// How a send stream takes part in the call's split of the send rate: the
// observer it implements, the limits it registers with and the face of the
// allocator it registers at. Kept apart from the allocator so that the
// streams, which the call itself builds on, need not include the call.

#include <cstdint>
#include <string>

namespace webrtc {

// A send stream that gets a share of the estimated send rate.
class BitrateAllocatorObserver {
 public:
  // Returns the part of `bitrate_bps` the stream spends on protection.
  virtual uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                                    int64_t bwe_period_ms) = 0;

 protected:
  virtual ~BitrateAllocatorObserver() = default;
};

// What an observer registers with.
struct StreamAllocationConfig {
  uint32_t min_bitrate_bps = 0;
  uint32_t max_bitrate_bps = 0;
  uint32_t pad_up_bitrate_bps = 0;
  bool enforce_min_bitrate = true;
  std::string track_id;
  double bitrate_priority = 1.0;
  bool has_packet_feedback = false;
};

// Registration with the allocator. Adding an observer already registered
// updates its limits.
class BitrateAllocatorInterface {
 public:
  virtual void AddObserver(BitrateAllocatorObserver* observer,
                           const StreamAllocationConfig& config) = 0;
  virtual void RemoveObserver(BitrateAllocatorObserver* observer) = 0;

 protected:
  virtual ~BitrateAllocatorInterface() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_BITRATE_ALLOCATION_H_
