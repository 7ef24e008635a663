#include "testing/apm_peer/webrtc_apm_peer.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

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
}
