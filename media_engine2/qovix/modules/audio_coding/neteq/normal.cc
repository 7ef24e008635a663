#include "media_engine2/qovix/modules/audio_coding/neteq/normal.h"

#include <algorithm>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/dsp_helper.h"
#include "media_engine2/webrtc/common_audio/signal_processing_library.h"

namespace webrtc {

Normal::Normal(int fs_hz, DecoderDatabase* decoder_database,
               const BackgroundNoise& background_noise, Expand* expand)
    : fs_hz_(fs_hz),
      decoder_database_(decoder_database),
      background_noise_(background_noise),
      expand_(expand),
      samples_per_ms_(static_cast<size_t>(std::max(fs_hz / 1000, 1))),
      default_win_slope_q14_(static_cast<int16_t>(16384 / samples_per_ms_)) {
  SplInitOnce();
}

Normal::~Normal() = default;

int Normal::Process(const int16_t* input, size_t length, Modes last_mode,
                    AudioMultiVector* output) {
  if (length == 0) {
    output->Clear();
    return 0;
  }
  const size_t channels = output->Channels();
  if (length % channels != 0) {
    output->Clear();
    return 0;
  }
  const size_t start = output->Size();
  output->PushBackInterleaved(input, length);
  const size_t length_per_channel = length / channels;
  const int fs_mult = std::max(fs_hz_ / 8000, 1);
  const int fs_shift = 30 - SplNormW32(fs_mult);

  if (last_mode == Modes::kModeExpand) {
    // One more concealment period to blend from; the period ends here.
    expand_->SetParametersForNormalAfterExpand();
    if (expanded_ == nullptr || expanded_->Channels() != channels) {
      expanded_ = std::make_unique<AudioMultiVector>(channels);
    }
    AudioMultiVector& expanded = *expanded_;
    expanded.Clear();
    expand_->Process(&expanded);
    expand_->Reset();

    for (size_t channel = 0; channel < channels; ++channel) {
      AudioVector& signal = (*output)[channel];
      std::vector<int16_t>& samples = ZeroedScratch(&samples_, length_per_channel);
      signal.CopyTo(length_per_channel, start, samples.data());

      // Level of the new audio against the background noise.
      int mute_factor = expand_->MuteFactor(channel);
      const int16_t peak = SplPeakAbsW16(samples.data(), length_per_channel);
      const size_t energy_length = std::min(static_cast<size_t>(64 * fs_mult), length_per_channel);
      const int scaling = std::max(
          0, 6 + fs_shift - SplNormW32(static_cast<int32_t>(peak) * static_cast<int32_t>(peak)));
      int32_t energy =
          SplDotProductWithScale(samples.data(), samples.data(), energy_length, scaling);
      const size_t scaled_energy_length = energy_length >> scaling;
      energy = scaled_energy_length > 0 ? energy / static_cast<int32_t>(scaled_energy_length) : 0;

      int local_mute_factor = 16384;
      const int32_t noise_energy =
          channel < background_noise_.num_channels() ? background_noise_.Energy(channel) : 0;
      if (energy != 0 && energy > noise_energy) {
        const int scale_shift = SplNormW32(energy) - 16;
        const int32_t scaled_noise = ShiftW32(noise_energy, -(scale_shift + 14));
        const int16_t scaled_energy = static_cast<int16_t>(ShiftW32(energy, -scale_shift));
        const int32_t ratio = scaled_energy > 0 ? scaled_noise / scaled_energy : 0;
        local_mute_factor = std::min<int>(16384, SplSqrtFloor(ShlW32(ratio, 14)));
      }
      mute_factor = std::max(mute_factor, local_mute_factor);

      // Restore the level gradually over the block.
      const int increment =
          std::max(64 / fs_mult, (16384 - mute_factor) / static_cast<int>(length_per_channel));
      for (int16_t& sample : samples) {
        sample = static_cast<int16_t>((sample * mute_factor + 8192) >> 14);
        mute_factor = std::min(mute_factor + increment, 16384);
      }

      // Blend the first millisecond with the concealment.
      size_t win_length = samples_per_ms_;
      int win_slope = default_win_slope_q14_;
      if (length_per_channel < win_length) {
        win_length = length_per_channel;
        win_slope = 16384 / static_cast<int>(win_length);
      }
      int win_up = 0;
      const AudioVector& concealed = expanded[channel];
      for (size_t i = 0; i < win_length; ++i) {
        win_up += win_slope;
        const int16_t previous = i < concealed.Size() ? concealed[i] : 0;
        samples[i] =
            static_cast<int16_t>((win_up * samples[i] + (16384 - win_up) * previous + 8192) >> 14);
      }
      signal.OverwriteAt(samples.data(), length_per_channel, start);
    }
  } else if (last_mode == Modes::kModeRfc3389Cng) {
    // Blend the first millisecond (at most 48 samples) with fresh noise.
    int16_t cng_output[kCngLength] = {0};
    ComfortNoiseDecoder* cng_decoder =
        decoder_database_ != nullptr ? decoder_database_->GetActiveCngDecoder() : nullptr;
    AudioVector& signal = (*output)[0];
    if (cng_decoder != nullptr) {
      if (!cng_decoder->Generate(rtc::ArrayView<int16_t>(cng_output, kCngLength), false)) {
        std::fill(std::begin(cng_output), std::end(cng_output), 0);
      }
    } else {
      signal.CopyTo(std::min(static_cast<size_t>(8 * fs_mult), kCngLength), start, cng_output);
    }
    size_t win_length = samples_per_ms_;
    int win_slope = default_win_slope_q14_;
    if (win_length > kCngLength) {
      win_length = kCngLength;
      win_slope = 341;  // 16384 / 48
    }
    win_length = std::min(win_length, length_per_channel);
    int win_up = 0;
    for (size_t i = 0; i < win_length; ++i) {
      win_up += win_slope;
      signal[start + i] = static_cast<int16_t>(
          (win_up * signal[start + i] + (16384 - win_up) * cng_output[i] + 8192) >> 14);
    }
  }
  return static_cast<int>(length);
}

}  // namespace webrtc
