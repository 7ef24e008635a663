#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_H_

// The legacy receive path's frame store, kept for its NACK configuration and
// its NACK-list answers. Frames travel through the frame buffer, never
// through here: the frame lists and the missing set are only ever emptied,
// so the NACK list is empty and the stop-time histograms stay unreported in
// practice. The rules are those of a store that would be filled.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/sequence_number_util.h"
#include "media_engine2/webrtc/modules/video_coding/frame_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/inter_frame_delay.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Clock;
class ReceiveStatisticsCallback;

enum VCMNackMode { kNack = 0, kNoNack = 1 };
enum VCMDecodeErrorMode { kNoErrors = 0, kWithErrors = 2 };

// What was decoded last. Nothing decodes through the jitter buffer, so the
// state is only ever reset and asked whether it is the initial one.
class VCMDecodingState {
 public:
  void Reset() { in_initial_state_ = true; }
  bool in_initial_state() const { return in_initial_state_; }

 private:
  bool in_initial_state_ = true;
};

// 16-bit sequence numbers ordered across the wrap: a before b when b is
// newer.
struct SequenceNumberLessThan {
  bool operator()(uint16_t a, uint16_t b) const { return IsNewerSequenceNumber(b, a); }
};
using SequenceNumberSet = std::set<uint16_t, SequenceNumberLessThan>;

// Removes every number that is not newer than `up_to`.
void DropSequenceNumbersUpTo(uint16_t up_to, SequenceNumberSet* numbers);

// The receive counts reported as histograms when the buffer stops.
struct VCMJitterBufferCounters {
  int key_frames = 0;
  int delta_frames = 0;
  int packets = 0;
  int duplicated_packets = 0;
  int discarded_packets = 0;
  int64_t first_packet_time_ms = 0;
};

// Thread: any configures it, the receiver's process thread asks it;
// `mutex_` guards every member below it.
class VCMJitterBuffer {
 public:
  static constexpr int64_t kDefaultRttMs = 200;
  static constexpr size_t kMaxNumberOfFrames = 6;
  // Receive histograms need at least this long since the first packet.
  static constexpr int64_t kMinMetricsDurationMs = 10000;

  // `event` is set when the buffer stops; not owned.
  VCMJitterBuffer(Clock* clock, rtc::Event* event);
  ~VCMJitterBuffer();
  VCMJitterBuffer(const VCMJitterBuffer&) = delete;
  VCMJitterBuffer& operator=(const VCMJitterBuffer&) = delete;

  void Start();
  // Reports the receive histograms, then stops and sets the frame event.
  void Stop();
  bool Running() const;
  void Flush();

  void SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                   int64_t high_rtt_nack_threshold_ms);
  void SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                       int max_incomplete_time_ms);
  VCMNackMode nack_mode() const;
  void UpdateRtt(int64_t rtt_ms);
  int64_t rtt_ms() const;
  // Whether a lost packet is worth waiting for (NACK on, RTT below the high
  // threshold).
  bool WaitForRetransmissions() const;
  void SetDecodeErrorMode(VCMDecodeErrorMode error_mode);
  VCMDecodeErrorMode decode_error_mode() const;
  void RegisterStatsCallback(ReceiveStatisticsCallback* callback);
  // The missing sequence numbers in order; `request_key_frame` says whether
  // only a key frame can repair the stream.
  std::vector<uint16_t> GetNackList(bool* request_key_frame);

  size_t max_nack_list_size() const;
  int max_packet_age_to_nack() const;
  int max_incomplete_time_ms() const;
  size_t missing_sequence_number_count() const;
  // No frame and no missing packet: GetNackList has nothing to ask for.
  bool HoldsNothing() const;
  size_t free_frame_count() const;

  // Nothing receives into the buffer; these stand in for received packets.
  void AddMissingSequenceNumberForTesting(uint16_t sequence_number);
  void SetCountersForTesting(const VCMJitterBufferCounters& counters);

 private:
  using FrameList = std::map<uint32_t, VCMFrameBuffer*>;

  bool WaitForRetransmissionsLocked() const;
  VCMFrameBuffer* NextFrameLocked() const;
  // Releases frames from the front of `list`, at least one, until a key frame
  // leads it; returns that key frame, or null.
  VCMFrameBuffer* ReleaseUntilKeyFrameLocked(FrameList* list, int* released);
  bool RecycleFramesUntilKeyFrameLocked();
  void ReleaseFrameLocked(VCMFrameBuffer* frame);
  void EmptyFrameListsLocked();
  void UpdateHistogramsLocked();

  Clock* const clock_;
  rtc::Event* const frame_event_;
  std::vector<std::unique_ptr<VCMFrameBuffer>> frames_;  // owns every frame
  mutable rtc::Mutex mutex_;
  bool running_ = false;
  std::vector<VCMFrameBuffer*> free_frames_;
  FrameList decodable_frames_;
  FrameList incomplete_frames_;
  VCMDecodingState last_decoded_state_;
  ReceiveStatisticsCallback* stats_callback_ = nullptr;
  VCMJitterBufferCounters counters_;
  VCMJitterEstimator jitter_estimate_;
  VCMInterFrameDelay inter_frame_delay_;
  int64_t rtt_ms_ = kDefaultRttMs;
  VCMNackMode nack_mode_ = kNoNack;
  int64_t low_rtt_nack_threshold_ms_ = -1;
  int64_t high_rtt_nack_threshold_ms_ = -1;
  SequenceNumberSet missing_sequence_numbers_;
  size_t max_nack_list_size_ = 0;
  int max_packet_age_to_nack_ = 0;
  int max_incomplete_time_ms_ = 0;
  VCMDecodeErrorMode decode_error_mode_ = kNoErrors;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_JITTER_BUFFER_H_
