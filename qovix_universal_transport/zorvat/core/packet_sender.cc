#include "qovix_universal_transport/zorvat/core/packet_sender.h"

#include <utility>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/control_frame_manager.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace zorvat {

PacketSender::PacketSender(PacketSenderDelegate* delegate, TransportServices* services,
                           ConnectionStats* stats, AckManagerInterface* acks,
                           CcFeedbackInterface* feedback, ControlFrameManager* control,
                           PacketNumber initial_number, std::unique_ptr<WriterAdapter> writer,
                           const SentPacketMap* sent)
    : delegate_(delegate),
      clock_(services),
      writer_(std::move(writer)),
      stats_(stats),
      acks_(acks),
      feedback_(feedback),
      control_(control),
      sent_(sent),
      next_number_(initial_number.IsInitialized() ? initial_number.value() : 0) {
  send_alarm_ = services->CreateAlarm([this] { OnSendAlarm(); });
}

PacketSender::~PacketSender() = default;

bool PacketSender::IsRetransmittable(TransportPacket& packet) {
  return !packet.stream_frames().empty() || !packet.close_frames().empty() ||
         !packet.cc_frames().empty() || !packet.control_frames().empty();
}

bool PacketSender::SendPacket(std::unique_ptr<TransportPacket> packet) {
  if (packet == nullptr) return false;
  if (holding_) {
    queue_.push_back(std::move(packet));
    return false;
  }
  // Acknowledgement-only packets pass the queue and are not paced.
  if (!IsRetransmittable(*packet)) return WritePacket(std::move(packet), clock_->NowMs());
  int64_t now = 0;
  if (WriteQueuedPackets() && CanWriteAt(true, &now)) return WritePacket(std::move(packet), now);
  queue_.push_back(std::move(packet));
  return false;
}

bool PacketSender::SendNow(std::unique_ptr<TransportPacket> packet) {
  if (packet == nullptr) return false;
  return WritePacket(std::move(packet), clock_->NowMs());
}

bool PacketSender::DrainQueue() {
  while (!queue_.empty()) {
    int64_t now = 0;
    if (!CanWriteAt(IsRetransmittable(*queue_.front()), &now)) return false;
    std::unique_ptr<TransportPacket> packet = std::move(queue_.front());
    queue_.pop_front();
    WritePacket(std::move(packet), now);
  }
  return true;
}

bool PacketSender::CanWriteAt(bool retransmittable, int64_t* now_out) {
  if (writer_ == nullptr || writer_->IsWriteBlocked()) {
    if (delegate_ != nullptr) delegate_->OnWriteBlocked();
    return false;
  }
  const int64_t now = clock_->NowMs();
  *now_out = now;
  if (algorithm_ == nullptr) return true;
  const uint32_t in_flight = sent_ != nullptr ? sent_->bytes_in_flight() : 0;
  const TimeDelta delay = algorithm_->TimeUntilSend(now, in_flight, retransmittable);
  if (delay.IsInfinite()) {
    send_alarm_->Cancel();
    return false;
  }
  if (delay.ToMilliseconds() <= 0) {
    send_alarm_->Cancel();
    return true;
  }
  send_alarm_->Update(TimeDelta::FromMilliseconds(now) + delay, TimeDelta::FromMilliseconds(1));
  return false;
}

void PacketSender::Piggyback(TransportPacket& packet, int64_t now) {
  if (control_ != nullptr && packet.control_frames().empty()) {
    while (control_->HasPendingWork() &&
           uint64_t{packet.packet_size()} + kControlFrameRoom <= packet.max_packet_size()) {
      ControlFrame frame = control_->NextFrameForPiggybacking();
      ControlFrame copy = frame;
      if (!packet.AddControlFrame(std::move(copy))) {
        // Marked sent but not carried: let it go out again.
        control_->OnControlFrameLost(frame);
        break;
      }
    }
  }
  if (acks_ != nullptr && packet.ack_frames().empty() && acks_->HasPendingAck() &&
      uint64_t{packet.packet_size()} + acks_->PendingAckSize() <= packet.max_packet_size()) {
    if (acks_->BuildAckFrame(now, &piggyback_ack_)) packet.TakeAckFrame(piggyback_ack_);
  }
  if (feedback_ != nullptr && packet.cc_frames().empty() && feedback_->HasFeedback(now) &&
      uint64_t{packet.packet_size()} + feedback_->FeedbackSize() <= packet.max_packet_size()) {
    packet.AddCcFrame(feedback_->BuildFeedback(now));
  }
}

bool PacketSender::WritePacket(std::unique_ptr<TransportPacket> packet, int64_t now) {
  if (next_number_ > kMaxInternalNumber) {
    ZORVAT_LOG_RATE_LIMITED(kTransportLogWarning) << "packet numbers exhausted, packet dropped";
    if (stats_ != nullptr) ++stats_->failed_serialization_packets;
    return false;
  }
  const uint64_t number = next_number_++;
  const PacketNumber wire(static_cast<uint32_t>(number & PacketNumber::kMask));
  packet->set_packet_number(wire);
  packet->set_seal_number(number);
  const PacketNumber largest = sent_ != nullptr ? sent_->largest_observed() : PacketNumber();
  packet->set_least_unacked(largest.IsInitialized() ? largest : wire);
  Piggyback(*packet, now);
  BufferSliceList datagram;
  if (!packet->SerializeAndEncrypt(datagram, &image_spare_)) {
    --next_number_;
    if (stats_ != nullptr) ++stats_->failed_serialization_packets;
    // Frames lent to this packet never left: they go out again.
    if (control_ != nullptr) {
      for (const ControlFrame& frame : packet->control_frames())
        control_->OnControlFrameLost(frame);
    }
    return false;
  }
  if (delegate_ != nullptr) delegate_->OnPacketSent(now, std::move(packet));
  if (writer_ != nullptr) writer_->WritePacket(std::move(datagram));
  return true;
}

void PacketSender::OnSendAlarm() {
  if (writer_ == nullptr || writer_->IsWriteBlocked()) return;
  if (!WriteQueuedPackets()) return;
  if (CanWrite(true) && delegate_ != nullptr) delegate_->OnCanWrite();
}

}  // namespace zorvat
}  // namespace qovix
