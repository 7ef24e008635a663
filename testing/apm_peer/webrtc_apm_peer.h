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

// Noise suppression at `level` 0 (low) to 3 (very high), or off for -1; 0
// on success.
int apmPeerSetNoiseSuppression(void* peer, int level);
// Voice detection at `likelihood` 0 (very low) to 3 (high), or off for -1;
// 0 on success.
int apmPeerSetVoiceDetection(void* peer, int likelihood);
// One capture frame alone, planar float in [-1, 1]; 0 on success.
int apmPeerProcessCapture(void* peer, const float* const* capture, float* const* capture_out);
// The voice decision of the last capture frame: 1 or 0, -1 while voice
// detection is off.
int apmPeerStreamHasVoice(void* peer);

// Gain control in `mode` 0 (adaptive analog), 1 (adaptive digital) or 2
// (fixed digital), or off for -1, with the target level (dB below full
// scale), compression gain (dB) and limiter switch; 0 on success.
int apmPeerSetGainControl(void* peer, int mode, int target_level_dbfs, int compression_gain_db,
                          int limiter);
// Rebuilds the module with the experimental gain control (the level
// analysis of its gain control manager) and turns gain control on in
// adaptive analog mode over levels 0..255. Settings made before are lost:
// call it right after apmPeerCreate. 0 on success.
int apmPeerEnableExperimentalGainControl(void* peer);
// Rebuilds the module without the experimental gain control: the library
// turns it on by default, and its manager then runs the gain control in
// fixed digital mode with its own target and compression, whatever was set.
// Earlier settings are lost: call it right after apmPeerCreate. 0 on
// success.
int apmPeerDisableExperimentalGainControl(void* peer);
// The analog level given for the next capture frame / recommended after it.
int apmPeerSetAnalogLevel(void* peer, int level);
int apmPeerAnalogLevel(void* peer);
// Mobile echo control at `routing_mode` 0..4, or off for -1, with comfort
// noise on (1) or off (0); 0 on success.
int apmPeerSetMobileEcho(void* peer, int routing_mode, int comfort_noise);
// The desktop echo canceller at suppression `level` 0 (low) to 2 (high),
// or off for -1, with its extended filter and delay-agnostic mode on (1) or
// off (0); 0 on success.
int apmPeerSetEchoCancellation(void* peer, int level, int extended_filter, int delay_agnostic);
// The sound-card delay for the next capture frame of apmPeerProcess; 0 on
// success.
int apmPeerSetStreamDelay(void* peer, int delay_ms);
// One 10 ms frame of 16-bit interleaved samples: `render` (may be null)
// first, then `capture` in place, with the sound-card delay `delay_ms`; 0
// on success.
int apmPeerProcessInt16(void* peer, const short* render, short* capture, int delay_ms);
// The high-pass filter on (1) or off (0); 0 on success.
int apmPeerSetHighPassFilter(void* peer, int on);
// The level estimator on (1) or off (0); 0 on success.
int apmPeerSetLevelEstimator(void* peer, int on);
// The level estimator's RMS since the last call (0..127 dB below full scale).
int apmPeerLevelRms(void* peer);
// Rebuilds the module with the transient suppressor on (its experimental
// noise suppression); earlier settings are lost, as above. 0 on success.
int apmPeerEnableTransientSuppression(void* peer);
// Whether a key was pressed during the next capture frame.
void apmPeerSetKeyPressed(void* peer, int pressed);
}

#endif  // TESTING_APM_PEER_WEBRTC_APM_PEER_H_
