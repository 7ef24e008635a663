#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_TRANSPORT_SESSION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_TRANSPORT_SESSION_H_

// The stream layer on one established transport connection: creates the
// outgoing streams the owner asks for, accepts the streams the peer opens,
// pairs an outgoing and an incoming stream into a two-way StreamHandle,
// picks through a priority write scheduler which stream writes when the
// connection may write, turns the streams' flow-control and option messages
// into control frames, and closes streams and finally the connection, with
// an optional grace period for the remaining outgoing streams.
//
//   auto* session = new TransportSession(connection, &factory, nullptr, services, options);
//   session->SetVisitor(owner);
//   StreamHandle* pair = session->CreateOutgoingStreamHandle(0, {});
//   pair->Write(message, 0, 0);
//   session->CloseSession(0, "bye", TimeDelta::FromMilliseconds(-1));
//   session->Release();             // destroyed now, or after the delayed close
//
// What the peer sends is bounded: frames waiting for their stream (count
// and bytes), open incoming streams, and remembered closed ids; passing a
// cap fails the session with kUnitializedStream.
//
// Every entry that calls out runs inside a CallbackScope, so the owner may
// Release the session from any callback.
// Thread: the transport's thread (its services' event loop) owns it; takes
// no locks.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/connection/transport_connection.h"
#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/guarded_object.h"
#include "qovix_universal_transport/zorvat/core/session/priority_write_scheduler.h"
#include "qovix_universal_transport/zorvat/core/session/uninitialized_stream_cache.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_handle.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_owner.h"
#include "qovix_universal_transport/zorvat/core/stream/transport_stream.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

class TransportSession;

// Error codes of stream and session closes.
enum SessionError : uint16_t {
  kSessionNoError = 0,
  kSessionTimedOut = 1,
  kSessionReset = 2,
  kSessionFlowControlSentTooMuchData = 3,
  kUnitializedStream = 4,
};

// Who closed a stream.
enum CloseSource : int32_t {
  kSourcePeer = 0,
  kSourceSelf = 1,
};

// The owner's callbacks; arguments are borrowed for the call.
class SessionVisitor {
 public:
  virtual ~SessionVisitor() = default;
  // The peer opened a two-way pair.
  virtual void OnStreamHandleCreated(StreamHandle* handle) = 0;
  // The session deletes the handle right after the call.
  virtual void OnStreamHandleClosed(StreamHandle* handle, uint16_t error,
                                    const std::string& detail) = 0;
  virtual void OnIncomingStreamCreated(TransportStream* stream) = 0;
  virtual void OnIncomingStreamClosed(TransportStream* stream, uint16_t error,
                                      const std::string& detail) = 0;
  virtual void OnOutgoingStreamClosed(TransportStream* stream, uint16_t error,
                                      const std::string& detail) = 0;
  virtual void OnMaxStreamPayloadChanged(int32_t bytes) = 0;
  virtual void OnBufferedBytesChanged(int32_t total) = 0;
  virtual void OnWriteBlocked() = 0;
  // The connection takes data and no stream is waiting.
  virtual void OnCanWrite() = 0;
  virtual void OnSessionClosed(TransportSession* session, int32_t source, uint16_t error,
                               const std::string& detail) = 0;
  virtual void OnConnectionMigration(const commons::SocketAddress& old_peer,
                                     const commons::SocketAddress& new_peer) = 0;
};

// What the peer may make one session hold.
struct SessionLimits {
  FrameCacheLimits cache;
  size_t max_incoming_streams = 1024;
};

