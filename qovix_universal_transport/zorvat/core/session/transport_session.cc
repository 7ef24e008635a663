#include "qovix_universal_transport/zorvat/core/session/transport_session.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_names.h"
#include "qovix_universal_transport/zorvat/core/transport_text.h"
#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace zorvat {
namespace {

std::string HexOf(const std::vector<uint8_t>& bytes) {
  return HexEncodeBytes(bytes.data(), bytes.size());
}

// Ids of a map, so that callbacks may change the map while they run.
template <typename Map>
std::vector<uint16_t> KeysOf(const Map& map) {
  std::vector<uint16_t> keys;
  keys.reserve(map.size());
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// The same into `keys`, reusing its storage.
template <typename Map>
void KeysInto(const Map& map, std::vector<uint16_t>* keys) {
  keys->clear();
  for (const auto& entry : map) keys->push_back(entry.first);
}

// Enough for every stream to write many frames; a stream that keeps
// re-marking itself without the connection ever refusing cannot spin.
constexpr int kMaxWritesPerCanWrite = 100000;

}  // namespace

TransportSession::TransportSession(TransportConnectionInterface* connection,
                                   const StreamFactory* factory, SessionVisitor* visitor,
                                   TransportServices* services,
                                   const ZorvatConnectionOptions& options,
                                   const SessionLimits& limits)
    : perspective_(connection->GetPerspective()),
      connection_(connection),
      stream_factory_(factory),
      visitor_(visitor),
      services_(services),
      limits_(limits),
      write_scheduler_(std::make_unique<PriorityWriteScheduler>(
          options.write_scheduler_type.value_or(kByteFairScheduler))),
      cache_(this, limits.cache) {
  incoming_streams_.max_load_factor(1.0F);
  outgoing_streams_.max_load_factor(1.0F);
  stream_handles_.max_load_factor(1.0F);
  close_alarm_ = services_->CreateAlarm([this] { OnCloseAlarm(); });
  max_stream_frame_length_ =
      kDefaultFramePayload -
      static_cast<int32_t>(stream_factory_ != nullptr ? stream_factory_->ReservedFrameBytes() : 0);
  tick_timer_ = services_->StartPeriodicTimer(kTickIntervalMs, [this] { OnTick(); });
  ApplyConfig(options);
  connection_->SetVisitor(this);
  ZORVAT_LOG(kTransportLogInfo) << Prefix() << "create session " << static_cast<const void*>(this);
}

TransportSession::~TransportSession() {
  CloseAllHandles(kSessionReset, "session destroyed");
  CloseAllIncoming(kSessionReset, "session destroyed");
  CloseAllOutgoing(kSessionReset, "session destroyed");
  write_scheduler_->Clear();
  ZORVAT_LOG(kTransportLogInfo) << Prefix() << "destroy session " << static_cast<const void*>(this);
  stream_handles_.clear();
  closed_outgoing_ids_.clear();
  live_outgoing_ = nullptr;
  outgoing_streams_.clear();
  known_incoming_ = nullptr;
  incoming_streams_.clear();
  close_alarm_.reset();
  tick_timer_.reset();
  connection_->Release();
}

std::string TransportSession::Prefix() const {
  return "[remote:" + commons::formatSocketAddress(connection_->PeerAddress()) + "] ";
}

TransportStream* TransportSession::LiveOutgoing(uint16_t id) const {
  if (live_outgoing_ != nullptr && live_outgoing_id_ == id) return live_outgoing_;
  if (closed_outgoing_ids_.count(id) != 0) return nullptr;
  auto it = outgoing_streams_.find(id);
  if (it == outgoing_streams_.end()) return nullptr;
  live_outgoing_id_ = id;
  live_outgoing_ = it->second.get();
  return live_outgoing_;
}

TransportStream* TransportSession::FindStream(uint16_t id) const {
  TransportStream* stream = LiveOutgoing(id);
  if (stream != nullptr) return stream;
  auto it = incoming_streams_.find(id);
  return it != incoming_streams_.end() ? it->second.get() : nullptr;
}

StreamHandle* TransportSession::FindHandle(uint16_t key) const {
  auto it = stream_handles_.find(key);
  return it != stream_handles_.end() ? it->second.get() : nullptr;
}

SessionVisitor* TransportSession::SetVisitor(SessionVisitor* visitor) {
  SessionVisitor* previous = visitor_;
  visitor_ = visitor;
  return previous;
}

TransportStream* TransportSession::CreateOutgoingStreamCommon(uint16_t kind,
                                                              const std::vector<uint8_t>& meta) {
  CallbackScope scope(this);
  if (close_alarm_->IsSet()) {
    ZORVAT_LOG(kTransportLogWarning) << Prefix() << "closed session cannot create outgoing stream!";
    return nullptr;
  }
  if (connection_closed_) {
    ZORVAT_LOG(kTransportLogWarning) << Prefix() << "connection closed, no outgoing stream";
    return nullptr;
  }
  if (meta.size() > kMaxMetaSize) {
    ZORVAT_LOG(kTransportLogWarning)
        << Prefix() << "fail to create stream because meta size too large: " << meta.size()
        << ", max size is " << kMaxMetaSize;
    return nullptr;
  }
  if (outgoing_streams_.size() >= kMaxOutgoingStreams) {
    ZORVAT_LOG(kTransportLogWarning)
        << Prefix()
        << "no available outgoing stream to create, current count: " << outgoing_streams_.size();
    return nullptr;
  }
  // Server ids are odd, client ids even; 0 and 0xFFFF are never used.
  uint32_t base = 2U * next_outgoing_index_ - (perspective_ == kPerspectiveServer ? 1U : 0U);
  uint16_t id = 0;
  while (true) {
    base += 2;
    ++next_outgoing_index_;
    id = static_cast<uint16_t>(base);
    if (outgoing_streams_.count(id) == 0 && static_cast<uint16_t>(id + 1) > 1) break;
  }
  TransportStream* stream = stream_factory_ != nullptr
                                ? stream_factory_->CreateStream(id, this, kind, meta, services_)
                                : nullptr;
  if (stream == nullptr) {
    ZORVAT_LOG(kTransportLogWarning) << Prefix() << "Fail to create outgoing stream id: " << id
                                     << ", type " << kind << " from factory";
    return nullptr;
  }
  write_scheduler_->AddStream(id, stream->GetPriority());
  write_scheduler_->SetStreamReady(id, 0, true);
  live_outgoing_ = nullptr;
  outgoing_streams_[id] = StreamPtr(stream);
  return stream;
}

TransportStream* TransportSession::CreateOutgoingStream(uint16_t kind,
                                                        const std::vector<uint8_t>& meta) {
  TransportStream* stream = CreateOutgoingStreamCommon(kind, meta);
  if (stream != nullptr) stream->SetupWriter(false);
  return stream;
}

StreamHandle* TransportSession::CreateOutgoingStreamHandle(uint16_t kind,
                                                           const std::vector<uint8_t>& meta) {
  TransportStream* stream = CreateOutgoingStreamCommon(kind, meta);
  if (stream == nullptr) return nullptr;
  const uint16_t id = stream->GetId();
  stream->SetPairKey(id);
  stream->SetupWriter(false);
  auto handle = std::make_unique<StreamHandle>(this, id, stream, nullptr);
  StreamHandle* raw = handle.get();
  stream_handles_[id] = std::move(handle);
  return raw;
}

void TransportSession::CloseStreamHandle(uint16_t key, uint16_t error, const std::string& detail) {
  CallbackScope scope(this);
  auto it = stream_handles_.find(key);
  if (it == stream_handles_.end()) return;
  std::unique_ptr<StreamHandle> handle = std::move(it->second);
  stream_handles_.erase(it);
  handle->OnStreamClosed(error, detail);
}

void TransportSession::CloseOutgoingStream(uint16_t id, uint16_t error, const std::string& detail) {
  CallbackScope scope(this);
  TransportStream* stream = LiveOutgoing(id);
  if (stream != nullptr) stream->CloseFromSession(error, error, detail);
}

void TransportSession::CloseIncomingStream(uint16_t id, uint16_t error, const std::string& detail) {
  CallbackScope scope(this);
  auto it = incoming_streams_.find(id);
  if (it != incoming_streams_.end()) it->second->CloseFromSession(error, error, detail);
}

void TransportSession::ApplyConfig(const ZorvatConnectionOptions& options) {
  if (options.max_packet_size.has_value()) {
    const int64_t overhead = stream_factory_ != nullptr ? stream_factory_->ReservedFrameBytes() : 0;
    max_stream_frame_length_ = static_cast<int32_t>(
        std::max<int64_t>(0, int64_t{*options.max_packet_size} - kPacketOverhead - overhead));
  }
  connection_->ApplyConfig(options);
}

void TransportSession::SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) {
  connection_->SetBitrateConstraints(min_bitrate, max_bitrate);
}

