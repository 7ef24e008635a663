#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"

#include <utility>

#include "qovix_universal_transport/zorvat/core/stream/flow_controller.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

TransportStream::TransportStream(uint16_t id, StreamOwner* owner,
                                 std::unique_ptr<StreamFramer> framer, uint16_t kind,
                                 std::vector<uint8_t> meta, const TransportServices* clock,
                                 Settings settings)
    : clock_(clock),
      owner_(owner),
      framer_(std::move(framer)),
      id_(id),
      max_sequence_(framer_ != nullptr ? framer_->SequenceMask() : kStreamSequenceMask),
      meta_(std::move(meta)),
      settings_(settings) {
  tags_.Set(kStreamTagKind, kind);
  if (settings_.flow_control) {
    flow_controller_ = std::make_unique<FlowController>(
        owner_, clock_, id_, false, kInitialStreamWindow, kInitialStreamWindow,
        static_cast<uint32_t>(kInitialStreamWindow), kStreamWindowLimit, true);
  }
}

// The writer goes first: it points at the framer and the flow controller.
TransportStream::~TransportStream() { writer_.reset(); }

TimeDelta TransportStream::Now() const {
  return TimeDelta::FromMilliseconds(clock_ != nullptr ? clock_->NowMs() : 0);
}

uint16_t TransportStream::GetKind() const {
  return static_cast<uint16_t>(tags_.Get(kStreamTagKind).value_or(0));
}

FrameWriter* TransportStream::EnsureWriter() {
  if (writer_) return writer_.get();
  WriterContext context;
  context.stream_id = id_;
  context.owner = owner_;
  context.flow_controller = flow_controller_.get();
  context.clock = clock_;
  context.visitor = visitor_;
  context.callbacks = this;
  context.framer = framer_.get();
  context.priority = &priority_;
  context.params = tags_.Serialize();
  context.meta = meta_;
  context.cache_order = settings_.cache_order;
  if (settings_.writer_type == kBatchWriterType) {
    writer_ = std::make_unique<StreamWriter>(context);
  } else {
    writer_ = std::make_unique<FlowControlledWriter>(context, nullptr);
  }
  ConfigureWriter();
  return writer_.get();
}

int TransportStream::Write(const RefBufferSlice& data, uint8_t flags, uint8_t reserved) {
  if (first_write_time_ <= TimeDelta::Zero()) first_write_time_ = Now();
  const int result = WriteFrame(data, flags, reserved);
  write_blocked_ = result == kStreamWriteNoRoom;
  return result;
}

int TransportStream::WriteFrame(const RefBufferSlice& data, uint8_t flags, uint8_t) {
  FrameWriter* writer = EnsureWriter();
  // Framed in place: the slices are not moved once more on their way.
  PendingFrame frame;
  BufferSliceList& framed = frame.data;
  if (!framer_->Frame(data, &framed) || framed.count() == 0) return kStreamWriteRejected;
  uint32_t sequence = 0;
  if (!framer_->Sequence(framed.slice(framed.count() - 1), &sequence)) {
    return kStreamWriteRejected;
  }
  frame.sequence = sequence;
  frame.length = data.length();
  frame.priority = priority_;
  frame.batch_end = (flags & kWriteEndOfBatch) != 0;
  frame.no_retransmit = (flags & kWriteNoRetransmit) != 0;
  return writer->WriteFrame(std::move(frame));
}

bool TransportStream::Read(std::vector<RefBufferSlice>* out, uint32_t max_bytes) {
  CallbackScope scope(this);
  return ReadFrames(out, max_bytes);
}

void TransportStream::SetVisitor(StreamVisitor* visitor) {
  visitor_ = visitor;
  if (writer_) writer_->SetVisitor(visitor);
}

void TransportStream::SetReadableCallback(ReadableCallback callback, int32_t mode) {
  readable_set_ = static_cast<bool>(callback);
  readable_callback_ =
      readable_set_ ? std::make_shared<const ReadableCallback>(std::move(callback)) : nullptr;
  readable_mode_ = mode;
}

void TransportStream::SetWritableCallback(WritableCallback callback, int32_t mode) {
  writable_set_ = static_cast<bool>(callback);
  writable_callback_ = std::move(callback);
  writable_mode_ = mode;
}

