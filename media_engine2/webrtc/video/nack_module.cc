#include "media_engine2/webrtc/video/nack_module.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

NackModule::NackModule(Clock* clock, NackSender* nack_sender,
                       KeyFrameRequestSender* keyframe_request_sender)
    : clock_(clock), nack_sender_(nack_sender), keyframe_request_sender_(keyframe_request_sender) {}

NackModule::~NackModule() = default;

int NackModule::OnSequenceNumber(uint16_t seq_num, bool is_keyframe) {
  Outgoing out;
  bool first_missing = false;
  {
    rtc::ScopedMutexLock lock(&lock_);
    if (!initialized_) {
      newest_seq_num_ = seq_num;
      if (is_keyframe) keyframe_list_.insert(seq_num);
      initialized_ = true;
      return 0;
    }
    if (seq_num == newest_seq_num_) return 0;

    if (AheadOf(newest_seq_num_, seq_num)) {
      // Late or retransmitted: it is no longer missing.
      const int64_t now_ms = clock_->TimeInMilliseconds();
      const auto it = nack_list_.find(seq_num);
      int nacks_sent_for_packet = 0;
      if (it != nack_list_.end()) {
        nacks_sent_for_packet = it->second.retries;
        if (it->second.first_sent_at_time >= 0) {
          const int64_t delay = now_ms - it->second.first_sent_at_time;
          resend_delay_ms_ = (7 * resend_delay_ms_ + delay) / 8;
        }
        nack_list_.erase(it);
      }
      given_up_.erase(seq_num);
      return nacks_sent_for_packet;
    }

    const bool was_empty = nack_list_.empty();
    AddPacketsToNack(static_cast<uint16_t>(newest_seq_num_ + 1), seq_num, &out);
    first_missing = was_empty && !nack_list_.empty();
    newest_seq_num_ = seq_num;
    if (is_keyframe) keyframe_list_.insert(seq_num);
    keyframe_list_.erase(
        keyframe_list_.begin(),
        keyframe_list_.lower_bound(static_cast<uint16_t>(seq_num - kMaxPacketAge)));
    given_up_.erase(given_up_.begin(),
                    given_up_.lower_bound(static_cast<uint16_t>(seq_num - kMaxPacketAge)));
    GetNackBatch(BatchMode::kSeqNumOnly, &out);
  }
  Send(out);
  // The run resumes its grid now that something may need resending.
  ProcessThread* thread = process_thread_.load(std::memory_order_acquire);
  if (first_missing && thread != nullptr) thread->RescheduleModule(this);
  return 0;
}

void NackModule::Reset() {
  rtc::ScopedMutexLock lock(&lock_);
  nack_list_.clear();
  keyframe_list_.clear();
  given_up_.clear();
  initialized_ = false;
}

void NackModule::ForgetBefore(uint16_t seq_num) {
  rtc::ScopedMutexLock lock(&lock_);
  nack_list_.erase(nack_list_.begin(), nack_list_.lower_bound(seq_num));
  keyframe_list_.erase(keyframe_list_.begin(), keyframe_list_.lower_bound(seq_num));
  given_up_.erase(given_up_.begin(), given_up_.lower_bound(seq_num));
}

void NackModule::SetRtt(int64_t rtt_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  rtt_ms_ = rtt_ms;
}

int64_t NackModule::TimeUntilNextProcess() {
  // The first run comes at once and lays the grid.
  if (next_process_time_ms_ == -1) return 0;
  {
    rtc::ScopedMutexLock lock(&lock_);
    // A run would find nothing to resend.
    if (nack_list_.empty() && given_up_.empty()) return kIdleWaitMs;
  }
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (next_process_time_ms_ >= now_ms) return next_process_time_ms_ - now_ms;
  // After a stretch without runs: the next point of the grid.
  const int64_t late_ms = (now_ms - next_process_time_ms_) % kProcessIntervalMs;
  return late_ms == 0 ? 0 : kProcessIntervalMs - late_ms;
}

void NackModule::ProcessThreadAttached(ProcessThread* process_thread) {
  process_thread_.store(process_thread, std::memory_order_release);
}

