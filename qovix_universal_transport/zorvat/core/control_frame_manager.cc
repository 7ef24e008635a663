#include "qovix_universal_transport/zorvat/core/control_frame_manager.h"

#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

ControlFrame EmptyFrame() { return ControlFrame(ControlFrame::kWindowUpdate, 0, 0, 0); }

}  // namespace

ControlFrameManager::ControlFrameManager(ControlFrameWriter* writer, ConnectionStats* stats)
    : writer_(writer), stats_(stats) {
  latest_by_stream_.max_load_factor(1.0f);
}

ControlFrameManager::Entry* ControlFrameManager::EntryOf(uint16_t id) {
  const auto offset = static_cast<uint16_t>(id - least_unacked_);
  return offset < frames_.size() ? &frames_[offset] : nullptr;
}

const ControlFrameManager::Entry* ControlFrameManager::EntryOf(uint16_t id) const {
  return const_cast<ControlFrameManager*>(this)->EntryOf(id);
}

const ControlFrame* ControlFrameManager::Find(uint16_t id) const {
  const Entry* entry = EntryOf(id);
  return entry != nullptr ? &entry->frame : nullptr;
}

bool ControlFrameManager::HasUnsentFrame() const {
  return static_cast<uint16_t>(least_unsent_ - least_unacked_) < frames_.size();
}

bool ControlFrameManager::HasPendingWork() const { return !pending_.empty() || HasUnsentFrame(); }

bool ControlFrameManager::WriteOrBufferControlFrame(const ControlFrame& frame) {
  // The drop step below can only free room by forgetting a written frame;
  // with the oldest never written nothing can give way, so the connection
  // must go rather than the buffer grow or the loop spin.
  if (frames_.size() >= kMaxBufferedFrames && !frames_.empty() && least_unsent_ == least_unacked_) {
    if (!overflowed_) {
      overflowed_ = true;
      ZORVAT_LOG(kTransportLogWarning)
          << "control frame buffer full of unwritten frames, least_unacked: " << least_unacked_
          << ", closing the connection";
      if (writer_ != nullptr) writer_->OnControlFrameOverflow();
    }
    return false;
  }
  if (frame.kind == ControlFrame::kWindowUpdate) {
    const auto stream = static_cast<uint16_t>(frame.stream_id);
    auto it = latest_by_stream_.find(stream);
    if (it != latest_by_stream_.end()) OnControlFrameIdAcked(it->second);
    latest_by_stream_[stream] = next_id_;
  }
  ControlFrame copy = frame;
  copy.control_id = next_id_++;
  const bool had_unsent = HasUnsentFrame();
  frames_.push_back(Entry{true, std::move(copy)});
  while (frames_.size() > kMaxBufferedFrames) {
    ZORVAT_LOG(kTransportLogWarning) << "More than " << kMaxBufferedFrames
                                     << "buffered control frames, least_unacked: " << least_unacked_
                                     << ", least_unsent_: " << least_unsent_;
    if (!OnControlFrameIdAcked(least_unacked_)) break;
  }
  if (!had_unsent) WriteBufferedFrames();
  return true;
}

void ControlFrameManager::OnCanWrite() {
  WritePendingRetransmissions();
  WriteBufferedFrames();
}

void ControlFrameManager::WriteBufferedFrames() {
  while (HasUnsentFrame()) {
    Entry* entry = EntryOf(least_unsent_);
    if (entry == nullptr || !entry->outstanding || writer_ == nullptr) return;
    ControlFrame copy = entry->frame;
    if (!writer_->SendControlFrame(copy)) return;
    OnControlFrameSent(copy);
  }
}

void ControlFrameManager::WritePendingRetransmissions() {
  while (!pending_.empty()) {
    ControlFrame frame = NextPendingRetransmission();
    if (writer_ == nullptr || !writer_->SendControlFrame(frame)) return;
    OnControlFrameSent(frame);
  }
}

