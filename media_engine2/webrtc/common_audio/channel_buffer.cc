#include "media_engine2/webrtc/common_audio/channel_buffer.h"

#include "media_engine2/webrtc/common_audio/audio_util.h"

namespace webrtc {

DualChannelBuffer::DualChannelBuffer(size_t num_frames, size_t num_channels, size_t num_bands)
    : ivalid_(true),
      ibuf_(num_frames, num_channels, num_bands),
      fvalid_(true),
      fbuf_(num_frames, num_channels, num_bands) {}

ChannelBuffer<int16_t>* DualChannelBuffer::int16Writable() {
  RefreshInt();
  fvalid_ = false;
  return &ibuf_;
}

ChannelBuffer<float>* DualChannelBuffer::floatWritable() {
  RefreshFloat();
  ivalid_ = false;
  return &fbuf_;
}

const ChannelBuffer<int16_t>* DualChannelBuffer::int16Readable() const {
  RefreshInt();
  return &ibuf_;
}

const ChannelBuffer<float>* DualChannelBuffer::floatReadable() const {
  RefreshFloat();
  return &fbuf_;
}

void DualChannelBuffer::set_num_channels(size_t num_channels) {
  ibuf_.set_num_channels(num_channels);
  fbuf_.set_num_channels(num_channels);
}

void DualChannelBuffer::RefreshInt() const {
  if (ivalid_) return;
  RTC_DCHECK(fvalid_);
  ibuf_.set_num_channels(fbuf_.num_channels());
  const float* const* float_channels = fbuf_.channels();
  int16_t* const* int_channels = ibuf_.channels();
  for (size_t ch = 0; ch < fbuf_.num_channels(); ++ch) {
    FloatS16ToS16(float_channels[ch], fbuf_.num_frames(), int_channels[ch]);
  }
  ivalid_ = true;
}

void DualChannelBuffer::RefreshFloat() const {
  if (fvalid_) return;
  RTC_DCHECK(ivalid_);
  fbuf_.set_num_channels(ibuf_.num_channels());
  const int16_t* const* int_channels = ibuf_.channels();
  float* const* float_channels = fbuf_.channels();
  for (size_t ch = 0; ch < ibuf_.num_channels(); ++ch) {
    for (size_t i = 0; i < ibuf_.num_frames(); ++i) {
      float_channels[ch][i] = int_channels[ch][i];
    }
  }
  fvalid_ = true;
}

}  // namespace webrtc
