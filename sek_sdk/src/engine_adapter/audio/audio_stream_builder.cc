#include "sek_sdk/src/engine_adapter/audio/audio_stream_builder.h"

#include <utility>

#include "sek_sdk/src/engine_adapter/audio/track_bitrate_strategy.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"

namespace qovix {
namespace rtc {

AudioStreamBuilder::AudioStreamBuilder(AudioEngineCore core, std::weak_ptr<IAudioStreamCall> call,
                                       IAudioStreamStatsRegistry* stats, OptionsReader options)
    : core_(std::move(core)), call_(std::move(call)), stats_(stats), options_(std::move(options)) {}

AudioStreamBuilder::~AudioStreamBuilder() { beginDestruction(); }

webrtc::CallAudioSendStream* AudioStreamBuilder::createSendStream(uint32_t ssrc, int payload_type,
                                                                  webrtc::Transport* transport,
                                                                  int profile, int mode) {
  std::shared_ptr<IAudioStreamCall> call = call_.lock();
  if (call == nullptr) return nullptr;
  const webrtc::AudioCodecFormat* format = decoderSpecForPayloadType(payload_type, profile);
  if (format == nullptr) return nullptr;
  webrtc::AudioSendStream::Config config(transport);
  config.encoder_factory = core_.encoderFactory;
  config.audio_state = core_.audioState;
  config.rtp.ssrc = ssrc;
  config.send_codec_spec = webrtc::AudioSendStream::Config::SendCodecSpec(payload_type, *format);
  config.track_id = kAudioTrackId;
  config.max_bitrate_bps = format->bitrate.value_or(-1);
  config.min_bitrate_bps = kMinSendBitrate;
  if (mode == kDirectSendMode) {
    config.use_pacer = false;
    config.enable_audio_fec = true;
  }
  webrtc::CallAudioSendStream* stream = call->createAudioSendStream(config);
  if (stream != nullptr && stats_ != nullptr) stats_->registerAudioSendStream(stream);
  return stream;
}

void AudioStreamBuilder::destroySendStream(webrtc::CallAudioSendStream* stream) {
  if (stream == nullptr) return;
  std::shared_ptr<IAudioStreamCall> call = call_.lock();
  if (call == nullptr) return;
  if (stats_ != nullptr) stats_->unregisterAudioSendStream(stream);
  call->destroyAudioSendStream(stream);
}

webrtc::CallAudioReceiveStream* AudioStreamBuilder::createReceiveStream(
    uint32_t local_ssrc, uint32_t remote_ssrc, const std::string& sync_group,
    webrtc::Transport* rtcp_transport) {
  std::shared_ptr<IAudioStreamCall> call = call_.lock();
  if (call == nullptr) return nullptr;
  webrtc::AudioReceiveStream::Config config;
  config.decoder_factory = core_.decoderFactory;
  config.rtp.remote_ssrc = remote_ssrc;
  config.rtp.local_ssrc = local_ssrc;
  config.rtcp_send_transport = rtcp_transport;
  config.sync_group = sync_group;
  config.audio_state = core_.audioState;
  config.decoder_map = codecFormatsByPayloadType();
  if (options_) {
    const AudioOptions options = options_();
    if (options.neteq_jitter_buffer_max_packets) {
      config.jitter_buffer_max_packets = *options.neteq_jitter_buffer_max_packets;
    }
    if (options.neteq_jitter_buffer_fast_accelerate) {
      config.jitter_buffer_fast_accelerate = *options.neteq_jitter_buffer_fast_accelerate;
    }
    // The jitter buffer's target-level optimisation is its arrival-table
    // mode.
    if (options.neteq_target_level_optimization) {
      config.jitter_buffer_arrival_table_mode = *options.neteq_target_level_optimization;
    }
  }
  webrtc::CallAudioReceiveStream* stream = call->createAudioReceiveStream(config);
  if (stream != nullptr && stats_ != nullptr) stats_->registerAudioReceiveStream(stream);
  return stream;
}

void AudioStreamBuilder::destroyReceiveStream(webrtc::CallAudioReceiveStream* stream) {
  if (stream == nullptr) return;
  std::shared_ptr<IAudioStreamCall> call = call_.lock();
  if (call == nullptr) return;
  if (stats_ != nullptr) stats_->unregisterAudioReceiveStream(stream);
  call->destroyAudioReceiveStream(stream);
}

}  // namespace rtc
}  // namespace qovix
