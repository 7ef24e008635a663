#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_VOICE_CHANNEL_PROXY_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_VOICE_CHANNEL_PROXY_H_

// The only way the audio streams and the call reach a VoiceChannel: a thin
// forwarder that owns the channel, lets an interceptor take over incoming
// RTP, clamps the minimum playout delay and turns the channel's int results
// into bools.
// Thread: as the channel's; the interceptor is set from the engine's thread
// while packets arrive on the network thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/audio/voice_channel.h"

namespace webrtc {

// Takes incoming RTP packets in place of the channel.
class RtpPacketInterceptor {
 public:
  virtual void OnRtpPacket(const RtpPacketReceived& packet) = 0;

 protected:
  virtual ~RtpPacketInterceptor() = default;
};

class VoiceChannelProxy {
 public:
  explicit VoiceChannelProxy(std::unique_ptr<VoiceChannel> channel);
  virtual ~VoiceChannelProxy();
  VoiceChannelProxy(const VoiceChannelProxy&) = delete;
  VoiceChannelProxy& operator=(const VoiceChannelProxy&) = delete;

  virtual void DeliverRtpPacket(const RtpPacketReceived& packet);
  virtual bool SetSendEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder);
  virtual void ModifySendEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier);
  virtual void SetRtcpEnabled(bool enabled);
  virtual int SetLocalSsrc(uint32_t ssrc);
  virtual void SetMidExtension(const std::string& mid, int extension_id);
  virtual void SetRtcpCname(const std::string& cname);
  virtual void SetNackStatus(bool enable, int max_packets);
  virtual void SetSendAudioLevelExtension(bool enable, int id);
  virtual void EnableTransportSequenceNumbers(int id);
  virtual void RegisterSenderCongestionControl(RtpPacketSender* packet_sender,
                                               TransportFeedbackObserver* feedback_observer,
                                               PacketRouter* packet_router,
                                               RtcpBandwidthObserver* bandwidth_observer);
  virtual void RegisterReceiverCongestionControl(PacketRouter* packet_router);
  virtual void ResetSenderCongestionControl();
  virtual void ResetReceiverCongestionControl();
  virtual ChannelRtcpStatistics GetRtcpStatistics() const;
  virtual ReportBlockList GetRemoteReportBlocks() const;
  virtual NetworkStatistics GetNetworkStatistics() const;
  virtual AudioDecodingCallStats GetDecodingStatistics() const;
  virtual AudioNetworkAdaptorStats GetAnaStatistics() const;
  virtual int GetSpeechOutputLevel() const;
  virtual double GetTotalOutputEnergy() const;
  virtual double GetTotalOutputDuration() const;
  virtual uint32_t GetDelayEstimate() const;
  virtual bool SetTelephoneEventPayloadType(int payload_type, int payload_frequency);
  virtual bool SendTelephoneEvent(int event, int duration_ms);
  virtual void SetBitrate(int bitrate_bps, int64_t probing_interval_ms);
  virtual void SetReceiveCodecs(const std::map<int, AudioCodecFormat>& codecs);
  virtual void SetAudioSink(AudioSinkInterface* sink);
  virtual void SetInputMute(bool muted);
  virtual void RegisterTransport(Transport* transport);
  // null removes the interceptor, waiting for a packet it is handling.
  virtual void SetRtpPacketInterceptor(RtpPacketInterceptor* interceptor);
  virtual bool DeliverRtcpPacket(const uint8_t* data, size_t length);
  virtual void SetOutputVolumeScaling(float scaling);
  virtual VoiceChannel::AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz,
                                                             AudioFrame* audio_frame);
  virtual int GetPreferredSampleRate() const;
  virtual void EncodeAudioFrame(std::unique_ptr<AudioFrame> audio_frame);
  virtual std::unique_ptr<AudioFrame> NewAudioFrame();
  virtual void SetTransportOverhead(size_t transport_overhead_per_packet);
  virtual void AssociateSendChannel(const VoiceChannelProxy& send_channel_proxy);
  virtual void DisassociateSendChannel();
  virtual ModuleRtpRtcpImpl* GetRtpRtcp() const;
  virtual uint32_t GetPlayoutTimestamp() const;
  // Clamped to 0..10000 ms; a refusal is logged.
  virtual void SetMinimumPlayoutDelay(int delay_ms);
  virtual bool GetReceiveCodecInst(CodecInst* codec) const;
  virtual void OnTwccUplinkPacketLossRate(float packet_loss_rate);
  virtual void OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate);
  virtual std::vector<RtpSource> GetSources() const;
  virtual int32_t StartSend();
  virtual void StopSend();
  virtual void StartPlaying();
  virtual void StopPlaying();

  absl::optional<AudioSyncInfo> GetSyncInfo() const;
  VoiceChannel* channel() const { return channel_.get(); }

 private:
  std::unique_ptr<VoiceChannel> channel_;
  mutable rtc::Mutex interceptor_lock_;
  RtpPacketInterceptor* interceptor_ = nullptr;  // guarded by interceptor_lock_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_VOICE_CHANNEL_PROXY_H_