void TransportSession::SetPaddingLimits(Bandwidth min, Bandwidth max) {
  connection_->SetPaddingLimits(min, max);
}

void TransportSession::SetCongestionControlType(int32_t type) {
  connection_->SetCongestionControlType(type);
}

void TransportSession::SetLossDetection(int32_t disable) { connection_->SetLossDetection(disable); }

TimeDelta TransportSession::SmoothedRtt() const { return connection_->SmoothedRtt(); }

uint32_t TransportSession::MaxStreamFrameLength() const {
  return static_cast<uint32_t>(std::max(0, max_stream_frame_length_));
}

void TransportSession::OnBufferedBytesChanged(int32_t delta) {
  buffered_bytes_ = std::max<int64_t>(0, buffered_bytes_ + delta);
  if (visitor_ != nullptr) visitor_->OnBufferedBytesChanged(static_cast<int32_t>(buffered_bytes_));
}

// ---------------------------------------------------------------------------
// Closing.

void TransportSession::CloseSession(uint16_t error, const std::string& detail, TimeDelta delay) {
  CallbackScope scope(this);
  ZORVAT_LOG(kTransportLogDebug) << Prefix() << "api call to close session with error: "
                                 << StreamErrorToString(error) << ", detail: " << detail;
  const std::string reason = "stream closed by |CloseSession|";
  CloseAllHandles(kSessionNoError, reason);
  CloseAllOutgoing(kSessionNoError, reason);
  CloseAllIncoming(kSessionNoError, reason);
  SetVisitor(nullptr);
  int64_t delay_ms = delay.ToMilliseconds();
  if (delay_ms < 0) delay_ms = error == kSessionNoError ? kMaxCloseDelayMs : 0;
  if (outgoing_streams_.empty() || delay_ms == 0) {
    if (!connection_closed_) {
      connection_closed_ = true;
      connection_->CloseConnection(error, detail);
    }
    return;
  }
  delay_ms = std::min(delay_ms, kMaxCloseDelayMs);
  close_error_ = error;
  close_detail_ = detail;
  close_delay_ = delay_ms;
  close_start_ = Now();
  close_alarm_->Cancel();
  close_alarm_->Set(TimeDelta::FromMilliseconds(close_start_ + delay_ms));
}

