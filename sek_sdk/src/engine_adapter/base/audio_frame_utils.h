#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FRAME_UTILS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FRAME_UTILS_H_

// The format check every raw PCM entry point runs, and the small utilities
// around it: interleaved 16-bit PCM into media-engine AudioFrames, 10 ms
// resampling through a PushResampler, and in-place channel changes. A rate r
// gives r / 100 samples per channel per 10 ms block.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {
class AudioFrame;
template <typename T>
class PushResampler;
}  // namespace webrtc

namespace qovix {
namespace rtc {

constexpr int kPcmFormatOk = 0;
constexpr int kPcmFormatBadChannels = 1;
constexpr int kPcmFormatBadBytesPerSample = 2;
constexpr int kPcmFormatBadSampleRate = 4;

// 0 for 16-bit mono or stereo at 8000..48000 Hz in steps of 100 Hz; else
// 1 (channels), 2 (bytes per sample, all channels together, is not 2 x
// channels) or 4 (rate), checked in that order. The samples per channel are
// not checked.
int audio_format_checker(  // NOLINT(readability-identifier-naming)
    size_t samples_per_channel, size_t bytes_per_sample, size_t channels, int sample_rate);

// Resamples one 10 ms block of `channels` x `samples_per_channel` samples
// into `destination`, which holds channels x (destination_rate / 100)
// samples. The samples written, or -1 (logged) when the resampler refuses
// the rates or the block.
int resamplePcmBuffer(size_t channels, int source_rate, int destination_rate, const int16_t* source,
                      size_t samples_per_channel, webrtc::PushResampler<int16_t>* resampler,
                      int16_t* destination);
// The same with the frame's rate, channels and samples (zeros when muted).
int resampleAudioFrame(const webrtc::AudioFrame& frame, int destination_rate,
                       webrtc::PushResampler<int16_t>* resampler, int16_t* destination);

// A new frame at `destination_rate` from `total_samples` interleaved samples
// (rounded down to whole frames) of one 10 ms block, then converted to
// `target_channels` (1 or 2; other counts leave it). A block the resampler
// refuses gives a frame of 0 samples per channel; 0 channels a default
// frame. `ignored` is not read.
std::unique_ptr<webrtc::AudioFrame> makeAudioFrameFromPcm(
    const int16_t* source, size_t total_samples, size_t channels, int source_rate, int ignored,
    size_t target_channels, int destination_rate, webrtc::PushResampler<int16_t>* resampler);

// Changes `frames` interleaved frames of `from` channels in `buffer` into
// `to` channels in place: more channels repeat source channel j mod from,
// fewer keep the first `to` and zero the freed tail. Nothing happens (0)
// when the counts are equal or 0, or when frames x max(from, to) exceeds
// `capacity` (in samples). Else the change in the number of samples.
int convertChannelsInPlace(size_t frames, size_t from, size_t to, int16_t* buffer, size_t capacity);

// Mutes `frame` and answers its writable samples, which are then all zero.
int16_t* silenceAudioFrame(webrtc::AudioFrame* frame);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_AUDIO_FRAME_UTILS_H_