ControlFrame ControlFrameManager::NextPendingRetransmission() {
  if (pending_.empty()) return EmptyFrame();
  const uint16_t id = *pending_.begin();
  const Entry* entry = EntryOf(id);
  if (entry != nullptr && entry->outstanding) return entry->frame;
  ZORVAT_LOG(kTransportLogWarning) << "Try to get next retransmission control frame failed";
  // Never held by a live entry: forget it, so that no caller spins on it.
  pending_.erase(pending_.begin());
  return EmptyFrame();
}

ControlFrame ControlFrameManager::NextFrameForPiggybacking() {
  ControlFrame frame;
  if (!pending_.empty()) {
    frame = NextPendingRetransmission();
  } else if (HasUnsentFrame() && EntryOf(least_unsent_)->outstanding) {
    frame = EntryOf(least_unsent_)->frame;
  } else {
    ZORVAT_LOG(kTransportLogWarning) << "Try to get next control frame for piggybacking failed";
    return EmptyFrame();
  }
  OnControlFrameSent(frame);
  return frame;
}

void ControlFrameManager::OnControlFrameSent(const ControlFrame& frame) {
  if (stats_ != nullptr) {
    ConnectionStats::AddControlBytes(stats_->sent_control_bytes, frame.kind,
                                     static_cast<uint32_t>(frame.SerializedSize()));
  }
  const uint16_t id = frame.control_id;
  const Entry* entry = EntryOf(id);
  if (entry == nullptr || !entry->outstanding) {
    ZORVAT_LOG(kTransportLogWarning) << "Send or retransmit a control frame that already acked";
    return;
  }
  if (pending_.erase(id) > 0) return;
  if (IdAfter(id, least_unsent_)) {
    ZORVAT_LOG(kTransportLogWarning) << "Try to send control frames out of order, id: " << id
                                     << " least_unsent: " << least_unsent_;
  } else if (id == least_unsent_) {
    ++least_unsent_;
  }
}

bool ControlFrameManager::OnControlFrameIdAcked(uint16_t id) {
  // Never written (at or after least_unsent), or outside the buffer.
  if (static_cast<uint16_t>(id - least_unacked_) >=
      static_cast<uint16_t>(least_unsent_ - least_unacked_)) {
    return false;
  }
  Entry* entry = EntryOf(id);
  if (entry == nullptr || !entry->outstanding) return false;
  entry->outstanding = false;
  std::vector<uint8_t>().swap(entry->frame.payload);
  pending_.erase(id);
  while (!frames_.empty() && !frames_.front().outstanding) {
    frames_.pop_front();
    ++least_unacked_;
  }
  return true;
}

bool ControlFrameManager::OnControlFrameAcked(const ControlFrame& frame) {
  if (!OnControlFrameIdAcked(frame.control_id)) return false;
  if (frame.kind == ControlFrame::kWindowUpdate) {
    auto it = latest_by_stream_.find(static_cast<uint16_t>(frame.stream_id));
    if (it != latest_by_stream_.end() && it->second == frame.control_id) {
      latest_by_stream_.erase(it);
    }
  }
  return true;
}

void ControlFrameManager::OnControlFrameLost(const ControlFrame& frame) {
  const uint16_t id = frame.control_id;
  const Entry* entry = EntryOf(id);
  if (entry == nullptr || !entry->outstanding) {
    if (frame.kind != ControlFrame::kWindowUpdate) {
      ZORVAT_LOG(kTransportLogWarning) << "lost a control frame that already acked";
    }
    return;
  }
  if (static_cast<uint16_t>(id - least_unacked_) <
      static_cast<uint16_t>(least_unsent_ - least_unacked_)) {
    pending_.insert(id);
  } else if (frame.kind != ControlFrame::kWindowUpdate) {
    ZORVAT_LOG(kTransportLogWarning) << "frame larger than least unsent";
  }
}

}  // namespace zorvat
}  // namespace qovix