void TransportSession::OnCloseAlarm() {
  CallbackScope scope(this);
  ZORVAT_LOG(kTransportLogInfo) << Prefix() << "session close, delay: " << (Now() - close_start_)
                                << "ms, timeout: " << close_delay_
                                << "ms, unclosed outgoing stream count: "
                                << outgoing_streams_.size();
  if (!connection_closed_) {
    connection_closed_ = true;
    connection_->CloseConnection(close_error_, close_detail_);
  }
  if (destroy_pending_) DestroyOrDefer(this);
}

void TransportSession::Release() {
  visitor_ = nullptr;
  for (auto* map : {&incoming_streams_, &outgoing_streams_}) {
    for (auto& entry : *map) {
      entry.second->SetReadableCallback(ReadableCallback(), 0);
      entry.second->SetWritableCallback(WritableCallback(), 0);
      entry.second->SetVisitor(nullptr);
    }
  }
  if (close_alarm_->IsSet()) {
    destroy_pending_ = true;
    return;
  }
  DestroyOrDefer(this);
}

void TransportSession::OnUnrecoverableError(uint16_t error, const std::string& detail) {
  CallbackScope scope(this);
  if (failing_) return;
  failing_ = true;
  ZORVAT_LOG(kTransportLogInfo) << Prefix()
                                << "on unrecoverable error: " << StreamErrorToString(error)
                                << ", detail: " << detail;
  const std::string reason = "unrecoverable error occur";
  CloseAllHandles(kSessionReset, reason);
  CloseAllIncoming(kSessionReset, reason);
  CloseAllOutgoing(kSessionReset, reason);
  write_scheduler_->Clear();
  cache_.Clear();
  SessionVisitor* old = SetVisitor(nullptr);
  CloseSession(error, detail, TimeDelta::Zero());
  if (old != nullptr) old->OnSessionClosed(this, kSourceSelf, error, detail);
}

void TransportSession::OnStreamsUninitialized(const std::vector<uint16_t>& ids) {
  std::string detail = "stream id ";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) detail += ",";
    detail += std::to_string(ids[i]);
  }
  detail += " uninitialized";
  OnUnrecoverableError(kUnitializedStream, detail);
}

