#include "media_engine2/qovix/call/audio_call_streams.h"

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/call/bitrate_allocator.h"

namespace webrtc {

AudioCallStreamFactory::AudioCallStreamFactory(const Dependencies& dependencies)
    : dependencies_(dependencies) {}

std::unique_ptr<CallAudioSendStream> AudioCallStreamFactory::CreateAudioSendStream(
    const AudioSendStream::Config& config, const absl::optional<RtpState>& suspended_state,
    BitrateAllocator* allocator) {
  return std::make_unique<AudioCallSendStream>(std::make_unique<internal::AudioSendStream>(
      config, dependencies_.audio_state, dependencies_.process_thread, dependencies_.transport,
      allocator, dependencies_.event_log, dependencies_.rtt_stats, suspended_state,
      &call_lifetime_));
}

std::unique_ptr<CallAudioReceiveStream> AudioCallStreamFactory::CreateAudioReceiveStream(
    const AudioReceiveStream::Config& config, RtpStreamReceiverController* controller) {
  return std::make_unique<AudioCallReceiveStream>(
      std::make_unique<internal::AudioReceiveStream>(
          dependencies_.packet_router, dependencies_.process_thread, config,
          dependencies_.audio_state, dependencies_.event_log),
      controller);
}

std::unique_ptr<CallVideoSendStream> AudioCallStreamFactory::CreateVideoSendStream(
    VideoSendStream::Config config, const std::map<uint32_t, RtpState>& suspended_states,
    const std::map<uint32_t, RtpPayloadState>& suspended_payload_states,
    BitrateAllocator* allocator) {
  if (dependencies_.other == nullptr) return nullptr;
  return dependencies_.other->CreateVideoSendStream(std::move(config), suspended_states,
                                                    suspended_payload_states, allocator);
}

std::unique_ptr<CallVideoReceiveStream> AudioCallStreamFactory::CreateVideoReceiveStream(
    const VideoReceiveStream::Config& config, RtpStreamReceiverController* controller) {
  if (dependencies_.other == nullptr) return nullptr;
  return dependencies_.other->CreateVideoReceiveStream(config, controller);
}

std::unique_ptr<CallFlexfecReceiveStream> AudioCallStreamFactory::CreateFlexfecReceiveStream(
    const FlexfecReceiveConfig& config, RtpStreamReceiverController* controller,
    RecoveredPacketReceiver* recovered) {
  if (dependencies_.other == nullptr) return nullptr;
  return dependencies_.other->CreateFlexfecReceiveStream(config, controller, recovered);
}

AudioCallReceiveStream::AudioCallReceiveStream(std::unique_ptr<internal::AudioReceiveStream> stream,
                                               RtpStreamReceiverController* controller)
    : stream_(std::move(stream)) {
  if (controller != nullptr) {
    receiver_ = controller->OpenReceiver(stream_->config().rtp.remote_ssrc, this);
  }
}

AudioCallReceiveStream::~AudioCallReceiveStream() {
  // No packet may reach the stream once it starts going.
  receiver_.reset();
}

void AudioCallReceiveStream::AssociateSendStream(CallAudioSendStream* send_stream) {
  stream_->AssociateSendStream(
      send_stream != nullptr ? static_cast<AudioCallSendStream*>(send_stream)->stream() : nullptr);
}

void AudioCallReceiveStream::SetPlayoutDelayFloor(int delay_ms) {
  rtc::ScopedMutexLock lock(&delay_mutex_);
  sync_floor_ms_ = delay_ms;
  ApplyMinimumDelay();
}

void AudioCallReceiveStream::SetBasePlayoutDelay(int delay_ms) {
  rtc::ScopedMutexLock lock(&delay_mutex_);
  base_delay_ms_ = std::max(delay_ms, 0);
  ApplyMinimumDelay();
}

void AudioCallReceiveStream::ApplyMinimumDelay() {
  stream_->SetMinimumPlayoutDelay(std::max(base_delay_ms_, sync_floor_ms_));
}

absl::optional<SyncInfo> AudioCallReceiveStream::ReadSyncInfo() const {
  const absl::optional<internal::AudioReceiveStream::SyncInfo> audio = stream_->GetInfo();
  if (!audio) return absl::nullopt;
  SyncInfo info;
  info.latest_receive_time_ms = audio->info.latest_receive_time_ms;
  info.latest_received_capture_timestamp = audio->info.latest_received_capture_timestamp;
  info.capture_time_ntp_secs = audio->info.capture_time_ntp_secs;
  info.capture_time_ntp_frac = audio->info.capture_time_ntp_frac;
  info.capture_time_source_clock = audio->info.capture_time_source_clock;
  info.current_delay_ms = audio->current_delay_ms;
  return info;
}

}  // namespace webrtc
