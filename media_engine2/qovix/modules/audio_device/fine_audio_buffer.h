#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_H_

// Adapts device blocks of any size to the 10 ms blocks of the
// AudioDeviceBuffer, in both directions. Rates and channel counts are read
// from the AudioDeviceBuffer once, at construction.
//
// Thread: GetPlayoutData on the playout thread, DeliverRecordedData on the
// recording thread (an instance normally serves one of the two).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/modules/audio_device/audio_device_buffer.h"
#include "media_engine2/qovix/modules/audio_device/sample_buffer.h"

namespace webrtc {

class FineAudioBuffer {
 public:
  explicit FineAudioBuffer(std::shared_ptr<AudioDeviceBuffer> audio_device_buffer);
  ~FineAudioBuffer();
  FineAudioBuffer(const FineAudioBuffer&) = delete;
  FineAudioBuffer& operator=(const FineAudioBuffer&) = delete;

  // Fills `n` interleaved samples; zeros when the engine refuses a 10 ms block.
  void GetPlayoutData(int16_t* destination, size_t n, int playout_delay_ms);
  // Takes `n` interleaved samples; whole 10 ms blocks go on at once, the rest
  // waits for the next call.
  void DeliverRecordedData(const int16_t* source, size_t n, int record_delay_ms);

  size_t BufferedPlayoutSamples() const { return playout_buffer_.size(); }
  size_t BufferedRecordedSamples() const { return record_buffer_.size(); }

 private:
  const std::shared_ptr<AudioDeviceBuffer> audio_device_buffer_;
  const size_t playout_samples_per_channel_10ms_;
  const size_t record_samples_per_channel_10ms_;
  const size_t playout_channels_;
  const size_t record_channels_;
  SampleBuffer playout_buffer_;
  SampleBuffer record_buffer_;
  int playout_delay_ms_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_FINE_AUDIO_BUFFER_H_
