#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_VOICE_CHANNEL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_VOICE_CHANNEL_H_

// The per-stream engine of the audio path: one audio coding module (encoder
// stack and receiver over NetEq), one RTP/RTCP module, the receive
// statistics and the small state that joins them. A send channel turns 10 ms
// frames into RTP packets on its encoder queue; a receive channel turns RTP
// packets into 10 ms frames for the mixer. Streams reach it only through a
// VoiceChannelProxy.
//
// Thread: configuration on the worker thread; EncodeAudioFrame on the
// capture thread, the encoding itself on the encoder queue
// ("rtp_send_controller"); DeliverRtpPacket and DeliverRtcpPacket on the
// network thread; GetAudioFrameWithInfo on the playout thread; the module's
// periodic work on the process thread. Each lock guards the members named
// beside it and locks are taken one at a time (see GetRtt and StartSend).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/acm_receiver.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/audio_coding_module.h"
#include "media_engine2/qovix/modules/audio_processing/rms_level.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/audio/audio_frame_pool.h"
#include "media_engine2/webrtc/audio/audio_level.h"
#include "media_engine2/webrtc/audio/contributing_sources.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_sender.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace webrtc {

class AudioDeviceModule;
class ModuleRtpRtcpImpl;
class PacketRouter;
class ProcessThread;
class RateLimiter;
class ReceiveStatistics;
class RemoteNtpTimeEstimator;
class RtcEventLog;
class RtpPacketReceived;
class VoiceChannel;

// Takes the decoded playout audio of one receive stream.
class AudioSinkInterface {
 public:
  struct Data {
    const int16_t* data = nullptr;
    size_t samples_per_channel = 0;
    int sample_rate = 0;
    size_t channels = 0;
    uint32_t timestamp = 0;
  };
  virtual void OnData(const Data& audio) = 0;

 protected:
  virtual ~AudioSinkInterface() = default;
};

// The channel's RTCP statistics (GetRtcpStatistics).
struct ChannelRtcpStatistics {
  uint16_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;
  uint32_t extended_max_sequence = 0;
  uint32_t jitter_samples = 0;
  int64_t rtt_ms = 0;
  uint32_t bytes_sent = 0;
  int32_t packets_sent = 0;
  uint32_t bytes_received = 0;
  int32_t packets_received = 0;
  int64_t capture_start_ntp_time_ms = -1;
};

// What the synchroniser of a video receive stream needs of the audio.
struct AudioSyncInfo {
  uint32_t capture_time_ntp_secs = 0;
  uint32_t capture_time_ntp_frac = 0;
  uint32_t capture_time_source_clock = 0;
  uint32_t latest_received_capture_timestamp = 0;
  int64_t latest_receive_time_ms = 0;
};

// Watches the RTCP report blocks of a channel: forwards them to the
// bandwidth observer and turns the fraction lost into the encoder's uplink
// loss.
// Thread: the network thread calls it; retargeted on the worker thread.
class ChannelRtcpObserver : public RtcpBandwidthObserver {
 public:
  explicit ChannelRtcpObserver(VoiceChannel* owner) : owner_(owner) {}
  void SetBandwidthObserver(RtcpBandwidthObserver* observer);
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override;

 private:
  VoiceChannel* const owner_;
  rtc::Mutex lock_;
  RtcpBandwidthObserver* bandwidth_observer_ = nullptr;        // guarded by lock_
  std::map<uint32_t, uint32_t> extended_max_sequence_number_;  // guarded by lock_
};

// Stable targets handed to the RTP/RTCP module when it is built; pointed at
// the call's congestion control when a send stream registers. Feedback
// reaches the target in the form it takes: read in place when it takes the
// view (the call's controller does), so nothing is decoded.
// Thread: any.
class TransportFeedbackProxy : public TransportFeedbackObserver {
 public:
  void SetTarget(TransportFeedbackObserver* target);
  void AddPacket(uint32_t ssrc, uint16_t sequence_number, size_t length,
                 const PacedPacketInfo& pacing_info) override;
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override;
  bool TakesTransportFeedbackView() const override;
  void OnTransportFeedbackView(const rtcp::TransportFeedbackView& feedback) override;
  void OnQovixFeedbackMessage(const std::string& message) override;

