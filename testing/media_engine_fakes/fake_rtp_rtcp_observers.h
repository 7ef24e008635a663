#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_RTP_RTCP_OBSERVERS_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_RTP_RTCP_OBSERVERS_H_

// Recording fakes of the send transport, the RTP/RTCP module's neighbours
// and the receive-side bandwidth estimator. Each journals its calls
// ("Name(a,b)") and answers from public fields a test sets; records passed
// by reference are kept as their last value. Thread-safe journals; the
// answer fields are set before the code under test runs.
//
//   FakeTransport transport;
//   transport.on_rtp = [&](const RtpPacketToSend& p, const PacketOptions& o) {
//     EXPECT_EQ(p.Ssrc(), 1234u);
//     return true;
//   };

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace qovix {
namespace testing {

// Journals "SendRtp()" (the packet type is only declared here: a test that
// reads packets sets `on_rtp`) and "SendRtcp(<length>)", keeping a copy of
// every RTCP buffer.
class FakeTransport : public webrtc::Transport, public FakeJournal {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t length) override;
  std::vector<std::vector<uint8_t>> RtcpPackets() const;

  // Answer of SendRtp when `on_rtp` is not set.
  bool rtp_result = true;
  bool rtcp_result = true;
  std::function<bool(const webrtc::RtpPacketToSend&, const webrtc::PacketOptions&)> on_rtp;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> rtcp_packets_;
};

class FakeRtpPacketSender : public webrtc::RtpPacketSender, public FakeJournal {
 public:
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                    int64_t capture_time_ms, size_t bytes, bool retransmission) override {
    Record("InsertPacket", static_cast<int>(priority), ssrc, sequence_number, capture_time_ms,
           bytes, retransmission);
  }
  void SetAccountForAudioPackets(bool account_for_audio) override {
    Record("SetAccountForAudioPackets", account_for_audio);
  }
};

// Hands out next_sequence_number, next_sequence_number + 1, ... (wrapping).
class FakeTransportSequenceNumberAllocator : public webrtc::TransportSequenceNumberAllocator,
                                             public FakeJournal {
 public:
  uint16_t AllocateSequenceNumber() override;
  uint16_t next_sequence_number = 1;

 private:
  std::mutex mutex_;
};

class FakeTransportFeedbackObserver : public webrtc::TransportFeedbackObserver, public FakeJournal {
 public:
  void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                 const webrtc::PacedPacketInfo& pacing_info) override {
    Record("AddPacket", ssrc, sequence_number, length, pacing_info.probe_cluster_id);
  }
  void OnTransportFeedback(const webrtc::rtcp::TransportFeedback& /*feedback*/) override {
    Record("OnTransportFeedback");
  }
  void OnQovixFeedbackMessage(const std::string& message) override {
    Record("OnQovixFeedbackMessage", message.size());
  }
  // The RTCP receiver's form: the reporting receiver's SSRC as well.
  void OnQovixFeedbackMessageFrom(uint32_t sender_ssrc, const std::string& message) override {
    Record("OnQovixFeedbackMessageFrom", sender_ssrc, message.size());
  }
};

class FakeRtcpBandwidthObserver : public webrtc::RtcpBandwidthObserver, public FakeJournal {
 public:
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override {
    Record("OnReceivedEstimatedBitrate", bitrate_bps);
  }
  void OnReceivedRtcpReceiverReport(const webrtc::ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override;
  webrtc::ReportBlockList LastReportBlocks() const;

 private:
  mutable std::mutex mutex_;
  webrtc::ReportBlockList last_report_blocks_;
};

// Keeps the last RTT given and answers it (or -1 before any).
class FakeRtcpRttStats : public webrtc::RtcpRttStats, public FakeJournal {
 public:
  void OnRttUpdate(int64_t rtt_ms) override {
    Record("OnRttUpdate", rtt_ms);
    last_rtt_ms_.store(rtt_ms);
  }
  int64_t LastProcessedRtt() const override { return last_rtt_ms_.load(); }

