#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_

// Our audio device pieces: this buffer, the fine buffers that cut device blocks
// into 10 ms (fine_audio_buffer.h, fine_audio_buffer_ex.h), the sample buffer
// (sample_buffer.h) and the dump writers of recorded and played audio and of
// the echo canceller (dump_file_writer.h, aec_dump_file_writer.h).
//
// The hand-over point between the platform audio device and the engine's
// AudioTransport: the device hands it 10 ms blocks of recorded PCM and asks
// it for 10 ms blocks of playout PCM.
//
// Thread: control calls come from the device worker; the recording data
// calls from the recording thread (which alone touches the recording
// buffer), the playout data calls from the playout thread (which alone
// touches the playout buffer). Each direction's configuration and transport
// call run under that direction's recursive lock.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_device/sample_buffer.h"
#include "media_engine2/webrtc/api/audio_transport.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioDeviceBufferInterface {
 public:
  virtual ~AudioDeviceBufferInterface() = default;
  virtual int32_t SetRecordedSamples(const void* samples, size_t samples_per_channel) = 0;
  virtual void SetDelayEstimates(int playout_delay_ms, int recording_delay_ms) = 0;
  virtual int32_t DeliverRecordedData() = 0;
  virtual int32_t RequestPlayoutData(size_t samples_per_channel) = 0;
  virtual int32_t CopyPlayoutData(void* destination) = 0;
};

class AudioDeviceBuffer : public AudioDeviceBufferInterface {
 public:
  AudioDeviceBuffer();
  ~AudioDeviceBuffer() override;
  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

  // Refused (-1) while playing or recording.
  int32_t RegisterAudioCallback(AudioTransport* audio_callback);

  void StartPlayout();
  void StopPlayout();
  void StartRecording();
  void StopRecording();

  int32_t SetRecordingSampleRate(int fs_hz);
  int32_t SetPlayoutSampleRate(int fs_hz);
  int32_t SetRecordingChannels(int channels);
  int32_t SetPlayoutChannels(int channels);
  int RecordingSampleRate();
  int PlayoutSampleRate();
  int RecordingChannels();
  int PlayoutChannels();

  int32_t SetRecordedSamples(const void* samples, size_t samples_per_channel) override;
  void SetDelayEstimates(int playout_delay_ms, int recording_delay_ms) override;
  int32_t DeliverRecordedData() override;
  // The frames per channel the transport delivered (0 without a transport).
  int32_t RequestPlayoutData(size_t samples_per_channel) override;
  // Copies the whole playout buffer; answers its frames per channel.
  int32_t CopyPlayoutData(void* destination) override;
  // As above, but copies at most `max_bytes` (whole frames) and answers the
  // frames copied: for destinations whose size is not ours to trust.
  int32_t CopyPlayoutData(void* destination, size_t max_bytes);

  bool RecordedOnlyZeros() const { return only_zeros_; }

 private:
  AudioTransport* audio_transport_ = nullptr;
  rtc::Mutex playout_lock_;
  rtc::Mutex recording_lock_;
  // Atomic: the audio threads read them outside the direction's lock.
  std::atomic<int> recording_sample_rate_{0};
  std::atomic<int> playout_sample_rate_{0};
  std::atomic<int> recording_channels_{0};
  std::atomic<int> playout_channels_{0};
  bool playing_ = false;
  bool recording_ = false;
  SampleBuffer playout_buffer_;
  SampleBuffer recording_buffer_;
  int playout_delay_ms_ = 0;
  int recording_delay_ms_ = 0;
  int16_t recording_level_counter_ = 0;
  int64_t playout_start_time_ = 0;
  int64_t recording_start_time_ = 0;
  std::atomic<bool> only_zeros_{true};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_DEVICE_AUDIO_DEVICE_BUFFER_H_
