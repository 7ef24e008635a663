#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_CALL_STREAMS_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_CALL_STREAMS_H_

// Recording stand-ins for the streams and the transport controller of the
// call. Receive streams open a receiver for their SSRC (and RTX SSRC) like
// real ones; send streams register with the bitrate allocator. Every packet
// a stream receives is recorded. Any thread may deliver packets; the
// journals lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/qovix/call/call_streams.h"
#include "media_engine2/webrtc/call/bitrate_allocator.h"
#include "media_engine2/webrtc/call/rtp_stream_receiver_controller.h"
#include "media_engine2/webrtc/call/rtx_receive_stream.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

namespace qovix {
namespace testing {

// What one fake stream has received.
class PacketJournal {
 public:
  void addRtp(const webrtc::RtpPacketReceived& packet);
  void addRtcp(const uint8_t* packet, size_t length);
  struct Rtp {
    uint32_t ssrc;
    uint16_t sequence_number;
    bool recovered;
    int64_t arrival_time_ms;
    int32_t payload_type_frequency;
    webrtc::RtpReceiveMetadata metadata;
  };
  std::vector<Rtp> rtp() const;
  std::vector<std::vector<uint8_t>> rtcp() const;
  // Packets seen, also when not kept.
  size_t rtpCount() const;
  // Benchmarks count packets without keeping them.
  void setKeepPackets(bool keep);

 private:
  // Counted without the lock, so a benchmark's fake adds no lock of its own
  // to the call's delivery path; and without an atomic addition, which would
  // cost that path as much as a lock: the call hands a stream its packets
  // under its delivery lock, one at a time, so a load and a store serve.
  std::atomic<bool> keep_{true};
  std::atomic<size_t> rtp_count_{0};
  mutable std::mutex mutex_;
  std::vector<Rtp> rtp_;
  std::vector<std::vector<uint8_t>> rtcp_;
};

class FakeAudioReceiveStream : public webrtc::CallAudioReceiveStream,
                               public webrtc::RtpPacketSinkInterface,
                               public PacketJournal {
 public:
  FakeAudioReceiveStream(const webrtc::AudioReceiveStream::Config& config,
                         webrtc::RtpStreamReceiverController* controller);
  const webrtc::AudioReceiveStream::Config& config() const override { return config_; }
  void AssociateSendStream(webrtc::CallAudioSendStream* send_stream) override {
    associated_send_stream = send_stream;
  }
  bool DeliverRtcp(const uint8_t* packet, size_t length) override;
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override { addRtp(packet); }

  webrtc::CallAudioSendStream* associated_send_stream = nullptr;

 private:
  const webrtc::AudioReceiveStream::Config config_;
  std::unique_ptr<webrtc::RtpStreamReceiverInterface> receiver_;
};

class FakeVideoReceiveStream : public webrtc::CallVideoReceiveStream,
                               public webrtc::RtpPacketSinkInterface,
                               public PacketJournal {
 public:
  FakeVideoReceiveStream(const webrtc::VideoReceiveStream::Config& config,
                         webrtc::RtpStreamReceiverController* controller);
  const webrtc::VideoReceiveStream::Config& config() const override { return config_; }
  void SetSyncPartner(webrtc::CallAudioReceiveStream* audio_stream) override {
    sync_partner = audio_stream;
    ++sync_partner_calls;
  }
  void SignalNetworkState(webrtc::NetworkState state) override { network_states.push_back(state); }
  bool DeliverRtcp(const uint8_t* packet, size_t length) override;
  // Taps hear every packet after it is recorded, as a real stream's do.
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override;
  bool AddPacketTap(webrtc::RtpPacketSinkInterface* sink) override;
  void RemovePacketTap(webrtc::RtpPacketSinkInterface* sink) override;
  void RestartFromKeyFrame() override { ++restarts; }
  // The taps now held; changed on the configuration thread under the call's
  // exclusive receive lock, read on the delivering thread under its shared one.
  std::vector<webrtc::RtpPacketSinkInterface*> taps() const { return taps_; }

  webrtc::CallAudioReceiveStream* sync_partner = nullptr;
  int sync_partner_calls = 0;
  std::vector<webrtc::NetworkState> network_states;
  int restarts = 0;

 private:
  const webrtc::VideoReceiveStream::Config config_;
  std::unique_ptr<webrtc::RtxReceiveStream> rtx_;
  std::unique_ptr<webrtc::RtpStreamReceiverInterface> receiver_;
  std::unique_ptr<webrtc::RtpStreamReceiverInterface> rtx_receiver_;
  std::vector<webrtc::RtpPacketSinkInterface*> taps_;
};

class FakeAudioSendStream : public webrtc::CallAudioSendStream,
                            public webrtc::BitrateAllocatorObserver,
                            public PacketJournal {
 public:
  FakeAudioSendStream(const webrtc::AudioSendStream::Config& config,
                      const absl::optional<webrtc::RtpState>& suspended,
                      webrtc::BitrateAllocator* allocator);
  ~FakeAudioSendStream() override;
  const webrtc::AudioSendStream::Config& config() const override { return config_; }
  void Stop() override { stopped = true; }
  webrtc::RtpState GetRtpState() const override { return state; }
  void SetTransportOverhead(int overhead_bytes) override { overheads.push_back(overhead_bytes); }
  bool DeliverRtcp(const uint8_t* packet, size_t length) override;
  uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t, int64_t, int64_t) override {
    bitrate = bitrate_bps;
    return 0;
  }

