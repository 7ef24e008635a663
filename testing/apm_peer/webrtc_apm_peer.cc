#include "testing/apm_peer/webrtc_apm_peer.h"

// The library finds a Config option by the address of a per-type static of a
// template: the instances made here must be the library's own, so these
// headers keep default visibility (the rest of this library is hidden).
#pragma GCC visibility push(default)
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#pragma GCC visibility pop

#include <cstring>

#define APM_PEER_EXPORT __attribute__((visibility("default")))

namespace {

struct Peer {
  webrtc::AudioProcessing* apm = nullptr;
  webrtc::StreamConfig config;
};

}  // namespace

extern "C" {

APM_PEER_EXPORT void* apmPeerCreate(int sample_rate_hz, int channels) {
  Peer* peer = new Peer();
  peer->apm = webrtc::AudioProcessing::Create();
  if (peer->apm == nullptr) {
    delete peer;
    return nullptr;
  }
  peer->config = webrtc::StreamConfig(sample_rate_hz, channels);
  return peer;
}

APM_PEER_EXPORT int apmPeerProcess(void* handle, const float* const* capture,
                                   const float* const* render, float* const* capture_out,
                                   float* const* render_out) {
  Peer* peer = static_cast<Peer*>(handle);
  const int error = peer->apm->ProcessReverseStream(render, peer->config, peer->config, render_out);
  if (error != 0) return error;
  return peer->apm->ProcessStream(capture, peer->config, peer->config, capture_out);
}

APM_PEER_EXPORT void apmPeerDestroy(void* handle) {
  Peer* peer = static_cast<Peer*>(handle);
  delete peer->apm;
  delete peer;
}

APM_PEER_EXPORT int apmPeerSetNoiseSuppression(void* handle, int level) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::NoiseSuppression* ns = peer->apm->noise_suppression();
  if (level < 0) return ns->Enable(false);
  if (level > 3) return -1;
  const int error = ns->set_level(static_cast<webrtc::NoiseSuppression::Level>(level));
  if (error != 0) return error;
  return ns->Enable(true);
}

APM_PEER_EXPORT int apmPeerSetVoiceDetection(void* handle, int likelihood) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::VoiceDetection* vad = peer->apm->voice_detection();
  if (likelihood < 0) return vad->Enable(false);
  if (likelihood > 3) return -1;
  const int error =
      vad->set_likelihood(static_cast<webrtc::VoiceDetection::Likelihood>(likelihood));
  if (error != 0) return error;
  return vad->Enable(true);
}

APM_PEER_EXPORT int apmPeerProcessCapture(void* handle, const float* const* capture,
                                          float* const* capture_out) {
  Peer* peer = static_cast<Peer*>(handle);
  return peer->apm->ProcessStream(capture, peer->config, peer->config, capture_out);
}

APM_PEER_EXPORT int apmPeerStreamHasVoice(void* handle) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::VoiceDetection* vad = peer->apm->voice_detection();
  if (!vad->is_enabled()) return -1;
  return vad->stream_has_voice() ? 1 : 0;
}

APM_PEER_EXPORT int apmPeerSetGainControl(void* handle, int mode, int target_level_dbfs,
                                          int compression_gain_db, int limiter) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::GainControl* agc = peer->apm->gain_control();
  if (mode < 0) return agc->Enable(false);
  if (mode > 2) return -1;
  int error = agc->set_mode(static_cast<webrtc::GainControl::Mode>(mode));
  if (error == 0) error = agc->set_target_level_dbfs(target_level_dbfs);
  if (error == 0) error = agc->set_compression_gain_db(compression_gain_db);
  if (error == 0) error = agc->enable_limiter(limiter != 0);
  if (error == 0) error = agc->Enable(true);
  return error;
}

APM_PEER_EXPORT int apmPeerDisableExperimentalGainControl(void* handle) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (apm == nullptr) return -1;
  delete peer->apm;
  peer->apm = apm;
  return 0;
}

