#include "media_engine2/webrtc/modules/video_coding/jitter_buffer.h"

#include <atomic>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

// A frame's lowest sequence number, one less when its first packet is
// missing.
uint16_t EstimatedLowSequenceNumber(const VCMFrameBuffer& frame) {
  const int32_t low = frame.LowSequenceNumber();
  return static_cast<uint16_t>(frame.HaveFirstPacket() ? low : low - 1);
}

bool IsKeyFrame(const VCMFrameBuffer* frame) {
  return frame != nullptr && frame->FrameType() == kVideoFrameKey;
}

constexpr int kPercentBoundary = 101;

}  // namespace

void DropSequenceNumbersUpTo(uint16_t up_to, SequenceNumberSet* numbers) {
  // Scans the whole set: across a wrap the order is only a window's order.
  for (auto it = numbers->begin(); it != numbers->end();) {
    if (IsNewerSequenceNumber(*it, up_to)) {
      ++it;
    } else {
      it = numbers->erase(it);
    }
  }
}

VCMJitterBuffer::VCMJitterBuffer(Clock* clock, rtc::Event* event)
    : clock_(clock),
      frame_event_(event),
      jitter_estimate_(clock),
      inter_frame_delay_(clock->TimeInMilliseconds()) {
  for (size_t i = 0; i < kMaxNumberOfFrames; ++i) {
    frames_.push_back(std::make_unique<VCMFrameBuffer>());
    free_frames_.push_back(frames_.back().get());
  }
}

// Stopping reports the histograms once; the frames go with `frames_`.
VCMJitterBuffer::~VCMJitterBuffer() { Stop(); }

void VCMJitterBuffer::Start() {
  rtc::ScopedMutexLock lock(&mutex_);
  running_ = true;
  counters_ = VCMJitterBufferCounters();
  rtt_ms_ = kDefaultRttMs;
  last_decoded_state_.Reset();
  EmptyFrameListsLocked();
}

void VCMJitterBuffer::Stop() {
  rtc::ScopedMutexLock lock(&mutex_);
  UpdateHistogramsLocked();
  running_ = false;
  last_decoded_state_.Reset();
  // Wakes a decoding thread waiting for a frame.
  if (frame_event_ != nullptr) frame_event_->Set();
}

bool VCMJitterBuffer::Running() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return running_;
}

void VCMJitterBuffer::Flush() {
  rtc::ScopedMutexLock lock(&mutex_);
  EmptyFrameListsLocked();
  last_decoded_state_.Reset();
  jitter_estimate_.Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
  missing_sequence_numbers_.clear();
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                                  int64_t high_rtt_nack_threshold_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  nack_mode_ = mode;
  if (mode == kNoNack) missing_sequence_numbers_.clear();
  low_rtt_nack_threshold_ms_ = low_rtt_nack_threshold_ms;
  high_rtt_nack_threshold_ms_ = high_rtt_nack_threshold_ms;
  // With a high threshold, use NACK until a real RTT arrives.
  if (high_rtt_nack_threshold_ms_ != -1 && rtt_ms_ == kDefaultRttMs) rtt_ms_ = 0;
  if (!WaitForRetransmissionsLocked()) jitter_estimate_.ResetNackCount();
}

void VCMJitterBuffer::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                      int max_incomplete_time_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  max_nack_list_size_ = max_nack_list_size;
  max_packet_age_to_nack_ = max_packet_age_to_nack;
  max_incomplete_time_ms_ = max_incomplete_time_ms;
}

VCMNackMode VCMJitterBuffer::nack_mode() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return nack_mode_;
}

void VCMJitterBuffer::UpdateRtt(int64_t rtt_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  rtt_ms_ = rtt_ms;
  jitter_estimate_.UpdateRtt(rtt_ms);
  if (!WaitForRetransmissionsLocked()) jitter_estimate_.ResetNackCount();
}

int64_t VCMJitterBuffer::rtt_ms() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return rtt_ms_;
}

bool VCMJitterBuffer::WaitForRetransmissions() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return WaitForRetransmissionsLocked();
}

