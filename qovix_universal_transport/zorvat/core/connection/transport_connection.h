#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_TRANSPORT_CONNECTION_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_TRANSPORT_CONNECTION_H_

// One established connection of the universal transport. It wires the parts
// of the send and receive roads together: received datagrams become frames
// for its visitor (the session); stream data, control frames, CLOSE frames,
// PINGs and congestion feedback become numbered, sealed, paced packets that
// are acknowledged, timed and retransmitted. A 10 ms tick drives the
// retransmission deadline, loss checks, statistics, keep-alive, feedback and
// the ACK delay: every packet is acknowledged at once for the first second,
// then once a second the delay follows the traffic (the configured default
// for steady traffic, more on a queueing path, none on a quiet one).
//
//   auto* connection = new TransportConnection(services, result, std::move(adapter),
//                                              std::move(crypters));
//   connection->SetVisitor(session);
//   connection->SendStreamData(frame);
//   connection->ProcessDataPacket(self, peer, datagram);
//   connection->Release();                  // the session's reference
//
// Lifetime: reference counted; the dispatcher's entry holds one reference
// (dropped by CloseByOwner) and the session the other (dropped by Release).
// A drop requested while a callback of the connection runs waits for its end.
//
// A packet from a new peer address is processed, but the connection only
// moves there once an authenticated packet from that address acknowledges a
// probe sent to it; until then at most three times the bytes received from
// the new address are sent to it.
//
// Thread: the transport's thread owns it; takes no locks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/cc_feedback.h"
#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/control_frame_manager.h"
#include "qovix_universal_transport/zorvat/core/loss_detector.h"
#include "qovix_universal_transport/zorvat/core/mtu_discoverer.h"
#include "qovix_universal_transport/zorvat/core/packet_collector.h"
#include "qovix_universal_transport/zorvat/core/packet_sender.h"
#include "qovix_universal_transport/zorvat/core/packet_trace_log.h"
#include "qovix_universal_transport/zorvat/core/padding_sender.h"
#include "qovix_universal_transport/zorvat/core/received_packet_manager.h"
#include "qovix_universal_transport/zorvat/core/received_packet_tracker.h"
#include "qovix_universal_transport/zorvat/core/retransmission_timer.h"
#include "qovix_universal_transport/zorvat/core/security/key_derivation.h"
#include "qovix_universal_transport/zorvat/core/send_path_sources.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_packet.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"