void TransportSession::OnConnectionClosed(int32_t reserved, uint16_t error_code,
                                          const std::string& detail) {
  CallbackScope scope(this);
  connection_closed_ = true;
  const std::string reason = "close connection";
  CloseAllHandles(kSessionReset, reason);
  CloseAllIncoming(kSessionReset, reason);
  CloseAllOutgoing(kSessionReset, reason);
  write_scheduler_->Clear();
  cache_.Clear();
  if (visitor_ != nullptr) {
    visitor_->OnSessionClosed(this, reserved, error_code, detail);
  } else if (close_alarm_->IsSet()) {
    close_alarm_->Cancel();
    close_alarm_->Set(TimeDelta::FromMilliseconds(Now()));
  }
}

void TransportSession::DetachFromHandle(TransportStream* stream) {
  const std::optional<uint64_t> key = stream->tags().Get(kStreamTagPair);
  if (!key.has_value()) return;
  StreamHandle* handle = FindHandle(static_cast<uint16_t>(*key));
  if (handle != nullptr && handle->read_stream() == stream) handle->AttachReadStream(nullptr);
}

void TransportSession::CloseHandle(uint16_t key, uint16_t error, const std::string& detail) {
  auto it = stream_handles_.find(key);
  if (it == stream_handles_.end()) return;
  // Out of the map first: the handle's own close comes back here.
  std::unique_ptr<StreamHandle> handle = std::move(it->second);
  stream_handles_.erase(it);
  if (visitor_ != nullptr) visitor_->OnStreamHandleClosed(handle.get(), error, detail);
}

void TransportSession::DestroyOutgoingStream(uint16_t id, int32_t source, uint16_t error,
                                             const std::string& detail) {
  TransportStream* stream = LiveOutgoing(id);
  if (stream == nullptr) return;
  stream->ClearSendBuffer();
  write_scheduler_->RemoveStream(id);
  const std::optional<uint64_t> pair = stream->tags().Get(kStreamTagPair);
  {
    ZORVAT_LOG(kTransportLogInfo)
        << Prefix() << SourceToString(source) << " destroy outgoing stream: " << id
        << (pair.has_value() ? ", bidirectional stream: " + std::to_string(*pair) : std::string())
        << " with error: " << StreamErrorToString(error) << ", detail: " << detail;
  }
  closed_outgoing_ids_.insert(id);
  live_outgoing_ = nullptr;
  if (pair.has_value()) {
    // A handle must not outlive its write stream, whoever closed it.
    CloseHandle(static_cast<uint16_t>(*pair), error, detail);
  } else if (source == kSourcePeer && visitor_ != nullptr) {
    visitor_->OnOutgoingStreamClosed(stream, error, detail);
  }
}

void TransportSession::DestroyIncomingStream(uint16_t id, int32_t source, uint16_t error,
                                             const std::string& detail) {
  auto it = incoming_streams_.find(id);
  if (it == incoming_streams_.end()) return;
  known_incoming_ = nullptr;
  StreamPtr stream = std::move(it->second);
  incoming_streams_.erase(it);
  const std::optional<uint64_t> pair = stream->tags().Get(kStreamTagPair);
  ZORVAT_LOG(kTransportLogDebug)
      << Prefix() << SourceToString(source) << " destroy incoming stream: " << id
      << (pair.has_value() ? ", bidirectional stream: " + std::to_string(*pair) : std::string())
      << " with error: " << StreamErrorToString(error) << ", detail: " << detail;
  cache_.MarkClosed(Now(), id);
  if (source == kSourcePeer) {
    if (pair.has_value()) {
      DetachFromHandle(stream.get());
      CloseHandle(static_cast<uint16_t>(*pair), error, detail);
    } else if (visitor_ != nullptr) {
      visitor_->OnIncomingStreamClosed(stream.get(), error, detail);
    }
  }
  DetachFromHandle(stream.get());
}

void TransportSession::Purge() {
  std::set<uint16_t> ids;
  ids.swap(closed_outgoing_ids_);
  live_outgoing_ = nullptr;
  for (uint16_t id : ids) outgoing_streams_.erase(id);
}

void TransportSession::CloseAllHandles(uint16_t error, const std::string& detail) {
  Purge();
  while (!stream_handles_.empty()) {
    auto it = stream_handles_.begin();
    std::unique_ptr<StreamHandle> handle = std::move(it->second);
    stream_handles_.erase(it);
    handle->OnStreamClosed(error, detail);
    if (visitor_ != nullptr) visitor_->OnStreamHandleClosed(handle.get(), error, detail);
  }
  Purge();
}

