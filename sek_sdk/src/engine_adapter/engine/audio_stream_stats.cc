#include "sek_sdk/src/engine_adapter/engine/audio_stream_stats.h"

#include <utility>

#include "media_engine2/qovix/call/audio_call_streams.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"

namespace qovix {
namespace rtc {
namespace {

template <class T>
T valueOr0(const absl::optional<T>& value) {
  return value ? *value : T();
}

// The media engine's own stream inside the call's face; null for a face of
// another kind (a test's fake), which the collector cannot read.
webrtc::AudioSendStream* engineStream(webrtc::CallAudioSendStream* stream) {
  auto* face = dynamic_cast<webrtc::AudioCallSendStream*>(stream);
  return face != nullptr ? face->stream() : nullptr;
}

webrtc::AudioReceiveStream* engineStream(webrtc::CallAudioReceiveStream* stream) {
  auto* face = dynamic_cast<webrtc::AudioCallReceiveStream*>(stream);
  return face != nullptr ? face->stream() : nullptr;
}

}  // namespace

CollectorAudioStreams::CollectorAudioStreams(std::shared_ptr<StatsCollector> collector)
    : collector_(std::move(collector)) {}

CollectorAudioStreams::~CollectorAudioStreams() {
  if (collector_ == nullptr) return;
  std::set<webrtc::AudioSendStream*> sends;
  std::set<webrtc::AudioReceiveStream*> receives;
  {
    commons::MutexLock lock(&mutex_);
    sends.swap(sends_);
    receives.swap(receives_);
  }
  for (webrtc::AudioSendStream* stream : sends) collector_->removeAudioSendStream(stream);
  for (webrtc::AudioReceiveStream* stream : receives) collector_->removeAudioReceiveStream(stream);
}

void CollectorAudioStreams::registerAudioSendStream(webrtc::CallAudioSendStream* stream) {
  webrtc::AudioSendStream* engine = engineStream(stream);
  if (collector_ == nullptr || engine == nullptr) return;
  {
    commons::MutexLock lock(&mutex_);
    sends_.insert(engine);
  }
  collector_->addAudioSendStream(engine);
}

void CollectorAudioStreams::unregisterAudioSendStream(webrtc::CallAudioSendStream* stream) {
  webrtc::AudioSendStream* engine = engineStream(stream);
  if (collector_ == nullptr || engine == nullptr) return;
  collector_->removeAudioSendStream(engine);
  commons::MutexLock lock(&mutex_);
  sends_.erase(engine);
}

void CollectorAudioStreams::registerAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) {
  webrtc::AudioReceiveStream* engine = engineStream(stream);
  if (collector_ == nullptr || engine == nullptr) return;
  {
    commons::MutexLock lock(&mutex_);
    receives_.insert(engine);
  }
  collector_->addAudioReceiveStream(engine);
}

void CollectorAudioStreams::unregisterAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) {
  webrtc::AudioReceiveStream* engine = engineStream(stream);
  if (collector_ == nullptr || engine == nullptr) return;
  collector_->removeAudioReceiveStream(engine);
  commons::MutexLock lock(&mutex_);
  receives_.erase(engine);
}

