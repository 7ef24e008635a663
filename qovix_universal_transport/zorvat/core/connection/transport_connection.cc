#include "qovix_universal_transport/zorvat/core/connection/transport_connection.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/pacing_sender.h"
#include "qovix_universal_transport/zorvat/core/received_packet_path.h"
#include "qovix_universal_transport/zorvat/core/security/address_change.h"
#include "qovix_universal_transport/zorvat/core/security/connection_key.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_names.h"

namespace qovix {
namespace zorvat {

namespace {

constexpr int64_t kLateWriteLogMs = 21;
constexpr uint16_t kConnectionStreamId = 0;
constexpr int32_t kPtoResetEvery = 8;
// Padding above this restarts an MTU discovery that ended below its target.
constexpr int64_t kMtuRestartPaddingBps = 10000;

std::string PeerText(const commons::SocketAddress& address) {
  return commons::formatSocketAddress(address);
}

}  // namespace

TransportConnection::CallbackGuard::CallbackGuard(TransportConnection* connection)
    : connection_(connection) {
  if (connection_->callback_depth_++ == 0) connection_->BeginWriteBatch();
}

TransportConnection::CallbackGuard::~CallbackGuard() {
  TransportConnection* connection = connection_;
  if (--connection->callback_depth_ > 0) return;
  connection->EndWriteBatch();
  const int32_t drops = connection->pending_drops_;
  connection->pending_drops_ = 0;
  connection->reference_count_ -= drops;
  if (drops > 0 && connection->reference_count_ <= 0) delete connection;
}

TransportConnection::TransportConnection(TransportServices* services, const HandshakeResult& result,
                                         std::unique_ptr<WriterAdapter> writer,
                                         CrypterPair crypters)
    : services_(services),
      perspective_(result.perspective),
      crypters_(std::move(crypters)),
      creation_time_(services->NowMs()),
      tracker_(PacketNumber(result.peer_initial_packet_number), &stats_),
      sent_(creation_time_, this),
      mtu_discoverer_(this),
      collector_(services, &crypters_, this, &stats_, mtu_discoverer_.current_mtu(),
                 result.connection_id, 0),
      received_(services, &collector_, false, 0),
      ack_source_(&received_),
      padding_sender_(this, mtu_discoverer_.current_mtu(), Bandwidth::Zero(), 50),
      idle_timer_(this, creation_time_, ConnectionIdleTimer::kDefaultRemoteTimeoutMs,
                  ConnectionIdleTimer::kDefaultPingIntervalMs),
      feedback_(services, this, &stats_, true),
      feedback_source_(&feedback_),
      control_frames_(this, &stats_),
      retransmission_timer_(this, services, result.initial_rtt, &stats_, &sent_),
      ack_policy_(&received_, &stats_, &policy_rtt_, creation_time_),
      last_stats_time_(creation_time_) {
  ack_policy_.set_send_algorithm(&policy_algorithm_);
  packet_sender_ = std::make_unique<PacketSender>(
      this, services, &stats_, &ack_source_, &feedback_source_, &control_frames_,
      PacketNumber(result.self_initial_packet_number), std::move(writer), &sent_);
  close_alarm_ = services_->CreateAlarm([this] { OnCloseAlarm(); });
  SetCongestionControlType(kBBRv1);
  if (send_algorithm_ == nullptr) SetCongestionControlType(kCubicBytes);
  SetLossDetection(0);
  tick_timer_ = services_->StartPeriodicTimer(kTickIntervalMs, [this] { OnTick(); });
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress()) << "] create connection "
                                << static_cast<const void*>(this)
                                << ", self initial seq: " << result.self_initial_packet_number
                                << ", peer initial seq: " << result.peer_initial_packet_number
                                << ", initial rtt: " << static_cast<long long>(result.initial_rtt)
                                << "ms, perspective: "
                                << (perspective_ == kPerspectiveClient ? "Perspective:kClient"
                                                                       : "Perspective:kServer")
                                << ", pacing: " << (pacing_enabled_ ? "enable" : "disable");
}

TransportConnection::~TransportConnection() {
  ZORVAT_LOG(kTransportLogInfo) << "destroy connection " << static_cast<const void*>(this);
  close_alarm_.reset();
  tick_timer_.reset();
  packet_sender_->set_send_algorithm(nullptr);
  retransmission_timer_.set_loss_detector(nullptr);
}

int64_t TransportConnection::PolicyRtt::SmoothedRttMs() const {
  const int64_t smoothed = timer_->rtt_stats().smoothed_rtt();
  return smoothed > 0 ? smoothed : -1;
}

bool TransportConnection::PolicyAlgorithm::AckPolicyState() const {
  const SendAlgorithm* algorithm = connection_->send_algorithm_.get();
  return algorithm != nullptr && algorithm->IsPendingDataDelayed();
}

void TransportConnection::DropReference() {
  if (callback_depth_ > 0) {
    ++pending_drops_;
    return;
  }
  if (--reference_count_ <= 0) delete this;
}

TransportConnectionVisitor* TransportConnection::SetVisitor(TransportConnectionVisitor* visitor) {
  TransportConnectionVisitor* previous = visitor_;
  visitor_ = visitor;
  return previous;
}

TransportConnectionOwner* TransportConnection::SetOwner(TransportConnectionOwner* owner) {
  TransportConnectionOwner* previous = owner_;
  owner_ = owner;
  return previous;
}

const commons::SocketAddress& TransportConnection::PeerAddress() const {
  return packet_sender_->writer()->PeerAddress();
}

const commons::SocketAddress& TransportConnection::SelfAddress() const {
  return packet_sender_->writer()->SelfAddress();
}

TimeDelta TransportConnection::SmoothedRtt() const {
  return TimeDelta::FromMilliseconds(retransmission_timer_.rtt_stats().smoothed_rtt());
}

Bandwidth TransportConnection::PacingRate() const {
  return send_algorithm_ != nullptr ? send_algorithm_->PacingRate() : Bandwidth::Zero();
}

Bandwidth TransportConnection::BandwidthEstimate() const {
  return send_algorithm_ != nullptr ? send_algorithm_->BandwidthEstimate() : Bandwidth::Zero();
}

// ---------------------------------------------------------------------------
// Receive path.

bool TransportConnection::ProcessDataPacket(const commons::SocketAddress& /*self*/,
                                            const commons::SocketAddress& peer,
                                            const RefBufferSlice& datagram) {
  // Packets are counted by the tracker once recorded; counting here too made
  // the received rate double and moved the ACK policy's thresholds.
  stats_.received_bytes += datagram.length();
  if (datagram.length() <= 3) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "[remote:" << PeerText(PeerAddress())
        << "] discard packet: buffer to small for data packet, size: " << datagram.length();
    return false;
  }
  CallbackGuard guard(this);
  if ((datagram.data()[0] & TransportPacket::kHeaderDataPacket) == 0) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogInfo)
        << "[remote:" << PeerText(PeerAddress()) << "] unknown packet type: 0";
    return false;
  }
  const int64_t now = services_->NowMs();
  // The connection's own packet, unless a datagram handled from inside the
  // frames of another holds it. It is reset once its frames are handled, so
  // it holds no slice of the datagram after.
  std::optional<TransportPacket> nested;
  TransportPacket* parsed = &receive_packet_;
  if (receive_packet_busy_) {
    parsed = &nested.emplace(&crypters_);
  } else {
    receive_packet_busy_ = true;
  }
  struct Done {
    TransportConnection* connection;
    TransportPacket* packet;
    ~Done() {
      if (packet != &connection->receive_packet_) return;
      packet->ResetToReceive(&connection->crypters_);
      connection->receive_packet_busy_ = false;
    }
  } done{this, parsed};
  TransportPacket& packet = *parsed;
  const ReceiveOutcome outcome = ReceiveDataPacket(now, datagram, &tracker_, nullptr, &packet);
  if (outcome == ReceiveOutcome::kDuplicate) return false;
  if (outcome != ReceiveOutcome::kRecorded) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning)
        << "[remote:" << PeerText(PeerAddress())
        << "] discard packet: fail to parse data packet, size: " << datagram.length();
    return false;
  }
  if (peer != PeerAddress()) OnPacketFromNewAddress(peer, datagram.length());
  ProcessFrames(peer, packet, now);
  return true;
}

