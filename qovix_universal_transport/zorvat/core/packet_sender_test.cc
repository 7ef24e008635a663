#include "qovix_universal_transport/zorvat/core/packet_sender.h"

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "qovix_universal_transport/zorvat/core/connection_stats.h"
#include "qovix_universal_transport/zorvat/core/control_frame_manager.h"
#include "qovix_universal_transport/zorvat/core/received_packet_path.h"
#include "qovix_universal_transport/zorvat/core/received_packet_tracker.h"
#include "qovix_universal_transport/zorvat/core/security/aes_gcm_crypter.h"
#include "qovix_universal_transport/zorvat/core/send_path_sources.h"
#include "testing/transport/manual_transport_services.h"
#include "testing/transport/send_path_fakes.h"

namespace qovix {
namespace zorvat {
namespace {

using testing::InMemoryWriter;

std::unique_ptr<TransportPacket> StreamPacket(uint32_t data_bytes = 100,
                                              const CrypterPair* crypters = nullptr) {
  auto packet = std::make_unique<TransportPacket>(PacketNumber(0), kDefaultMaxPacketSize, crypters);
  StreamFrame frame(3);
  std::vector<uint8_t> data(data_bytes, 0x33);
  frame.data = BufferSliceList(data.data(), data.size());
  EXPECT_TRUE(packet->AddStreamFrame(std::move(frame)));
  return packet;
}

std::unique_ptr<TransportPacket> PingPacket() {
  auto packet = std::make_unique<TransportPacket>(PacketNumber(0), kDefaultMaxPacketSize, nullptr);
  packet->AddPing();
  return packet;
}

// Accepts every control frame, for a manager whose frames ride on packets.
class AcceptingControlWriter : public ControlFrameWriter {
 public:
  bool SendControlFrame(const ControlFrame&) override { return accept; }
  void OnControlFrameOverflow() override {}
  bool accept = false;
};

struct Fixture {
  explicit Fixture(PacketNumber initial = PacketNumber(0))
      : sent(0, nullptr), delegate(&sent), control(&control_writer, &stats) {
    auto writer_owned = std::make_unique<InMemoryWriter>();
    writer = writer_owned.get();
    sender = std::make_unique<PacketSender>(&delegate, &services, &stats, &acks, &feedback,
                                            &control, initial, std::move(writer_owned), &sent);
    sender->set_send_algorithm(&algorithm);
  }
  testing::ManualTransportServices services;
  ConnectionStats stats;
  SentPacketMap sent;
  testing::RecordingSenderDelegate delegate;
  testing::FakeAckSource acks;
  testing::FakeFeedbackSource feedback;
  AcceptingControlWriter control_writer;
  ControlFrameManager control;
  testing::DelaySendAlgorithm algorithm;
  InMemoryWriter* writer = nullptr;
  std::unique_ptr<PacketSender> sender;
};

TEST(PacketSenderTest, DelayQueuesArmsTheAlarmAndTheAlarmDrains) {
  Fixture f;
  f.algorithm.delay = TimeDelta::FromMilliseconds(5);
  EXPECT_FALSE(f.sender->SendPacket(StreamPacket()));
  EXPECT_EQ(f.sender->queued_packets(), 1u);
  EXPECT_TRUE(f.sender->send_alarm().IsSet());
  EXPECT_EQ(f.sender->send_alarm().deadline().ToMilliseconds(), f.services.now_ms + 5);
  EXPECT_TRUE(f.writer->datagrams.empty());
  // An acknowledgement-only packet passes the queue.
  EXPECT_TRUE(f.sender->SendPacket(PingPacket()));
  EXPECT_EQ(f.writer->datagrams.size(), 1u);
  EXPECT_EQ(f.delegate.retransmittable, std::vector<bool>{false});
  f.services.now_ms += 5;
  f.algorithm.delay = TimeDelta::Zero();
  f.services.alarms[0]->Fire();
  EXPECT_EQ(f.sender->queued_packets(), 0u);
  EXPECT_EQ(f.writer->datagrams.size(), 2u);
  EXPECT_EQ(f.delegate.can_write, 1);
  EXPECT_FALSE(f.sender->send_alarm().IsSet());
}

TEST(PacketSenderTest, InfiniteDelayCancelsTheAlarm) {
  Fixture f;
  f.algorithm.delay = TimeDelta::FromMilliseconds(5);
  f.sender->SendPacket(StreamPacket());
  ASSERT_TRUE(f.sender->send_alarm().IsSet());
  f.algorithm.delay = TimeDelta::Infinite();
  EXPECT_FALSE(f.sender->SendPacket(StreamPacket()));
  EXPECT_FALSE(f.sender->send_alarm().IsSet());
  EXPECT_EQ(f.sender->queued_packets(), 2u);
}

TEST(PacketSenderTest, BlockedWriterHoldsEverythingUntilItUnblocks) {
  Fixture f;
  f.writer->blocked = true;
  EXPECT_FALSE(f.sender->SendPacket(StreamPacket()));
  EXPECT_EQ(f.delegate.write_blocked, 1);
  f.sender->OnSendAlarm();
  EXPECT_TRUE(f.writer->datagrams.empty());
  f.writer->blocked = false;
  f.sender->OnSendAlarm();  // the connection's tick
  EXPECT_EQ(f.writer->datagrams.size(), 1u);
  EXPECT_EQ(f.delegate.can_write, 1);
}

TEST(PacketSenderTest, HoldingQueuesEvenAcknowledgementOnlyPackets) {
  Fixture f;
  {
    PacketSender::HoldScope hold(f.sender.get());
    EXPECT_TRUE(f.sender->holding());
    EXPECT_FALSE(f.sender->SendPacket(PingPacket()));
    EXPECT_FALSE(f.sender->SendPacket(StreamPacket()));
  }
  EXPECT_FALSE(f.sender->holding());
  EXPECT_TRUE(f.writer->datagrams.empty()) << "ending the hold writes nothing";
  EXPECT_TRUE(f.sender->WriteQueuedPackets());
  EXPECT_EQ(f.delegate.numbers, (std::vector<uint32_t>{0, 1}));
}

TEST(PacketSenderTest, NumbersAreConsecutiveAndAFailedPacketGivesItsNumberBack) {
  Fixture f(PacketNumber(40));
  f.sender->SendPacket(StreamPacket());
  f.sender->SendPacket(StreamPacket());
  // More than 255 frames cannot be serialized.
  auto broken = std::make_unique<TransportPacket>(PacketNumber(0), 100000, nullptr);
  for (int i = 0; i < 300; ++i) {
    StreamFrame frame(1);
    frame.data = BufferSliceList("x", 1);
    broken->AddStreamFrame(std::move(frame));
  }
  ASSERT_GT(broken->frame_count(), 255u);
  EXPECT_FALSE(f.sender->SendPacket(std::move(broken)));
  EXPECT_EQ(f.stats.failed_serialization_packets, 1u);
  f.sender->SendPacket(StreamPacket());
  EXPECT_EQ(f.delegate.numbers, (std::vector<uint32_t>{40, 41, 42}));
  EXPECT_EQ(f.writer->datagrams.size(), 3u);
}

TEST(PacketSenderTest, InternalNumberPassesTheWireRangeAndSealsEveryPacketUniquely) {
  Fixture f(PacketNumber(0xFFFFFE));
  for (int i = 0; i < 3; ++i) f.sender->SendPacket(StreamPacket());
  EXPECT_EQ(f.delegate.numbers, (std::vector<uint32_t>{0xFFFFFE, 0xFFFFFF, 0}));
  EXPECT_EQ(f.delegate.seal_numbers,
            (std::vector<uint64_t>{0xFFFFFE, 0xFFFFFF, uint64_t{1} << 24}));
  EXPECT_EQ(f.sender->next_internal_number(), (uint64_t{1} << 24) + 1);
  EXPECT_EQ(f.sender->next_packet_number(), PacketNumber(1));
}

TEST(PacketSenderTest, SealedPacketOpensOnlyWithItsInternalNumber) {
  CrypterPair crypters;
  auto encrypter = std::make_unique<AesGcmEncrypter>();
  auto decrypter = std::make_unique<AesGcmDecrypter>();
  const std::string key(16, 'k');
  const std::string prefix("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  ASSERT_TRUE(encrypter->SetKey(key) && encrypter->SetNoncePrefix(prefix));
  ASSERT_TRUE(decrypter->SetKey(key) && decrypter->SetNoncePrefix(prefix));
  crypters.encrypter = std::move(encrypter);
  crypters.decrypter = std::move(decrypter);

  Fixture f(PacketNumber(5));
  f.sender->SendPacket(StreamPacket(100, &crypters));
  ASSERT_EQ(f.writer->datagrams.size(), 1u);
  const std::vector<uint8_t>& datagram = f.writer->datagrams[0];
  struct Case {
    bool set;
    uint64_t number;
    bool opens;
  };
  for (const Case& c : {Case{false, 0, true}, Case{true, 5, true},
                        Case{true, (uint64_t{1} << 24) + 5, false}, Case{true, 6, false}}) {
    RefBufferSlice slice(
        RefBuffer::CreateCopy(datagram.data(), static_cast<uint32_t>(datagram.size())));
    TransportPacket opened(&crypters);
    if (c.set) opened.set_seal_number(c.number);
    EXPECT_EQ(opened.Parse(slice), c.opens) << c.number;
  }
}

TEST(PacketSenderTest, ReceiverOpensPacketsAcrossTheWireWrapAndRecordsThemOnce) {
  CrypterPair crypters;
  auto encrypter = std::make_unique<AesGcmEncrypter>();
  auto decrypter = std::make_unique<AesGcmDecrypter>();
  const std::string key(16, 'q');
  const std::string prefix("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
  ASSERT_TRUE(encrypter->SetKey(key) && encrypter->SetNoncePrefix(prefix));
  ASSERT_TRUE(decrypter->SetKey(key) && decrypter->SetNoncePrefix(prefix));
  crypters.encrypter = std::move(encrypter);
  crypters.decrypter = std::move(decrypter);

  Fixture f(PacketNumber(0xFFFFFE));
  for (int i = 0; i < 3; ++i) f.sender->SendPacket(StreamPacket(100, &crypters));
  ASSERT_EQ(f.writer->datagrams.size(), 3u);

  testing::ManualTransportServices services;
  ConnectionStats stats;
  ReceivedPacketTracker tracker(PacketNumber(0xFFFFFE), &stats);
  ReceivedPacketManager acks(&services, nullptr, false, 25);
  auto receive = [&](const std::vector<uint8_t>& bytes) {
    RefBufferSlice slice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
    TransportPacket packet(&crypters);
    return ReceiveDataPacket(services.now_ms, slice, &tracker, &acks, &packet);
  };
  for (const std::vector<uint8_t>& datagram : f.writer->datagrams) {
    EXPECT_EQ(receive(datagram), ReceiveOutcome::kRecorded);
  }
  EXPECT_EQ(tracker.largest_received_full(), (uint64_t{1} << 24) * 2) << "counted one wrap up";
  for (uint32_t n : {0xFFFFFEu, 0xFFFFFFu, 0u})
    EXPECT_TRUE(acks.to_ack().Contains(PacketNumber(n)));
  EXPECT_EQ(stats.received_packets, 3u);
  EXPECT_EQ(receive(f.writer->datagrams[2]), ReceiveOutcome::kDuplicate);
  std::vector<uint8_t> forged = f.writer->datagrams[0];
  forged[1] = 0x01;  // number 1: new and in the window, but not what was sealed
  forged[2] = 0x00;
  forged[3] = 0x00;
  EXPECT_EQ(receive(forged), ReceiveOutcome::kUnreadable);
  forged[3] = 0x40;  // far outside the window
  EXPECT_EQ(receive(forged), ReceiveOutcome::kOutsideWindow);
  EXPECT_EQ(receive({0x01, 0x00}), ReceiveOutcome::kUnreadable);
  EXPECT_EQ(stats.received_packets, 3u);
}

// Holds every datagram it is given (as a loopback socket holds a batch)
// until the test lets the oldest go.
class HoldingWriter : public WriterAdapter {
 public:
  HoldingWriter() : WriterAdapter(nullptr, commons::SocketAddress(), commons::SocketAddress()) {}
  bool WritePacket(BufferSliceList&& datagram) override {
    held.push_back(std::move(datagram));
    return true;
  }
  std::deque<BufferSliceList> held;
};

// A sealed image is written again only in a buffer nobody else holds: every
// datagram the writer still holds keeps its bytes while later packets are
// sealed, and a writer that lets each go leaves the sender one buffer.
TEST(PacketSenderTest, HeldDatagramsKeepTheirBytesWhileTheImageBufferIsReused) {
  CrypterPair crypters;
  auto encrypter = std::make_unique<AesGcmEncrypter>();
  auto decrypter = std::make_unique<AesGcmDecrypter>();
  const std::string key(16, 'h');
  const std::string prefix("\x02\x04\x06\x08\x0a\x0c\x0e\x10", 8);
  ASSERT_TRUE(encrypter->SetKey(key) && encrypter->SetNoncePrefix(prefix));
  ASSERT_TRUE(decrypter->SetKey(key) && decrypter->SetNoncePrefix(prefix));
  crypters.encrypter = std::move(encrypter);
  crypters.decrypter = std::move(decrypter);

  testing::ManualTransportServices services;
  ConnectionStats stats;
  SentPacketMap sent(0, nullptr);
  testing::RecordingSenderDelegate delegate(&sent);
  auto writer_owned = std::make_unique<HoldingWriter>();
  HoldingWriter* writer = writer_owned.get();
  PacketSender sender(&delegate, &services, &stats, nullptr, nullptr, nullptr, PacketNumber(0),
                      std::move(writer_owned), &sent);

  // One size, so that every image fits the kept buffer.
  auto payload = [](uint32_t number) {
    return std::vector<uint8_t>(120, static_cast<uint8_t>(number * 7 + 1));
  };
  uint32_t checked = 0;
  auto release_oldest = [&] {
    const std::vector<uint8_t> bytes = writer->held.front().Flatten();
    writer->held.pop_front();
    // Opened from a copy: the held buffer itself stays as it was sealed.
    RefBufferSlice slice(RefBuffer::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size())));
    TransportPacket opened(&crypters);
    ASSERT_TRUE(opened.Parse(slice)) << "datagram " << checked;
    EXPECT_EQ(opened.packet_number(), PacketNumber(checked));
    ASSERT_EQ(opened.stream_frames().size(), 1u);
    EXPECT_EQ(opened.stream_frames()[0].data.Flatten(), payload(checked)) << "datagram " << checked;
    ++checked;
  };
  std::set<const RefBuffer*> buffers;
  // How many datagrams the writer holds in each phase: none, a batch of 40,
  // then none again.
  const struct {
    uint32_t packets;
    size_t hold;
  } phases[] = {{50, 0}, {200, 40}, {50, 0}};
  uint32_t number = 0;
  for (const auto& phase : phases) {
    buffers.clear();
    for (uint32_t i = 0; i < phase.packets; ++i, ++number) {
      auto packet =
          std::make_unique<TransportPacket>(PacketNumber(0), kDefaultMaxPacketSize, &crypters);
      StreamFrame frame(3);
      const std::vector<uint8_t> data = payload(number);
      frame.data = BufferSliceList(data.data(), data.size());
      ASSERT_TRUE(packet->AddStreamFrame(std::move(frame)));
      ASSERT_TRUE(sender.SendPacket(std::move(packet)));
      buffers.insert(writer->held.back().slice(0).buffer());
      while (writer->held.size() > phase.hold) release_oldest();
    }
    if (phase.hold == 0) {
      EXPECT_EQ(buffers.size(), 1u) << "a writer that lets each go leaves one buffer in use";
    }
  }
  while (!writer->held.empty()) release_oldest();
  EXPECT_EQ(checked, number);
}

TEST(PacketSenderTest, AcknowledgementReferenceIsTheLargestObservedOrTheOwnNumber) {
  Fixture f(PacketNumber(10));
  f.sender->SendPacket(StreamPacket());
  f.sent.OnPacketAcked(PacketNumber(10), f.services.now_ms, 0, -1);
  f.sender->SendPacket(StreamPacket());
  EXPECT_EQ(f.delegate.references, (std::vector<uint32_t>{10, 10}));
  f.sender->SendPacket(StreamPacket());
  f.sent.OnPacketAcked(PacketNumber(12), f.services.now_ms, 0, -1);
  f.sender->SendPacket(StreamPacket());
  EXPECT_EQ(f.delegate.references.back(), 12u);
}

TEST(PacketSenderTest, PiggybacksControlFramesAckAndFeedbackWhereTheyFit) {
  Fixture f;
  f.control.WriteOrBufferControlFrame(ControlFrame(ControlFrame::kBlocked, 0, 1, 1));
  f.control.WriteOrBufferControlFrame(ControlFrame(ControlFrame::kBlocked, 0, 2, 1));
  f.acks.pending = true;
  f.feedback.pending = true;
  f.sender->SendPacket(StreamPacket());
  EXPECT_EQ(f.delegate.control_frames.back(), 2u);
  EXPECT_EQ(f.delegate.ack_frames.back(), 1u);
  EXPECT_EQ(f.delegate.cc_frames.back(), 1u);
  EXPECT_FALSE(f.control.HasPendingWork());

  // A packet with a CTL frame of its own gets none piggybacked.
  f.control.WriteOrBufferControlFrame(ControlFrame(ControlFrame::kBlocked, 0, 3, 1));
  auto with_ctl = StreamPacket();
  with_ctl->AddControlFrame(ControlFrame(ControlFrame::kFinish, 9, 3, 1));
  f.sender->SendPacket(std::move(with_ctl));
  EXPECT_EQ(f.delegate.control_frames.back(), 1u);
  // Ten bytes of room are not enough.
  const uint32_t room = 10;
  auto full = StreamPacket(kDefaultMaxPacketSize - 8 - StreamFrame::kHeadSize - room);
  ASSERT_EQ(full->packet_size(), kDefaultMaxPacketSize - room);
  f.sender->SendPacket(std::move(full));
  EXPECT_EQ(f.delegate.control_frames.back(), 0u);
  EXPECT_TRUE(f.control.HasPendingWork());
  f.sender->SendPacket(StreamPacket());
  EXPECT_EQ(f.delegate.control_frames.back(), 1u);
}

TEST(PacketSenderTest, ProbesGoAtOnceAndDroppedPacketsNever) {
  Fixture f;
  f.algorithm.delay = TimeDelta::Infinite();
  EXPECT_FALSE(f.sender->SendPacket(StreamPacket()));
  EXPECT_TRUE(f.sender->SendNow(StreamPacket()));
  EXPECT_EQ(f.writer->datagrams.size(), 1u);
  f.sender->DropQueuedPackets();
  f.algorithm.delay = TimeDelta::Zero();
  f.sender->OnSendAlarm();
  EXPECT_EQ(f.writer->datagrams.size(), 1u);
}

TEST(PacketSenderTest, PiggybacksTheConnectionsOwnAckAndFeedback) {
  testing::ManualTransportServices services;
  ConnectionStats stats;
  SentPacketMap sent(0, nullptr);
  testing::RecordingSenderDelegate delegate(&sent);
  // A delayed-ack time keeps the received packets pending for piggybacking.
  ReceivedPacketManager received(&services, nullptr, false, 25);
  CcFeedbackGenerator generator(&services, nullptr, &stats, true);
  AckManagerSource acks(&received);
  CcFeedbackSource feedback(&generator);
  auto writer = std::make_unique<InMemoryWriter>();
  InMemoryWriter* wire = writer.get();
  PacketSender sender(&delegate, &services, &stats, &acks, &feedback, nullptr, PacketNumber(0),
                      std::move(writer), &sent);
  for (uint32_t n = 1; n <= 3; ++n) {
    auto in = StreamPacket();
    in->set_packet_number(PacketNumber(n));
    received.OnPacketReceived(services.now_ms, *in);
    generator.OnPacketReceived(services.now_ms, *in);
  }
  EXPECT_TRUE(acks.HasPendingAck());
  EXPECT_FALSE(feedback.HasFeedback(services.now_ms)) << "not due yet";
  services.now_ms += CcFeedbackGenerator::kDefaultFeedbackIntervalMs + 1;
  ASSERT_TRUE(feedback.HasFeedback(services.now_ms));
  sender.SendPacket(StreamPacket());
  EXPECT_EQ(delegate.ack_frames.back(), 1u);
  EXPECT_EQ(delegate.cc_frames.back(), 1u);
  EXPECT_FALSE(acks.HasPendingAck()) << "the ACK left with the packet";
  EXPECT_FALSE(feedback.HasFeedback(services.now_ms));
  ASSERT_EQ(wire->datagrams.size(), 1u);
  // What went out reads back with both frames.
  RefBufferSlice slice(RefBuffer::CreateCopy(wire->datagrams[0].data(),
                                             static_cast<uint32_t>(wire->datagrams[0].size())));
  TransportPacket opened(nullptr);
  opened.EnableUnencryptedTestMode();
  ASSERT_TRUE(opened.Parse(slice));
  EXPECT_EQ(opened.ack_frames().size(), 1u);
  EXPECT_EQ(opened.cc_frames().size(), 1u);
  EXPECT_EQ(opened.stream_frames().size(), 1u);
}

TEST(WriterAdapterTest, RoutesToThePeerAndRefusesWithoutAWriter) {
  class Recorder : public DatagramWriter {
   public:
    bool WriteDatagram(const commons::SocketAddress& self, const commons::SocketAddress& peer,
                       BufferSliceList&&) override {
      selves.push_back(self);
      peers.push_back(peer);
      return true;
    }
    std::vector<commons::SocketAddress> selves, peers;
  };
  const commons::SocketAddress self = commons::makeSocketAddress("127.0.0.1", 4000);
  const commons::SocketAddress peer = commons::makeSocketAddress("10.0.0.2", 5000);
  const commons::SocketAddress moved = commons::makeSocketAddress("10.0.0.3", 5001);
  WriterAdapter none(nullptr, self, peer);
  EXPECT_FALSE(none.WritePacket(BufferSliceList("a", 1)));
  EXPECT_EQ(none.SelfAddress(), self);
  EXPECT_EQ(none.PeerAddress(), peer);
  EXPECT_FALSE(none.IsWriteBlocked());
  Recorder recorder;
  WriterAdapter adapter(&recorder, self, peer);
  EXPECT_TRUE(adapter.WritePacket(BufferSliceList("a", 1)));
  adapter.SetPeerAddress(moved);
  EXPECT_TRUE(adapter.WritePacket(BufferSliceList("b", 1)));
  ASSERT_EQ(recorder.peers.size(), 2u);
  EXPECT_EQ(recorder.peers[0], peer);
  EXPECT_EQ(recorder.peers[1], moved);
  EXPECT_EQ(recorder.selves[1], self);
}

}  // namespace
}  // namespace zorvat
}  // namespace qovix
