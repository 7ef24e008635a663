#include "media_engine2/webrtc/audio/voice_channel_proxy.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {
constexpr size_t kMaxCnameBytes = 255;
}  // namespace

VoiceChannelProxy::VoiceChannelProxy(std::unique_ptr<VoiceChannel> channel)
    : channel_(std::move(channel)) {}

VoiceChannelProxy::~VoiceChannelProxy() = default;

void VoiceChannelProxy::DeliverRtpPacket(const RtpPacketReceived& packet) {
  bool intercepted = false;
  {
    rtc::ScopedMutexLock lock(&interceptor_lock_);
    intercepted = interceptor_ != nullptr;
  }
  if (!intercepted) {
    channel_->DeliverRtpPacket(packet);
    return;
  }
  rtc::ScopedMutexLock lock(&interceptor_lock_);
  if (interceptor_ != nullptr) interceptor_->OnRtpPacket(packet);
}

bool VoiceChannelProxy::SetSendEncoder(int payload_type, std::unique_ptr<AudioEncoder> encoder) {
  return channel_->SetSendEncoder(payload_type, std::move(encoder));
}

void VoiceChannelProxy::ModifySendEncoder(
    std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) {
  channel_->ModifySendEncoder(std::move(modifier));
}

void VoiceChannelProxy::SetRtcpEnabled(bool enabled) { channel_->SetRtcpEnabled(enabled); }

int VoiceChannelProxy::SetLocalSsrc(uint32_t ssrc) { return channel_->SetLocalSsrc(ssrc); }

void VoiceChannelProxy::SetMidExtension(const std::string& mid, int extension_id) {
  channel_->SetMidExtension(mid, extension_id);
}

void VoiceChannelProxy::SetRtcpCname(const std::string& cname) {
  channel_->SetRtcpCname(cname.substr(0, kMaxCnameBytes));
}

void VoiceChannelProxy::SetNackStatus(bool enable, int max_packets) {
  channel_->SetNackStatus(enable, max_packets);
}

void VoiceChannelProxy::SetSendAudioLevelExtension(bool enable, int id) {
  channel_->SetSendAudioLevelExtension(enable, id);
}

void VoiceChannelProxy::EnableTransportSequenceNumbers(int id) {
  channel_->EnableTransportSequenceNumbers(id);
}

void VoiceChannelProxy::RegisterSenderCongestionControl(
    RtpPacketSender* packet_sender, TransportFeedbackObserver* feedback_observer,
    PacketRouter* packet_router, RtcpBandwidthObserver* bandwidth_observer) {
  channel_->RegisterSenderCongestionControl(packet_sender, feedback_observer, packet_router,
                                            bandwidth_observer);
}

void VoiceChannelProxy::RegisterReceiverCongestionControl(PacketRouter* packet_router) {
  channel_->RegisterReceiverCongestionControl(packet_router);
}

void VoiceChannelProxy::ResetSenderCongestionControl() { channel_->ResetSenderCongestionControl(); }

void VoiceChannelProxy::ResetReceiverCongestionControl() {
  channel_->ResetReceiverCongestionControl();
}

ChannelRtcpStatistics VoiceChannelProxy::GetRtcpStatistics() const {
  return channel_->GetRtcpStatistics();
}

ReportBlockList VoiceChannelProxy::GetRemoteReportBlocks() const {
  return channel_->GetRemoteReportBlocks();
}

NetworkStatistics VoiceChannelProxy::GetNetworkStatistics() const {
  NetworkStatistics stats;
  channel_->GetNetworkStatistics(&stats);
  return stats;
}

AudioDecodingCallStats VoiceChannelProxy::GetDecodingStatistics() const {
  AudioDecodingCallStats stats;
  channel_->GetDecodingStatistics(&stats);
  return stats;
}

AudioNetworkAdaptorStats VoiceChannelProxy::GetAnaStatistics() const {
  return channel_->GetAnaStatistics();
}

int VoiceChannelProxy::GetSpeechOutputLevel() const { return channel_->GetSpeechOutputLevel(); }

double VoiceChannelProxy::GetTotalOutputEnergy() const { return channel_->GetTotalOutputEnergy(); }

double VoiceChannelProxy::GetTotalOutputDuration() const {
  return channel_->GetTotalOutputDuration();
}

uint32_t VoiceChannelProxy::GetDelayEstimate() const { return channel_->GetDelayEstimate(); }

bool VoiceChannelProxy::SetTelephoneEventPayloadType(int payload_type, int payload_frequency) {
  return channel_->SetTelephoneEventPayloadType(payload_type, payload_frequency) == 0;
}