void TransportConnection::ProcessFrames(const commons::SocketAddress& peer, TransportPacket& packet,
                                        int64_t now) {
  idle_timer_.OnPacketReceived(now);
  // Recorded before the frames are handled so that a reply they cause
  // carries the ACK; what is still unacknowledged after them goes below.
  const bool ack_needed = received_.RecordPacket(now, packet);
  for (const ControlFrame& frame : packet.control_frames()) {
    if (visitor_ != nullptr) visitor_->OnControlFrame(frame);
    ConnectionStats::AddControlBytes(stats_.received_control_bytes, frame.kind,
                                     static_cast<uint32_t>(frame.SerializedSize()));
  }
  for (const StreamFrame& frame : packet.stream_frames()) {
    ConnectionStats::AddStreamBytes(stats_.received_stream_bytes, frame.stream_id,
                                    static_cast<int32_t>(frame.SerializedSize()));
    if (frame.stream_id == StreamFrame::kPaddingStreamId) continue;
    if (visitor_ != nullptr) visitor_->OnStreamFrame(frame);
  }
  stats_.received_padding_bytes += packet.padding_bytes();
  ProcessAckFrames(peer, packet, now);
  for (const CcFrame& frame : packet.cc_frames()) {
    if (!feedback_.ApplyFeedback(now, frame)) continue;
    if (send_algorithm_ != nullptr) {
      send_algorithm_->OnPeerFeedback(stats_.peer_bandwidth_estimate.value_or(Bandwidth::Zero()),
                                      stats_.peer_sending_rate.value_or(Bandwidth::Zero()),
                                      stats_.peer_loss_rate.value_or(0.0f), {});
    }
  }
  if (ack_needed) received_.AckRecorded(now);
  feedback_.OnPacketReceived(now, packet);
  if (!packet.close_frames().empty()) {
    const CloseFrame& frame = packet.close_frames().front();
    if (frame.stream_id != kConnectionStreamId) {
      if (visitor_ != nullptr)
        visitor_->OnStreamClose(frame.stream_id, false, frame.error_code, frame.detail);
    } else {
      HandlePeerClose(frame);
    }
  }
}