namespace qovix {
namespace zorvat {

class TransportConnection;

// What a finished handshake hands to the new connection.
struct HandshakeResult {
  uint32_t peer_initial_packet_number = 0;
  uint32_t self_initial_packet_number = 0;
  int64_t initial_rtt = 0;  // ms; 0 = none
  std::optional<uint64_t> connection_id;
  int32_t perspective = kPerspectiveClient;
};

// Implemented by the session; every upward call of the connection.
class TransportConnectionVisitor {
 public:
  virtual ~TransportConnectionVisitor() = default;
  virtual void OnStreamFrameAcked(const StreamFrame& frame, int64_t ack_time) = 0;
  virtual void OnStreamFrameLost(const StreamFrame& frame) = 0;
  virtual void OnStreamFrame(const StreamFrame& frame) = 0;
  virtual void OnControlFrame(const ControlFrame& frame) = 0;
  virtual void OnMaxStreamFrameLengthChanged(int32_t length) = 0;
  virtual void OnStreamClose(uint16_t stream_id, bool acknowledged, uint16_t error_code,
                             const std::string& detail) = 0;
  virtual void OnConnectionClosed(int32_t reserved, uint16_t error_code,
                                  const std::string& detail) = 0;
  virtual void OnWriteBlocked() = 0;
  // The session writes what it can and stores its pending byte count.
  virtual void OnCanWrite(int32_t* pending_bytes) = 0;
  virtual void OnCongestionWindowChanged(int32_t congestion_window, int32_t reserved) = 0;
  virtual void OnConnectionMigration(const commons::SocketAddress& old_peer,
                                     const commons::SocketAddress& new_peer) = 0;
};

// The dispatcher's entry: told when the connection may be removed.
class TransportConnectionOwner {
 public:
  virtual ~TransportConnectionOwner() = default;
  virtual void RemoveConnection(TransportConnection* connection) = 0;
};

// The session's view of its connection.
class TransportConnectionInterface {
 public:
  virtual ~TransportConnectionInterface() = default;
  virtual TransportConnectionVisitor* SetVisitor(TransportConnectionVisitor* visitor) = 0;
  virtual bool SendStreamData(const StreamFrame& frame) = 0;
  virtual bool SendStreamDataGroup(const std::vector<StreamFrame>& frames) = 0;
  virtual void WriteControlFrame(const ControlFrame& frame) = 0;
  virtual void CloseConnection(uint16_t error_code, const std::string& detail) = 0;
  virtual bool SendCloseFrame(uint16_t stream_id, uint16_t error_code,
                              const std::string& detail) = 0;
  virtual void ApplyConfig(const ZorvatConnectionOptions& options) = 0;
  virtual void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) = 0;
  virtual void SetPaddingLimits(Bandwidth min, Bandwidth max) = 0;
  virtual void SetCongestionControlType(int32_t type) = 0;
  virtual void SetLossDetection(int32_t disable) = 0;
  virtual void SetMtuDiscoveryTarget(uint32_t bytes) = 0;
  virtual const commons::SocketAddress& PeerAddress() const = 0;
  virtual const commons::SocketAddress& SelfAddress() const = 0;
  virtual TimeDelta SmoothedRtt() const = 0;
  virtual Bandwidth PacingRate() const = 0;
  virtual Bandwidth BandwidthEstimate() const = 0;
  virtual const ConnectionStats& GetStats() const = 0;
  virtual int32_t GetPerspective() const = 0;
  // Gives up the session's reference; the session touches nothing after.
  virtual void Release() = 0;
};

class TransportConnection final : public TransportConnectionInterface,
                                  public SentPacketMapDelegate,
                                  public PacketCollectorDelegate,
                                  public IdleListener,
                                  public PaddingSenderDelegate,
                                  public PacketSenderDelegate,
                                  public RetransmissionTimerDelegate,
                                  public MtuDiscovererDelegate,
                                  public CcFrameSink,
                                  public ControlFrameWriter {
 public:
  static constexpr int64_t kTickIntervalMs = 10;
  static constexpr int64_t kCloseWaitMs = 2000;
  static constexpr int64_t kLossCheckIntervalMs = 500;
  static constexpr int64_t kStatsIntervalMs = 500;
  static constexpr int64_t kPeriodicLossThresholdMs = 3000;
  static constexpr uint32_t kInitialWindowPackets = 20;
  static constexpr int64_t kDefaultDebugStatsIntervalMs = 1000;
  // Longest piece of the debug statistics text per log line (log lines are
  // cut at 254 characters, the address prefix included).
  static constexpr size_t kDebugStatsPieceChars = 200;
  // Bytes sent to an unvalidated address per byte received from it.
  static constexpr uint32_t kAmplificationFactor = 3;
  // Error codes the connection closes with itself.
  static constexpr uint16_t kCloseRemoteTimeout = 1;
  static constexpr uint16_t kCloseByOwner = 2;

  // Reference count 1 (the dispatcher entry's). Owns the adapter and the
  // crypters; `services` must outlive the connection.
  TransportConnection(TransportServices* services, const HandshakeResult& result,
                      std::unique_ptr<WriterAdapter> writer, CrypterPair crypters);
  TransportConnection(const TransportConnection&) = delete;
  TransportConnection& operator=(const TransportConnection&) = delete;

  // One received data datagram; true when parsed and processed.
  bool ProcessDataPacket(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                         const RefBufferSlice& datagram);
  // The dispatcher saw `datagram` written; logs a late write.
  void OnPacketWritten(const RefBufferSlice& datagram);

  // TransportConnectionInterface.
  TransportConnectionVisitor* SetVisitor(TransportConnectionVisitor* visitor) override;
  bool SendStreamData(const StreamFrame& frame) override;
  bool SendStreamDataGroup(const std::vector<StreamFrame>& frames) override;
  void WriteControlFrame(const ControlFrame& frame) override;
  void CloseConnection(uint16_t error_code, const std::string& detail) override;
  bool SendCloseFrame(uint16_t stream_id, uint16_t error_code, const std::string& detail) override;
  void ApplyConfig(const ZorvatConnectionOptions& options) override;
  void SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) override;
  void SetPaddingLimits(Bandwidth min, Bandwidth max) override;
  void SetCongestionControlType(int32_t type) override;
  void SetLossDetection(int32_t disable) override;
  void SetMtuDiscoveryTarget(uint32_t bytes) override;
  const commons::SocketAddress& PeerAddress() const override;
  const commons::SocketAddress& SelfAddress() const override;
  TimeDelta SmoothedRtt() const override;
  Bandwidth PacingRate() const override;
  Bandwidth BandwidthEstimate() const override;
  const ConnectionStats& GetStats() const override { return stats_; }
  int32_t GetPerspective() const override { return perspective_; }
  void Release() override;

