// The RTP sender's threads at once: the encoder thread numbers and stores
// packets while the pacer thread sends them and pads, the RTCP path resends
// NACKed ones and the process thread reads rates and sets the RTT.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender_test_support.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace {

// Queues what the sender announces; the pacer thread drains it.
class QueueingPacer : public RtpPacketSender {
 public:
  void InsertPacket(Priority, uint32_t ssrc, uint16_t sequence_number, int64_t, size_t,
                    bool retransmission) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({ssrc, sequence_number, retransmission});
  }
  void SetAccountForAudioPackets(bool) override {}

  struct Entry {
    uint32_t ssrc;
    uint16_t sequence_number;
    bool retransmission;
  };
  std::vector<Entry> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Entry> taken;
    taken.swap(queue_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> queue_;
};

TEST(RtpSenderThreadsTest, EncoderPacerRtcpAndProcessThreadsTogether) {
  constexpr uint32_t kSsrc = 0x77;
  constexpr int kPackets = 400;
  rtp_test::RecordingTransport transport;
  QueueingPacer pacer;
  RTPSender::Configuration config;
  config.clock = RealTimeClock();
  config.outgoing_transport = &transport;
  config.paced_sender = &pacer;
  RTPSender sender(config);
  sender.SetSsrc(kSsrc);
  sender.SetSequenceNumber(0);
  sender.SetRtxSsrc(0x78);
  sender.SetRtxPayloadType(97, 96);
  sender.SetRtxStatus(RTPSender::kRtxRetransmitted | RTPSender::kRtxRedundantPayloads);
  sender.SetStorePacketsStatus(true, 1000);

  std::atomic<bool> encoder_done{false};
  std::thread encoder([&] {
    for (int i = 0; i < kPackets; ++i) {
      auto packet = sender.AllocatePacket();
      packet->SetPayloadType(96);
      packet->SetMarker(i % 3 == 2);
      packet->SetTimestamp(static_cast<uint32_t>(i * 3000));
      packet->AllocatePayload(100 + i % 200);
      ASSERT_TRUE(sender.AssignSequenceNumber(packet.get()));
      sender.SendToNetwork(std::move(packet), RtpPacketHistory::kAllowRetransmission,
                           RtpPacketSender::kLowPriority);
    }
    encoder_done = true;
  });
  std::thread pacer_thread([&] {
    bool last_round = false;
    while (!last_round) {
      last_round = encoder_done.load();
      for (const auto& entry : pacer.Take()) {
        sender.TimeToSendPacket(entry.ssrc, entry.sequence_number, 0, entry.retransmission,
                                PacedPacketInfo());
      }
      sender.TimeToSendPadding(300, PacedPacketInfo());
    }
  });
  std::thread rtcp([&] {
    for (int i = 0; i < 50 && !encoder_done; ++i) {
      const uint16_t base = sender.SequenceNumber();
      sender.OnReceivedNack({static_cast<uint16_t>(base - 3), static_cast<uint16_t>(base - 1)}, 0);
    }
  });
  std::thread process([&] {
    for (int i = 0; i < 50 && !encoder_done; ++i) {
      sender.ProcessBitrate();
      sender.SetRtt(i);
      sender.ActualSendBitrate();
    }
  });
  encoder.join();
  pacer_thread.join();
  rtcp.join();
  process.join();
  // The last pacer round ran after the encoder was done: every media packet
  // went out.
  for (const auto& entry : pacer.Take()) {
    sender.TimeToSendPacket(entry.ssrc, entry.sequence_number, 0, entry.retransmission,
                            PacedPacketInfo());
  }
  StreamDataCounters rtp;
  StreamDataCounters rtx;
  sender.GetDataCounters(&rtp, &rtx);
  EXPECT_EQ(rtp.transmitted.packets, static_cast<uint32_t>(kPackets));
  EXPECT_EQ(rtp.retransmitted.packets, 0u);  // resends go over RTX
}

}  // namespace
}  // namespace webrtc
