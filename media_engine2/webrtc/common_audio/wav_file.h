#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_WAV_FILE_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_WAV_FILE_H_

// Writer of 16-bit PCM WAV files for debug recordings: a zeroed header at
// creation, little-endian samples as they come, the real header at Close().
//
//   WavWriter writer("/tmp/near_in.wav", 16000, 1);
//   writer.WriteSamples(frame, 160);  // 16-bit or float samples in 16-bit range
//
// Debug recordings never stop the process: a file that cannot be created,
// invalid parameters, a failed write or the size limit log once and stop the
// writer; later samples are dropped and Close() still completes the header of
// what was written when it can.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace webrtc {

class WavFile {
 public:
  virtual ~WavFile() = default;
  virtual int sample_rate() const = 0;
  virtual size_t num_channels() const = 0;
  // Samples of all channels written so far.
  virtual size_t num_samples() const = 0;
};

// Used by one thread at a time.
class WavWriter final : public WavFile {
 public:
  static constexpr size_t kFloatChunkSamples = 2048;

  // Creates or truncates `filename` (mode 0600; a symbolic link is refused).
  WavWriter(const std::string& filename, int sample_rate, size_t num_channels);
  // Writes to the open descriptor `fd` and owns it from now on.
  WavWriter(int fd, int sample_rate, size_t num_channels);
  ~WavWriter() override;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  void WriteSamples(const int16_t* samples, size_t num_samples);
  // Saturates to 16 bits, in chunks of kFloatChunkSamples.
  void WriteSamples(const float* samples, size_t num_samples);

  // Caps the file at `max_file_bytes` including the header: the samples that
  // would cross it are dropped and the writer stops.
  void SetMaxFileBytes(size_t max_file_bytes);

  // Writes the real header and closes the file; later calls do nothing.
  void Close();

  // False once the writer has stopped taking samples.
  bool accepting() const { return file_handle_ != nullptr && !stopped_; }

  int sample_rate() const override { return sample_rate_; }
  size_t num_channels() const override { return num_channels_; }
  size_t num_samples() const override { return num_samples_; }

 private:
  void Open(int fd);
  void Stop(const char* reason);

  const int sample_rate_;
  const size_t num_channels_;
  size_t num_samples_ = 0;
  FILE* file_handle_ = nullptr;
  // Whole frames that fit the RIFF size field and the byte cap.
  size_t max_samples_ = 0;
  bool stopped_ = false;
  const std::string name_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_WAV_FILE_H_