void TransportConnection::ProcessAckFrames(const commons::SocketAddress& peer,
                                           TransportPacket& packet, int64_t now) {
  if (packet.ack_frames().empty()) return;
  const uint32_t prior_in_flight = sent_.bytes_in_flight();
  if (sent_.largest_sent().IsInitialized()) {
    const PacketNumber floor = sent_.least_unacked();
    const PacketNumber end = sent_.largest_sent() + 1;
    for (const AckFrame& frame : packet.ack_frames()) {
      if (frame.packets_.Empty()) continue;
      const PacketNumber largest = frame.packets_.Max();
      for (const PacketNumberInterval& interval : frame.packets_) {
        // Only numbers we sent and still track; a hostile range costs nothing.
        PacketNumber low = interval.min() >= floor ? interval.min() : floor;
        const PacketNumber high = interval.max() <= end ? interval.max() : end;
        for (; low < high; ++low) {
          const int64_t* peer_time = frame.receive_times_.GetEntry(low);
          sent_.OnPacketAcked(low, now, low == largest ? frame.ack_delay_ : -1,
                              peer_time != nullptr ? *peer_time : -1);
        }
      }
    }
  }
  // The working lists keep their storage from one ACK to the next (the
  // sent-packet map swaps its list with ours).
  const ReusedList<SentPacketRecord> acked_records(&acked_records_);
  std::vector<SentPacketRecord>& acked = acked_records.list();
  sent_.TakeAckedPackets(&acked);
  if (acked.empty()) return;
  const ReusedList<AckedPacket> acked_packets(&acked_list_);
  AckedPacketVector& acked_list = acked_packets.list();
  bool probe_acked = false;
  {
    PacketSender::HoldScope hold(packet_sender_.get());
    for (SentPacketRecord& record : acked) {
      if (record.packet == nullptr) continue;
      TransportPacket& sent_packet = *record.packet;
      mtu_discoverer_.OnPacketAcked(sent_packet.packet_size());
      acked_list.push_back(AckedPacket{sent_packet.packet_number(), sent_packet.packet_size(),
                                       record.peer_time, record.sent_time});
      if (candidate_probe_sent_ && sent_packet.packet_number() == candidate_probe_) {
        probe_acked = true;
      }
      for (const ControlFrame& frame : sent_packet.control_frames()) {
        control_frames_.OnControlFrameAcked(frame);
      }
      for (const StreamFrame& frame : sent_packet.stream_frames()) {
        if (frame.stream_id == StreamFrame::kPaddingStreamId) continue;
        if (visitor_ != nullptr) visitor_->OnStreamFrameAcked(frame, now);
      }
      if (!sent_packet.close_frames().empty()) {
        const CloseFrame& frame = sent_packet.close_frames().front();
        if (frame.stream_id != kConnectionStreamId) {
          if (visitor_ != nullptr)
            visitor_->OnStreamClose(frame.stream_id, true, frame.error_code, frame.detail);
        } else if (closing_) {
          close_alarm_->Cancel();
          TellOwnerRemove();
        }
      }
    }
  }
  const bool rtt_updated = retransmission_timer_.OnAckFrames(now, packet.ack_frames());
  if (rtt_updated && !feedback_.running() && !closing_ && !close_alarm_->IsSet()) {
    feedback_.set_running(true);
  }
  const ReusedList<LostPacket> lost_packets(&lost_list_);
  LostPacketVector& lost = lost_packets.list();
  DetectLosses(now, sent_.largest_observed(), -1, &lost);
  OnCongestionEvent(rtt_updated, prior_in_flight, now, acked_list, lost);
  // The probe proves the peer reads at the new address only when the
  // acknowledgement itself came from there.
  if (probe_acked && candidate_.has_value() && peer == *candidate_) MigrateToCandidate();
  packet_sender_->OnSendAlarm();
  for (SentPacketRecord& record : acked) collector_.Recycle(std::move(record.packet));
}

void TransportConnection::DetectLosses(int64_t now, PacketNumber reference, int64_t threshold,
                                       LostPacketVector* lost) {
  if (loss_detector_ != nullptr && reference.IsInitialized()) {
    for (PacketNumber pn : loss_detector_->DetectLosses(
             sent_, now, retransmission_timer_.rtt_stats(), reference, threshold)) {
      sent_.MarkLost(pn);
    }
  }
  const ReusedList<SentPacketRecord> lost_records(&lost_records_);
  std::vector<SentPacketRecord>& records = lost_records.list();
  sent_.TakeLostPackets(&records);
  if (records.empty()) return;
  ack_policy_.OnLossDetected(now);
  PacketSender::HoldScope hold(packet_sender_.get());
  for (SentPacketRecord& record : records) {
    if (record.packet == nullptr) continue;
    TransportPacket& packet = *record.packet;
    mtu_discoverer_.OnPacketLost(packet.packet_size());
    lost->push_back(LostPacket{packet.packet_number(), packet.packet_size(), 0, 0});
    for (const ControlFrame& frame : packet.control_frames()) {
      control_frames_.OnControlFrameLost(frame);
    }
    for (const StreamFrame& frame : packet.stream_frames()) {
      if (frame.stream_id == StreamFrame::kPaddingStreamId) continue;
      if (visitor_ != nullptr) visitor_->OnStreamFrameLost(frame);
    }
    if (!packet.close_frames().empty()) {
      CloseFrame frame = packet.close_frames().front();
      AddCloseAndFlush(std::move(frame));
    }
    for (CcFrame& frame : packet.cc_frames()) feedback_.OnFrameLost(now, std::move(frame));
  }
}

void TransportConnection::OnCongestionEvent(bool rtt_updated, uint32_t prior_in_flight, int64_t now,
                                            const AckedPacketVector& acked,
                                            const LostPacketVector& lost) {
  if (!rtt_updated && acked.empty() && lost.empty()) return;
  if (send_algorithm_ == nullptr) return;
  send_algorithm_->OnCongestionEvent(rtt_updated, prior_in_flight, now, acked, lost);
  send_algorithm_->OnPendingData(now, static_cast<uint32_t>(std::max(0, session_pending_bytes_)));
  const uint32_t window = send_algorithm_->GetCongestionWindow();
  const RttStats& rtt = retransmission_timer_.rtt_stats();
  trace_log_.TraceCongestionEvent(now, prior_in_flight, window,
                                  send_algorithm_->BandwidthEstimate(), rtt.latest_rtt(),
                                  rtt.smoothed_rtt(), acked, lost);
  if (visitor_ != nullptr) {
    visitor_->OnCongestionWindowChanged(static_cast<int32_t>(std::min<uint32_t>(window, INT32_MAX)),
                                        0);
  }
}

// ---------------------------------------------------------------------------
// Migration validation.