  absl::optional<webrtc::RtpState> suspended_state;
  webrtc::RtpState state;
  bool stopped = false;
  std::vector<int> overheads;
  uint32_t bitrate = 0;

 private:
  const webrtc::AudioSendStream::Config config_;
  webrtc::BitrateAllocator* const allocator_;
};

class FakeVideoSendStream : public webrtc::CallVideoSendStream,
                            public webrtc::BitrateAllocatorObserver,
                            public PacketJournal {
 public:
  FakeVideoSendStream(webrtc::VideoSendStream::Config config,
                      std::map<uint32_t, webrtc::RtpState> suspended,
                      std::map<uint32_t, webrtc::RtpPayloadState> suspended_payload,
                      webrtc::BitrateAllocator* allocator, std::string track_id);
  ~FakeVideoSendStream() override;
  const webrtc::VideoSendStream::Config& config() const override { return config_; }
  void Stop() override { stopped = true; }
  void StopPermanentlyAndGetRtpStates(
      std::map<uint32_t, webrtc::RtpState>* rtp_states,
      std::map<uint32_t, webrtc::RtpPayloadState>* payload_states) override;
  void SetTransportOverhead(int overhead_bytes) override { overheads.push_back(overhead_bytes); }
  uint32_t RateObserverStatistic() const override { return statistic; }
  std::string track_id() const override { return track_id_; }
  void ApplyStreamRate(int32_t value, const uint8_t record[32]) override;
  void ForwardSignal(int32_t source, uint16_t identifier, const uint8_t* payload,
                     size_t size) override;
  bool DeliverRtcp(const uint8_t* packet, size_t length) override;
  uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t, int64_t, int64_t) override {
    bitrate = bitrate_bps;
    return 0;
  }

  std::map<uint32_t, webrtc::RtpState> suspended_states;
  std::map<uint32_t, webrtc::RtpPayloadState> suspended_payload_states;
  // Handed back when stopped for good: the call keeps them for a successor.
  std::map<uint32_t, webrtc::RtpState> states;
  std::map<uint32_t, webrtc::RtpPayloadState> payload_states;
  bool stopped = false;
  std::vector<int> overheads;
  std::vector<std::string> signals;
  uint32_t statistic = 0;
  uint32_t bitrate = 0;

 private:
  const webrtc::VideoSendStream::Config config_;
  webrtc::BitrateAllocator* const allocator_;
  const std::string track_id_;
};

// Hands every packet to the call as recovered when `recover` is set: the
// way a FlexFEC receiver calls back into the call from inside delivery.
class FakeFlexfecReceiveStream : public webrtc::CallFlexfecReceiveStream,
                                 public webrtc::RtpPacketSinkInterface,
                                 public PacketJournal {
 public:
  FakeFlexfecReceiveStream(const webrtc::FlexfecReceiveConfig& config,
                           webrtc::RtpStreamReceiverController* controller,
                           webrtc::RecoveredPacketReceiver* recovered);
  const webrtc::FlexfecReceiveConfig& config() const override { return config_; }
  void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override;
  webrtc::RtpPacketSinkInterface* MediaPacketSink() override { return &media_seen; }

  // Bytes handed back as a recovered media packet for each FEC packet.
  std::vector<uint8_t> recover;
  // The protected stream's packets the call passed on; only recorded, so a
  // recovered packet coming back through the tap recovers nothing more.
  struct MediaSeen : webrtc::RtpPacketSinkInterface, PacketJournal {
    void OnRtpPacket(const webrtc::RtpPacketReceived& packet) override { addRtp(packet); }
  } media_seen;

 private:
  const webrtc::FlexfecReceiveConfig config_;
  webrtc::RecoveredPacketReceiver* const recovered_;
  std::unique_ptr<webrtc::RtpStreamReceiverInterface> receiver_;
};