AudioSendStreamRecord audioSendStreamRecordOf(const webrtc::AudioSendStream::Stats& s) {
  AudioSendStreamRecord r;
  r.localSsrc = s.local_ssrc;
  r.bytesSent = s.bytes_sent;
  r.packetsSent = s.packets_sent;
  r.packetsLost = s.packets_lost;
  r.fractionLost = s.fraction_lost;
  r.codecName = s.codec_name;
  r.jitterMs = s.jitter_ms;
  r.rttMs = s.rtt_ms;
  r.audioLevel = s.audio_level;
  r.totalInputEnergy = s.total_input_energy;
  r.totalInputDuration = s.total_input_duration;
  r.extSeqnum = s.ext_seqnum;
  r.typingNoiseDetected = s.typing_noise_detected;
  r.codecPayloadType = valueOr0(s.codec_payload_type);
  const webrtc::AudioNetworkAdaptorStats& ana = s.ana_statistics;
  r.anaActions = {{static_cast<int32_t>(valueOr0(ana.bitrate_action_counter)),
                   static_cast<int32_t>(valueOr0(ana.channel_action_counter)),
                   static_cast<int32_t>(valueOr0(ana.dtx_action_counter)),
                   static_cast<int32_t>(valueOr0(ana.fec_action_counter)),
                   static_cast<int32_t>(valueOr0(ana.frame_length_increase_counter)),
                   static_cast<int32_t>(valueOr0(ana.frame_length_decrease_counter))}};
  r.uplinkPacketLoss = valueOr0(ana.uplink_packet_loss_fraction);
  const webrtc::ApmStatistics& apm = s.apm_statistics;
  // The three levels in the section's order: input, output, render.
  r.furtherValues = {
      {valueOr0(apm.input_level), valueOr0(apm.output_level), valueOr0(apm.render_level)}};
  r.echoReturnLoss = valueOr0(apm.echo_return_loss);
  r.echoReturnLossEnhancement = valueOr0(apm.echo_return_loss_enhancement);
  r.divergentFilterFraction = valueOr0(apm.divergent_filter_fraction);
  r.delayMedianMs = valueOr0(apm.delay_median_ms);
  r.delayStandardDeviationMs = valueOr0(apm.delay_standard_deviation_ms);
  r.residualEchoLikelihood = valueOr0(apm.residual_echo_likelihood);
  r.residualEchoLikelihoodRecentMax = valueOr0(apm.residual_echo_likelihood_recent_max);
  r.delayMs = valueOr0(apm.delay_ms);
  return r;
}

AudioReceiveStreamRecord audioReceiveStreamRecordOf(const webrtc::AudioReceiveStream::Stats& s) {
  AudioReceiveStreamRecord r;
  r.remoteSsrc = s.remote_ssrc;
  r.bytesReceived = s.bytes_rcvd;
  r.packetsReceived = static_cast<int32_t>(s.packets_rcvd);
  r.packetsLost = static_cast<int32_t>(s.packets_lost);
  r.fractionLost = s.fraction_lost;
  r.jitterMs = static_cast<int32_t>(s.jitter_ms);
  r.jitterBufferMs = static_cast<int32_t>(s.jitter_buffer_ms);
  r.delayEstimateMs = static_cast<int32_t>(s.delay_estimate_ms);
  r.audioLevel = s.audio_level;
  r.concealedSamples = static_cast<int64_t>(s.concealed_samples);
  r.concealmentEvents = static_cast<int64_t>(s.concealment_events);
  r.expandRate = s.expand_rate;
  r.extSeqnum = static_cast<int32_t>(s.ext_seqnum);
  r.jitterBufferPreferredMs = static_cast<int32_t>(s.jitter_buffer_preferred_ms);
  r.totalOutputEnergy = s.total_output_energy;
  r.totalSamplesReceived = static_cast<int64_t>(s.total_samples_received);
  r.totalOutputDuration = s.total_output_duration;
  r.jitterBufferDelaySeconds = s.jitter_buffer_delay_seconds;
  r.speechExpandRate = s.speech_expand_rate;
  r.secondaryDecodedRate = s.secondary_decoded_rate;
  r.secondaryDiscardedRate = s.secondary_discarded_rate;
  r.accelerateRate = s.accelerate_rate;
  r.preemptiveExpandRate = s.preemptive_expand_rate;
  r.decodingCalls = {{s.decoding_calls_to_silence_generator, s.decoding_calls_to_neteq,
                      s.decoding_normal, s.decoding_plc, s.decoding_cng, s.decoding_plc_cng,
                      s.decoding_muted_output}};
  return r;
}

AudioSendStreamRecord readAudioSendStreamStats(webrtc::AudioSendStream* stream) {
  return audioSendStreamRecordOf(stream->GetStats());
}

AudioReceiveStreamRecord readAudioReceiveStreamStats(webrtc::AudioReceiveStream* stream) {
  return audioReceiveStreamRecordOf(stream->GetStats());
}

}  // namespace rtc
}  // namespace qovix