void TransportConnection::OnPacketFromNewAddress(const commons::SocketAddress& peer, size_t bytes) {
  if (!candidate_.has_value() || *candidate_ != peer) {
    candidate_ = peer;
    candidate_received_bytes_ = 0;
    candidate_sent_bytes_ = 0;
    candidate_probe_sent_ = false;
  }
  candidate_received_bytes_ += bytes;
  if (candidate_probe_sent_) return;
  std::unique_ptr<TransportPacket> probe = collector_.BuildProbePacket(1);
  if (probe == nullptr) return;
  probe->AddPing();
  // The probe's size once sealed: its plaintext plus the AEAD tag at most.
  const uint64_t probe_bytes = uint64_t{probe->packet_size()} + 16;
  if (candidate_sent_bytes_ + probe_bytes > candidate_received_bytes_ * kAmplificationFactor) {
    return;
  }
  WriterAdapter* writer = packet_sender_->writer();
  const commons::SocketAddress current = writer->PeerAddress();
  candidate_probe_ = packet_sender_->next_packet_number();
  writer->SetPeerAddress(peer);
  const bool sent = packet_sender_->SendNow(std::move(probe));
  writer->SetPeerAddress(current);
  if (!sent) return;
  candidate_probe_sent_ = true;
  candidate_sent_bytes_ += probe_bytes;
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(current) << "] packet from new address "
                                << PeerText(peer) << ", probe sent before migration";
}

void TransportConnection::MigrateToCandidate() {
  const commons::SocketAddress old_peer = PeerAddress();
  const commons::SocketAddress new_peer = *candidate_;
  candidate_.reset();
  candidate_probe_sent_ = false;
  const AddressChangeType change = DetermineAddressChangeType(
      ConnectionKey::FromSocketAddress(old_peer), ConnectionKey::FromSocketAddress(new_peer));
  if (!KeepsPathState(change)) retransmission_timer_.ResetPtoBackoff();
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(old_peer) << "] connection migration to "
                                << PeerText(new_peer) << ", address change type: "
                                << AddressChangeTypeToString(static_cast<int>(change));
  packet_sender_->writer()->SetPeerAddress(new_peer);
  if (visitor_ != nullptr) visitor_->OnConnectionMigration(old_peer, new_peer);
}

// ---------------------------------------------------------------------------
// Send path.

bool TransportConnection::CanSend() { return packet_sender_->CanWrite(true); }

bool TransportConnection::SendStreamData(const StreamFrame& frame) {
  if (closing_) {
    ZORVAT_LOG(kTransportLogWarning) << "[remote:" << PeerText(PeerAddress())
                                     << "] already closing, should not send stream data";
    return false;
  }
  const auto size = static_cast<uint32_t>(frame.SerializedSize());
  stats_.total_input_bytes += size;
  if (!CanSend()) return false;
  if (!collector_.AddStreamFrame(frame)) return false;
  stats_.accepted_input_bytes += size;
  padding_sender_.AddRealDataBytes(size);
  return true;
}

bool TransportConnection::SendStreamDataGroup(const std::vector<StreamFrame>& frames) {
  if (closing_) {
    ZORVAT_LOG(kTransportLogWarning) << "[remote:" << PeerText(PeerAddress())
                                     << "] already closing, should not send stream data group";
    return false;
  }
  if (frames.empty()) return true;
  uint32_t size = 0;
  for (const StreamFrame& frame : frames) size += static_cast<uint32_t>(frame.SerializedSize());
  stats_.total_input_bytes += size;
  if (!CanSend()) return false;
  if (!collector_.AddStreamFrames(frames)) return false;
  stats_.accepted_input_bytes += size;
  padding_sender_.AddRealDataBytes(size);
  return true;
}

void TransportConnection::WriteControlFrame(const ControlFrame& frame) {
  control_frames_.WriteOrBufferControlFrame(frame);
}

bool TransportConnection::SendControlFrame(const ControlFrame& frame) {
  if (!CanSend()) return false;
  collector_.EnsureRoom(static_cast<uint32_t>(frame.SerializedSize()));
  ControlFrame copy = frame;
  if (!collector_.current_packet().AddControlFrame(std::move(copy))) return false;
  collector_.Flush();
  return true;
}

void TransportConnection::OnControlFrameOverflow() { CloseConnection(kCloseByOwner, "internal"); }

bool TransportConnection::AddCloseAndFlush(CloseFrame&& frame) {
  collector_.EnsureRoom(static_cast<uint32_t>(frame.SerializedSize()));
  if (!collector_.current_packet().AddCloseFrame(std::move(frame))) return false;
  collector_.Flush();
  return true;
}

bool TransportConnection::SendCloseFrame(uint16_t stream_id, uint16_t error_code,
                                         const std::string& detail) {
  return AddCloseAndFlush(CloseFrame(stream_id, error_code, detail));
}

bool TransportConnection::SendCcFrame(CcFrame&& frame) {
  collector_.EnsureRoom(static_cast<uint32_t>(frame.SerializedSize()));
  if (!collector_.current_packet().AddCcFrame(std::move(frame))) return false;
  collector_.Flush();
  return true;
}

bool TransportConnection::SendPing() {
  collector_.EnsureRoom(2);
  if (!collector_.current_packet().AddPing()) return false;
  collector_.Flush();
  return true;
}

bool TransportConnection::SendPadding(uint32_t bytes) {
  if (!CanSend()) return false;
  return collector_.SendPadding(bytes);
}

void TransportConnection::SendMtuProbe(uint32_t size) {
  const uint32_t old_size = collector_.packet_size();
  collector_.set_packet_size(size);
  collector_.SendPadding(size);
  collector_.set_packet_size(old_size);
  padding_sender_.AddRealDataBytes(size);
  probe_bytes_ += size;
}

void TransportConnection::OnPathMtuIncreased(uint32_t size) {
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress())
                                << "] path MTU to remote increased: " << collector_.packet_size()
                                << " --> " << size;
  collector_.set_packet_size(size);
  padding_sender_.set_max_packet(size);
  stats_.max_packet_size = static_cast<int32_t>(size);
  stats_.max_payload_size = static_cast<int32_t>(size - kTransportOverheadBytes);
  if (visitor_ != nullptr) {
    visitor_->OnMaxStreamFrameLengthChanged(static_cast<int32_t>(size - kTransportOverheadBytes));
  }
}

