#ifndef TESTING_TRANSPORT_SEND_PATH_FAKES_H_
#define TESTING_TRANSPORT_SEND_PATH_FAKES_H_

// Stand-ins for the parts of a transport connection around its send path,
// until the connection itself exists: an in-memory writer that can block
// and refuse, ACK and congestion-feedback sources, a send algorithm whose
// delay the test sets, and a connection delegate that records what the
// packet sender reports and files it in the sent-packet map.
//
//   InMemoryWriter* wire = writer.get();
//   PacketSender sender(&connection, &services, &stats, &acks, &feedback, nullptr,
//                       PacketNumber(0), std::move(writer), &sent);
//   wire->blocked = true;
//
// Used on the test's thread.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/cc_algorithm/send_algorithm.h"
#include "qovix_universal_transport/zorvat/core/packet_number_map.h"
#include "qovix_universal_transport/zorvat/core/packet_sender.h"
#include "qovix_universal_transport/zorvat/core/sent_packet_map.h"
#include "qovix_universal_transport/zorvat/core/writer_adapter.h"

namespace qovix {
namespace testing {

class InMemoryWriter : public zorvat::WriterAdapter {
 public:
  InMemoryWriter() : WriterAdapter(nullptr, commons::SocketAddress(), commons::SocketAddress()) {}

  bool WritePacket(zorvat::BufferSliceList&& datagram) override {
    if (refuse) return false;
    datagrams.push_back(datagram.Flatten());
    return true;
  }
  bool IsWriteBlocked() const override { return blocked; }

  bool blocked = false;
  bool refuse = false;
  std::vector<std::vector<uint8_t>> datagrams;
};

class FakeAckSource : public zorvat::AckManagerInterface {
 public:
  // A frame acknowledging packets 1 to 3.
  FakeAckSource() {
    zorvat::PacketNumberIntervalSet received;
    for (uint32_t n = 1; n <= 3; ++n) received.Add(zorvat::PacketNumber(n));
    zorvat::PacketNumberMap<int64_t> times(-1);
    frame.Build(0, received, times, zorvat::PacketNumber(0), zorvat::PacketNumber(10));
  }
  bool HasPendingAck() const override { return pending; }
  size_t PendingAckSize() const override { return frame.SerializedSize(); }
  bool BuildAckFrame(int64_t, zorvat::AckFrame* out) override {
    ++built;
    pending = false;
    *out = frame;
    return true;
  }

  bool pending = false;
  zorvat::AckFrame frame;
  int built = 0;
};

class FakeFeedbackSource : public zorvat::CcFeedbackInterface {
 public:
  bool HasFeedback(int64_t) const override { return pending; }
  size_t FeedbackSize() const override { return zorvat::CcFrame().SerializedSize(); }
  zorvat::CcFrame BuildFeedback(int64_t) override {
    ++built;
    pending = false;
    return zorvat::CcFrame();
  }

  bool pending = false;
  int built = 0;
};

// Answers `delay` for retransmittable packets and zero for the rest.
class DelaySendAlgorithm : public zorvat::SendAlgorithm {
 public:
  void SetInitialCongestionWindowInPackets(uint32_t) override {}
  void SetConfiguredBandwidth(zorvat::Bandwidth) override {}
  void OnCongestionEvent(bool, uint32_t, int64_t, const zorvat::AckedPacketVector&,
                         const zorvat::LostPacketVector&) override {}
  void OnPacketSent(int64_t, uint32_t, zorvat::PacketNumber, uint32_t, bool) override {}
  void OnRetransmissionTimeout(bool) override {}
  zorvat::TimeDelta TimeUntilSend(int64_t, uint32_t, bool retransmittable) override {
    ++asked;
    return retransmittable ? delay : zorvat::TimeDelta::Zero();
  }
  zorvat::Bandwidth BandwidthEstimate() const override { return zorvat::Bandwidth::Zero(); }
  uint32_t GetCongestionWindow() const override { return 0; }
  bool InSlowStart() const override { return false; }
  bool InRecovery() const override { return false; }
  uint32_t GetSlowStartThreshold() const override { return 0; }
  zorvat::CongestionControlType GetCongestionControlType() const override {
    return zorvat::kCubicBytes;
  }

  zorvat::TimeDelta delay;
  int asked = 0;
};

// Records every packet the sender reports and files it in `sent`.
class RecordingSenderDelegate : public zorvat::PacketSenderDelegate {
 public:
  explicit RecordingSenderDelegate(zorvat::SentPacketMap* sent) : sent_(sent) {}

  void OnPacketSent(int64_t send_time, std::unique_ptr<zorvat::TransportPacket> packet) override {
    numbers.push_back(packet->packet_number().value());
    seal_numbers.push_back(packet->seal_number());
    references.push_back(packet->least_unacked().value());
    control_frames.push_back(packet->control_frames().size());
    ack_frames.push_back(packet->ack_frames().size());
    cc_frames.push_back(packet->cc_frames().size());
    retransmittable.push_back(zorvat::PacketSender::IsRetransmittable(*packet));
    if (sent_ != nullptr) sent_->AddSentPacket(std::move(packet), send_time);
  }
  void OnWriteBlocked() override { ++write_blocked; }
  void OnCanWrite() override { ++can_write; }

  std::vector<uint32_t> numbers;
  std::vector<uint64_t> seal_numbers;
  std::vector<uint32_t> references;
  std::vector<size_t> control_frames;
  std::vector<size_t> ack_frames;
  std::vector<size_t> cc_frames;
  std::vector<bool> retransmittable;
  int write_blocked = 0;
  int can_write = 0;

 private:
  zorvat::SentPacketMap* sent_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SEND_PATH_FAKES_H_
