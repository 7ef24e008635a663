#include "qovix_universal_transport/zorvat/core/stream/reliable_stream.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "qovix_universal_transport/zorvat/core/stream/flow_controller.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"

namespace qovix {
namespace zorvat {
namespace {

constexpr uint32_t kSequenceMask = 0xffff;
constexpr uint32_t kGapLogThreshold = 100;

TransportStream::Settings ReliableSettings(int32_t writer_type) {
  TransportStream::Settings settings;
  settings.writer_type = writer_type;
  settings.cache_order = kSendOrderFifo;
  settings.flow_control = true;
  return settings;
}

}  // namespace

ReliableStream::ReliableStream(uint16_t id, StreamOwner* owner,
                               std::unique_ptr<StreamFramer> framer, uint16_t kind,
                               std::vector<uint8_t> meta, const TransportServices* clock,
                               int32_t writer_type)
    : TransportStream(id, owner, std::move(framer), kind, std::move(meta), clock,
                      ReliableSettings(writer_type)) {}

void ReliableStream::ConfigureWriter() {
  writer_->SetFrameLifetime(TimeDelta::Infinite());
  writer_->SetGapLifetime(TimeDelta::Infinite());
  writer_->SetMaxBytes(kReliableSendCacheBytes);
  writer_->SetMaxRetransmissions(kUnlimitedRetransmissions);
}

int ReliableStream::WriteFrame(const RefBufferSlice& data, uint8_t flags, uint8_t) {
  if (send_finished_) return kStreamWriteFinished;
  FrameWriter* writer = EnsureWriter();
  const uint32_t max_length = owner_ != nullptr ? owner_->MaxStreamFrameLength() : 0;
  const uint32_t room = writer->RoomBytes();
  const uint64_t per_frame_overhead = uint64_t{writer->OpenOverhead()} + framer_->Overhead();
  if (max_length <= per_frame_overhead) return kStreamWriteNoRoom;
  const uint64_t per = max_length - per_frame_overhead;
  const uint32_t length = data.length();
  const uint64_t frames = length == 0 ? 0 : (length - 1) / per + 1;
  if (room < length + per_frame_overhead * frames) return kStreamWriteNoRoom;
  // The peer buffers at most this many frames ahead of its next delivery.
  if (writer->CachedFrames() + std::max<uint64_t>(frames, 1) >= kStreamAheadLimit) {
    return kStreamWriteNoRoom;
  }
  bytes_written_ += length;
  int result = kStreamWriteOk;
  uint32_t done = 0;
  do {
    const auto piece_length = static_cast<uint32_t>(std::min<uint64_t>(per, length - done));
    RefBufferSlice piece = data;
    piece.RemovePrefix(done);
    piece.SetLength(piece_length);
    done += piece_length;
    PendingFrame frame;
    BufferSliceList& framed = frame.data;
    uint32_t sequence = 0;
    if (!framer_->Frame(piece, &framed) || framed.count() == 0 ||
        !framer_->Sequence(framed.slice(framed.count() - 1), &sequence)) {
      return kStreamWriteRejected;
    }
    frame.sequence = sequence;
    frame.length = piece_length;
    frame.priority = priority_;
    frame.batch_end = (flags & kWriteEndOfBatch) != 0;
    result = writer->WriteFrame(std::move(frame));
  } while (done < length);
  return result;
}

void ReliableStream::Abort(const std::string& detail) {
  Close(kFlowControlSentTooMuchData, static_cast<uint16_t>(kFlowControlSentTooMuchData), detail);
}

void ReliableStream::OnFrameReceived(uint32_t sequence, const StreamFrame& frame) {
  const uint32_t frame_size = FrameSize(frame);
  const uint32_t s = sequence & kSequenceMask;
  const uint32_t behind = (expected_ - s) & kSequenceMask;
  if (closed_ || !(behind == 0 || behind >= 0x7fff)) {
    if (visitor_ != nullptr) visitor_->OnFrameReceived(frame_size, false);
    if (!closed_) {
      ZORVAT_LOG(kTransportLogDebug)
          << "Reliable(" << id_ << ") received too old frame " << s << ", expected " << expected_;
    }
    return;
  }
  RefBufferSlice message;
  uint64_t offset = 0;
  if (frame.data.count() != 1 ||
      !framer_->UnframeWithOffset(frame.data.slice(0), &message, &offset)) {
    if (visitor_ != nullptr) visitor_->OnFrameReceived(frame_size, false);
    return;
  }
  const uint32_t place = (s - expected_) & kSequenceMask;
  // Read before the message may be moved into its slot below.
  const size_t message_length = message.length();
  const uint64_t end = offset > std::numeric_limits<uint64_t>::max() - message.length()
                           ? std::numeric_limits<uint64_t>::max()
                           : offset + message.length();
  if (place >= kStreamAheadLimit ||
      (flow_controller_ && end > flow_controller_->receive_window_offset())) {
    if (visitor_ != nullptr) visitor_->OnFrameReceived(frame_size, false);
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "Reliable(" << id_ << ") peer sent too much data, sequence: " << s
        << ", expected: " << expected_ << ", end offset: " << end;
    Abort(place >= kStreamAheadLimit ? "too many frames ahead" : "data beyond the window");
    return;
  }
  bool accepted = false;
  if (place < reassembly_.size()) {
    Slot& slot = reassembly_[place];
    if (!slot.present) {
      slot.present = true;
      slot.message = std::move(message);
      accepted = true;
    }
  } else {
    if (place - reassembly_.size() > kGapLogThreshold) {
      ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
          << "Reliable(" << id_ << ") Lost too much frames, expected: " << expected_
          << ", received: " << s;
    }
    reassembly_.resize(place);
    reassembly_.push_back(Slot{true, message});
    accepted = true;
  }
  if (visitor_ != nullptr) visitor_->OnFrameReceived(frame_size, accepted);
  if (accepted) {
    bytes_received_ += message_length;
    if (flow_controller_) flow_controller_->UpdateHighestReceivedOffset(end);
  }
  MaybeDeliver();
  if (PeerDone()) RunCompletion();
}

void ReliableStream::MaybeDeliver() {
  if (readable_set_ && !reassembly_.empty() && reassembly_.front().present &&
      (readable_mode_ == 0 || !head_ready_)) {
    Deliver();
  }
}

void ReliableStream::Deliver() {
  while (readable_set_ && !reassembly_.empty() && reassembly_.front().present) {
    RefBufferSlice message = std::move(reassembly_.front().message);
    reassembly_.pop_front();
    expected_ = (expected_ + 1) & kSequenceMask;
    const uint32_t expected_after_take = expected_;
    const uint32_t length = message.length();
    const std::shared_ptr<const ReadableCallback> callback = readable_callback_;
    if (!(*callback)(message)) {
      if (expected_ == expected_after_take) {
        reassembly_.push_front(Slot{true, std::move(message)});
        expected_ = (expected_ - 1) & kSequenceMask;
        break;
      }
      ZORVAT_LOG(kTransportLogWarning) << "Reliable(" << id_ << ") "
                                       << "Do NOT call |ReadStreamData| and return false in "
                                       << "on_stream_frame_received";
    }
    if (flow_controller_) flow_controller_->AddBytesConsumed(length);
  }
  head_ready_ = !reassembly_.empty() && reassembly_.front().present;
}

bool ReliableStream::ReadFrames(std::vector<RefBufferSlice>* out, uint32_t max_bytes) {
  if (out == nullptr || reassembly_.empty()) return false;
  out->reserve(out->size() + std::min<size_t>(max_bytes / 1024, reassembly_.size()));
  uint64_t taken = 0;
  bool any = false;
  bool limited = false;
  while (!reassembly_.empty() && reassembly_.front().present) {
    const uint32_t length = reassembly_.front().message.length();
    if (taken + length > max_bytes) {
      limited = true;
      break;
    }
    out->push_back(std::move(reassembly_.front().message));
    reassembly_.pop_front();
    expected_ = (expected_ + 1) & kSequenceMask;
    taken += length;
    any = true;
    if (flow_controller_) flow_controller_->AddBytesConsumed(length);
  }
  if (!limited) head_ready_ = false;
  return any;
}

void ReliableStream::OnFrameAcked(uint32_t, const StreamFrame&, uint64_t, TimeDelta) {
  established_ = true;
  TrySendFinish();
}

void ReliableStream::TrySendFinish() {
  if (!established_ || !send_finished_ || finish_sent_) return;
  ZORVAT_LOG(kTransportLogDebug) << "Reliable(" << id_ << ") send side finish at offset "
                                 << finish_offset_.value_or(0);
  finish_sent_ = true;
  if (owner_ != nullptr) owner_->SendFinish(id_, finish_offset_.value_or(0));
}

bool ReliableStream::PeerDone() const {
  if (!peer_finished_ || closed_ || !peer_final_offset_) return false;
  if (bytes_received_ != *peer_final_offset_) return false;
  return !flow_controller_ || flow_controller_->highest_received_offset() >= *peer_final_offset_;
}

void ReliableStream::RunCompletion() {
  if (!completion_) return;
  std::function<void()> completion = std::move(completion_);
  completion_ = nullptr;
  completion();
}

void ReliableStream::Close(int32_t error, uint16_t code, const std::string& detail) {
  if (closed_) return;
  if (error != 0 || code != 0) {
    if (writer_) writer_->ClearSendBuffer();
    closed_ = true;
    reassembly_.clear();
    if (owner_ != nullptr) owner_->CloseStream(id_, error, code, detail);
    return;
  }
  finish_offset_ = bytes_written_;
  send_finished_ = true;
  TrySendFinish();
  completion_ = [this, error, code, detail] {
    closed_ = true;
    if (owner_ != nullptr) owner_->CloseStream(id_, error, code, detail);
  };
  if ((!writer_ || writer_->Idle()) && !closed_) RunCompletion();
}

void ReliableStream::OnFinish(uint64_t offset) {
  peer_final_offset_ = offset;
  peer_finished_ = true;
  completion_ = [this] {
    closed_ = true;
    if (owner_ != nullptr) owner_->CloseStream(id_, 0, 0, std::string());
  };
  if (PeerDone()) RunCompletion();
}

void ReliableStream::OnTick(TimeDelta) {
  MaybeDeliver();
  if (send_finished_ && !closed_ && (!writer_ || writer_->Idle())) RunCompletion();
}

}  // namespace zorvat
}  // namespace qovix