bool TransportConnection::WritePacket(std::unique_ptr<TransportPacket> packet) {
  return packet_sender_->SendPacket(std::move(packet));
}

void TransportConnection::OnPacketSent(int64_t send_time, std::unique_ptr<TransportPacket> packet) {
  const bool retransmittable = PacketSender::IsRetransmittable(*packet);
  trace_log_.TracePacketSent(send_time, *packet);
  idle_timer_.OnPacketSent(send_time);
  ++stats_.sent_packets;
  stats_.sent_bytes += packet->packet_size();
  stats_.sent_algorithm_bytes += packet->stream_bytes();
  stats_.sent_ack_bytes += packet->ack_bytes();
  stats_.sent_padding_bytes += packet->padding_bytes();
  if (send_algorithm_ != nullptr) {
    send_algorithm_->OnPacketSent(send_time, sent_.bytes_in_flight(), packet->packet_number(),
                                  packet->packet_size(), retransmittable);
  }
  // An ACK-only packet comes back at once: the collector builds the next
  // one in it.
  collector_.Recycle(sent_.AddSentPacket(std::move(packet), send_time));
  retransmission_timer_.OnPacketSent(retransmittable, send_time);
}

void TransportConnection::OnPacketWritten(const RefBufferSlice& datagram) {
  if (datagram.length() < 4 || (datagram.data()[0] & TransportPacket::kHeaderDataPacket) == 0) {
    return;
  }
  const uint8_t* bytes = datagram.data();
  const PacketNumber number(static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
                            static_cast<uint32_t>(bytes[3]) << 16);
  const SentPacketEntry* entry = sent_.GetEntry(number);
  if (entry == nullptr) return;
  const int64_t delay = services_->NowMs() - entry->sent_time;
  if (delay >= kLateWriteLogMs) {
    ZORVAT_LOG(kTransportLogDebug)
        << "[remote:" << PeerText(PeerAddress()) << "] pkt_no: " << number.value()
        << ", sent delay: " << static_cast<long long>(delay);
  }
}

void TransportConnection::OnWriteBlocked() {
  if (visitor_ != nullptr) visitor_->OnWriteBlocked();
}

void TransportConnection::OnCanWrite() {
  // The pacer's alarm comes here from outside any other callback: what the
  // session writes now leaves in one batch.
  CallbackGuard guard(this);
  // The sender has just found that a packet may go now. That holds until a
  // packet is written or queued (which the probe may do): the send
  // algorithm's verdict changes only with its state, and a later clock
  // never takes a "now" back.
  const uint64_t number = packet_sender_->next_internal_number();
  const size_t queued = packet_sender_->queued_packets();
  if (sent_.largest_sent().IsInitialized()) mtu_discoverer_.MaybeProbe(sent_.largest_sent());
  const bool unchanged = packet_sender_->next_internal_number() == number &&
                         packet_sender_->queued_packets() == queued;
  if (!unchanged && !CanSend()) return;
  if (control_frames_.HasPendingWork()) control_frames_.OnCanWrite();
  if (visitor_ != nullptr) visitor_->OnCanWrite(&session_pending_bytes_);
  if (!CanSend()) return;
  // A discovery that stopped short while padding fills the path probes
  // again: the path may carry more now, and the padding pays for probes.
  // The probes' own bytes do not count, or a path that never grows would
  // be probed (and lose probes) for as long as the connection lives.
  if (mtu_discoverer_.done() && mtu_discoverer_.current_mtu() < mtu_discoverer_.final_target() &&
      other_padding_bps_ > kMtuRestartPaddingBps) {
    mtu_discoverer_.Restart();
  }
  if (sent_.largest_observed().IsInitialized() && send_algorithm_ != nullptr) {
    padding_sender_.OnCanWrite(services_->NowMs(), send_algorithm_->GetPaddingRate());
  }
}

void TransportConnection::OnLossDetectionTimeout(int64_t now) {
  LostPacketVector lost;
  DetectLosses(now, sent_.largest_observed(), -1, &lost);
  OnCongestionEvent(false, sent_.bytes_in_flight(), now, {}, lost);
}

void TransportConnection::OnPtoTimeout(int64_t now, int32_t consecutive_pto_count,
                                       int32_t probe_count) {
  if (consecutive_pto_count % kPtoResetEvery != 0) {
    feedback_.set_running(false);
    ZORVAT_LOG(kTransportLogDebug)
        << "[remote:" << PeerText(PeerAddress())
        << "] send probe packet in PTO mode, consecutive_pto_count: " << consecutive_pto_count;
    for (int32_t i = 0; i < probe_count; ++i)
      packet_sender_->SendNow(collector_.BuildProbePacket(1));
    return;
  }
  LostPacketVector lost;
  DetectLosses(now, sent_.largest_sent(), -1, &lost);
  OnCongestionEvent(false, sent_.bytes_in_flight(), now, {}, lost);
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress()) << "] PTO fail after "
                                << consecutive_pto_count << " times, reset all params";
}

void TransportConnection::OnSpuriousLoss(int64_t ack_time, int64_t sent_time,
                                         PacketNumber packet_number) {
  if (loss_detector_ == nullptr) return;
  loss_detector_->OnSpuriousLoss(sent_, retransmission_timer_.rtt_stats(), ack_time, sent_time,
                                 packet_number);
}

// ---------------------------------------------------------------------------
// Tick and configuration.