void TransportSession::CloseAllOutgoing(uint16_t error, const std::string& detail) {
  Purge();
  if (error != kSessionNoError) {
    while (!outgoing_streams_.empty()) {
      auto it = outgoing_streams_.begin();
      const uint16_t id = it->first;
      StreamPtr stream = std::move(it->second);
      live_outgoing_ = nullptr;
      outgoing_streams_.erase(it);
      write_scheduler_->RemoveStream(id);
      const std::optional<uint64_t> pair = stream->tags().Get(kStreamTagPair);
      if (pair.has_value()) {
        CloseHandle(static_cast<uint16_t>(*pair), error, detail);
      } else if (visitor_ != nullptr) {
        visitor_->OnOutgoingStreamClosed(stream.get(), error, detail);
      }
    }
  } else {
    for (uint16_t id : KeysOf(outgoing_streams_)) {
      TransportStream* stream = LiveOutgoing(id);
      if (stream == nullptr) continue;
      const std::optional<uint64_t> pair = stream->tags().Get(kStreamTagPair);
      if (pair.has_value()) {
        CloseHandle(static_cast<uint16_t>(*pair), error, detail);
      } else if (visitor_ != nullptr) {
        visitor_->OnOutgoingStreamClosed(stream, error, detail);
      }
      stream = LiveOutgoing(id);
      if (stream != nullptr) stream->CloseFromSession(error, error, detail);
    }
  }
  Purge();
}

void TransportSession::CloseAllIncoming(uint16_t error, const std::string& detail) {
  while (!incoming_streams_.empty()) {
    auto it = incoming_streams_.begin();
    known_incoming_ = nullptr;
    StreamPtr stream = std::move(it->second);
    incoming_streams_.erase(it);
    const std::optional<uint64_t> pair = stream->tags().Get(kStreamTagPair);
    if (pair.has_value()) {
      DetachFromHandle(stream.get());
      CloseHandle(static_cast<uint16_t>(*pair), error, detail);
    } else if (visitor_ != nullptr) {
      visitor_->OnIncomingStreamClosed(stream.get(), error, detail);
    }
    DetachFromHandle(stream.get());
  }
}

// ---------------------------------------------------------------------------
// Streams calling in.

void TransportSession::CloseStream(uint16_t stream_id, int32_t /*error*/, uint16_t code,
                                   const std::string& detail) {
  CallbackScope scope(this);
  if (FindStream(stream_id) == nullptr) return;
  const bool by_peer = peer_closing_ids_.erase(stream_id) != 0;
  if (!by_peer && !connection_closed_) {
    // A local close: the stream stays until the peer acknowledges it.
    connection_->SendCloseFrame(stream_id, code, detail);
    return;
  }
  const int32_t source = by_peer ? kSourcePeer : kSourceSelf;
  if (LiveOutgoing(stream_id) != nullptr) {
    DestroyOutgoingStream(stream_id, source, code, detail);
  } else {
    DestroyIncomingStream(stream_id, source, code, detail);
  }
}

void TransportSession::OnStreamClose(uint16_t stream_id, bool acknowledged, uint16_t error_code,
                                     const std::string& detail) {
  CallbackScope scope(this);
  if (acknowledged) {
    peer_closing_ids_.erase(stream_id);
    if (LiveOutgoing(stream_id) != nullptr) {
      DestroyOutgoingStream(stream_id, kSourceSelf, error_code, detail);
    } else {
      DestroyIncomingStream(stream_id, kSourceSelf, error_code, detail);
    }
    return;
  }
  if (closed_outgoing_ids_.count(stream_id) != 0) return;
  cache_.EraseFrames(stream_id);
  TransportStream* stream = FindStream(stream_id);
  if (stream == nullptr) return;
  peer_closing_ids_.insert(stream_id);
  // A peer's close ends the stream at once, whatever it had left to send.
  stream->CloseFromSession(1, error_code, detail);
  // A stream that did not come back (already closed) is taken down here.
  if (peer_closing_ids_.erase(stream_id) != 0) {
    if (LiveOutgoing(stream_id) != nullptr) {
      DestroyOutgoingStream(stream_id, kSourcePeer, error_code, detail);
    } else {
      DestroyIncomingStream(stream_id, kSourcePeer, error_code, detail);
    }
  }
}