  TransportConnectionOwner* SetOwner(TransportConnectionOwner* owner);
  // The owner's entry goes: tells the session, drops the owner's reference.
  void CloseByOwner(uint16_t error_code, const std::string& detail);
  // One more reference (the dispatcher's hand-over to its listener).
  void AddReference() { ++reference_count_; }
  // Drops a reference without closing (a hand-over nobody took).
  void DropReference();

  // Runs one tick now (tests drive it from their virtual clock as well).
  void OnTick();
  // The debug statistics text of the current snapshot (logged in pieces
  // every interval once `debug_stats_interval` turns it on).
  std::string DebugStatsText() const;

  bool closing() const { return closing_; }
  bool close_alarm_set() const { return close_alarm_->IsSet(); }
  int32_t reference_count() const { return reference_count_; }
  const SendAlgorithm* send_algorithm() const { return send_algorithm_.get(); }
  const SentPacketMap& sent_packets() const { return sent_; }
  const RetransmissionTimer& retransmission_timer() const { return retransmission_timer_; }
  const LossDetector* loss_detector() const { return loss_detector_.get(); }
  const PacketSender& packet_sender() const { return *packet_sender_; }
  const ReceivedPacketManager& ack_manager() const { return received_; }
  const AckPolicy& ack_delay_controller() const { return ack_policy_; }
  int64_t feedback_interval() const { return feedback_.feedback_interval(); }
  bool debug_stats_enabled() const { return debug_stats_time_ > 0; }
  bool has_migration_candidate() const { return candidate_.has_value(); }
  uint64_t candidate_sent_bytes() const { return candidate_sent_bytes_; }

 private:
  // Keeps the object alive through a callback; drops deferred references
  // at the end of the outermost one. The outermost one is also a write
  // batch: the packets written meanwhile leave together at its end.
  class CallbackGuard {
   public:
    explicit CallbackGuard(TransportConnection* connection);
    ~CallbackGuard();
    CallbackGuard(const CallbackGuard&) = delete;
    CallbackGuard& operator=(const CallbackGuard&) = delete;

   private:
    TransportConnection* connection_;
  };

  // What the ACK-delay controller reads of the connection.
  class PolicyRtt final : public RttReader {
   public:
    explicit PolicyRtt(const RetransmissionTimer* timer) : timer_(timer) {}
    int64_t MinRttMs() const override { return timer_->rtt_stats().min_rtt(); }
    int64_t SmoothedRttMs() const override;

   private:
    const RetransmissionTimer* timer_;
  };
  class PolicyAlgorithm final : public AckPolicySendAlgorithm {
   public:
    explicit PolicyAlgorithm(const TransportConnection* connection) : connection_(connection) {}
    Bandwidth BandwidthEstimate() const override { return connection_->BandwidthEstimate(); }
    bool AckPolicyState() const override;

   private:
    const TransportConnection* connection_;
  };

  ~TransportConnection() override;

  // Delegates of the parts.
  void OnSpuriousLoss(int64_t ack_time, int64_t sent_time, PacketNumber packet_number) override;
  bool WritePacket(std::unique_ptr<TransportPacket> packet) override;
  void OnRemoteTimeout() override;
  void OnKeepAlivePing() override { SendPing(); }
  bool SendPadding(uint32_t bytes) override;
  void OnPacketSent(int64_t send_time, std::unique_ptr<TransportPacket> packet) override;
  void OnWriteBlocked() override;
  void OnCanWrite() override;
  void OnLossDetectionTimeout(int64_t now) override;
  void OnPtoTimeout(int64_t now, int32_t consecutive_pto_count, int32_t probe_count) override;
  void SendMtuProbe(uint32_t size) override;
  void OnPathMtuIncreased(uint32_t size) override;
  void OnCcFrame(CcFrame&& frame) override { SendCcFrame(std::move(frame)); }
  bool SendControlFrame(const ControlFrame& frame) override;
  void OnControlFrameOverflow() override;

  bool SendPing();
  bool SendCcFrame(CcFrame&& frame);
  bool AddCloseAndFlush(CloseFrame&& frame);
  bool CanSend();

