#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"

#include <cstring>

#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"
#include "media_engine2/qovix/modules/audio_processing/splitting_filter.h"
#include "media_engine2/webrtc/common_audio/audio_util.h"
#include "media_engine2/webrtc/common_audio/resampler/push_sinc_resampler.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {
namespace {

constexpr size_t kSamplesPer16kHzChannel = 160;
constexpr size_t kSamplesPer32kHzChannel = 320;
constexpr size_t kSamplesPer48kHzChannel = 480;

size_t NumBandsFromFramesPerChannel(size_t num_frames) {
  if (num_frames == kSamplesPer32kHzChannel) {
    RTC_CHECK_EQ(num_frames % kSamplesPer16kHzChannel, 0u);
    return 2;
  }
  if (num_frames == kSamplesPer48kHzChannel) {
    RTC_CHECK_EQ(num_frames % kSamplesPer16kHzChannel, 0u);
    return 3;
  }
  return 1;
}

}  // namespace

AudioBuffer::AudioBuffer(size_t input_num_frames, size_t num_input_channels,
                         size_t num_process_frames, size_t num_process_channels,
                         size_t output_num_frames)
    : input_num_frames_(input_num_frames),
      num_proc_channels_(num_process_channels),
      proc_num_frames_(num_process_frames),
      output_num_frames_(output_num_frames),
      num_channels_(num_process_channels),
      num_bands_(NumBandsFromFramesPerChannel(num_process_frames)),
      num_split_frames_(num_process_frames / num_bands_),
      data_(new DualChannelBuffer(num_process_frames, num_process_channels, 1)),
      output_buffer_(new DualChannelBuffer(output_num_frames, num_process_channels, 1)),
      planes_(num_input_channels > num_process_channels ? num_input_channels
                                                        : num_process_channels) {
  RTC_CHECK_GT(input_num_frames_, 0u);
  RTC_CHECK_GT(proc_num_frames_, 0u);
  RTC_CHECK_GT(output_num_frames_, 0u);
  RTC_CHECK_GT(num_process_channels, 0u);
  RTC_CHECK_EQ(proc_num_frames_ % num_bands_, 0u);
  if (input_num_frames_ != proc_num_frames_ || output_num_frames_ != proc_num_frames_) {
    process_buffer_.reset(new ChannelBuffer<float>(proc_num_frames_, num_proc_channels_));
  }
  if (input_num_frames_ != proc_num_frames_) {
    for (size_t i = 0; i < num_proc_channels_; ++i) {
      input_resamplers_.emplace_back(new PushSincResampler(input_num_frames_, proc_num_frames_));
    }
  }
  if (output_num_frames_ != proc_num_frames_) {
    for (size_t i = 0; i < num_proc_channels_; ++i) {
      output_resamplers_.emplace_back(new PushSincResampler(proc_num_frames_, output_num_frames_));
    }
  }
  if (num_bands_ > 1) {
    split_data_.reset(new DualChannelBuffer(proc_num_frames_, num_proc_channels_, num_bands_));
    splitting_filter_.reset(new SplittingFilter(num_proc_channels_, num_bands_, proc_num_frames_));
  }
}

AudioBuffer::~AudioBuffer() = default;

void AudioBuffer::StartNewFrame() {
  keyboard_data_ = nullptr;
  mixed_low_band_valid_ = false;
  reference_copied_ = false;
  activity_ = AudioFrame::kVadUnknown;
  num_channels_ = num_proc_channels_;
  data_->set_num_channels(num_proc_channels_);
  if (split_data_) split_data_->set_num_channels(num_proc_channels_);
}

const int16_t* const* AudioBuffer::Channels16() const { return data_->int16Readable()->channels(); }

int16_t* const* AudioBuffer::MutableChannels16() {
  mixed_low_band_valid_ = false;
  return data_->int16Writable()->channels();
}

const float* const* AudioBuffer::ChannelsFloat() const {
  return data_->floatReadable()->channels();
}

float* const* AudioBuffer::MutableChannelsFloat() {
  mixed_low_band_valid_ = false;
  return data_->floatWritable()->channels();
}

