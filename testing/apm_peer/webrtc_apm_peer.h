#ifndef TESTING_APM_PEER_WEBRTC_APM_PEER_H_
#define TESTING_APM_PEER_WEBRTC_APM_PEER_H_

// webrtc-audio-processing 0.3 behind a C interface: the library declares the
// same class names in namespace webrtc as the module it is measured against,
// so it lives in a shared library of its own and only these functions cross.

extern "C" {

// A module with every submodule off, for 10 ms frames of `sample_rate_hz`
// and `channels` on both streams; null when it cannot be set up.
void* apmPeerCreate(int sample_rate_hz, int channels);
// One render frame, then one capture frame, planar float in [-1, 1]; 0 on
// success.
int apmPeerProcess(void* peer, const float* const* capture, const float* const* render,
                   float* const* capture_out, float* const* render_out);
void apmPeerDestroy(void* peer);
}

#endif  // TESTING_APM_PEER_WEBRTC_APM_PEER_H_
