#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_BUFFER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/common_audio/channel_buffer.h"

namespace webrtc {

class PushSincResampler;
class SplittingFilter;
class StreamConfig;

// One 10 ms frame of one stream of the audio processing module, held in the
// processing format: converted from the caller's format on the way in, split
// into 16 kHz bands and merged for the submodules, converted back on the way
// out. Not thread-safe: used only under its stream's lock of the module.
class AudioBuffer {
 public:
  AudioBuffer(size_t input_num_frames, size_t num_input_channels, size_t num_process_frames,
              size_t num_process_channels, size_t output_num_frames);
  ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Channel pointers of the full-band data.
  const int16_t* const* Channels16() const;
  int16_t* const* MutableChannels16();
  const float* const* ChannelsFloat() const;
  float* const* MutableChannelsFloat();

  // One pointer per band of `channel`: the split data when the frame is split
  // into bands, the full-band data otherwise.
  const int16_t* const* Bands16(size_t channel) const;
  int16_t* const* MutableBands16(size_t channel);
  const float* const* BandsFloat(size_t channel) const;
  float* const* MutableBandsFloat(size_t channel);

  // The low band averaged over the channels in use (created on first use).
  const int16_t* MixedLowBand();
  // The low band saved by SaveLowBandReference in this frame, or null.
  const int16_t* LowBandReference(size_t channel) const;

  size_t ChannelCount() const { return num_channels_; }
  void SetChannelCount(size_t num_channels);
  size_t FrameCount() const { return proc_num_frames_; }
  size_t FramesPerBand() const { return num_split_frames_; }
  size_t BandCount() const { return num_bands_; }
  // The keyboard channel comes at the input rate: it is never resampled.
  const float* KeyboardChannel() const { return keyboard_data_; }
  size_t KeyboardFrameCount() const { return input_num_frames_; }
  AudioFrame::VADActivity Activity() const { return activity_; }
  void SetActivity(AudioFrame::VADActivity activity) { activity_ = activity; }

  // Planar float input in [-1, 1] of `config` (plus the keyboard plane when
  // the config has one).
  void CopyFrom(const float* const* data, const StreamConfig& config);
  // Planar float output in [-1, 1]; planes beyond the channels held get a
  // copy of plane 0.
  void CopyTo(const StreamConfig& config, float* const* data);
  void DeinterleaveFrom(const AudioFrame* frame);
  // Writes the voice activity back always, the samples only when
  // `data_changed`.
  void InterleaveTo(AudioFrame* frame, bool data_changed);

  void SplitBands();
  void MergeBands();
  void SaveLowBandReference();

 private:
  void StartNewFrame();
  const DualChannelBuffer* BandSource() const;
  DualChannelBuffer* BandSource();

  const size_t input_num_frames_;
  const size_t num_proc_channels_;
  const size_t proc_num_frames_;
  const size_t output_num_frames_;
  size_t num_channels_;
  const size_t num_bands_;
  const size_t num_split_frames_;
  bool mixed_low_band_valid_ = false;
  bool reference_copied_ = false;
  AudioFrame::VADActivity activity_ = AudioFrame::kVadUnknown;
  const float* keyboard_data_ = nullptr;

  std::unique_ptr<DualChannelBuffer> data_;
  std::unique_ptr<DualChannelBuffer> split_data_;
  std::unique_ptr<SplittingFilter> splitting_filter_;
  std::unique_ptr<ChannelBuffer<int16_t>> mixed_low_band_;
  std::unique_ptr<ChannelBuffer<int16_t>> low_band_reference_;
  std::unique_ptr<DualChannelBuffer> input_buffer_;
  std::unique_ptr<DualChannelBuffer> output_buffer_;
  std::unique_ptr<ChannelBuffer<float>> process_buffer_;
  std::vector<std::unique_ptr<PushSincResampler>> input_resamplers_;
  std::vector<std::unique_ptr<PushSincResampler>> output_resamplers_;
  // Input plane pointers after downmixing and resampling (no allocation per
  // frame).
  std::vector<const float*> planes_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AUDIO_BUFFER_H_
