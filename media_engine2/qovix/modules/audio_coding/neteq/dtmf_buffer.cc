#include "media_engine2/qovix/modules/audio_coding/neteq/dtmf_buffer.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {

DtmfBuffer::DtmfBuffer(int fs_hz) { SetSampleRate(fs_hz); }

DtmfBuffer::~DtmfBuffer() = default;

void DtmfBuffer::Flush() { buffer_.clear(); }

int DtmfBuffer::ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload,
                           size_t payload_length_bytes, DtmfEvent* event) {
  RTC_CHECK(payload);
  RTC_CHECK(event);
  if (payload_length_bytes < 4) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "ParseEvent payload too short";
    return kPayloadTooShort;
  }
  event->event_no = payload[0];
  event->end_bit = (payload[1] & 0x80) != 0;
  event->volume = payload[1] & 0x3F;
  event->duration = payload[2] << 8 | payload[3];
  event->timestamp = rtp_timestamp;
  return kOK;
}

int DtmfBuffer::InsertEvent(const DtmfEvent& event) {
  if (event.event_no < 0 || event.event_no > 15 || event.volume < 0 || event.volume > 63 ||
      event.duration <= 0 || event.duration > 65535) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "InsertEvent invalid parameters";
    return kInvalidEventParameters;
  }
  if (MergeEvents(event)) return kOK;
  if (buffer_.size() >= kMaxEvents) buffer_.pop_front();
  buffer_.push_back(event);
  buffer_.sort(CompareEvents);  // stable
  return kOK;
}

bool DtmfBuffer::GetEvent(uint32_t current_timestamp, DtmfEvent* event) {
  auto it = buffer_.begin();
  while (it != buffer_.end()) {
    uint32_t event_end = it->timestamp + static_cast<uint32_t>(it->duration);
    bool next_available = false;
    if (!it->end_bit) {
      event_end += static_cast<uint32_t>(max_extrapolation_samples_);
      auto next = std::next(it);
      if (next != buffer_.end()) {
        event_end = std::min(event_end, next->timestamp);
        next_available = true;
      }
    }
    if (current_timestamp >= it->timestamp && current_timestamp <= event_end) {
      if (event) *event = *it;
      if (it->end_bit && current_timestamp + frame_len_samples_ >= event_end) buffer_.erase(it);
      return true;
    }
    if (current_timestamp > event_end) {
      if (!next_available) {
        if (event) *event = *it;
        buffer_.erase(it);
        return true;
      }
      it = buffer_.erase(it);
    } else {
      ++it;
    }
  }
  return false;
}

size_t DtmfBuffer::Length() const { return buffer_.size(); }

bool DtmfBuffer::Empty() const { return buffer_.empty(); }

int DtmfBuffer::SetSampleRate(int fs_hz) {
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) {
    return kInvalidSampleRate;
  }
  max_extrapolation_samples_ = static_cast<size_t>(7 * fs_hz / 100);
  frame_len_samples_ = static_cast<size_t>(fs_hz / 100);
  return kOK;
}

bool DtmfBuffer::MergeEvents(const DtmfEvent& event) {
  for (DtmfEvent& existing : buffer_) {
    if (existing.event_no == event.event_no && existing.timestamp == event.timestamp) {
      if (!existing.end_bit) existing.duration = std::max(event.duration, existing.duration);
      if (event.end_bit) existing.end_bit = true;
      return true;
    }
  }
  return false;
}

bool DtmfBuffer::CompareEvents(const DtmfEvent& a, const DtmfEvent& b) {
  if (a.timestamp == b.timestamp) return a.event_no < b.event_no;
  return static_cast<uint32_t>(b.timestamp - a.timestamp) < 0x7FFFFFFF;
}

}  // namespace webrtc
