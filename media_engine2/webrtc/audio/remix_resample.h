#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_REMIX_RESAMPLE_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_REMIX_RESAMPLE_H_

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

namespace webrtc {

// Brings interleaved PCM to the channel count and sample rate the caller set
// on `dst_frame`: downmixes first when the source has more channels, then
// resamples (at most 3840 samples), then upmixes a mono source to a stereo
// target. A resampler refusal leaves the frame muted (10 ms of silence at
// its rate) and logs. Used by one thread at a time per resampler.
void RemixAndResample(const int16_t* src_data, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler, AudioFrame* dst_frame);
// The same from a frame; its RTP timestamp, elapsed time and NTP time are
// copied into `dst_frame`.
void RemixAndResample(const AudioFrame& src_frame, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_REMIX_RESAMPLE_H_