int TransportSession::AfterWrite(uint16_t stream_id, bool sent, uint32_t bytes) {
  TransportStream* stream = LiveOutgoing(stream_id);
  uint8_t priority = kLowestStreamPriority;
  if (stream != nullptr && stream->HasPendingData(&priority)) {
    write_scheduler_->SetStreamPriorityAndReady(stream_id, priority, bytes);
  }
  return sent ? kStreamSendOk : kStreamSendBlocked;
}

int TransportSession::SendStreamFrame(const StreamFrame& frame) {
  bool sent = false;
  if (!write_blocked_ && !connection_closed_) {
    sent = connection_->SendStreamData(frame);
    write_blocked_ = !sent;
  }
  return AfterWrite(frame.stream_id, sent,
                    sent ? static_cast<uint32_t>(frame.SerializedSize()) : 0);
}

int TransportSession::SendStreamFrames(const std::vector<StreamFrame>& frames) {
  if (frames.empty()) return kStreamSendOk;
  bool sent = false;
  uint32_t bytes = 0;
  if (!write_blocked_ && !connection_closed_) {
    sent = connection_->SendStreamDataGroup(frames);
    write_blocked_ = !sent;
  }
  if (sent) {
    for (const StreamFrame& frame : frames) bytes += static_cast<uint32_t>(frame.SerializedSize());
  }
  return AfterWrite(frames.front().stream_id, sent, bytes);
}

void TransportSession::SendControl(const ControlFrame& frame) {
  if (!connection_closed_) connection_->WriteControlFrame(frame);
}

void TransportSession::SendWindowUpdate(uint16_t stream_id, uint64_t offset) {
  SendControl(ControlFrame(ControlFrame::kWindowUpdate, 0, stream_id, offset));
}

void TransportSession::SendBlocked(uint16_t stream_id, uint64_t offset) {
  SendControl(ControlFrame(ControlFrame::kBlocked, 0, stream_id, offset));
}

void TransportSession::SendFinish(uint16_t stream_id, uint64_t offset) {
  SendControl(ControlFrame(ControlFrame::kFinish, 0, stream_id, offset));
}

void TransportSession::SendOption(uint16_t stream_id, const TagValueMap& options) {
  SendControl(ControlFrame(options, stream_id));
}

void TransportSession::ReportHandshake(uint16_t stream_id, TimeDelta network_delay,
                                       TimeDelta write_delay) {
  ZORVAT_LOG(kTransportLogDebug) << Prefix() << "outgoing stream " << stream_id
                                 << " handshake finish, network delay: "
                                 << network_delay.ToMilliseconds()
                                 << "ms, write delay: " << write_delay.ToMilliseconds() << "ms";
}

void TransportSession::SetStreamPriority(uint16_t stream_id, uint8_t priority) {
  if (LiveOutgoing(stream_id) != nullptr) write_scheduler_->SetStreamPriority(stream_id, priority);
}

// ---------------------------------------------------------------------------
// The connection calling in.

void TransportSession::OnStreamFrameAcked(const StreamFrame& frame, int64_t ack_time) {
  CallbackScope scope(this);
  TransportStream* stream = LiveOutgoing(frame.stream_id);
  if (stream != nullptr) {
    stream->OnStreamFrameAcked(frame, 0, TimeDelta::FromMilliseconds(ack_time));
  }
}

void TransportSession::OnStreamFrameLost(const StreamFrame& frame) {
  CallbackScope scope(this);
  TransportStream* stream = LiveOutgoing(frame.stream_id);
  if (stream != nullptr) stream->OnStreamFrameLost(frame);
}

void TransportSession::OnMaxStreamFrameLengthChanged(int32_t length) {
  CallbackScope scope(this);
  const int32_t overhead =
      static_cast<int32_t>(stream_factory_ != nullptr ? stream_factory_->ReservedFrameBytes() : 0);
  const int32_t payload = std::max(0, length - overhead);
  ZORVAT_LOG(kTransportLogInfo) << Prefix() << "on max stream frame length changed from "
                                << max_stream_frame_length_ << " to " << payload;
  // Stored as the construction stores it: the packet budget less the
  // factory's reserve, so the streams and the visitor see one value.
  max_stream_frame_length_ = payload;
  if (visitor_ != nullptr) visitor_->OnMaxStreamPayloadChanged(payload);
}

void TransportSession::OnWriteBlocked() {
  CallbackScope scope(this);
  write_blocked_ = true;
  if (visitor_ != nullptr) visitor_->OnWriteBlocked();
}