// Builds the fakes above and keeps a pointer to each live one. Video send
// streams take their track id from `next_video_track_id`.
class FakeCallStreamFactory : public webrtc::CallStreamFactory {
 public:
  std::unique_ptr<webrtc::CallAudioSendStream> CreateAudioSendStream(
      const webrtc::AudioSendStream::Config& config,
      const absl::optional<webrtc::RtpState>& suspended_state,
      webrtc::BitrateAllocator* allocator) override;
  std::unique_ptr<webrtc::CallAudioReceiveStream> CreateAudioReceiveStream(
      const webrtc::AudioReceiveStream::Config& config,
      webrtc::RtpStreamReceiverController* controller) override;
  std::unique_ptr<webrtc::CallVideoSendStream> CreateVideoSendStream(
      webrtc::VideoSendStream::Config config,
      const std::map<uint32_t, webrtc::RtpState>& suspended_states,
      const std::map<uint32_t, webrtc::RtpPayloadState>& suspended_payload_states,
      webrtc::BitrateAllocator* allocator) override;
  std::unique_ptr<webrtc::CallVideoReceiveStream> CreateVideoReceiveStream(
      const webrtc::VideoReceiveStream::Config& config,
      webrtc::RtpStreamReceiverController* controller) override;
  std::unique_ptr<webrtc::CallFlexfecReceiveStream> CreateFlexfecReceiveStream(
      const webrtc::FlexfecReceiveConfig& config, webrtc::RtpStreamReceiverController* controller,
      webrtc::RecoveredPacketReceiver* recovered) override;

  std::string next_video_track_id = "video_major_stream_track_id";
  // False: receive streams only count their packets.
  bool keep_packets = true;
  // True: video streams cannot be made (the factory answers null).
  bool refuse_video = false;
  FakeAudioSendStream* last_audio_send = nullptr;
  FakeAudioReceiveStream* last_audio_receive = nullptr;
  FakeVideoSendStream* last_video_send = nullptr;
  FakeVideoReceiveStream* last_video_receive = nullptr;
  FakeFlexfecReceiveStream* last_flexfec = nullptr;
};

// The call's send-side transport controller, recording what it is told.
class FakeCallTransportController : public webrtc::CallTransportController,
                                    public webrtc::RemoteBitrateObserver,
                                    public webrtc::TransportFeedbackSenderInterface {
 public:
  struct Record {
    std::vector<bool> network_available;
    std::vector<std::vector<int32_t>> limits;
    std::vector<bool> feedback_available;
    std::vector<std::pair<int64_t, int64_t>> sent_packets;
    std::vector<int32_t> sequences;
    int transport_feedback_packets = 0;
    std::vector<uint32_t> remote_estimates;
  };

  void SetTargetRateObserver(TargetRateObserver* observer) override;
  void SetNetworkAvailable(bool available) override;
  void SetSendBitrateLimits(int32_t min_bps, int32_t padding_bps, int32_t total_bps) override;
  void SetPacketFeedbackAvailable(bool available) override;
  int64_t PacerQueueDelayMs() const override { return pacer_queue_ms; }
  int64_t FirstPacketTimeMs() const override { return first_packet_ms; }
  CongestionBlock CongestionStats() const override { return congestion; }
  void HandleSentPacket(int64_t packet_id, int64_t send_time_ms) override;
  void NotifySequenceSent(int32_t sequence_number) override;
  webrtc::RemoteBitrateObserver* RemoteBitrateObserverFace() override { return this; }
  webrtc::TransportFeedbackSenderInterface* FeedbackSenderFace() override { return this; }
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;
  bool SendTransportFeedback(webrtc::rtcp::TransportFeedback* packet) override;

  // Announces a rate as the controller's queue would.
  void announce(const webrtc::TargetTransferRate& rate);
  Record record() const;
  TargetRateObserver* observer() const;

  int64_t pacer_queue_ms = 0;
  int64_t first_packet_ms = -1;
  CongestionBlock congestion;

 private:
  mutable std::mutex mutex_;
  TargetRateObserver* observer_ = nullptr;
  Record record_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_CALL_STREAMS_H_
