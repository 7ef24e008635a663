#include "media_engine2/qovix/modules/audio_processing/splitting_filter.h"

#include <algorithm>

#include "media_engine2/webrtc/common_audio/signal_processing_library.h"
#include "media_engine2/webrtc/rtc_base/checks.h"

namespace webrtc {

SplittingFilter::SplittingFilter(size_t num_channels, size_t num_bands, size_t num_frames)
    : num_bands_(num_bands) {
  RTC_CHECK(num_bands_ == 2 || num_bands_ == 3);
  if (num_bands_ == 2) {
    two_bands_states_.resize(num_channels);
  } else {
    for (size_t i = 0; i < num_channels; ++i) {
      three_band_filter_banks_.push_back(std::make_unique<ThreeBandFilterBank>(num_frames));
    }
  }
}

SplittingFilter::~SplittingFilter() = default;

void SplittingFilter::Analysis(const DualChannelBuffer* data, DualChannelBuffer* bands) {
  RTC_DCHECK_EQ(num_bands_, bands->num_bands());
  if (bands->num_bands() == 2) {
    TwoBandsAnalysis(data, bands);
  } else if (bands->num_bands() == 3) {
    ThreeBandsAnalysis(data, bands);
  }
}

void SplittingFilter::Synthesis(const DualChannelBuffer* bands, DualChannelBuffer* data) {
  RTC_DCHECK_EQ(num_bands_, bands->num_bands());
  if (bands->num_bands() == 2) {
    TwoBandsSynthesis(bands, data);
  } else if (bands->num_bands() == 3) {
    ThreeBandsSynthesis(bands, data);
  }
}

void SplittingFilter::TwoBandsAnalysis(const DualChannelBuffer* data, DualChannelBuffer* bands) {
  const ChannelBuffer<int16_t>* full_band = data->int16Readable();
  ChannelBuffer<int16_t>* split = bands->int16Writable();
  for (size_t i = 0; i < two_bands_states_.size(); ++i) {
    SplQmfAnalysis(full_band->channels()[i], full_band->num_frames(), split->channels(0)[i],
                   split->channels(1)[i], two_bands_states_[i].analysis_state1,
                   two_bands_states_[i].analysis_state2);
  }
}

void SplittingFilter::TwoBandsSynthesis(const DualChannelBuffer* bands, DualChannelBuffer* data) {
  const ChannelBuffer<int16_t>* split = bands->int16Readable();
  ChannelBuffer<int16_t>* full_band = data->int16Writable();
  RTC_DCHECK_LE(full_band->num_channels(), two_bands_states_.size());
  for (size_t i = 0; i < full_band->num_channels(); ++i) {
    SplQmfSynthesis(split->channels(0)[i], split->channels(1)[i], split->num_frames_per_band(),
                    full_band->channels()[i], two_bands_states_[i].synthesis_state1,
                    two_bands_states_[i].synthesis_state2);
  }
}

void SplittingFilter::ThreeBandsAnalysis(const DualChannelBuffer* data, DualChannelBuffer* bands) {
  const ChannelBuffer<float>* full_band = data->floatReadable();
  ChannelBuffer<float>* split = bands->floatWritable();
  for (size_t i = 0; i < three_band_filter_banks_.size(); ++i) {
    three_band_filter_banks_[i]->Analysis(full_band->channels()[i], full_band->num_frames(),
                                          split->bands(i));
  }
}

void SplittingFilter::ThreeBandsSynthesis(const DualChannelBuffer* bands, DualChannelBuffer* data) {
  const ChannelBuffer<float>* split = bands->floatReadable();
  ChannelBuffer<float>* full_band = data->floatWritable();
  RTC_DCHECK_LE(full_band->num_channels(), three_band_filter_banks_.size());
  for (size_t i = 0; i < full_band->num_channels(); ++i) {
    float* out = full_band->channels()[i];
    three_band_filter_banks_[i]->Synthesis(split->bands(i), split->num_frames_per_band(), out);
    // The bands come back phase-shifted, so full-scale input can sum to peaks
    // past the 16-bit range the float view holds (the two-band road
    // saturates in 16 bits): the module's float output would pass full scale.
    for (size_t n = 0; n < full_band->num_frames(); ++n) {
      out[n] = std::min(32767.f, std::max(-32768.f, out[n]));
    }
  }
}

}  // namespace webrtc