void TransportConnection::OnTick() {
  CallbackGuard guard(this);
  const int64_t now = services_->NowMs();
  collector_.TrimSpares();
  retransmission_timer_.OnAlarm();
  PeriodicLossCheck(now);
  UpdateStatistics(now);
  packet_sender_->OnSendAlarm();
  if (!closing_ && !close_alarm_->IsSet()) {
    feedback_.OnTick(now);
    ack_policy_.OnTick(now);
    idle_timer_.OnTick(now);
  }
  LogDebugStats(now);
}

void TransportConnection::PeriodicLossCheck(int64_t now) {
  if (last_loss_check_ > 0 && now - last_loss_check_ <= kLossCheckIntervalMs) return;
  last_loss_check_ = now;
  LostPacketVector lost;
  DetectLosses(now, sent_.largest_sent(), kPeriodicLossThresholdMs, &lost);
  OnCongestionEvent(false, sent_.bytes_in_flight(), now, {}, lost);
  sent_.RemoveObsolete(now);
  tracker_.ExpireOlderThan(now);
}

void TransportConnection::UpdateStatistics(int64_t now) {
  if (last_stats_time_ <= 0 || now - last_stats_time_ > kStatsIntervalMs) {
    const int64_t elapsed = now - last_stats_time_;
    last_stats_time_ = now;
    sent_.ComputeWindowStats(now, retransmission_timer_.rtt_stats().smoothed_rtt() + 1000, &stats_);
    stats_.ComputeRates(previous_stats_, TimeDelta::FromMilliseconds(elapsed));
    previous_stats_ = stats_;
    // Probes travel as padding: what else padded the path in the interval.
    const int64_t probe_bps = elapsed > 0 ? static_cast<int64_t>(probe_bytes_) * 8000 / elapsed : 0;
    probe_bytes_ = 0;
    other_padding_bps_ = std::max<int64_t>(
        0, stats_.rates[ConnectionStats::kSentPadding].ToBitsPerSecond() - probe_bps);
    if (send_algorithm_ != nullptr) {
      // Padding is not demand: the algorithm hears what the streams sent.
      const int64_t stream_rate =
          stats_.rates[ConnectionStats::kSentForSendAlgorithm].ToBitsPerSecond() -
          stats_.rates[ConnectionStats::kSentPadding].ToBitsPerSecond();
      send_algorithm_->OnSendingRateMeasured(Bandwidth(std::max<int64_t>(0, stream_rate)));
    }
  }
  if (send_algorithm_ != nullptr) {
    stats_.bandwidth_estimate = send_algorithm_->BandwidthEstimate();
    stats_.pacing_rate = send_algorithm_->PacingRate();
    stats_.send_algorithm_value = send_algorithm_->IsPendingDataDelayed() ? 1 : 0;
  }
}

namespace {

int64_t Kbps(Bandwidth rate) { return rate.ToBitsPerSecond() / 1000; }

void AppendJitter(std::ostringstream& out, const char* label, const JitterPercentiles& jitter) {
  if (!jitter.p100.has_value()) return;
  out << label << *jitter.p100 << ":" << jitter.p95.value_or(-1) << ":" << jitter.p90.value_or(-1)
      << ":" << jitter.p80.value_or(-1);
}

}  // namespace

std::string TransportConnection::DebugStatsText() const {
  const ConnectionStats& s = stats_;
  const auto& rates = s.rates;
  std::ostringstream out;
  out << "debug stats, peer bwe: " << Kbps(s.peer_bandwidth_estimate.value_or(Bandwidth::Zero()))
      << " kbps, peer sent: " << Kbps(s.peer_sending_rate.value_or(Bandwidth::Zero()))
      << " kbps, peer lost: " << (s.peer_loss_rate.has_value() ? *s.peer_loss_rate * 100.0f : -1.0f)
      << "%, peer jitter95: " << s.peer_jitter95.value_or(-1)
      << ", self: bwe: " << Kbps(BandwidthEstimate()) << " kbps, pacing: " << Kbps(PacingRate())
      << " kbps, padding: " << Kbps(padding_sender_.rate()) << " kbps, padding rate: "
      << Kbps(send_algorithm_ != nullptr ? send_algorithm_->GetPaddingRate() : Bandwidth::Zero())
      << " kbps received total: " << Kbps(rates[ConnectionStats::kReceivedTotal])
      << " kbps, received ack: " << Kbps(rates[ConnectionStats::kReceivedAck])
      << " kbps, pps: " << s.received_packets_per_second
      << ", padding recv: " << Kbps(rates[ConnectionStats::kReceivedPadding])
      << " kbps, sent total: " << Kbps(rates[ConnectionStats::kSentTotal])
      << " kbps, sent ack: " << Kbps(rates[ConnectionStats::kSentAck])
      << " kbps, pps: " << s.sent_packets_per_second
      << ", padding sent: " << Kbps(rates[ConnectionStats::kSentPadding])
      << " kbps, total input: " << Kbps(rates[ConnectionStats::kTotalInput])
      << " kbps, accpeted input: " << Kbps(rates[ConnectionStats::kAcceptedInput])
      << " kbps, sent control frame: "
      << s.sent_control_rates[ConnectionStats::kControlAll].ToBitsPerSecond()
      << " bps, sent window update frame: " << s.sent_control_rates[0].ToBitsPerSecond()
      << " bps, sent blocked frame: " << s.sent_control_rates[1].ToBitsPerSecond()
      << " bps, sent finish frame: " << s.sent_control_rates[2].ToBitsPerSecond()
      << " bps, received control frame: "
      << s.received_control_rates[ConnectionStats::kControlAll].ToBitsPerSecond()
      << " bps, received window update frame: " << s.received_control_rates[0].ToBitsPerSecond()
      << " bps, received blocked frame: " << s.received_control_rates[1].ToBitsPerSecond()
      << " bps, received finish frame: " << s.received_control_rates[2].ToBitsPerSecond();
  AppendJitter(out, " bps, RTT jitter(100/95/90/80): ", s.rtt_jitter);
  AppendJitter(out, ", uplink jitter(100/95/90/80): ", s.uplink_jitter);
  AppendJitter(out, ", downlink jitter(100/95/90/80): ", s.downlink_jitter);
  const uint32_t lost = s.lost_packets.value_or(0);
  out << ", sent lost: " << lost << "/" << s.loss_base_packets.value_or(0) << "("
      << (s.loss_rate.has_value() ? *s.loss_rate * 100.0f : -1.0f)
      << "%), spurious lost: " << s.spurious_losses.value_or(0) << "/" << lost
      << ", delay: " << s.delay_ms.value_or(-1)
      << ", ack_delay: " << static_cast<long long>(received_.delayed_ack_time())
      << ", ack ack enabled: " << (received_.ack_ack_enabled() ? "true" : "false")
      << ", current MTU: " << mtu_discoverer_.current_mtu()
      << ", target: " << mtu_discoverer_.final_target();
  return out.str();
}