 private:
  std::atomic<int64_t> last_rtt_ms_{-1};
};

class FakeRtcpIntraFrameObserver : public webrtc::RtcpIntraFrameObserver, public FakeJournal {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override {
    Record("OnReceivedIntraFrameRequest", ssrc);
  }
};

class FakeRtcpPacketTypeCounterObserver : public webrtc::RtcpPacketTypeCounterObserver,
                                          public FakeJournal {
 public:
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                     const webrtc::RtcpPacketTypeCounter& counter) override {
    Record("RtcpPacketTypesCounterUpdated", ssrc, counter.nack_packets, counter.fir_packets,
           counter.pli_packets);
  }
};

class FakeRtcpStatisticsCallback : public webrtc::RtcpStatisticsCallback, public FakeJournal {
 public:
  void StatisticsUpdated(const webrtc::RtcpStatistics& statistics, uint32_t ssrc) override {
    Record("StatisticsUpdated", ssrc, statistics.fraction_lost, statistics.packets_lost,
           statistics.extended_highest_sequence_number, statistics.jitter);
  }
  void CNameChanged(const char* cname, uint32_t ssrc) override {
    Record("CNameChanged", cname, ssrc);
  }
};

class FakeStreamDataCountersCallback : public webrtc::StreamDataCountersCallback,
                                       public FakeJournal {
 public:
  void DataCountersUpdated(const webrtc::StreamDataCounters& counters, uint32_t ssrc) override {
    Record("DataCountersUpdated", ssrc, counters.transmitted.packets,
           counters.transmitted.TotalBytes());
  }
};

class FakeBitrateStatisticsObserver : public webrtc::BitrateStatisticsObserver, public FakeJournal {
 public:
  void Notify(uint32_t total_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) override {
    Record("Notify", total_bitrate_bps, retransmit_bitrate_bps, ssrc);
  }
  void NotifyFecAndVideo(uint32_t fec_bitrate_bps, uint32_t video_bitrate_bps,
                         uint32_t ssrc) override {
    Record("NotifyFecAndVideo", fec_bitrate_bps, video_bitrate_bps, ssrc);
  }
};

class FakeFrameCountObserver : public webrtc::FrameCountObserver, public FakeJournal {
 public:
  void FrameCountUpdated(const webrtc::FrameCounts& frame_counts, uint32_t ssrc) override {
    Record("FrameCountUpdated", frame_counts.key_frames, frame_counts.delta_frames, ssrc);
  }
};

class FakeSendSideDelayObserver : public webrtc::SendSideDelayObserver, public FakeJournal {
 public:
  void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint32_t ssrc) override {
    Record("SendSideDelayUpdated", avg_delay_ms, max_delay_ms, ssrc);
  }
};

class FakeSendPacketObserver : public webrtc::SendPacketObserver, public FakeJournal {
 public:
  void OnPacketToTransport(uint16_t packet_id, int64_t capture_time_ms, uint32_t ssrc) override {
    Record("OnPacketToTransport", packet_id, capture_time_ms, ssrc);
  }
};

class FakeOverheadObserver : public webrtc::OverheadObserver, public FakeJournal {
 public:
  void OnPacketOverhead(size_t overhead_bytes_per_packet) override {
    Record("OnPacketOverhead", overhead_bytes_per_packet);
  }
};

class FakeRemoteBitrateObserver : public webrtc::RemoteBitrateObserver, public FakeJournal {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override {
    Record("OnReceiveBitrateChanged", ssrcs.size(), bitrate_bps);
  }
};

// Journals its inputs; LatestEstimate answers the fields below.
class FakeRemoteBitrateEstimator : public webrtc::RemoteBitrateEstimator, public FakeJournal {
 public:
  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override {
    Record("OnRttUpdate", avg_rtt_ms, max_rtt_ms);
  }
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const webrtc::ReceivedPacketHeader& header) override {
    Record("IncomingPacket", arrival_time_ms, payload_size, header.ssrc,
           header.extension.has_absolute_send_time);
  }
  void RemoveStream(uint32_t ssrc) override { Record("RemoveStream", ssrc); }
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override { Record("SetMinBitrate", min_bitrate_bps); }
  void Process() override { Record("Process"); }
  int64_t TimeUntilNextProcess() override { return time_until_next_process_ms; }

  bool has_estimate = false;
  std::vector<uint32_t> estimate_ssrcs;
  uint32_t estimate_bps = 0;
  int64_t time_until_next_process_ms = 1000;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_RTP_RTCP_OBSERVERS_H_