void TransportStream::SetPriority(uint8_t priority) {
  priority_ = priority;
  if (owner_ != nullptr) owner_->SetStreamPriority(id_, priority);
}

void TransportStream::SetPriority(uint8_t priority, bool local) {
  if (local) {
    SetPriority(priority);
    return;
  }
  TagValueMap options;
  options.Set(kStreamOptionPriority, priority);
  if (owner_ != nullptr) owner_->SendOption(id_, options);
}

bool TransportStream::SetRedundancy(uint8_t group, uint8_t repeated) {
  return EnsureWriter()->SetRedundancy(group, repeated);
}

bool TransportStream::GetRedundancy(uint8_t* group, uint8_t* repeated) const {
  return writer_ ? writer_->GetRedundancy(group, repeated) : false;
}

void TransportStream::SetFlushInterval(TimeDelta interval) {
  EnsureWriter()->SetFlushInterval(interval);
}

void TransportStream::SetMaxRetransmissions(uint16_t count, bool local) {
  if (local) {
    SetLocalMaxRetransmissions(count);
    return;
  }
  TagValueMap options;
  options.Set(kStreamOptionRetransmissions, count);
  if (owner_ != nullptr) owner_->SendOption(id_, options);
}

bool TransportStream::Open() {
  if (first_write_time_ <= TimeDelta::Zero()) first_write_time_ = Now();
  EnsureWriter()->Open();
  return true;
}

void TransportStream::ClearSendBuffer() {
  if (writer_) writer_->ClearSendBuffer();
}

uint32_t TransportStream::GetWritableBytes() {
  if (!writer_) return 0;
  const uint32_t room = writer_->RoomBytes();
  const uint64_t per_frame = uint64_t{framer_->Overhead()} + writer_->OpenOverhead();
  if (room <= per_frame + writable_threshold_) return 0;
  const uint32_t max_length = owner_ != nullptr ? owner_->MaxStreamFrameLength() : 0;
  if (max_length == 0) return 0;
  const uint64_t frames = (room - 1) / max_length + 1;
  const uint64_t overhead = per_frame * frames;
  return room > overhead ? static_cast<uint32_t>(room - overhead) : 0;
}

void TransportStream::NotifyWritable() {
  if (!writable_set_) return;
  FrameWriter* writer = EnsureWriter();
  if (writer == nullptr) return;
  const uint32_t room = writer->RoomBytes();
  const uint64_t per_frame = uint64_t{framer_->Overhead()} + writer->OpenOverhead();
  if (room <= per_frame + writable_threshold_) return;
  const uint32_t max_length = owner_ != nullptr ? owner_->MaxStreamFrameLength() : 0;
  if (max_length == 0) return;
  const uint64_t frames = (room - 1) / max_length + 1;
  const uint64_t overhead = per_frame * frames;
  if (room <= overhead) return;
  const uint64_t payload = room - overhead;
  if (payload <= writable_threshold_) return;
  if (writable_mode_ == 1) {
    if (!write_blocked_) return;
  } else if (writable_mode_ != 0) {
    return;
  }
  write_blocked_ = false;
  writable_callback_(static_cast<uint32_t>(payload));
}

void TransportStream::OnStreamFrame(const StreamFrame& frame) {
  CallbackScope scope(this);
  if (frame.data.count() == 0) return;
  uint32_t sequence = 0;
  if (!framer_->Sequence(frame.data.slice(frame.data.count() - 1), &sequence)) return;
  OnFrameReceived(sequence, frame);
}

void TransportStream::OnFrameReceived(uint32_t sequence, const StreamFrame& frame) {
  if (!receive_window_) receive_window_ = std::make_unique<ReceiveSequenceWindow>(max_sequence_);
  const bool accepted = receive_window_->Accept(Now(), sequence);
  if (accepted && readable_set_ && frame.data.count() == 1) {
    RefBufferSlice message;
    if (framer_->Unframe(frame.data.slice(0), &message)) {
      const std::shared_ptr<const ReadableCallback> callback = readable_callback_;
      (*callback)(std::move(message));
    }
  }
  if (visitor_ != nullptr) visitor_->OnFrameReceived(FrameSize(frame), accepted);
}