void TransportConnection::LogDebugStats(int64_t now) {
  if (debug_stats_time_ <= 0 || closing_ || now < debug_stats_time_ + debug_stats_interval_) return;
  debug_stats_time_ = now;
  if (!TransportShouldLog(kTransportLogInfo)) return;
  // One line would be cut by the log; the text goes out in pieces broken
  // after its commas, each with the address prefix.
  const std::string text = DebugStatsText();
  const std::string prefix = "[remote:" + PeerText(PeerAddress()) + "] ";
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.size();
    if (end - begin > kDebugStatsPieceChars) {
      const size_t comma = text.rfind(", ", begin + kDebugStatsPieceChars);
      end = comma != std::string::npos && comma > begin ? comma + 1 : begin + kDebugStatsPieceChars;
    }
    ZORVAT_LOG(kTransportLogInfo) << prefix << std::string_view(text).substr(begin, end - begin);
    begin = end;
    while (begin < text.size() && text[begin] == ' ') ++begin;
  }
}

void TransportConnection::SetCongestionControlType(int32_t type) {
  if (send_algorithm_ != nullptr && send_algorithm_->GetCongestionControlType() == type) return;
  std::unique_ptr<SendAlgorithm> algorithm =
      CreateSendAlgorithm(services_, &retransmission_timer_.rtt_stats(), &sent_, type,
                          services_->GetRandomGenerator(), &stats_, kInitialWindowPackets);
  if (algorithm == nullptr) {
    ZORVAT_LOG(kTransportLogWarning) << "[remote:" << PeerText(PeerAddress())
                                     << "] Fail to set congestion control type: " << type;
    return;
  }
  algorithm->SetPaddingLimits(Bandwidth::Zero(), Bandwidth::Zero());
  pacing_enabled_ = false;
  if (type == kBBRv1 || type == kBBRv2 || type == kWebRTCPCC || type == kQovixCC) {
    pacing_enabled_ = true;
    algorithm =
        std::make_unique<PacingSender>(std::move(algorithm), TimeDelta::FromMilliseconds(1), 10);
  }
  packet_sender_->set_send_algorithm(algorithm.get());
  retransmission_timer_.set_send_algorithm(algorithm.get());
  send_algorithm_ = std::move(algorithm);
}

void TransportConnection::SetLossDetection(int32_t disable) {
  loss_detector_ = disable == 0 ? CreateLossDetector(false) : nullptr;
  retransmission_timer_.set_loss_detector(loss_detector_.get());
}

void TransportConnection::SetMtuDiscoveryTarget(uint32_t bytes) {
  mtu_discoverer_.SetTarget(bytes);
}

void TransportConnection::SetBitrateConstraints(Bandwidth min_bitrate, Bandwidth max_bitrate) {
  if (send_algorithm_ != nullptr) send_algorithm_->SetBitrateConstraints(min_bitrate, max_bitrate);
}

void TransportConnection::SetPaddingLimits(Bandwidth min, Bandwidth max) {
  if (send_algorithm_ != nullptr) send_algorithm_->SetPaddingLimits(min, max);
}

void TransportConnection::ApplyConfig(const ZorvatConnectionOptions& options) {
  const int64_t now = services_->NowMs();
  if (options.max_packet_size.has_value() && *options.max_packet_size > 0) {
    const auto size = static_cast<uint32_t>(*options.max_packet_size);
    if (mtu_discoverer_.set_current_mtu(size)) {
      collector_.set_packet_size(mtu_discoverer_.current_mtu());
      padding_sender_.set_max_packet(mtu_discoverer_.current_mtu());
    }
  }
  if (options.mtu_discovery_target.has_value() && *options.mtu_discovery_target > 0) {
    mtu_discoverer_.SetTarget(static_cast<uint32_t>(*options.mtu_discovery_target));
  }
  if (options.padding_rate.has_value() && !options.padding_rate->IsInfinite()) {
    SetPaddingLimits(*options.padding_rate, *options.padding_rate);
  }
  bool idle_changed = false;
  if (options.ping_interval.has_value() && *options.ping_interval >= 0) {
    ping_interval_ms_ = *options.ping_interval;
    idle_changed = true;
  }
  if (options.remote_timeout.has_value() && *options.remote_timeout >= 0) {
    remote_timeout_ms_ = *options.remote_timeout;
    idle_changed = true;
  }
  if (idle_changed) {
    idle_timer_ = ConnectionIdleTimer(this, now, static_cast<uint64_t>(remote_timeout_ms_),
                                      static_cast<uint64_t>(ping_interval_ms_));
  }
  if (options.disable_loss_detection.has_value() && *options.disable_loss_detection != 1) {
    SetLossDetection(*options.disable_loss_detection);
  }
  if (options.cc_type.has_value() && *options.cc_type != 9)
    SetCongestionControlType(*options.cc_type);
  if (options.cc_private_flag.has_value()) {
    ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress())
                                  << "] set cc private flag: " << *options.cc_private_flag;
    if (send_algorithm_ != nullptr) send_algorithm_->SetPrivateFlags(*options.cc_private_flag);
  }
  if (options.default_ack_delay.has_value()) {
    ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress())
                                  << "] set default ack delay: "
                                  << static_cast<long long>(*options.default_ack_delay) << "ms";
    if (*options.default_ack_delay >= 0)
      ack_policy_.set_default_ack_time(*options.default_ack_delay);
  }
  if (options.cc_bandwidth.has_value() && send_algorithm_ != nullptr) {
    send_algorithm_->SetConfiguredBandwidth(*options.cc_bandwidth);
  }
  if (options.debug_stats_interval.has_value()) {
    const int64_t interval = *options.debug_stats_interval;
    if (interval <= 0 || interval == INT64_MAX) {
      debug_stats_time_ = 0;
    } else {
      debug_stats_time_ = now;
      debug_stats_interval_ = interval;
    }
  }
  // A zero or negative interval would send a CC frame on every tick.
  if (options.cc_feedback_interval.has_value() && *options.cc_feedback_interval > 0) {
    feedback_.set_feedback_interval(*options.cc_feedback_interval);
  }
  if (loss_detector_ != nullptr &&
      (options.loss_threshold_min.has_value() || options.loss_threshold_max.has_value())) {
    loss_detector_->ApplyConfig(
        options.loss_threshold_min.has_value(),
        static_cast<uint32_t>(std::max(0, options.loss_threshold_min.value_or(0))),
        options.loss_threshold_max.has_value(),
        static_cast<uint32_t>(std::max(0, options.loss_threshold_max.value_or(0))));
  }
}

