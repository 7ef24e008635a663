#include "media_engine2/webrtc/modules/video_coding/jitter_buffer.h"

namespace webrtc {

VCMJitterBuffer::VCMJitterBuffer(Clock* clock, rtc::Event* event)
    : frame_event_(event), jitter_estimate_(clock) {}

VCMJitterBuffer::~VCMJitterBuffer() { Stop(); }

void VCMJitterBuffer::Start() {
  rtc::ScopedMutexLock lock(&mutex_);
  running_ = true;
  rtt_ms_ = kDefaultRttMs;
}

void VCMJitterBuffer::Stop() {
  rtc::ScopedMutexLock lock(&mutex_);
  running_ = false;
  // Wakes a decoding thread waiting for a frame.
  if (frame_event_ != nullptr) frame_event_->Set();
}

bool VCMJitterBuffer::Running() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return running_;
}

void VCMJitterBuffer::Flush() {
  rtc::ScopedMutexLock lock(&mutex_);
  jitter_estimate_.Reset();
}

void VCMJitterBuffer::SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                                  int64_t high_rtt_nack_threshold_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  nack_mode_ = mode;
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
  // No packet ever arrives here: nothing is missing and no key frame is owed.
  *request_key_frame = false;
  return {};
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

}  // namespace webrtc