APM_PEER_EXPORT int apmPeerEnableExperimentalGainControl(void* handle) {
  Peer* peer = static_cast<Peer*>(handle);
  // The library reads this switch only when the module is created.
  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (apm == nullptr) return -1;
  delete peer->apm;
  peer->apm = apm;
  webrtc::GainControl* agc = apm->gain_control();
  int error = agc->set_analog_level_limits(0, 255);
  if (error == 0) error = agc->set_mode(webrtc::GainControl::kAdaptiveAnalog);
  if (error == 0) error = agc->Enable(true);
  return error;
}

APM_PEER_EXPORT int apmPeerSetAnalogLevel(void* handle, int level) {
  return static_cast<Peer*>(handle)->apm->gain_control()->set_stream_analog_level(level);
}

APM_PEER_EXPORT int apmPeerAnalogLevel(void* handle) {
  return static_cast<Peer*>(handle)->apm->gain_control()->stream_analog_level();
}

APM_PEER_EXPORT int apmPeerSetMobileEcho(void* handle, int routing_mode, int comfort_noise) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::EchoControlMobile* aecm = peer->apm->echo_control_mobile();
  if (routing_mode < 0) return aecm->Enable(false);
  if (routing_mode > 4) return -1;
  int error =
      aecm->set_routing_mode(static_cast<webrtc::EchoControlMobile::RoutingMode>(routing_mode));
  if (error == 0) error = aecm->enable_comfort_noise(comfort_noise != 0);
  if (error == 0) error = aecm->Enable(true);
  return error;
}

APM_PEER_EXPORT int apmPeerSetEchoCancellation(void* handle, int level, int extended_filter,
                                               int delay_agnostic) {
  Peer* peer = static_cast<Peer*>(handle);
  webrtc::EchoCancellation* aec = peer->apm->echo_cancellation();
  if (level < 0) return aec->Enable(false);
  if (level > 2) return -1;
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(extended_filter != 0));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(delay_agnostic != 0));
  peer->apm->SetExtraOptions(config);
  int error =
      aec->set_suppression_level(static_cast<webrtc::EchoCancellation::SuppressionLevel>(level));
  if (error == 0) error = aec->Enable(true);
  return error;
}

APM_PEER_EXPORT int apmPeerSetStreamDelay(void* handle, int delay_ms) {
  return static_cast<Peer*>(handle)->apm->set_stream_delay_ms(delay_ms);
}

APM_PEER_EXPORT int apmPeerProcessInt16(void* handle, const short* render, short* capture,
                                        int delay_ms) {
  Peer* peer = static_cast<Peer*>(handle);
  const size_t channels = peer->config.num_channels();
  const size_t frames = peer->config.num_frames();
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = peer->config.sample_rate_hz();
  frame.num_channels_ = channels;
  frame.samples_per_channel_ = frames;
  if (render != nullptr) {
    std::memcpy(frame.data_, render, channels * frames * sizeof(short));
    const int error = peer->apm->AnalyzeReverseStream(&frame);
    if (error != 0) return error;
  }
  std::memcpy(frame.data_, capture, channels * frames * sizeof(short));
  int error = peer->apm->set_stream_delay_ms(delay_ms);
  if (error != 0) return error;
  error = peer->apm->ProcessStream(&frame);
  std::memcpy(capture, frame.data_, channels * frames * sizeof(short));
  return error;
}

APM_PEER_EXPORT int apmPeerSetHighPassFilter(void* handle, int on) {
  return static_cast<Peer*>(handle)->apm->high_pass_filter()->Enable(on != 0);
}

APM_PEER_EXPORT int apmPeerSetLevelEstimator(void* handle, int on) {
  return static_cast<Peer*>(handle)->apm->level_estimator()->Enable(on != 0);
}

APM_PEER_EXPORT int apmPeerLevelRms(void* handle) {
  return static_cast<Peer*>(handle)->apm->level_estimator()->RMS();
}

APM_PEER_EXPORT int apmPeerEnableTransientSuppression(void* handle) {
  Peer* peer = static_cast<Peer*>(handle);
  // Like the experimental gain control, read only when the module is created.
  webrtc::Config config;
  config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (apm == nullptr) return -1;
  delete peer->apm;
  peer->apm = apm;
  return 0;
}

APM_PEER_EXPORT void apmPeerSetKeyPressed(void* handle, int pressed) {
  static_cast<Peer*>(handle)->apm->set_stream_key_pressed(pressed != 0);
}

}  // extern "C"
