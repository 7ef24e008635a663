#include "qovix_universal_transport/zorvat/core/packet_collector.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

PacketCollector::PacketCollector(TransportServices* services, const CrypterPair* crypters,
                                 PacketCollectorDelegate* delegate, ConnectionStats* stats,
                                 uint32_t packet_size, std::optional<uint64_t> connection_id,
                                 int64_t flush_delay_ms)
    : clock_(services),
      crypters_(crypters),
      delegate_(delegate),
      stats_(stats),
      packet_size_(packet_size),
      connection_id_(connection_id),
      flush_delay_ms_(flush_delay_ms) {
  packet_ = NewPacket();
  flush_alarm_ = services->CreateAlarm([this] {
    Flush();
    flush_alarm_->Cancel();
  });
}

PacketCollector::~PacketCollector() = default;

std::unique_ptr<TransportPacket> PacketCollector::NewPacket() const {
  auto packet = std::make_unique<TransportPacket>(PacketNumber(0), packet_size_, crypters_);
  if (connection_id_.has_value()) packet->set_connection_id(*connection_id_);
  return packet;
}

std::unique_ptr<TransportPacket> PacketCollector::NextPacket() {
  ++started_;
  if (spare_packets_.empty()) return NewPacket();
  std::unique_ptr<TransportPacket> packet = std::move(spare_packets_.back());
  spare_packets_.pop_back();
  packet->ResetToSend(PacketNumber(0), packet_size_, crypters_);
  if (connection_id_.has_value()) packet->set_connection_id(*connection_id_);
  return packet;
}

void PacketCollector::Recycle(std::unique_ptr<TransportPacket> packet) {
  if (packet == nullptr || spare_packets_.size() >= kMaxSparePackets) return;
  packet->ResetToReceive(nullptr);
  spare_packets_.push_back(std::move(packet));
}

void PacketCollector::TrimSpares() {
  const size_t keep = std::max(kSparePackets, started_);
  if (spare_packets_.size() > keep) spare_packets_.resize(keep);
  started_ = 0;
}

void PacketCollector::set_packet_size(uint32_t size) {
  packet_size_ = size;
  if (packet_->frame_count() == 0 && !packet_->has_ping()) packet_ = NextPacket();
}

bool PacketCollector::Fits(size_t frame_size) const {
  return uint64_t{packet_->packet_size()} + frame_size <= packet_->max_packet_size();
}

void PacketCollector::CountStreamBytes(const StreamFrame& frame) {
  if (stats_ == nullptr) return;
  ConnectionStats::AddStreamBytes(stats_->sent_stream_bytes, frame.stream_id,
                                  static_cast<int32_t>(frame.SerializedSize()));
}

bool PacketCollector::AddStreamFrame(const StreamFrame& frame) {
  if (!Fits(frame.SerializedSize())) Flush();
  StreamFrame copy = frame;
  if (!packet_->AddStreamFrame(std::move(copy))) return false;
  CountStreamBytes(frame);
  if ((frame.flags & StreamFrame::kEndOfBatch) != 0 || flush_delay_ms_ == 0) {
    Flush();
    return true;
  }
  ScheduleFlush();
  return true;
}

bool PacketCollector::AddStreamFrames(const std::vector<StreamFrame>& frames) {
  for (const StreamFrame& frame : frames) {
    if (!Fits(frame.SerializedSize())) Flush();
    StreamFrame copy = frame;
    packet_->AddStreamFrame(std::move(copy));
    CountStreamBytes(frame);
  }
  Flush();
  return true;
}

bool PacketCollector::AddAck(AckFrame& frame) {
  if (!Fits(frame.SerializedSize())) Flush();
  if (!packet_->TakeAckFrame(frame)) return false;
  return Flush();
}

bool PacketCollector::EnsureRoom(uint32_t bytes) {
  if (Fits(bytes)) return false;
  return Flush();
}

void PacketCollector::ScheduleFlush() {
  if (flush_alarm_->IsSet()) return;
  flush_alarm_->Update(TimeDelta::FromMilliseconds(clock_->NowMs() + flush_delay_ms_),
                       TimeDelta::FromMilliseconds(1));
}

bool PacketCollector::Flush() {
  if (packet_->frame_count() == 0 && !packet_->has_ping()) return false;
  std::unique_ptr<TransportPacket> done = std::move(packet_);
  packet_ = NextPacket();
  const bool result = delegate_ != nullptr ? delegate_->WritePacket(std::move(done)) : true;
  flush_alarm_->Cancel();
  return result;
}

StreamFrame PacketCollector::PaddingFrame(uint32_t bytes) {
  bytes = std::min(bytes, kMaxPaddingData);
  StreamFrame frame(StreamFrame::kPaddingStreamId);
  RefBuffer* buffer = RefBuffer::Create(bytes);
  // Zeroed: stale heap bytes must not reach the wire.
  if (buffer != nullptr) std::memset(buffer->data(), 0, bytes);
  frame.data = BufferSliceList(buffer);
  return frame;
}

bool PacketCollector::SendPadding(uint32_t size) {
  if (size < kTransportOverheadBytes) return false;
  Flush();
  const uint32_t used = packet_->packet_size() + static_cast<uint32_t>(StreamFrame::kHeadSize);
  if (size <= used) return false;
  StreamFrame padding = PaddingFrame(size - used);
  CountStreamBytes(padding);
  if (!packet_->AddStreamFrame(std::move(padding))) return false;
  // The result is that of the flush that carries the padding.
  return Flush();
}

std::unique_ptr<TransportPacket> PacketCollector::BuildProbePacket(uint32_t bytes) const {
  std::unique_ptr<TransportPacket> probe = NewPacket();
  probe->AddStreamFrame(PaddingFrame(bytes));
  return probe;
}

}  // namespace zorvat
}  // namespace qovix