void TransportSession::OnCanWrite(int32_t* pending_bytes) {
  CallbackScope scope(this);
  write_blocked_ = false;
  int writes = 0;
  while (write_scheduler_->AnyStreamReady() && !write_blocked_ && !connection_closed_ &&
         writes++ < kMaxWritesPerCanWrite) {
    const uint16_t id = write_scheduler_->PopReadyStreamId();
    TransportStream* stream = LiveOutgoing(id);
    if (stream != nullptr) stream->WriteNext();
  }
  if (!write_scheduler_->AnyStreamReady() && !write_blocked_ && visitor_ != nullptr) {
    visitor_->OnCanWrite();
  }
  if (pending_bytes != nullptr) *pending_bytes = static_cast<int32_t>(buffered_bytes_);
}

void TransportSession::OnConnectionMigration(const commons::SocketAddress& old_peer,
                                             const commons::SocketAddress& new_peer) {
  CallbackScope scope(this);
  if (visitor_ != nullptr) visitor_->OnConnectionMigration(old_peer, new_peer);
}

void TransportSession::OnTick() {
  CallbackScope scope(this);
  const TimeDelta now = TimeDelta::FromMilliseconds(Now());
  // Kept from tick to tick; taken out while in use, so that a tick run from
  // inside a stream's callback fills a vector of its own.
  std::vector<uint16_t> ids = std::move(tick_ids_);
  KeysInto(incoming_streams_, &ids);
  for (uint16_t id : ids) {
    auto it = incoming_streams_.find(id);
    if (it != incoming_streams_.end()) it->second->Tick(now);
  }
  Purge();
  KeysInto(outgoing_streams_, &ids);
  for (uint16_t id : ids) {
    TransportStream* stream = LiveOutgoing(id);
    if (stream != nullptr) stream->Tick(now);
  }
  tick_ids_ = std::move(ids);
  Purge();
  if (close_alarm_->IsSet() && outgoing_streams_.empty()) {
    close_alarm_->Cancel();
    close_alarm_->Set(now);
  }
  cache_.OnTimer(now.ToMilliseconds());
}

// ---------------------------------------------------------------------------
// The receive path.

TransportStream* TransportSession::CreateIncomingStream(const StreamFrame& frame) {
  const uint16_t id = frame.stream_id;
  TagValueMap options;
  if (frame.params().empty() || !options.Parse(frame.params())) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
        << Prefix() << "invalid incoming stream option: " << HexOf(frame.params());
    return nullptr;
  }
  const std::optional<uint64_t> kind = options.Get(kStreamTagKind);
  if (!kind.has_value()) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << Prefix()
        << "invalid incoming stream option, fail to find type id: " << HexOf(frame.params());
    return nullptr;
  }
  TransportStream* stream = stream_factory_->CreateStream(id, this, static_cast<uint16_t>(*kind),
                                                          frame.meta(), services_);
  if (stream == nullptr) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << Prefix() << "Fail to create incoming stream id: " << id << ", type "
        << static_cast<uint16_t>(*kind) << " from factory";
    return nullptr;
  }
  const std::optional<uint64_t> pair = options.Get(kStreamTagPair);
  if (pair.has_value()) stream->SetPairKey(static_cast<uint16_t>(*pair));
  stream->SetupWriter(true);
  known_incoming_ = nullptr;
  StreamPtr& slot = incoming_streams_[id];
  if (slot) DetachFromHandle(slot.get());
  slot = StreamPtr(stream);
  return stream;
}