// ---------------------------------------------------------------------------
// Closing.

void TransportConnection::TellOwnerRemove() {
  if (owner_ != nullptr) owner_->RemoveConnection(this);
}

void TransportConnection::TellVisitorClosed(uint16_t error_code, const std::string& detail) {
  TransportConnectionVisitor* visitor = visitor_;
  visitor_ = nullptr;
  if (visitor != nullptr) visitor->OnConnectionClosed(0, error_code, detail);
}

void TransportConnection::CloseConnection(uint16_t error_code, const std::string& detail) {
  CallbackGuard guard(this);
  visitor_ = nullptr;
  collector_.Flush();
  packet_sender_->DropQueuedPackets();
  AddCloseAndFlush(CloseFrame(kConnectionStreamId, error_code, detail));
  StartLastAckWait();
  closing_ = true;
  feedback_.set_running(false);
}

void TransportConnection::StartLastAckWait() {
  if (closing_ || close_alarm_->IsSet()) return;
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress())
                                << "] start last ack, duration: " << kCloseWaitMs << " ms";
  close_alarm_is_last_ack_ = true;
  close_alarm_->Update(TimeDelta::FromMilliseconds(services_->NowMs() + kCloseWaitMs),
                       TimeDelta::FromMilliseconds(1));
}

void TransportConnection::StartTimeWait() {
  if (close_alarm_->IsSet()) return;
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress())
                                << "] start time wait, duration: " << kCloseWaitMs << " ms";
  close_alarm_is_last_ack_ = false;
  close_alarm_->Update(TimeDelta::FromMilliseconds(services_->NowMs() + kCloseWaitMs),
                       TimeDelta::FromMilliseconds(1));
}

void TransportConnection::OnCloseAlarm() {
  CallbackGuard guard(this);
  if (close_alarm_is_last_ack_) {
    ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress()) << "] last ack timeout";
    if (visitor_ != nullptr) {
      TellVisitorClosed(kCloseRemoteTimeout, "remote timeout");
    } else {
      TellOwnerRemove();
    }
    return;
  }
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress()) << "] end time wait";
  TellOwnerRemove();
}

void TransportConnection::HandlePeerClose(const CloseFrame& frame) {
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress())
                                << "] on connection close received, reason: " << frame.error_code
                                << ", detail: " << frame.detail;
  StartTimeWait();
  TellVisitorClosed(frame.error_code, frame.detail);
}

void TransportConnection::OnRemoteTimeout() {
  ZORVAT_LOG(kTransportLogInfo) << "[remote:" << PeerText(PeerAddress()) << "] OnRemoteTimeout";
  if (visitor_ != nullptr) {
    TellVisitorClosed(kCloseRemoteTimeout, "remote timeout");
  } else {
    TellOwnerRemove();
  }
}

void TransportConnection::Release() {
  CallbackGuard guard(this);
  closing_ = true;
  feedback_.set_running(false);
  if (visitor_ != nullptr) CloseConnection(0, std::string());
  visitor_ = nullptr;
  if (owner_ != nullptr && !close_alarm_->IsSet()) {
    TransportConnectionOwner* owner = owner_;
    owner_ = nullptr;
    owner->RemoveConnection(this);
  }
  ++pending_drops_;
}

void TransportConnection::CloseByOwner(uint16_t error_code, const std::string& detail) {
  CallbackGuard guard(this);
  closing_ = true;
  feedback_.set_running(false);
  owner_ = nullptr;
  TellVisitorClosed(error_code, detail);
  ++pending_drops_;
  // The owner's writer may go once this returns, before an outer pass ends.
  EndWriteBatch();
}

void TransportConnection::BeginWriteBatch() {
  // A closing connection sends little, and once its owner closed it the
  // writer may be gone: it writes each packet alone.
  WriterAdapter* writer = packet_sender_ != nullptr ? packet_sender_->writer() : nullptr;
  if (writer == nullptr || write_batch_open_ || closing_) return;
  write_batch_open_ = true;
  writer->BeginBatch();
}

void TransportConnection::EndWriteBatch() {
  if (!write_batch_open_) return;
  write_batch_open_ = false;
  packet_sender_->writer()->EndBatch();
}

}  // namespace zorvat
}  // namespace qovix