 private:
  mutable rtc::Mutex lock_;
  TransportFeedbackObserver* target_ = nullptr;  // guarded by lock_
};

class TransportSequenceNumberProxy : public TransportSequenceNumberAllocator {
 public:
  void SetTarget(TransportSequenceNumberAllocator* target);
  uint16_t AllocateSequenceNumber() override;  // 0 without a target

 private:
  rtc::Mutex lock_;
  TransportSequenceNumberAllocator* target_ = nullptr;  // guarded by lock_
};

class RtpPacketSenderProxy : public RtpPacketSender {
 public:
  void SetTarget(RtpPacketSender* target);
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number,
                    int64_t capture_time_ms, size_t bytes, bool retransmission) override;
  void SetAccountForAudioPackets(bool account_for_audio) override;

 private:
  rtc::Mutex lock_;
  RtpPacketSender* target_ = nullptr;  // guarded by lock_
};

class VoiceChannel : public AudioPacketizationCallback, public Transport, public OverheadObserver {
 public:
  enum class AudioFrameInfo { kNormal = 0, kMuted = 1, kError = 2 };

  // The send channel's clock rate used for the outgoing "audio" payload.
  static constexpr int kMaxPlayoutDelayMs = 10000;
  // The send side's level meter reads at most this many samples per frame.
  static constexpr size_t kMaxFrameSamples = AudioFrame::kMaxDataSizeSamples;

  // A receive channel.
  VoiceChannel(ProcessThread* module_process_thread, AudioDeviceModule* audio_device_module,
               RtcpRttStats* rtcp_rtt_stats, RtcEventLog* event_log, uint32_t remote_ssrc,
               size_t jitter_buffer_max_packets, bool jitter_buffer_fast_playout,
               bool jitter_buffer_arrival_table_mode,
               rtc::scoped_refptr<AudioDecoderFactory> decoder_factory,
               absl::optional<AudioCodecPairId> codec_pair_id, bool use_pacer);
  // A send channel, encoding on `encoder_queue`.
  VoiceChannel(rtc::TaskQueue* encoder_queue, ProcessThread* module_process_thread,
               AudioDeviceModule* audio_device_module, RtcpRttStats* rtcp_rtt_stats,
               RtcEventLog* event_log, bool use_pacer);
  ~VoiceChannel() override;
  VoiceChannel(const VoiceChannel&) = delete;
  VoiceChannel& operator=(const VoiceChannel&) = delete;