void TransportSession::OnStreamFrame(const StreamFrame& frame) {
  CallbackScope scope(this);
  if (failing_ || connection_closed_) return;
  const uint16_t id = frame.stream_id;
  if (known_incoming_ != nullptr && known_incoming_id_ == id) {
    known_incoming_->OnStreamFrame(frame);
    return;
  }
  auto known = incoming_streams_.find(id);
  if (known != incoming_streams_.end()) {
    known_incoming_id_ = id;
    known_incoming_ = known->second.get();
    known->second->OnStreamFrame(frame);
    return;
  }
  const bool server = perspective_ == kPerspectiveServer;
  if ((id & 1U) == (server ? 1U : 0U)) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << Prefix() << "invalid incoming stream id: " << id;
    return;
  }
  if (stream_factory_ == nullptr) return;
  if (!frame.params().empty() && incoming_streams_.size() >= limits_.max_incoming_streams) {
    OnUnrecoverableError(kUnitializedStream, "too many incoming streams");
    return;
  }
  TransportStream* stream = CreateIncomingStream(frame);
  if (stream == nullptr) {
    if (destroy_pending_) return;
    ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
        << Prefix() << "Cache uninitialized stream frame: " << id
        << ", size: " << frame.data.total_length();
    if (!cache_.AddFrame(Now(), frame)) {
      OnUnrecoverableError(kUnitializedStream,
                           "stream id " + std::to_string(id) + " uninitialized, cache full");
    }
    return;
  }
  const std::optional<uint64_t> pair = stream->tags().Get(kStreamTagPair);
  if (pair.has_value()) {
    const auto key = static_cast<uint16_t>(*pair);
    StreamHandle* handle = FindHandle(key);
    if (handle != nullptr) {
      handle->AttachReadStream(stream);
    } else {
      TransportStream* outgoing = CreateOutgoingStreamCommon(stream->GetKind(), stream->GetMeta());
      if (outgoing == nullptr) return;
      outgoing->SetPairKey(key);
      outgoing->SetupWriter(false);
      auto created = std::make_unique<StreamHandle>(this, key, outgoing, stream);
      StreamHandle* raw = created.get();
      stream_handles_[key] = std::move(created);
      if (visitor_ != nullptr) visitor_->OnStreamHandleCreated(raw);
    }
  } else if (visitor_ != nullptr) {
    visitor_->OnIncomingStreamCreated(stream);
  }
  std::vector<StreamFrame> cached = cache_.TakeFrames(id);
  for (const StreamFrame& early : cached) {
    auto it = incoming_streams_.find(id);
    if (it == incoming_streams_.end()) return;
    it->second->OnStreamFrame(early);
  }
  auto it = incoming_streams_.find(id);
  if (it != incoming_streams_.end()) it->second->OnStreamFrame(frame);
}

void TransportSession::OnControlFrame(const ControlFrame& frame) {
  CallbackScope scope(this);
  const auto id = static_cast<uint16_t>(frame.stream_id);
  switch (frame.kind) {
    case ControlFrame::kWindowUpdate: {
      TransportStream* stream = LiveOutgoing(id);
      if (stream == nullptr) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
            << Prefix() << "Fail to find stream for WindowUpdate frame: " << id;
        return;
      }
      const uint64_t offset = frame.GetArgument();
      stream->OnWindowUpdate(offset);
      ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
          << Prefix() << "on window update from remote: " << id << ", recv offset: " << offset;
      return;
    }
    case ControlFrame::kBlocked: {
      auto it = incoming_streams_.find(id);
      if (it == incoming_streams_.end()) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
            << Prefix() << "Fail to find stream for Blocked frame: " << id;
        return;
      }
      const uint64_t offset = frame.GetArgument();
      it->second->OnBlockedFrame(offset);
      ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
          << Prefix() << "on stream block from remote: " << id << ", block offset: " << offset;
      return;
    }
    case ControlFrame::kFinish: {
      const uint64_t offset = frame.GetArgument();
      auto it = incoming_streams_.find(id);
      if (it == incoming_streams_.end()) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
            << Prefix() << "Fail to find stream for Finish frame: " << id
            << ", finish offset: " << offset;
        return;
      }
      ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
          << Prefix() << "on stream finish from remote: " << id << ", finish offset: " << offset;
      it->second->OnFinishFrame(offset);
      return;
    }
    case ControlFrame::kOption: {
      TransportStream* stream = LiveOutgoing(id);
      if (stream == nullptr) {
        ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug)
            << Prefix() << "Fail to find stream for Option frame: " << id;
        return;
      }
      const std::optional<uint64_t> priority = frame.GetOptions().Get(kStreamOptionPriority);
      if (priority.has_value()) {
        stream->SetPriority(static_cast<uint8_t>(std::min<uint64_t>(*priority, UINT8_MAX)));
      }
      const std::optional<uint64_t> limit = frame.GetOptions().Get(kStreamOptionRetransmissions);
      if (limit.has_value()) {
        stream->SetMaxRetransmissions(static_cast<uint16_t>(std::min<uint64_t>(*limit, UINT16_MAX)),
                                      true);
      }
      ZORVAT_LOG_RATE_LIMITED(kTransportLogDebug) << Prefix() << "received Option frame";
      return;
    }
    default:
      return;
  }
}

}  // namespace zorvat
}  // namespace qovix