class TransportSession final : public GuardedObject,
                               public TransportConnectionVisitor,
                               public StreamOwner,
                               public UninitializedStreamCacheDelegate {
 public:
  static constexpr size_t kMaxOutgoingStreams = 30000;
  static constexpr size_t kMaxMetaSize = 255;
  static constexpr int64_t kMaxCloseDelayMs = 100000;
  static constexpr int64_t kTickIntervalMs = 10;
  // 1000-byte default packet budget less 26 bytes of packet overhead.
  static constexpr int32_t kDefaultFramePayload = 974;
  static constexpr int32_t kPacketOverhead = 26;

  // Takes over the connection's reference; `factory` and `services` must
  // outlive the session. A null factory accepts no incoming stream.
  TransportSession(TransportConnectionInterface* connection, const StreamFactory* factory,
                   SessionVisitor* visitor, TransportServices* services,
                   const ZorvatConnectionOptions& options,
                   const SessionLimits& limits = SessionLimits());
  TransportSession(const TransportSession&) = delete;
  TransportSession& operator=(const TransportSession&) = delete;

  // The live outgoing stream with this id, else the incoming one.
  TransportStream* FindStream(uint16_t id) const;
  StreamHandle* CreateOutgoingStreamHandle(uint16_t kind, const std::vector<uint8_t>& meta);
  // Closes the pair without telling the visitor.
  void CloseStreamHandle(uint16_t key, uint16_t error, const std::string& detail);
  TransportStream* CreateOutgoingStream(uint16_t kind, const std::vector<uint8_t>& meta);
  void CloseOutgoingStream(uint16_t id, uint16_t error, const std::string& detail);
  void CloseIncomingStream(uint16_t id, uint16_t error, const std::string& detail);
  SessionVisitor* SetVisitor(SessionVisitor* visitor);
  // A negative delay waits up to 100000 ms for a clean close (error 0) and
  // closes at once otherwise.
  void CloseSession(uint16_t error, const std::string& detail, TimeDelta delay);
  void ApplyConfig(const ZorvatConnectionOptions& options);
  void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate);
  void SetPaddingLimits(Bandwidth min, Bandwidth max);
  void SetCongestionControlType(int32_t type);
  void SetLossDetection(int32_t disable);
  const commons::SocketAddress& PeerAddress() const { return connection_->PeerAddress(); }
  const commons::SocketAddress& SelfAddress() const { return connection_->SelfAddress(); }
  TimeDelta SmoothedRtt() const override;
  Bandwidth PacingRate() const { return connection_->PacingRate(); }
  Bandwidth BandwidthEstimate() const { return connection_->BandwidthEstimate(); }
  const ConnectionStats& GetStats() const { return connection_->GetStats(); }
  int64_t GetBufferedBytes() const { return buffered_bytes_; }
  int32_t GetMaxStreamFrameLength() const { return max_stream_frame_length_; }
  // The owner gives the session up; it is destroyed now, or when a
  // pending delayed close ends.
  void Release();
  // A stream's buffered bytes changed.
  void OnBufferedBytesChanged(int32_t delta);

  // TransportConnectionVisitor.
  void OnStreamFrameAcked(const StreamFrame& frame, int64_t ack_time) override;
  void OnStreamFrameLost(const StreamFrame& frame) override;
  void OnStreamFrame(const StreamFrame& frame) override;
  void OnControlFrame(const ControlFrame& frame) override;
  void OnMaxStreamFrameLengthChanged(int32_t length) override;
  void OnStreamClose(uint16_t stream_id, bool acknowledged, uint16_t error_code,
                     const std::string& detail) override;
  void OnConnectionClosed(int32_t reserved, uint16_t error_code,
                          const std::string& detail) override;
  void OnWriteBlocked() override;
  void OnCanWrite(int32_t* pending_bytes) override;
  void OnCongestionWindowChanged(int32_t, int32_t) override {}
  void OnConnectionMigration(const commons::SocketAddress& old_peer,
                             const commons::SocketAddress& new_peer) override;

  // StreamOwner.
  int SendStreamFrame(const StreamFrame& frame) override;
  bool RefusesStreamFrames() const override { return write_blocked_ || connection_closed_; }
  int SendStreamFrames(const std::vector<StreamFrame>& frames) override;
  void SendWindowUpdate(uint16_t stream_id, uint64_t offset) override;
  void SendFinish(uint16_t stream_id, uint64_t offset) override;
  void SendOption(uint16_t stream_id, const TagValueMap& options) override;
  void SendBlocked(uint16_t stream_id, uint64_t offset);
  void CloseStream(uint16_t stream_id, int32_t source, uint16_t code,
                   const std::string& detail) override;
  void AddConsumedBytes(uint32_t) override {}
  void ReportHandshake(uint16_t stream_id, TimeDelta network_delay, TimeDelta write_delay) override;
  void SetStreamPriority(uint16_t stream_id, uint8_t priority) override;
  uint32_t MaxStreamFrameLength() const override;
  TimeDelta RoundTripTime() const override { return SmoothedRtt(); }
  const ConnectionStats& GetConnectionStats() const override { return GetStats(); }

  // UninitializedStreamCacheDelegate.
  void OnStreamsUninitialized(const std::vector<uint16_t>& ids) override;

  // A stream, or the session on a cap, cannot go on: every stream is
  // reset and the connection closed.
  void OnUnrecoverableError(uint16_t error, const std::string& detail);

  // The tick (also run by tests).
  void OnTick();

  int32_t perspective() const { return perspective_; }
  size_t outgoing_count() const { return outgoing_streams_.size(); }
  size_t incoming_count() const { return incoming_streams_.size(); }
  size_t handle_count() const { return stream_handles_.size(); }
  bool close_pending() const { return close_alarm_->IsSet(); }
  bool destroy_pending() const { return destroy_pending_; }
  const PriorityWriteScheduler& scheduler() const { return *write_scheduler_; }
  const UninitializedStreamCache& frame_cache() const { return cache_; }
  StreamHandle* FindHandle(uint16_t key) const;

 private:
  struct StreamReleaser {
    void operator()(TransportStream* stream) const {
      if (stream != nullptr) stream->Release();
    }
  };
  using StreamPtr = std::unique_ptr<TransportStream, StreamReleaser>;
  using StreamMap = std::unordered_map<uint16_t, StreamPtr>;

  ~TransportSession() override;

  std::string Prefix() const;
  int64_t Now() const { return services_->NowMs(); }
  TransportStream* CreateOutgoingStreamCommon(uint16_t kind, const std::vector<uint8_t>& meta);
  TransportStream* LiveOutgoing(uint16_t id) const;
  TransportStream* CreateIncomingStream(const StreamFrame& frame);
  int AfterWrite(uint16_t stream_id, bool sent, uint32_t bytes);
  void DestroyOutgoingStream(uint16_t id, int32_t source, uint16_t error,
                             const std::string& detail);
  void DestroyIncomingStream(uint16_t id, int32_t source, uint16_t error,
                             const std::string& detail);
  void CloseHandle(uint16_t key, uint16_t error, const std::string& detail);
  // A handle whose read side is `stream` forgets it.
  void DetachFromHandle(TransportStream* stream);
  void Purge();
  void CloseAllHandles(uint16_t error, const std::string& detail);
  void CloseAllOutgoing(uint16_t error, const std::string& detail);
  void CloseAllIncoming(uint16_t error, const std::string& detail);
  void OnCloseAlarm();
  void SendControl(const ControlFrame& frame);

  int32_t perspective_;
  TransportConnectionInterface* connection_;
  const StreamFactory* stream_factory_;
  SessionVisitor* visitor_;
  TransportServices* services_;
  SessionLimits limits_;
  std::unique_ptr<PeriodicTimer> tick_timer_;
  std::unique_ptr<Alarm> close_alarm_;
  uint16_t next_outgoing_index_ = 0;
  StreamMap incoming_streams_;
  StreamMap outgoing_streams_;
  // The last stream LiveOutgoing found: a session writes to one stream
  // many times in a row. Forgotten whenever either set above changes.
  mutable uint16_t live_outgoing_id_ = 0;
  mutable TransportStream* live_outgoing_ = nullptr;
  // The same for the incoming stream a frame went to last (OnStreamFrame);
  // forgotten whenever the incoming map changes.
  uint16_t known_incoming_id_ = 0;
  TransportStream* known_incoming_ = nullptr;
  // The ids a tick walks (see OnTick).
  std::vector<uint16_t> tick_ids_;
  std::unordered_map<uint16_t, std::unique_ptr<StreamHandle>> stream_handles_;
  std::set<uint16_t> closed_outgoing_ids_;
  std::unique_ptr<PriorityWriteScheduler> write_scheduler_;
  UninitializedStreamCache cache_;
  bool write_blocked_ = false;
  bool destroy_pending_ = false;
  bool failing_ = false;
  // CloseConnection was called, or the connection reported its close.
  bool connection_closed_ = false;
  // Streams being closed on the peer's CLOSE frame.
  std::set<uint16_t> peer_closing_ids_;
  int32_t max_stream_frame_length_ = 0;
  int64_t buffered_bytes_ = 0;
  // The pending delayed close.
  uint16_t close_error_ = 0;
  std::string close_detail_;
  int64_t close_delay_ = 0;
  int64_t close_start_ = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SESSION_TRANSPORT_SESSION_H_
