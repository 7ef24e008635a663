#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_SEND_STREAM_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_SEND_STREAM_IMPL_H_

// One outgoing audio stream of a call: its send VoiceChannel behind a
// proxy, configured from AudioSendStream::Config; registered with the
// bitrate allocator while sending, fed 10 ms capture frames by the audio
// state's transport, and, when asked, splitting its rate between the
// encoder and redundancy through the audio FEC controller.
//
// Thread: configuration, Start, Stop, statistics and destruction on the
// worker thread; OnBitrateUpdated on the transport controller's queue
// "rtp_send_controller" (which also encodes); SendAudioData on the capture
// thread; the packet feedback on the pacer's thread (added packets) and the
// network side (feedback), serialised by loss_tracker_lock_.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/bitrate_allocation.h"
#include "media_engine2/webrtc/api/rtp_transport_controller_send_interface.h"
#include "media_engine2/webrtc/audio/audio_fec_controller.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"
#include "media_engine2/webrtc/audio/audio_transport_impl.h"
#include "media_engine2/webrtc/audio/packet_loss_tracker.h"
#include "media_engine2/webrtc/audio/timed_transport.h"
#include "media_engine2/webrtc/audio/voice_channel_proxy.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/packet_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class ProcessThread;
class RtcEventLog;

namespace internal {

class AudioState;

class AudioSendStream final : public webrtc::AudioSendStream,
                              public AudioSender,
                              public BitrateAllocatorObserver,
                              public PacketFeedbackObserver {
 public:
  // FEC overhead of one redundancy group: the allocator range grows by
  // kFecMinBitrateExtraBps, the maximum by kFecMaxBitrateExtraBps per packet.
  static constexpr int kFecMinBitrateExtraBps = 11200;
  static constexpr int kFecMaxBitrateExtraBps = 8000;
  static constexpr int kFecMaxBitrateConstantBps = 3200;

  // The transport-wide loss window: 15 s, rates after 50 acked packets
  // and 40 acked pairs.
  static constexpr int64_t kLossWindowMs = 15000;
  static constexpr size_t kLossMinAckedPackets = 50;
  static constexpr size_t kLossMinAckedPairs = 40;

  // `audio_state`, `transport` and `bitrate_allocator` outlive the stream;
  // so does `call_lifetime` (may be null), which the stream's active span
  // extends when it is destroyed.
  AudioSendStream(const webrtc::AudioSendStream::Config& config,
                  const rtc::scoped_refptr<webrtc::AudioState>& audio_state,
                  ProcessThread* module_process_thread,
                  RtpTransportControllerSendInterface* transport,
                  BitrateAllocatorInterface* bitrate_allocator, RtcEventLog* event_log,
                  RtcpRttStats* rtcp_rtt_stats, const absl::optional<RtpState>& suspended_rtp_state,
                  TimeInterval* call_lifetime = nullptr);
  ~AudioSendStream() override;
  AudioSendStream(const AudioSendStream&) = delete;
  AudioSendStream& operator=(const AudioSendStream&) = delete;

  // webrtc::AudioSendStream.
  const Config& GetConfig() const override { return config_; }
  void Reconfigure(const Config& config) override;
  void Start() override;
  void Stop() override;
  bool SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                          int duration_ms) override;
  void SetMuted(bool muted) override;
  Stats GetStats() const override { return GetStats(true); }
  Stats GetStats(bool has_remote_tracks) const override;

  // AudioSender: a captured 10 ms frame, on the capture thread.
  void SendAudioData(std::unique_ptr<AudioFrame> audio_frame) override;
  std::unique_ptr<AudioFrame> NewAudioFrame() override;

  // BitrateAllocatorObserver.
  uint32_t OnBitrateUpdated(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms,
                            int64_t bwe_period_ms) override;

  // PacketFeedbackObserver: transport-wide feedback of this stream's
  // packets turns into the encoder's uplink loss rates.
  void OnPacketAdded(uint32_t ssrc, uint16_t sequence_number) override;
  void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector) override;

  // The span between the first and the last RTP packet sent so far.
  TimeInterval active_lifetime() const;

  // For the call.
  bool DeliverRtcp(const uint8_t* packet, size_t length);
  void SetTransportOverhead(int transport_overhead_per_packet);
  RtpState GetRtpState() const;
  const VoiceChannelProxy& GetChannelProxy() const { return *channel_proxy_; }
  bool sending() const { return sending_; }

 private:
  internal::AudioState* audio_state();
  const internal::AudioState* audio_state() const;
  void ConfigureStream(const Config& new_config, bool first_time);
  bool SetupSendCodec(const Config& new_config);
  bool ReconfigureSendCodec(const Config& new_config);
  void ConfigureBitrateObserver(int min_bitrate_bps, int max_bitrate_bps, double bitrate_priority,
                                bool has_packet_feedback);
  void RemoveBitrateObserver();
  void ReconfigureBitrateObserver(const Config& new_config);
  // The allocator range for the FEC setting `fec_setting` (N in the low 4
  // bits, M in bits 4-6).
  void RegisterForFecSetting(uint8_t fec_setting);
  // Runs `task` on the worker queue and waits for it; at once when called
  // there (or without a queue).
  void RunOnWorkerQueue(std::function<void()> task);

  rtc::TaskQueue* const worker_queue_;
  Config config_;
  rtc::scoped_refptr<webrtc::AudioState> audio_state_;
  std::unique_ptr<VoiceChannelProxy> channel_proxy_;
  RtcEventLog* const event_log_;
  int encoder_sample_rate_hz_ = 0;
  size_t encoder_num_channels_ = 0;
  bool sending_ = false;
  BitrateAllocatorInterface* const bitrate_allocator_;
  RtpTransportControllerSendInterface* const transport_;
  const absl::optional<RtpState> suspended_rtp_state_;
  std::unique_ptr<AudioFecControllerImpl> fec_controller_;  // worker queue
  // Without the FEC controller: the later packets that repeat each frame
  // (FrameRepeatsForLoss); the bitrate updates' thread.
  uint8_t frame_repeats_ = 0;
  bool registered_with_allocator_ = false;  // worker queue

  rtc::Mutex loss_tracker_lock_;
  PacketLossTracker loss_tracker_;  // guarded by loss_tracker_lock_
  uint32_t feedback_ssrc_ = 0;      // guarded by loss_tracker_lock_

  mutable rtc::Mutex lifetime_lock_;
  TimeInterval active_lifetime_;  // guarded by lifetime_lock_
  // The channel sends through timed_transport_ (worker thread) while a send
  // transport is configured; it extends active_lifetime_.
  std::unique_ptr<TimedTransport> timed_transport_;
  TimeInterval* const call_lifetime_;
};

}  // namespace internal
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_SEND_STREAM_IMPL_H_