  // Send road. Frames are encoded on the encoder queue in the order they
  // come, each before any task posted there after it came, except one that
  // cannot complete a packet: it waits for the next frame (so that a 20 ms
  // packet wakes the queue once, not twice).
  void EncodeAudioFrame(std::unique_ptr<AudioFrame> audio_frame);
  // A frame to fill and hand to EncodeAudioFrame: one already encoded when
  // there is one.
  std::unique_ptr<AudioFrame> NewAudioFrame() { return frame_pool_.Take(); }
  int32_t SendEncodedData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                          const uint8_t* payload_data, size_t payload_len_bytes,
                          const AudioFragmentationHeader* fragmentation) override;
  bool SendRtp(const RtpPacketToSend& packet, const PacketOptions& options) override;
  bool SendRtcp(const uint8_t* data, size_t length) override;
  void OnPacketOverhead(size_t overhead_bytes_per_packet) override;

  // Receive road.
  void DeliverRtpPacket(const RtpPacketReceived& packet);
  int32_t OnPayloadData(const uint8_t* payload, size_t payload_size,
                        const ReceivedPacketHeader& header);
  // 0; -1 when the module is gone.
  int32_t DeliverRtcpPacket(const uint8_t* data, size_t length);

  // Playout road.
  AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* audio_frame);
  int GetPreferredSampleRate() const;

  // State. StartSend: 0, or -1 when the module refuses to send. StopSend
  // waits until no encode task runs; called on the encoder queue itself it
  // cannot wait and drops the queued frames' effect by the inactive flag.
  int32_t StartSend();
  void StopSend();
  void StartPlaying();
  void StopPlaying();
  bool Sending() const;
  bool Playing() const;

  // Encoder and codecs.
  bool SetSendEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder);
  void ModifySendEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier);
  void SetReceiveCodecs(const std::map<int, AudioCodecFormat>& codecs);
  int GetReceiveCodecInst(CodecInst* codec) const;
  AudioNetworkAdaptorStats GetAnaStatistics() const;
  void SetBitrate(int bitrate_bps, int64_t probing_interval_ms);
  void OnTwccUplinkPacketLossRate(float packet_loss_rate);
  void OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate);
  void SetTransportOverhead(size_t transport_overhead_per_packet);
  // Tells the current encoder the uplink loss (the RTCP observer's reading).
  void OnUplinkPacketLossFromReports(float loss);
  bool use_twcc_loss_for_ana() const { return use_twcc_loss_for_ana_; }

  // RTP/RTCP settings.
  void SetRtcpEnabled(bool enabled);
  int SetLocalSsrc(uint32_t ssrc);
  void SetMidExtension(const std::string& mid, int extension_id);
  int SetRtcpCname(const std::string& cname);
  void SetNackStatus(bool enable, int max_packets);
  void SetSendAudioLevelExtension(bool enable, int id);
  void EnableTransportSequenceNumbers(int id);
  int SetTelephoneEventPayloadType(int payload_type, int payload_frequency);
  int SendTelephoneEvent(int event, int duration_ms);
  void RegisterTransport(Transport* transport);

  // Congestion control. The three targets come from the send-side
  // transport controller; any may be null.
  void RegisterSenderCongestionControl(RtpPacketSender* packet_sender,
                                       TransportFeedbackObserver* feedback_observer,
                                       PacketRouter* packet_router,
                                       RtcpBandwidthObserver* bandwidth_observer);
  void RegisterReceiverCongestionControl(PacketRouter* packet_router);
  void ResetSenderCongestionControl();
  void ResetReceiverCongestionControl();

  // Playout side.
  void SetAudioSink(AudioSinkInterface* sink);
  void SetInputMute(bool muted);
  void SetOutputVolumeScaling(float scaling);
  int SetMinimumPlayoutDelay(int delay_ms);
  uint32_t GetPlayoutTimestamp() const;
  uint32_t GetDelayEstimate() const;
  int GetSpeechOutputLevel() const { return output_level_.Level(); }
  double GetTotalOutputEnergy() const { return output_level_.TotalEnergy(); }
  double GetTotalOutputDuration() const { return output_level_.TotalDuration(); }
  void AssociateSendChannel(VoiceChannel* send_channel);
  void DisassociateSendChannel();
  ModuleRtpRtcpImpl* GetRtpRtcp() const { return rtp_rtcp_.get(); }
  // The RTP numbering state, kept by the call across re-created streams.
  RtpState GetRtpState() const;
  void SetRtpState(const RtpState& state);
  // The FEC setting byte of the audio RTP sender (N low 4 bits, M bits 4-6).
  void SetAudioFecSetting(uint8_t fec_setting);
  // Registers the comfort-noise send payload; false when refused twice.
  bool RegisterCngPayload(int payload_type, int clock_rate_hz);

  // Statistics.
  int64_t GetRtt(bool allow_associate_channel) const;
  ChannelRtcpStatistics GetRtcpStatistics() const;
  ReportBlockList GetRemoteReportBlocks() const;
  void GetNetworkStatistics(NetworkStatistics* stats) const;
  void GetDecodingStatistics(AudioDecodingCallStats* stats) const;
  std::vector<RtpSource> GetSources() const;
  absl::optional<AudioSyncInfo> GetSyncInfo() const;

 private:
  void Init();
  class EncodeTask;
  // Encodes the queued frames until none is left, then takes `task` back.
  void EncodeQueuedFrames(EncodeTask* task);
  void ProcessAndEncodeAudio(AudioFrame* audio_frame);
  void UpdatePlayoutTimestamp(bool rtcp);
  // The receive format's clock rate, else the receiver's playout rate.
  int GetRtpTimestampRateHz() const;
  void UpdateEncoderOverhead();  // under overhead_lock_
  void CallEncoder(const std::function<void(AudioEncoder*)>& call);

  struct ChannelState {
    bool playing = false;
    bool sending = false;
  };

  mutable rtc::Mutex callback_lock_;  // transport_, audio_sink_
  mutable rtc::Mutex volume_lock_;    // input_muted_, output_gain_
  mutable rtc::Mutex state_lock_;     // state_
  ChannelState state_;
  std::map<uint8_t, int> payload_type_frequencies_;  // network thread after set-up
  std::unique_ptr<ReceiveStatistics> receive_statistics_;
  std::unique_ptr<RateLimiter> retransmission_limiter_;
  std::unique_ptr<ChannelRtcpObserver> rtcp_observer_;
  TransportFeedbackProxy feedback_proxy_;
  TransportSequenceNumberProxy sequence_number_proxy_;
  RtpPacketSenderProxy packet_sender_proxy_;
  const uint32_t remote_ssrc_;
  RtcEventLog* const event_log_;  // may be null; takes one playout event per frame

  mutable rtc::Mutex sources_lock_;  // the next four
  ContributingSources contributing_sources_;
  absl::optional<uint32_t> last_received_rtp_timestamp_;
  absl::optional<int64_t> last_received_rtp_system_time_ms_;
  absl::optional<uint8_t> last_received_rtp_audio_level_;

  std::unique_ptr<AudioCodingModule> audio_coding_;
  AudioSinkInterface* audio_sink_ = nullptr;  // guarded by callback_lock_
  AudioLevel output_level_;

  mutable rtc::Mutex ts_stats_lock_;  // ntp_estimator_, capture_start_ntp_time_ms_
  std::unique_ptr<RemoteNtpTimeEstimator> ntp_estimator_;

  mutable rtc::Mutex sync_lock_;  // the next two
  uint32_t playout_timestamp_rtp_ = 0;
  uint32_t playout_delay_ms_ = 0;

  uint16_t send_sequence_number_ = 0;  // worker thread
  // Playout thread.
  int64_t last_unwrapped_timestamp_ = -1;
  uint32_t last_playout_rtp_timestamp_ = 0;
  int64_t capture_start_rtp_time_stamp_ = -1;
  int64_t capture_start_ntp_time_ms_ = -1;  // guarded by ts_stats_lock_

  ProcessThread* const module_process_thread_;
  AudioDeviceModule* const audio_device_module_;
  Transport* transport_ = nullptr;  // guarded by callback_lock_

  // Encoder queue.
  RmsLevel rms_level_;
  bool input_mute_ = false;  // guarded by volume_lock_
  bool previous_frame_muted_ = false;
  uint32_t send_rtp_timestamp_ = 0;
  float output_gain_ = 1.0f;                     // guarded by volume_lock_
  bool include_audio_level_indication_ = false;  // written before sending starts

  mutable rtc::Mutex overhead_lock_;  // the next two
  size_t transport_overhead_per_packet_ = 0;
  size_t rtp_overhead_per_packet_ = 0;

  mutable rtc::Mutex associated_lock_;
  VoiceChannel* associated_send_channel_ = nullptr;  // guarded by associated_lock_

  const bool pacing_enabled_ = true;
  PacketRouter* packet_router_ = nullptr;  // worker thread
  const bool use_twcc_loss_for_ana_;

  rtc::Mutex encoder_queue_lock_;
  bool encoder_queue_is_active_ = false;  // guarded by encoder_queue_lock_
  rtc::TaskQueue* encoder_queue_ = nullptr;
  // Frames wait here for the one encode task, which is posted when the
  // first comes and drains them all: no task is made per frame. The task is
  // null here while it is posted (the queue holds it).
  std::vector<std::unique_ptr<AudioFrame>> queued_frames_;    // guarded by encoder_queue_lock_
  std::unique_ptr<EncodeTask> encode_task_;                   // guarded by encoder_queue_lock_
  std::vector<std::unique_ptr<AudioFrame>> encoding_frames_;  // encoder queue
  // The encoder's phase as it was when the task last looked at the queue:
  // frames handed to the encoder since its last packet, and how many frames
  // its last packet took.
  int frames_in_encoder_ = 0;  // guarded by encoder_queue_lock_
  int frames_per_packet_ = 1;  // guarded by encoder_queue_lock_
  // The same, kept on the encoder queue as frames are encoded; whether the
  // frame being encoded completed a packet.
  int encoder_frames_ = 0;
  int encoder_frames_per_packet_ = 1;
  bool packet_completed_ = false;
  AudioFramePool frame_pool_;

  std::unique_ptr<ModuleRtpRtcpImpl> rtp_rtcp_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_VOICE_CHANNEL_H_
