#include "media_engine2/webrtc/modules/video_coding/receiver.h"

namespace webrtc {

VCMReceiver::VCMReceiver(VCMTiming* timing, Clock* clock)
    : timing_(timing),
      render_wait_event_(std::make_unique<rtc::Event>(false, false)),
      jitter_buffer_event_(std::make_unique<rtc::Event>(false, false)),
      jitter_buffer_(clock, jitter_buffer_event_.get()) {
  Reset();
}

VCMReceiver::~VCMReceiver() { render_wait_event_->Set(); }

void VCMReceiver::Reset() {
  rtc::ScopedMutexLock lock(&mutex_);
  if (jitter_buffer_.Running()) {
    jitter_buffer_.Flush();
  } else {
    jitter_buffer_.Start();
  }
}

void VCMReceiver::UpdateRtt(int64_t rtt_ms) { jitter_buffer_.UpdateRtt(rtt_ms); }

void VCMReceiver::TriggerDecoderShutdown() {
  jitter_buffer_.Stop();
  render_wait_event_->Set();
}

void VCMReceiver::SetNackMode(VCMNackMode mode, int64_t low_rtt_nack_threshold_ms,
                              int64_t high_rtt_nack_threshold_ms) {
  rtc::ScopedMutexLock lock(&mutex_);
  jitter_buffer_.SetNackMode(mode, low_rtt_nack_threshold_ms, high_rtt_nack_threshold_ms);
}

VCMNackMode VCMReceiver::NackMode() const {
  rtc::ScopedMutexLock lock(&mutex_);
  return jitter_buffer_.nack_mode();
}

void VCMReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                  int max_incomplete_time_ms) {
  jitter_buffer_.SetNackSettings(max_nack_list_size, max_packet_age_to_nack,
                                 max_incomplete_time_ms);
}

std::vector<uint16_t> VCMReceiver::NackList(bool* request_key_frame) {
  return jitter_buffer_.GetNackList(request_key_frame);
}

void VCMReceiver::SetDecodeErrorMode(VCMDecodeErrorMode mode) {
  jitter_buffer_.SetDecodeErrorMode(mode);
}

void VCMReceiver::RegisterStatsCallback(ReceiveStatisticsCallback* callback) {
  jitter_buffer_.RegisterStatsCallback(callback);
}

bool VCMReceiver::WaitForShutdown(int max_wait_ms) { return render_wait_event_->Wait(max_wait_ms); }

}  // namespace webrtc