void NackModule::Process() {
  if (nack_sender_ != nullptr) {
    Outgoing out;
    {
      rtc::ScopedMutexLock lock(&lock_);
      GetNackBatch(BatchMode::kTimeOnly, &out);
    }
    Send(out);
  }
  // Stay on the 20 ms grid when a run comes late.
  const int64_t now_ms = clock_->TimeInMilliseconds();
  if (next_process_time_ms_ == -1) {
    next_process_time_ms_ = now_ms + kProcessIntervalMs;
  } else {
    next_process_time_ms_ =
        now_ms + kProcessIntervalMs - (now_ms - next_process_time_ms_) % kProcessIntervalMs;
  }
}

size_t NackModule::ListSizeForTest() const {
  rtc::ScopedMutexLock lock(&lock_);
  return nack_list_.size();
}

void NackModule::AddPacketsToNack(uint16_t seq_num_start, uint16_t seq_num_end, Outgoing* out) {
  nack_list_.erase(nack_list_.begin(),
                   nack_list_.lower_bound(static_cast<uint16_t>(seq_num_end - kMaxPacketAge)));

  const uint16_t num_new_nacks = ForwardDiff(seq_num_start, seq_num_end);
  while (nack_list_.size() + num_new_nacks > kMaxNackPackets) {
    if (!RemovePacketsUntilKeyFrame()) break;
  }
  if (nack_list_.size() + num_new_nacks > kMaxNackPackets) {
    nack_list_.clear();
    RTC_LOG(LS_WARNING) << "NACK list full, clearing NACK list and requesting keyframe.";
    out->request_keyframe = true;
    return;
  }
  for (uint16_t seq_num = seq_num_start; seq_num != seq_num_end; ++seq_num) {
    NackInfo info;
    info.seq_num = seq_num;
    info.send_at_seq_num = seq_num;
    nack_list_[seq_num] = info;
  }
}

bool NackModule::RemovePacketsUntilKeyFrame() {
  while (!keyframe_list_.empty()) {
    const auto first_after_keyframe = nack_list_.lower_bound(*keyframe_list_.begin());
    if (first_after_keyframe != nack_list_.begin()) {
      nack_list_.erase(nack_list_.begin(), first_after_keyframe);
      return true;
    }
    // Older than every missing packet: it frees nothing.
    keyframe_list_.erase(keyframe_list_.begin());
  }
  return false;
}

void NackModule::GetNackBatch(BatchMode mode, Outgoing* out) {
  const bool consider_seq_num = mode != BatchMode::kTimeOnly;
  const bool consider_timestamp = mode != BatchMode::kSeqNumOnly;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  auto it = nack_list_.begin();
  while (it != nack_list_.end()) {
    NackInfo& info = it->second;
    const bool due_by_seq_num = consider_seq_num && info.sent_at_time == -1 &&
                                AheadOrAt(newest_seq_num_, info.send_at_seq_num);
    const bool due_by_time = consider_timestamp && info.sent_at_time + rtt_ms_ <= now_ms;
    if (!due_by_seq_num && !due_by_time) {
      ++it;
      continue;
    }
    out->nack_batch.push_back(info.seq_num);
    ++info.retries;
    info.sent_at_time = now_ms;
    if (info.first_sent_at_time < 0) info.first_sent_at_time = now_ms;
    if (info.retries >= kMaxNackRetries) {
      RTC_LOG(LS_WARNING) << "Sequence number " << info.seq_num
                          << " removed from NACK list due to max retries.";
      // The frame that needed it cannot complete, and nothing after it
      // decodes until a key frame comes: ask for one as soon as the last
      // resend asked for is overdue, rather than when the decoder has
      // starved for a while.
      given_up_[info.seq_num] = now_ms + std::min(resend_delay_ms_, kMaxGiveUpWaitMs);
      it = nack_list_.erase(it);
    } else {
      ++it;
    }
  }
  if (!consider_timestamp) return;
  for (auto given_up = given_up_.begin(); given_up != given_up_.end();) {
    if (given_up->second > now_ms) {
      ++given_up;
      continue;
    }
    out->request_keyframe = true;
    given_up = given_up_.erase(given_up);
  }
}

void NackModule::Send(const Outgoing& out) {
  if (!out.nack_batch.empty() && nack_sender_ != nullptr) nack_sender_->SendNack(out.nack_batch);
  if (out.request_keyframe && keyframe_request_sender_ != nullptr) {
    keyframe_request_sender_->RequestKeyFrame();
  }
}

}  // namespace webrtc