bool VoiceChannelProxy::SendTelephoneEvent(int event, int duration_ms) {
  return channel_->SendTelephoneEvent(event, duration_ms) == 0;
}

void VoiceChannelProxy::SetBitrate(int bitrate_bps, int64_t probing_interval_ms) {
  channel_->SetBitrate(bitrate_bps, probing_interval_ms);
}

void VoiceChannelProxy::SetReceiveCodecs(const std::map<int, AudioCodecFormat>& codecs) {
  channel_->SetReceiveCodecs(codecs);
}

void VoiceChannelProxy::SetAudioSink(AudioSinkInterface* sink) { channel_->SetAudioSink(sink); }

void VoiceChannelProxy::SetInputMute(bool muted) { channel_->SetInputMute(muted); }

void VoiceChannelProxy::RegisterTransport(Transport* transport) {
  channel_->RegisterTransport(transport);
}

void VoiceChannelProxy::SetRtpPacketInterceptor(RtpPacketInterceptor* interceptor) {
  rtc::ScopedMutexLock lock(&interceptor_lock_);
  interceptor_ = interceptor;
}

bool VoiceChannelProxy::DeliverRtcpPacket(const uint8_t* data, size_t length) {
  return channel_->DeliverRtcpPacket(data, length) == 0;
}

void VoiceChannelProxy::SetOutputVolumeScaling(float scaling) {
  channel_->SetOutputVolumeScaling(scaling);
}

VoiceChannel::AudioFrameInfo VoiceChannelProxy::GetAudioFrameWithInfo(int sample_rate_hz,
                                                                      AudioFrame* audio_frame) {
  return channel_->GetAudioFrameWithInfo(sample_rate_hz, audio_frame);
}

int VoiceChannelProxy::GetPreferredSampleRate() const { return channel_->GetPreferredSampleRate(); }

void VoiceChannelProxy::EncodeAudioFrame(std::unique_ptr<AudioFrame> audio_frame) {
  channel_->EncodeAudioFrame(std::move(audio_frame));
}

std::unique_ptr<AudioFrame> VoiceChannelProxy::NewAudioFrame() { return channel_->NewAudioFrame(); }

void VoiceChannelProxy::SetTransportOverhead(size_t transport_overhead_per_packet) {
  channel_->SetTransportOverhead(transport_overhead_per_packet);
}

void VoiceChannelProxy::AssociateSendChannel(const VoiceChannelProxy& send_channel_proxy) {
  channel_->AssociateSendChannel(send_channel_proxy.channel_.get());
}

void VoiceChannelProxy::DisassociateSendChannel() { channel_->DisassociateSendChannel(); }

ModuleRtpRtcpImpl* VoiceChannelProxy::GetRtpRtcp() const { return channel_->GetRtpRtcp(); }

uint32_t VoiceChannelProxy::GetPlayoutTimestamp() const { return channel_->GetPlayoutTimestamp(); }

void VoiceChannelProxy::SetMinimumPlayoutDelay(int delay_ms) {
  const int clamped = std::min(std::max(delay_ms, 0), VoiceChannel::kMaxPlayoutDelayMs);
  if (channel_->SetMinimumPlayoutDelay(clamped) != 0) {
    RTC_LOG(LS_WARNING) << "Error setting minimum playout delay.";
  }
}

bool VoiceChannelProxy::GetReceiveCodecInst(CodecInst* codec) const {
  return channel_->GetReceiveCodecInst(codec) == 0;
}

void VoiceChannelProxy::OnTwccUplinkPacketLossRate(float packet_loss_rate) {
  channel_->OnTwccUplinkPacketLossRate(packet_loss_rate);
}

void VoiceChannelProxy::OnRecoverableUplinkPacketLossRate(float recoverable_packet_loss_rate) {
  channel_->OnRecoverableUplinkPacketLossRate(recoverable_packet_loss_rate);
}

std::vector<RtpSource> VoiceChannelProxy::GetSources() const { return channel_->GetSources(); }

int32_t VoiceChannelProxy::StartSend() { return channel_->StartSend(); }

void VoiceChannelProxy::StopSend() { channel_->StopSend(); }

void VoiceChannelProxy::StartPlaying() { channel_->StartPlaying(); }

void VoiceChannelProxy::StopPlaying() { channel_->StopPlaying(); }

absl::optional<AudioSyncInfo> VoiceChannelProxy::GetSyncInfo() const {
  return channel_->GetSyncInfo();
}

}  // namespace webrtc
