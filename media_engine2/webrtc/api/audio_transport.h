#ifndef MEDIA_ENGINE2_WEBRTC_API_AUDIO_TRANSPORT_H_
#define MEDIA_ENGINE2_WEBRTC_API_AUDIO_TRANSPORT_H_

// What the audio device calls every 10 ms: captured audio goes in through
// RecordedDataIsAvailable (capture thread), audio to play comes out of
// NeedMorePlayData (playout thread, or a null poller's thread). PullRenderData
// mixes without processing or hooks, for devices that only want the mix.
// Samples are interleaved 16-bit PCM.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class AudioTransport {
 public:
  // `samples` holds `samples_per_channel` x `channels` samples at
  // `sample_rate` Hz. `new_mic_level` is set when the analog gain control
  // recommends a level and left as given otherwise. Answers 0.
  virtual int32_t RecordedDataIsAvailable(const void* samples, size_t samples_per_channel,
                                          size_t bytes_per_sample, size_t channels,
                                          uint32_t sample_rate, uint32_t total_delay_ms,
                                          int32_t clock_drift, uint32_t current_mic_level,
                                          bool key_pressed, uint32_t& new_mic_level) = 0;

  // Fills `audio_samples` (room for `samples_per_channel` x `channels`
  // samples) and reports the samples written in `samples_out`, with the mix's
  // elapsed and NTP times. Answers 0, or -1 when the audio could not be
  // brought to the device's format.
  virtual int32_t NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_sample,
                                   size_t channels, uint32_t sample_rate, void* audio_samples,
                                   size_t& samples_out, int64_t* elapsed_time_ms,
                                   int64_t* ntp_time_ms) = 0;

  virtual void PullRenderData(int bits_per_sample, int sample_rate, size_t number_of_channels,
                              size_t number_of_frames, void* audio_data, int64_t* elapsed_time_ms,
                              int64_t* ntp_time_ms) = 0;

  // The channel count and sample rate the sending streams want; the device
  // asks for them to choose its capture format.
  virtual int SendChannelCount() const = 0;
  virtual int SendSampleRate() const = 0;

  virtual ~AudioTransport() = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_AUDIO_TRANSPORT_H_
