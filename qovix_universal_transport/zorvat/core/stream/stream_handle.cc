#include "qovix_universal_transport/zorvat/core/stream/stream_handle.h"

#include <utility>

#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"

namespace qovix {
namespace zorvat {

StreamHandle::StreamHandle(StreamOwner* session, uint16_t key, TransportStream* write_stream,
                           TransportStream* read_stream)
    : session_(session), key_(key), write_stream_(write_stream), read_stream_(read_stream) {}

StreamHandle::~StreamHandle() { OnStreamClosed(kStreamCloseDestroyed, "destroyed by peer"); }

void StreamHandle::OnStreamClosed(uint16_t code, const std::string& detail) {
  if (write_stream_ != nullptr) {
    const uint16_t id = write_stream_->GetId();
    write_stream_ = nullptr;
    if (session_ != nullptr) session_->CloseStream(id, kStreamNoError, code, detail);
  }
  if (read_stream_ != nullptr) {
    read_stream_->SetReadableCallback(ReadableCallback(), 0);
    read_stream_->SetVisitor(nullptr);
    read_stream_ = nullptr;
  }
}

void StreamHandle::AttachReadStream(TransportStream* stream) {
  read_stream_ = stream;
  if (stream == nullptr) return;
  if (pending_readable_callback_) {
    stream->SetReadableCallback(pending_readable_callback_, pending_readable_mode_);
  }
  stream->SetVisitor(pending_visitor_);
}

int StreamHandle::Write(const RefBufferSlice& data, uint8_t flags, uint8_t reserved) {
  return write_stream_ != nullptr ? write_stream_->Write(data, flags, reserved)
                                  : kStreamWriteFinished;
}

bool StreamHandle::Read(std::vector<RefBufferSlice>* out, uint32_t max_bytes) {
  return read_stream_ != nullptr && read_stream_->Read(out, max_bytes);
}

void StreamHandle::SetVisitor(StreamVisitor* visitor) {
  if (write_stream_ != nullptr) write_stream_->SetVisitor(visitor);
  if (read_stream_ != nullptr) {
    read_stream_->SetVisitor(visitor);
  } else {
    pending_visitor_ = visitor;
  }
}

void StreamHandle::SetReadableCallback(ReadableCallback callback, int32_t mode) {
  if (read_stream_ != nullptr) {
    read_stream_->SetReadableCallback(std::move(callback), mode);
    return;
  }
  pending_readable_callback_ = std::move(callback);
  pending_readable_mode_ = mode;
}

void StreamHandle::SetWritableCallback(WritableCallback callback, int32_t mode) {
  if (write_stream_ != nullptr) write_stream_->SetWritableCallback(std::move(callback), mode);
}

void StreamHandle::SetWritableThreshold(uint32_t threshold) {
  if (write_stream_ != nullptr) write_stream_->SetWritableThreshold(threshold);
}

std::vector<uint8_t> StreamHandle::GetMeta() const {
  return write_stream_ != nullptr ? write_stream_->GetMeta() : std::vector<uint8_t>();
}

uint16_t StreamHandle::GetKind() const {
  return write_stream_ != nullptr ? write_stream_->GetKind() : 0;
}

void StreamHandle::SetUserValue(int32_t value) {
  if (write_stream_ != nullptr) write_stream_->SetUserValue(value);
}

int32_t StreamHandle::GetUserValue() const {
  return write_stream_ != nullptr ? write_stream_->GetUserValue() : 0;
}

void StreamHandle::SetPriority(uint8_t priority) {
  if (write_stream_ != nullptr) write_stream_->SetPriority(priority);
}

uint8_t StreamHandle::GetPriority() const {
  return write_stream_ != nullptr ? write_stream_->GetPriority() : 0;
}

bool StreamHandle::SetRedundancy(uint8_t group, uint8_t repeated) {
  return write_stream_ != nullptr && write_stream_->SetRedundancy(group, repeated);
}

bool StreamHandle::GetRedundancy(uint8_t* group, uint8_t* repeated) const {
  return write_stream_ != nullptr && write_stream_->GetRedundancy(group, repeated);
}

void StreamHandle::SetFlushInterval(TimeDelta interval) {
  if (write_stream_ != nullptr) write_stream_->SetFlushInterval(interval);
}

void StreamHandle::SetMaxRetransmissions(uint16_t count, bool local) {
  if (write_stream_ != nullptr) write_stream_->SetMaxRetransmissions(count, local);
}

bool StreamHandle::Open() { return write_stream_ != nullptr && write_stream_->Open(); }

void StreamHandle::ClearSendBuffer() {
  if (write_stream_ != nullptr) write_stream_->ClearSendBuffer();
}

uint32_t StreamHandle::GetWritableBytes() {
  return write_stream_ != nullptr ? write_stream_->GetWritableBytes() : 0;
}

}  // namespace zorvat
}  // namespace qovix
