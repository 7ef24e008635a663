// Drives an RTP sender with arbitrary operations under a simulated clock:
// media packets (stored for retransmission, sent directly or through a
// recording pacer), pacer callbacks, NACK lists, padding requests, RTT
// changes, RTX mode changes and media on/off. Input: the first byte picks the
// paced or direct set-up, then each operation is one byte (the low 3 bits
// its kind) followed by its arguments. Every packet the transport receives
// must be well formed and no larger than its buffer; nothing may read or
// write past a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rate_limiter.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"

namespace {

constexpr uint32_t kSsrc = 0x1111;
constexpr uint32_t kRtxSsrc = 0x2222;

class CheckingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& /*options*/) override {
    webrtc::RtpPacketReceived parsed;
    if (packet.size() > 1500 || !parsed.Parse(packet.data(), packet.size())) abort();
    if (parsed.Ssrc() != kSsrc && parsed.Ssrc() != kRtxSsrc) abort();
    return true;
  }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

class QueueingPacer : public webrtc::RtpPacketSender {
 public:
  void InsertPacket(Priority, uint32_t ssrc, uint16_t sequence_number, int64_t, size_t,
                    bool retransmission) override {
    if (queue.size() < 256) queue.push_back({ssrc, sequence_number, retransmission});
  }
  void SetAccountForAudioPackets(bool) override {}

  struct Entry {
    uint32_t ssrc;
    uint16_t sequence_number;
    bool retransmission;
  };
  std::vector<Entry> queue;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  webrtc::SimulatedClock clock(1000000000);
  webrtc::RateLimiter limiter(&clock, 1000);
  limiter.SetMaxRate(200000);
  CheckingTransport transport;
  QueueingPacer pacer;
  webrtc::RTPSender::Configuration config;
  config.audio = (data[0] & 2) != 0;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.paced_sender = (data[0] & 1) != 0 ? &pacer : nullptr;
  config.retransmission_rate_limiter = &limiter;
  webrtc::RTPSender sender(config);
  sender.SetSsrc(kSsrc);
  sender.SetRtxSsrc(kRtxSsrc);
  sender.SetRtxPayloadType(97, 96);
  sender.SetStorePacketsStatus(true, 600);
  sender.RegisterRtpHeaderExtension(webrtc::kRtpExtensionAbsoluteSendTime, 1);
  sender.RegisterRtpHeaderExtension(webrtc::kRtpExtensionTransmissionTimeOffset, 2);
  sender.SetMid("fuzz");
  sender.RegisterRtpHeaderExtension(webrtc::kRtpExtensionMid, 3);

  size_t offset = 1;
  auto next = [&]() -> uint8_t { return offset < size ? data[offset++] : 0; };
  while (offset < size) {
    const uint8_t op = next();
    switch (op & 7) {
      case 0: {  // a media packet
        const size_t payload_size = static_cast<size_t>(next()) * 6;
        std::unique_ptr<webrtc::RtpPacketToSend> packet = sender.AllocatePacket();
        if (!packet) break;
        packet->SetPayloadType((op & 8) ? 96 : 95);
        packet->SetMarker((op & 16) != 0);
        packet->SetTimestamp(static_cast<uint32_t>(clock.TimeInMilliseconds() * 90));
        packet->set_capture_time_ms(clock.TimeInMilliseconds() - (op >> 5));
        uint8_t* payload = packet->AllocatePayload(payload_size);
        if (payload != nullptr && payload_size > 0) payload[0] = op;
        if (!sender.AssignSequenceNumber(packet.get())) break;
        sender.SendToNetwork(std::move(packet),
                             (op & 32) ? webrtc::RtpPacketHistory::kDontRetransmit
                                       : webrtc::RtpPacketHistory::kAllowRetransmission,
                             webrtc::RtpPacketSender::kLowPriority);
        break;
      }
      case 1: {  // the pacer sends what it holds
        std::vector<QueueingPacer::Entry> queue;
        queue.swap(pacer.queue);
        for (const auto& entry : queue) {
          sender.TimeToSendPacket(entry.ssrc, entry.sequence_number, 0, entry.retransmission,
                                  webrtc::PacedPacketInfo());
        }
        break;
      }
      case 2: {  // a NACK of up to 16 numbers near the current one
        std::vector<uint16_t> numbers;
        const int count = next() & 15;
        const uint16_t base = sender.SequenceNumber();
        for (int i = 0; i < count; ++i) numbers.push_back(static_cast<uint16_t>(base - next()));
        sender.OnReceivedNack(numbers, next());
        break;
      }
      case 3:
        sender.TimeToSendPadding(static_cast<size_t>(next()) * 8, webrtc::PacedPacketInfo());
        break;
      case 4:
        sender.SetRtt(next() * 4);
        break;
      case 5:
        sender.SetRtxStatus(op >> 6);
        break;
      case 6:
        sender.SetSendingMediaStatus((op & 8) == 0);
        break;
      case 7:
        clock.AdvanceTimeMilliseconds(next());
        sender.ProcessBitrate();
        break;
    }
  }
  return 0;
}
