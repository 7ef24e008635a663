#include "sek_sdk_private/src/call_engine/receive_stats/peer_receive_window.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_types/call_manager_interface.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int kMaxSize = 1024;
// Slots a pass looks at, newest first.
constexpr int kPassSlots = 128;
constexpr int kMinWaitMs = 20;
constexpr int kRetryLimit = 5;
constexpr int kExtendedRetryLimit = 8;

bool isExtendedRetryKind(uint8_t kind) {
  return kind == 72 || kind == 73 || kind == 78 || kind == 79;
}

}  // namespace

PeerReceiveWindow::PeerReceiveWindow(CallContext& context, uint32_t peer_uid, int size,
                                     commons::BaseWorker* worker, commons::TickSource tick)
    : context_(context),
      tick_(commons::tickSourceOr(std::move(tick))),
      last_accepted_ms_(tick_()),
      peer_uid_(peer_uid),
      size_(std::min(std::max(size, 1), kMaxSize)),
      slots_(static_cast<size_t>(size_)) {
  if (worker != nullptr) {
    timer_ = worker->createTimer([this] { pass(tick_()); }, kPassIntervalMs, true);
  }
}

PeerReceiveWindow::~PeerReceiveWindow() { reset(); }

int PeerReceiveWindow::onAudioPacket(uint16_t seq, uint32_t send_ts, uint64_t receive_ms) {
  if (checkBypass()) return 0;
  if (send_ts != 0) {
    // Unsigned: a stamp from the future gives a huge sample, ignored.
    const uint32_t sample = static_cast<uint32_t>(tick_()) - send_ts;
    if (sample <= kMaxSampleMs) smoothDelay(static_cast<int>(sample));
  }
  return admit(seq, receive_ms);
}

int PeerReceiveWindow::onVideoPacket(uint16_t seq, uint8_t kind, uint64_t receive_ms) {
  if (checkBypass()) return 0;
  extended_retries_ = isExtendedRetryKind(kind);
  return admit(seq, receive_ms);
}

void PeerReceiveWindow::updateRtt(int rtt_ms) {
  if (rtt_ms > 0 && !rtt_seen_) {
    rtt_seen_ = true;
    delay_ms_ = std::min(delay_ms_, rtt_ms);
    rtt_sample_ms_ = rtt_ms;
    return;
  }
  rtt_sample_ms_ = rtt_ms;
  if (rtt_ms <= static_cast<int>(kMaxSampleMs)) smoothDelay(rtt_ms);
}

void PeerReceiveWindow::pass(uint64_t now_ms) {
  if (bypassed_ || !has_base_ || rtt_sample_ms_ > kMaxRttForRequestsMs) return;
  if (!context_.parameters().network.audioResend.value()) return;
  ICallManager* manager = context_.getCallManager();
  if (manager == nullptr) return;
  for (;;) {
    std::vector<uint16_t> batch = collect(now_ms);
    if (batch.empty()) break;
    manager->requestRetransmission(peer_uid_, static_cast<uint32_t>(now_ms), batch);
  }
}

void PeerReceiveWindow::reset() {
  timer_.reset();
  slots_.clear();
  has_base_ = false;
}

bool PeerReceiveWindow::checkBypass() {
  const CallParameters& parameters = context_.parameters();
  const int32_t profile = parameters.misc.channelProfile.value();
  if ((profile != 0 && profile != 2) || context_.isUnifiedCommunication() ||
      parameters.misc.forceUnifiedCommunicationMode.value()) {
    return false;
  }
  // Once bypassed the window never requests again, even in unified mode.
  bypassed_ = true;
  timer_.reset();
  return true;
}

int PeerReceiveWindow::admit(uint16_t seq, uint64_t receive_ms) {
  if (insert(seq)) {
    last_accepted_ms_ = receive_ms;
    out_of_window_count_ = 0;
    return 0;
  }
  if (receive_ms <= last_accepted_ms_ + kStaleAfterMs && out_of_window_count_ < kMaxRejectedInRow) {
    ++out_of_window_count_;
    return 1;
  }
  restart();
  return 1;
}

bool PeerReceiveWindow::insert(uint16_t seq) {
  if (!has_base_) {
    if (slots_.size() != static_cast<size_t>(size_)) {  // after reset()
      slots_.assign(static_cast<size_t>(size_), Slot());
      head_ = 0;
    }
    has_base_ = true;
    base_ = seq;
    next_ = static_cast<uint16_t>(seq + 1);
    slot(0).received = true;
    return true;
  }
  const uint16_t back = static_cast<uint16_t>(next_ - seq);
  const uint16_t span = static_cast<uint16_t>(next_ - base_);
  if (back >= 1 && back <= kMaxBehind) {
    if (back > span) return false;  // older than the window
    Slot& entry = slot(static_cast<uint16_t>(seq - base_));
    if (entry.received) return false;  // a duplicate
    entry.received = true;
    return true;
  }
  const int ahead = static_cast<uint16_t>(seq - base_);
  if (ahead < size_) {
    slot(ahead).received = true;
    next_ = static_cast<uint16_t>(seq + 1);
    return true;
  }
  // Slide: the skipped slots stay unreceived for the passes to request.
  const int moved = std::min(ahead - size_ + 1, size_);
  for (int i = 0; i < moved; ++i) {
    slots_[static_cast<size_t>(head_)] = Slot();  // the oldest becomes the newest
    head_ = (head_ + 1) % size_;
  }
  slot(size_ - 1).received = true;
  next_ = static_cast<uint16_t>(seq + 1);
  base_ = static_cast<uint16_t>(next_ - size_);
  return true;
}

void PeerReceiveWindow::restart() {
  has_base_ = false;
  slots_.assign(static_cast<size_t>(size_), Slot());
  head_ = 0;
  last_accepted_ms_ = tick_();
  out_of_window_count_ = 0;
}

void PeerReceiveWindow::smoothDelay(int sample) {
  delay_ms_ = static_cast<int>(0.9 * delay_ms_ + 0.1 * sample);
  delay_deviation_ms_ =
      static_cast<int>(0.9 * delay_deviation_ms_ + 0.1 * std::abs(delay_ms_ - sample));
}

std::vector<uint16_t> PeerReceiveWindow::collect(uint64_t now_ms) {
  const int limit = !context_.parameters().video.enabled.value() && extended_retries_
                        ? kExtendedRetryLimit
                        : kRetryLimit;
  // Slots at or past `span` hold no sequence number yet. Counting modulo
  // 65536 keeps the slots after a wrap inside the window.
  const int span = static_cast<uint16_t>(next_ - base_);
  const int lowest = std::max(0, size_ - kPassSlots);
  std::vector<uint16_t> due;
  for (int index = size_ - 1; index >= lowest && due.size() < kMaxBatch; --index) {
    Slot& entry = slot(index);
    if (entry.received || now_ms < entry.dueMs || entry.requests >= limit || index >= span)
      continue;
    const int count = entry.requests;
    int wait_ms = kMinWaitMs;
    if (count < 2) {
      wait_ms = std::max(kMinWaitMs, delay_ms_ + 2 * delay_deviation_ms_);
    } else if (count > 2) {
      wait_ms = std::max(kMinWaitMs, delay_ms_ + delay_deviation_ms_);
    }
    entry.dueMs = now_ms + static_cast<uint64_t>(wait_ms);
    // The first pass only notes the slot.
    if (count > 0) due.push_back(static_cast<uint16_t>(base_ + index));
    entry.requests = count + 1;
  }
  return due;
}

}  // namespace rtc
}  // namespace qovix