bool TransportStream::OnStreamFrameAcked(const StreamFrame& frame, uint64_t arg,
                                         TimeDelta ack_time) {
  CallbackScope scope(this);
  if (!handshake_reported_ && writer_ && !frame.params().empty()) {
    handshake_reported_ = true;
    const TimeDelta first_send = writer_->FirstSendTime();
    if (first_write_time_ > TimeDelta::Zero() && first_send > TimeDelta::Zero() &&
        owner_ != nullptr) {
      owner_->ReportHandshake(id_, ack_time - first_send, first_send - first_write_time_);
    }
  }
  return writer_ ? writer_->OnFrameAcked(frame, arg, ack_time) : false;
}

void TransportStream::OnStreamFrameLost(const StreamFrame& frame) {
  CallbackScope scope(this);
  if (visitor_ != nullptr) visitor_->OnFrameLost(FrameSize(frame));
  if (writer_) writer_->OnFrameLost(frame);
}

bool TransportStream::HasPendingData(uint8_t* priority) {
  return writer_ ? writer_->HasPendingData(priority) : false;
}

uint32_t TransportStream::WriteNext() {
  CallbackScope scope(this);
  return writer_ ? writer_->WriteNext() : 0;
}

void TransportStream::CloseFromSession(int32_t error, uint16_t code, const std::string& detail) {
  CallbackScope scope(this);
  readable_set_ = false;
  writable_set_ = false;
  visitor_ = nullptr;
  if (writer_) writer_->SetVisitor(nullptr);
  Close(error, code, detail);
}

void TransportStream::Close(int32_t error, uint16_t code, const std::string& detail) {
  if (writer_) writer_->ClearSendBuffer();
  if (owner_ != nullptr) owner_->CloseStream(id_, error, code, detail);
}

void TransportStream::Tick(TimeDelta now) {
  CallbackScope scope(this);
  if (receive_window_) receive_window_->Expire(now);
  if (writer_) writer_->OnTick(now);
  NotifyWritable();
  OnTick(now);
}

void TransportStream::OnWindowUpdate(uint64_t offset) {
  CallbackScope scope(this);
  if (!flow_controller_) return;
  const uint64_t old_window = flow_controller_->SendWindowSize();
  const bool grew = flow_controller_->UpdateSendWindowOffset(offset);
  ZORVAT_LOG(kTransportLogDebug) << "flow control updated to offset: " << offset
                                 << ", window size: " << old_window << " ==> "
                                 << flow_controller_->SendWindowSize();
  if (grew && writer_) {
    while (writer_->WriteNext() != 0) {
    }
  }
}

void TransportStream::OnBlockedFrame(uint64_t offset) {
  CallbackScope scope(this);
  OnBlocked(offset);
}

void TransportStream::OnFinishFrame(uint64_t offset) {
  CallbackScope scope(this);
  OnFinish(offset);
}

void TransportStream::SetupWriter(bool incoming) {
  if (incoming) {
    writer_.reset();
  } else {
    EnsureWriter();
  }
}

void TransportStream::Release() {
  readable_set_ = false;
  writable_set_ = false;
  visitor_ = nullptr;
  if (writer_) writer_->SetVisitor(nullptr);
  DestroyOrDefer(this);
}

void TransportStream::ReportConsumed(uint32_t bytes) {
  if (owner_ != nullptr) owner_->AddConsumedBytes(bytes);
}

void TransportStream::OnWriterFrameSent(uint32_t sequence, const StreamFrame& frame) {
  OnFrameSent(sequence, frame);
}

void TransportStream::OnWriterFrameAcked(uint32_t sequence, const StreamFrame& frame, uint64_t arg,
                                         TimeDelta ack_time) {
  OnFrameAcked(sequence, frame, arg, ack_time);
  NotifyWritable();
}

bool TransportStream::OnWriterFrameLost(uint32_t sequence, const StreamFrame& frame) {
  const bool retransmit = ShouldRetransmit(sequence, frame);
  NotifyWritable();
  return retransmit;
}

void TransportStream::OnWriterBufferedBytesChanged(int32_t delta) {
  if (visitor_ != nullptr) visitor_->OnBufferedBytesChanged(delta);
}

}  // namespace zorvat
}  // namespace qovix