bool VCMJitterBuffer::WaitForRetransmissionsLocked() const {
  if (nack_mode_ == kNoNack) return false;
  if (high_rtt_nack_threshold_ms_ >= 0 && rtt_ms_ >= high_rtt_nack_threshold_ms_) return false;
  return true;
}

void VCMJitterBuffer::SetDecodeErrorMode(VCMDecodeErrorMode error_mode) {
  rtc::ScopedMutexLock lock(&mutex_);
  decode_error_mode_ = error_mode;
}

VCMDecodeErrorMode VCMJitterBuffer::decode_error_mode() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return decode_error_mode_;
}

void VCMJitterBuffer::RegisterStatsCallback(ReceiveStatisticsCallback* callback) {
  rtc::ScopedMutexLock lock(&mutex_);
  stats_callback_ = callback;
}

std::vector<uint16_t> VCMJitterBuffer::GetNackList(bool* request_key_frame) {
  rtc::ScopedMutexLock lock(&mutex_);
  *request_key_frame = false;
  if (nack_mode_ == kNoNack) return {};

  if (last_decoded_state_.in_initial_state()) {
    // Nothing decoded yet: only a complete key frame can start the stream.
    const VCMFrameBuffer* next = NextFrameLocked();
    if (!(IsKeyFrame(next) && next->HaveFirstPacket())) {
      bool have_non_empty_frame = false;
      for (const FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
        for (const auto& entry : *list) {
          if (entry.second->GetState() != kStateEmpty) have_non_empty_frame = true;
        }
      }
      if (!RecycleFramesUntilKeyFrameLocked()) {
        *request_key_frame = have_non_empty_frame;
        return {};
      }
    }
  }

  // A limit of 0 leaves the list unbounded.
  if (max_nack_list_size_ > 0 && missing_sequence_numbers_.size() > max_nack_list_size_) {
    RTC_LOG(LS_WARNING) << "HandleTooLargeNackList: NACK list has grown too large: "
                        << missing_sequence_numbers_.size() << " > " << max_nack_list_size_;
    bool key_frame_found = false;
    while (missing_sequence_numbers_.size() > max_nack_list_size_) {
      key_frame_found = RecycleFramesUntilKeyFrameLocked();
    }
    *request_key_frame = !key_frame_found;
  }

  if (max_incomplete_time_ms_ > 0 && !incomplete_frames_.empty()) {
    const uint32_t start = decodable_frames_.empty() ? incomplete_frames_.begin()->first
                                                     : decodable_frames_.rbegin()->first;
    const int64_t non_decodable_duration =
        static_cast<int64_t>(static_cast<uint32_t>(incomplete_frames_.rbegin()->first - start));
    const int64_t limit = 90 * static_cast<int64_t>(max_incomplete_time_ms_);
    if (non_decodable_duration > limit) {
      RTC_LOG(LS_WARNING) << "GetNackList: Too long non-decodable duration: "
                          << non_decodable_duration << " > " << limit;
      const VCMFrameBuffer* key_frame = nullptr;
      for (auto it = incomplete_frames_.rbegin(); it != incomplete_frames_.rend(); ++it) {
        if (IsKeyFrame(it->second)) {
          key_frame = it->second;
          break;
        }
      }
      if (key_frame == nullptr) {
        *request_key_frame = true;
        return {};
      }
      last_decoded_state_.Reset();
      DropSequenceNumbersUpTo(EstimatedLowSequenceNumber(*key_frame), &missing_sequence_numbers_);
    }
  }
  return std::vector<uint16_t>(missing_sequence_numbers_.begin(), missing_sequence_numbers_.end());
}

VCMFrameBuffer* VCMJitterBuffer::NextFrameLocked() const {
  if (!decodable_frames_.empty()) return decodable_frames_.begin()->second;
  if (!incomplete_frames_.empty()) return incomplete_frames_.begin()->second;
  return nullptr;
}

VCMFrameBuffer* VCMJitterBuffer::ReleaseUntilKeyFrameLocked(FrameList* list, int* released) {
  while (!list->empty()) {
    ReleaseFrameLocked(list->begin()->second);
    list->erase(list->begin());
    ++*released;
    if (!list->empty() && IsKeyFrame(list->begin()->second)) return list->begin()->second;
  }
  return nullptr;
}