  // `now`: the clock as the datagram was taken in.
  void ProcessFrames(const commons::SocketAddress& peer, TransportPacket& packet, int64_t now);
  void ProcessAckFrames(const commons::SocketAddress& peer, TransportPacket& packet, int64_t now);
  void DetectLosses(int64_t now, PacketNumber reference, int64_t threshold, LostPacketVector* lost);
  void OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t now,
                         const AckedPacketVector& acked, const LostPacketVector& lost);
  void PeriodicLossCheck(int64_t now);
  void UpdateStatistics(int64_t now);
  void LogDebugStats(int64_t now);
  void HandlePeerClose(const CloseFrame& frame);
  void StartLastAckWait();
  void StartTimeWait();
  void OnCloseAlarm();
  void TellOwnerRemove();
  void TellVisitorClosed(uint16_t error_code, const std::string& detail);
  // A packet from `peer`, not the current peer address.
  void OnPacketFromNewAddress(const commons::SocketAddress& peer, size_t bytes);
  void MigrateToCandidate();
  // The writer's batch of the outermost callback (see CallbackGuard).
  void BeginWriteBatch();
  void EndWriteBatch();

  TransportServices* services_;
  TransportConnectionOwner* owner_ = nullptr;
  TransportConnectionVisitor* visitor_ = nullptr;
  int32_t perspective_;
  CrypterPair crypters_;
  int64_t creation_time_;
  PacketTraceLog trace_log_{creation_time_};
  ConnectionStats stats_;
  ConnectionStats previous_stats_;
  ReceivedPacketTracker tracker_;
  SentPacketMap sent_;
  MtuDiscoverer mtu_discoverer_;
  PacketCollector collector_;
  ReceivedPacketManager received_;
  AckManagerSource ack_source_;
  PaddingSender padding_sender_;
  ConnectionIdleTimer idle_timer_;
  CcFeedbackGenerator feedback_;
  CcFeedbackSource feedback_source_;
  ControlFrameManager control_frames_;
  std::unique_ptr<PacketSender> packet_sender_;
  RetransmissionTimer retransmission_timer_;
  PolicyRtt policy_rtt_{&retransmission_timer_};
  PolicyAlgorithm policy_algorithm_{this};
  AckPolicy ack_policy_;
  std::unique_ptr<SendAlgorithm> send_algorithm_;
  std::unique_ptr<LossDetector> loss_detector_;
  std::unique_ptr<Alarm> close_alarm_;
  std::unique_ptr<PeriodicTimer> tick_timer_;
  bool close_alarm_is_last_ack_ = false;
  bool pacing_enabled_ = false;
  bool closing_ = false;
  int32_t callback_depth_ = 0;
  bool write_batch_open_ = false;
  int32_t pending_drops_ = 0;
  int32_t reference_count_ = 1;
  // A working list lent out of its member for one call: it comes back empty
  // with its storage, so steady traffic does not allocate it per ACK. A call
  // nested inside another finds the member empty and uses a list of its own.
  template <typename T>
  class ReusedList {
   public:
    explicit ReusedList(std::vector<T>* home) : home_(home), list_(std::move(*home)) {
      list_.clear();
    }
    ~ReusedList() {
      list_.clear();
      *home_ = std::move(list_);
    }
    ReusedList(const ReusedList&) = delete;
    ReusedList& operator=(const ReusedList&) = delete;
    std::vector<T>& list() const { return list_; }

   private:
    std::vector<T>* home_;
    mutable std::vector<T> list_;
  };
  std::vector<SentPacketRecord> acked_records_;
  std::vector<SentPacketRecord> lost_records_;
  AckedPacketVector acked_list_;
  LostPacketVector lost_list_;
  // Each received datagram is parsed into this packet (its frame lists keep
  // their storage); busy while one is being handled.
  TransportPacket receive_packet_{&crypters_};
  bool receive_packet_busy_ = false;
  int64_t last_loss_check_ = 0;
  int64_t last_stats_time_;
  // MTU probe bytes since the last statistics update, and the padding rate
  // of that update without them (bit/s).
  uint64_t probe_bytes_ = 0;
  int64_t other_padding_bps_ = 0;
  // 0: debug statistics off.
  int64_t debug_stats_time_ = 0;
  int64_t debug_stats_interval_ = kDefaultDebugStatsIntervalMs;
  int64_t remote_timeout_ms_ = ConnectionIdleTimer::kDefaultRemoteTimeoutMs;
  int64_t ping_interval_ms_ = ConnectionIdleTimer::kDefaultPingIntervalMs;
  int32_t session_pending_bytes_ = 0;

  // Migration validation.
  std::optional<commons::SocketAddress> candidate_;
  uint64_t candidate_received_bytes_ = 0;
  uint64_t candidate_sent_bytes_ = 0;
  PacketNumber candidate_probe_;
  bool candidate_probe_sent_ = false;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_TRANSPORT_CONNECTION_H_
