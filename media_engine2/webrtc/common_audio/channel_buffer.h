#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_CHANNEL_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_CHANNEL_BUFFER_H_

// Deinterleaved multi-channel, multi-band sample storage.
//
// Channel ch's full-band samples are contiguous; band b of channel ch starts
// b * num_frames_per_band() samples into it:
//
//   ChannelBuffer<float> buffer(480, 2, 3);       // 10 ms at 48 kHz, 3 bands
//   float* const* low_bands = buffer.channels(0);  // band 0 of every channel
//   float* const* bands_of_right = buffer.bands(1);
//
// Sized once at construction; only the number of channels in use changes.
// Owned by one processing thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

template <typename T>
class ChannelBuffer {
 public:
  ChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands = 1)
      : data_(new T[num_frames * num_channels]()),
        channels_(new T*[num_channels * num_bands]),
        bands_(new T*[num_channels * num_bands]),
        num_frames_(num_frames),
        num_frames_per_band_(num_frames / num_bands),
        num_allocated_channels_(num_channels),
        num_channels_(num_channels),
        num_bands_(num_bands) {
    for (size_t ch = 0; ch < num_allocated_channels_; ++ch) {
      for (size_t band = 0; band < num_bands_; ++band) {
        T* start = &data_[ch * num_frames_ + band * num_frames_per_band_];
        channels_[band * num_allocated_channels_ + ch] = start;
        bands_[band + ch * num_bands_] = start;
      }
    }
  }
  ChannelBuffer(const ChannelBuffer&) = delete;
  ChannelBuffer& operator=(const ChannelBuffer&) = delete;

  // The full-band (band 0) or one band's pointer per channel, indexed by
  // channel: channels(band)[ch].
  T* const* channels(size_t band = 0) {
    RTC_DCHECK_LT(band, num_bands_);
    return &channels_[band * num_allocated_channels_];
  }
  const T* const* channels(size_t band = 0) const {
    RTC_DCHECK_LT(band, num_bands_);
    return &channels_[band * num_allocated_channels_];
  }
  // The band pointers of one channel, indexed by band: bands(ch)[band].
  T* const* bands(size_t channel) {
    RTC_DCHECK_LT(channel, num_allocated_channels_);
    return &bands_[channel * num_bands_];
  }
  const T* const* bands(size_t channel) const {
    RTC_DCHECK_LT(channel, num_allocated_channels_);
    return &bands_[channel * num_bands_];
  }
  // All samples, channel after channel.
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }

  size_t num_frames() const { return num_frames_; }
  size_t num_frames_per_band() const { return num_frames_per_band_; }
  size_t num_channels() const { return num_channels_; }
  size_t num_allocated_channels() const { return num_allocated_channels_; }
  size_t num_bands() const { return num_bands_; }
  size_t size() const { return num_frames_ * num_allocated_channels_; }

  // Lowers (or restores) the channels in use, up to the allocated count.
  void set_num_channels(size_t num_channels) {
    RTC_DCHECK_LE(num_channels, num_allocated_channels_);
    num_channels_ = num_channels;
  }

 private:
  std::unique_ptr<T[]> data_;
  std::unique_ptr<T*[]> channels_;
  std::unique_ptr<T*[]> bands_;
  const size_t num_frames_;
  const size_t num_frames_per_band_;
  const size_t num_allocated_channels_;
  size_t num_channels_;
  const size_t num_bands_;
};

// One logical signal kept as 16-bit integers and as floats in 16-bit range,
// converted lazily: writing one representation makes the other stale until
// it is next read. The readable views are const because they only refresh
// the cached copy.
class DualChannelBuffer {
 public:
  DualChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands);
  DualChannelBuffer(const DualChannelBuffer&) = delete;
  DualChannelBuffer& operator=(const DualChannelBuffer&) = delete;

  ChannelBuffer<int16_t>* int16Writable();
  ChannelBuffer<float>* floatWritable();
  const ChannelBuffer<int16_t>* int16Readable() const;
  const ChannelBuffer<float>* floatReadable() const;

  size_t num_frames() const { return ibuf_.num_frames(); }
  size_t num_frames_per_band() const { return ibuf_.num_frames_per_band(); }
  // Channels in use of the currently valid representation.
  size_t num_channels() const { return ivalid_ ? ibuf_.num_channels() : fbuf_.num_channels(); }
  size_t num_bands() const { return ibuf_.num_bands(); }
  // Sets the channels in use of both representations.
  void set_num_channels(size_t num_channels);

 private:
  void RefreshInt() const;
  void RefreshFloat() const;

  mutable bool ivalid_;
  mutable ChannelBuffer<int16_t> ibuf_;
  mutable bool fvalid_;
  mutable ChannelBuffer<float> fbuf_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_CHANNEL_BUFFER_H_