const DualChannelBuffer* AudioBuffer::BandSource() const {
  return split_data_ ? split_data_.get() : data_.get();
}

DualChannelBuffer* AudioBuffer::BandSource() {
  return split_data_ ? split_data_.get() : data_.get();
}

const int16_t* const* AudioBuffer::Bands16(size_t channel) const {
  return BandSource()->int16Readable()->bands(channel);
}

int16_t* const* AudioBuffer::MutableBands16(size_t channel) {
  mixed_low_band_valid_ = false;
  return BandSource()->int16Writable()->bands(channel);
}

const float* const* AudioBuffer::BandsFloat(size_t channel) const {
  return BandSource()->floatReadable()->bands(channel);
}

float* const* AudioBuffer::MutableBandsFloat(size_t channel) {
  mixed_low_band_valid_ = false;
  return BandSource()->floatWritable()->bands(channel);
}

void AudioBuffer::SetChannelCount(size_t num_channels) {
  RTC_DCHECK_LE(num_channels, num_proc_channels_);
  num_channels_ = num_channels;
  data_->set_num_channels(num_channels);
  if (split_data_) split_data_->set_num_channels(num_channels);
}

const int16_t* AudioBuffer::MixedLowBand() {
  if (num_proc_channels_ == 1) return Bands16(0)[0];
  if (!mixed_low_band_valid_) {
    if (!mixed_low_band_) mixed_low_band_.reset(new ChannelBuffer<int16_t>(num_split_frames_, 1));
    const ChannelBuffer<int16_t>* source = BandSource()->int16Readable();
    int16_t* mixed = mixed_low_band_->channels()[0];
    for (size_t i = 0; i < num_split_frames_; ++i) {
      int32_t sum = 0;
      for (size_t ch = 0; ch < num_channels_; ++ch) sum += source->channels(0)[ch][i];
      mixed[i] = static_cast<int16_t>(sum / static_cast<int32_t>(num_channels_));
    }
    mixed_low_band_valid_ = true;
  }
  return mixed_low_band_->channels()[0];
}

const int16_t* AudioBuffer::LowBandReference(size_t channel) const {
  if (!reference_copied_) return nullptr;
  return low_band_reference_->channels()[channel];
}

void AudioBuffer::SaveLowBandReference() {
  reference_copied_ = true;
  if (!low_band_reference_ || low_band_reference_->num_channels() != num_channels_) {
    low_band_reference_.reset(new ChannelBuffer<int16_t>(num_split_frames_, num_proc_channels_));
  }
  const ChannelBuffer<int16_t>* source = BandSource()->int16Readable();
  for (size_t ch = 0; ch < num_proc_channels_; ++ch) {
    std::memcpy(low_band_reference_->channels()[ch], source->channels(0)[ch],
                num_split_frames_ * sizeof(int16_t));
  }
}

void AudioBuffer::CopyFrom(const float* const* data, const StreamConfig& config) {
  RTC_DCHECK_EQ(config.num_frames(), input_num_frames_);
  StartNewFrame();
  const size_t num_input_channels = config.num_channels();
  const bool need_downmix = num_input_channels > 1 && num_proc_channels_ == 1;
  if (need_downmix && !input_buffer_) {
    input_buffer_.reset(new DualChannelBuffer(input_num_frames_, 1, 1));
  }
  if (config.has_keyboard()) keyboard_data_ = data[num_input_channels];

  for (size_t ch = 0; ch < num_proc_channels_; ++ch) planes_[ch] = data[ch];
  if (need_downmix) {
    float* mixed = input_buffer_->floatWritable()->channels()[0];
    const float scale = 1.0f / static_cast<float>(num_input_channels);
    for (size_t i = 0; i < input_num_frames_; ++i) {
      float sum = 0.0f;
      for (size_t ch = 0; ch < num_input_channels; ++ch) sum += data[ch][i];
      mixed[i] = sum * scale;
    }
    planes_[0] = mixed;
  }
  if (input_num_frames_ != proc_num_frames_) {
    for (size_t ch = 0; ch < num_proc_channels_; ++ch) {
      input_resamplers_[ch]->Resample(planes_[ch], input_num_frames_,
                                      process_buffer_->channels()[ch], proc_num_frames_);
      planes_[ch] = process_buffer_->channels()[ch];
    }
  }
  float* const* out = data_->floatWritable()->channels();
  for (size_t ch = 0; ch < num_proc_channels_; ++ch) {
    FloatToFloatS16(planes_[ch], proc_num_frames_, out[ch]);
  }
}

