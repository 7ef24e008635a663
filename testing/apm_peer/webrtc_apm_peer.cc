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
}
