#include "media_engine2/webrtc/modules/rtp_rtcp/source/dtmf_queue.h"

namespace webrtc {

DtmfQueue::DtmfQueue() = default;
DtmfQueue::~DtmfQueue() = default;

bool DtmfQueue::AddDtmf(const Event& event) {
  rtc::ScopedMutexLock lock(&lock_);
  if (queue_.size() >= kMaxQueuedEvents) return false;
  queue_.push_back(event);
  return true;
}

bool DtmfQueue::NextDtmf(Event* event) {
  rtc::ScopedMutexLock lock(&lock_);
  if (queue_.empty()) return false;
  *event = queue_.front();
  queue_.pop_front();
  return true;
}

bool DtmfQueue::PendingDtmf() const {
  rtc::ScopedMutexLock lock(&lock_);
  return !queue_.empty();
}

}  // namespace webrtc
