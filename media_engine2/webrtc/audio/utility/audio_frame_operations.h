#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_

// Operations on 10 ms PCM frames: channel up- and down-mixing, swapping, muting
// and scaling. Plain functions; any thread.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/audio_frame.h"

namespace webrtc {

// Stateless operations on interleaved 16-bit PCM and on AudioFrame: channel
// up- and down-mixing, channel swapping, muting with a short fade and scaling
// with saturation. Frame operations refuse (or skip) a frame whose samples
// per channel times channels exceed its buffer.
class AudioFrameOperations {
 public:
  // dst[2i] = dst[2i + 1] = src[i].
  static void MonoToStereo(const int16_t* src_audio, size_t samples_per_channel,
                           int16_t* dst_audio);
  // A mono frame to stereo; -1 unless the frame has 1 channel and twice its
  // samples per channel stay below the buffer size.
  static int MonoToStereo(AudioFrame* frame);

  // dst[i] = (src[2i] + src[2i + 1]) >> 1 (rounding toward minus infinity).
  static void StereoToMono(const int16_t* src_audio, size_t samples_per_channel,
                           int16_t* dst_audio);
  // A stereo frame to mono; -1 unless the frame has 2 channels.
  static int StereoToMono(AudioFrame* frame);

  // Downmixes interleaved audio: 2 -> 1 as 0.333 left + 0.666 right, 4 -> 2
  // and 4 -> 1 by averaging, other counts of 3 or more -> 1 by averaging and
  // -> 2 by taking the first two channels. Other combinations write nothing.
  static void DownmixChannels(const int16_t* src_audio, size_t src_channels,
                              size_t samples_per_channel, size_t dst_channels, int16_t* dst_audio);

  // Swaps left and right of an unmuted stereo frame; other frames unchanged.
  static void SwapStereoChannels(AudioFrame* frame);

  // Mutes between frames: fades the frame in after a muted frame, out before
  // one (over 128 samples per channel, or the whole frame if shorter), marks
  // it muted when both are muted, and leaves it alone when neither is.
  static void Mute(AudioFrame* frame, bool previous_frame_muted, bool current_frame_muted);
  // Marks the frame muted.
  static void Mute(AudioFrame* frame);

  // Multiplies every sample by `scale`, truncating toward zero and saturating
  // to 16 bits; a muted frame is left alone. -1 (frame unchanged) for a scale
  // that is not a number.
  static int ScaleWithSat(float scale, AudioFrame* frame);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_UTILITY_AUDIO_FRAME_OPERATIONS_H_