bool VCMJitterBuffer::RecycleFramesUntilKeyFrameLocked() {
  rtc::ScopedTraceEvent trace("webrtc", "JB::RecycleFramesUntilKeyFrame");
  int released = 0;
  VCMFrameBuffer* key_frame = ReleaseUntilKeyFrameLocked(&incomplete_frames_, &released);
  if (released == 0) key_frame = ReleaseUntilKeyFrameLocked(&decodable_frames_, &released);
  if (key_frame != nullptr) {
    RTC_LOG(LS_INFO) << "Found key frame while dropping frames.";
    last_decoded_state_.Reset();
    DropSequenceNumbersUpTo(EstimatedLowSequenceNumber(*key_frame), &missing_sequence_numbers_);
    return true;
  }
  if (decodable_frames_.empty()) {
    last_decoded_state_.Reset();
    missing_sequence_numbers_.clear();
  }
  return false;
}

void VCMJitterBuffer::ReleaseFrameLocked(VCMFrameBuffer* frame) {
  frame->Reset();
  free_frames_.push_back(frame);
}

void VCMJitterBuffer::EmptyFrameListsLocked() {
  for (FrameList* list : {&decodable_frames_, &incomplete_frames_}) {
    for (const auto& entry : *list) ReleaseFrameLocked(entry.second);
    list->clear();
  }
}

void VCMJitterBuffer::UpdateHistogramsLocked() {
  if (counters_.packets <= 0 || !running_) return;
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - counters_.first_packet_time_ms;
  if (elapsed_ms < kMinMetricsDurationMs) return;
  const int64_t elapsed_sec = elapsed_ms / 1000;

  static std::atomic<metrics::RtcHistogram*> discarded_slot{nullptr};
  static std::atomic<metrics::RtcHistogram*> duplicated_slot{nullptr};
  static std::atomic<metrics::RtcHistogram*> frames_slot{nullptr};
  static std::atomic<metrics::RtcHistogram*> key_slot{nullptr};
  metrics::HistogramAddEnumeration(&discarded_slot, "WebRTC.Video.DiscardedPacketsInPercent",
                                   kPercentBoundary,
                                   counters_.discarded_packets * 100 / counters_.packets);
  metrics::HistogramAddEnumeration(&duplicated_slot, "WebRTC.Video.DuplicatedPacketsInPercent",
                                   kPercentBoundary,
                                   counters_.duplicated_packets * 100 / counters_.packets);
  const int frames = counters_.key_frames + counters_.delta_frames;
  if (frames > 0) {
    metrics::HistogramAddCounts(&frames_slot, "WebRTC.Video.CompleteFramesReceivedPerSecond", 1,
                                100, 50,
                                static_cast<int>(static_cast<double>(frames) / elapsed_sec + 0.5));
    metrics::HistogramAddCounts(
        &key_slot, "WebRTC.Video.KeyFramesReceivedInPermille", 1, 1000, 50,
        static_cast<int>(static_cast<double>(counters_.key_frames) * 1000 / frames + 0.5));
  }
}

size_t VCMJitterBuffer::max_nack_list_size() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return max_nack_list_size_;
}

int VCMJitterBuffer::max_packet_age_to_nack() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return max_packet_age_to_nack_;
}

int VCMJitterBuffer::max_incomplete_time_ms() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return max_incomplete_time_ms_;
}

bool VCMJitterBuffer::HoldsNothing() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return decodable_frames_.empty() && incomplete_frames_.empty() &&
         missing_sequence_numbers_.empty();
}

size_t VCMJitterBuffer::missing_sequence_number_count() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return missing_sequence_numbers_.size();
}

size_t VCMJitterBuffer::free_frame_count() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return free_frames_.size();
}

void VCMJitterBuffer::AddMissingSequenceNumberForTesting(uint16_t sequence_number) {
  rtc::ScopedMutexLock lock(&mutex_);
  missing_sequence_numbers_.insert(sequence_number);
}

void VCMJitterBuffer::SetCountersForTesting(const VCMJitterBufferCounters& counters) {
  rtc::ScopedMutexLock lock(&mutex_);
  counters_ = counters;
}

}  // namespace webrtc
