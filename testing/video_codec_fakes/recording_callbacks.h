#ifndef TESTING_VIDEO_CODEC_FAKES_RECORDING_CALLBACKS_H_
#define TESTING_VIDEO_CODEC_FAKES_RECORDING_CALLBACKS_H_

// Recording stand-ins for what the video coding layer calls on the send and
// receive streams: receive statistics, key-frame and NACK requests, FEC
// protection requests and bitrate allocations. Each records its calls and
// answers what the test set. The statistics recorder may be called from
// another thread (a process thread); the others are used on one thread.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_receiver.h"
#include "media_engine2/webrtc/modules/video_coding/fec_controller.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_coding_defines.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace qovix {
namespace testing {

class RecordingReceiveStatistics : public webrtc::ReceiveStatisticsCallback {
 public:
  void OnRatesUpdated(uint32_t bitrate_bps, uint32_t framerate) override;
  void OnFrameComplete(bool is_keyframe, size_t size_bytes,
                       webrtc::VideoContentType content_type) override;
  void OnDiscardedPackets(int discarded_packets) override;
  void OnFrameCounts(const webrtc::FrameCounts& frame_counts) override;
  void OnFrameBufferTimings(int decode_ms, int max_decode_ms, int current_delay_ms,
                            int target_delay_ms, int jitter_buffer_ms, int min_playout_delay_ms,
                            int max_playout_delay_ms, int render_delay_ms) override;
  void OnTimingFrameInfo(const webrtc::TimingFrameInfo& info) override;

  // Waits up to `timeout_ms` until at least `count` rate reports came.
  bool waitForRates(size_t count, int timeout_ms);
  std::vector<std::pair<uint32_t, uint32_t>> rates() const;
  int completeFrames() const;
  int keyFrames() const;
  int timingUpdates() const;
  int lastRenderDelayMs() const;
  int timingFrameInfos() const;
  int lastDiscardedPackets() const;

 private:
  mutable rtc::Mutex mutex_;
  rtc::Event rates_event_{false, false};
  // GUARDED_BY(mutex_) for the members below.
  std::vector<std::pair<uint32_t, uint32_t>> rates_;
  int complete_frames_ = 0;
  int key_frames_ = 0;
  int timing_updates_ = 0;
  int last_render_delay_ms_ = 0;
  int timing_frame_infos_ = 0;
  int last_discarded_packets_ = 0;
};

// Key-frame requests of the receiver; answers `result`.
class RecordingFrameTypeCallback : public webrtc::VCMFrameTypeCallback {
 public:
  int32_t RequestKeyFrame() override {
    ++requests;
    return result;
  }
  int requests = 0;
  int32_t result = 0;
};

// NACK lists of the receiver, one entry per call.
class RecordingPacketRequestCallback : public webrtc::VCMPacketRequestCallback {
 public:
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    lists.emplace_back(sequence_numbers, sequence_numbers + length);
    return 0;
  }
  std::vector<std::vector<uint16_t>> lists;
};

// FEC protection requests; reports the sent rates the test set and records
// the parameters it was asked for.
class RecordingProtectionCallback : public webrtc::VCMProtectionCallback {
 public:
  int ProtectionRequest(const webrtc::FecProtectionParams* delta_params,
                        const webrtc::FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override;

  int calls = 0;
  webrtc::FecProtectionParams delta;
  webrtc::FecProtectionParams key;
  uint32_t video_bps = 0;
  uint32_t nack_bps = 0;
  uint32_t fec_bps = 0;
};

// Bitrate allocations handed to the send stream.
class RecordingAllocationObserver : public webrtc::VideoBitrateAllocationObserver {
 public:
  void OnBitrateAllocationUpdated(const webrtc::VideoBitrateAllocation& allocation) override {
    allocations.push_back(allocation);
  }
  std::vector<webrtc::VideoBitrateAllocation> allocations;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_CODEC_FAKES_RECORDING_CALLBACKS_H_