void AudioBuffer::CopyTo(const StreamConfig& config, float* const* data) {
  RTC_DCHECK_EQ(config.num_frames(), output_num_frames_);
  const bool resample = output_num_frames_ != proc_num_frames_;
  const float* const* source = data_->floatReadable()->channels();
  for (size_t ch = 0; ch < num_channels_; ++ch) {
    float* destination = resample ? process_buffer_->channels()[ch] : data[ch];
    FloatS16ToFloat(source[ch], proc_num_frames_, destination);
    if (resample) {
      output_resamplers_[ch]->Resample(destination, proc_num_frames_, data[ch], output_num_frames_);
    }
  }
  for (size_t ch = num_channels_; ch < config.num_channels(); ++ch) {
    std::memcpy(data[ch], data[0], output_num_frames_ * sizeof(float));
  }
}

void AudioBuffer::DeinterleaveFrom(const AudioFrame* frame) {
  StartNewFrame();
  const bool resample = input_num_frames_ != proc_num_frames_;
  if (resample && !input_buffer_) {
    input_buffer_.reset(new DualChannelBuffer(input_num_frames_, num_proc_channels_, 1));
  }
  activity_ = frame->vad_activity_;
  int16_t* const* target =
      resample ? input_buffer_->int16Writable()->channels() : data_->int16Writable()->channels();
  const int16_t* interleaved = frame->ReadSamples();
  if (num_proc_channels_ == 1) {
    DownmixInterleavedToMono(interleaved, input_num_frames_, static_cast<int>(frame->num_channels_),
                             target[0]);
  } else {
    RTC_DCHECK_EQ(num_proc_channels_, frame->num_channels_);
    Deinterleave(interleaved, input_num_frames_, num_proc_channels_, target);
  }
  if (resample) {
    const float* const* source = input_buffer_->floatReadable()->channels();
    float* const* out = data_->floatWritable()->channels();
    for (size_t ch = 0; ch < num_proc_channels_; ++ch) {
      input_resamplers_[ch]->Resample(source[ch], input_num_frames_, out[ch], proc_num_frames_);
    }
  }
}

void AudioBuffer::InterleaveTo(AudioFrame* frame, bool data_changed) {
  frame->vad_activity_ = activity_;
  if (!data_changed) return;
  const DualChannelBuffer* source = data_.get();
  if (proc_num_frames_ != output_num_frames_) {
    const float* const* in = data_->floatReadable()->channels();
    output_buffer_->set_num_channels(num_channels_);
    float* const* out = output_buffer_->floatWritable()->channels();
    for (size_t ch = 0; ch < num_channels_; ++ch) {
      output_resamplers_[ch]->Resample(in[ch], proc_num_frames_, out[ch], output_num_frames_);
    }
    source = output_buffer_.get();
  }
  const int16_t* const* channels = source->int16Readable()->channels();
  int16_t* interleaved = frame->WritableSamples();
  if (frame->num_channels_ == num_channels_) {
    Interleave(channels, output_num_frames_, num_channels_, interleaved);
  } else {
    const int16_t* mono = channels[0];
    const size_t frame_channels = frame->num_channels_;
    for (size_t i = 0; i < output_num_frames_; ++i) {
      for (size_t ch = 0; ch < frame_channels; ++ch) interleaved[i * frame_channels + ch] = mono[i];
    }
  }
}

void AudioBuffer::SplitBands() {
  if (!splitting_filter_) return;
  splitting_filter_->Analysis(data_.get(), split_data_.get());
}

void AudioBuffer::MergeBands() {
  if (!splitting_filter_) return;
  splitting_filter_->Synthesis(split_data_.get(), data_.get());
}

}  // namespace webrtc
